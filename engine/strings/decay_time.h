#pragma once

#include <cmath>

namespace oblanto {

// The 60 dB decay time of a key's string, interpolated geometrically between the anchors
// 21 -> 12.0 s, 60 -> 6.0 s, 84 -> 2.1 s, 108 -> 1.5 s; 12.0 below and 1.5 above the range.
inline float decayTime(float note) noexcept {
  if (note <= 21.0f) return 12.0f;
  if (note >= 108.0f) return 1.5f;
  float a, ta, b, tb;
  if (note <= 60.0f) {
    a = 21.0f; ta = 12.0f; b = 60.0f; tb = 6.0f;
  } else if (note <= 84.0f) {
    a = 60.0f; ta = 6.0f; b = 84.0f; tb = 2.1f;
  } else {
    a = 84.0f; ta = 2.1f; b = 108.0f; tb = 1.5f;
  }
  return ta * std::pow(tb / ta, (note - a) / (b - a));
}

}  // namespace oblanto
