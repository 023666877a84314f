/*
 * Opens the editor inside a plain parent widget and checks what the host sees: its size, its
 * answer to a foreign window size and the MIDI a typed key queues. The plug-in object outlives
 * both editors, so UI state written to it between them decides how the second comes up.
 */
#include <QTest>
#include <QWidget>

#include "ui/plugin_editor.h"
#include "ui_fixture.h"

namespace oblanto::testing {
namespace {

TEST(PluginEditorTest, TheShellSeesTheEditorAtItsScaleAndIsAskedToSnapBack) {
  auto plug = std::make_unique<OblantoMiravelle>(SynthEngine::Threads::None);
  QWidget window;
  {
    // This scope destroys the editor while the window still lives; only then can the last check on
    // the window's children mean anything.
    ui::PluginEditor editor(*plug, &window);
    ASSERT_NE(editor.widget(), nullptr);
    EXPECT_EQ(editor.widget()->parentWidget(), &window);
    EXPECT_EQ(editor.width(), 920);
    EXPECT_EQ(editor.height(), 520);
    EXPECT_EQ(editor.widget()->size(), QSize(920, 520));
    EXPECT_EQ(editor.widget()->focusPolicy(), Qt::StrongFocus);
    std::vector<std::pair<int, int>> asked;
    editor.onResizeHostWindow = [&](int w, int h) { asked.push_back({w, h}); };
    editor.OnHostWindowResize(920, 520);
    EXPECT_TRUE(asked.empty());
    editor.OnHostWindowResize(1280, 700);  // maximised
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], std::make_pair(920, 520));
    // The T key reaches the instrument through the editor widget.
    QTest::keyPress(editor.widget(), Qt::Key_T);
    QTest::keyRelease(editor.widget(), Qt::Key_T);
    IMidiMsg m;
    ASSERT_TRUE(plug->EditorMidiQueue().pop(m));
    EXPECT_EQ(m.mStatus, 0x90);
    EXPECT_EQ(m.mData1, 60);
    ASSERT_TRUE(plug->EditorMidiQueue().pop(m));
    EXPECT_EQ(m.mStatus, 0x80);
  }
  EXPECT_TRUE(window.findChildren<QWidget*>().isEmpty());  // closing the editor removes its widget

  // An editor built again at 150 % comes up at that size.
  plug->editorUiState().uiScale = 1.5f;
  // Index and factor are set as a pair: 920 * 1.5 = 1380 and 520 * 1.5 = 780.
  plug->editorUiState().scaleIndex = 2;
  ui::PluginEditor again(*plug, nullptr);
  EXPECT_EQ(again.width(), 1380);
  EXPECT_EQ(again.height(), 780);
  EXPECT_EQ(again.widget()->size(), QSize(1380, 780));
}

}  // namespace
}  // namespace oblanto::testing
