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
  const size_t from = 9600, n = 32768;  // after the attack and the 0.2 s body-mode cap
  const double f0 = 440.0;
  const double B = 4e-5 * std::pow(2.0, (69.0 - 21.0) / 22.0);
  for (int k = 1; k <= 6; ++k) {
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
    EXPECT_EQ(v->stringCount, c.strings) << "note " << c.note;
    for (int i = 0; i < c.strings; ++i) {
      EXPECT_GE(v->stringLoops[i].railALength, 1);
      EXPECT_EQ(v->stringLoops[i].railA.size(), static_cast<size_t>(v->stringLoops[i].railALength));
    }
  }
}

// The hammer's attack divisor: a 3 ms attack is 0.75 of PAD's reference and 1.0 of SOLO's,
// so a PAD note is struck faster than a SOLO note at the same velocity.
TEST(VoiceStart, AttackSettingScalesTheHammer) {
  Voice pad, solo;
  for (Voice* v : {&pad, &solo}) v->sampleRate = 48000.0f;
  pad.attackFactor = 3.0f / 4.0f;
  solo.attackFactor = 3.0f / 3.0f;
  pad.startVoice(60, 1.0f, 0, 1.0f, 1.0f);
  solo.startVoice(60, 1.0f, 1, 1.0f, 1.0f);
  EXPECT_NEAR(pad.hammerSpeed, 3.2f / 0.75f, 1e-5f);
  EXPECT_NEAR(solo.hammerSpeed, 3.2f, 1e-5f);
  EXPECT_NEAR(pad.stringLoops[1].hammerVelocity, 0.96f * pad.hammerSpeed, 1e-5f);
  EXPECT_FLOAT_EQ(pad.releaseDecay, 0.988f);
  EXPECT_FLOAT_EQ(solo.outputGain, 2.45f);
}

TEST(VoiceStart, KeyGainBlendsSoftAndLoudTables) {
  const struct { int note; float velocity; float table; float liftDb; } cases[] = {
      {21, 0.3f, 1.1255f, 1.8f},   // soft alone
      {69, 0.8f, 0.8786f, 0.0f + 0.8f - (69.0f - 60.0f) / 12.0f * 0.8f},  // loud alone
      {108, 0.1f, 1.0707f, 0.0f},
      {45, 0.55f, 0.5f * (0.9663f + 1.0672f), 1.5f},
  };
  for (const auto& c : cases) {
    Voice v;
    v.sampleRate = 48000.0f;
    v.startVoice(c.note, c.velocity, 1, 1.0f, 1.0f);
    EXPECT_NEAR(v.keyGain, std::pow(10.0f, c.liftDb / 20.0f) * c.table, 1e-4f) << "note " << c.note;
  }
}

TEST(VoiceStart, ToneFilterBypassNearNyquistAndItsHysteresis) {
  Voice v;
  v.sampleRate = 44100.0f;
  v.startVoice(60, 0.5f, 1, 1.0f, 1.0f);
  EXPECT_EQ(v.filterBypass, 0);
  v.toneFilterL.y1 = 0.5f;
  v.updateToneBypass(21829.5f);
  EXPECT_EQ(v.filterBypass, 1);
  v.updateToneBypass(21000.0f);  // inside the hysteresis band: unchanged
  EXPECT_EQ(v.filterBypass, 1);
  EXPECT_FLOAT_EQ(v.toneFilterL.y1, 0.5f);
  v.updateToneBypass(20947.0f);
  EXPECT_EQ(v.filterBypass, 0);
  EXPECT_FLOAT_EQ(v.toneFilterL.y1, 0.0f);
  v.updateToneBypass(21000.0f);
  EXPECT_EQ(v.filterBypass, 0);

  Voice high;
  high.sampleRate = 44100.0f;
  high.cutoffBase = 20000.0f;  // corner far above Nyquist at the start
  high.startVoice(60, 1.0f, 1, 1.0f, 1.0f);
  EXPECT_EQ(high.filterBypass, 1);
}

