/*
 * Drives the styled buttons, page tabs and scale card with simulated mouse input and checks the
 * effect at the far end: queued MIDI, drawn pixels, UI state in the plug-in and requests to resize
 * the host window. The performance buttons send controller messages and leave the parameters
 * alone, while tabs and scale card change the editor's own state. Start values in the plug-in's
 * status must be written before the editor is built, since the buttons take their first on or off
 * state from there.
 */
#include "ui/page_tab_control.h"
#include "ui/performance_buttons.h"
#include "ui/scale_card_control.h"
#include "ui/styled_button.h"
#include "ui/styled_slider.h"
#include "ui/ui_tag.h"
#include "ui_fixture.h"

namespace oblanto::testing {
namespace {

using StyledControlsTest = EditorFixture;

// One performance button: its control tag, the MIDI controller number it sends and the caption it
// must show.
struct SwitchCase {
  int tag;
  int controller;
  const char* label;
};
constexpr SwitchCase kSwitches[] = {
    {kTagSustain, 64, "延音踏板"},
    {kTagVelocityAuto, 77, "力度自动"},
    {kTagStrum, 78, "自动扫弦"},
    {kTagKsFusion, 79, "融合激励"},
};

// Returns the whole rectangle, not a point; the caller takes the centre through MW() and MH().
IRECT CentreOf(const IControl* c) { return c->GetRECT(); }

TEST_F(StyledControlsTest, EachCompletedClickOnAPerformanceButtonSendsItsControllerOnThenOff) {
  plug->status().ksFusionOn.store(0);  // every switch starts off
  Build();
  OpenFunctionMenu();
  for (const SwitchCase& s : kSwitches) {
    SCOPED_TRACE(s.label);
    auto* button = ControlAs<StyledButton>(s.tag);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->GetLabel(), s.label);
    const IRECT r = CentreOf(button);
    // Three clicks prove a toggle: on, off, and on again from the state the second click left.
    for (int value : {127, 0, 127}) {
      mouse.Click(r.MW(), r.MH());
      // The queue is emptied after every click, so a size of 1 means this click sent exactly one
      // message.
      const auto midi = DrainMidi();
      ASSERT_EQ(midi.size(), 1u);
      EXPECT_EQ(midi[0].mStatus, 0xB0);
      EXPECT_EQ(midi[0].mData1, s.controller);
      EXPECT_EQ(midi[0].mData2, value);
      EXPECT_EQ(midi[0].mOffset, 0);
      EXPECT_EQ(button->IsOn(), value == 127);
    }
  }
  EXPECT_TRUE(delegate.sends.empty());  // no parameter moves with them
}

TEST_F(StyledControlsTest, APressReleasedOutsideSendsNothingAndKeepsTheHighlight) {
  Build();
  OpenFunctionMenu();
  auto* sustain = ControlAs<StyledButton>(kTagSustain);
  const IRECT r = sustain->GetRECT();
  mouse.Press(r.MW(), r.MH());
  EXPECT_TRUE(sustain->IsPressed());
  mouse.Move(r.R + 40, r.MH());
  mouse.Release(r.R + 40, r.MH());
  EXPECT_FALSE(sustain->IsPressed());
  EXPECT_FALSE(sustain->IsOn());
  EXPECT_TRUE(DrainMidi().empty());
  // Released exactly on the right edge is outside too.
  mouse.Press(r.MW(), r.MH());
  // A rectangle contains its left edge but not its right one, so x == R counts as a release
  // outside and cancels the click.
  mouse.Release(r.R, r.MH());
  EXPECT_TRUE(DrainMidi().empty());
}

TEST_F(StyledControlsTest, ButtonsStartAsTheProcessorsEchoesSay) {
  struct Case {
    uint8_t velocityAuto, strum, fusion;
  };
  // The two cases are opposites, so a button with a fixed start state would fail one of them.
  for (const Case& c : {Case{0, 0, 1}, Case{1, 1, 0}}) {
    plug->status().velocityAutoOn.store(c.velocityAuto);
    plug->status().strumOn.store(c.strum);
    plug->status().ksFusionOn.store(c.fusion);
    Build();
    OpenFunctionMenu();
    EXPECT_FALSE(ControlAs<StyledButton>(kTagSustain)->IsOn());  // the pedal has no echo
    const std::pair<int, uint8_t> expected[] = {{kTagVelocityAuto, c.velocityAuto}, {kTagStrum, c.strum},
                                                {kTagKsFusion, c.fusion}};
    for (auto [tag, on] : expected) {
      auto* button = ControlAs<StyledButton>(tag);
      EXPECT_EQ(button->IsOn(), on != 0) << tag;
      mouse.Click(button->GetRECT().MW(), button->GetRECT().MH());
      const auto midi = DrainMidi();
      ASSERT_EQ(midi.size(), 1u);
      // The click is what proves the start state is real and not just painted: a button that
      // starts on must send 0 first, one that starts off 127.
      EXPECT_EQ(midi[0].mData2, on ? 0 : 127) << tag;  // the first click turns it the other way
    }
  }
}

TEST_F(StyledControlsTest, ButtonFillShowsTheOnStateAndAHeldPressShowsTheOverlay) {
  plug->status().ksFusionOn.store(0);
  Build();
  OpenFunctionMenu();
  auto* sustain = ControlAs<StyledButton>(kTagSustain);
  const IRECT r = sustain->GetRECT();
  // A point inside the rounded fill, away from the caption.
  const int px = static_cast<int>(r.L + 8), py = static_cast<int>(r.MH());
  const QImage offImage = Render();
  mouse.Click(r.MW(), r.MH());
  const QImage onImage = Render();
  // The click before left the button on, so this press is drawn over the "on" fill. The picture
  // has to be taken before the release.
  mouse.Press(r.MW(), r.MH());
  const QImage pressedImage = Render();
  mouse.Release(r.MW(), r.MH());

  // Under the button lies the same backdrop in all three pictures; recover it from the "off"
  // pixel (colour 10 over it) and check the "on" and pressed pixels against it.
  const ThemePalette& p = *plug->editorUiState().palette;
  const IColor c10 = PaletteColour(p, 10), c11 = PaletteColour(p, 11), c12 = PaletteColour(p, 12);
  const IColor off = PixelAt(offImage, px, py);
  // Undoes alpha blending for one channel: the pixel is v = c * a + under * (1 - a), solved for
  // under. With alpha 51 (a = 0.2), c = 200 and v = 120 this gives (120 - 40) / 0.8 = 100. Colour
  // 10 must not be opaque, or the divisor is zero.
  auto under = [&](int v, int c) { return static_cast<int>(std::lround((v - c * c10.A / 255.0) / (1.0 - c10.A / 255.0))); };
  const IColor bg(255, under(off.R, c10.R), under(off.G, c10.G), under(off.B, c10.B));
  // The tolerance of 3 leaves room for rounding, which the division by 1 - a enlarges.
  EXPECT_TRUE(Near(PixelAt(onImage, px, py), Over(c11, bg), 3))
      << ToString(PixelAt(onImage, px, py)) << " vs " << ToString(Over(c11, bg));
  EXPECT_TRUE(Near(PixelAt(pressedImage, px, py), Over(c12, Over(c11, bg)), 3))
      << ToString(PixelAt(pressedImage, px, py)) << " vs " << ToString(Over(c12, Over(c11, bg)));
  // Guards against a pass by likeness: if on and off colours were nearly equal, the checks above
  // would prove little.
  EXPECT_FALSE(Near(PixelAt(onImage, px, py), off, 2));
}

TEST_F(StyledControlsTest, APageTabSelectsItsPageAndTheShownTabDoesNothing) {
  Build();
  auto* tab1 = Control(kTagPageTab1);
  auto* tab2 = Control(kTagPageTab2);
  const int page0[] = {kTagVolume, kTagReverbWet, kTagFilterCutoff, kTagAttack, kTagRelease, kTagBrightness};
  const int page1[] = {kTagInharmonicity, kTagStringLength, kTagStrikePoint, kTagUnisonWidth, kTagDamperNoise,
                       kTagPedalNoise};
  // Counts the visible controls among six tags, so 6 and 0 mean that a page is wholly shown or
  // wholly hidden.
  auto shown = [&](const int(&tags)[6]) {
    int n = 0;
    for (int t : tags) n += !Control(t)->IsHidden();
    return n;
  };
  EXPECT_EQ(shown(page0), 6);
  EXPECT_EQ(shown(page1), 0);

  mouse.Click(tab1->GetRECT().MW(), tab1->GetRECT().MH());  // already shown
  EXPECT_EQ(plug->editorUiState().page, 0);
  EXPECT_EQ(shown(page0), 6);

  mouse.Click(tab2->GetRECT().MW(), tab2->GetRECT().MH());
  EXPECT_EQ(plug->editorUiState().page, 1);
  EXPECT_EQ(shown(page0), 0);
  EXPECT_EQ(shown(page1), 6);
  EXPECT_FALSE(tab1->IsHidden());
  EXPECT_FALSE(tab2->IsHidden());

  // A press on one tab released on the other selects nothing.
  mouse.Press(tab1->GetRECT().MW(), tab1->GetRECT().MH());
  mouse.Release(tab2->GetRECT().MW(), tab2->GetRECT().MH());
  EXPECT_EQ(plug->editorUiState().page, 1);
  EXPECT_TRUE(delegate.sends.empty());
}

TEST_F(StyledControlsTest, TheScaleCardPicksTheSegmentUnderTheReleaseAndNotItsRightEdge) {
  Build();
  OpenSettingsMenu();
  const IRECT r = Control(kTagScaleCard)->GetRECT();  // 112..252: four segments of 35
  ASSERT_EQ(r, IRECT(112, 340, 252, 368));
  struct Case {
    float x;
    int index;  // -1: nothing chosen
  };
  // The index is (x - 112) / 35 rounded down: 146.9 gives 34.9 / 35 and so 0, 147 gives 1, 216.9
  // gives 2.997 and so 2. At 252 the pointer is already outside the card.
  const Case cases[] = {{252.0f, -1}, {112.0f, 0}, {146.9f, 0}, {147.0f, 1}, {216.9f, 2}, {250.6f, 3}, {251.99f, 3}};
  for (const Case& c : cases) {
    EditorUiState& s = plug->editorUiState();
    s.scaleIndex = 0;
    // Both fields are reset for each case; otherwise a click that chooses nothing would show the
    // choice of the case before.
    s.pendingScale = -1.0f;
    mouse.Click(c.x, r.MH());
    EXPECT_EQ(s.scaleIndex, c.index < 0 ? 0 : c.index) << c.x;
    EXPECT_FLOAT_EQ(s.pendingScale, c.index < 0 ? -1.0f : kScales[c.index]) << c.x;
    EXPECT_EQ(s.uiScale, 1.0f) << "the scale changes at the next idle tick, not during the click";
  }
}

TEST_F(StyledControlsTest, TheChosenScaleResizesAtTheNextIdleTickAndTheWindowSnapsBack) {
  Build();
  OpenSettingsMenu();
  const IRECT r = Control(kTagScaleCard)->GetRECT();
  // Ten units from the right edge is x = 242, and (242 - 112) / 35 = 3.7 falls in segment 3.
  mouse.Click(r.R - 10, r.MH());  // 200 %
  EXPECT_EQ(view->size(), QSize(920, 520));
  Idle();
  EXPECT_EQ(view->size(), QSize(1840, 1040));
  ASSERT_EQ(hostResizes.size(), 1u);
  EXPECT_EQ(hostResizes[0], std::make_pair(1840, 1040));
  EXPECT_FLOAT_EQ(plug->editorUiState().uiScale, 2.0f);
  EXPECT_EQ(plug->editorUiState().scaleIndex, 3);

  // Dragging the window to another size snaps it back; its own size is left alone.
  editor->OnHostWindowResize(1840, 1040);
  EXPECT_EQ(hostResizes.size(), 1u);
  editor->OnHostWindowResize(1500, 900);
  ASSERT_EQ(hostResizes.size(), 2u);
  EXPECT_EQ(hostResizes[1], std::make_pair(1840, 1040));
  EXPECT_EQ(view->size(), QSize(1840, 1040));

  // The mouse now lands on the same logical layout.
  mouse.Attach(view, 2.0f);
  OpenSettingsMenu();
  mouse.Click(r.L + 5, r.MH());  // 100 %
  Idle();
  EXPECT_EQ(view->size(), QSize(920, 520));
  EXPECT_EQ(hostResizes.back(), std::make_pair(920, 520));
}

}  // namespace
}  // namespace oblanto::testing
