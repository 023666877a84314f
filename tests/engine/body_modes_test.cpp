#include "engine/body_modes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "support/golden.h"

namespace oblanto {
namespace {

// Decay time (60 dB) and frequency recovered from a mode's resonator coefficients.
double decaySeconds(const BodyModeTable& t, int i, double fs) {
  const double r = std::sqrt(static_cast<double>(t.a2[i]));
  return std::log(0.001) / (fs * std::log(r));
}
double resonanceHz(const BodyModeTable& t, int i, double fs) {
  const double r = std::sqrt(static_cast<double>(t.a2[i]));
  return std::acos(t.a1[i] / (2.0 * r)) * fs / (2.0 * 3.141592653589793);
}

TEST(BodyModes, TableShapeAtEveryRate) {
  for (const float fs : {8000.0f, 44100.0f, 48000.0f, 96000.0f, 384000.0f}) {
    const BodyModeTable t = buildBodyModes(fs);
    SCOPED_TRACE(fs);
    ASSERT_EQ(t.count, 98);
    // First fixed mode.
    EXPECT_EQ(t.freq[0], 58.0f);
    EXPECT_EQ(t.gain[0], 1.0f);
    EXPECT_NEAR(decaySeconds(t, 0, fs), 0.3, 0.3 * 2e-3);
    // (At 384 kHz a1 sits so close to 2 that float cannot place 58 Hz this finely.)
    if (fs <= 96000.0f) {
      EXPECT_NEAR(resonanceHz(t, 0, fs), 58.0, 58.0 * 2e-3);
    }
    // First generated mode: band 0, from the generator seeded with 7.
    EXPECT_NEAR(t.freq[10], 670.57f, 0.01f);
    EXPECT_NEAR(decaySeconds(t, 10, fs), 0.107, 0.001);
    EXPECT_NEAR(t.gain[10], 2.63f, 0.01f);
    // Last mode: the top fixed high mode.
    EXPECT_EQ(t.freq[97], 13900.0f);
    EXPECT_NEAR(decaySeconds(t, 97, fs), 0.026, 0.026 * 2e-3);
  }
}

TEST(BodyModes, GeneratedModesFillTheirBandsWithAlternatingSigns) {
  const BodyModeTable t = buildBodyModes(48000.0f);
  ASSERT_EQ(t.count, 98);
  const int bandSizes[13] = {2, 2, 3, 4, 5, 5, 6, 7, 8, 8, 9, 10, 11};
  int i = 10;
  for (int b = 0; b < 13; ++b) {
    const float base = 300.0f + 500.0f * static_cast<float>(b);
    for (int m = 0; m < bandSizes[b]; ++m, ++i) {
      EXPECT_GE(t.freq[i], base) << "mode " << i;
      EXPECT_LE(t.freq[i], base + 500.0f) << "mode " << i;
      const double expectedT = std::fmin(0.16, std::fmax(0.022, 0.16 * std::sqrt(300.0 / t.freq[i])));
      EXPECT_NEAR(decaySeconds(t, i, 48000.0), expectedT, expectedT * 2e-3) << "mode " << i;
      EXPECT_EQ(t.gain[i] > 0.0f, (i - 10) % 2 == 0) << "mode " << i;  // +, −, +, ...
    }
  }
  ASSERT_EQ(i, 90);
  const float high[8] = {7150, 8200, 9150, 10200, 11300, 12400, 13200, 13900};
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(t.freq[90 + k], high[k]);
    EXPECT_FLOAT_EQ(std::fabs(t.gain[90 + k]), 0.03f);
    EXPECT_EQ(t.gain[90 + k] > 0.0f, k % 2 == 1) << "high mode " << k;  // −, +, −, ...
  }
}

TEST(BodyModes, OnlyTheCoefficientsDependOnTheRate) {
  const BodyModeTable a = buildBodyModes(44100.0f);
  const BodyModeTable b = buildBodyModes(96000.0f);
  for (int i = 0; i < 98; ++i) {
    EXPECT_EQ(a.freq[i], b.freq[i]);
    EXPECT_EQ(a.gain[i], b.gain[i]);
  }
  EXPECT_NE(a.a1[50], b.a1[50]);
}

// Pins both generators exactly: a few modes from early, middle and late bands.
TEST(BodyModes, GoldenModes) {
  const BodyModeTable t = buildBodyModes(48000.0f);
  struct Golden { int index; float freq; float gain; };
  const Golden golden[] = {
      {11, 628.458069f, -4.60159779f},
      {37, 4160.60889f, -5.89315176f},
      {64, 5624.4375f, 4.67637539f},
      {89, 6662.77539f, -3.11193895f},
  };
  for (const Golden& g : golden) {
    if (gPrintGolden) {
      std::printf("      {%d, %.9gf, %.9gf},\n", g.index, t.freq[g.index], t.gain[g.index]);
      continue;
    }
    EXPECT_FLOAT_EQ(t.freq[g.index], g.freq) << "mode " << g.index;
    EXPECT_FLOAT_EQ(t.gain[g.index], g.gain) << "mode " << g.index;
  }
}

}  // namespace
}  // namespace oblanto
