#pragma once

// The attack loops' run with the tap sums in SIMD registers of the instruction set A,
// included only by the files that build it for one instruction set each
// (attack_loops_*.cpp): the same sixteen partial sums, each over the tap blocks in the same
// order, and the same tree as the baseline's four registers of four lanes.
#include <xsimd/xsimd.hpp>

#include "engine/attack/attack_loops.h"

namespace oblanto {

template <class A>
struct AttackLoopKernel {
  using B = xsimd::batch<float, A>;
  static constexpr int kN = static_cast<int>(B::size);
  static constexpr int kRegisters = kAttackTapBlockSize / kN;
  static_assert(kAttackTapBlockSize % kN == 0, "a tap block fills whole registers");

  [[gnu::always_inline]] static float tapSum(const AttackLoop& loop) noexcept {
    alignas(64) float gathered[kAttackTapBlocks * kAttackTapBlockSize];
    const float* window = attackTapWindow(loop, gathered);
    const int width = loop.tapBlocks * kAttackTapBlockSize;
    const float* taps = loop.tapsOldestFirst;
    B acc[kRegisters];
    for (int r = 0; r < kRegisters; ++r) acc[r] = B(0.0f);
    for (int b = 0; b < width; b += kAttackTapBlockSize) {
      for (int r = 0; r < kRegisters; ++r) {
        acc[r] = acc[r] + B::load_aligned(taps + b + r * kN) * B::load_unaligned(window + b + r * kN);
      }
    }
    alignas(64) float lanes[kAttackTapBlockSize];
    for (int r = 0; r < kRegisters; ++r) acc[r].store_aligned(lanes + r * kN);
    return attackTapTree(lanes);
  }

  static void run(AttackLayer& layer, float* out, int frames) noexcept {
    auto sum = [](const AttackLoop& loop) noexcept { return tapSum(loop); };
    for (int t = 0; t < frames; ++t) out[t] = attackLoopsSample(layer, sum);
  }
};

}  // namespace oblanto
