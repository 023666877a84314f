#include "core/param_table.h"
#include "ui/styled_slider.h"
#include "ui/ui_tag.h"
#include "ui_fixture.h"

namespace oblanto::testing {
namespace {

using SliderTest = EditorFixture;

// The volume slider's row is 36..444: its track runs from 124 to 376.
constexpr float kTrackL = 124.0f, kTrackR = 376.0f, kRowY = 110.0f;

double VolumeAt(float x) {
  return -24.0 + 42.0 * std::clamp(static_cast<double>(x - kTrackL) / static_cast<double>(kTrackR - kTrackL), 0.0, 1.0);
}

TEST_F(SliderTest, APressJumpsToThePositionAndADragFollowsThePointer) {
  Build();
  auto* slider = ControlAs<StyledSlider>(kTagVolume);
  ASSERT_EQ(slider->GetTrack(), IRECT(kTrackL, kRowY - 3, kTrackR, kRowY + 3));

  mouse.Press(40, kRowY + 10);  // on the caption, low in the row: the minimum
  EXPECT_DOUBLE_EQ(PlainValue(kVolume), -24.0);
  ASSERT_EQ(delegate.sends.size(), 1u);
  EXPECT_EQ(delegate.sends[0].paramIdx, kVolume);

  for (float x : {150.0f, 250.0f, 200.0f, 376.0f, 600.0f, 10.0f, 300.0f}) {
    mouse.Move(x, 40);  // the vertical position plays no part
    EXPECT_NEAR(PlainValue(kVolume), VolumeAt(x), 1e-9) << x;
  }
  mouse.Release(300, 40);
  EXPECT_NEAR(PlainValue(kVolume), VolumeAt(300), 1e-9);

  mouse.Press(430, kRowY);  // on the value text: the maximum
  mouse.Release(430, kRowY);
  EXPECT_DOUBLE_EQ(PlainValue(kVolume), 18.0);
  for (const auto& s : delegate.sends) EXPECT_EQ(s.paramIdx, kVolume);
}

TEST_F(SliderTest, APressedSliderFollowsThePointerAtTheNextIdleTickWithoutDragEvents) {
  Build();
  pointerX = 250.0f;
  pointerY = kRowY;
  mouse.Press(250, kRowY);
  const double atPress = PlainValue(kVolume);
  EXPECT_NEAR(atPress, VolumeAt(250), 1e-9);
  Idle(3);  // held still: the value stays
  EXPECT_DOUBLE_EQ(PlainValue(kVolume), atPress);

  pointerX = 320.0f;  // moved, but the toolkit delivered no drag event
  Idle();
  EXPECT_NEAR(PlainValue(kVolume), VolumeAt(320), 1e-9);
  pointerX = 140.0f;
  Idle();
  EXPECT_NEAR(PlainValue(kVolume), VolumeAt(140), 1e-9);

  mouse.Release(140, kRowY);
  pointerX = 360.0f;  // released: the pointer no longer moves it
  Idle();
  EXPECT_NEAR(PlainValue(kVolume), VolumeAt(140), 1e-9);
}

TEST_F(SliderTest, TheWheelStepsTheValueAndADoubleClickRestoresTheDefault) {
  Build();
  const IParam* reverb = plug->GetParam(kReverbWet);  // 0..100 %, linear
  struct Case {
    int notches;
    Qt::KeyboardModifiers mods;
    double change;  // in %
  };
  const Case cases[] = {{1, Qt::NoModifier, 1.0},     {-3, Qt::NoModifier, -3.0},  {2, Qt::ShiftModifier, 0.2},
                        {-1, Qt::ControlModifier, -0.1}};
  for (const Case& c : cases) {
    const double before = reverb->Value();
    mouse.Wheel(300, 148, c.notches, c.mods);
    EXPECT_NEAR(reverb->Value() - before, c.change, 1e-9) << c.notches;
  }
  mouse.DoubleClick(300, 148);
  EXPECT_DOUBLE_EQ(reverb->Value(), 35.0);
  ASSERT_FALSE(delegate.sends.empty());
  EXPECT_EQ(delegate.sends.back().paramIdx, kReverbWet);
  EXPECT_DOUBLE_EQ(delegate.sends.back().plain, 35.0);
}

TEST_F(SliderTest, TheFilledPartAndTheKnobFollowTheValue) {
  Build();
  auto* slider = ControlAs<StyledSlider>(kTagReverbWet);  // row 132..164, centre 148
  for (double v : {0.2, 0.5, 0.85}) {
    slider->SetValueFromUserInput(v);
    const QImage image = Render();
    const int cy = 148;
    const float xf = kTrackL + (kTrackR - kTrackL) * static_cast<float>(v);
    // The knob's dark centre (colour 1, radius 4) sits at xf.
    int first = -1, last = -1;
    for (int x = static_cast<int>(kTrackL) - 8; x <= static_cast<int>(kTrackR) + 8; ++x) {
      const IColor c = PixelAt(image, x, cy);
      if (c.R + c.G + c.B < 120) {
        if (first < 0) first = x;
        last = x;
      }
    }
    ASSERT_GE(first, 0) << v;
    EXPECT_NEAR(0.5 * (first + last + 1), xf, 1.0) << v;
    // Left of the knob the track is filled (light), right of it the bare track is darker.
    const IColor filled = PixelAt(image, static_cast<int>(xf) - 12, cy);
    const IColor bare = PixelAt(image, static_cast<int>(xf) + 12, cy);
    EXPECT_GT(filled.R + filled.G + filled.B, bare.R + bare.G + bare.B + 60) << v;
  }
}

TEST_F(SliderTest, ValueTextShowsThePlainValueWithItsUnit) {
  Build();
  auto* cutoff = ControlAs<StyledSlider>(kTagFilterCutoff);
  ASSERT_NE(cutoff, nullptr);
  // The value text is inked at the right end of the row and changes with the value.
  const IRECT r = cutoff->GetRECT();
  auto textInk = [&](const QImage& image) {
    std::vector<int> ink;
    for (int y = static_cast<int>(r.T); y < static_cast<int>(r.B); ++y) {
      for (int x = static_cast<int>(r.R) - 64; x < static_cast<int>(r.R); ++x) ink.push_back(PixelAt(image, x, y).G);
    }
    return ink;
  };
  const auto at5800 = textInk(Render());
  cutoff->SetValueFromUserInput(0.0);
  const auto at800 = textInk(Render());
  EXPECT_NE(at5800, at800);
  EXPECT_DOUBLE_EQ(PlainValue(kFilterCutoff), 800.0);
}

}  // namespace
}  // namespace oblanto::testing
