#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>

#include "engine/attack/attack_bank.h"
#include "engine/voice/voice.h"
#include "tests/engine/voice_rig.h"

namespace oblanto {
namespace {

using testing::VoiceRig;

// A voice prepared on a context of its own at rate fs (the context outlives it).
struct SoloVoice {
  explicit SoloVoice(float fs = 48000.0f, const StringBank* bank = nullptr, const AttackBank* attack = nullptr) {
    context.stringBank = bank;
    context.attackBank = attack;
    voice.prepare(context, fs, 64);
  }
  VoiceContext context;
  Voice voice;
};

// Renders n frames of a voice alone, mono, one call per `step` frames.
std::vector<float> renderAlone(Voice& v, int n, int step = 64, const float* exciter = nullptr) {
  std::vector<float> out(static_cast<size_t>(n), 0.0f);
  for (int pos = 0; pos < n; pos += step) {
    float* outs[1] = {out.data() + pos};
    v.render(outs, 1, std::min(step, n - pos), exciter);
  }
  return out;
}

TEST(KeyTables, EndsAndClampedRange) {
  EXPECT_FLOAT_EQ(keyGainSoft(21), 1.1255f);
  EXPECT_FLOAT_EQ(keyGainSoft(108), 1.0707f);
  EXPECT_FLOAT_EQ(keyGainLoud(69), 0.8786f);
  EXPECT_FLOAT_EQ(keyGainSoft(0), keyGainSoft(21));
  EXPECT_FLOAT_EQ(keyGainLoud(127), keyGainLoud(108));
  EXPECT_FLOAT_EQ(attackLevelDb(20), -19.7f);
  EXPECT_FLOAT_EQ(attackLevelDb(101), 18.0f);
  EXPECT_FLOAT_EQ(attackLevelDb(102), 99.0f);
  EXPECT_FLOAT_EQ(attackLevelDb(109), 99.0f);
  EXPECT_FLOAT_EQ(attackLevelDb(54), 0.0f);
}

// A struck A4 sounds at 440 Hz, and its partials follow the stiff-string series
// n·f0·√(1 + B·n²) with the key's base inharmonicity.
TEST(VoiceSound, A4SoundsAt440WithStiffStringPartials) {
  VoiceRig rig(48000.0f, {1.0f, 1.0f, 0.0f});  // unison width 0: all three strings share the pitch
  rig.noteOn(69, 0.7f, 1.0f);
  const std::vector<float> x = rig.renderMono(48000);
  const double f0 = 440.0;
  const double B = 4e-5 * std::pow(2.0, (69.0 - 21.0) / 22.0);
  for (int k = 1; k <= 6; ++k) {
    // The lower partials after the attack and the 0.2 s body-mode cap; the fifth and sixth
    // from 75 ms on, while they stand some 30 dB above their surroundings (by 0.2 s the sixth
    // has fallen 150 dB below the fundamental, into the float rounding).
    const size_t from = k <= 4 ? 9600 : 3600, n = k <= 4 ? 32768 : 16384;
    const double expected = k * f0 * std::sqrt(1.0 + B * k * k);
    const double f = testing::peakFrequency(x, from, n, expected, 6.0, 48000.0);
    const double err = testing::cents(f, expected);
    if (k == 1) std::printf("fundamental %.3f Hz: %+.3f cents from 440 Hz\n", f, testing::cents(f, 440.0));
    std::printf("partial %d: expected %.3f Hz, measured %.3f Hz, error %+.3f cents\n", k, expected, f, err);
    EXPECT_NEAR(err, 0.0, k == 1 ? 1.0 : 3.0) << "partial " << k;
  }
}

TEST(VoiceSound, LouderVelocityIsLouderAndBrighter) {
  double level[2], centroid[2];
  const float velocity[2] = {0.2f, 1.0f};
  for (int i = 0; i < 2; ++i) {
    VoiceRig rig(48000.0f);
    rig.noteOn(60, velocity[i], 1.0f);
    const std::vector<float> x = rig.renderMono(16384);
    level[i] = testing::rms(x, 0, 16384);
    centroid[i] = testing::spectralCentroid(x, 0, 4096, 48000.0);  // the first 85 ms
  }
  std::printf("velocity 0.2: rms %.5f attack centroid %.1f Hz; velocity 1.0: rms %.5f attack centroid %.1f Hz\n",
              level[0], centroid[0], level[1], centroid[1]);
  EXPECT_GT(level[1], 10.0 * level[0]);
  EXPECT_GT(centroid[1], centroid[0] * 1.2);
}

TEST(VoiceStart, StringCountFollowsTheKey) {
  const struct { int note; int strings; } cases[] = {{21, 1}, {32, 1}, {33, 2}, {44, 2}, {45, 3}, {108, 3}};
  for (const auto& c : cases) {
    VoiceRig rig;
    rig.noteOn(c.note, 0.8f, 1.0f);
    const Voice* v = rig.voiceFor(c.note);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->stringCount(), c.strings) << "note " << c.note;
    for (int i = 0; i < c.strings; ++i) {
      EXPECT_GE(v->string(i).railALength(), 1);
      EXPECT_EQ(v->string(i).railASize(), static_cast<size_t>(v->string(i).railALength()));
    }
  }
}

// The hammer's attack divisor: a 3 ms attack is 0.75 of PAD's reference and 1.0 of SOLO's,
// so a PAD note is struck faster than a SOLO note at the same velocity.
TEST(VoiceStart, AttackSettingScalesTheHammer) {
  SoloVoice pad, solo;
  pad.context.attackFactor = 3.0f / 4.0f;
  solo.context.attackFactor = 3.0f / 3.0f;
  pad.voice.start(60, 1.0f, 0, 1.0f, 1.0f);
  solo.voice.start(60, 1.0f, 1, 1.0f, 1.0f);
  EXPECT_NEAR(pad.voice.hammer().speed(), 3.2f / 0.75f, 1e-5f);
  EXPECT_NEAR(solo.voice.hammer().speed(), 3.2f, 1e-5f);
  EXPECT_NEAR(pad.voice.hammer().contact(1).velocity, 0.96f * pad.voice.hammer().speed(), 1e-5f);
  EXPECT_FLOAT_EQ(pad.voice.releaseDecay, 0.988f);
  EXPECT_FLOAT_EQ(solo.voice.outputGain(), 2.45f);
}

TEST(VoiceStart, KeyGainBlendsSoftAndLoudTables) {
  const struct { int note; float velocity; float table; float liftDb; } cases[] = {
      {21, 0.3f, 1.1255f, 1.8f},   // soft alone
      {69, 0.8f, 0.8786f, 0.0f + 0.8f - (69.0f - 60.0f) / 12.0f * 0.8f},  // loud alone
      {108, 0.1f, 1.0707f, 0.0f},
      {45, 0.55f, 0.5f * (0.9663f + 1.0672f), 1.5f},
  };
  for (const auto& c : cases) {
    SoloVoice v;
    v.voice.start(c.note, c.velocity, 1, 1.0f, 1.0f);
    EXPECT_NEAR(v.voice.output().keyGain(), std::pow(10.0f, c.liftDb / 20.0f) * c.table, 1e-4f) << "note " << c.note;
  }
}

TEST(VoiceStart, ToneFilterBypassNearNyquistAndItsHysteresis) {
  SoloVoice solo(44100.0f);
  Voice& v = solo.voice;
  v.start(60, 0.5f, 1, 1.0f, 1.0f);
  EXPECT_FALSE(v.output().bypassed());
  VoiceOutput& out = v.outputForTesting();
  out.toneFilterLeft().y1 = 0.5f;
  out.updateBypass(21829.5f);
  EXPECT_TRUE(v.output().bypassed());
  out.updateBypass(21000.0f);  // inside the hysteresis band: unchanged
  EXPECT_TRUE(v.output().bypassed());
  EXPECT_FLOAT_EQ(v.output().toneFilterLeft().y1, 0.5f);
  out.updateBypass(20947.0f);
  EXPECT_FALSE(v.output().bypassed());
  EXPECT_FLOAT_EQ(v.output().toneFilterLeft().y1, 0.0f);
  out.updateBypass(21000.0f);
  EXPECT_FALSE(v.output().bypassed());

  SoloVoice high(44100.0f);
  high.voice.followCutoff(20000.0f);  // corner far above Nyquist at the start
  high.voice.start(60, 1.0f, 1, 1.0f, 1.0f);
  EXPECT_TRUE(high.voice.output().bypassed());
}

// The same through the sound: with the corner at 1 kHz a note's 6th partial (3.2 kHz) comes
// out 12 dB or more below where it is with the corner above Nyquist, while its fundamental
// stays (the first 93 ms, before the upper partials have died away).
TEST(VoiceStart, TheToneFilterCutsTheTopEnd) {
  const float fs = 44100.0f;
  const auto bank = testing::bankWithNotes(fs, {72});
  const double f0 = 523.251, B = 4e-5 * std::pow(2.0, (72 - 21) / 22.0);
  const double f6 = 6.0 * f0 * std::sqrt(1.0 + B * 36.0);
  auto partialDb = [&](float cutoff, double hz) {
    SoloVoice v(fs, bank.get());
    v.voice.followCutoff(cutoff);
    v.voice.start(72, 1.0f, 1, 1.0f, 1.0f);
    const std::vector<float> x = renderAlone(v.voice, 4096);
    const double peak = testing::peakFrequency(x, 0, 4096, hz, hz * 0.01, fs);
    return 20.0 * std::log10(testing::windowedMagnitude(x, 0, 4096, peak, fs) + 1e-30);
  };
  // The corner is the cutoff plus the voicing's 2600 Hz and the velocity's 500 Hz.
  const float open = 20000.0f, at1k = 1000.0f - 2600.0f - 500.0f;
  const double top = partialDb(open, f6), topCut = partialDb(at1k, f6);
  const double low = partialDb(open, f0), lowCut = partialDb(at1k, f0);
  std::printf("6th partial %.0f Hz: %.1f dB open, %.1f dB at a 1 kHz corner; fundamental %.1f / %.1f dB\n", f6, top,
              topCut, low, lowCut);
  EXPECT_LT(topCut, top - 12.0);
  EXPECT_NEAR(lowCut, low, 3.0);
}

// The damper landing moves the end reflection 10/11, 9/11, ... of the way towards the damped
// value each sample and lands on it exactly after the last step.
TEST(VoiceRender, DamperLandingSteps) {
  Damper d;
  d.start(261.63f, 48000.0f);
  ASSERT_EQ(d.endReflection(), 1.0f);
  d.land(0.25f, 10);
  float distance = 0.75f;
  for (int step = 10; step >= 1; --step) {
    d.advance();
    distance *= static_cast<float>(step) / 11.0f;
    if (step > 1) {
      EXPECT_NEAR(d.endReflection() - 0.25f, distance, 1e-6f) << "step " << 11 - step;
    }
  }
  EXPECT_EQ(d.endReflection(), 0.25f);
  EXPECT_EQ(d.rampLeft(), 0);
  d.advance();
  EXPECT_EQ(d.endReflection(), 0.25f);

  // In a voice the landing takes one step a sample, however many strings the key has.
  const auto bank = testing::bankWithNotes(48000.0f, {60});
  SoloVoice v(48000.0f, bank.get());
  v.voice.start(60, 0.5f, 1, 1.0f, 1.0f);
  ASSERT_EQ(v.voice.stringCount(), 3);
  v.voice.damperForTesting().land(0.25f, 10);
  renderAlone(v.voice, 4);
  EXPECT_EQ(v.voice.damper().rampLeft(), 6);
}

// What the strings are handed each chunk: string 0 the reflection before the landing's step
// of each sample, the others the one after it, as a damper stepped sample by sample gives
// them; the landing ending inside a chunk, on its last sample, just past it, or not at all,
// over chunks of lengths that leave odd remainders.
TEST(VoiceRender, TheStringsGetTheLandingSampleBySample) {
  const auto bank = testing::bankWithNotes(48000.0f, {60});
  const int chunks[] = {5, 64, 13, 64, 3, 64, 64};
  for (int ramp : {0, 1, 4, 5, 63, 64, 68, 70, 250, 400}) {
    SoloVoice v(48000.0f, bank.get());
    v.voice.start(60, 0.5f, 1, 1.0f, 1.0f);
    ASSERT_EQ(v.voice.stringCount(), 3);
    if (ramp > 0) v.voice.damperForTesting().land(0.25f, ramp);
    Damper expected = v.voice.damper();
    float out[64] = {};
    int sample = 0;
    for (int n : chunks) {
      ASSERT_TRUE(v.voice.beginRun(1, n));
      StringJob jobs[kStringsPerVoice];
      const int count = v.voice.prepareChunk(jobs, n, nullptr);
      ASSERT_EQ(count, 3);
      for (int i = 0; i < n; ++i, ++sample) {
        const float before = expected.endReflection();
        expected.advance();
        const float after = expected.endReflection();
        ASSERT_EQ(jobs[0].endReflection[i], before) << "ramp " << ramp << ", sample " << sample;
        ASSERT_EQ(jobs[1].endReflection[i], after) << "ramp " << ramp << ", sample " << sample;
        ASSERT_EQ(jobs[2].endReflection[i], after) << "ramp " << ramp << ", sample " << sample;
      }
      StringLanes::process(jobs, count, n);
      v.voice.finishChunk(out, nullptr, n);
      v.voice.endRun();
    }
    EXPECT_EQ(v.voice.damper().rampLeft(), expected.rampLeft()) << "ramp " << ramp;
    EXPECT_EQ(v.voice.damper().endReflection(), expected.endReflection()) << "ramp " << ramp;
    if (ramp <= sample) {
      EXPECT_EQ(v.voice.damper().endReflection(), ramp > 0 ? 0.25f : 1.0f) << "ramp " << ramp;
    }
  }
}

TEST(VoiceRender, ReleaseArmsTheDamper) {
  SoloVoice v;
  v.context.releaseFactor = 2.0f;
  v.voice.start(60, 0.5f, 1, 1.0f, 1.0f);
  EXPECT_EQ(v.voice.damper().rampLength(), 720);  // trunc(48000 · 0.015)
  v.voice.beginRelease();
  EXPECT_EQ(v.voice.damper().rampLength(), 1440);
  EXPECT_EQ(v.voice.damper().rampLeft(), 1440);
  EXPECT_NEAR(v.voice.damper().dampedReflection(), std::pow(10.0f, -3.0f / (v.voice.fundamentalHz() * 0.22f)), 1e-6f);
}

// The same heard: once the damper has landed, a released note's fundamental falls at close
// to 60 dB in 0.22 s (the damped end, with the string's own loss on top).
TEST(VoiceRender, ADampedNoteDiesAwayInAboutAQuarterSecond) {
  const auto bank = testing::bankWithNotes(48000.0f, {57});
  SoloVoice v(48000.0f, bank.get());
  v.voice.start(57, 0.8f, 1, 1.0f, 1.0f);
  renderAlone(v.voice, 24000);
  v.voice.beginRelease();
  const std::vector<float> x = renderAlone(v.voice, 14400);
  const double f0 = 220.0;
  const double a = testing::windowedMagnitude(x, 1200, 2400, f0, 48000.0);   // 25..75 ms after
  const double b = testing::windowedMagnitude(x, 6000, 2400, f0, 48000.0);   // 125..175 ms after
  const double dbPerSecond = 20.0 * std::log10(b / a) / 0.1;
  const double t60 = -60.0 / dbPerSecond;
  std::printf("damped A3: 60 dB in %.3f s\n", t60);
  EXPECT_NEAR(t60, 0.21, 0.04);
}

// Strings beyond the first are silenced (never struck), so a voice's output with two or three
// strings is exactly the one-string output divided by √2 or √3.
TEST(VoiceRender, StringSumIsDividedByRootOfCount) {
  const auto bank = testing::bankWithNotes(48000.0f, {45});
  for (int count : {2, 3}) {
    SoloVoice one(48000.0f, bank.get()), many(48000.0f, bank.get());
    for (Voice* v : {&one.voice, &many.voice}) {
      v->start(45, 0.8f, 1, 1.0f, 1.0f);
      for (int i = 1; i < 3; ++i) v->hammerForTesting().setVelocity(i, 0.0f);
    }
    one.voice.setStringCountForTesting(1);
    many.voice.setStringCountForTesting(count);
    const std::vector<float> x1 = renderAlone(one.voice, 2000);
    const std::vector<float> x2 = renderAlone(many.voice, 2000);
    double maxRatioErr = 0.0, peak = 0.0;
    for (int i = 0; i < 2000; ++i) {
      const float l1 = x1[static_cast<size_t>(i)], l2 = x2[static_cast<size_t>(i)];
      peak = std::max(peak, static_cast<double>(std::fabs(l1)));
      maxRatioErr = std::max(maxRatioErr, std::fabs(l2 * std::sqrt(static_cast<double>(count)) - l1));
    }
    ASSERT_GT(peak, 1e-4);
    // (The body's high-Q resonators carry the strings' rounding up to about 1e-4 of the peak.)
    EXPECT_LT(maxRatioErr, peak * 2e-4) << count << " strings";
  }
}

TEST(VoiceRender, BodyModeLimitAndFeedbackSigns) {
  const auto bank = testing::bankWithNotes(48000.0f, {60});
  SoloVoice solo(48000.0f, bank.get());
  solo.voice.start(60, 0.5f, 1, 1.0f, 1.0f);
  BodyResonator& v = solo.voice.bodyForTesting();
  ASSERT_EQ(v.modeCount(), 98);
  v.setModeLimit(4);
  v.clearMemories();
  const float first = v.processSample(1.0f, 0.0f);
  EXPECT_NEAR(first, v.gain(0) + v.gain(1) + v.gain(2) + v.gain(3), 1e-6f);
  for (int k = 4; k < v.modeCount(); ++k) ASSERT_EQ(v.y1(k), 0.0f) << k;
  // Next sample, no input: y = +a1·y1 − a2·y2, poles at r·e^{±jw} (a resonance at f, not at
  // fs/2 − f).
  const float second = v.processSample(0.0f, 0.0f);
  float expected = 0.0f;
  for (int k = 0; k < 4; ++k) {
    EXPECT_FLOAT_EQ(v.y1(k), v.a1(k));
    expected += v.a1(k) * v.gain(k);
  }
  EXPECT_NEAR(second, expected, 1e-5f);
  // The input reaches the modes through x[n] − x[n−2]: the impulse comes back negated.
  v.processSample(0.0f, 0.0f);
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(v.y1(k), -1.0f + v.a1(k) * v.a1(k) - v.a2(k), 1e-5f) << k;
  }

