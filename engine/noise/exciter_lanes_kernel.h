/*
 * Renders one chunk of pulsed, noise-modulated sound for W keys at once. run() turns the keys'
 * echo reads from one row per key into one vector per frame, carries the state arrays through the
 * frame loop in registers, writes the changed state back and turns the result into one output row
 * per key. The echo rings are not touched here: the caller has already read them and written the
 * pulse into them. It counts down its own copy of the pulse countdown meanwhile, so both copies
 * must start a chunk equal.
 */
#pragma once

// The key exciters' step in W lanes (GCC vector extensions), included only by the files that
// build it for one instruction set each (exciter_lanes_*.cpp). Everything here has internal
// linkage, so that no instruction set's copy of a helper can stand in for another's.
#include <cstdint>
#include <cstring>

#include "engine/noise/exciter_lanes.h"

namespace oblanto {
namespace {

// The vector types of W lanes (the attribute takes no template argument, so one set per width).
template <int W>
struct ExciterLaneTypes;

// A double takes two floats' room, so D holds four lanes here. FH and IH have D's lane count
// because __builtin_convertvector needs equal counts on both sides.
template <>
struct ExciterLaneTypes<8> {
  using F = float __attribute__((vector_size(32)));
  using I = int32_t __attribute__((vector_size(32)));
  using U = uint32_t __attribute__((vector_size(32)));
  using D = double __attribute__((vector_size(32)));  // half the lanes
  using FH = float __attribute__((vector_size(16)));
  using IH = int32_t __attribute__((vector_size(16)));
};

template <>
struct ExciterLaneTypes<16> {
  using F = float __attribute__((vector_size(64)));
  using I = int32_t __attribute__((vector_size(64)));
  using U = uint32_t __attribute__((vector_size(64)));
  using D = double __attribute__((vector_size(64)));
  using FH = float __attribute__((vector_size(32)));
  using IH = int32_t __attribute__((vector_size(32)));
};

using ExciterRow = float __attribute__((vector_size(16)));

template <int W>
struct ExciterLaneKernel {
  // Only these widths have a type set, and join takes anything but 8 to be 16.
  static_assert(W == 8 || W == 16);
  using F = typename ExciterLaneTypes<W>::F;
  using I = typename ExciterLaneTypes<W>::I;
  using U = typename ExciterLaneTypes<W>::U;
  using D = typename ExciterLaneTypes<W>::D;
  using FH = typename ExciterLaneTypes<W>::FH;
  using IH = typename ExciterLaneTypes<W>::IH;
  using Row = ExciterRow;

