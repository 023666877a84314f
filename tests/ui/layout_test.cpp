/*
 * Checks where the editor's controls sit, which of them are shown, and how they react to clicks as
 * the panel, the keyboard and the two menus fold and unfold. The tests drive an editor through
 * mouse events and Idle ticks of 0.02 s, then read control rectangles, hidden flags, rendered
 * pixels and the EditorUiState held by the instrument. That state outlives the editor, so a test
 * may set it before Build() or call Build() twice. Folding the panel takes 0.26 s, so Idle(12)
 * stops at 0.24 s with it still moving and Idle(14) at 0.28 s finds it settled.
 */
#include "core/param_table.h"
#include "ui/glass_keyboard_control.h"
#include "ui/page_tab_control.h"
#include "ui/styled_button.h"
#include "ui/styled_slider.h"
#include "ui/ui_tag.h"
#include "ui_fixture.h"

namespace oblanto::testing {
namespace {

using LayoutTest = EditorFixture;

// The two pages share the same six rectangles, so at most one of these sets may be visible at a
// time; the tests count both to prove it.
constexpr int kPage0[] = {kTagVolume, kTagReverbWet, kTagFilterCutoff, kTagAttack, kTagRelease, kTagBrightness};
constexpr int kPage1[] = {kTagInharmonicity, kTagStringLength, kTagStrikePoint, kTagUnisonWidth, kTagDamperNoise,
                          kTagPedalNoise};
constexpr int kSettingsItems[] = {kTagScaleCard, kTagPanelToggle, kTagKeyboardToggle, kTagBlurToggle};
constexpr int kFunctionItems[] = {kTagSustain, kTagVelocityAuto, kTagStrum, kTagKsFusion};

// N is deduced from the array, so a tag added to a list is counted without further edits. The
// lookup result is dereferenced unchecked: call Build() first and pass attached tags only.
template <size_t N>
int CountShown(const IGraphics& g, const int (&tags)[N]) {
  int n = 0;
  for (int t : tags) n += !g.GetControlWithTag(t)->IsHidden();
  return n;
}

// The rectangle is read at the time of the call, so on a control that is still moving the click
// lands where it is now, not where it will end up.
void ClickCentre(MouseDriver& mouse, const IControl* c) { mouse.Click(c->GetRECT().MW(), c->GetRECT().MH()); }

// The card behind the panel is opaque white where no slider draws.
bool CardDrawn(const QImage& image) { return Near(PixelAt(image, 26, 196), IColor(255, 255, 255, 255), 3); }

// Pins the attach order as well as the geometry: a control added, removed or moved in the attach
// order needs the same change in the table.
TEST_F(LayoutTest, EveryControlStartsWhereTheTableSaysInAttachOrder) {
  Build();
  struct Row {
    int tag;
    IRECT rect;
  };
  // Closed cards have equal top and bottom, 480, while their hidden items already hold their open
  // positions.
  const Row rows[] = {
      {kTagTheme, {0, 0, 920, 520}},          {kTagVolume, {36, 94, 444, 126}},
      {kTagReverbWet, {36, 132, 444, 164}},   {kTagFilterCutoff, {36, 170, 444, 202}},
      {kTagAttack, {476, 94, 884, 126}},      {kTagRelease, {476, 132, 884, 164}},
      {kTagBrightness, {476, 170, 884, 202}}, {kTagInharmonicity, {36, 94, 444, 126}},
      {kTagStringLength, {36, 132, 444, 164}}, {kTagStrikePoint, {36, 170, 444, 202}},
      {kTagUnisonWidth, {476, 94, 884, 126}}, {kTagDamperNoise, {476, 132, 884, 164}},
      {kTagPedalNoise, {476, 170, 884, 202}}, {kTagPageTab1, {730, 76, 810, 93}},
      {kTagPageTab2, {816, 76, 896, 93}},     {kTagMode, {760, 16, 900, 44}},
      {kTagKeyboard, {16, 308, 904, 476}},    {kTagStatus, {208, 490, 900, 512}},
      {kTagClickCatcher, {0, 0, 920, 520}},   {kTagSettingsCard, {104, 480, 260, 480}},
      {kTagScaleCard, {112, 340, 252, 368}},  {kTagPanelToggle, {112, 374, 252, 402}},
      {kTagKeyboardToggle, {112, 408, 252, 436}}, {kTagBlurToggle, {112, 442, 252, 470}},
      {kTagFunctionCard, {6, 480, 162, 480}}, {kTagSustain, {14, 340, 154, 368}},
      {kTagVelocityAuto, {14, 374, 154, 402}}, {kTagStrum, {14, 408, 154, 436}},
      {kTagKsFusion, {14, 442, 154, 470}},    {kTagSettingsButton, {104, 488, 196, 516}},
      {kTagFunctionButton, {6, 488, 98, 516}},
  };
  // An ASSERT, because the loop below indexes controls by row and would run past the end if some
  // were missing.
  ASSERT_EQ(graphics->NControls(), 1 + static_cast<int>(std::size(rows)));  // and the gradient first
  for (size_t i = 0; i < std::size(rows); ++i) {
    const IControl* c = graphics->GetControl(static_cast<int>(i) + 1);
    EXPECT_EQ(c->GetTag(), rows[i].tag) << i;
    EXPECT_EQ(c->GetRECT(), rows[i].rect) << "tag " << rows[i].tag;
  }
  // Closed menus: cards at zero height and hidden, items hidden, no click catcher.
  EXPECT_EQ(CountShown(*graphics, kSettingsItems), 0);
  EXPECT_EQ(CountShown(*graphics, kFunctionItems), 0);
  EXPECT_TRUE(Control(kTagSettingsCard)->IsHidden());
  EXPECT_TRUE(Control(kTagClickCatcher)->IsHidden());
  EXPECT_EQ(Control(kTagVolume)->GetTooltip(), "音量 (dB)：整体输出电平");
  // The point lies inside both Volume and Inharmonicity, which share a rectangle; the hidden one
  // must not supply the text.
  EXPECT_EQ(graphics->TooltipAt(50, 110), "音量 (dB)：整体输出电平");
  EXPECT_EQ(graphics->TooltipAt(50, 500), "功能：下拉展开 / 收起（延音踏板 / 力度自动 / 自动扫弦 / 融合激励）");
  EXPECT_EQ(graphics->TooltipAt(460, 400), "");  // the keyboard has none
}

TEST_F(LayoutTest, FoldingAndUnfoldingThePanelOnPageTwoBringsBackPageTwoBothTabsAndTheCard) {
  Build();
  // Page two is chosen first because page one is the starting page: an unfold that simply showed
  // page one would otherwise go unnoticed.
  ClickCentre(mouse, Control(kTagPageTab2));
  OpenSettingsMenu();
  auto* toggle = ControlAs<BarToggleButton>(kTagPanelToggle);
  ClickCentre(mouse, toggle);
  // The label names the next action, so it changes with the click and does not wait for the
  // animation.
  EXPECT_EQ(toggle->GetLabel(), "呼出参数");
  Idle(14);
  EXPECT_EQ(CountShown(*graphics, kPage1), 0);
  EXPECT_TRUE(Control(kTagPageTab1)->IsHidden());
  EXPECT_TRUE(Control(kTagPageTab2)->IsHidden());
  EXPECT_FALSE(CardDrawn(Render()));

  // No need to reopen the menu: a click on a toggle leaves it open.
  ClickCentre(mouse, toggle);
  EXPECT_EQ(toggle->GetLabel(), "收起参数");
  Idle(14);
  EXPECT_EQ(plug->editorUiState().page, 1);
  EXPECT_EQ(CountShown(*graphics, kPage1), 6);
  EXPECT_EQ(CountShown(*graphics, kPage0), 0);
  EXPECT_FALSE(Control(kTagPageTab1)->IsHidden());
  EXPECT_FALSE(Control(kTagPageTab2)->IsHidden());
  EXPECT_TRUE(CardDrawn(Render()));
  // Exact rectangle and full fade show that no shift or transparency is left over from the
  // animation.
  EXPECT_EQ(Control(kTagStringLength)->GetRECT(), IRECT(36, 132, 444, 164));
  EXPECT_FLOAT_EQ(ControlAs<StyledSlider>(kTagStringLength)->GetFade(), 1.0f);
}

TEST_F(LayoutTest, SlidersTakeClicksOnlyOnceTheUnfoldingHasEnded) {
  // Folded and at rest. It has to be set before Build() so that the editor starts from it.
  plug->editorUiState().panel = UiAnimation{0.0f, 0.0f, 0.0f, 0.0, false};
  Build();
  editor->ToggleParameterPanel();  // the toggle's action, with no menu in the way
  Idle(5);                          // 0.1 s of 0.26
  // The eased value is 1 - (1 - 0.1/0.26)^3, about 0.77, after five ticks.
  const float during = plug->editorUiState().panel.value;
  EXPECT_GT(during, 0.5f);
  EXPECT_LT(during, 1.0f);
  const double before = PlainValue(kReverbWet);
  // Taken in mid-animation so that the click and the drag below hit the slider at its shifted
  // height; at its final height they might miss and prove nothing.
  const IRECT r = Control(kTagReverbWet)->GetRECT();
  mouse.Click(300, r.MH());
  mouse.Press(300, r.MH());
  mouse.Move(200, r.MH());
  mouse.Release(200, r.MH());
  EXPECT_DOUBLE_EQ(PlainValue(kReverbWet), before);
  Idle(7);  // 0.24 s: still easing
  EXPECT_TRUE(plug->editorUiState().panel.running);
  Idle(2);  // past 0.26 s: done
  EXPECT_FALSE(plug->editorUiState().panel.running);
  mouse.Click(300, 148);
  EXPECT_NE(PlainValue(kReverbWet), before);
  // A single send in total also shows that the earlier click and drag were not stored up and sent
  // late.
  EXPECT_EQ(delegate.sends.size(), 1u);
}

TEST_F(LayoutTest, ThePanelEasesOutCubicallyAndASecondToggleReversesFromWhereItIs) {
  Build();
  editor->ToggleParameterPanel();
  // A reference, so later reads see the live state; values that must survive the next tick are
  // copied out.
  const EditorUiState& s = plug->editorUiState();
  std::vector<float> values;
  for (int i = 0; i < 5; ++i) {
    Idle();
    values.push_back(s.panel.value);
  }
  for (int i = 0; i < 5; ++i) {
    // The expected value reduces to (1 - u)^3. The first tick gives u = 0.02/0.26 = 0.077 and a
    // value near 0.787, the fifth u = 0.385 and about 0.233.
    const double u = (i + 1) * 0.02 / 0.26;
    EXPECT_NEAR(values[static_cast<size_t>(i)], 1.0 - (1.0 - std::pow(1.0 - u, 3.0)), 1e-4) << i;
  }
  const float reached = s.panel.value;
  editor->ToggleParameterPanel();  // within 0.1 s: back up
  EXPECT_FLOAT_EQ(s.panel.from, reached);
  EXPECT_FLOAT_EQ(s.panel.to, 1.0f);
  Idle();
  EXPECT_GT(s.panel.value, reached);
  // Starting from about 0.233, one tick of the same curve covers 0.213 of the remaining 0.767, a
  // step near 0.16. Restarting from an end point would break this bound or the one above.
  EXPECT_LT(s.panel.value - reached, 0.2f);  // no jump
  // The sliders fade and shift while the panel is below 1.
  auto* slider = ControlAs<StyledSlider>(kTagVolume);
  EXPECT_LT(slider->GetFade(), 1.0f);
  EXPECT_LT(slider->GetRECT().T, 94.0f);
  Idle(14);
  EXPECT_FLOAT_EQ(slider->GetFade(), 1.0f);
  EXPECT_EQ(slider->GetRECT(), IRECT(36, 94, 444, 126));
}

TEST_F(LayoutTest, OpeningTheSettingsMenuClosesTheFunctionMenuAtOnce) {
  Build();
  OpenFunctionMenu();
  EXPECT_EQ(CountShown(*graphics, kFunctionItems), 4);
  // One click does both jobs, so the menu buttons must keep taking clicks while the click catcher
  // is shown.
  ClickCentre(mouse, Control(kTagSettingsButton));
  EXPECT_EQ(CountShown(*graphics, kFunctionItems), 0);  // the items vanish at once
  EXPECT_EQ(CountShown(*graphics, kSettingsItems), 0);  // the new items come when it has opened
  const EditorUiState& s = plug->editorUiState();
  EXPECT_FLOAT_EQ(s.functionMenu.to, 0.0f);
  float card = Control(kTagFunctionCard)->GetRECT().H();
  // Still at full height, 480 - 330, because no tick has run since the click; only the target has
  // changed.
  EXPECT_FLOAT_EQ(card, 150.0f);
  for (int i = 0; i < 12; ++i) {  // 0.24 s
    Idle();
    const float h = Control(kTagFunctionCard)->GetRECT().H();
    EXPECT_LT(h, card);  // the function card shrinks
    card = h;
    EXPECT_EQ(Control(kTagFunctionCard)->GetRECT().B, 480.0f);
  }
  // At 0.24 s the settings card is still opening, so its items must wait; two more ticks pass the
  // end.
  EXPECT_EQ(CountShown(*graphics, kSettingsItems), 0);
  Idle(2);
  EXPECT_EQ(CountShown(*graphics, kSettingsItems), 4);
  EXPECT_TRUE(Control(kTagFunctionCard)->IsHidden());
  EXPECT_FALSE(Control(kTagSettingsCard)->IsHidden());
  EXPECT_EQ(Control(kTagSettingsCard)->GetRECT(), IRECT(104, 330, 260, 480));
  EXPECT_FALSE(Control(kTagClickCatcher)->IsHidden());

  // The drop-up button closes its own open menu; the catcher goes when both are closed.
  ClickCentre(mouse, Control(kTagSettingsButton));
  EXPECT_EQ(CountShown(*graphics, kSettingsItems), 0);
  Idle(14);
  EXPECT_TRUE(Control(kTagSettingsCard)->IsHidden());
  EXPECT_TRUE(Control(kTagClickCatcher)->IsHidden());
}

TEST_F(LayoutTest, WithAMenuOpenAClickOnASliderOrAKeyOnlyClosesTheMenu) {
  Build();
  struct Target {
    const char* what;
    float x, y;
  };
  // Each target has its own witness: the reverb value for the slider, MIDI for the key, the page
  // for the tab, and the empty send list after the loop for the mode switch.
  for (const Target& t : {Target{"slider", 300, 148}, Target{"key", 500, 450}, Target{"mode switch", 800, 30},
                          Target{"tab", 850, 84}}) {
    SCOPED_TRACE(t.what);
    OpenSettingsMenu();
    const double reverb = PlainValue(kReverbWet);
    const int page = plug->editorUiState().page;
    mouse.Press(t.x, t.y);
    // Moving before the release also catches a control that ignores the press but reacts to the
    // drag.
    mouse.Move(t.x + 30, t.y);
    mouse.Release(t.x + 30, t.y);
    EXPECT_DOUBLE_EQ(PlainValue(kReverbWet), reverb);
    EXPECT_EQ(plug->editorUiState().page, page);
    EXPECT_TRUE(DrainMidi().empty());
    EXPECT_FLOAT_EQ(plug->editorUiState().settingsMenu.to, 0.0f);
    EXPECT_EQ(CountShown(*graphics, kSettingsItems), 0);
    // Lets the closing finish, so that the next round opens the menu from rest.
    Idle(14);
    EXPECT_TRUE(Control(kTagClickCatcher)->IsHidden());
  }
  EXPECT_TRUE(delegate.sends.empty());
  // With the menus closed the same slider click goes through.
  mouse.Click(300, 148);
  // Proves that the silence above came from the open menu and not from a click that misses the
  // slider.
  EXPECT_EQ(delegate.sends.size(), 1u);
}

TEST_F(LayoutTest, ARebuiltEditorComesBackFoldedWithNoSlidersOrTabs) {
  Build();
  OpenSettingsMenu();
  ClickCentre(mouse, Control(kTagPanelToggle));
  ClickCentre(mouse, Control(kTagKeyboardToggle));
  ClickCentre(mouse, Control(kTagBlurToggle));
  Idle(14);
  Build();  // the window closed and opened again: a new editor on the same instrument
  // Looked up after the second Build(), since control pointers from the first editor must not be
  // used any more.
  auto* panelToggle = ControlAs<BarToggleButton>(kTagPanelToggle);
  EXPECT_EQ(panelToggle->GetLabel(), "呼出参数");
  EXPECT_EQ(ControlAs<BarToggleButton>(kTagKeyboardToggle)->GetLabel(), "呼出键盘");
  EXPECT_EQ(ControlAs<BarToggleButton>(kTagBlurToggle)->GetLabel(), "还原背景");
  EXPECT_TRUE(ControlAs<BarToggleButton>(kTagBlurToggle)->IsOn());
  EXPECT_EQ(CountShown(*graphics, kPage0) + CountShown(*graphics, kPage1), 0);
  EXPECT_TRUE(Control(kTagPageTab1)->IsHidden());
  EXPECT_TRUE(Control(kTagPageTab2)->IsHidden());
  EXPECT_TRUE(Control(kTagKeyboard)->IsHidden());
  // The settings menu was left open: it comes back open.
  EXPECT_EQ(CountShown(*graphics, kSettingsItems), 4);
  EXPECT_FALSE(CardDrawn(Render()));
}

TEST_F(LayoutTest, FoldingTheKeyboardLeavesTheStatusLineAndButtonsWhereTheyAre) {
  Build();
  OpenSettingsMenu();
  const QImage before = Render();
  ClickCentre(mouse, Control(kTagKeyboardToggle));
  auto* keyboard = ControlAs<GlassKeyboardControl>(kTagKeyboard);
  float top = keyboard->GetRECT().T;
  // Thirteen ticks make 0.26 s, and the top edge must still move on the last of them; the tick
  // after the loop hides the keyboard.
  for (int i = 0; i < 13; ++i) {
    Idle();
    EXPECT_GT(keyboard->GetRECT().T, top);  // folds down into its bottom edge
    EXPECT_EQ(keyboard->GetRECT().B, 476.0f);
    top = keyboard->GetRECT().T;
  }
  Idle();
  EXPECT_TRUE(keyboard->IsHidden());
  EXPECT_EQ(Control(kTagStatus)->GetRECT(), IRECT(208, 490, 900, 512));
  EXPECT_EQ(Control(kTagFunctionButton)->GetRECT(), IRECT(6, 488, 98, 516));
  const QImage after = Render();
  // The footer is untouched; above it, where keys were, the backdrop shows.
  for (int y = 486; y < 520; y += 3) {
    // ASSERT stops at the first differing pixel instead of reporting thousands. The sampling
    // starts at y = 486, below the keyboard's bottom edge at 476.
    for (int x = 0; x < 920; x += 7) ASSERT_EQ(before.pixel(x, y), after.pixel(x, y)) << x << "," << y;
  }
  EXPECT_TRUE(Near(PixelAt(after, 600, 400), PixelAt(editor->HeroImage().image, 600, 400), 1));

  ClickCentre(mouse, Control(kTagKeyboardToggle));
  // Visible straight after the click, before any tick, or the unfolding could not be seen.
  EXPECT_FALSE(keyboard->IsHidden());
  Idle(14);
  EXPECT_EQ(keyboard->GetRECT(), IRECT(16, 308, 904, 476));
}

TEST_F(LayoutTest, ClicksAndDragsOnNothingOrOnHiddenControlsChangeNothing) {
  // Panel and keyboard folded, menus closed: sliders, tabs, keys and menu items all hidden.
  plug->editorUiState().panel = UiAnimation{0.0f, 0.0f, 0.0f, 0.0, false};
  plug->editorUiState().keyboard = UiAnimation{0.0f, 0.0f, 0.0f, 0.0, false};
  Build();
  // The first five spots and the last lie on hidden controls, for example (84, 354) on Sustain and
  // (500, 400) on the keyboard; the other three lie on none.
  const std::pair<float, float> spots[] = {{84, 354}, {182, 354}, {182, 456}, {300, 148}, {850, 84},
                                           {600, 250}, {5, 5},     {919, 519}, {500, 400}};
  for (auto [x, y] : spots) {
    mouse.Click(x, y);
    mouse.Press(x, y);
    mouse.Move(300, 148);  // across a slider and off the window
    mouse.Move(-50, 900);
    mouse.Release(-50, 900);
    mouse.DoubleClick(x, y);
  }
  mouse.Wheel(600, 250, 3);
  EXPECT_TRUE(delegate.sends.empty());
  EXPECT_TRUE(DrainMidi().empty());
  EXPECT_FLOAT_EQ(plug->editorUiState().settingsMenu.to, 0.0f);

  // During every animation at once, the panel and keyboard unfolding and a menu opening.
  editor->ToggleParameterPanel();
  editor->ToggleKeyboard();
  ClickCentre(mouse, Control(kTagFunctionButton));
  for (int i = 0; i < 12; ++i) {  // 0.24 s: every transition still running
    // x runs from 300 to 410, which stays within the left column of sliders.
    mouse.Press(300 + i * 10.0f, 148);
    mouse.Move(500, 150);
    // The tick falls between press and release, so the layout changes while the button is down.
    Idle();
    mouse.Release(500, 150);
  }
  // The first press closed the menu; the sliders took no press while the panel moved.
  EXPECT_TRUE(delegate.sends.empty());
  EXPECT_TRUE(DrainMidi().empty());
  Idle(3);
  EXPECT_FALSE(plug->editorUiState().panel.running);
  EXPECT_FALSE(plug->editorUiState().functionMenu.running);
  Render();
}

}  // namespace
}  // namespace oblanto::testing
