#include "engine/body/body_lanes.h"

namespace oblanto {

// The plain loop of the same step, lane by lane in the same order of operations: what the
// SIMD builds are held to, and what runs where there is none.
void runBodyLanesScalar(BodyLanes& s, const float* x, const float* share, bool constantShare, float* out,
                        int frames) noexcept {
  const int slots = s.blocks * kBodyLaneWidth;
  for (int t = 0; t < frames; ++t) {
    float acc[kBodyLaneWidth] = {};
    // With a constant share only share[0] is written.
    const float sh = constantShare ? share[0] : share[t];
    for (int k = 0; k < slots; ++k) {
      const float m = s.lowOnes[k] + s.highOnes[k] * sh;
      const float y = (x[t] * m + s.a1[k] * s.y1[k]) - s.a2[k] * s.y2[k];
      s.y2[k] = s.y1[k];
      s.y1[k] = y;
      acc[k % kBodyLaneWidth] += y * s.runGain[k];
    }
    out[t] = sumBodyLanes(acc);
  }
}

}  // namespace oblanto