  // After 0.2 s and the 10 ms fade the modes above the cap take no input and ring out; the
  // limit 0 means all modes.
  v.setModeLimit(0);
  for (int k = 0; k < v.modeCount(); ++k) v.setMemories(k, 0.5f, 0.5f);
  v.setMemories(97, 1e-12f, 1e-12f);  // 13.9 kHz: as good as rung out
  v.clearInputForTesting();
  v.processSample(1.0f, 0.25f);
  for (int k = 0; k < v.modeCount(); ++k) {
    const float ringing = v.a1(k) * 0.5f - v.a2(k) * 0.5f;
    if (k == 97) {
      EXPECT_EQ(v.y1(k), 0.0f) << "a rung-out mode leaves the loop";
    } else if (v.frequency(k) > 1500.0f) {
      EXPECT_FLOAT_EQ(v.y1(k), ringing) << k;
    } else {
      EXPECT_FLOAT_EQ(v.y1(k), 1.0f + ringing) << k;
    }
  }
}

// One render of one sample advances every per-sample smoother by exactly one step.
TEST(VoiceRender, OneSampleRenderAdvancesOneStep) {
  VoiceRig rig;
  rig.noteOn(60, 0.8f, 1.0f);
  Voice& v = rig.pool.voices[0];
  const float exciter[2] = {0.5f, 0.25f};
  v.keyHeld = 0;  // pedal up, key up, not yet released: the damper-open flag falls
  v.released = 1;
  renderAlone(v, 1, 1, exciter);
  EXPECT_EQ(v.samplesRendered(), 1);
  EXPECT_NEAR(v.exciterFeed().damperOpen(), 1.0f - v.exciterFeed().damperOpenCoef(), 1e-7f);
  EXPECT_NEAR(v.exciterFeed().dc(), 0.5f * v.exciterFeed().dcCoef(), 1e-7f);  // the first exciter sample only
  EXPECT_NEAR(v.ageSeconds(), 1.0f / 48000.0f, 1e-9f);
}

