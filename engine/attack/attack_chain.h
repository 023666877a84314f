#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/constants.h"
#include "engine/dsp/biquad.h"

// The attack layer's fixed chain over a run, included by attack_layer.cpp (the x86-64
// baseline) and by the instruction-set files (attack_loops_*.cpp), where the same vector code
// gets the wider instruction set's registers and three-operand forms: the same arithmetic,
// the same bits.
namespace oblanto {

// The fixed chain as a pipeline in SIMD lanes: section j in lane j, twelve lanes in three
// registers of four (the x86-64 baseline's width). At step s lane j works on sample
// s − kChainSkew·j, taking what lane j − 1 gave for it kChainSkew steps before, so the
// sections' recursions run side by side instead of one section's whole run after another's
// (and the hand-over between lanes has two steps' time). Each lane does exactly the
// arithmetic of processBiquad, and a non-finite output goes on as silence (the section keeps
// it in its memory). Lanes outside their sample range keep their memories (only the steps
// where some lane has none pay for the masks), and lanes past the last section are never read.
using ChainLanes = float __attribute__((vector_size(16)));
using ChainMask = int32_t __attribute__((vector_size(16)));
constexpr int kChainRegisters = 3;
constexpr int kChainLanes = 4 * kChainRegisters;
constexpr int kChainSkew = 2;  // steps between a lane's sample and the next lane's
static_assert(kAttackBiquads + 1 <= kChainLanes, "the fixed chain fits the pipeline's lanes");

struct ChainState {
  ChainLanes b0[kChainRegisters], b1[kChainRegisters], b2[kChainRegisters], a1[kChainRegisters],
      a2[kChainRegisters];
  ChainLanes x1[kChainRegisters], x2[kChainRegisters], y1[kChainRegisters], y2[kChainRegisters];
};

// Tag: one instantiation for each file that builds it (its instruction set), so that none
// can stand in for another's.
template <class Tag>
void runAttackChain(Biquad* const* sections, int count, float* x, int frames) noexcept {
  alignas(16) float lanes[9][kChainLanes];
  for (int j = 0; j < kChainLanes; ++j) {
    Biquad pass;
    const Biquad& q = j < count ? *sections[j] : pass;
    lanes[0][j] = q.b0;
    lanes[1][j] = q.b1;
    lanes[2][j] = q.b2;
    lanes[3][j] = q.a1;
    lanes[4][j] = q.a2;
    lanes[5][j] = q.x1;
    lanes[6][j] = q.x2;
    lanes[7][j] = q.y1;
    lanes[8][j] = q.y2;
  }
  ChainState c;
  auto load = [&lanes](int field, int r) noexcept {
    ChainLanes v;
    std::memcpy(&v, &lanes[field][4 * r], sizeof v);
    return v;
  };
  for (int r = 0; r < kChainRegisters; ++r) {
    c.b0[r] = load(0, r);
    c.b1[r] = load(1, r);
    c.b2[r] = load(2, r);
    c.a1[r] = load(3, r);
    c.a2[r] = load(4, r);
    c.x1[r] = load(5, r);
    c.x2[r] = load(6, r);
    c.y1[r] = load(7, r);
    c.y2[r] = load(8, r);
  }
  const int last = count - 1;
  const ChainMask laneIndex[kChainRegisters] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, 10, 11}};
  const ChainMask exponentBits = {0x7f800000, 0x7f800000, 0x7f800000, 0x7f800000};
  // Each lane's output of the last kChainSkew steps (silenced if not finite); lane j works
  // on sample step − kChainSkew·j, so what it takes from lane j − 1 was made kChainSkew steps
  // before, and the hand-over from lane to lane no longer waits on the step just made.
  ChainLanes passed[kChainSkew][kChainRegisters] = {};
  auto stepOnce = [&](int step, bool everyLaneActive) noexcept __attribute__((always_inline)) {
    const int slot = step % kChainSkew;  // the step kChainSkew before this one wrote it
    const ChainLanes* from = passed[slot];
    const float in = step < frames ? x[step] : 0.0f;
    ChainLanes input[kChainRegisters];
    // Lane j takes lane j − 1's output; lane 0 the new sample.
    input[0] = __builtin_shuffle(from[0], ChainLanes{in, 0.0f, 0.0f, 0.0f}, ChainMask{4, 0, 1, 2});
    for (int r = 1; r < kChainRegisters; ++r) {
      input[r] = __builtin_shuffle(from[r], from[r - 1], ChainMask{7, 0, 1, 2});
    }
    ChainLanes made[kChainRegisters];
    for (int r = 0; r < kChainRegisters; ++r) {
      const ChainLanes y = c.b0[r] * input[r] + c.b1[r] * c.x1[r] + c.b2[r] * c.x2[r] - c.a1[r] * c.y1[r] -
                           c.a2[r] * c.y2[r];
      if (everyLaneActive) {
        c.x2[r] = c.x1[r];
        c.x1[r] = input[r];
        c.y2[r] = c.y1[r];
        c.y1[r] = y;
      } else {
        const ChainMask sample = step - kChainSkew * laneIndex[r];
        const ChainMask active = (sample >= 0) & (sample < frames);
        c.x2[r] = active ? c.x1[r] : c.x2[r];
        c.x1[r] = active ? input[r] : c.x1[r];
        c.y2[r] = active ? c.y1[r] : c.y2[r];
        c.y1[r] = active ? y : c.y1[r];
      }
      ChainMask bits;
      std::memcpy(&bits, &y, sizeof bits);
      const ChainMask finite = (bits & exponentBits) != exponentBits;
      made[r] = finite ? y : ChainLanes{};
    }
    for (int r = 0; r < kChainRegisters; ++r) passed[slot][r] = made[r];
    const int sample = step - kChainSkew * last;
    if (sample >= 0) x[sample] = made[last / 4][last % 4];
  };
  // Every lane has a sample from step kChainSkew·last until step frames − 1.
  const int steps = frames + kChainSkew * last;
  const int full = kChainSkew * last;
  int step = 0;
  for (; step < std::min(full, steps); ++step) stepOnce(step, false);
  for (; step < frames; ++step) stepOnce(step, true);
  for (; step < steps; ++step) stepOnce(step, false);
  for (int r = 0; r < kChainRegisters; ++r) {
    std::memcpy(&lanes[5][4 * r], &c.x1[r], sizeof(ChainLanes));
    std::memcpy(&lanes[6][4 * r], &c.x2[r], sizeof(ChainLanes));
    std::memcpy(&lanes[7][4 * r], &c.y1[r], sizeof(ChainLanes));
    std::memcpy(&lanes[8][4 * r], &c.y2[r], sizeof(ChainLanes));
  }
  for (int j = 0; j < count; ++j) {
    sections[j]->x1 = lanes[5][j];
    sections[j]->x2 = lanes[6][j];
    sections[j]->y1 = lanes[7][j];
    sections[j]->y2 = lanes[8][j];
  }
}


