/*
 * Checks that changing between PAD (mode 0) and SOLO (mode 1) updates parameters, the switch's
 * knob and the palette. A click on the switch sends the mode and the page-one values through the
 * delegate, whereas restoring a preset sends nothing and leaves the editor to follow. The two
 * glides run on different clocks: the knob moves with Render() and the palette blend with Idle().
 */
#include "core/param_table.h"
#include "ui/mode_switch_control.h"
#include "ui/styled_slider.h"
#include "ui/ui_tag.h"
#include "ui_fixture.h"

namespace oblanto::testing {
namespace {

using ModeSwitchTest = EditorFixture;

TEST_F(ModeSwitchTest, FlippingToPadSendsTheModeThenTheSixPageOneValues) {
  Build();
  // Page-one sliders moved away from anything a voicing sets; page two moved too.
  plug->SetParameterValue(kVolume, -7.0);
  // These direct writes must not reach the delegate: the list is not cleared before the click, yet
  // exactly seven sends are expected.
  plug->SetParameterValue(kReverbWet, 11.0);
  plug->SetParameterValue(kFilterCutoff, 9000.0);
  plug->SetParameterValue(kStringLength, 77.0);
  Idle();
  auto* mode = ControlAs<ModeSwitchControl>(kTagMode);
  const IRECT r = mode->GetRECT();
  mouse.Click(r.MW(), r.MH());

  const std::pair<int, double> expected[] = {{kMode, 0.0},         {kVolume, 0.0},  {kReverbWet, 62.0},
                                             {kFilterCutoff, 2800.0}, {kAttack, 4.0}, {kRelease, 850.0},
                                             {kBrightness, 25.0}};
  ASSERT_EQ(delegate.sends.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(delegate.sends[i].paramIdx, expected[i].first) << i;
    // The tolerance grows with the value: 0.0028 for 2800, but never below 1e-6, so an expected 0
    // still has some room.
    EXPECT_NEAR(delegate.sends[i].plain, expected[i].second, 1e-6 * std::max(1.0, expected[i].second)) << i;
    EXPECT_NEAR(PlainValue(expected[i].first), expected[i].second, 1e-6 * std::max(1.0, expected[i].second));
  }
  EXPECT_EQ(plug->modeParam(), 0);
  EXPECT_DOUBLE_EQ(PlainValue(kStringLength), 77.0);  // page two keeps its values
  // The slider holds a normalised value, so 62 reads as 0.62.
  EXPECT_NEAR(ControlAs<StyledSlider>(kTagReverbWet)->GetValue(), 0.62, 1e-9);

  // And back to SOLO.
  delegate.sends.clear();
  // The same spot works again because the switch flips on a click wherever the knob is.
  mouse.Click(r.MW(), r.MH());
  ASSERT_EQ(delegate.sends.size(), 7u);
  EXPECT_EQ(delegate.sends[0].paramIdx, kMode);
  EXPECT_DOUBLE_EQ(delegate.sends[0].plain, 1.0);
  EXPECT_NEAR(PlainValue(kFilterCutoff), 5800.0, 1e-6);
  EXPECT_NEAR(PlainValue(kAttack), 3.0, 1e-9);
  EXPECT_TRUE(DrainMidi().empty());
}

TEST_F(ModeSwitchTest, LoadingThePadPresetGlidesTheKnobAndSendsNothing) {
  Build();
  auto* mode = ControlAs<ModeSwitchControl>(kTagMode);
  Render();
  EXPECT_FLOAT_EQ(mode->GetKnob(), 1.0f);
  plug->RestorePreset(1);  // PAD, from the shell's menu
  Idle();
  EXPECT_LT(mode->GetValue(), 0.5);
  std::vector<float> knob;
  for (int frame = 0; frame < 60; ++frame) {
    Render();
    knob.push_back(mode->GetKnob());
  }
  // After n frames the knob stands at 0.85^n, which falls below 0.001 at frame 43.
  EXPECT_NEAR(knob[0], 0.85f, 1e-5);  // 15 % of the remaining way per frame
  // Counts the frames that still moved; it starts at 1 because knob[0] has already left 1.0.
  size_t moving = 1;
  while (moving < knob.size() && knob[moving] < knob[moving - 1]) ++moving;
  EXPECT_GE(moving, 40u);  // about 43 frames, 0.7 s at 60 frames per second
  EXPECT_LE(moving, 46u);
  EXPECT_LT(knob.back(), 0.0011f);
  // Exact equality, since a knob that has stopped must not creep.
  for (size_t i = moving; i < knob.size(); ++i) EXPECT_EQ(knob[i], knob[moving - 1]);
  EXPECT_TRUE(delegate.sends.empty());
  EXPECT_TRUE(DrainMidi().empty());
}

TEST_F(ModeSwitchTest, ThePaletteGlidesToTheVoicingAndBlendsEndToEnd) {
  // End points of the blend are the two tables; halfway every channel is truncated.
  for (int k = 0; k < ThemePalette::kCount; ++k) {
    const PaletteColor pad = kPadPalette.colors[k], solo = kSoloPalette.colors[k];
    const PaletteColor b0 = BlendPalette(kPadPalette, kSoloPalette, 0.0f).colors[k];
    const PaletteColor b1 = BlendPalette(kPadPalette, kSoloPalette, 1.0f).colors[k];
    const PaletteColor bh = BlendPalette(kPadPalette, kSoloPalette, 0.5f).colors[k];
    EXPECT_EQ(std::tie(b0.a, b0.r, b0.g, b0.b), std::tie(pad.a, pad.r, pad.g, pad.b)) << k;
    EXPECT_EQ(std::tie(b1.a, b1.r, b1.g, b1.b), std::tie(solo.a, solo.r, solo.g, solo.b)) << k;
    // Integer division drops the half: greens of 204 and 189 give 196, not 197.
    EXPECT_EQ(bh.r, (pad.r + solo.r) / 2) << k;
    EXPECT_EQ(bh.a, (pad.a + solo.a) / 2) << k;
  }

  Build();
  const EditorUiState& s = plug->editorUiState();
  EXPECT_FLOAT_EQ(s.themeBlend, 1.0f);
  plug->RestorePreset(1);
  Idle(1);
  // Each tick covers 8 % of the remaining way, so eleven ticks leave 0.92^11, about 0.40.
  EXPECT_NEAR(s.themeBlend, 0.92f, 1e-6);
  Idle(10);
  const float midway = s.themeBlend;
  const PaletteColor accent = s.palette->colors[6];
  // With the blend near 0.40 the green is 204 - 15 * 0.40, truncated to 198.
  EXPECT_EQ(accent.g, static_cast<int>(std::trunc(204.0f * (1.0f - midway) + 189.0f * midway)));
  // Reversed midway: the glide turns back from where it is, without a jump.
  plug->RestorePreset(0);
  Idle(1);
  EXPECT_NEAR(s.themeBlend, midway + (1.0f - midway) * 0.08f, 1e-6);
  Idle(200);
  EXPECT_GT(s.themeBlend, 0.999f);
  const PaletteColor c6 = s.palette->colors[6];
  // One step of slack, because truncation can lose a unit while the blend is just short of 1.
  EXPECT_NEAR(c6.r, 236, 1);
  EXPECT_NEAR(c6.g, 189, 1);
}

}  // namespace
}  // namespace oblanto::testing