// A voice that played a note (at another rate, or another key) and was reset sounds its next
// note to the bit as a voice that never played: nothing it worked out for the first note or
// rate stays in force.
TEST(VoiceRender, AVoicePlayedBeforeSoundsAsAFreshOne) {
  const struct { float rate1; int note1; float rate2; int note2; } cases[] = {
      {48000.0f, 60, 96000.0f, 60},
      {96000.0f, 72, 48000.0f, 72},
      {48000.0f, 60, 48000.0f, 72},
  };
  for (const auto& c : cases) {
    const auto bank1 = testing::bankWithNotes(c.rate1, {c.note1});
    const auto bank2 = c.rate1 == c.rate2 ? testing::bankWithNotes(c.rate2, {c.note1, c.note2})
                                          : testing::bankWithNotes(c.rate2, {c.note2});
    VoiceContext first, second;
    first.stringBank = bank1.get();
    second.stringBank = bank2.get();
    Voice played, fresh;
    played.prepare(first, c.rate1, 64);
    played.start(c.note1, 0.8f, 1, 1.0f, 1.0f);
    renderAlone(played, 3000);
    played.reset();
    played.prepare(second, c.rate2, 64);
    fresh.prepare(second, c.rate2, 64);
    for (Voice* v : {&played, &fresh}) v->start(c.note2, 0.8f, 1, 1.0f, 1.0f);
    const std::vector<float> a = renderAlone(played, 4000), b = renderAlone(fresh, 4000);
    float peak = 0.0f;
    size_t differing = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      peak = std::max(peak, std::fabs(b[i]));
      differing += a[i] != b[i];
    }
    EXPECT_GT(peak, 1e-3f) << c.rate2 << " Hz, note " << c.note2;
    EXPECT_EQ(differing, 0u) << c.rate2 << " Hz, note " << c.note2;
  }
}