// One layer's fixed chain for running side by side with others': its sections in order (the
// nine fixed ones, then the bass peak where it has one) and its run of samples, in place.
struct AttackChainJob {
  Biquad* sections[kAttackBiquads + 1];
  int count = 0;
  float* x = nullptr;
  int frames = 0;
};

// Several layers' fixed chains side by side, one layer to a lane of W (a register of W
// floats, which the baseline and the wider instruction sets alike split into their own
// registers): sample by sample each lane does exactly the arithmetic of processBiquad for
// each of its sections in turn, a non-finite output going on as silence (the section keeps
// it in its memory), so every lane gives its layer's chain alone to the bit. A layer without
// the bass peak runs a pass-through tenth section whose result is not taken, and a lane past
// its run keeps its memories. At most W jobs, each of at most kAttackChainTile frames.
constexpr int kAttackChainTile = 64;

template <int W>
struct ChainLaneTypes;
template <>
struct ChainLaneTypes<4> {
  using V = float __attribute__((vector_size(16)));
  using M = int32_t __attribute__((vector_size(16)));
};
template <>
struct ChainLaneTypes<8> {
  using V = float __attribute__((vector_size(32)));
  using M = int32_t __attribute__((vector_size(32)));
};
template <>
struct ChainLaneTypes<16> {
  using V = float __attribute__((vector_size(64)));
  using M = int32_t __attribute__((vector_size(64)));
};

