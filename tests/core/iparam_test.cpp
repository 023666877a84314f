/*
 * Checks parameters through their public calls: mapping between plain and normalized values,
 * display text, clamping and enumeration entries. Each test initializes its own parameters first,
 * so no state passes between tests. Expected values follow from the ranges and steps given there.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/framework/iparam.h"

namespace oblanto {
namespace {

TEST(IParam, MappingsRoundTripAndCurve) {
  IParam linear, power, freq;
  linear.InitDouble("Volume", 0, -24, 18, 0.1, "dB", "g", IParamShape::ShapeLinear());
  power.InitDouble("Attack", 3.0, 2.6, 12, 0.1, "ms", "g", IParamShape::ShapePowCurve(3.0));
  freq.InitFrequency("Cutoff", 5800, 800, 10000, 10, "g");

  // Halfway through the 42 dB span: -24 + 0.5 * 42 = -3.
  EXPECT_DOUBLE_EQ(linear.FromNormalized(0.5), -3.0);
  EXPECT_DOUBLE_EQ(power.FromNormalized(0.5), 2.6 + 0.125 * 9.4);  // cubic: half-way is an eighth
  EXPECT_NEAR(freq.FromNormalized(0.5), std::sqrt(800.0 * 10000.0), 1e-9);  // geometric middle
  for (const IParam* p : {&linear, &power, &freq}) {
    for (double n : {0.0, 0.1, 0.37, 0.5, 0.9, 1.0}) {
      EXPECT_NEAR(p->ToNormalized(p->FromNormalized(n)), n, 1e-12) << p->GetName();
    }
  }
  EXPECT_EQ(freq.GetLabel(), "Hz");
}

TEST(IParam, DisplayHasAsManyDecimalsAsTheStep) {
  IParam volume, release, pct, cutoff;
  volume.InitDouble("v", 0, -24, 18, 0.1, "dB", "g", IParamShape::ShapeLinear());
  release.InitDouble("r", 750, 150, 3000, 1, "ms", "g", IParamShape::ShapePowCurve(3));
  pct.InitPercentage("p", 35, 0, 100, "g");
  cutoff.InitFrequency("c", 5800, 800, 10000, 10, "g");
  // A step of 0.1 gives one decimal, so -3.04 shows as -3.0; steps of 1 and 10 give none.
  EXPECT_EQ(volume.GetDisplay(-3.04), "-3.0");
  EXPECT_EQ(release.GetDisplay(750.4), "750");
  EXPECT_EQ(pct.GetDisplay(), "35");
  EXPECT_EQ(pct.GetLabel(), "%");
  EXPECT_EQ(cutoff.GetDisplay(5800), "5800");
}

TEST(IParam, ValuesAreClampedAndNonFiniteValuesRefused) {
  IParam p;
  p.InitPercentage("p", 35, 0, 100, "g");
  // True means the value was accepted, even though 250 is stored as the upper bound 100.
  EXPECT_TRUE(p.Set(250));
  EXPECT_EQ(p.Value(), 100);
  EXPECT_TRUE(p.Set(-3));
  EXPECT_EQ(p.Value(), 0);
  EXPECT_FALSE(p.Set(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(p.Set(std::numeric_limits<double>::infinity()));
  EXPECT_EQ(p.Value(), 0);
  // The normalized path must refuse NaN too, leaving the 0 from the earlier clamp in place.
  p.SetNormalized(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(p.Value(), 0);
}

TEST(IParam, EnumerationKeepsRampValuesAndNamesTheEntry) {
  IParam mode;
  mode.InitEnum("Mode", 1, {"PAD", "SOLO"}, "g");
  EXPECT_EQ(mode.Value(), 1);
  EXPECT_EQ(mode.GetDisplay(), "SOLO");
  mode.Set(0.6);  // an automated ramp passes through here; the instrument truncates it
  EXPECT_DOUBLE_EQ(mode.Value(), 0.6);
  // The entry is picked by truncation: 0.6 gives index 0, where rounding would give SOLO.
  EXPECT_EQ(mode.GetDisplay(), "PAD");
  EXPECT_EQ(mode.NDisplayTexts(), 2);
}

}  // namespace
}  // namespace oblanto