TEST(VoiceAttackLayer, LayerOnlyForKeysWithALevelAndAMatchingBank) {
  auto bank = testing::simpleAttackBank(48000.0f);
  auto otherRate = testing::simpleAttackBank(44100.0f);
  auto invalid = testing::simpleAttackBank(48000.0f);
  invalid->notes[60 - kFirstKey].loops[0].valid = 0;
  const struct { int note; const AttackBank* bank; bool on; float fadeTime; } cases[] = {
      {101, bank.get(), true, 0.06f},
      {102, bank.get(), false, 0.0f},
      {21, bank.get(), true, 4.0f / 27.5f},
      {60, otherRate.get(), false, 0.0f},
      {60, invalid.get(), false, 0.0f},
      {60, nullptr, false, 0.0f},
  };
  for (const auto& c : cases) {
    SoloVoice solo(48000.0f, nullptr, c.bank);
    Voice& v = solo.voice;
    v.start(c.note, 0.8f, 1, 1.0f, 1.0f);
    EXPECT_EQ(v.attackSounding(), c.on) << "note " << c.note;
    if (c.on) {
      EXPECT_NEAR(v.attackGain(), std::pow(10.0f, attackLevelDb(c.note) * 0.05f), 1e-5f);
      EXPECT_NEAR(v.attackFadeTime(), c.fadeTime, 1e-5f) << "note " << c.note;
      EXPECT_EQ(v.attack().loopCount, 1);
    }
  }
}