// The damper landing moves the end reflection 10/11, 9/11, ... of the way towards the damped
// value each sample and lands on it exactly after the last step.
TEST(VoiceRender, DamperLandingSteps) {
  const auto bank = testing::bankWithNotes(48000.0f, {60});
  Voice v;
  v.sampleRate = 48000.0f;
  v.stringBank = bank.get();
  v.startVoice(60, 0.5f, 1, 1.0f, 1.0f);
  v.nutReflection = 1.0f;
  v.dampedReflection = 0.25f;
  v.damperRampLength = v.damperRampLeft = 10;
  float distance = 0.75f;
  for (int step = 10; step >= 1; --step) {
    v.stringSample(0);
    distance *= static_cast<float>(step) / 11.0f;
    if (step > 1) {
      EXPECT_NEAR(v.nutReflection - 0.25f, distance, 1e-6f) << "step " << 11 - step;
    }
  }
  EXPECT_EQ(v.nutReflection, 0.25f);
  EXPECT_EQ(v.damperRampLeft, 0);
  v.stringSample(1);  // only string 0 moves the damper
  EXPECT_EQ(v.nutReflection, 0.25f);
}

TEST(VoiceRender, ReleaseArmsTheDamper) {
  Voice v;
  v.sampleRate = 48000.0f;
  v.releaseFactor = 2.0f;
  v.startVoice(60, 0.5f, 1, 1.0f, 1.0f);
  EXPECT_EQ(v.damperRampLength, 720);  // trunc(48000 · 0.015)
  v.beginRelease();
  EXPECT_EQ(v.damperRampLength, 1440);
  EXPECT_EQ(v.damperRampLeft, 1440);
  EXPECT_NEAR(v.dampedReflection, std::pow(10.0f, -3.0f / (v.fundamentalHz * 0.22f)), 1e-6f);
}

