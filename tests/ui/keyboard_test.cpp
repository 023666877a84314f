#include <QFocusEvent>
#include <QTest>

#include "ui/glass_keyboard_control.h"
#include "ui/ui_tag.h"
#include "ui_fixture.h"

namespace oblanto::testing {
namespace {

class KeyboardTest : public EditorFixture {
 protected:
  void SetUp() override {
    Build();
    keyboard = ControlAs<GlassKeyboardControl>(kTagKeyboard);
    ASSERT_NE(keyboard, nullptr);
  }
  int Key(int note) const { return note - GlassKeyboardControl::kLowNote; }
  // x in the middle of a white key's part that no black key covers.
  float WhiteX(int note) const { return keyboard->KeyX(Key(note)) + 0.3f * keyboard->WhiteWidth(); }
  float BlackX(int note) const { return keyboard->KeyX(Key(note)) + 0.5f * keyboard->BlackWidth(); }

  GlassKeyboardControl* keyboard = nullptr;
  static constexpr float kTop = 308.0f, kBottom = 476.0f;
};

struct Note {
  int status, note, velocity;
  bool operator==(const Note&) const = default;
};
std::vector<Note> Notes(const std::vector<IMidiMsg>& midi) {
  std::vector<Note> out;
  for (const IMidiMsg& m : midi) out.push_back({m.mStatus, m.mData1, m.mData2});
  return out;
}

TEST_F(KeyboardTest, KeyGeometryCoversSixOctavesFromC2ToC8) {
  EXPECT_NEAR(keyboard->WhiteWidth(), 888.0f / 43.0f, 1e-4);
  EXPECT_FLOAT_EQ(keyboard->KeyX(0), 16.0f);
  EXPECT_NEAR(keyboard->KeyX(Key(108)) + keyboard->WhiteWidth(), 904.0f, 1e-3);
  // C#2 starts 7/12 of a black key left of the C-D boundary; F#2 2/3 left of E-F.
  const float ww = keyboard->WhiteWidth(), bw = keyboard->BlackWidth();
  EXPECT_NEAR(keyboard->KeyX(Key(37)), 16.0f + ww - 7.0f / 12.0f * bw, 1e-4);
  EXPECT_NEAR(keyboard->KeyX(Key(42)), 16.0f + 4 * ww - 2.0f / 3.0f * bw, 1e-4);
  EXPECT_NEAR(keyboard->KeyX(Key(46)), 16.0f + 6 * ww - 1.0f / 3.0f * bw, 1e-4);
  int blacks = 0;
  for (int k = 0; k < keyboard->NKeys(); ++k) blacks += keyboard->IsBlack(k);
  EXPECT_EQ(keyboard->NKeys(), 73);
  EXPECT_EQ(blacks, 30);
}

TEST_F(KeyboardTest, VelocityFollowsThePressHeight) {
  struct Case {
    float below;  // units below the keyboard's top edge
    int velocity;
  };
  const Case cases[] = {{0.0f, 1}, {5.0f, 3}, {84.0f, 66}, {159.0f, 126}, {159.61f, 127}, {167.0f, 127}};
  for (const Case& c : cases) {
    mouse.Press(WhiteX(60), kTop + c.below);
    mouse.Release(WhiteX(60), kTop + c.below);
    const auto notes = Notes(DrainMidi());
    ASSERT_EQ(notes.size(), 2u) << c.below;
    EXPECT_EQ(notes[0], (Note{0x90, 60, c.velocity})) << c.below;
    EXPECT_EQ(notes[1], (Note{0x80, 60, 0})) << c.below;
  }
  // A black key is 0.6 of the height: 95 % of it is already the loudest.
  mouse.Press(BlackX(61), kTop + 0.95f * 0.6f * 168.0f - 0.5f);
  mouse.Release(BlackX(61), kTop + 50);
  EXPECT_EQ(Notes(DrainMidi())[0], (Note{0x90, 61, 126}));
}

TEST_F(KeyboardTest, APressLowOnABlackKeyAreaHitsTheWhiteKeyUnderIt) {
  const float cs = keyboard->KeyX(Key(61)), bw = keyboard->BlackWidth();
  struct Case {
    float x, y;
    int note;
  };
  const Case cases[] = {{cs + 0.2f * bw, kTop + 150, 60}, {cs + 0.9f * bw, kTop + 150, 62},
                        {cs + 0.5f * bw, kTop + 60, 61},  {cs + 0.5f * bw, kTop + 0.6f * 168 + 1, 60}};
  for (const Case& c : cases) {
    mouse.Press(c.x, c.y);
    mouse.Release(c.x, c.y);
    const auto notes = Notes(DrainMidi());
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].note, c.note) << c.x << "," << c.y;
  }
}

