#include "engine/attack/attack_layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/strings/decay_time.h"
#include "engine/attack/design/attack_design.h"
#include "engine/attack_measure.h"
#include "engine/strings/string_lanes.h"

namespace oblanto {
namespace {

using test::cents;

double keyHz(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

AttackNote designKey(int note, float fs, float unisonWidth) {
  AttackNote e;
  const float f0 = static_cast<float>(keyHz(note));
  const float b0 = static_cast<float>(4e-5 * std::pow(2.0, (note - 21) / 22.0));
  EXPECT_TRUE(designAttackNote(e, f0, decayTime(static_cast<float>(note)), b0, 0.4f, fs, 1.0f, 1.0f, unisonWidth));
  return e;
}

double magnitude(const Biquad& s, double f, double fs) {
  const double w = 2.0 * M_PI * f / fs;
  const std::complex<double> z1 = std::polar(1.0, -w), z2 = std::polar(1.0, -2.0 * w);
  const double b0 = s.b0, b1 = s.b1, b2 = s.b2, a1 = s.a1, a2 = s.a2;
  return std::abs((b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2));
}

std::vector<float> render(AttackLayer& layer, int frames) {
  std::vector<float> out(static_cast<std::size_t>(frames));
  for (float& x : out) x = layer.nextSample();
  return out;
}

// The fixed chain: a fourth-order Butterworth low-pass at 2200 Hz, a sixth-order
// Butterworth high-pass at 80 Hz, and four body peaks whose centre gain is (1 + g)².
TEST(AttackLayer, PreparedChainHasItsCornersAndPeaks) {
  for (float fs : {44100.0f, 48000.0f, 96000.0f}) {
    AttackLayer layer;
    layer.prepare(fs, kMaxBlockFrames);
    EXPECT_EQ(layer.rate, fs);
    const Biquad* b = layer.biquads;
    const double halfPower = 1.0 / std::sqrt(2.0);
    EXPECT_NEAR(magnitude(b[0], 2200, fs) * magnitude(b[1], 2200, fs), halfPower, 2e-3) << fs;
    EXPECT_NEAR(magnitude(b[0], 300, fs) * magnitude(b[1], 300, fs), 1.0, 1e-3) << fs;
    EXPECT_LT(magnitude(b[0], 8800, fs) * magnitude(b[1], 8800, fs), 0.01) << fs;  // −48 dB two octaves up
    const double hp80 = magnitude(b[2], 80, fs) * magnitude(b[3], 80, fs) * magnitude(b[4], 80, fs);
    EXPECT_NEAR(hp80, halfPower, 2e-3) << fs;
    const double hp1k = magnitude(b[2], 1000, fs) * magnitude(b[3], 1000, fs) * magnitude(b[4], 1000, fs);
    EXPECT_NEAR(hp1k, 1.0, 1e-3) << fs;
    const double hp20 = magnitude(b[2], 20, fs) * magnitude(b[3], 20, fs) * magnitude(b[4], 20, fs);
    EXPECT_LT(hp20, 3e-4) << fs;  // −72 dB two octaves down

    struct Peak {
      int section;
      double f, g;
    };
    for (const Peak& p : {Peak{5, 95, 0.55}, Peak{6, 140, 0.35}, Peak{7, 210, 0.25}, Peak{8, 320, 0.15}}) {
      EXPECT_NEAR(magnitude(b[p.section], p.f, fs), (1 + p.g) * (1 + p.g), 2e-3) << fs << " " << p.f;
      EXPECT_NEAR(magnitude(b[p.section], 5000, fs), 1.0, 1e-3) << fs << " " << p.f;
    }
  }
}

TEST(AttackLayer, NonFiniteSectionsBecomeIdentity) {
  AttackLayer layer;
  layer.prepare(0.0f, kMaxBlockFrames);
  for (const Biquad& b : layer.biquads) {
    EXPECT_EQ(b.b0, 1.0f);
    EXPECT_EQ(b.b1, 0.0f);
    EXPECT_EQ(b.b2, 0.0f);
    EXPECT_EQ(b.a1, 0.0f);
    EXPECT_EQ(b.a2, 0.0f);
  }
}

TEST(AttackLayer, PrepareOnlyGrowsBuffers) {
  AttackLayer layer;
  layer.loops[0].ring.assign(10000, 0.5f);
  layer.loops[1].ring.assign(100, 0.25f);
  layer.prepare(48000.0f, kMaxBlockFrames);
  EXPECT_EQ(layer.loops[0].ring.size(), 10000u);
  EXPECT_EQ(layer.loops[0].ring[9999], 0.5f);
  ASSERT_EQ(layer.loops[1].ring.size(), 8192u);
  EXPECT_EQ(layer.loops[1].ring[99], 0.25f);
  EXPECT_EQ(layer.loops[1].ring[100], 0.0f);
  EXPECT_EQ(layer.loops[2].ring.size(), 8192u);
}

// With no unison spread every loop sits at 440 Hz, so each burst is the one seeded with
// llrint(440·997 + 1·311) = 438991, scaled by the strength and the loop's gain.
TEST(AttackLayer, StartLoadsLoopsAndBursts) {
  const float fs = 48000.0f;
  const AttackNote note = designKey(69, fs, 0.0f);
  AttackLayer layer;
  layer.prepare(fs, kMaxBlockFrames);
  const float* ringData = layer.loops[0].ring.data();

  ASSERT_TRUE(layer.start(note, 0.3f, 1.0f, 0.22f, 0.5f));
  EXPECT_EQ(layer.enabled, 1);
  EXPECT_EQ(layer.loopCount, 3);
  EXPECT_EQ(layer.finalEnabled, 0);
  EXPECT_FLOAT_EQ(layer.dcCoef, 1.0f - 6.2831853f / fs);
  EXPECT_EQ(layer.loops[0].ring.data(), ringData);  // nothing was reallocated

  float burst[kAttackBurstCapacity];
  const int n = makeExcitationBurst(burst, 512, 440.0f, 1.0f, fs, 438991);
  ASSERT_EQ(n, 48);
  for (int k = 0; k < 3; ++k) {
    const AttackLoop& loop = layer.loops[k];
    const AttackLoopDesign& s = note.loops[k];
    EXPECT_EQ(loop.delay, s.delay);
    EXPECT_EQ(loop.order, s.order);
    for (int j = 0; j <= s.order; ++j) EXPECT_EQ(loop.taps[j], s.taps[j] * 0.5f);
    EXPECT_EQ(loop.gain, 1.0f);
    EXPECT_EQ(loop.gainRate, 0.0f);
    EXPECT_EQ(loop.gainInterval, s.delay);
    EXPECT_EQ(loop.gainCountdown, s.delay);
    EXPECT_NEAR(loop.gainTarget, std::pow(10.0, -3.0 / (440.0 * 0.22)), 1e-6);
    EXPECT_EQ(layer.bursts[k].length(), 48);
    EXPECT_EQ(layer.bursts[k].position(), 0);
    NoiseBurst played = layer.bursts[k];  // as the loop will take it, sample by sample
    for (int j = 0; j < n; ++j) EXPECT_EQ(played.next(), burst[j] * (0.3f * note.gain[k])) << k << " " << j;
    EXPECT_EQ(played.next(), 0.0f);
  }
}

TEST(AttackLayer, StartClampsTapScaleAndDecay) {
  const float fs = 44100.0f;
  const AttackNote note = designKey(60, fs, 1.0f);
  struct Case {
    float tapScale, expectScale, decay, expectDecay;
  };
  for (const Case& c : {Case{0.1f, 0.25f, 0.01f, 0.05f}, Case{2.0f, 1.0f, 1.0f, 1.0f}, Case{0.7f, 0.7f, 0.22f, 0.22f}}) {
    AttackLayer layer;
    layer.prepare(fs, kMaxBlockFrames);
    ASSERT_TRUE(layer.start(note, 1.0f, 1.0f, c.decay, c.tapScale));
    for (int k = 0; k < layer.loopCount; ++k) {
      EXPECT_EQ(layer.loops[k].taps[0], note.loops[k].taps[0] * c.expectScale);
      const double f = note.loops[k].frequency;
      EXPECT_NEAR(layer.loops[k].gainTarget, std::pow(10.0, -3.0 / (f * c.expectDecay)), 1e-6);
    }
  }
}

TEST(AttackLayer, StartSkipsInvalidLoopsAndEmptyNotes) {
  const float fs = 48000.0f;
  AttackNote note = designKey(69, fs, 1.0f);
  note.loops[1].valid = 0;
  AttackLayer layer;
  layer.prepare(fs, kMaxBlockFrames);
  ASSERT_TRUE(layer.start(note, 1.0f, 1.0f, 0.22f, 1.0f));
  EXPECT_EQ(layer.loopCount, 2);
  EXPECT_EQ(layer.loops[1].delay, note.loops[2].delay);  // the third design fills the second loop
  const long long seed = std::llrint(static_cast<double>(note.loops[2].frequency) * 997.0 + 311.0);
  float burst[kAttackBurstCapacity];
  makeExcitationBurst(burst, 512, note.loops[2].frequency, 1.0f, fs, seed);
  NoiseBurst played = layer.bursts[1];
  for (int j = 0; j < 10; ++j) played.next();
  EXPECT_EQ(played.next(), burst[10] * note.gain[2]);

  EXPECT_FALSE(layer.start(AttackNote{}, 1.0f, 1.0f, 0.22f, 1.0f));
  EXPECT_EQ(layer.enabled, 0);
  EXPECT_EQ(layer.loopCount, 0);
  EXPECT_EQ(layer.nextSample(), 0.0f);

  // A layer that was never prepared has no buffers, and the audio thread must not make them.
  AttackLayer bare;
  bare.rate = fs;
  EXPECT_FALSE(bare.start(note, 1.0f, 1.0f, 0.22f, 1.0f));
  EXPECT_TRUE(bare.loops[0].ring.empty());
}

TEST(AttackLayer, LowKeysGetTheBassPeak) {
  const float fs = 48000.0f;
  AttackLayer layer;
  layer.prepare(fs, kMaxBlockFrames);
  ASSERT_TRUE(layer.start(designKey(33, fs, 1.0f), 1.0f, 1.0f, 0.22f, 1.0f));  // 55 Hz
  EXPECT_EQ(layer.finalEnabled, 1);
  EXPECT_NEAR(magnitude(layer.finalBiquad, 110, fs), 1.6 * 1.6, 2e-3);
  ASSERT_TRUE(layer.start(designKey(45, fs, 1.0f), 1.0f, 1.0f, 0.22f, 1.0f));  // 110 Hz
  EXPECT_EQ(layer.finalEnabled, 0);
}

// A started layer plucks: a tone at the key's pitch that dies away. The loop's 1 Hz DC
// blocker leads the phase a little and raises the pitch by about 1/(2π) Hz, and the output
// filters tilt the spectrum; together that stays within a few cents above 100 Hz.
TEST(AttackLayer, RendersADecayingToneAtThePitch) {
  const float fs = 48000.0f;
  for (int key : {45, 57, 69, 81, 93}) {
    AttackLayer layer;
    layer.prepare(fs, kMaxBlockFrames);
    ASSERT_TRUE(layer.start(designKey(key, fs, 0.0f), 0.5f, 1.5f, 0.22f, 1.0f));
    const std::vector<float> out = render(layer, static_cast<int>(fs));
    for (float x : out) ASSERT_TRUE(std::isfinite(x)) << key;
    const double f0 = keyHz(key);
    const double peak = test::spectralPeak(out, f0, fs, 20.0);
    std::printf("[ attack   ] key %d: rendered pitch %+.3f cents\n", key, cents(peak, f0));
    EXPECT_LT(std::fabs(cents(peak, f0)), 3.0) << key;
    const double early = test::rms(out, 0, 4800), late = test::rms(out, 38400, 43200);
    EXPECT_GT(early, 1e-3) << key;
    EXPECT_LT(late, 0.7 * early) << key;
  }
}

// Running a designed loop on its own (ring, taps and delay only) rings at its target: a
// check of the tuning in the time domain, independent of the phase arithmetic.
TEST(AttackLayer, BareLoopRingsAtItsTarget) {
  double worst = 0.0;
  for (float fs : {44100.0f, 96000.0f}) {
    for (int key : {21, 40, 64, 88, 101}) {
      const AttackNote note = designKey(key, fs, 1.0f);
      const AttackLoopDesign& s = note.loops[0];
      std::vector<float> ring(kAttackRingSize, 0.0f), out(static_cast<std::size_t>(fs / 2));
      int w = 0;
      for (std::size_t t = 0; t < out.size(); ++t) {
        float acc = 0.0f;
        for (int j = 0; j <= s.order; ++j) acc += s.taps[j] * ring[(w - s.delay - j + 2 * kAttackRingSize) % kAttackRingSize];
        const float y = acc + (t < 8 ? 1.0f : 0.0f);
        ring[w] = y;
        w = (w + 1) % kAttackRingSize;
        out[t] = y;
      }
      const double peak = test::spectralPeak(out, s.frequency, fs, 20.0);
      EXPECT_LT(std::fabs(cents(peak, s.frequency)), 0.5) << key << " at " << fs;
      worst = std::max(worst, std::fabs(cents(peak, s.frequency)));
    }
  }
  std::printf("[ attack   ] bare loops: worst spectral-peak error %.4f cents\n", worst);
}

// Once released (beginRelease sets gainRate), each loop's gain glides to its per-period
// target and the tone dies within about 0.22 s instead of ringing on.
TEST(AttackLayer, ReleaseGlideShortensTheTone) {
  const float fs = 48000.0f;
  const AttackNote note = designKey(60, fs, 1.0f);
  AttackLayer held, released;
  held.prepare(fs, kMaxBlockFrames);
  released.prepare(fs, kMaxBlockFrames);
  ASSERT_TRUE(held.start(note, 0.5f, 1.0f, 0.22f, 1.0f));
  ASSERT_TRUE(released.start(note, 0.5f, 1.0f, 0.22f, 1.0f));
  for (int k = 0; k < released.loopCount; ++k) released.loops[k].gainRate = 0.25f;
  const std::vector<float> a = render(held, 19200), b = render(released, 19200);
  const double ratio = test::rms(b, 14400, 19200) / test::rms(a, 14400, 19200);
  EXPECT_LT(20.0 * std::log10(ratio), -40.0);
  for (int k = 0; k < released.loopCount; ++k) {
    EXPECT_NEAR(released.loops[k].gain, released.loops[k].gainTarget, 1e-4);
    EXPECT_EQ(held.loops[k].gain, 1.0f);
  }
}

TEST(AttackLayer, NonFiniteLoopStartsAgainFromSilence) {
  const float fs = 48000.0f;
  AttackLayer layer;
  layer.prepare(fs, kMaxBlockFrames);
  ASSERT_TRUE(layer.start(designKey(69, fs, 1.0f), 0.5f, 1.0f, 0.22f, 1.0f));
  render(layer, 1000);  // the bursts are over
  AttackLoop& loop = layer.loops[0];
  const int next = (loop.writePos - loop.delay + kAttackRingSize) % kAttackRingSize;
  loop.ring[next] = NAN;

  const float y = layer.nextSample();
  EXPECT_TRUE(std::isfinite(y));
  EXPECT_EQ(loop.dcIn, 0.0f);
  EXPECT_EQ(loop.dcOut, 0.0f);
  EXPECT_TRUE(std::all_of(loop.ring.begin(), loop.ring.end(), [](float v) { return v == 0.0f; }));
  // The other loops keep ringing and the output stays finite.
  EXPECT_TRUE(std::any_of(layer.loops[1].ring.begin(), layer.loops[1].ring.end(), [](float v) { return v != 0.0f; }));
  const std::vector<float> after = render(layer, 2000);
  for (float x : after) ASSERT_TRUE(std::isfinite(x));
  EXPECT_GT(test::rms(after, 0, 2000), 1e-5);
}

TEST(AttackLayer, NonFiniteSectionPassesSilenceOn) {
  const float fs = 48000.0f;
  AttackLayer layer;
  layer.prepare(fs, kMaxBlockFrames);
  ASSERT_TRUE(layer.start(designKey(69, fs, 1.0f), 0.5f, 1.0f, 0.22f, 1.0f));
  render(layer, 500);
  layer.biquads[4].y1 = INFINITY;
  const std::vector<float> out = render(layer, 24000);
  for (float x : out) ASSERT_TRUE(std::isfinite(x));
  // The poisoned section keeps its raw state, so everything after it hears 0 and rings out.
  EXPECT_LT(test::rms(out, 19200, 24000), 1e-6);

  // A non-finite last section makes the sample 0.
  AttackLayer low;
  low.prepare(fs, kMaxBlockFrames);
  ASSERT_TRUE(low.start(designKey(33, fs, 1.0f), 0.5f, 1.0f, 0.22f, 1.0f));
  ASSERT_EQ(low.finalEnabled, 1);
  render(low, 100);
  low.finalBiquad.y1 = NAN;
  EXPECT_EQ(low.nextSample(), 0.0f);
}

// A voice start clears only the part of a ring its loop reads before writing it: a layer whose
// rings hold an earlier note sounds, to the bit, as a fresh one, for the lowest key's long
// loops and a middle key's short ones, and on past the point where the rings wrap.
TEST(AttackLayer, AUsedRingSoundsAsAFreshOne) {
  const float fs = 48000.0f;
  for (int key : {21, 69}) {
    const AttackNote note = designKey(key, fs, 1.0f);
    AttackLayer fresh, used;
    fresh.prepare(fs, kMaxBlockFrames);
    used.prepare(fs, kMaxBlockFrames);
    for (AttackLoop& loop : used.loops) std::fill(loop.ring.begin(), loop.ring.end(), 0.5f);
    ASSERT_TRUE(fresh.start(note, 1.0f, 1.0f, 0.22f, 1.0f));
    ASSERT_TRUE(used.start(note, 1.0f, 1.0f, 0.22f, 1.0f));
    float peak = 0.0f;
    for (int i = 0; i < 2 * kAttackRingSize + 100; ++i) {
      const float a = fresh.nextSample(), b = used.nextSample();
      peak = std::max(peak, std::fabs(a));
      ASSERT_EQ(a, b) << "key " << key << ", sample " << i;
    }
    EXPECT_GT(peak, 1e-3f) << key;
  }
}

// A layer started again, with another burst length, mid-way through a note sounds, to the
// bit, as a fresh one: nothing of the earlier bursts (their shared window cosines among
// them) carries over.
TEST(AttackLayer, ALayerStartedAgainSoundsAsAFreshOne) {
  const float fs = 96000.0f;
  const AttackNote first = designKey(60, fs, 1.0f), second = designKey(64, fs, 1.0f);
  for (float burstMs : {0.5f, 1.0f, 2.0f}) {
    AttackLayer fresh, used;
    fresh.prepare(fs, kMaxBlockFrames);
    used.prepare(fs, kMaxBlockFrames);
    ASSERT_TRUE(used.start(first, 1.0f, 1.3f, 0.22f, 1.0f));
    std::vector<float> a(64), b(64);
    used.process(b.data(), 64);
    ASSERT_TRUE(fresh.start(second, 1.0f, burstMs, 0.22f, 1.0f));
    ASSERT_TRUE(used.start(second, 1.0f, burstMs, 0.22f, 1.0f));
    for (int block = 0; block < 8; ++block) {
      fresh.process(a.data(), 64);
      used.process(b.data(), 64);
      for (int i = 0; i < 64; ++i) ASSERT_EQ(a[i], b[i]) << burstMs << " ms, sample " << block * 64 + i;
    }
  }
}

// Until a loop's window reaches the first sample the loop wrote, the layer takes its sum as 0
// without reading the ring: to the bit what reading the silent window gives, at both rates,
// for a low key whose loops wait longer than a block and a high one whose loops do not.
TEST(AttackLayer, ASkippedSilentWindowSoundsAsOneRead) {
  for (float fs : {48000.0f, 96000.0f}) {
    for (int key : {33, 69, 96}) {
      const AttackNote note = designKey(key, fs, 1.0f);
      AttackLayer skipping, reading;
      skipping.prepare(fs, kMaxBlockFrames);
      reading.prepare(fs, kMaxBlockFrames);
      ASSERT_TRUE(skipping.start(note, 1.0f, 1.0f, 0.22f, 1.0f));
      ASSERT_TRUE(reading.start(note, 1.0f, 1.0f, 0.22f, 1.0f));
      for (int k = 0; k < reading.loopCount; ++k) {
        EXPECT_EQ(skipping.loops[k].silentWindow, skipping.loops[k].delay) << key;
        reading.loops[k].silentWindow = 0;  // its fresh ring is silent throughout
      }
      std::vector<float> a(64), b(64);
      float peak = 0.0f;
      for (int block = 0; block < 40; ++block) {
        skipping.process(a.data(), 64);
        reading.process(b.data(), 64);
        for (int i = 0; i < 64; ++i) {
          peak = std::max(peak, std::fabs(a[i]));
          ASSERT_EQ(a[i], b[i]) << fs << " Hz, key " << key << ", sample " << block * 64 + i;
        }
      }
      EXPECT_GT(peak, 1e-3f) << key;
    }
  }
}

}  // namespace
}  // namespace oblanto

namespace oblanto {
namespace {

// The fixed chain over runs of any length sounds, to the bit, as its sections taken one
// after another sample by sample (a non-finite section output going on as silence): with and
// without the bass peak, runs from one frame to a whole chunk.
TEST(AttackLayer, RunsOfAnyLengthSoundAsTheSectionsSampleBySample) {
  for (int key : {22, 69}) {
    const AttackNote note = designKey(key, 48000.0f, 1.0f);
    AttackLayer layer, reference;
    layer.prepare(48000.0f, 64);
    reference.prepare(48000.0f, 64);
    ASSERT_TRUE(layer.start(note, 0.4f, 1.0f, 0.22f, 1.0f));
    ASSERT_TRUE(reference.start(note, 0.4f, 1.0f, 0.22f, 1.0f));
    EXPECT_EQ(layer.finalEnabled != 0, key == 22);
    const int runs[] = {1, 7, 64, 13, 3, 64, 40, 2};
    float out[64];
    int t = 0, differing = 0;
    for (int k = 0; k < 60; ++k) {
      const int frames = runs[k % std::size(runs)];
      layer.process(out, frames);
      for (int i = 0; i < frames; ++i, ++t) {
        float y = reference.loopsSample();
        for (Biquad& bq : reference.biquads) {
          y = processBiquad(bq, y);
          if (!std::isfinite(y)) y = 0.0f;
        }
        if (reference.finalEnabled) {
          y = processBiquad(reference.finalBiquad, y);
          if (!std::isfinite(y)) y = 0.0f;
        }
        differing += std::memcmp(&y, &out[i], sizeof y) != 0;
      }
    }
    EXPECT_EQ(differing, 0) << "key " << key << ", " << t << " samples";
    for (int j = 0; j < kAttackBiquads; ++j) {
      EXPECT_EQ(layer.biquads[j].y1, reference.biquads[j].y1) << j;
      EXPECT_EQ(layer.biquads[j].x2, reference.biquads[j].x2) << j;
    }
  }
}

}  // namespace
}  // namespace oblanto

namespace oblanto {
namespace {

// The loops' tap sums on every instruction set the strings run on give the layer's sound to
// the bit as the baseline's lanes: past the ring's end (the windows that wrap) and with the
// bass peak.
TEST(AttackLayer, EveryInstructionSetSoundsTheSame) {
  using Set = StringLanes::InstructionSet;
  const Set before = StringLanes::instructionSet();
  auto render = [](Set set, int key) {
    StringLanes::useForTesting(set);
    AttackLayer layer;
    layer.prepare(48000.0f, 64);
    EXPECT_TRUE(layer.start(designKey(key, 48000.0f, 1.0f), 0.5f, 1.0f, 0.22f, 1.0f));
    std::vector<float> out(static_cast<std::size_t>(kAttackRingSize + 2000));
    for (std::size_t t = 0; t < out.size(); t += 64) layer.process(out.data() + t, static_cast<int>(std::min<std::size_t>(64, out.size() - t)));
    return out;
  };
  for (int key : {22, 64, 100}) {
    const std::vector<float> plain = render(Set::Scalar, key);
    float peak = 0.0f;
    for (std::size_t t = kAttackRingSize; t < plain.size(); ++t) peak = std::max(peak, std::fabs(plain[t]));
    EXPECT_GT(peak, 0.0f) << "key " << key << " still sounds past the ring's end";
    for (Set set : {Set::Sse2, Set::Avx2, Set::Avx512}) {
      if (!StringLanes::available(set)) continue;
      const std::vector<float> x = render(set, key);
      EXPECT_EQ(std::memcmp(x.data(), plain.data(), x.size() * sizeof(float)), 0)
          << "key " << key << ", instruction set " << static_cast<int>(set);
    }
  }
  StringLanes::useForTesting(before);
}

// A layer cleared once it has stopped starts, to the bit, as a fresh one, from rings that
// hold an earlier note throughout; a layer started again without being cleared, after its
// loops have gone round their rings, still clears what it reads; and a second clearing in a
// row changes nothing. For two keys' designs and one with the widest filter a loop may have
// (129 taps, so the start reads the whole top a clearing zeroes).
TEST(AttackLayer, AClearedLayerStartsAsAFreshOne) {
  const float fs = 48000.0f;
  for (int key : {21, 69, 0}) {
    AttackNote note = designKey(key == 0 ? 69 : key, fs, 1.0f);
    if (key == 0) {
      for (AttackLoopDesign& loop : note.loops) {
        loop.order = kAttackMaxTaps - 1;
        for (float& tap : loop.taps) tap = 0.99f / kAttackMaxTaps;
      }
    }
    AttackLayer fresh, used;
    fresh.prepare(fs, kMaxBlockFrames);
    used.prepare(fs, kMaxBlockFrames);
    for (AttackLoop& loop : used.loops) std::fill(loop.ring.begin(), loop.ring.end(), 0.5f);
    for (int round = 0; round < 3; ++round) {
      if (round != 1) used.clearForNextStart();
      if (round == 2) used.clearForNextStart();
      ASSERT_TRUE(fresh.start(note, 1.0f, 1.0f, 0.22f, 1.0f));
      ASSERT_TRUE(used.start(note, 1.0f, 1.0f, 0.22f, 1.0f));
      float peak = 0.0f;
      for (int i = 0; i < 2 * kAttackRingSize + 100; ++i) {
        const float a = fresh.nextSample(), b = used.nextSample();
        peak = std::max(peak, std::fabs(a));
        ASSERT_EQ(a, b) << "key " << key << ", round " << round << ", sample " << i;
      }
      EXPECT_GT(peak, 1e-3f) << key;
    }
  }
}

// A loop with a tap that is not finite, wherever it lies among the taps, reads its window
// from the start (a silent window's sum is not 0 then); loops with finite taps skip it. Also
// the taps come scaled, oldest first behind the padding zeros, for every order.
TEST(AttackLayer, ALoopWithATapThatIsNotFiniteReadsItsWindow) {
  const float fs = 48000.0f;
  const AttackNote base = designKey(69, fs, 1.0f);
  const float bad[] = {NAN, INFINITY, -INFINITY};
  for (int order : {0, 2, 3, 26, 70, kAttackMaxTaps - 1}) {
    for (int at : {0, 1, order / 2, order - 1, order}) {
      if (at < 0 || at > order) continue;
      for (float value : bad) {
        AttackNote note = base;
        for (AttackLoopDesign& loop : note.loops) {
          loop.order = order;
          for (int j = 0; j < kAttackMaxTaps; ++j) loop.taps[j] = j <= order ? 0.9f / (order + 1) + 1e-4f * j : 0.0f;
        }
        note.loops[1].taps[at] = value;
        AttackLayer layer;
        layer.prepare(fs, kMaxBlockFrames);
        ASSERT_TRUE(layer.start(note, 1.0f, 1.0f, 0.22f, 0.5f));
        ASSERT_EQ(layer.loopCount, 3);
        for (int k = 0; k < 3; ++k) {
          const AttackLoop& loop = layer.loops[k];
          EXPECT_EQ(loop.silentWindow, k == 1 ? 0 : loop.delay) << "order " << order << ", tap " << at << ", loop " << k;
          const int width = loop.tapBlocks * kAttackTapBlockSize;
          ASSERT_EQ(width % kAttackTapBlockSize, 0);
          ASSERT_GE(width, order + 1);
          ASSERT_LT(width - (order + 1), kAttackTapBlockSize);
          const int padding = width - (order + 1);
          for (int i = 0; i < padding; ++i) ASSERT_EQ(loop.tapsOldestFirst[i], 0.0f);
          for (int j = 0; j <= order; ++j) {
            const float want = note.loops[k].taps[j] * 0.5f;
            const float got = loop.tapsOldestFirst[padding + order - j];
            ASSERT_TRUE(std::memcmp(&want, &got, sizeof want) == 0) << "order " << order << ", tap " << j;
            ASSERT_TRUE(std::memcmp(&want, &loop.taps[j], sizeof want) == 0) << "order " << order << ", tap " << j;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace oblanto

namespace oblanto {
namespace {

// Layers whose fixed chains run side by side, one to a lane, sound to the bit as each run on
// its own, on every instruction set: with and without the bass peak, runs of different
// lengths in one call (none, short, a whole chunk, longer than one tile), a non-finite input
// that goes on as silence, and more layers than a register holds.
TEST(AttackLayer, ChainsTogetherSoundAsEachAlone) {
  using Set = StringLanes::InstructionSet;
  const Set before = StringLanes::instructionSet();
  const int keys[] = {22, 60, 30, 96, 45, 72, 24, 81, 33, 64, 52, 88, 21, 69, 40, 100, 27, 57};
  const int runs[] = {64, 13, 0, 64, 1, 40, 100, 7, 64, 3};
  for (Set set : {Set::Scalar, Set::Sse2, Set::Avx2, Set::Avx512}) {
    if (!StringLanes::available(set)) continue;
    StringLanes::useForTesting(set);
    for (int count : {2, 3, 5, 9, 16, 18}) {
      std::vector<AttackLayer> together(static_cast<std::size_t>(count)), alone(static_cast<std::size_t>(count));
      for (int i = 0; i < count; ++i) {
        const AttackNote note = designKey(keys[i], 48000.0f, 1.0f);
        for (AttackLayer* layer : {&together[i], &alone[i]}) {
          layer->prepare(48000.0f, 64);
          ASSERT_TRUE(layer->start(note, 0.6f, 1.0f, 0.22f, 1.0f));
        }
      }
      std::vector<float> a(static_cast<std::size_t>(count) * 128), b(a.size());
      int differing = 0;
      for (int call = 0; call < 24; ++call) {
        std::vector<AttackLayer*> layers;
        std::vector<float*> outs;
        std::vector<int> frames;
        for (int i = 0; i < count; ++i) {
          const int n = runs[(call + 3 * i) % std::size(runs)];
          float* x = a.data() + 128 * i;
          float* y = b.data() + 128 * i;
          ASSERT_TRUE(together[i].processLoops(x, n));
          ASSERT_TRUE(alone[i].processLoops(y, n));
          if (call == 5 && i == 1 && n > 2) x[2] = y[2] = std::numeric_limits<float>::quiet_NaN();
          alone[i].processChain(y, n);
          layers.push_back(&together[i]);
          outs.push_back(x);
          frames.push_back(n);
        }
        AttackLayer::processChainsTogether(layers.data(), outs.data(), frames.data(), count);
        for (int i = 0; i < count; ++i) {
          differing += std::memcmp(a.data() + 128 * i, b.data() + 128 * i, sizeof(float) * frames[i]) != 0;
        }
      }
      EXPECT_EQ(differing, 0) << count << " layers, instruction set " << static_cast<int>(set);
      for (int i = 0; i < count; ++i) {
        for (int j = 0; j < kAttackBiquads; ++j) {
          const Biquad &p = together[i].biquads[j], &q = alone[i].biquads[j];
          EXPECT_EQ(std::memcmp(&p, &q, sizeof p), 0) << "layer " << i << ", section " << j;
        }
        EXPECT_EQ(std::memcmp(&together[i].finalBiquad, &alone[i].finalBiquad, sizeof(Biquad)), 0) << "layer " << i;
      }
    }
  }
  StringLanes::useForTesting(before);
}

}  // namespace
}  // namespace oblanto

namespace oblanto {
namespace {

// A layer whose first runs pass while its loops' windows are still silent, released after
// them, sounds to the bit as one stepped a sample at a time: the loops' period counts, write
// positions and blockers come out of the silent runs as the samples would leave them, so the
// release glide falls on the same samples.
TEST(AttackLayer, AReleaseAfterSilentRunsGlidesOnTheSameSamples) {
  for (int key : {48, 60, 84, 96}) {
    for (int releaseAfter : {1, 2, 3}) {
      const AttackNote note = designKey(key, 48000.0f, 1.0f);
      AttackLayer runs, steps;
      for (AttackLayer* layer : {&runs, &steps}) {
        layer->prepare(48000.0f, 64);
        ASSERT_TRUE(layer->start(note, 0.5f, 1.0f, 0.22f, 1.0f));
      }
      const int lengths[] = {37, 64, 5, 64, 23, 64, 64};
      std::vector<float> a, b;
      for (int r = 0; r < 40; ++r) {
        const int n = lengths[r % std::size(lengths)];
        if (r == releaseAfter) {
          runs.release(0.3f);
          steps.release(0.3f);
        }
        float out[64];
        runs.process(out, n);
        a.insert(a.end(), out, out + n);
        for (int i = 0; i < n; ++i) b.push_back(steps.nextSample());
      }
      ASSERT_EQ(a.size(), b.size());
      EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0) << "key " << key << ", released after run " << releaseAfter;
    }
  }
}

}  // namespace
}  // namespace oblanto
