#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/attack/attack_layer.h"
#include "engine/dsp/float4.h"

// The attack layer's loops over a run: the tap sums and what follows them. The tap sum is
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

// The start of a run while every loop is quiet (see attackLoopsRunOf), four samples to a
// register, on the loop records; returns how many samples it made. Out of line, so that the
// sample-by-sample loop that follows keeps its registers; a template on the tap sum too, so
// that each instruction set's file has its own copy.
template <int N, class TapSum>
[[gnu::noinline]] int attackLoopsQuietRun(AttackLayer& layer, float* out, int frames) noexcept {
  const float norm = std::sqrt(static_cast<float>(N));
  int t = 0;
  int quiet = frames;
#pragma GCC unroll 3
  for (int k = 0; k < N; ++k) {
    const AttackLoop& loop = layer.loops[k];
    const bool atRest = loop.dcIn == 0.0f && loop.dcOut == 0.0f && !(loop.gainRate > 0.0f) && loop.gain > 0.0f;
    quiet = std::min(quiet, atRest ? loop.silentWindow : 0);
  }
  constexpr int kPiece = 64;
  while (t < quiet) {
    const int n = std::min(kPiece, quiet - t);
    alignas(16) float o[N][kPiece];
#pragma GCC unroll 3
    for (int k = 0; k < N; ++k) {
      AttackLoop& loop = layer.loops[k];
      layer.bursts[k].take(o[k], n, &layer.burstWindow);
      const Float4 g = broadcast4(loop.gain);
      int i = 0;
      for (; i + 4 <= n; i += 4) store4(o[k] + i, (broadcast4(0.0f) + load4(o[k] + i)) * g);
      for (; i < n; ++i) o[k][i] = (0.0f + o[k][i]) * loop.gain;
      // Into the ring, in one piece or two at its end.
      const int first = std::min(n, kAttackRingSize - loop.writePos);
      std::memcpy(loop.ring.data() + loop.writePos, o[k], sizeof(float) * static_cast<std::size_t>(first));
      std::memcpy(loop.ring.data(), o[k] + first, sizeof(float) * static_cast<std::size_t>(n - first));
      loop.writePos = n - first > 0 ? n - first : loop.writePos + n;
      if (loop.writePos >= kAttackRingSize) loop.writePos = 0;
      loop.silentWindow -= n;
      // The period's count after n steps of "count down, back to the period at 0".
      int c = loop.gainCountdown - n;
      if (c <= 0) c = loop.gainInterval - (-c) % loop.gainInterval;
      loop.gainCountdown = c;
      loop.dcIn = 0.0f;
      loop.dcOut = 0.0f;
    }
    const Float4 norms = broadcast4(norm);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
      Float4 sum = broadcast4(0.0f);
#pragma GCC unroll 3
      for (int k = 0; k < N; ++k) sum += load4(o[k] + i);
      store4(out + t + i, sum / norms);
    }
    for (; i < n; ++i) {
      float sum = 0.0f;
#pragma GCC unroll 3
      for (int k = 0; k < N; ++k) sum += o[k][i];
      out[t + i] = sum / norm;
    }
    t += n;
  }
  return t;
}

// The loops' next `frames` samples, summed and normalised (the part of the step that feeds
// back), for a layer of N loops. The loops' memories stay in registers through the run (the
// loop over them unrolled), where they would go through memory at every sample; each loop
// does the same arithmetic in the same order, and the sum adds them in loop order.
template <int N, class TapSum>
[[gnu::always_inline]] inline void attackLoopsRunOf(AttackLayer& layer, float* out, int frames, TapSum& tapSum) noexcept {
  // While every loop's window is still silent and its DC blocker at rest (as from a start),
  // each loop's step comes down to its burst times its gain: the blocker's output stays +0
  // (0 − dcIn + dcCoef·dcOut with both ±0), so y = 0 + burst. Without a release glide under
  // way and with a positive gain, the gain stays as it is at each of the period's counts.
  // Then the run goes four samples to a register, with the same operations per sample.
  // (A run too short to pay, such as a single sample's step, goes sample by sample.)
  int t = frames >= 4 ? attackLoopsQuietRun<N, TapSum>(layer, out, frames) : 0;
  float dcIn[N], dcOut[N], gain[N];
  int32_t countdown[N], writePos[N], silent[N];
#pragma GCC unroll 3
  for (int k = 0; k < N; ++k) {
    const AttackLoop& loop = layer.loops[k];
    dcIn[k] = loop.dcIn;
    dcOut[k] = loop.dcOut;
    gain[k] = loop.gain;
    countdown[k] = loop.gainCountdown;
    writePos[k] = loop.writePos;
    silent[k] = loop.silentWindow;
  }
  const float dcCoef = layer.dcCoef;
  const float norm = std::sqrt(static_cast<float>(N));
  for (; t < frames; ++t) {
    float sum = 0.0f;
#pragma GCC unroll 3
    for (int k = 0; k < N; ++k) {
      AttackLoop& loop = layer.loops[k];
      float acc = 0.0f;
      if (silent[k] > 0) {
        --silent[k];
      } else {
        loop.writePos = writePos[k];
        acc = tapSum(loop);
      }

      // After the release the gain glides towards its target once per period.
      if (--countdown[k] <= 0) {
        countdown[k] = loop.gainInterval;
        if (loop.gainRate > 0.0f) gain[k] += (loop.gainTarget - gain[k]) * loop.gainRate;
        if (!(gain[k] > 0.0f)) gain[k] = 0.0f;
      }

      // 1 Hz DC blocker; a loop that has gone non-finite starts again from silence.
      float y = acc - dcIn[k] + dcCoef * dcOut[k];
      dcIn[k] = acc;
      dcOut[k] = y;
      if (!std::isfinite(y)) {
        restartAttackLoop(loop);
        dcIn[k] = dcOut[k] = 0.0f;
        y = 0.0f;
      }

      y += layer.bursts[k].next(&layer.burstWindow);

      const float o = y * gain[k];
      loop.ring[static_cast<std::size_t>(writePos[k])] = o;
      if (++writePos[k] >= kAttackRingSize) writePos[k] = 0;
      sum += o;
    }
    out[t] = sum / norm;
  }
#pragma GCC unroll 3
  for (int k = 0; k < N; ++k) {
    AttackLoop& loop = layer.loops[k];
    loop.dcIn = dcIn[k];
    loop.dcOut = dcOut[k];
    loop.gain = gain[k];
    loop.gainCountdown = countdown[k];
    loop.writePos = writePos[k];
    loop.silentWindow = silent[k];
  }
}

// The loops' next `frames` samples, summed and normalised, for any number of loops.
template <class TapSum>
[[gnu::always_inline]] inline void attackLoopsRun(AttackLayer& layer, float* out, int frames, TapSum&& tapSum) noexcept {
  switch (layer.loopCount) {
    case 1: attackLoopsRunOf<1>(layer, out, frames, tapSum); return;
    case 2: attackLoopsRunOf<2>(layer, out, frames, tapSum); return;
    case 3: attackLoopsRunOf<3>(layer, out, frames, tapSum); return;
    default:
      // No loop: the sum of none, normalised by one.
      for (int t = 0; t < frames; ++t) out[t] = 0.0f;
      return;
  }
}

#if defined(__x86_64__)
void runAttackLoopsAvx2(AttackLayer& layer, float* out, int frames) noexcept;
void runAttackLoopsAvx512(AttackLayer& layer, float* out, int frames) noexcept;
#endif

}  // namespace oblanto