TEST_F(KeyboardTest, GlidingPlaysTheNewKeyBeforeReleasingTheOld) {
  const float y = kTop + 150;
  mouse.Press(WhiteX(60), y);
  mouse.Move(WhiteX(60) + 2, y);  // same key: nothing
  mouse.Move(WhiteX(62), y);
  EXPECT_TRUE(keyboard->IsPressed(Key(62)));
  EXPECT_FALSE(keyboard->IsPressed(Key(60)));
  mouse.Release(WhiteX(62), y);
  const auto notes = Notes(DrainMidi());
  const int v = keyboard->VelocityAt(Key(60), y);
  const std::vector<Note> expected = {{0x90, 60, v}, {0x90, 62, v}, {0x80, 60, 0}, {0x80, 62, 0}};
  EXPECT_EQ(notes, expected);
  EXPECT_FALSE(keyboard->IsPressed(Key(62)));
}

TEST_F(KeyboardTest, DraggingPastEitherEndKeepsTheEdgeKeyAndNoOtherNoteIsEverSent) {
  mouse.Press(WhiteX(105), kTop + 150);
  for (float x : {905.0f, 1200.0f, 3000.0f}) mouse.Move(x, kTop + 150);
  mouse.Move(2000.0f, 1000.0f);
  EXPECT_TRUE(keyboard->IsPressed(Key(108)));
  mouse.Move(-400.0f, -300.0f);  // far off the top-left: the lowest key (C2) at its top
  mouse.Release(-400.0f, -300.0f);
  const auto notes = Notes(DrainMidi());
  ASSERT_GE(notes.size(), 3u);
  for (const Note& n : notes) {
    EXPECT_GE(n.note, 36);
    EXPECT_LE(n.note, 108);
  }
  const std::vector<Note> tail(notes.end() - 3, notes.end());
  EXPECT_EQ(tail, (std::vector<Note>{{0x90, 36, 1}, {0x80, 108, 0}, {0x80, 36, 0}}));
}

TEST_F(KeyboardTest, DeviceNotesLightKeysAndVelocityZeroUnlightsThem) {
  MidiRing& echo = plug->EchoMidiQueue();
  echo.push(IMidiMsg::NoteOn(60, 90));
  echo.push(IMidiMsg::NoteOn(64, 1));
  echo.push(IMidiMsg::NoteOn(20, 100));  // below the keyboard
  echo.push(IMidiMsg::NoteOn(127, 100));
  Idle();
  EXPECT_TRUE(keyboard->IsPressed(Key(60)));
  EXPECT_TRUE(keyboard->IsPressed(Key(64)));
  echo.push(IMidiMsg(0, 0x93, 60, 0));  // velocity 0 on another channel
  echo.push(IMidiMsg::NoteOn(67, 80));
  Idle();
  EXPECT_FALSE(keyboard->IsPressed(Key(60)));
  EXPECT_TRUE(keyboard->IsPressed(Key(67)));
  echo.push(IMidiMsg::NoteOff(64));
  Idle();
  EXPECT_FALSE(keyboard->IsPressed(Key(64)));
  echo.push(IMidiMsg::ControlChange(123, 0));
  Idle();
  for (int k = 0; k < keyboard->NKeys(); ++k) EXPECT_FALSE(keyboard->IsPressed(k)) << k;
  EXPECT_TRUE(DrainMidi().empty());  // lighting sends nothing
}

TEST_F(KeyboardTest, HoverFollowsThePointerBlackKeysFirst) {
  mouse.Move(BlackX(61), kTop + 20);
  EXPECT_EQ(keyboard->HoverKey(), Key(61));
  mouse.Move(BlackX(61), kTop + 140);
  EXPECT_EQ(keyboard->HoverKey(), Key(60));
  mouse.Move(460, 250);  // off the keyboard
  EXPECT_EQ(keyboard->HoverKey(), -1);
}

