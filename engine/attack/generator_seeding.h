#pragma once

#include <cstdint>
#include <cstring>
#include <utility>

#include "engine/dsp/lazy_mt19937.h"

// The seeding chains of many noise-burst generators side by side, one generator to a SIMD
// lane. A generator's seeding is a chain of multiplications, each word waiting on the one
// before; the chains of a chord's bursts are independent of one another, so a register of
// lanes takes a step of several at once. Integer arithmetic is exact in every lane, so every
// instruction set gives the words std::mt19937 gives.
namespace oblanto {

// Seeds every fresh generator among gens (seeded, nothing drawn yet) through the words its
// first output and the `ahead` after it need, in the lanes of the instruction set in use (the
// plain one-at-a-time chains where there are none); the rest as LazyMt19937::seedTogether
// leaves them. The same state as seedTogether gives, word for word.
void seedGeneratorsTogether(LazyMt19937* const* gens, int count, int ahead) noexcept;

inline constexpr int kSeedLaneGenerators = 32;  // generators seeded in one pass

// The kernel, included by generator_seeding.cpp (the x86-64 baseline) and by the
// instruction-set files, each with its own Tag (one instantiation per file, so that none can
// stand in for another's). W lanes to a register, R registers side by side: lane i of
// register r is generator r * W + i. Every W steps the W x W words of each register are
// transposed in registers, so each generator's W new words go to its state in one store.
// A register of W words (a vector size that depends on a template parameter is not one to
// the compiler, hence one type per width).
template <int W>
struct SeedRegister;
template <>
struct SeedRegister<4> {
  using type = uint32_t __attribute__((vector_size(16)));
};
template <>
struct SeedRegister<8> {
  using type = uint32_t __attribute__((vector_size(32)));
};
template <>
struct SeedRegister<16> {
  using type = uint32_t __attribute__((vector_size(64)));
};

template <class Tag, int W>
struct GeneratorSeedLanes {
  using Words = typename SeedRegister<W>::type;

  // The transpose swaps the off-diagonal blocks of size J of every 2J x 2J block, for J = 1,
  // 2, ... W / 2: rows r and r + J (r without the bit J) exchange their lanes with the bit J
  // and without it.
  template <int J, int... L>
  static constexpr Words firstMask(std::integer_sequence<int, L...>) noexcept {
    return Words{static_cast<uint32_t>((L & J) != 0 ? W + L - J : L)...};
  }
  template <int J, int... L>
  static constexpr Words secondMask(std::integer_sequence<int, L...>) noexcept {
    return Words{static_cast<uint32_t>((L & J) != 0 ? W + L : L + J)...};
  }
  template <int J>
  [[gnu::always_inline]] static void swapBlocks(Words* rows) noexcept {
    constexpr Words first = firstMask<J>(std::make_integer_sequence<int, W>{});
    constexpr Words second = secondMask<J>(std::make_integer_sequence<int, W>{});
#pragma GCC unroll 16
    for (int r = 0; r < W; ++r) {
      if ((r & J) != 0) continue;
      const Words a = rows[r], b = rows[r + J];
      rows[r] = __builtin_shuffle(a, b, first);
      rows[r + J] = __builtin_shuffle(a, b, second);
    }
  }
  [[gnu::always_inline]] static void transpose(Words* rows) noexcept {
    swapBlocks<1>(rows);
    if constexpr (W > 2) swapBlocks<2>(rows);
    if constexpr (W > 4) swapBlocks<4>(rows);
    if constexpr (W > 8) swapBlocks<8>(rows);
  }

  // jobs[0 .. R * W): each generator's words, word 0 its seed; fills the words of each
  // job (their bounds whole numbers of W, at most 624). The chains run to the furthest end.
  template <int R>
  static void run(const LazyMt19937::LaneSeeding* jobs, int end) noexcept {
    Words prev[R];
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
      for (int i = 0; i < W; ++i) prev[r][i] = jobs[r * W + i].words[0];
    }
    for (int w0 = 0; w0 < end; w0 += W) {
      Words rows[R][W];
      // Word 0 is the seed itself; the chain starts at word 1.
      const int first = w0 == 0 ? 1 : 0;
      if (first == 1) {
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r) rows[r][0] = prev[r];
      }
#pragma GCC unroll 16
      for (int s = first; s < W; ++s) {
        const uint32_t w = static_cast<uint32_t>(w0 + s);
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r) {
          prev[r] = LazyMt19937::kSeedMultiplier * (prev[r] ^ (prev[r] >> 30)) + w;
          rows[r][s] = prev[r];
        }
      }
      auto stores = [w0](const LazyMt19937::LaneSeeding& job) noexcept {
        return w0 < job.end && (w0 < job.gapBegin || w0 >= job.gapEnd);
      };
#pragma GCC unroll 8
      for (int r = 0; r < R; ++r) {
        bool any = false;
        for (int i = 0; i < W; ++i) any = any || stores(jobs[r * W + i]);
        if (!any) continue;
        transpose(rows[r]);
        for (int i = 0; i < W; ++i) {
          const LazyMt19937::LaneSeeding& job = jobs[r * W + i];
          if (stores(job)) std::memcpy(job.words + w0, &rows[r][i], sizeof(Words));
        }
      }
    }
  }

  // Up to kSeedLaneGenerators generators' jobs; lanes past count read a seed of 0 and store
  // nothing.
  static void seed(const LazyMt19937::LaneSeeding* jobs, int count) noexcept {
    constexpr int kRegisters = kSeedLaneGenerators / W;
    static_assert(kRegisters >= 1 && kRegisters <= 8, "between one and eight registers");
    uint32_t zero = 0;
    LazyMt19937::LaneSeeding lanes[kSeedLaneGenerators];
    const int registers = (count + W - 1) / W;
    int end = 0;
    for (int i = 0; i < registers * W; ++i) {
      if (i < count) {
        lanes[i] = jobs[i];
        end = jobs[i].end > end ? jobs[i].end : end;
      } else {
        lanes[i].words = &zero;
      }
    }
    switch (registers) {
      case 1: run<1>(lanes, end); break;
      case 2: if constexpr (kRegisters >= 2) run<2>(lanes, end); break;
      case 3: if constexpr (kRegisters >= 3) run<3>(lanes, end); break;
      case 4: if constexpr (kRegisters >= 4) run<4>(lanes, end); break;
      case 5: if constexpr (kRegisters >= 5) run<5>(lanes, end); break;
      case 6: if constexpr (kRegisters >= 6) run<6>(lanes, end); break;
      case 7: if constexpr (kRegisters >= 7) run<7>(lanes, end); break;
      case 8: if constexpr (kRegisters >= 8) run<8>(lanes, end); break;
      default: break;
    }
  }
};

#if defined(__x86_64__)
void seedGeneratorLanesAvx2(const LazyMt19937::LaneSeeding* jobs, int count) noexcept;
void seedGeneratorLanesAvx512(const LazyMt19937::LaneSeeding* jobs, int count) noexcept;
#endif

}  // namespace oblanto
