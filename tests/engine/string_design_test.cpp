#include "engine/strings/design/string_design.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/strings/decay_time.h"
#include "engine/strings/design/note_model_cache.h"
#include "tests/engine/string_loop_check.h"

namespace oblanto {
namespace {

StringDesignInputs inputs(int note, float fs, float cents = 0.0f, float decayScale = 1.0f,
                          float inharmonicity = 1.0f) {
  StringDesignInputs in;
  in.note = note;
  in.sampleRate = fs;
  in.cents = cents;
  in.decayScale = decayScale;
  in.inharmonicityScale = inharmonicity;
  return in;
}

float stiffB(int note) { return 4e-5f * std::pow(2.0f, (note - 21) / 22.0f); }

bool sameModel(const NoteModel& a, const NoteModel& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Phase lag that the tuning section adds at f0.
double tuningLag(const NoteModel& m, double fs) {
  const double w = 2.0 * test::kPiD * m.f0 / fs;
  const double a = m.allpass[m.allpassCount - 1];
  return w - 2.0 * std::atan2(a * std::sin(w), 1.0 + a * std::cos(w));
}

TEST(DecayTime, AnchorsAndInterpolation) {
  struct Case { float note; float seconds; };
  for (const Case c : {Case{0, 12.0f}, {21, 12.0f}, {60, 6.0f}, {84, 2.1f}, {108, 1.5f}, {127, 1.5f},
                       {72, 3.5496f}, {69, 4.0474f}}) {
    EXPECT_NEAR(decayTime(c.note), c.seconds, 2e-4f) << "note " << c.note;
  }
}

TEST(StringDesign, A4At48kMatchesItsClosedFormFigures) {
  const NoteModel m = designString(inputs(69, 48000.0f));
  EXPECT_FLOAT_EQ(m.f0, 440.0f);
  EXPECT_EQ(allpassSectionCount(440.0f, 48000.0f), 12);
  EXPECT_EQ(m.allpassCount, 13);
  EXPECT_NEAR(m.lossPole, 0.4467f, 1e-4f);
  // The gain also makes up what the decay low-pass (pole 0.2925) and the DC blocker take at
  // f0, so that the whole loop loses 10^(−3/(T60·f0)) per period.
  EXPECT_NEAR(m.lossGain, 0.99944f, 1e-5f);
  EXPECT_NEAR(decayPoleFor(440.0f, decayTime(69.0f), 48000.0f), 0.2925f, 1e-4f);
  // The tuning section's lag lies inside the window the delay search aims for:
  // above 0.02 rad and below φmax ≈ 3.087 rad.
  const double lag = tuningLag(m, 48000.0);
  EXPECT_GT(lag, 0.02);
  EXPECT_LT(lag, 3.087);
  // About one period of delay, less what the allpass sections add.
  EXPECT_GT(m.loopDelay, 70);
  EXPECT_LE(m.loopDelay, 109);
}

TEST(StringDesign, FitUsesThePartialsUnderTheLimit) {
  const LoopExtraFilters extra{48000.0f, 1.0f, 0.2925f};
  // With room for 23 sections the fit takes one fewer than the partials it sees: 20 for A4.
  StringDesign a4 = fitAllpassChain(440.0f, stiffB(69), 0.4467f, 48000.0f, 23, nullptr, 0, nullptr, 0,
                                    false, extra);
  EXPECT_EQ(a4.count, 19);
  a4 = fitAllpassChain(440.0f, stiffB(69), 0.4467f, 48000.0f, 12, nullptr, 0, nullptr, 0, false, extra);
  EXPECT_EQ(a4.count, 12);
  EXPECT_LT(a4.rmsError, 0.05f);

  // C8 at 44.1 kHz: two partials under 9500 Hz, so one section.
  const float c8 = 440.0f * std::pow(2.0f, 39.0f / 12.0f);
  const StringDesign top = fitAllpassChain(c8, stiffB(108), 0.0f, 44100.0f, 23, nullptr, 0, nullptr, 0,
                                           false, {44100.0f, 1.0f, 0.0f});
  EXPECT_EQ(top.count, 1);
  EXPECT_EQ(designString(inputs(108, 44100.0f)).allpassCount, 2);

  // A0: all 40 partials, 19 sections.
  EXPECT_EQ(allpassSectionCount(27.5f, 48000.0f), 19);
  EXPECT_EQ(designString(inputs(21, 48000.0f)).allpassCount, 20);

  // Nothing but the fundamental under the limit: no fit.
  const StringDesign none = fitAllpassChain(4186.0f, stiffB(108), 0.0f, 8000.0f, 12, nullptr, 0, nullptr,
                                            0, false, {8000.0f, 1.0f, 0.0f});
  EXPECT_EQ(none.count, 0);
  EXPECT_FLOAT_EQ(none.delay, 8000.0f / 4186.0f);
}

TEST(StringDesign, SectionCountFollowsTheHarmonicsUnderTheLimit) {
  struct Case { float f0; float fs; int sections; };
  for (const Case c : {Case{440.0f, 48000.0f, 12}, {27.5f, 48000.0f, 19}, {27.5f, 8000.0f, 19},
                       {4186.0f, 44100.0f, 2}, {4186.0f, 8000.0f, 2}, {1000.0f, 8000.0f, 3},
                       {100.0f, 96000.0f, 19}}) {
    EXPECT_EQ(allpassSectionCount(c.f0, c.fs), c.sections) << c.f0 << " Hz at " << c.fs;
  }
}

TEST(StringDesign, WithoutAFitTheModelFallsBackToOneSection) {
  const NoteModel m = designString(inputs(108, 8000.0f));
  EXPECT_EQ(m.allpassCount, 2);
  EXPECT_FLOAT_EQ(m.allpass[0], -0.5f);
  EXPECT_EQ(m.loopDelay, 2);
}

TEST(StringDesign, LoopPhaseAddsUpTheLoopElements) {
  const float sections[3] = {-0.6f, -0.2f, 0.3f};
  const LoopExtraFilters extra{44100.0f, 1.0f, 0.25f};
  test::LoopFilters f;
  f.lossPole = 0.4;
  f.decayPole = 0.25;
  f.dcQ = 1.0 - 2.0 * test::kPiD / 44100.0;
  f.allpass = sections;
  f.allpassCount = 3;
  for (const float w : {0.001f, 0.05f, 0.7f, 2.5f}) {
    EXPECT_NEAR(loopPhase(w, 0.4f, sections, 3, extra), test::totalPhase(f, w), 2e-5) << "w " << w;
  }
  // No decay filter, no DC blocker, no loss pole: the sections alone.
  f.lossPole = 0.0;
  f.decayPole = 0.0;
  f.dcQ = 1.0;
  EXPECT_NEAR(loopPhase(0.7f, 0.0f, sections, 3, {44100.0f, 0.0f, 0.0f}), test::totalPhase(f, 0.7), 2e-5);
}

TEST(StringDesign, DecayPoleGuards) {
  EXPECT_FLOAT_EQ(decayPoleFor(0.0f, 4.0f, 48000.0f), 0.5f);
  EXPECT_FLOAT_EQ(decayPoleFor(440.0f, 0.0f, 48000.0f), 0.5f);
  EXPECT_FLOAT_EQ(decayPoleFor(440.0f, 4.0f, -1.0f), 0.5f);
  const float z = decayPoleFor(27.5f, 12.0f, 384000.0f);
  EXPECT_GE(z, 0.0f);
  EXPECT_LE(z, 0.5f);
}

TEST(StringDesign, ReuseRunsNoFitAndClosesTheLoopForItsOwnDetune) {
  // A deliberately poor chain: a fit would move every coefficient.
  StringDesign chain;
  chain.count = 12;
  for (int k = 0; k < 12; ++k) chain.coeffs[k] = -0.3f;
  chain.delay = 80.4f;
  for (const float cents : {0.0f, 3.0f, -2.0f}) {
    StringDesignInputs in = inputs(69, 48000.0f, cents, 0.45f);
    in.reuse = &chain;
    const NoteModel m = designString(in);
    ASSERT_EQ(m.allpassCount, 13);
    for (int k = 0; k < 12; ++k) EXPECT_EQ(m.allpass[k], -0.3f);
    EXPECT_NEAR(m.f0, 440.0 * std::pow(2.0, cents / 1200.0), 1e-3);
    const test::Closure c = test::closureNear(test::loopOf(m, 69, 0.45f, 48000.0f), m.f0, 48000.0);
    EXPECT_EQ(c.cycles, 1);
    EXPECT_NEAR(c.cents, 0.0, 0.01) << "detune " << cents;
  }
}

TEST(StringDesign, SaveHoldsTheChainTheModelUses) {
  StringDesign saved;
  StringDesignInputs in = inputs(60, 44100.0f);
  in.save = &saved;
  const NoteModel m = designString(in);
  ASSERT_EQ(saved.count, m.allpassCount - 1);
  for (int k = 0; k < saved.count; ++k) EXPECT_EQ(saved.coeffs[k], m.allpass[k]);
  EXPECT_EQ(saved.delay, static_cast<float>(m.loopDelay));

  // Reusing the saved chain reproduces the model exactly.
  StringDesignInputs again = inputs(60, 44100.0f);
  again.reuse = &saved;
  EXPECT_TRUE(sameModel(designString(again), m));
}

TEST(StringDesign, WarmStartIsUsedOnlyWithTheNotesSectionCount) {
  StringDesign saved;
  StringDesignInputs in = inputs(64, 48000.0f);
  in.save = &saved;
  const NoteModel cold = designString(in);
  const int sections = allpassSectionCount(cold.f0, 48000.0f);
  ASSERT_EQ(saved.count, sections);

  // A start with the wrong length is ignored: the design is the cold one.
  StringDesignInputs wrong = inputs(64, 48000.0f);
  wrong.warm = saved.coeffs;
  wrong.warmCount = sections - 1;
  EXPECT_TRUE(sameModel(designString(wrong), cold));

  // A start with the right length is used; from the cold fit it lands on an equally good chain.
  StringDesignInputs warm = inputs(64, 48000.0f);
  warm.warm = saved.coeffs;
  warm.warmCount = sections;
  const NoteModel w = designString(warm);
  EXPECT_EQ(w.allpassCount, cold.allpassCount);
  for (int k = 0; k < sections; ++k) EXPECT_NEAR(w.allpass[k], cold.allpass[k], 0.02f);
}

TEST(StringDesign, DelaySegmentsAndTaps) {
  for (const auto& [note, fs] : {std::pair{21, 44100.0f}, {69, 48000.0f}, {108, 44100.0f}, {108, 8000.0f},
                                 {127, 8000.0f}, {0, 96000.0f}}) {
    const NoteModel m = designString(inputs(note, fs));
    EXPECT_GE(m.loopDelay, 2);
    EXPECT_EQ(m.delayA, m.loopDelay / 2);
    EXPECT_EQ(m.delayA + m.delayB, m.loopDelay);
    EXPECT_GE(m.tapA, 1);
    EXPECT_GE(m.tapB, 1);
    EXPECT_EQ(m.tapB, std::max(1L, std::lround(m.delayB * 0.88f)));
  }
}

// Odd corners of the inputs: every model must be finite and stable, and come back at all.
TEST(StringDesign, ExtremeInputsGiveStableModels) {
  const float big = 1.0f / std::pow(0.6f, 4.0f);
  struct Case { int note; float cents; float decay; float inh; float fs; };
  const Case cases[] = {
      {0, -100, 0, 0, 8000},       {0, 100, 2, big, 384000},   {127, 100, big, 2, 8000},
      {127, -100, 0, big, 384000}, {21, -100, 2, 2, 8000},     {21, 100, 0, 0, 384000},
      {60, 100, big, 0, 8000},     {60, -100, 2, big, 22050},  {108, 100, 0, 2, 8000},
      {108, -100, big, 0, 384000}, {64, 0, 2, big, 96000},     {100, -100, 0, big, 11025},
      {120, 100, 2, 0, 44100},     {10, 0, big, 2, 16000},     {45, -100, 0, 2, 192000},
      {90, 100, 2, big, 8000},
  };
  for (const Case& c : cases) {
    const NoteModel m = designString(inputs(c.note, c.fs, c.cents, c.decay, c.inh));
    SCOPED_TRACE(testing::Message() << "note " << c.note << " cents " << c.cents << " decay " << c.decay
                                    << " inh " << c.inh << " fs " << c.fs);
    ASSERT_GE(m.allpassCount, 1);
    ASSERT_LE(m.allpassCount, kMaxAllpassSections);
    for (int k = 0; k < m.allpassCount; ++k) {
      EXPECT_GT(m.allpass[k], -1.0f);
      EXPECT_LT(m.allpass[k], 1.0f);
    }
    EXPECT_TRUE(std::isfinite(m.lossGain));
    EXPECT_GE(m.lossGain, 0.0f);
    EXPECT_LE(m.lossGain, 0.99995f);
    EXPECT_GE(m.lossPole, 0.0f);
    EXPECT_LT(m.lossPole, 0.9995f);
    EXPECT_TRUE(std::isfinite(m.f0));
    EXPECT_GE(m.loopDelay, 2);
    EXPECT_GE(m.delayA, 1);
    EXPECT_EQ(m.delayA + m.delayB, m.loopDelay);
    EXPECT_GE(m.tapA, 1);
    EXPECT_GE(m.tapB, 1);
  }
}

}  // namespace
}  // namespace oblanto

namespace oblanto {
namespace {

// A loop retuned for another loss pole closes at f0 again: the total phase of the loop with
// the new pole, the dispersion chain, the decay filter, the DC blocker, the new tuning section
// and the new delay is a whole number of cycles.
TEST(LoopRetune, ClosesTheLoopAtF0ForAnyLossPole) {
  for (float fs : {44100.0f, 48000.0f, 96000.0f}) {
    for (int note : {21, 45, 69, 88, 100, 108}) {
      const NoteModel m = prepareNoteModel(note, 0.0f, fs, 1.0f, 1.0f);
      for (float scale : {0.5f, 0.86f, 1.0f, 1.64f, 2.2f}) {
        const float pole = std::min(0.999f, m.lossPole * scale);
        const LoopRetune r = retuneForLossPole(m, pole, fs);
        LoopExtraFilters extra;
        extra.sampleRate = fs;
        extra.dcCutoffHz = 1.0f;
        extra.decayPole = decayPoleFor(m.f0, decayTime(static_cast<float>(note)), fs);
        const double w0 = 2.0 * M_PI * m.f0 / fs;
        const double a = r.tuning;
        const double tuningPhase = 2.0 * std::atan2(a * std::sin(w0), 1.0 + a * std::cos(w0)) - w0;
        const double total = loopPhase(static_cast<float>(w0), pole, m.allpass, m.allpassCount - 1, extra) +
                             tuningPhase - w0 * r.loopDelay;
        const double cycles = total / (2.0 * M_PI);
        EXPECT_NEAR(cycles, std::round(cycles), 2e-5) << fs << " " << note << " " << scale;
        EXPECT_GE(r.loopDelay, 2);
        EXPECT_LT(std::fabs(r.tuning), 1.0f);
        if (scale == 1.0f) {
          EXPECT_EQ(r.loopDelay, m.loopDelay);
          EXPECT_EQ(r.tuning, m.allpass[m.allpassCount - 1]);
        }
      }
    }
  }
}

}  // namespace
}  // namespace oblanto