template <class Tag, int W>
void runAttackChainsInLanes(const AttackChainJob* jobs, int count, int frames) noexcept {
  using V = typename ChainLaneTypes<W>::V;
  using M = typename ChainLaneTypes<W>::M;
  constexpr int S = kAttackBiquads + 1;
  // The lanes past the jobs (and a job's missing tenth section) pass their silence through.
  V b0[S], b1[S], b2[S], a1[S], a2[S], x1[S], x2[S], y1[S], y2[S];
  for (int j = 0; j < S; ++j) {
    b0[j] = V{} + 1.0f;
    b1[j] = b2[j] = a1[j] = a2[j] = x1[j] = x2[j] = y1[j] = y2[j] = V{};
  }
  M last, peak;
  int shortest = frames;
  for (int l = 0; l < W; ++l) {
    last[l] = l < count ? jobs[l].frames : frames;
    peak[l] = l < count && jobs[l].count == S ? -1 : 0;
  }
  for (int l = 0; l < count; ++l) {
    const AttackChainJob& job = jobs[l];
    shortest = std::min(shortest, job.frames);
    for (int j = 0; j < job.count; ++j) {
      const Biquad& q = *job.sections[j];
      b0[j][l] = q.b0;
      b1[j][l] = q.b1;
      b2[j][l] = q.b2;
      a1[j][l] = q.a1;
      a2[j][l] = q.a2;
      x1[j][l] = q.x1;
      x2[j][l] = q.x2;
      y1[j][l] = q.y1;
      y2[j][l] = q.y2;
    }
  }
  // The samples, one job to a lane (silence past a job's run and in the lanes past them).
  alignas(64) float tile[kAttackChainTile][W];
  std::memset(tile, 0, sizeof(float) * static_cast<std::size_t>(W * frames));
  for (int l = 0; l < count; ++l) {
    const float* x = jobs[l].x;
    const int n = jobs[l].frames;
    for (int t = 0; t < n; ++t) tile[t][l] = x[t];
  }
  auto load = [](V& v, const float* p) noexcept { std::memcpy(&v, p, sizeof v); };
  M exponentBits;
  for (int l = 0; l < W; ++l) exponentBits[l] = 0x7f800000;
  // The sections in three groups, each a wavefront over the tile: at step s section j of the
  // group works on sample s − (j − first), taking what section j − 1 made for it at the step
  // before, so that the sections' recursions run side by side instead of each sample waiting
  // on its way down the chain. The sections go from the last to the first, so that each reads
  // the step before's hand-over before it is overwritten. A group's memories fit the
  // registers. A group leaves what its last section made in the tile for the next.
  auto group = [&]<int First, int End>() noexcept __attribute__((always_inline)) {
    V passed[End - First];
    for (int k = 0; k < End - First; ++k) passed[k] = V{};
    auto stepOnce = [&](int step, bool everySectionActive) noexcept __attribute__((always_inline)) {
#pragma GCC unroll 10
      for (int j = End - 1; j >= First; --j) {
        const int t = step - (j - First);
        if (!everySectionActive && (t < 0 || t >= frames)) continue;
        V in;
        if (j == First) {
          load(in, tile[t]);
        } else {
          in = passed[j - 1 - First];
        }
        const V y = b0[j] * in + b1[j] * x1[j] + b2[j] * x2[j] - a1[j] * y1[j] - a2[j] * y2[j];
        if (everySectionActive || t < shortest) {
          x2[j] = x1[j];
          x1[j] = in;
          y2[j] = y1[j];
          y1[j] = y;
        } else {
          const M active = t < last;
          x2[j] = active ? x1[j] : x2[j];
          x1[j] = active ? in : x1[j];
          y2[j] = active ? y1[j] : y2[j];
          y1[j] = active ? y : y1[j];
        }
        M bits;
        std::memcpy(&bits, &y, sizeof bits);
        const M finite = (bits & exponentBits) != exponentBits;
        const V made = finite ? y : V{};
        if (j == End - 1) {
          const V out = j == S - 1 ? (peak ? made : in) : made;
          std::memcpy(tile[t], &out, sizeof out);
        }
        passed[j - First] = made;
      }
    };
    // Every section of the group has a sample from step End − First − 1 on, every lane until
    // the shortest run's end.
    constexpr int kLag = End - First - 1;
    const int steps = frames + kLag;
    int step = 0;
    for (; step < std::min(kLag, steps); ++step) stepOnce(step, false);
    for (; step < shortest; ++step) stepOnce(step, true);
    for (; step < steps; ++step) stepOnce(step, false);
  };
  group.template operator()<0, 3>();
  group.template operator()<3, 6>();
  group.template operator()<6, S>();
  for (int l = 0; l < count; ++l) {
    const AttackChainJob& job = jobs[l];
    for (int j = 0; j < job.count; ++j) {
      job.sections[j]->x1 = x1[j][l];
      job.sections[j]->x2 = x2[j][l];
      job.sections[j]->y1 = y1[j][l];
      job.sections[j]->y2 = y2[j][l];
    }
    float* x = job.x;
    const int n = job.frames;
    for (int t = 0; t < n; ++t) x[t] = tile[t][l];
  }
}

