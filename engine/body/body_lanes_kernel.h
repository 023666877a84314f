#pragma once

// The per-sample step of the body modes in SIMD registers of the instruction set A, included
// only by the files that build it for one instruction set each (body_lanes_*.cpp).
#include <xsimd/xsimd.hpp>

#include "engine/body/body_lanes.h"

namespace oblanto {

template <class A>
struct BodyLaneKernel {
  using B = xsimd::batch<float, A>;
  static constexpr int kN = static_cast<int>(B::size);
  static constexpr int kSubs = kBodyLaneWidth / kN;

  // Mode k: y = d·m + a1·y1 − a2·y2 on the input difference d, m its share of the input;
  // its contribution y·gain goes to the partial sum of its lane.
  template <bool kConstantShare>
  static void run(BodyLanes& s, const float* x, const float* share, float* out, int frames) noexcept {
    alignas(64) float mul[kBodyLaneSlots];
    alignas(64) float acc[kVoiceChunkFrames][kBodyLaneWidth];
    const int slots = s.blocks * kBodyLaneWidth;
    if constexpr (kConstantShare) {
      const B sh(share[0]);
      for (int o = 0; o < slots; o += kN) {
        (B::load_aligned(s.lowOnes + o) + B::load_aligned(s.highOnes + o) * sh).store_aligned(mul + o);
      }
    }
    for (int t = 0; t < frames; ++t) {
      const B d(x[t]);
      const B sh(share[t]);
      B sum[kSubs];
      for (int u = 0; u < kSubs; ++u) sum[u] = B(0.0f);
      for (int o = 0; o < slots; o += kBodyLaneWidth) {
        for (int u = 0; u < kSubs; ++u) {
          const int k = o + u * kN;
          B m;
          if constexpr (kConstantShare) {
            m = B::load_aligned(mul + k);
          } else {
            m = B::load_aligned(s.lowOnes + k) + B::load_aligned(s.highOnes + k) * sh;
          }
          const B y1 = B::load_aligned(s.y1 + k);
          const B y = (d * m + B::load_aligned(s.a1 + k) * y1) - B::load_aligned(s.a2 + k) * B::load_aligned(s.y2 + k);
          y1.store_aligned(s.y2 + k);
          y.store_aligned(s.y1 + k);
          sum[u] = sum[u] + y * B::load_aligned(s.runGain + k);
        }
      }
      for (int u = 0; u < kSubs; ++u) sum[u].store_aligned(acc[t] + u * kN);
    }
    for (int t = 0; t < frames; ++t) out[t] = sumBodyLanes(acc[t]);
  }

  static void run(BodyLanes& s, const float* x, const float* share, bool constantShare, float* out,
                  int frames) noexcept {
    if (constantShare) {
      run<true>(s, x, share, out, frames);
    } else {
      run<false>(s, x, share, out, frames);
    }
  }
};

}  // namespace oblanto
