#pragma once

#include <cmath>
#include <numbers>

// Constants and small laws that many parts of the instrument share.
namespace oblanto {

inline constexpr float kPi = std::numbers::pi_v<float>;
inline constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
inline constexpr double kPiPrecise = std::numbers::pi;
inline constexpr double kTwoPiPrecise = 2.0 * std::numbers::pi;

// Equal temperament at A4 = 440 Hz: the frequency of a MIDI note (which may be fractional).
inline float noteFrequency(float note) noexcept { return 440.0f * std::pow(2.0f, (note - 69.0f) / 12.0f); }
inline double noteFrequencyPrecise(double note) noexcept { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); }

// The stiffness law of the strings: the inharmonicity coefficient B of a key, 4e-5 at A0
// doubling every 22 semitones, so that partial n sounds at n·f0·√(1 + B·n²).
inline float baseInharmonicity(float note) noexcept { return 4e-5f * std::pow(2.0f, (note - 21.0f) / 22.0f); }
inline double baseInharmonicityPrecise(double note) noexcept { return 4e-5 * std::pow(2.0, (note - 21.0) / 22.0); }

inline float clampf(float v, float lo, float hi) noexcept { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace oblanto
