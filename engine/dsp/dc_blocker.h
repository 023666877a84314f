#pragma once

#include "engine/dsp/math.h"

namespace oblanto {

// A first-order DC blocker, y = x − x1 + R·y1: a zero at DC and a pole at R just inside it.
struct DcBlocker {
  float x1 = 0.0f;
  float y1 = 0.0f;

  float process(float x, float pole) noexcept {
    const float y = x - x1 + pole * y1;
    x1 = x;
    y1 = y;
    return y;
  }
  void clear() noexcept { x1 = y1 = 0.0f; }
};

// The pole R = 1 − 2π·fc/fs of a DC blocker whose corner is at cornerHz.
inline float dcBlockerPole(float cornerHz, float fs) noexcept { return 1.0f - kTwoPi * cornerHz / fs; }

}  // namespace oblanto
