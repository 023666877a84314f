#pragma once

#include <algorithm>
#include <cmath>

#include "engine/attack/attack_layer.h"

// The attack layer's loops, one sample: the tap sums and what follows them. The tap sum is
// a parameter, so that the same sample step runs with the sum in the baseline's lanes
// (attack_layer.cpp) and in the wider ones of the instruction-set files (attack_loops_*.cpp).
// Everything here is inlined where it is used or is a template on what the caller passes, so
// that no instruction-set file's copy of it can stand in for another's.
namespace oblanto {

// The loop's window of whole tap blocks, oldest sample first: in the ring where it does not
// wrap, else gathered into `gathered` (so the sum is the same either way).
[[gnu::always_inline]] inline const float* attackTapWindow(const AttackLoop& loop, float* gathered) noexcept {
  const int width = loop.tapBlocks * kAttackTapBlockSize;
  int newest = loop.writePos - loop.delay;
  if (newest < 0) newest += kAttackRingSize;
  const int oldest = newest - width + 1;
  if (oldest >= 0) return loop.ring.data() + oldest;
  for (int i = 0; i < width; ++i) {
    const int k = oldest + i;
    gathered[i] = loop.ring[static_cast<std::size_t>(k < 0 ? k + kAttackRingSize : k)];
  }
  return gathered;
}

// The sixteen partial sums (one a lane over the tap blocks) added in a fixed tree.
[[gnu::always_inline]] inline float attackTapTree(const float* acc) noexcept {
  float r8[8], r4[4];
  for (int l = 0; l < 8; ++l) r8[l] = acc[l] + acc[l + 8];
  for (int l = 0; l < 4; ++l) r4[l] = r8[l] + r8[l + 4];
  return (r4[0] + r4[2]) + (r4[1] + r4[3]);
}

// A loop gone non-finite: silent memories and ring (attack_layer.cpp, out of line: rare).
void restartAttackLoop(AttackLoop& loop) noexcept;

// The loops' next sample, summed and normalised (the part of the step that feeds back).
template <class TapSum>
[[gnu::always_inline]] inline float attackLoopsSample(AttackLayer& layer, TapSum&& tapSum) noexcept {
  float sum = 0.0f;
  for (int k = 0; k < layer.loopCount; ++k) {
    AttackLoop& loop = layer.loops[k];
    float acc = 0.0f;
    if (loop.silentWindow > 0) {
      --loop.silentWindow;
    } else {
      acc = tapSum(loop);
    }

    // After the release the gain glides towards its target once per period.
    if (--loop.gainCountdown <= 0) {
      loop.gainCountdown = loop.gainInterval;
      if (loop.gainRate > 0.0f) loop.gain += (loop.gainTarget - loop.gain) * loop.gainRate;
      if (!(loop.gain > 0.0f)) loop.gain = 0.0f;
    }

    // 1 Hz DC blocker; a loop that has gone non-finite starts again from silence.
    float y = acc - loop.dcIn + layer.dcCoef * loop.dcOut;
    loop.dcIn = acc;
    loop.dcOut = y;
    if (!std::isfinite(y)) {
      restartAttackLoop(loop);
      y = 0.0f;
    }

    y += layer.bursts[k].next();

    const float out = y * loop.gain;
    loop.ring[loop.writePos] = out;
    if (++loop.writePos >= kAttackRingSize) loop.writePos = 0;
    sum += out;
  }
  return sum / std::sqrt(static_cast<float>(std::max(1, layer.loopCount)));
}

#if defined(__x86_64__)
void runAttackLoopsAvx2(AttackLayer& layer, float* out, int frames) noexcept;
void runAttackLoopsAvx512(AttackLayer& layer, float* out, int frames) noexcept;
#endif

}  // namespace oblanto
