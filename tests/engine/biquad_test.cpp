/*
 * Checks the biquad designs by evaluating the magnitude response of their coefficients at chosen
 * frequencies, and the filter itself by running samples through it. The response tests cover gains
 * at the corner, at the centre and far out on either side. The later ones pin the frequency
 * limits, the fallback for unusable input and the sample recursion, whose memories live in the
 * same struct as the coefficients.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/dsp/biquad.h"
#include "support/spectrum.h"

namespace oblanto {
namespace {

using testing::biquadMagnitude;
using testing::toDb;

TEST(Biquad, LowPassFollowsTheCookbookResponse) {
  Biquad s;
  designLowPass(s, 48000.0f, 1000.0f, 0.70710678f);
  EXPECT_NEAR(biquadMagnitude(s, 1.0, 48000.0), 1.0, 1e-4);              // unity at DC
  EXPECT_NEAR(toDb(biquadMagnitude(s, 1000.0, 48000.0)), -3.01, 0.02);   // −3 dB at the corner
  // Beyond the corner: the Butterworth response with the bilinear frequency warping.
  const double ratio = std::tan(M_PI * 10000.0 / 48000.0) / std::tan(M_PI * 1000.0 / 48000.0);
  // The ratio is about 11.71, so the expected magnitude is about 0.0073 and the tolerance is
  // roughly 1.4 % of it.
  EXPECT_NEAR(biquadMagnitude(s, 10000.0, 48000.0), 1.0 / std::sqrt(1.0 + std::pow(ratio, 4.0)), 1e-4);
  EXPECT_LT(biquadMagnitude(s, 23999.0, 48000.0), 1e-3);                 // zero at Nyquist
}

TEST(Biquad, HighPassIsTheMirror) {
  Biquad s;
  designHighPass(s, 48000.0f, 80.0f, 0.70710678f);
  // Second-order slope: 1 Hz is 1/80 of the corner, so about 1/6400 remains.
  EXPECT_LT(biquadMagnitude(s, 1.0, 48000.0), 1e-3);
  EXPECT_NEAR(toDb(biquadMagnitude(s, 80.0, 48000.0)), -3.01, 0.02);
  EXPECT_NEAR(biquadMagnitude(s, 10000.0, 48000.0), 1.0, 1e-3);
}

TEST(Biquad, PeakAndShelvesReachTheirGains) {
  struct Case {
    const char* what;
    float gainDb;
  };
  for (const Case& c : {Case{"boost", 6.0f}, Case{"cut", -9.0f}, Case{"flat", 0.0f}}) {
    SCOPED_TRACE(c.what);
    Biquad peak, low, high;
    designPeak(peak, 48000.0f, 950.0f, c.gainDb, 1.0f);
    designLowShelf(low, 48000.0f, 160.0f, c.gainDb);
    designHighShelf(high, 48000.0f, 3200.0f, c.gainDb);
    EXPECT_NEAR(toDb(biquadMagnitude(peak, 950.0, 48000.0)), c.gainDb, 0.01);
    EXPECT_NEAR(toDb(biquadMagnitude(peak, 10.0, 48000.0)), 0.0, 0.05);
    EXPECT_NEAR(toDb(biquadMagnitude(low, 2.0, 48000.0)), c.gainDb, 0.05);
    EXPECT_NEAR(toDb(biquadMagnitude(low, 12000.0, 48000.0)), 0.0, 0.05);
    EXPECT_NEAR(toDb(biquadMagnitude(high, 23900.0, 48000.0)), c.gainDb, 0.05);
    EXPECT_NEAR(toDb(biquadMagnitude(high, 10.0, 48000.0)), 0.0, 0.05);
  }
}

TEST(Biquad, FrequencyIsClampedBelowNyquist) {
  Biquad high, clamped;
  designLowPass(high, 48000.0f, 30000.0f, 0.75f);
  designLowPass(clamped, 48000.0f, 22800.0f, 0.75f);  // 0.95 × 24000
  EXPECT_EQ(high.b0, clamped.b0);
  EXPECT_EQ(high.a1, clamped.a1);
  EXPECT_EQ(high.a2, clamped.a2);
  // The range has a lower end too: 5 Hz designs the same b0 as 20 Hz.
  Biquad low, floor;
  designLowPass(low, 48000.0f, 5.0f, 0.75f);
  designLowPass(floor, 48000.0f, 20.0f, 0.75f);
  EXPECT_EQ(low.b0, floor.b0);
}

TEST(Biquad, UnusableDesignsBecomePassThroughAndKeepTheMemories) {
  Biquad s;
  // Non-zero memories set beforehand show whether the design call overwrites them.
  s.x1 = 0.25f;
  s.y2 = -0.5f;
  designLowPass(s, 0.0f, 1000.0f, 0.75f);  // fs = 0: the quotients are not finite
  EXPECT_EQ(s.b0, 1.0f);
  EXPECT_EQ(s.b1, 0.0f);
  EXPECT_EQ(s.b2, 0.0f);
  EXPECT_EQ(s.a1, 0.0f);
  EXPECT_EQ(s.a2, 0.0f);
  EXPECT_EQ(s.x1, 0.25f);
  EXPECT_EQ(s.y2, -0.5f);
  // Comes after the memory checks because processing a sample shifts the memories; their zero
  // coefficients keep them out of the output.
  EXPECT_FLOAT_EQ(processBiquad(s, 0.75f), 0.75f);
}

TEST(Biquad, ProcessIsDirectFormOne) {
  Biquad s;
  s.b0 = 0.5f;
  s.b1 = 0.25f;
  s.b2 = 0.125f;
  s.a1 = -0.5f;
  s.a2 = 0.25f;
  // Impulse response computed by hand from y = b0·x + b1·x1 + b2·x2 − a1·y1 − a2·y2.
  const float expected[] = {0.5f, 0.5f, 0.25f, 0.0f, -0.0625f};
  // One impulse, then zeros, through the same state. With a1 negative the feedback adds: sample 1
  // is 0.25 + 0.5·0.5 = 0.5, sample 2 is 0.125 + 0.5·0.5 − 0.25·0.5 = 0.25, and sample 3 cancels
  // to 0.
  for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(processBiquad(s, i == 0 ? 1.0f : 0.0f), expected[i]) << i;
}

}  // namespace
}  // namespace oblanto
