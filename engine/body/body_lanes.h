#pragma once

#include <cstdint>

#include "engine/constants.h"

// A voice's body modes laid out for SIMD registers: sixteen modes to a block, each register
// holding the same quantity of several modes, every mode's recursion independent of the
// others. Each frame's output is the sum of the modes' contributions, taken as sixteen
// partial sums (lane l holds the modes l, l + 16, l + 32, ...) added in one fixed tree, so
// every instruction set gives the same results to the bit.
namespace oblanto {

inline constexpr int kBodyLaneWidth = 16;
inline constexpr int kBodyLaneBlocks = (kMaxBodyModes + kBodyLaneWidth - 1) / kBodyLaneWidth;
inline constexpr int kBodyLaneSlots = kBodyLaneBlocks * kBodyLaneWidth;

struct alignas(64) BodyLanes {
  // The table copy (lanes past the table's modes are 0) and the memories.
  alignas(64) float a1[kBodyLaneSlots] = {};
  alignas(64) float a2[kBodyLaneSlots] = {};
  alignas(64) float y1[kBodyLaneSlots] = {};
  alignas(64) float y2[kBodyLaneSlots] = {};
  // What a run uses: the output gain of each mode that runs (0 for the others), 1 for the
  // modes that take the whole input, 1 for the modes that take the fading share of it.
  alignas(64) float runGain[kBodyLaneSlots] = {};
  alignas(64) float lowOnes[kBodyLaneSlots] = {};
  alignas(64) float highOnes[kBodyLaneSlots] = {};
  int32_t blocks = 0;  // the blocks a run goes through (the later ones are all silent)
  // Set for a step in which every mode of the run takes the whole input (a share of 1, no mode
  // rung out): the kernels then add the input difference as it is, the same as multiplying
  // it by 1. The lanes that do not run then take it too; the caller puts their memories back.
  bool wholeInput = false;
};

// One run of at most kVoiceChunkFrames frames: x[t] the bank's input difference, share[t] the
// share of it the high modes take (constantShare: share[0] holds for every frame), out[t] the
// bank's response. Audio thread.
using BodyLanesRun = void (*)(BodyLanes& lanes, const float* x, const float* share, bool constantShare,
                              float* out, int frames) noexcept;

void runBodyLanesScalar(BodyLanes& lanes, const float* x, const float* share, bool constantShare, float* out,
                        int frames) noexcept;
#if defined(__x86_64__)
void runBodyLanesSse2(BodyLanes& lanes, const float* x, const float* share, bool constantShare, float* out,
                      int frames) noexcept;
void runBodyLanesAvx2(BodyLanes& lanes, const float* x, const float* share, bool constantShare, float* out,
                      int frames) noexcept;
void runBodyLanesAvx512(BodyLanes& lanes, const float* x, const float* share, bool constantShare, float* out,
                        int frames) noexcept;
#endif

// The sum of one frame's sixteen partial sums, in the fixed tree every instruction set uses.
inline float sumBodyLanes(const float* acc) noexcept {
  float r8[8], r4[4];
  for (int l = 0; l < 8; ++l) r8[l] = acc[l] + acc[l + 8];
  for (int l = 0; l < 4; ++l) r4[l] = r8[l] + r8[l + 4];
  return (r4[0] + r4[2]) + (r4[1] + r4[3]);
}

}  // namespace oblanto