  // memcpy asks for no alignment, which echo rows need: they may point at any sample inside a
  // ring.
  template <class V, class T>
  static V load(const T* p) noexcept {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  template <class V, class T>
  static void store(T* p, V v) noexcept {
    std::memcpy(p, &v, sizeof v);
  }

  // The two halves' lanes, low half first.
  template <class H>
  static auto join(H lo, H hi) noexcept {
    if constexpr (W == 8) {
      return __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
    } else {
      return __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    }
  }

  // Four rows of 4x4 blocks turned: a holds row 0, ...
  static void transpose(Row& a, Row& b, Row& c, Row& d) noexcept {
    // Indices 4 to 7 pick from the second operand: t0 = a0 b0 a1 b1 and t2 = c0 d0 c1 d1, so the
    // new a is a0 b0 c0 d0, sample 0 of all four rows.
    const Row t0 = __builtin_shufflevector(a, b, 0, 4, 1, 5);
    const Row t1 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
    const Row t2 = __builtin_shufflevector(c, d, 0, 4, 1, 5);
    const Row t3 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
    a = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    b = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    c = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    d = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
  }

  // Lane rows interleaved sample by sample: out[W·j + l] = rows[l][j].
  static void interleave(const float* const* rows, int frames, float* out) noexcept {
    // Each pass fills four neighbouring lanes of every frame; with W = 8, the pass at g = 4 writes
    // lanes 4 to 7.
    for (int g = 0; g < W; g += 4) {
      const float* const r0 = rows[g];
      const float* const r1 = rows[g + 1];
      const float* const r2 = rows[g + 2];
      const float* const r3 = rows[g + 3];
      float* const o = out + g;
      int j = 0;
      for (; j + 4 <= frames; j += 4) {
        Row a = load<Row>(r0 + j), b = load<Row>(r1 + j), c = load<Row>(r2 + j), d = load<Row>(r3 + j);
        transpose(a, b, c, d);
        store(o + W * j, a);
        store(o + W * (j + 1), b);
        store(o + W * (j + 2), c);
        store(o + W * (j + 3), d);
      }
      // Leftover frames go singly, so that nothing is read past a row's end, which may be the end
      // of a ring. With 7 frames, one block takes 0 to 3 and this loop 4 to 6.
      for (; j < frames; ++j) {
        o[W * j] = r0[j];
        o[W * j + 1] = r1[j];
        o[W * j + 2] = r2[j];
        o[W * j + 3] = r3[j];
      }
    }
  }

  // The other way: rows[l][j] = in[W·j + l].
  static void deinterleave(const float* in, int frames, float* const* rows) noexcept {
    // Every one of the W rows is written, so a lane without a key still needs a row with room for
    // `frames` samples.
    for (int g = 0; g < W; g += 4) {
      float* const r0 = rows[g];
      float* const r1 = rows[g + 1];
      float* const r2 = rows[g + 2];
      float* const r3 = rows[g + 3];
      const float* const x = in + g;
      int j = 0;
      for (; j + 4 <= frames; j += 4) {
        Row a = load<Row>(x + W * j), b = load<Row>(x + W * (j + 1)), c = load<Row>(x + W * (j + 2)),
            d = load<Row>(x + W * (j + 3));
        transpose(a, b, c, d);
        store(r0 + j, a);
        store(r1 + j, b);
        store(r2 + j, c);
        store(r3 + j, d);
      }
      for (; j < frames; ++j) {
        r0[j] = x[W * j];
        r1[j] = x[W * j + 1];
        r2[j] = x[W * j + 2];
        r3[j] = x[W * j + 3];
      }
    }
  }

  static void run(ExciterLaneState& s, int frames, const float* const* echo1, const float* const* echo2,
                  float* const* outs) noexcept {
    // Sized for a full chunk: more than kExciterChunkFrames frames would overrun these arrays.
    alignas(64) float d1[W * kExciterChunkFrames];
    alignas(64) float d2[W * kExciterChunkFrames];
    alignas(64) float out[W * kExciterChunkFrames];
    interleave(echo1, frames, d1);
    interleave(echo2, frames, d2);

    // The phases stay in double as in the one-key step, so W lanes take two vectors, the second
    // starting at lane W / 2.
    D phase0 = load<D>(s.noisePhase), phase1 = load<D>(s.noisePhase + W / 2);
    const D step0 = load<D>(s.noiseStep), step1 = load<D>(s.noiseStep + W / 2);
    F prev = load<F>(s.noisePrev), next = load<F>(s.noiseNext);
    U rng = load<U>(s.rngState);
    const F modGain = load<F>(s.modGain), modR = load<F>(s.modR), modA1 = load<F>(s.modA1),
            modA2 = load<F>(s.modA2);
    F modX1 = load<F>(s.modX1), modX2 = load<F>(s.modX2), modY1 = load<F>(s.modY1), modY2 = load<F>(s.modY2);
    I countdown = load<I>(s.exciteCountdown);
    const F level = load<F>(s.exciteLevel);
    F smoothDirect = load<F>(s.smoothDirect), smoothEcho1 = load<F>(s.smoothEcho1),
      smoothEcho2 = load<F>(s.smoothEcho2);
    const F coefDirect = load<F>(s.coefDirect), coefEcho1 = load<F>(s.coefEcho1),
            coefEcho2 = load<F>(s.coefEcho2);
    const D one = D{} + 1.0;
    const I zero = I{};
    const F zeros = F{};
    for (int j = 0; j < frames; ++j) {
      // Slow noise: a new random target 2000 times per second, linearly interpolated. A lane
      // whose phase wraps takes its next xorshift value; the others keep theirs.
      phase0 += step0;
      phase1 += step1;
      const auto wrap0 = phase0 >= one;
      const auto wrap1 = phase1 >= one;
      // One subtraction is enough, as the step is 2000 / rate and the rate at least 8000, so at
      // most 0.25.
      phase0 = wrap0 ? phase0 - one : phase0;
      phase1 = wrap1 ? phase1 - one : phase1;
      // A true comparison gives -1 in 64 bits; converting it to int32_t keeps -1, a full mask for
      // the float and integer selects below.
      const I wrap = join(__builtin_convertvector(wrap0, IH), __builtin_convertvector(wrap1, IH));
      // Must come before next is replaced: the old target becomes the new starting point.
      prev = wrap ? next : prev;
      U x = rng;
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      rng = wrap ? x : rng;
      // The vector cast keeps the bits and reads them as signed, so targets span about -1 to 1.
      const F fresh = __builtin_convertvector((I)rng, F) * 4.6566129e-10f;  // 2^-31
      next = wrap ? fresh : next;
      const F phase = join(__builtin_convertvector(phase0, FH), __builtin_convertvector(phase1, FH));
      const F u = prev + (next - prev) * phase;

      // Modulation resonator around 50 Hz.
      const F m = modGain * (u - modR * modX2) + modA1 * modY1 + modA2 * modY2;
      // The older sample is moved first; the other order would lose modX1 before modX2 had it.
      modX2 = modX1;
      modX1 = u;
      modY2 = modY1;
      modY1 = m;

      const I pulsing = countdown > zero;
      const F e = pulsing ? level : zeros;
      // Stops at 0: a countdown of 2 gives the level for two frames, then zeros.
      countdown = pulsing ? countdown - 1 : countdown;

      // One-pole smoothers, each moving by its coefficient's share of the remaining distance. In a
      // lane without a key, state and coefficients are 0, so it stays silent.
      smoothEcho2 += (load<F>(d2 + W * j) - smoothEcho2) * coefEcho2;
      smoothEcho1 += (load<F>(d1 + W * j) - smoothEcho1) * coefEcho1;
      smoothDirect += (e - smoothDirect) * coefDirect;
      store(out + W * j, (smoothDirect + smoothEcho1 + smoothEcho2) * m);
    }
    // Only what the loop changed goes back; steps, coefficients and level stay as the caller set
    // them, and the next chunk resumes from here.
    store(s.noisePhase, phase0);
    store(s.noisePhase + W / 2, phase1);
    store(s.noisePrev, prev);
    store(s.noiseNext, next);
    store(s.rngState, rng);
    store(s.modX1, modX1);
    store(s.modX2, modX2);
    store(s.modY1, modY1);
    store(s.modY2, modY2);
    store(s.exciteCountdown, countdown);
    store(s.smoothDirect, smoothDirect);
    store(s.smoothEcho1, smoothEcho1);
    store(s.smoothEcho2, smoothEcho2);
    deinterleave(out, frames, outs);
  }
};

}  // namespace
}  // namespace oblanto
