// Drawing cost of the editor: a full redraw of the 920 x 520 surface at 100 % and 200 %, and
// the frame and idle ticks of an editor with nothing dirty (which must draw nothing).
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

// An editor at rest: one idle tick (20 ms of the editor's life) and three frame ticks.
void BM_IdleWithNothingDirty(benchmark::State& state) {
  EditorRig rig(1.0f);
  QPainter painter(&rig.image);
  rig.graphics.Paint(painter);
  painter.end();
  for (int i = 0; i < 100 && rig.graphics.IsDirty(); ++i) {  // let any glide finish
    rig.clock.advance(0.02);
    rig.graphics.OnIdleTick();
    QPainter p(&rig.image);
    rig.graphics.Paint(p);
  }
  const uint64_t paints = rig.graphics.PaintCount();
  int redraws = 0;
  for (auto _ : state) {
    rig.clock.advance(0.02);
    rig.graphics.OnIdleTick();
    for (int f = 0; f < 3; ++f) redraws += rig.graphics.OnFrameTick();
  }
  state.counters["redraws"] = redraws;
  state.counters["paints"] = static_cast<double>(rig.graphics.PaintCount() - paints);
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
