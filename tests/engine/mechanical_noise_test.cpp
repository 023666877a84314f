#include "engine/noise/mechanical_noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "support/golden.h"

namespace oblanto {
namespace {

constexpr float kFs = 48000.0f;

std::unique_ptr<MechanicalNoise> makeNoise(float fs = kFs) {
  auto noise = std::make_unique<MechanicalNoise>();
  noise->sampleRate = fs;
  noise->clearSlots();
  return noise;
}

// A key release at A0 as the voice pool fires it: full velocity, damper level 1, strength 1.
void startDamperEvent(MechanicalNoise& noise, int slot) {
  noise.startEvent(slot, 900.0f, 0.9f, 0.05f, 5000.0f);
  const float level = (1.0f * 0.55f + 0.45f) * (1.0f * 0.85f) * 1.0f * 1.0f;
  const float p = ((static_cast<float>((noise.rngState >> 9) & 1023u) / 1023.0f) - 0.5f) * 0.5f;
  noise.slots[slot].gainL = (0.5f - p) * level;
  noise.slots[slot].gainR = (0.5f + p) * level;
}

struct PedalEvent {
  bool pressed;
  double thumpHz;
  double thumpTau;  // seconds
};

// The sustain pedal's event as the voice pool fires it, with pedal level 1.
void startPedalEvent(MechanicalNoise& noise, int slot, bool pressed) {
  const float fs = noise.sampleRate;
  if (pressed) {
    noise.startEvent(slot, 780.0f, 1.1f, 0.055f, 3200.0f);
  } else {
    noise.startEvent(slot, 1300.0f, 1.0f, 0.03f, 4200.0f);
  }
  NoiseEvent& e = noise.slots[slot];
  e.toneLevel = pressed ? 0.3f : 0.15f;
  e.toneInc = (pressed ? 389.5575f : 464.95572f) / fs;
  e.toneDecay = std::exp(-1.0f / (fs * (pressed ? 0.07f : 0.045f)));
  e.toneAmp = 1.0f;
  e.gainL = pressed ? 0.16f * 0.6f : 0.112f * 0.62f;
  e.gainR = pressed ? 0.16f * 0.55f : 0.112f * 0.55f;
}

std::vector<float> renderMono(MechanicalNoise& noise, int n) {
  std::vector<float> out(static_cast<size_t>(n), 0.0f);
  for (int i = 0; i < n; i += 64) noise.renderNoise(out.data() + i, nullptr, std::min(64, n - i));
  return out;
}

TEST(MechanicalNoiseTest, DamperNoiseFallsSixtyDecibelsInItsDecayTime) {
  // Average the energy of 16 events so the noise's own fluctuation averages out.
  const int window = 240;  // 5 ms
  const int windows = 12;  // 0 .. 60 ms
  std::vector<double> energy(windows, 0.0);
  auto noise = makeNoise();
  for (int run = 0; run < 16; ++run) {
    startDamperEvent(*noise, run % kNoiseSlots);
    const std::vector<float> out = renderMono(*noise, window * windows);
    for (int w = 0; w < windows; ++w)
      for (int i = w * window; i < (w + 1) * window; ++i) energy[w] += double(out[i]) * out[i];
    renderMono(*noise, 1200);  // let it finish before the next one
    ASSERT_EQ(noise->slots[run % kNoiseSlots].active, 0);
  }
  // Least-squares slope of the level in dB over windows 1..10 (the attack is over by then).
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  const int first = 1, last = 10;
  for (int w = first; w <= last; ++w) {
    const double t = (w + 0.5) * window / kFs;
    const double db = 10.0 * std::log10(energy[w]);
    sx += t;
    sy += db;
    sxx += t * t;
    sxy += t * db;
  }
  const double n = last - first + 1;
  const double dbPerSecond = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  const double t60 = -60.0 / dbPerSecond;
  if (gPrintGolden) std::printf("damper event T60 %.4f s\n", t60);
  EXPECT_NEAR(t60, 0.05, 0.0015);
}

TEST(MechanicalNoiseTest, EventEndsOnceTheNoiseIsEightyDecibelsDown) {
  struct Case {
    float decaySeconds;
    float usedSeconds;
  };
  // 80 dB takes 4/3 of the 60 dB time; very short times are held at 4 ms.
  const Case cases[] = {{0.05f, 0.05f}, {0.004f, 0.004f}, {0.001f, 0.004f}, {-1.0f, 0.004f}, {NAN, 0.004f}};
  for (const Case& c : cases) {
    auto noise = makeNoise();
    noise->startEvent(3, 900.0f, 0.9f, c.decaySeconds, 5000.0f);
    const int end = static_cast<int>(c.usedSeconds * kFs * 4.0f / 3.0f);
    std::vector<float> buf(static_cast<size_t>(end + 8), 0.0f);
    noise->renderNoise(buf.data(), nullptr, end - 4);
    EXPECT_EQ(noise->slots[3].active, 1) << c.decaySeconds;
    noise->renderNoise(buf.data(), nullptr, 12);
    EXPECT_EQ(noise->slots[3].active, 0) << c.decaySeconds;
  }
}

// The same events rendered from the same noise state give bit-identical output exactly when
// the settings they end up using are the same.
TEST(MechanicalNoiseTest, ShortDecayAndLowResonanceAreHeldAtTheirFloors) {
  struct Case {
    float qA, tA, qB, tB;
    bool same;
  };
  const Case cases[] = {
      {0.1f, 0.05f, 0.3f, 0.05f, true},   // Q below 0.3 uses 0.3
      {0.0f, 0.05f, 0.3f, 0.05f, true},
      {0.5f, 0.05f, 0.3f, 0.05f, false},
      {0.9f, 0.001f, 0.9f, 0.004f, true},  // T below 4 ms uses 4 ms
      {0.9f, 0.005f, 0.9f, 0.004f, false},
  };
  for (const Case& c : cases) {
    auto a = makeNoise();
    auto b = makeNoise();
    a->startEvent(0, 900.0f, c.qA, c.tA, 5000.0f);
    b->startEvent(0, 900.0f, c.qB, c.tB, 5000.0f);
    a->slots[0].gainL = b->slots[0].gainL = 1.0f;
    const std::vector<float> outA = renderMono(*a, 480);
    const std::vector<float> outB = renderMono(*b, 480);
    EXPECT_EQ(outA == outB, c.same) << c.qA << " " << c.tA;
  }
}

// Frequency from the interpolated zero crossings of a stretch of the signal.
double zeroCrossingHz(const std::vector<float>& x, size_t from, size_t to, double fs) {
  double firstCross = -1, lastCross = -1;
  int crossings = 0;
  for (size_t i = from + 1; i < to; ++i) {
    if ((x[i - 1] < 0.0f) != (x[i] < 0.0f)) {
      const double t = double(i - 1) + x[i - 1] / double(x[i - 1] - x[i]);
      if (firstCross < 0) firstCross = t;
      lastCross = t;
      ++crossings;
    }
  }
  return (crossings - 1) / 2.0 / ((lastCross - firstCross) / fs);
}

double peakIn(const std::vector<float>& x, size_t from, size_t to) {
  double p = 0;
  for (size_t i = from; i < to; ++i) p = std::max(p, double(std::fabs(x[i])));
  return p;
}

TEST(MechanicalNoiseTest, PedalThumpFrequencyAndDecay) {
  const PedalEvent cases[] = {{true, 62.0, 0.07}, {false, 74.0, 0.045}};
  for (float fs : {44100.0f, 48000.0f}) {
    for (const PedalEvent& c : cases) {
      auto noise = makeNoise(fs);
      startPedalEvent(*noise, 2, c.pressed);
      const std::vector<float> out = renderMono(*noise, static_cast<int>(0.4f * fs));
      // After 100 ms the noise is over 100 dB down; only the thump is left.
      const size_t from = static_cast<size_t>(0.1 * fs), to = static_cast<size_t>(0.35 * fs);
      const double hz = zeroCrossingHz(out, from, to, fs);
      if (gPrintGolden) std::printf("fs %.0f pedal %d thump %.4f Hz\n", fs, c.pressed, hz);
      EXPECT_NEAR(hz, c.thumpHz, 0.02) << fs << " " << c.pressed;
      // One-pole decay of the thump: peaks 100 ms apart differ by exp(-0.1/tau).
      const size_t period = static_cast<size_t>(fs / c.thumpHz) + 2;
      const size_t t1 = static_cast<size_t>(0.1 * fs), t2 = static_cast<size_t>(0.2 * fs);
      const double ratio = peakIn(out, t2, t2 + period) / peakIn(out, t1, t1 + period);
      EXPECT_NEAR(ratio, std::exp(-0.1 / c.thumpTau), 0.02) << fs << " " << c.pressed;
    }
  }
}

TEST(MechanicalNoiseTest, MonoFoldsBothSidesIntoLeft) {
  auto stereo = makeNoise();
  auto mono = makeNoise();
  for (MechanicalNoise* n : {stereo.get(), mono.get()}) {
    startDamperEvent(*n, 0);
    startPedalEvent(*n, 1, true);
    n->slots[0].gainR = 0.05f;  // make the sides clearly different
  }
  const int len = 2048;
  std::vector<float> l(len, 0.0f), r(len, 0.0f), m(len, 0.0f);
  for (int i = 0; i < len; i += 64) {
    stereo->renderNoise(l.data() + i, r.data() + i, 64);
    mono->renderNoise(m.data() + i, nullptr, 64);
  }
  double diff = 0;
  for (int i = 0; i < len; ++i) {
    ASSERT_EQ(m[i], l[i] + r[i]) << i;
    diff += std::fabs(double(l[i]) - r[i]);
  }
  EXPECT_GT(diff, 1.0);
}

TEST(MechanicalNoiseTest, AddsIntoTheBuffersAndStaysQuietWhenIdle) {
  auto a = makeNoise();
  auto b = makeNoise();
  std::vector<float> l(256, 0.25f), r(256, -0.25f);
  a->renderNoise(l.data(), r.data(), 256);  // nothing active: untouched
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(l[i] == 0.25f && r[i] == -0.25f);

  startDamperEvent(*a, 5);
  startDamperEvent(*b, 5);
  std::vector<float> l0(256, 0.0f), r0(256, 0.0f);
  a->renderNoise(l.data(), r.data(), 256);
  b->renderNoise(l0.data(), r0.data(), 256);
  for (int i = 0; i < 256; ++i) {
    ASSERT_NEAR(l[i] - 0.25f, l0[i], 1e-6f);
    ASSERT_NEAR(r[i] + 0.25f, r0[i], 1e-6f);
  }

  a->nextSlot = 5;
  a->clearSlots();
  EXPECT_EQ(a->nextSlot, 0);
  std::vector<float> z(256, 0.0f);
  a->renderNoise(z.data(), nullptr, 256);
  for (float v : z) ASSERT_EQ(v, 0.0f);
}

}  // namespace
}  // namespace oblanto