// For the first 18 ms only the attack layer is heard: silencing the strings changes nothing
// there. By its fade time the layer has handed over and is switched off.
TEST(VoiceAttackLayer, AttackIsTheLayerAloneThenItHandsOver) {
  auto bank = testing::simpleAttackBank(48000.0f);
  const auto strings = testing::bankWithNotes(48000.0f, {60});
  SoloVoice soloA(48000.0f, strings.get(), bank.get()), soloB(48000.0f, strings.get(), bank.get());
  Voice& a = soloA.voice;
  Voice& b = soloB.voice;
  for (Voice* v : {&a, &b}) {
    v->start(60, 0.9f, 1, 1.0f, 1.0f);
    ASSERT_TRUE(v->attackSounding());
  }
  for (int i = 0; i < kStringsPerVoice; ++i) b.hammerForTesting().setVelocity(i, 0.0f);
  float peak = 0.0f, maxDiffLate = 0.0f;
  for (int i = 0; i < 48000 * 7 / 100; ++i) {
    float la = 0.0f, ra = 0.0f, lb = 0.0f, rb = 0.0f;
    const bool alone = a.ageSeconds() <= 0.018f;
    float* outA[2] = {&la, &ra};
    float* outB[2] = {&lb, &rb};
    a.render(outA, 2, 1, nullptr);
    b.render(outB, 2, 1, nullptr);
    if (alone) {
      ASSERT_EQ(la, lb) << "sample " << i;
      ASSERT_EQ(ra, rb) << "sample " << i;
      peak = std::max(peak, std::fabs(la));
    } else {
      maxDiffLate = std::max(maxDiffLate, std::fabs(la - lb));
    }
  }
  EXPECT_GT(peak, 0.0f);
  EXPECT_GT(maxDiffLate, 0.0f);
  EXPECT_FALSE(a.attackSounding());
  EXPECT_EQ(a.attack().enabled, 0);
  EXPECT_EQ(a.attack().loopCount, 0);
}

