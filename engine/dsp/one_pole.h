#pragma once

#include <cmath>

#include "engine/dsp/math.h"

// One-pole smoothing in the two equivalent forms the instrument uses, and their factors.
//   glide:  state = target + (state − target)·k, with k = exp(−1/(τ·fs)), close to 1;
//   follow: state += (target − state)·k,         with k = 1 − exp(−1/(τ·fs)), close to 0.
// Either way the state covers 63 % of the way to its target in τ.
namespace oblanto {

inline float glideFactor(float tauSeconds, float fs) noexcept { return std::exp(-1.0f / (tauSeconds * fs)); }
inline float followFactor(float tauSeconds, float fs) noexcept { return 1.0f - std::exp(-1.0f / (tauSeconds * fs)); }
// The same in double, stored as float (parameter conversions).
inline float glideFactorPrecise(double tauSeconds, double fs) noexcept {
  return static_cast<float>(std::exp(-1.0 / (fs * tauSeconds)));
}
inline float followFactorPrecise(double tauSeconds, double fs) noexcept {
  return static_cast<float>(1.0 - std::exp(-1.0 / (fs * tauSeconds)));
}
// The follow factor of a one-pole low-pass with its corner at cornerHz: 1 − exp(−2π·fc/fs).
inline float cornerFollowFactor(float cornerHz, float fs) noexcept { return 1.0f - std::exp(-kTwoPi * cornerHz / fs); }
// The pole exp(−2π·fc/fs) of a one-pole whose corner is at cornerHz.
inline float cornerPole(float cornerHz, float fs) noexcept { return std::exp(-kTwoPi * cornerHz / fs); }

// A one-pole smoother in the glide form.
struct Glide {
  float state = 0.0f;
  float step(float target, float k) noexcept { return state = target + (state - target) * k; }
};

}  // namespace oblanto
