#include "engine/body/body_mode_table.h"

#include <cmath>
#include <complex>
#include <cstdint>

#include "engine/dsp/math.h"

namespace oblanto {
namespace {


// The pseudo-random generator of the mode table: x <- 1664525·x + 1013904223 (mod 2^32).
// Its outputs alternate between odd and even, which sets the alternating mode signs.
inline uint32_t nextRandom(uint32_t& x) noexcept {
  x = 1664525u * x + 1013904223u;
  return x;
}

// Appends a two-pole resonator at f Hz that decays by 60 dB in t seconds and peaks at
// gain·kBodyModePeak. A mode at or above 0.45·fs is left out: so close to Nyquist its
// resonance would be a whistle, not a body colour, and at low rates it would not exist.
void appendMode(BodyModeTable& table, float fs, float f, float t, float gain) noexcept {
  if (table.count >= kMaxBodyModes || !(f < kBodyModeTopFraction * fs)) return;
  const float r = std::exp(std::log(0.001f) / (fs * t));
  const int i = table.count++;
  table.a1[i] = 2.0f * r * std::cos(kTwoPi * f / fs);
  table.a2[i] = r * r;
  table.gain[i] = gain;
  table.freq[i] = f;
  // The response of the float resonator as it will run, at its own frequency, in double.
  const double w = kTwoPiPrecise * static_cast<double>(f) / static_cast<double>(fs);
  const std::complex<double> z1 = std::polar(1.0, -w);
  const double peak = std::abs(1.0 - z1 * z1) /
                      std::abs(1.0 - static_cast<double>(table.a1[i]) * z1 + static_cast<double>(table.a2[i]) * z1 * z1);
  table.outputGain[i] = static_cast<float>(static_cast<double>(gain) * kBodyModePeak / peak);
}

constexpr float kLowFreq[10] = {58, 75, 92, 108, 127, 150, 176, 205, 238, 275};
constexpr float kLowDecay[10] = {0.3f, 0.28f, 0.26f, 0.24f, 0.22f, 0.2f, 0.19f, 0.17f, 0.16f, 0.15f};
constexpr float kLowGain[10] = {1.0f, 1.25f, 1.3f, 1.0f, 1.1f, 0.95f, 0.85f, 0.7f, 0.6f, 0.5f};

constexpr float kHighFreq[8] = {7150, 8200, 9150, 10200, 11300, 12400, 13200, 13900};
constexpr float kHighDecay[8] = {0.045f, 0.042f, 0.038f, 0.035f, 0.032f, 0.03f, 0.028f, 0.026f};

}  // namespace

BodyModeTable buildBodyModes(float sampleRate) {
  BodyModeTable table;
  const float fs = sampleRate;

  for (int i = 0; i < 10; ++i) appendMode(table, fs, kLowFreq[i], kLowDecay[i], kLowGain[i]);

  // Mid modes: 13 bands of 500 Hz from 300 Hz, with more modes in the higher bands, each
  // mode at a random place in its band with a random level around a smooth body response.
  // The generator advances for every mode, left out or not, so the modes a rate keeps are
  // the same at every rate.
  uint32_t x = 7u;
  int band = 0;
  for (float base = 300.0f; base < 6500.0f && table.count < 92; base += 500.0f, ++band) {
    const int modes = 2 - static_cast<int>(std::trunc(-0.75f * static_cast<float>(band)));
    for (int m = 0; m < modes && table.count < kMaxBodyModes; ++m) {
      const uint32_t x1 = nextRandom(x);
      const uint32_t x2 = nextRandom(x);
      const uint32_t x3 = nextRandom(x);
      const float f = base + 500.0f * static_cast<float>(x1 % 65536u) / 65535.0f;
      float t = 0.16f * std::sqrt(300.0f / f);
      t = t < 0.022f ? 0.022f : (t > 0.16f ? 0.16f : t);
      const float sign = (x2 & 1u) ? 1.0f : -1.0f;
      const float level = std::pow(10.0f, (static_cast<float>(x3 % 65536u) / 65535.0f - 0.5f) * 0.7f);
      const float gain = sign * std::pow(f / 180.0f, 1.5f) / (std::pow(f / 900.0f, 2.2f) + 1.0f) * level * 0.83f;
      appendMode(table, fs, f, t, gain);
    }
  }

  uint32_t y = 99u;
  for (int i = 0; i < 8; ++i) {
    const float sign = (nextRandom(y) & 1u) ? 1.0f : -1.0f;
    appendMode(table, fs, kHighFreq[i], kHighDecay[i], sign * 0.03f);
  }
  return table;
}

}  // namespace oblanto
