#include "engine/attack/design/attack_design.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "engine/strings/decay_time.h"
#include "engine/attack_measure.h"
#include "support/golden.h"

namespace oblanto {
namespace {

using test::cents;

double keyHz(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

constexpr float kDefaultParams[4] = {1.0f, 1.0f, 1.0f, 0.4f};

// Banks are large (88 notes of three 129-tap loops); keep them off the stack.
std::unique_ptr<AttackBank> makeBank(const float params[4], float fs) {
  auto bank = std::make_unique<AttackBank>();
  buildAttackBank(*bank, params, fs);
  return bank;
}

// Every loop of every note that gets a attack layer resonates at its target. The resonance
// is found by scanning the loop's open-loop phase for its zero crossing, independently of
// the Newton search that the design uses. The design trims the delay until its own search
// is within 0.2 cents; rounding the taps to float moves the phase by far less than that,
// so 0.25 cents is the bound.
TEST(AttackDesign, EveryLoopResonatesAtItsTarget) {
  struct Case {
    float fs;
    float params[4];
  };
  const Case cases[] = {
      {44100.0f, {1.0f, 1.0f, 1.0f, 0.4f}},
      {48000.0f, {1.0f, 1.0f, 1.0f, 0.4f}},
      {96000.0f, {1.0f, 1.0f, 1.0f, 0.4f}},
      // Stiffest, shortest, widest and brightest strings the controls allow.
      {48000.0f, {2.0f / (0.6f * 0.6f * 0.6f * 0.6f), 0.6f, 3.0f, 1.0f}},
      // No stiffness, longest strings, no unison spread, darkest.
      {48000.0f, {0.0f, 1.4f, 0.0f, 0.0f}},
  };
  double worstAll = 0.0;
  for (const Case& c : cases) {
    const auto bank = makeBank(c.params, c.fs);
    double worst = 0.0;
    int worstNote = 0;
    int loops = 0;
    for (int note = 21; note <= 101; ++note) {
      const AttackNote& e = bank->notes[note - kFirstKey];
      for (int i = 0; i < e.loopCount; ++i) {
        const AttackLoopDesign& s = e.loops[i];
        if (!s.valid) continue;
        ++loops;
        const double r = test::scanResonance(s, s.frequency, c.fs);
        ASSERT_GT(r, 0.0) << "note " << note << " string " << i << " at " << c.fs;
        const double err = cents(r, s.frequency);
        EXPECT_LT(std::fabs(err), 0.25) << "note " << note << " string " << i << " at " << c.fs;
        // The design's own search agrees with the scan.
        const double own = loopResonance(s.taps, s.order, s.delay, s.frequency, c.fs);
        EXPECT_LT(std::fabs(cents(own, r)), 0.01) << "note " << note << " string " << i;
        if (std::fabs(err) > std::fabs(worst)) {
          worst = err;
          worstNote = note;
        }
      }
    }
    EXPECT_GT(loops, 81 * 2);
    std::printf("[ attack   ] fs %.0f params (%.3g, %.3g, %.3g, %.3g): %d loops, worst %.4f cents (note %d)\n",
                c.fs, c.params[0], c.params[1], c.params[2], c.params[3], loops, worst, worstNote);
    worstAll = std::max(worstAll, std::fabs(worst));
  }
  std::printf("[ attack   ] worst resonance error over all cases: %.4f cents\n", worstAll);
}

// At the default controls every key up to 101 gets a layer with a valid first loop, and
// no loop can run away: its open-loop gain stays below 1 across the designed band.
TEST(AttackDesign, DefaultBanksCoverEveryKeyAndLoopsAreStable) {
  for (float fs : {44100.0f, 48000.0f, 96000.0f}) {
    const auto bank = makeBank(kDefaultParams, fs);
    for (int note = 21; note <= 101; ++note) {
      const AttackNote& e = bank->notes[note - kFirstKey];
      ASSERT_EQ(e.loops[0].valid, 1) << "note " << note << " at " << fs;
      for (int i = 0; i < e.loopCount; ++i) {
        const AttackLoopDesign& s = e.loops[i];
        if (!s.valid) continue;
        EXPECT_GE(s.delay, 2);
        EXPECT_LE(s.order, kAttackMaxTaps - 1);
        EXPECT_LT(s.delay + s.order, kAttackRingSize);
        double peak = 0.0;
        for (int k = 0; k <= 300; ++k) {
          peak = std::max(peak, std::abs(test::openLoop(s, k * 0.45 * fs / 300.0, fs)));
        }
        EXPECT_LT(peak, 1.0) << "note " << note << " string " << i << " at " << fs;
      }
    }
  }
}

TEST(AttackDesign, NoteLayoutFollowsPitch) {
  struct Case {
    float f0;
    float width;
    int strings;
    float detune[3];
    float gain[3];
    int lowBoost;
  };
  const Case cases[] = {
      {440.0f, 1.0f, 3, {-6.0f, 0.0f, 6.0f}, {0.9f, 1.0f, 0.92f}, 0},
      {440.0f, 2.0f, 3, {-6.0f, 0.0f, 6.0f}, {0.9f, 1.0f, 0.92f}, 0},
      {110.0f, 1.0f, 2, {-4.5f, 4.5f, 0.0f}, {1.0f, 0.92f, 1.0f}, 0},
      {55.0f, 1.0f, 2, {-4.5f, 4.5f, 0.0f}, {1.0f, 0.92f, 1.0f}, 1},
      {249.9f, 1.0f, 2, {-4.5f, 4.5f, 0.0f}, {1.0f, 0.92f, 1.0f}, 0},
      {250.0f, 1.0f, 3, {-6.0f, 0.0f, 6.0f}, {0.9f, 1.0f, 0.92f}, 0},
      {74.9f, 1.0f, 2, {-4.5f, 4.5f, 0.0f}, {1.0f, 0.92f, 1.0f}, 1},
      {75.0f, 1.0f, 2, {-4.5f, 4.5f, 0.0f}, {1.0f, 0.92f, 1.0f}, 0},
  };
  for (const Case& c : cases) {
    AttackNote e;
    ASSERT_TRUE(designAttackNote(e, c.f0, 6.0f, 1e-4f, 0.4f, 48000.0f, 1.0f, 1.0f, c.width)) << c.f0;
    EXPECT_EQ(e.loopCount, c.strings) << c.f0;
    EXPECT_EQ(e.lowBoost, c.lowBoost) << c.f0;
    for (int i = 0; i < 3; ++i) {
      EXPECT_FLOAT_EQ(e.detuneCents[i], c.detune[i]) << c.f0;
      EXPECT_FLOAT_EQ(e.gain[i], c.gain[i]) << c.f0;
    }
    for (int i = 0; i < c.strings; ++i) {
      ASSERT_EQ(e.loops[i].valid, 1) << c.f0 << " string " << i;
      const double fi = c.f0 * std::pow(2.0, c.width * c.detune[i] / 1200.0);
      EXPECT_NEAR(e.loops[i].frequency, fi, 1e-4 * fi) << c.f0 << " string " << i;
      EXPECT_NEAR(cents(e.loops[i].frequency, c.f0), c.width * c.detune[i], 1e-3);
      EXPECT_NEAR(e.offsetHz[i], c.f0 - fi, 1e-3) << c.f0 << " string " << i;
    }
    for (int i = c.strings; i < 3; ++i) {
      EXPECT_EQ(e.loops[i].valid, 0);
      EXPECT_EQ(e.offsetHz[i], 0.0f);
    }
  }
}

TEST(AttackDesign, ZeroUnisonWidthPutsEveryLoopOnTheNote) {
  for (float f0 : {55.0f, 440.0f, 2000.0f}) {
    AttackNote e;
    ASSERT_TRUE(designAttackNote(e, f0, 4.0f, 1e-4f, 0.4f, 44100.0f, 1.0f, 1.0f, 0.0f));
    for (int i = 0; i < e.loopCount; ++i) {
      EXPECT_EQ(e.offsetHz[i], 0.0f);
      EXPECT_EQ(e.loops[i].frequency, f0);
    }
    // Identical designs: the loops differ only in their level.
    EXPECT_EQ(std::memcmp(e.loops[0].taps, e.loops[1].taps, sizeof e.loops[0].taps), 0);
    EXPECT_EQ(e.loops[0].delay, e.loops[1].delay);
  }
}

// At 44.1 kHz a period below 24 samples (f above 1837.5 Hz) is left unfiltered: the loop
// filter is the three-tap fractional delay alone. From 24 samples on it is much longer.
TEST(AttackDesign, ShortPeriodsAreUnfiltered) {
  struct Case {
    float f;
    bool unfiltered;
  };
  const Case cases[] = {{1837.0f, false}, {1837.5f, false}, {1838.0f, true}, {3000.0f, true}, {5000.0f, true}};
  for (const Case& c : cases) {
    AttackLoopDesign s;
    ASSERT_TRUE(designAttackLoop(s, c.f, 2.0f, 0.4f, 5e-4f, 44100.0f)) << c.f;
    if (c.unfiltered) {
      EXPECT_EQ(s.order, 2) << c.f;
      // A fractional delay at unit DC gain, scaled by the loop gain: the taps sum to N < 1.
      const float sum = s.taps[0] + s.taps[1] + s.taps[2];
      EXPECT_GT(sum, 0.9f);
      EXPECT_LT(sum, 1.0f);
    } else {
      EXPECT_GT(s.order, 2) << c.f;
    }
    for (int k = s.order + 1; k < kAttackMaxTaps; ++k) EXPECT_EQ(s.taps[k], 0.0f);
  }
}

TEST(AttackDesign, ImpossibleLoopsFailCleanly) {
  struct Case {
    float f, fs;
  };
  const Case cases[] = {
      {12.0f, 48000.0f},           // too low
      {0.46f * 48000.0f, 48000.0f},  // above 0.45·fs
      {440.0f, 8000.0f},           // rate too low
      {NAN, 48000.0f},
      {440.0f, NAN},
      {440.0f, INFINITY},
  };
  for (const Case& c : cases) {
    AttackLoopDesign s;
    s.valid = 1;
    EXPECT_FALSE(designAttackLoop(s, c.f, 2.0f, 0.4f, 5e-4f, c.fs)) << c.f << " " << c.fs;
    EXPECT_EQ(s.valid, 0);

    AttackNote e;
    EXPECT_FALSE(designAttackNote(e, c.f, 2.0f, 5e-4f, 0.4f, c.fs, 1.0f, 1.0f, 1.0f));
    EXPECT_EQ(e.loops[0].valid, 0);
  }
}

// Far above the keyboard, up to 0.45·fs, a loop is either designed and tuned within the
// check's 150 cents, or refused; it never comes out broken.
TEST(AttackDesign, HighLoopsWorkOrFailCleanly) {
  for (float fs : {44100.0f, 48000.0f}) {
    int designed = 0;
    for (float f = 4000.0f; f <= 0.45f * fs; f += 250.0f) {
      AttackLoopDesign s;
      if (!designAttackLoop(s, f, 1.5f, 0.4f, 2e-3f, fs)) {
        EXPECT_EQ(s.valid, 0);
        continue;
      }
      ++designed;
      EXPECT_EQ(s.valid, 1);
      EXPECT_GE(s.delay, 2);
      for (int k = 0; k <= s.order; ++k) ASSERT_TRUE(std::isfinite(s.taps[k]));
      const double r = test::scanResonance(s, f, fs);
      ASSERT_GT(r, 0.0) << f;
      EXPECT_LT(std::fabs(cents(r, f)), 150.0) << f;
    }
    EXPECT_GT(designed, 40);
  }
}

// At a low rate the top keys lie above 0.45·fs: their entries stay default (no layer),
// while the keys below keep theirs. The bank records what it was built for.
TEST(AttackDesign, BankLeavesUndesignableKeysDefault) {
  const float params[4] = {1.2f, 0.9f, 0.5f, 0.7f};
  const auto bank = makeBank(params, 9000.0f);  // 0.45·fs = 4050 Hz
  for (int i = 0; i < 4; ++i) EXPECT_EQ(bank->designParams[i], params[i]);
  EXPECT_EQ(bank->sampleRate, 9000.0f);

  const AttackNote& top = bank->notes[108 - kFirstKey];  // 4186 Hz
  EXPECT_EQ(top.loopCount, 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(top.gain[i], 1.0f);
    EXPECT_EQ(top.loops[i].valid, 0);
    EXPECT_EQ(top.loops[i].delay, 0);
  }
  EXPECT_EQ(top.lowBoost, 0);
  for (int note = 21; note <= 106; ++note) {
    EXPECT_EQ(bank->notes[note - kFirstKey].loops[0].valid, 1) << note;
  }
}

TEST(AttackDesign, BankUsesTheKeyTable) {
  const auto bank = makeBank(kDefaultParams, 48000.0f);
  for (int note : {21, 45, 69, 100}) {
    const AttackNote& e = bank->notes[note - kFirstKey];
    const double f0 = keyHz(note);
    // The middle (or second) loop carries the detune of its table entry around f0.
    for (int i = 0; i < e.loopCount; ++i) {
      EXPECT_NEAR(cents(e.loops[i].frequency, f0), e.detuneCents[i], 1e-3) << note;
    }
    EXPECT_EQ(e.loopCount, f0 < 250.0 ? 2 : 3);
  }
}

// --- excitation bursts -------------------------------------------------------------------

// At the default controls and a common rate the bank is copied from the table made at build
// time, designing nothing, and it holds exactly what a design makes; at another rate, or for
// other controls, the bank is designed.
TEST(AttackDesign, ADefaultBankAtACommonRateIsCopiedAsADesignWouldMakeIt) {
  auto copied = std::make_unique<AttackBank>();
  auto designed = std::make_unique<AttackBank>();
  for (const float fs : {44100.0f, 48000.0f, 96000.0f}) {
    SCOPED_TRACE(fs);
    const long before = attackDesignsRun();
    buildAttackBank(*copied, kDefaultParams, fs);
    EXPECT_EQ(attackDesignsRun(), before) << "a prepared bank designs nothing";
    designAttackBank(*designed, kDefaultParams, fs);
    EXPECT_GT(attackDesignsRun(), before);
    EXPECT_EQ(copied->sampleRate, fs);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(copied->designParams[k], kDefaultParams[k]);
    int loops = 0;
    for (int i = 0; i < kKeyCount; ++i) {
      const AttackNote& a = copied->notes[i];
      const AttackNote& b = designed->notes[i];
      ASSERT_EQ(a.loopCount, b.loopCount) << "note " << kFirstKey + i;
      EXPECT_EQ(a.lowBoost, b.lowBoost);
      for (int l = 0; l < 3; ++l) {
        EXPECT_EQ(a.detuneCents[l], b.detuneCents[l]);
        EXPECT_EQ(a.gain[l], b.gain[l]);
        EXPECT_EQ(a.offsetHz[l], b.offsetHz[l]);
        EXPECT_EQ(a.loops[l].valid, b.loops[l].valid);
        EXPECT_EQ(a.loops[l].delay, b.loops[l].delay);
        EXPECT_EQ(a.loops[l].order, b.loops[l].order);
        EXPECT_EQ(a.loops[l].frequency, b.loops[l].frequency);
        EXPECT_EQ(std::memcmp(a.loops[l].taps, b.loops[l].taps, sizeof a.loops[l].taps), 0) << "note " << kFirstKey + i;
        loops += a.loops[l].valid;
      }
    }
    EXPECT_GT(loops, 150);
  }
  const float brighter[4] = {1.0f, 1.0f, 1.0f, 0.6f};
  for (const auto& [fs, params] : {std::pair{37800.0f, kDefaultParams}, std::pair{48000.0f, brighter}}) {
    const long before = attackDesignsRun();
    buildAttackBank(*copied, params, fs);
    EXPECT_GT(attackDesignsRun(), before) << fs;
    EXPECT_EQ(copied->sampleRate, fs);
    EXPECT_EQ(copied->designParams[3], params[3]);
  }
}

TEST(AttackBurst, LengthFollowsBurstTime) {
  struct Case {
    float ms;
    int length;
  };
  const Case cases[] = {{1.0f, 48}, {0.1f, 6}, {20.0f, 512}, {0.15f, 7}, {3.0f, 144}};
  for (const Case& c : cases) {
    float buf[kAttackBurstCapacity];
    EXPECT_EQ(makeExcitationBurst(buf, 512, 440.0f, c.ms, 48000.0f, 1234), c.length) << c.ms;
  }
  float buf[64];
  EXPECT_EQ(makeExcitationBurst(buf, 64, 440.0f, 20.0f, 48000.0f, 1234), 64);  // capacity bounds it
}

TEST(AttackBurst, RejectsUnusableRequests) {
  float buf[kAttackBurstCapacity];
  EXPECT_EQ(makeExcitationBurst(buf, 7, 440.0f, 1.0f, 48000.0f, 1), 0);
  EXPECT_EQ(makeExcitationBurst(buf, 512, 12.0f, 1.0f, 48000.0f, 1), 0);
  EXPECT_EQ(makeExcitationBurst(buf, 512, 440.0f, 0.0f, 48000.0f, 1), 0);
  EXPECT_EQ(makeExcitationBurst(buf, 512, 440.0f, NAN, 48000.0f, 1), 0);
  EXPECT_EQ(makeExcitationBurst(nullptr, 512, 440.0f, 1.0f, 48000.0f, 1), 0);
  // No rate: a burst would be NaN, so none is written.
  EXPECT_EQ(makeExcitationBurst(buf, 512, 440.0f, 1.0f, 0.0f, 1), 0);
}

TEST(AttackBurst, EqualRequestsGiveIdenticalBursts) {
  float a[kAttackBurstCapacity], b[kAttackBurstCapacity], c[kAttackBurstCapacity];
  const int na = makeExcitationBurst(a, 512, 440.0f, 1.0f, 48000.0f, 438991);
  const int nb = makeExcitationBurst(b, 512, 440.0f, 1.0f, 48000.0f, 438991);
  ASSERT_EQ(na, nb);
  EXPECT_EQ(std::memcmp(a, b, sizeof(float) * na), 0);
  // Another seed gives other noise on the same raised-cosine body; a negative seed is its magnitude.
  const int nc = makeExcitationBurst(c, 512, 440.0f, 1.0f, 48000.0f, 438992);
  ASSERT_EQ(nc, na);
  EXPECT_NE(std::memcmp(a, c, sizeof(float) * na), 0);
  makeExcitationBurst(c, 512, 440.0f, 1.0f, 48000.0f, -438991);
  EXPECT_EQ(std::memcmp(a, c, sizeof(float) * na), 0);
}

// A high-passed raised-cosine pulse: finite, bounded, and of a sensible size.
TEST(AttackBurst, ShapeIsAHighPassedPulse) {
  for (float f : {30.0f, 440.0f, 4000.0f}) {
    for (float ms : {0.15f, 1.0f, 3.0f}) {
      float buf[kAttackBurstCapacity];
      const int n = makeExcitationBurst(buf, 512, f, ms, 48000.0f, 99);
      double peak = 0.0;
      for (int j = 0; j < n; ++j) {
        ASSERT_TRUE(std::isfinite(buf[j]));
        peak = std::max(peak, static_cast<double>(std::fabs(buf[j])));
      }
      EXPECT_GT(peak, 0.05) << f << " " << ms;
      EXPECT_LT(peak, 2.0) << f << " " << ms;
    }
  }
  // A long burst at a low pitch is mostly the pulse itself: its middle is near 0.9.
  float buf[kAttackBurstCapacity];
  const int n = makeExcitationBurst(buf, 512, 20.0f, 10.0f, 48000.0f, 5);
  ASSERT_EQ(n, 480);
  EXPECT_NEAR(buf[n / 4], 0.9 * 0.5, 0.15);
}

TEST(AttackBurst, GoldenSamples) {
  float buf[kAttackBurstCapacity];
  const int n = makeExcitationBurst(buf, 512, 440.0f, 1.0f, 48000.0f, 438991);
  ASSERT_EQ(n, 48);
  const int idx[] = {0, 1, 5, 12, 24, 36, 47};
  const float golden[] = {0.00328104454f, -0.00473344093f, 0.0896962658f, 0.327448606f,
                          0.180374295f,  -0.339815289f,  -0.472309142f};
  for (int i = 0; i < 7; ++i) {
    if (gPrintGolden) {
      std::printf("buf[%d] = %.9g\n", idx[i], buf[idx[i]]);
    } else {
      EXPECT_FLOAT_EQ(buf[idx[i]], golden[i]) << idx[i];
    }
  }
}

// A long burst (its deviates made in several batches, the second of a pair kept from one
// batch to the next) at samples across the whole of it.
TEST(AttackBurst, GoldenSamplesOfALongBurst) {
  float buf[kAttackBurstCapacity];
  const int n = makeExcitationBurst(buf, 512, 20.0f, 10.0f, 48000.0f, 77123);
  ASSERT_EQ(n, 480);
  const int idx[] = {33, 68, 69, 70, 101, 102, 200, 333, 478, 479};
  const float golden[] = {0.0797663629f, 0.165577486f, 0.150820166f, 0.142971024f, 0.266028225f,
                          0.299460173f,  0.570556581f, 0.059877187f, -0.526543438f, -0.481874108f};
  for (int i = 0; i < 10; ++i) {
    if (gPrintGolden) {
      std::printf("buf[%d] = %.9g\n", idx[i], buf[idx[i]]);
    } else {
      EXPECT_FLOAT_EQ(buf[idx[i]], golden[i]) << idx[i];
    }
  }
}

}  // namespace
}  // namespace oblanto