TEST_F(KeyboardTest, ComputerKeysPlayTheTwoRowMapAndLightTheirKeys) {
  view->setFocus();
  struct Case {
    Qt::Key key;
    int note;
  };
  for (const Case& c : {Case{Qt::Key_A, 60}, Case{Qt::Key_W, 61}, Case{Qt::Key_J, 71}, Case{Qt::Key_K, 72},
                        Case{Qt::Key_Semicolon, 76}}) {
    QTest::keyPress(view, c.key);
    EXPECT_TRUE(keyboard->IsPressed(Key(c.note))) << c.note;
    QTest::keyRelease(view, c.key);
    EXPECT_FALSE(keyboard->IsPressed(Key(c.note))) << c.note;
    EXPECT_EQ(Notes(DrainMidi()), (std::vector<Note>{{0x90, c.note, 100}, {0x80, c.note, 0}})) << c.note;
  }
  // T is the instrument's own middle C: it sounds but lights nothing.
  QTest::keyPress(view, Qt::Key_T);
  EXPECT_FALSE(keyboard->IsPressed(Key(60)));
  QTest::keyRelease(view, Qt::Key_T);
  EXPECT_EQ(Notes(DrainMidi()), (std::vector<Note>{{0x90, 60, 100}, {0x80, 60, 0}}));

  // Z and X shift the octave; a key held across a shift ends the note it started.
  QTest::keyPress(view, Qt::Key_A);
  QTest::keyClick(view, Qt::Key_Z);
  QTest::keyRelease(view, Qt::Key_A);
  QTest::keyClick(view, Qt::Key_A);
  QTest::keyClick(view, Qt::Key_X);
  QTest::keyClick(view, Qt::Key_X);
  QTest::keyClick(view, Qt::Key_D);
  EXPECT_EQ(Notes(DrainMidi()), (std::vector<Note>{{0x90, 60, 100},
                                                   {0x80, 60, 0},
                                                   {0x90, 48, 100},
                                                   {0x80, 48, 0},
                                                   {0x90, 76, 100},
                                                   {0x80, 76, 0}}));
  // A held key that repeats plays once; losing the focus ends every held note.
  QTest::keyPress(view, Qt::Key_S);
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_S, Qt::NoModifier, "s", true);
  QApplication::sendEvent(view, &repeat);
  QTest::keyPress(view, Qt::Key_T);
  QFocusEvent out(QEvent::FocusOut);
  QApplication::sendEvent(view, &out);
  EXPECT_EQ(Notes(DrainMidi()),
            (std::vector<Note>{{0x90, 74, 100}, {0x90, 60, 100}, {0x80, 74, 0}, {0x80, 60, 0}}));
  for (int k = 0; k < keyboard->NKeys(); ++k) EXPECT_FALSE(keyboard->IsPressed(k)) << k;
}

TEST_F(KeyboardTest, ClosingTheEditorWhilePlayingLeavesNoNoteHanging) {
  view->setFocus();
  mouse.Press(WhiteX(64), kTop + 150);
  QTest::keyPress(view, Qt::Key_D);  // 64 as well, from the computer keyboard
  QTest::keyPress(view, Qt::Key_T);
  editor.reset();
  graphics.reset();
  const auto notes = Notes(DrainMidi());
  ASSERT_EQ(notes.size(), 6u);
  int ons = 0, offs = 0;
  for (const Note& n : notes) (n.status == 0x90 ? ons : offs) += 1;
  EXPECT_EQ(ons, 3);
  EXPECT_EQ(offs, 3);
  EXPECT_EQ(notes[3], (Note{0x80, 64, 0}));  // the mouse's key first
}

TEST_F(KeyboardTest, TheKeyboardsLayerLooksTheSameAsDrawingItDirectly) {
  plug->EchoMidiQueue().push(IMidiMsg::NoteOn(61, 90));
  plug->EchoMidiQueue().push(IMidiMsg::NoteOn(72, 90));
  Idle();
  mouse.Move(WhiteX(88), kTop + 150);
  for (float scale : {1.0f, 1.25f}) {
    graphics->Resize(920, 520, scale, false);
    editor->LayoutKeyboard(0.63f);  // part folded: its top edge off the pixel grid
    keyboard->SetDrawCached(true);
    Render();
    keyboard->SetDrawCached(true);
    const QImage layered = Render();  // the second frame copies the layer back
    keyboard->SetDrawCached(false);
    const QImage direct = Render();
    ASSERT_EQ(layered.size(), direct.size());
    int worst = 0;
    for (int y = 0; y < direct.height(); ++y) {
      for (int x = 0; x < direct.width(); ++x) {
        const IColor a = PixelAt(layered, x, y), b = PixelAt(direct, x, y);
        worst = std::max({worst, std::abs(a.R - b.R), std::abs(a.G - b.G), std::abs(a.B - b.B)});
      }
    }
    // Up to 3 steps: the nested translucent glow fills round in 8 bits inside the layer,
    // which shows over the light mist; a layer off by a pixel differs by far more along
    // every key outline.
    EXPECT_LE(worst, 3) << scale;
  }
}

TEST_F(KeyboardTest, HeldKeysGlowAndAFoldedKeyboardDrawsNothing) {
  const int x = static_cast<int>(WhiteX(67)), y = 440;
  const QImage idle = Render();
  mouse.Press(WhiteX(67), y);
  const QImage held = Render();
  mouse.Release(WhiteX(67), y);
  // The held key takes on the accent colour: its middle moves clearly towards colour 6.
  const IColor a = PixelAt(idle, x, y), b = PixelAt(held, x, y);
  const IColor accent = PaletteColour(*plug->editorUiState().palette, 6);
  auto distance = [](const IColor& p, const IColor& q) {
    return std::abs(p.R - q.R) + std::abs(p.G - q.G) + std::abs(p.B - q.B);
  };
  EXPECT_GT(distance(a, accent), distance(b, accent) + 40) << ToString(a) << " " << ToString(b);

  keyboard->Hide(true);
  const QImage none = Render();
  keyboard->Hide(false);
  editor->LayoutKeyboard(0.01f);  // 1.7 units high
  EXPECT_LT(keyboard->GetRECT().H(), 2.0f);
  EXPECT_EQ(Render(), none);
}

}  // namespace
}  // namespace oblanto::testing
