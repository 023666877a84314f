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

}  // namespace
}  // namespace oblanto