TEST(VoiceAttackLayer, ReleaseStartsTheLoopGainGlide) {
  auto bank = testing::simpleAttackBank(48000.0f);
  SoloVoice solo(48000.0f, nullptr, bank.get());
  Voice& v = solo.voice;
  solo.context.releaseFactor = 0.5f;
  v.start(60, 0.9f, 1, 1.0f, 1.0f);
  ASSERT_TRUE(v.attackSounding());
  EXPECT_EQ(v.attack().loops[0].gainRate, 0.0f);
  v.beginRelease();
  EXPECT_FLOAT_EQ(v.attack().loops[0].gainRate, 0.5f);  // 0.25 / 0.5
}

TEST(VoiceLifecycle, HeldKeyNeverFreesItsVoice) {
  VoiceRig rig;
  rig.noteOn(108, 0.3f, 1.0f);  // the shortest decay of the keyboard
  rig.renderMono(48000 * 4);
  const Voice* v = rig.voiceFor(108);
  ASSERT_NE(v, nullptr);
  EXPECT_LT(v->peakFollower(), 1e-5f);
  EXPECT_EQ(rig.pool.activeCount(), 1);
}

TEST(VoiceLifecycle, ReleasedNoteDiesAwayAndFreesItsVoice) {
  VoiceRig rig;
  rig.noteOn(60, 0.9f, 1.0f);
  std::vector<float> x;
  rig.render(9600, x);
  const double heldLevel = testing::rms(x, 4800, 4800);
  rig.pool.NoteOff(60);
  EXPECT_EQ(rig.pool.activeCount(), 1);
  int frames = 0;
  while (rig.pool.activeCount() > 0 && frames < 48000 * 3) {
    rig.render(64, x);
    frames += 64;
  }
  std::printf("released note 60 freed after %.3f s\n", frames / 48000.0);
  EXPECT_EQ(rig.pool.activeCount(), 0);
  EXPECT_LT(frames, 48000 * 2);
  EXPECT_LT(testing::rms(x, x.size() - 2400, 2400), heldLevel * 1e-3);
}

