// Drawing cost of the editor: a full redraw of the 920 x 520 surface at 100 % and 200 % with
// every control dirty, a redraw after one small change, and the frame and idle ticks of an
// editor with nothing dirty (which must draw nothing).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <memory>

#include "core/oblanto_miravelle.h"
#include "ui/editor.h"
#include "ui/toolkit/editor_delegate.h"
#include "ui/toolkit/igraphics.h"

namespace {

using namespace oblanto;
using namespace oblanto::ui;

struct EditorRig {
  explicit EditorRig(float scale)
      : plug(std::make_unique<OblantoMiravelle>(SynthEngine::Threads::None)), delegate(*plug),
        graphics(delegate, Editor::kWidth, Editor::kHeight, scale), editor(*plug, graphics) {
    plug->editorUiState().uiScale = scale;
    graphics.SetClock(&clock);
    graphics.SetIdleCallback([this] { editor.OnEditorIdle(); });
    graphics.OpenWindow(nullptr);
    editor.BuildEditor();
    image = QImage(graphics.WindowWidth(), graphics.WindowHeight(), QImage::Format_ARGB32_Premultiplied);
  }
  std::unique_ptr<OblantoMiravelle> plug;
  PlugEditorDelegate delegate;
  ManualUiClock clock;
  IGraphics graphics;
  Editor editor;
  QImage image;
};

void FullRedraw(benchmark::State& state, float scale) {
  EditorRig rig(scale);
  for (auto _ : state) {
    rig.graphics.SetAllControlsDirty();
    QPainter painter(&rig.image);
    rig.graphics.Paint(painter);
    painter.end();
    benchmark::DoNotOptimize(rig.image.constBits());
  }
  state.counters["pixels"] = static_cast<double>(rig.image.width()) * rig.image.height();
}

void BM_FullRedraw100(benchmark::State& state) { FullRedraw(state, 1.0f); }
void BM_FullRedraw200(benchmark::State& state) { FullRedraw(state, 2.0f); }
BENCHMARK(BM_FullRedraw100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullRedraw200)->Unit(benchmark::kMillisecond);

// A frame after one small change (a hover over a button, a value text): the surface is
// painted whole, but the keyboard comes from its layer.
void RedrawOneChange(benchmark::State& state, float scale) {
  EditorRig rig(scale);
  IControl* mode = rig.graphics.GetControlWithTag(0);
  {
    QPainter painter(&rig.image);
    rig.graphics.Paint(painter);
  }
  for (auto _ : state) {
    mode->SetDirty(false);
    QPainter painter(&rig.image);
    rig.graphics.Paint(painter);
    painter.end();
    benchmark::DoNotOptimize(rig.image.constBits());
  }
}

void BM_RedrawOneChange100(benchmark::State& state) { RedrawOneChange(state, 1.0f); }
void BM_RedrawOneChange200(benchmark::State& state) { RedrawOneChange(state, 2.0f); }
BENCHMARK(BM_RedrawOneChange100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RedrawOneChange200)->Unit(benchmark::kMillisecond);

// An editor at rest: per iteration one idle tick (20 ms of the editor's life) and the frame
// ticks in it; a frame that finds something dirty is painted, as the window would. "paints"
// counts them: the status line's poll every 60 ticks may repaint when the memory figure moves.
void BM_IdleWithNothingDirty(benchmark::State& state) {
  EditorRig rig(1.0f);
  auto paintIfAsked = [&rig] {
    if (!rig.graphics.OnFrameTick()) return;
    QPainter painter(&rig.image);
    rig.graphics.Paint(painter);
  };
  for (int i = 0; i < 130; ++i) {  // the first status poll and any glide are over
    rig.clock.advance(0.02);
    rig.graphics.OnIdleTick();
    paintIfAsked();
  }
  const uint64_t paints = rig.graphics.PaintCount();
  for (auto _ : state) {
    rig.clock.advance(0.02);
    rig.graphics.OnIdleTick();
    for (int f = 0; f < 3; ++f) paintIfAsked();
  }
  state.counters["paints"] = static_cast<double>(rig.graphics.PaintCount() - paints);
  state.counters["ticks"] = static_cast<double>(state.iterations());
}
BENCHMARK(BM_IdleWithNothingDirty)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