// Strings beyond the first are silenced (never struck), so a voice's output with two or three
// strings is exactly the one-string output divided by √2 or √3.
TEST(VoiceRender, StringSumIsDividedByRootOfCount) {
  const auto bank = testing::bankWithNotes(48000.0f, {45});
  for (int count : {2, 3}) {
    Voice one, many;
    for (Voice* v : {&one, &many}) {
      v->sampleRate = 48000.0f;
      v->stringBank = bank.get();
      v->startVoice(45, 0.8f, 1, 1.0f, 1.0f);
      for (int i = 1; i < 3; ++i) v->stringLoops[i].hammerVelocity = 0.0f;
    }
    one.stringCount = 1;
    many.stringCount = count;
    double maxRatioErr = 0.0, peak = 0.0;
    for (int i = 0; i < 2000; ++i) {
      float l1, r1, l2, r2;
      one.voiceSample(l1, r1);
      many.voiceSample(l2, r2);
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
  Voice v;
  v.sampleRate = 48000.0f;
  v.stringBank = bank.get();
  v.startVoice(60, 0.5f, 1, 1.0f, 1.0f);
  ASSERT_EQ(v.bodyModeCount, 98);
  v.bodyModeLimit = 4;
  std::fill(std::begin(v.bodyY1), std::end(v.bodyY1), 0.0f);
  std::fill(std::begin(v.bodyY2), std::end(v.bodyY2), 0.0f);
  v.bodyIn1 = v.bodyIn2 = 0.0f;
  const float first = v.bodyModesSample(1.0f);
  EXPECT_NEAR(first, v.bodyGain[0] + v.bodyGain[1] + v.bodyGain[2] + v.bodyGain[3], 1e-6f);
  for (int k = 4; k < v.bodyModeCount; ++k) ASSERT_EQ(v.bodyY1[k], 0.0f) << k;
  // Next sample, no input: y = +a1·y1 − a2·y2, poles at r·e^{±jw} (a resonance at f, not at
  // fs/2 − f).
  const float second = v.bodyModesSample(0.0f);
  float expected = 0.0f;
  for (int k = 0; k < 4; ++k) {
    EXPECT_FLOAT_EQ(v.bodyY1[k], v.bodyA1[k]);
    expected += v.bodyA1[k] * v.bodyGain[k];
  }
  EXPECT_NEAR(second, expected, 1e-5f);
  // The input reaches the modes through x[n] − x[n−2]: the impulse comes back negated.
  v.bodyModesSample(0.0f);
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(v.bodyY1[k], -1.0f + v.bodyA1[k] * v.bodyA1[k] - v.bodyA2[k], 1e-5f) << k;
  }

  // After 0.2 s and the 10 ms fade the modes above the cap take no input and ring out; the
  // limit 0 means all modes.
  v.bodyModeLimit = 0;
  v.ageSeconds = 0.25f;
  for (int k = 0; k < v.bodyModeCount; ++k) v.bodyY1[k] = v.bodyY2[k] = 0.5f;
  v.bodyY1[97] = v.bodyY2[97] = 1e-12f;  // 13.9 kHz: as good as rung out
  v.bodyIn1 = v.bodyIn2 = 0.0f;
  v.bodyModesSample(1.0f);
  for (int k = 0; k < v.bodyModeCount; ++k) {
    const float ringing = v.bodyA1[k] * 0.5f - v.bodyA2[k] * 0.5f;
    if (k == 97) {
      EXPECT_EQ(v.bodyY1[k], 0.0f) << "a rung-out mode leaves the loop";
    } else if (v.bodyFreq[k] > 1500.0f) {
      EXPECT_FLOAT_EQ(v.bodyY1[k], ringing) << k;
    } else {
      EXPECT_FLOAT_EQ(v.bodyY1[k], 1.0f + ringing) << k;
    }
  }
}

// One render of one sample advances every per-sample smoother by exactly one step.
TEST(VoiceRender, OneSampleRenderAdvancesOneStep) {
  VoiceRig rig;
  rig.noteOn(60, 0.8f, 1.0f);
  Voice& v = rig.pool.voices[0];
  float exciter[1] = {0.5f};
  v.sympatheticBlock = exciter;
  v.keyHeld = 0;  // pedal up, key up, not yet released: the damper-open flag falls
  v.released = 1;
  std::vector<float> out;
  rig.render(1, out);
  EXPECT_EQ(v.sampleCounter, 1);
  EXPECT_NEAR(v.damperOpen, 1.0f - v.damperOpenCoef, 1e-7f);
  EXPECT_NEAR(v.exciterDc, 0.5f * v.exciterDcCoef, 1e-7f);
  EXPECT_EQ(v.sympatheticReadPos, 1);
  EXPECT_NEAR(v.ageSeconds, 1.0f / 48000.0f, 1e-9f);
}

// A attack-layer bank whose every key has one simple valid loop at the key's pitch.
std::unique_ptr<AttackBank> simpleAttackBank(float fs) {
  auto bank = std::make_unique<AttackBank>();
  bank->sampleRate = fs;
  for (int k = 0; k < kKeyCount; ++k) {
    AttackNote& n = bank->notes[k];
    const float f = 440.0f * std::pow(2.0f, (k + kFirstKey - 69) / 12.0f);
    n.loopCount = 1;
    n.loops[0].valid = 1;
    n.loops[0].delay = std::max(2, static_cast<int>(std::lround(fs / f)));
    n.loops[0].order = 0;
    n.loops[0].taps[0] = 0.99f;
    n.loops[0].frequency = f;
  }
  return bank;
}

TEST(VoiceFusion, LayerOnlyForKeysWithALevelAndAMatchingBank) {
  auto bank = simpleAttackBank(48000.0f);
  auto otherRate = simpleAttackBank(44100.0f);
  auto invalid = simpleAttackBank(48000.0f);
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
    Voice v;
    v.sampleRate = 48000.0f;
    v.fusionBank = c.bank;
    v.startVoice(c.note, 0.8f, 1, 1.0f, 1.0f);
    EXPECT_EQ(v.fusionActive, c.on ? 1 : 0) << "note " << c.note;
    if (c.on) {
      EXPECT_NEAR(v.fusionGain, std::pow(10.0f, attackLevelDb(c.note) * 0.05f), 1e-5f);
      EXPECT_NEAR(v.fusionFadeTime, c.fadeTime, 1e-5f) << "note " << c.note;
      EXPECT_EQ(v.fusion.loopCount, 1);
    }
  }
}

