#include "engine/body/body_mode_table.h"

#include "engine/body/body_resonator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "engine/strings/string_bank.h"
#include "engine/strings/string_lanes.h"
#include "engine/voice/voice.h"
#include "support/golden.h"
#include "support/spectrum.h"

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

// The modes a rate keeps: all 98 wherever 0.45·fs lies above the top mode (13.9 kHz), fewer
// below, and never one at or above 0.45·fs.
TEST(BodyModes, ARateKeepsOnlyTheModesBelowNearlyNyquist) {
  const struct { float fs; int count; } cases[] = {
      {8000.0f, 36}, {11025.0f, 54}, {22050.0f, 93}, {30000.0f, 97}, {32000.0f, 98}, {44100.0f, 98}, {384000.0f, 98}};
  for (const auto& c : cases) {
    const BodyModeTable t = buildBodyModes(c.fs);
    EXPECT_EQ(t.count, c.count) << c.fs;
    for (int i = 0; i < t.count; ++i) EXPECT_LT(t.freq[i], 0.45f * c.fs) << c.fs << " Hz, mode " << i;
    // The modes that are kept are the same at every rate.
    const BodyModeTable full = buildBodyModes(384000.0f);
    for (int i = 0, j = 0; i < t.count; ++i, ++j) {
      while (full.freq[j] != t.freq[i] && j < full.count - 1) ++j;
      EXPECT_EQ(full.freq[j], t.freq[i]) << c.fs << " Hz, mode " << i;
      EXPECT_EQ(full.gain[j], t.gain[i]) << c.fs << " Hz, mode " << i;
    }
  }
}

