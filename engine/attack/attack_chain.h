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


#if defined(__x86_64__)
void runAttackChainAvx2(Biquad* const* sections, int count, float* x, int frames) noexcept;
void runAttackChainAvx512(Biquad* const* sections, int count, float* x, int frames) noexcept;
#endif

}  // namespace oblanto