// For the first 18 ms only the attack layer is heard: silencing the strings changes nothing
// there. By its fade time the layer has handed over and is switched off.
TEST(VoiceFusion, AttackIsTheLayerAloneThenItHandsOver) {
  auto bank = simpleAttackBank(48000.0f);
  const auto strings = testing::bankWithNotes(48000.0f, {60});
  Voice a, b;
  for (Voice* v : {&a, &b}) {
    v->sampleRate = 48000.0f;
    v->stringBank = strings.get();
    v->fusionBank = bank.get();
    v->startVoice(60, 0.9f, 1, 1.0f, 1.0f);
    ASSERT_EQ(v->fusionActive, 1);
  }
  for (StringLoop& s : b.stringLoops) s.hammerVelocity = 0.0f;
  float peak = 0.0f, maxDiffLate = 0.0f;
  for (int i = 0; i < 48000 * 7 / 100; ++i) {
    float la, ra, lb, rb;
    const bool alone = a.ageSeconds <= 0.018f;
    a.voiceSample(la, ra);
    b.voiceSample(lb, rb);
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
  EXPECT_EQ(a.fusionActive, 0);
  EXPECT_EQ(a.fusion.enabled, 0);
  EXPECT_EQ(a.fusion.loopCount, 0);
}

TEST(VoiceFusion, ReleaseStartsTheLoopGainGlide) {
  auto bank = simpleAttackBank(48000.0f);
  Voice v;
  v.sampleRate = 48000.0f;
  v.fusionBank = bank.get();
  v.releaseFactor = 0.5f;
  v.startVoice(60, 0.9f, 1, 1.0f, 1.0f);
  ASSERT_EQ(v.fusionActive, 1);
  EXPECT_EQ(v.fusion.loops[0].gainRate, 0.0f);
  v.beginRelease();
  EXPECT_FLOAT_EQ(v.fusion.loops[0].gainRate, 0.5f);  // 0.25 / 0.5
}

TEST(VoiceLifecycle, HeldKeyNeverFreesItsVoice) {
  VoiceRig rig;
  rig.noteOn(108, 0.3f, 1.0f);  // the shortest decay of the keyboard
  rig.renderMono(48000 * 4);
  const Voice* v = rig.voiceFor(108);
  ASSERT_NE(v, nullptr);
  EXPECT_LT(v->peakFollower, 1e-5f);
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
  EXPECT_NEAR(pedal.pool.voices[0].pedalFade, expected, 2e-4);
  EXPECT_NEAR(expected, std::exp(-(frames + blocks) / (8.0 * 48000.0)), 3e-3);
  const double ratio = testing::rms(b, frames - 4800, 4800) / testing::rms(a, frames - 4800, 4800);
  EXPECT_NEAR(ratio, std::exp(-1.95 / 8.0), 0.01);
  EXPECT_EQ(held.pool.voices[0].pedalFade, 1.0f);
}

TEST(VoiceRails, ReservedRailsCoverEveryKeyAtHighRates) {
  for (float fs : {96000.0f, 192000.0f}) {
    VoiceRig rig(fs, {1.0f, 1.0f, 3.0f});  // widest unison: the lowest detune
    const float* before[3];
    for (int i = 0; i < 3; ++i) before[i] = rig.pool.voices[0].stringLoops[i].railA.data();
    for (int note : {0, 1, 5, 12, 21, 33, 45}) {
      rig.prepare(note);
      rig.pool.voices[0].startVoice(note, 0.5f, 1, 1.0f, 1.0f);
      // Every string got its whole loop: none was left silent for want of room.
      for (int i = 0; i < rig.pool.voices[0].stringCount; ++i)
        EXPECT_EQ(rig.pool.voices[0].stringLoops[i].railA.size(),
                  static_cast<size_t>(rig.pool.voices[0].stringLoops[i].railALength)) << fs << " note " << note;
      for (int i = 0; i < rig.pool.voices[0].stringCount; ++i)
        EXPECT_EQ(rig.pool.voices[0].stringLoops[i].railA.data(), before[i]) << fs << " note " << note;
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
