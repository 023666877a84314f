// Renders the editor to PNG files for looking at it: editor_snapshot OUTPUT_DIR [--window]
// [--scale S]... [--page 0|1] [--menu function|settings] [--pad] [--soft]. Without --window it
// draws offscreen into images; with it, a real window is shown and grabbed (run it under Xvfb).
// --pad shows the PAD voicing's colours, --soft the softened backdrop; both mark the file name.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QWidget>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/oblanto_miravelle.h"
#include "ui/editor.h"
#include "ui/plugin_editor.h"
#include "ui/toolkit/editor_delegate.h"
#include "ui/toolkit/igraphics.h"

using namespace oblanto;
using namespace oblanto::ui;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: editor_snapshot OUTPUT_DIR [--window] [--scale S]... [--page N] [--menu NAME] [--pad] [--soft]\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  bool window = false, pad = false, soft = false;
  int page = 0;
  std::string menu;
  std::vector<float> scales;
  for (int i = 2; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--window")) window = true;
    else if (!std::strcmp(argv[i], "--pad")) pad = true;
    else if (!std::strcmp(argv[i], "--soft")) soft = true;
    else if (!std::strcmp(argv[i], "--scale") && i + 1 < argc) scales.push_back(std::stof(argv[++i]));
    else if (!std::strcmp(argv[i], "--page") && i + 1 < argc) page = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--menu") && i + 1 < argc) menu = argv[++i];
  }
  if (scales.empty()) scales = {1.0f, 2.0f};
  QApplication app(argc, argv);
  QDir().mkpath(out);
  for (float scale : scales) {
    OblantoMiravelle plug(SynthEngine::Threads::None);
    plug.SetSampleRate(48000.0);
    EditorUiState& s = plug.editorUiState();
    s.uiScale = scale;
    s.page = page;
    if (menu == "function") s.functionMenu = UiAnimation{1, 1, 1, 0, false};
    if (menu == "settings") s.settingsMenu = UiAnimation{1, 1, 1, 0, false};
    if (pad) {
      plug.RestorePreset(1);
      s.themeBlend = 0.0f;
    }
    s.backgroundBlurred = soft;
    const int percent = static_cast<int>(scale * 100.0f + 0.5f);
    const QString name = QString("%1/editor_%2%3%4%5%6.png").arg(out).arg(percent).arg(window ? "_window" : "_offscreen")
                             .arg(menu.empty() ? QString() : QString("_") + QString::fromStdString(menu))
                             .arg(pad ? "_pad" : "").arg(soft ? "_soft" : "");
    QImage image;
    if (window) {
      PluginEditor editor(plug, nullptr);
      editor.widget()->show();
      for (int i = 0; i < 40; ++i) {  // let the window map and paint
        app.processEvents();
      }
      image = editor.widget()->grab().toImage();
    } else {
      // A playing instrument: a held chord lit from the device, its name, and the status
      // line after its first poll.
      PlugEditorDelegate delegate(plug);
      IGraphics graphics(delegate, Editor::kWidth, Editor::kHeight, scale);
      ManualUiClock clock;
      graphics.SetClock(&clock);
      Editor editor(plug, graphics);
      graphics.SetIdleCallback([&editor] { editor.OnEditorIdle(); });
      graphics.OpenWindow(nullptr);
      editor.BuildEditor();
      for (int note : {48, 60, 64, 67, 71}) plug.EchoMidiQueue().push(IMidiMsg::NoteOn(note, 90));
      StatusSnapshot& snap = plug.status();
      const char chord[] = "Cmaj7";
      for (int i = 0; i < 32; ++i) snap.chordShort[1][i].store(i < 5 ? chord[i] : '\0');
      snap.chordIndex.store(1);
      snap.chordTextReady.store(1);
      plug.engine().loadState.loadPercent.store(12.0f);
      for (int i = 0; i < 120; ++i) {  // 2.4 s of idle ticks, each with its frames
        clock.advance(0.02);
        graphics.OnIdleTick();
        if (graphics.IsDirty()) image = graphics.RenderImage(1.0f);
      }
      image = graphics.RenderImage(1.0f);
    }
    if (!image.save(name)) {
      std::fprintf(stderr, "could not write %s\n", name.toLocal8Bit().constData());
      return 1;
    }
    std::printf("%s: %d x %d\n", name.toLocal8Bit().constData(), image.width(), image.height());
  }
  return 0;
}