// A key lifted under the pedal stays on the held path and fades with an 8 s time constant
// (plus one extra step per block), against the same note with its key down.
TEST(VoiceLifecycle, PedalHeldNoteFadesWithEightSecondTimeConstant) {
  VoiceRig held, pedal;
  held.noteOn(57, 0.8f, 1.0f);
  pedal.pool.SetSustain(true);
  pedal.noteOn(57, 0.8f, 1.0f);
  pedal.pool.NoteOff(57);
  ASSERT_EQ(pedal.pool.voices[0].heldByPedal, 1);
  std::vector<float> a, b;
  const int frames = 48000 * 2;
  held.render(frames, a);
  pedal.render(frames, b);
  const int blocks = frames / 64;
  const float step = std::exp(-1.0f / (8.0f * 48000.0f));  // the per-sample factor, in float
  const double expected = std::pow(static_cast<double>(step), frames + blocks);
  EXPECT_NEAR(pedal.pool.voices[0].pedalFade(), expected, 2e-4);
  EXPECT_NEAR(expected, std::exp(-(frames + blocks) / (8.0 * 48000.0)), 3e-3);
  const double ratio = testing::rms(b, frames - 4800, 4800) / testing::rms(a, frames - 4800, 4800);
  EXPECT_NEAR(ratio, std::exp(-1.95 / 8.0), 0.01);
  EXPECT_EQ(held.pool.voices[0].pedalFade(), 1.0f);
}