// Any number of jobs, in groups of the narrowest lanes that hold them (every lane does the
// same arithmetic whatever the width), a tile of samples at a time.
template <class Tag>
void runAttackChainsTogether(const AttackChainJob* jobs, int count) noexcept {
  int longest = 0;
  for (int l = 0; l < count; ++l) longest = std::max(longest, jobs[l].frames);
  if (longest > kAttackChainTile) {
    for (int pos = 0; pos < longest; pos += kAttackChainTile) {
      for (int first = 0; first < count; first += 16) {
        AttackChainJob part[16];
        const int n = std::min(16, count - first);
        for (int l = 0; l < n; ++l) {
          part[l] = jobs[first + l];
          part[l].x += std::min(pos, part[l].frames);
          part[l].frames = std::clamp(part[l].frames - pos, 0, kAttackChainTile);
        }
        runAttackChainsTogether<Tag>(part, n);
      }
    }
    return;
  }
  while (count > 0) {
    const int n = std::min(count, 16);
    int frames = 0;
    for (int l = 0; l < n; ++l) frames = std::max(frames, jobs[l].frames);
    if (n <= 4) {
      runAttackChainsInLanes<Tag, 4>(jobs, n, frames);
    } else if (n <= 8) {
      runAttackChainsInLanes<Tag, 8>(jobs, n, frames);
    } else {
      runAttackChainsInLanes<Tag, 16>(jobs, n, frames);
    }
    jobs += n;
    count -= n;
  }
}

#if defined(__x86_64__)
void runAttackChainsTogetherAvx2(const AttackChainJob* jobs, int count) noexcept;
void runAttackChainsTogetherAvx512(const AttackChainJob* jobs, int count) noexcept;
#endif

#if defined(__x86_64__)
void runAttackChainAvx2(Biquad* const* sections, int count, float* x, int frames) noexcept;
void runAttackChainAvx512(Biquad* const* sections, int count, float* x, int frames) noexcept;
#endif

}  // namespace oblanto
