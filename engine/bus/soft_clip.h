#pragma once

#include <cmath>

// The last steps of every block: the soft clipper and the non-finite guard.
namespace oblanto {

// Samples within ±kSoftClipKnee pass unchanged; above the knee tanh bends them so no output
// can exceed ±1.0. So an output sample beyond the knee is one the clipper bent.
inline constexpr float kSoftClipKnee = 0.99f;

inline float softClip(float y) noexcept {
  constexpr float kKnee = kSoftClipKnee;
  constexpr float kHeadroom = 1.0f - kKnee;  // 0.00999999 in single precision
  const float a = std::fabs(y);
  if (a > kKnee) return std::copysign(kKnee + kHeadroom * std::tanh((a - kKnee) / kHeadroom), y);
  return y;
}

// A NaN or a sample beyond ±1e20 in any channel silences the whole block. Returns whether it did.
inline bool silenceIfNonFinite(float* const* buffers, int channels, int frames) noexcept {
  bool bad = false;
  for (int c = 0; c < channels && !bad; ++c) {
    for (int i = 0; i < frames; ++i) {
      const float y = buffers[c][i];
      if (std::isnan(y) || y < -1e20f || y > 1e20f) {
        bad = true;
        break;
      }
    }
  }
  if (bad) {
    for (int c = 0; c < channels; ++c) {
      for (int i = 0; i < frames; ++i) buffers[c][i] = 0.0f;
    }
  }
  return bad;
}

}  // namespace oblanto