// A voice that ends inside a render call leaves its body's memories as its last sample left
// them (the voice's next note takes them over): the same as a voice whose last call ends on
// that sample. Released by the key, and lifted under the pedal (still on the held path).
TEST(VoiceLifecycle, AVoiceEndingInsideACallLeavesTheBodyAtItsLastSample) {
  struct Case {
    const char* name;
    int note;
    float velocity;
    bool pedal;
  };
  const Case cases[] = {{"released", 60, 0.9f, false}, {"lifted under the pedal", 108, 0.3f, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto play = [&](VoiceRig& rig) {
      rig.pool.SetSustain(c.pedal);
      rig.noteOn(c.note, c.velocity, 1.0f);
      std::vector<float> x;
      rig.render(4800, x);
      rig.pool.NoteOff(c.note);
    };
    auto voiceOf = [&](VoiceRig& rig) -> const Voice& {
      for (const Voice& v : rig.pool.voices)
        if (v.note == c.note) return v;
      return rig.pool.voices[0];
    };
    // In 64-frame calls until the voice ends.
    VoiceRig whole;
    play(whole);
    std::vector<float> x;
    int calls = 0;
    while (whole.pool.activeCount() > 0 && calls < 48000 * 6 / 64) {
      whole.render(64, x);
      ++calls;
    }
    ASSERT_EQ(whole.pool.activeCount(), 0);
    const Voice& a = voiceOf(whole);
    const int samples = a.samplesRendered();
    const int last = samples - 4800 - 64 * (calls - 1);  // the voice's samples in its last call
    ASSERT_GT(last, 0);
    ASSERT_LT(last, 64);  // it ended inside that call
    // The same calls, the last one ending on the voice's last sample.
    VoiceRig exact;
    play(exact);
    std::vector<float> y;
    for (int k = 0; k + 1 < calls; ++k) exact.render(64, y);
    exact.render(last, y);
    ASSERT_EQ(exact.pool.activeCount(), 0);
    const Voice& b = voiceOf(exact);
    ASSERT_EQ(b.samplesRendered(), samples);
    int differing = 0;
    for (int k = 0; k < a.body().modeCount(); ++k) {
      differing += a.body().y1(k) != b.body().y1(k) || a.body().y2(k) != b.body().y2(k);
    }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(a.body().modeCount(), 0);
  }
}

TEST(VoiceRails, ReservedRailsCoverEveryKeyAtHighRates) {
  for (float fs : {96000.0f, 192000.0f}) {
    VoiceRig rig(fs, {1.0f, 1.0f, 3.0f});  // widest unison: the lowest detune
    Voice& v = rig.pool.voices[0];
    const float* before[3];
    for (int i = 0; i < 3; ++i) before[i] = v.string(i).railA();
    for (int note : {0, 1, 5, 12, 21, 33, 45}) {
      rig.prepare(note);
      v.start(note, 0.5f, 1, 1.0f, 1.0f);
      // Every string got its whole loop: none was left silent for want of room.
      for (int i = 0; i < v.stringCount(); ++i)
        EXPECT_EQ(v.string(i).railASize(), static_cast<size_t>(v.string(i).railALength())) << fs << " note " << note;
      for (int i = 0; i < v.stringCount(); ++i) EXPECT_EQ(v.string(i).railA(), before[i]) << fs << " note " << note;
    }
  }
}

// Every key at the softest and loudest velocities, then a thousand random events with
// pedal changes: the voice sum stays finite and bounded.
TEST(VoiceRobustness, RandomPlayingStaysFiniteAndBounded) {
  VoiceRig rig;
  rig.pool.noise.damperLevel = 1.0f;
  rig.pool.noise.pedalLevel = 1.0f;
  std::vector<float> l, r;
  float peak = 0.0f;
  auto check = [&] {
    for (size_t i = 0; i < l.size(); ++i) {
      ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << i;
      peak = std::max(peak, std::max(std::fabs(l[i]), std::fabs(r[i])));
    }
    l.clear();
    r.clear();
  };
  for (int note = 0; note <= 127; ++note) {
    for (int vel : {1, 127}) {
      rig.noteOn(note, vel / 127.0f, 1.0f);
      rig.render(64, l, &r);
    }
    rig.pool.NoteOff(note);
  }
  check();
  std::mt19937 rng(1234);
  for (int e = 0; e < 1000; ++e) {
    const int kind = static_cast<int>(rng() % 10);
    const int note = 21 + static_cast<int>(rng() % 88);
    if (kind < 5) {
      rig.noteOn(note, static_cast<float>(1 + rng() % 127) / 127.0f, 1.0f);
    } else if (kind < 9) {
      rig.pool.NoteOff(note);
    } else {
      rig.pool.SetSustain(rng() % 2 == 0);
    }
    rig.render(64, l, &r);
  }
  check();
  std::printf("peak of the voice sum: %.4f\n", peak);
  EXPECT_LE(peak, 1.0f);
}

}  // namespace
}  // namespace oblanto
