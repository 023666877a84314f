#include "engine/dsp/positive_pow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace oblanto {
namespace {

// The felt's power law over the compressions and exponents a hammer meets (and well beyond):
// within half a float step of the exact power, that is the correctly rounded result, apart
// from ties closer than the series' 1e-12.
TEST(PositivePow, IsTheRoundedPowerOverTheFeltsRange) {
  struct Case {
    int lowestOctave, highestOctave;
    float yFrom, yTo;
  };
  uint32_t seed = 1u;
  auto next = [&seed]() {
    seed = 1664525u * seed + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f;
  };
  for (const Case& c : {Case{-40, 0, 1.5f, 4.0f}, Case{-20, 0, 0.5f, 12.0f}, Case{-3, 3, 1.0f, 3.0f}}) {
    int misrounded = 0;
    for (int i = 0; i < 200000; ++i) {
      const int octave = c.lowestOctave + static_cast<int>(next() * static_cast<float>(c.highestOctave - c.lowestOctave));
      const float x = std::ldexp(1.0f + next(), octave);
      const float y = c.yFrom + (c.yTo - c.yFrom) * next();
      const double exact = std::pow(static_cast<double>(x), static_cast<double>(y));
      if (!(exact > 1e-37 && exact < 1e37)) continue;
      const float got = positivePow(x, y);
      const double ulp = std::ldexp(1.0, std::ilogb(static_cast<float>(exact)) - 23);
      const double err = std::fabs(static_cast<double>(got) - exact) / ulp;
      ASSERT_LT(err, 0.5001) << x << "^" << y;
      misrounded += err > 0.5;
    }
    EXPECT_LT(misrounded, 5);
  }
  EXPECT_EQ(positivePow(1.0f, 2.5f), 1.0f);
  EXPECT_EQ(positivePow(4.0f, 0.5f), 2.0f);
  EXPECT_EQ(positivePow(0.5f, 3.0f), 0.125f);
}

// The float power law the hammers use, over the felt's compressions with its loading
// exponents (2.2..3.5) and its unloading ones (2.5 times those, on compression ratios up to 1):
// within a few float steps of the exact power everywhere, and most results the rounded power.
TEST(PositivePow, TheFloatPowerIsWithinAFewStepsOverTheFeltsRange) {
  struct Case {
    int lowestOctave, highestOctave;
    float yFrom, yTo;
    double worstSteps;
  };
  uint32_t seed = 7u;
  auto next = [&seed]() {
    seed = 1664525u * seed + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f;
  };
  for (const Case& c : {Case{-12, 6, 2.2f, 3.5f, 6.0}, Case{-8, 0, 5.5f, 8.75f, 12.0}, Case{-3, 3, 1.0f, 3.0f, 6.0}}) {
    int rounded = 0, count = 0;
    double stepsSum = 0.0;
    for (int i = 0; i < 200000; ++i) {
      const int octave = c.lowestOctave + static_cast<int>(next() * static_cast<float>(c.highestOctave - c.lowestOctave));
      const float x = std::ldexp(1.0f + next(), octave);
      const float y = c.yFrom + (c.yTo - c.yFrom) * next();
      const double exact = std::pow(static_cast<double>(x), static_cast<double>(y));
      if (!(exact > 1e-37 && exact < 1e37)) continue;
      const float got = positivePowFloat(x, y);
      const double ulp = std::ldexp(1.0, std::ilogb(static_cast<float>(exact)) - 23);
      const double steps = std::fabs(static_cast<double>(got) - exact) / ulp;
      ASSERT_LT(steps, c.worstSteps) << x << "^" << y;
      stepsSum += steps;
      rounded += got == static_cast<float>(exact);
      ++count;
    }
    EXPECT_LT(stepsSum / count, 1.0);
    EXPECT_GT(rounded, count / 3);
  }
  EXPECT_EQ(positivePowFloat(1.0f, 2.5f), 1.0f);
  EXPECT_EQ(positivePowFloat(4.0f, 0.5f), 2.0f);
  EXPECT_EQ(positivePowFloat(0.5f, 3.0f), 0.125f);
  // Far below the float range: 0, not a wrapped exponent.
  EXPECT_EQ(positivePowFloat(1e-30f, 8.75f), 0.0f);
}

}  // namespace
}  // namespace oblanto
