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
  // its contribution y·gain goes to the partial sum of its lane. The run's NB blocks keep
  // their memories in registers from one frame to the next (each mode's recursion then waits
  // on its arithmetic alone, not on a store and a load as well).
  template <bool kConstantShare, bool kWhole, int NB>
  static void runBlocks(BodyLanes& s, const float* x, const float* share, float* out, int frames) noexcept {
    constexpr int kRegs = NB * kSubs;
    alignas(64) float mul[kBodyLaneSlots];
    alignas(64) float acc[kVoiceChunkFrames][kBodyLaneWidth];
    if constexpr (kConstantShare && !kWhole) {
      const B sh(share[0]);
      for (int o = 0; o < kRegs * kN; o += kN) {
        (B::load_aligned(s.lowOnes + o) + B::load_aligned(s.highOnes + o) * sh).store_aligned(mul + o);
      }
    }
    B y1[kRegs], y2[kRegs];
#pragma GCC unroll 16
    for (int r = 0; r < kRegs; ++r) {
      y1[r] = B::load_aligned(s.y1 + r * kN);
      y2[r] = B::load_aligned(s.y2 + r * kN);
    }
    for (int t = 0; t < frames; ++t) {
      const B d(x[t]);
      const B sh(share[t]);
      B sum[kSubs];
      for (int u = 0; u < kSubs; ++u) sum[u] = B(0.0f);
#pragma GCC unroll 16
      for (int r = 0; r < kRegs; ++r) {
        const int k = r * kN;
        const int u = r % kSubs;
        B in;
        if constexpr (kWhole) {
          in = d;  // d·1
        } else if constexpr (kConstantShare) {
          in = d * B::load_aligned(mul + k);
        } else {
          in = d * (B::load_aligned(s.lowOnes + k) + B::load_aligned(s.highOnes + k) * sh);
        }
        const B y = (in + B::load_aligned(s.a1 + k) * y1[r]) - B::load_aligned(s.a2 + k) * y2[r];
        y2[r] = y1[r];
        y1[r] = y;
        sum[u] = sum[u] + y * B::load_aligned(s.runGain + k);
      }
      for (int u = 0; u < kSubs; ++u) sum[u].store_aligned(acc[t] + u * kN);
    }
#pragma GCC unroll 16
    for (int r = 0; r < kRegs; ++r) {
      y1[r].store_aligned(s.y1 + r * kN);
      y2[r].store_aligned(s.y2 + r * kN);
    }
    for (int t = 0; t < frames; ++t) out[t] = sumBodyLanes(acc[t]);
  }

  template <bool kConstantShare, bool kWhole>
  static void run(BodyLanes& s, const float* x, const float* share, float* out, int frames) noexcept {
    static_assert(kBodyLaneBlocks == 7);
    switch (s.blocks) {
      case 1: return runBlocks<kConstantShare, kWhole, 1>(s, x, share, out, frames);
      case 2: return runBlocks<kConstantShare, kWhole, 2>(s, x, share, out, frames);
      case 3: return runBlocks<kConstantShare, kWhole, 3>(s, x, share, out, frames);
      case 4: return runBlocks<kConstantShare, kWhole, 4>(s, x, share, out, frames);
      case 5: return runBlocks<kConstantShare, kWhole, 5>(s, x, share, out, frames);
      case 6: return runBlocks<kConstantShare, kWhole, 6>(s, x, share, out, frames);
      default: return runBlocks<kConstantShare, kWhole, 7>(s, x, share, out, frames);
    }
  }

  static void run(BodyLanes& s, const float* x, const float* share, bool constantShare, float* out,
                  int frames) noexcept {
    if (constantShare && s.wholeInput) {
      run<true, true>(s, x, share, out, frames);
    } else if (constantShare) {
      run<true, false>(s, x, share, out, frames);
    } else {
      run<false, false>(s, x, share, out, frames);
    }
  }
};

}  // namespace oblanto