TEST(BodyModes, TableShapeAtEveryRate) {
  for (const float fs : {44100.0f, 48000.0f, 96000.0f, 384000.0f}) {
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

// The bank's impulse response as a voice runs it: a resonance peak at each of the ten low
// modes (neighbours pull each peak by up to about 1.9 %), and nothing near Nyquist. (At
// 192 kHz and above, float coefficients no longer place the 58 Hz mode this finely.)
TEST(BodyModes, AVoiceSoundsEachLowModeAtItsFrequency) {
  const float lowModes[10] = {58, 75, 92, 108, 127, 150, 176, 205, 238, 275};
  const struct { float fs; bool quietAboveTheModes; } cases[] = {
      {8000.0f, false}, {22050.0f, true}, {44100.0f, true}, {48000.0f, true}, {96000.0f, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fs);
    auto bank = std::make_unique<StringBank>();  // the body modes a voice takes at this rate
    bank->sampleRate = c.fs;
    bank->bodyModes = buildBodyModes(c.fs);
    VoiceContext context;
    context.stringBank = bank.get();
    auto v = std::make_unique<Voice>();
    v->prepare(context, c.fs, 64);
    v->start(60, 0.8f, 1, 1.0f, 1.0f);
    ASSERT_EQ(v->bodyModeCount(), bank->bodyModes.count);
    BodyResonator& body = v->bodyForTesting();
    body.clearMemories();
    std::vector<float> h(static_cast<size_t>(c.fs));  // one second
    for (size_t i = 0; i < h.size(); ++i) h[i] = body.processSample(i == 0 ? 1.0f : 0.0f, 0.0f);

    const size_t n = testing::nextPowerOfTwo(4 * h.size());
    const std::vector<double> m = testing::magnitudeSpectrum(h, n);
    const double binHz = c.fs / static_cast<double>(n);
    for (float f : lowModes) {
      // The nearest local maximum of the response, climbing from the mode's own bin.
      size_t k = static_cast<size_t>(std::lround(f / binHz));
      for (;;) {
        if (m[k + 1] > m[k]) {
          ++k;
        } else if (m[k - 1] > m[k]) {
          --k;
        } else {
          break;
        }
      }
      if (gPrintGolden) std::printf("%.0f Hz: %.0f Hz mode peaks at %.3f Hz\n", c.fs, f, static_cast<double>(k) * binHz);
      EXPECT_NEAR(static_cast<double>(k) * binHz / f, 1.0, 0.02) << f << " Hz mode";
    }
    double inBand = 0.0, above = 0.0;
    for (size_t k = 1; k < m.size(); ++k) {
      double& peak = static_cast<double>(k) * binHz < 0.45 * c.fs ? inBand : above;
      peak = std::max(peak, m[k]);
    }
    if (c.quietAboveTheModes) {
      EXPECT_LT(testing::toDb(above / inBand), -20.0);
    }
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

// The bank run a block at a time in SIMD lanes gives what the plain mode-by-mode sum gives,
// up to the rounding of the changed order of the sum: through the first 0.2 s, the fade of
// the high modes' input and their ringing out after it, with every mode and with the degrade
// ladder's limit (the modes past it keep their memories untouched).
TEST(BodyModes, TheLanesSoundAsThePlainSum) {
  const BodyModeTable table = buildBodyModes(48000.0f);
  for (int limit : {0, 40}) {
    BodyResonator lanes, plain;
    lanes.start(&table, 48000.0f, 440.0f);
    plain.start(&table, 48000.0f, 440.0f);
    lanes.setModeLimit(limit);
    plain.setModeLimit(limit);
    for (int k = 0; k < table.count; ++k) {
      lanes.setMemories(k, 0.25f, -0.25f);
      plain.setMemories(k, 0.25f, -0.25f);
    }
    uint32_t noise = 12345u;
    const float step = 1.0f / 48000.0f;
    float age = 0.0f;
    double peak = 0.0, worst = 0.0;
    for (int block = 0; block < 300; ++block) {  // 0.4 s
      float in[64], a[64], b[64];
      for (float& v : in) {
        noise = 1664525u * noise + 1013904223u;
        v = block < 150 ? static_cast<float>(noise >> 8) / 8388608.0f - 1.0f : 0.0f;
      }
      lanes.beginRun(age);
      lanes.process(in, a, 64, age, step);
      for (int i = 0; i < 64; ++i) {
        b[i] = plain.processSample(in[i], age);
        age += step;
      }
      for (int i = 0; i < 64; ++i) {
        peak = std::max(peak, static_cast<double>(std::fabs(b[i])));
        worst = std::max(worst, static_cast<double>(std::fabs(a[i] - b[i])));
      }
    }
    ASSERT_GT(peak, 0.1);
    EXPECT_LT(worst, peak * 1e-5) << "limit " << limit;
    for (int k = 0; k < table.count; ++k) {
      EXPECT_NEAR(lanes.y1(k), plain.y1(k), 1e-5f) << "mode " << k << ", limit " << limit;
    }
    if (limit > 0) {
      for (int k = limit; k < table.count; ++k) ASSERT_EQ(lanes.y1(k), 0.25f) << "mode " << k;
    }
  }
}

// Past the cap the high modes take no input and ring out; once one has, the bank lets it go
// and it stays at rest (its memories exactly 0), while the low modes go on: for notes whose
// caps lie at 1500 Hz and higher, with every mode and with a limit.
TEST(BodyModes, HighModesThatRingOutPastTheCapComeToRest) {
  const BodyModeTable table = buildBodyModes(48000.0f);
  const float step = 1.0f / 48000.0f;
  for (float f0 : {110.0f, 880.0f}) {
    for (int limit : {0, 60}) {
      BodyResonator bank;
      bank.start(&table, 48000.0f, f0);
      bank.setModeLimit(limit);
      uint32_t noise = 777u;
      float age = 0.0f;
      for (int block = 0; block < 450; ++block) {  // 0.6 s: noise for 0.1 s, then silence
        float in[64], out[64];
        for (float& v : in) {
          noise = 1664525u * noise + 1013904223u;
          v = block < 75 ? static_cast<float>(noise >> 8) / 8388608.0f - 1.0f : 0.0f;
        }
        bank.beginRun(age);
        bank.process(in, out, 64, age, step);
        age += 64.0f * step;
      }
      const int modes = limit > 0 ? limit : table.count;
      int high = 0, lowRinging = 0;
      for (int k = 0; k < modes; ++k) {
        if (bank.frequency(k) > bank.capHz()) {
          ++high;
          EXPECT_EQ(bank.y1(k), 0.0f) << "f0 " << f0 << ", limit " << limit << ", mode " << k;
          EXPECT_EQ(bank.y2(k), 0.0f) << "f0 " << f0 << ", limit " << limit << ", mode " << k;
        } else {
          lowRinging += bank.y1(k) != 0.0f;
        }
      }
      EXPECT_GT(high, 5) << "f0 " << f0 << ", limit " << limit;
      EXPECT_GT(lowRinging, 5) << "f0 " << f0 << ", limit " << limit;
    }
  }
}

// Every instruction set gives, to the bit, what the plain lane loop gives: early in a note
// with all modes taking the input, through the high modes' fade, and past the cap with one,
// two or three blocks of modes still running (low and high notes, whose caps lie higher),
// with a mode limit and without.
TEST(BodyModes, EveryInstructionSetSoundsAsThePlainLoop) {
  using Set = StringLanes::InstructionSet;
  const Set before = StringLanes::instructionSet();
  const BodyModeTable table = buildBodyModes(48000.0f);
  struct Case {
    float f0;
    int32_t limit;
  };
  const Case cases[] = {{110.0f, 0}, {740.0f, 0}, {880.0f, 0}, {1400.0f, 0}, {2500.0f, 0}, {110.0f, 20}, {880.0f, 40}};
  const float step = 1.0f / 48000.0f;
  auto render = [&](const Case& c, Set set) {
    StringLanes::useForTesting(set);
    BodyResonator bank;
    bank.start(&table, 48000.0f, c.f0);
    bank.setModeLimit(c.limit);
    std::vector<float> out;
    uint32_t noise = 4242u;
    float age = 0.0f;
    for (int block = 0; block < 375; ++block) {  // 0.5 s
      float in[64], y[64];
      for (float& v : in) {
        noise = 1664525u * noise + 1013904223u;
        v = (static_cast<float>(noise >> 8) / 8388608.0f - 1.0f) * (block < 40 ? 1.0f : 0.05f);
      }
      bank.beginRun(age);
      bank.process(in, y, 64, age, step);
      out.insert(out.end(), y, y + 64);
      for (int i = 0; i < 64; ++i) age += step;
    }
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.f0);
    SCOPED_TRACE(c.limit);
    const std::vector<float> plain = render(c, Set::Scalar);
    float peak = 0.0f;
    for (float v : plain) peak = std::max(peak, std::fabs(v));
    ASSERT_GT(peak, 0.01f);
    for (Set set : {Set::Sse2, Set::Avx2, Set::Avx512}) {
      if (!StringLanes::available(set)) continue;
      const std::vector<float> x = render(c, set);
      size_t differing = 0;
      for (size_t i = 0; i < x.size(); ++i) differing += x[i] != plain[i];
      EXPECT_EQ(differing, 0u) << "instruction set " << static_cast<int>(set);
    }
  }
  StringLanes::useForTesting(before);
}

}  // namespace
}  // namespace oblanto
