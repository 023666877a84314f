#pragma once

// The attack loops' run with the tap sums in SIMD registers of the instruction set A,
// included only by the files that build it for one instruction set each
// (attack_loops_*.cpp): the same sixteen partial sums, each over the tap blocks in the same
// order, and the same tree as the baseline's four registers of four lanes.
#include <immintrin.h>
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
    return tree(acc);
  }

  // attackTapTree in registers: the upper eight partial sums onto the lower eight, then the
  // upper four onto the lower four, then (0 + 2) + (1 + 3): the same pairs in the same order.
  [[gnu::always_inline]] static float tree(const B* acc) noexcept {
    if constexpr (kN == 16) {
      const __m512 v = acc[0];
      return foldEight(_mm256_add_ps(_mm512_extractf32x8_ps(v, 0), _mm512_extractf32x8_ps(v, 1)));
    } else if constexpr (kN == 8) {
      return foldEight(_mm256_add_ps(acc[0], acc[1]));
    } else {
      alignas(64) float lanes[kAttackTapBlockSize];
      for (int r = 0; r < kRegisters; ++r) acc[r].store_aligned(lanes + r * kN);
      return attackTapTree(lanes);
    }
  }

  [[gnu::always_inline]] static float foldEight(__m256 r8) noexcept {
    const __m128 r4 = _mm_add_ps(_mm256_castps256_ps128(r8), _mm256_extractf128_ps(r8, 1));
    const __m128 pairs = _mm_add_ps(r4, _mm_movehl_ps(r4, r4));  // (0 + 2), (1 + 3)
    return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, 1)));
  }

  static void run(AttackLayer& layer, float* out, int frames) noexcept {
    auto sum = [](const AttackLoop& loop) noexcept __attribute__((always_inline)) { return tapSum(loop); };
    attackLoopsRun(layer, out, frames, sum);
  }
};

}  // namespace oblanto
