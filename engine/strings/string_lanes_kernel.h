#pragma once

// The per-sample step of StringLanes in SIMD registers of the instruction set A, included only
// by the files that build it for one instruction set each (string_lanes_*.cpp). Everything
// here is a template on A, so each file's copy is its own.
#include <xsimd/xsimd.hpp>

#include <cmath>
#include <cstdint>

#if defined(__AVX512F__)
#include <immintrin.h>
#endif

#include "engine/dsp/positive_pow.h"
#include "engine/strings/string_lane_pack.h"
#include "engine/strings/tile_transpose.h"

namespace oblanto {

#if defined(__AVX512F__)
// GCC 12's intrinsics start their results from a self-initialised "undefined" register,
// which -Wmaybe-uninitialized reports once inlined here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// The run's staging and output with sixteen lanes a register: each lane's stretch of up to
// sixteen samples is one (masked) load or store, and a 16x16 transpose turns the lanes'
// stretches into the run's rows (sample by sample, as the chains take them) and back.
struct StringLaneTiles {
  static constexpr int R = kLaneRunFrames;

  static __mmask16 lowMask(int n) noexcept { return static_cast<__mmask16>((1u << n) - 1u); }

  // n <= len samples of a rail from pos on, wrapping at its end.
  static __m512 loadRail(const float* rail, int32_t pos, int32_t len, int n) noexcept {
    const int32_t before = len - pos;
    if (before >= n) return _mm512_maskz_loadu_ps(lowMask(n), rail + pos);
    const __m512 head = _mm512_maskz_loadu_ps(lowMask(before), rail + pos);
    return _mm512_mask_expandloadu_ps(head, static_cast<__mmask16>(lowMask(n) & ~lowMask(before)), rail);
  }

  static int32_t advance(int32_t pos, int n, int32_t len) noexcept {
    pos += n;
    return pos >= len ? pos - len : pos;
  }

  static void stage(StringLanePack& p, int t0, int m) noexcept {
    // Lane by lane, the stretches of the three inputs; idle lanes read as zeros.
    for (int l = 0; l < p.lanes; ++l) {
      const float* const railA = p.railA[l];
      const int32_t lenA = p.lenA[l];
      int32_t pos = p.posA[l];
      for (int k0 = 0; k0 < m; k0 += 16) {
        const int n = m - k0 < 16 ? m - k0 : 16;
        if (n <= lenA) {
          _mm512_store_ps(p.laneA[l] + k0, loadRail(railA, pos, lenA, n));
          pos = advance(pos, n, lenA);
        } else {
          for (int k = 0; k < n; ++k) {
            p.laneA[l][k0 + k] = railA[pos];
            if (++pos >= lenA) pos = 0;
          }
        }
      }
    }
    for (int k0 = 0; k0 < m; k0 += 16) {
      const int n = m - k0 < 16 ? m - k0 : 16;
      transposeTile(p.laneA[0] + k0, R, p.lanes, p.runA[k0], 16, n);
      rowsFrom(p.endReflection, p.lanes, t0 + k0, n, p.runEnd[k0]);
      rowsFrom(p.injection, p.lanes, t0 + k0, n, p.runInj[k0]);
    }
  }

  // n <= 16 samples from `at` on of each lane's input (zeros for lanes >= lanes) into the
  // rows k < n of 16 floats from dst on, by a transpose in registers.
  static void rowsFrom(const float* const* in, int lanes, int at, int n, float* dst) noexcept {
    __m512 r[16];
#pragma GCC unroll 16
    for (int l = 0; l < 16; ++l) r[l] = l < lanes ? _mm512_maskz_loadu_ps(lowMask(n), in[l] + at) : _mm512_setzero_ps();
    transposeRegisters(r);
#pragma GCC unroll 16
    for (int k = 0; k < 16; ++k) {
      if (k < n) _mm512_store_ps(dst + 16 * k, r[k]);
    }
  }

  // What the bridge end sends into rail B lane by lane, and the output.
  static void emit(StringLanePack& p, int t0, int m) noexcept {
    for (int k0 = 0; k0 < m; k0 += 16) {
      const int n = m - k0 < 16 ? m - k0 : 16;
      transposeTile(p.runV0[k0], 16, n, p.laneV0[0] + k0, R, p.lanes);
      for (int l = 0; l < p.lanes; ++l) {
        const __m512 d = _mm512_sub_ps(_mm512_load_ps(p.laneA[l] + k0), _mm512_load_ps(p.laneV0[l] + k0));
        _mm512_mask_storeu_ps(p.out[l] + t0 + k0, lowMask(n), d);
      }
    }
  }
};
#pragma GCC diagnostic pop
#endif

template <class A>
struct StringLaneKernel {
  using B = xsimd::batch<float, A>;
  static constexpr int kN = static_cast<int>(B::size);
  static constexpr int kSubs = kLanePackWidth / kN;

  // Reads a run's inputs ahead, lane by lane, each a contiguous stretch: the waves arriving at
  // rail A's end, the end reflections and the exciter's injections. Idle lanes keep the zeros
  // StringLanes::idle left them.
  static void stage(StringLanePack& p, int t0, int m) noexcept {
#if defined(__AVX512F__)
    if constexpr (kN == 16) {
      StringLaneTiles::stage(p, t0, m);
      return;
    }
#endif
    for (int l = 0; l < p.lanes; ++l) {
      const float* const railA = p.railA[l];
      const int32_t lenA = p.lenA[l];
      int32_t posA = p.posA[l];
      const float* const end = p.endReflection[l] + t0;
      const float* const inj = p.injection[l] + t0;
      for (int k = 0; k < m; ++k) {
        p.runA[k][l] = railA[posA];
        if (++posA >= lenA) posA = 0;
        p.runEnd[k][l] = end[k];
        p.runInj[k][l] = inj[k];
      }
    }
  }

  // K samples of one register's lanes through the dispersion chain, section by section: each
  // section takes the K samples in turn, so that K samples' chains are in flight at once.
  template <int K>
  [[gnu::always_inline]] static void chainGroup(StringLanePack& p, int o, int k0, B* x) noexcept {
#pragma GCC unroll 8
    for (int i = 0; i < K; ++i) x[i] = B::load_aligned(&p.runA[k0 + i][o]);
    for (int j = 0; j < p.sections; ++j) {
      const B c = B::load_aligned(p.coef[j] + o);
      B state = B::load_aligned(p.state[j] + o);
#pragma GCC unroll 8
      for (int i = 0; i < K; ++i) {
        const B y = c * x[i] + state;
        state = x[i] - c * y;
        x[i] = y;
      }
      state.store_aligned(p.state[j] + o);
    }
  }

  // The run's waves from rail A through the dispersion chain, the brightness and decay
  // low-passes and the loop DC blocker, reflected at the bridge end: v0 = −end·d.
  static void loop(StringLanePack& p, int m) noexcept {
    constexpr int K = kSubs >= 8 ? 1 : 8 / kSubs;  // chains in flight per register
    for (int s = 0; s < kSubs; ++s) {
      const int o = s * kN;
      const B brightGain = B::load_aligned(p.brightGain + o), brightPole = B::load_aligned(p.brightPole + o);
      const B decayKeep = B::load_aligned(p.decayKeep + o), decayPole = B::load_aligned(p.decayPole + o);
      const B dcCoef = B::load_aligned(p.dcCoef + o);
      B loss1 = B::load_aligned(p.loss1 + o), loss2 = B::load_aligned(p.loss2 + o);
      B dcIn = B::load_aligned(p.dcIn + o), dcOut = B::load_aligned(p.dcOut + o);
      auto filters = [&](int k, B x) {
        loss1 = brightGain * x + brightPole * loss1;
        loss2 = decayKeep * loss1 + decayPole * loss2;
        const B d = loss2 - dcIn + dcCoef * dcOut;
        dcIn = loss2;
        dcOut = d;
        (-B::load_aligned(&p.runEnd[k][o]) * d).store_aligned(&p.runV0[k][o]);
      };
      B x[K];
      int k = 0;
      for (; k + K <= m; k += K) {
        chainGroup<K>(p, o, k, x);
#pragma GCC unroll 8
        for (int i = 0; i < K; ++i) filters(k + i, x[i]);
      }
      for (; k < m; ++k) {
        chainGroup<1>(p, o, k, x);
        filters(k, x[0]);
      }
      loss1.store_aligned(p.loss1 + o);
      loss2.store_aligned(p.loss2 + o);
      dcIn.store_aligned(p.dcIn + o);
      dcOut.store_aligned(p.dcOut + o);
    }
  }

  // The run's output: the wave arriving at rail A's end less what the bridge end sends back.
  static void emit(StringLanePack& p, int t0, int m) noexcept {
#if defined(__AVX512F__)
    if constexpr (kN == 16) {
      StringLaneTiles::emit(p, t0, m);
      return;
    }
#endif
    for (int l = 0; l < p.lanes; ++l) {
      float* const out = p.out[l] + t0;
      for (int k = 0; k < m; ++k) out[k] = p.runA[k][l] - p.runV0[k][l];
    }
  }

  // Where the strike point stands on a rail whose next write is at pos: tap samples behind
  // the one after it, wrapped into the rail.
  static int32_t strikeIndex(int32_t pos, int32_t tap, int32_t len) noexcept {
    int32_t i = pos + 1 - tap;
    if (i >= len) i -= len;
    if (i < 0) i += len;
    return i;
  }

  // Samples k0..k0+m−1 of the run, lane by lane: the bridge end into rail B and the far end
  // back into rail A inverted, and the string's velocity at the strike point. p.ia and p.ib
  // keep where the strike point stood at k0, for the pushes after the hammers.
  static void rails(StringLanePack& p, int k0, int m) noexcept {
    for (int l = 0; l < p.lanes; ++l) {
      float* const railA = p.railA[l];
      float* const railB = p.railB[l];
      const int32_t lenA = p.lenA[l];
      const int32_t lenB = p.lenB[l];
      int32_t posB = p.posB[l];
      int32_t posA = p.posA[l];
      int32_t ia = strikeIndex(posA, p.tapA[l], lenA);
      int32_t ib = strikeIndex(posB, p.tapB[l], lenB);
      p.ia[l] = ia;
      p.ib[l] = ib;
      for (int k = k0; k < k0 + m; ++k) {
        const float b = railB[posB];
        const float v0 = p.runV0[k][l];
        railB[posB] = v0;
        if (++posB >= lenB) posB = 0;
        railA[posA] = -b;
        if (++posA >= lenA) posA = 0;
        p.runVs[k][l] = railA[ia] + railB[ib];
        if (++ia >= lenA) ia = 0;
        if (++ib >= lenB) ib = 0;
      }
      p.posA[l] = posA;
      p.posB[l] = posB;
    }
  }

  // What sample k of the run brought to rail A's end and what the bridge end sent into rail B,
  // from the rows or the lanes' stretches, where the instruction set staged them.
  static float arrivedAt(const StringLanePack& p, int l, int k) noexcept {
    if constexpr (kN == 16) return p.laneA[l][k];
    return p.runA[k][l];
  }
  static float sentAt(const StringLanePack& p, int l, int k) noexcept {
    if constexpr (kN == 16) return p.laneV0[l][k];
    return p.runV0[k][l];
  }

  // Whether every felt of the pack is clear of its string, with no force, and not moving
  // towards it: then it most likely stays clear through the run (flyHammers tells).
  static bool feltsClear(const StringLanePack& p) noexcept {
    const B zero(0.0f);
    for (int s = 0; s < kSubs; ++s) {
      const int o = s * kN;
      const auto clear = B::load_aligned(p.force + o) == zero && B::load_aligned(p.compression + o) <= zero &&
                         B::load_aligned(p.velocity + o) <= zero;
      if (!xsimd::all(clear)) return false;
    }
    return true;
  }

  // The whole run lane by lane, sample by sample, as if every felt stayed clear of its string:
  // the rails' steps, the string's velocity at the strike point, and there the push of the
  // exciter alone (with the felt's share of a clear sample, 0·⅛·½). What the rails held at
  // the strike point before each push is kept (strikeA, strikeB) for takeBack.
  static void flyRails(StringLanePack& p, int t0, int m) noexcept {
    for (int l = 0; l < p.lanes; ++l) {
      float* const railA = p.railA[l];
      float* const railB = p.railB[l];
      const int32_t lenA = p.lenA[l];
      const int32_t lenB = p.lenB[l];
      int32_t posB = p.posB[l];
      int32_t posA = p.posA[l];
      int32_t ia = strikeIndex(posA, p.tapA[l], lenA);
      int32_t ib = strikeIndex(posB, p.tapB[l], lenB);
      const float* const inj = p.injection[l] + t0;
      float* const keptA = p.strikeA[l];
      float* const keptB = p.strikeB[l];
      for (int k = 0; k < m; ++k) {
        const float b = railB[posB];
        railB[posB] = sentAt(p, l, k);
        if (++posB >= lenB) posB = 0;
        railA[posA] = -b;
        if (++posA >= lenA) posA = 0;
        const float a = railA[ia];
        const float c = railB[ib];
        p.runVs[k][l] = a + c;
        keptA[k] = a;
        keptB[k] = c;
        const float push = 0.0f * 0.125f * 0.5f + inj[k];
        railA[ia] = a + push;
        railB[ib] = c + push;
        if (++ia >= lenA) ia = 0;
        if (++ib >= lenB) ib = 0;
      }
      p.posA[l] = posA;
      p.posB[l] = posB;
    }
  }

  // One register's felts through samples 0..to−1 of the run as the hammers' clear step takes
  // them (the compression moves by the same step eight times); stops before the first sample
  // at which a felt would touch its string, and returns it (`to` when none does).
  static int clearSteps(const StringLanePack& p, int o, int to, B& comp) noexcept {
    const B zero(0.0f);
    const B vel = B::load_aligned(p.velocity + o);
    const B force = B::load_aligned(p.force + o);
    for (int k = 0; k < to; ++k) {
      const B step = (vel - (B(0.5f) * force + B::load_aligned(&p.runVs[k][o]))) * B(0.125f);
      B last = comp + step;
      const bool first = xsimd::all(last <= zero);
#pragma GCC unroll 8
      for (int j = 1; j < 8; ++j) last = last + step;
      if (!first || !xsimd::all(last <= zero)) return k;
      comp = last;
    }
    return to;
  }

  // The felts over a run that flyRails took: the first sample at which one would touch its
  // string, m when none does. The felts' state is that of the hammers' steps up to that sample.
  static int flyHammers(StringLanePack& p, int m) noexcept {
    B comp[kSubs];
    int touch = m;
    for (int s = 0; s < kSubs; ++s) {
      comp[s] = B::load_aligned(p.compression + s * kN);
      touch = clearSteps(p, s * kN, touch, comp[s]);
    }
    for (int s = 0; s < kSubs; ++s) {
      const int o = s * kN;
      if (touch < m) {
        // The registers before the first touch went further: from the start again.
        comp[s] = B::load_aligned(p.compression + o);
        clearSteps(p, o, touch, comp[s]);
      }
      comp[s].store_aligned(p.compression + o);
      if (touch > 0) {
        B(0.0f).store_aligned(p.maxCompression + o);
        B(0.0f).store_aligned(p.forceAtMax + o);
      }
    }
    return touch;
  }

  // Takes samples from..m−1 of flyRails back, the latest first, so that every rail position
  // they wrote holds again what it held, and sets the positions back to sample `from`.
  static void takeBack(StringLanePack& p, int m, int from) noexcept {
    for (int l = 0; l < p.lanes; ++l) {
      float* const railA = p.railA[l];
      float* const railB = p.railB[l];
      const int32_t lenA = p.lenA[l];
      const int32_t lenB = p.lenB[l];
      const int32_t posA0 = ((p.posA[l] - m) % lenA + lenA) % lenA;
      const int32_t posB0 = ((p.posB[l] - m) % lenB + lenB) % lenB;
      int32_t ia0 = posA0 + 1 - p.tapA[l];
      if (ia0 >= lenA) ia0 -= lenA;
      if (ia0 < 0) ia0 += lenA;
      int32_t ib0 = posB0 + 1 - p.tapB[l];
      if (ib0 >= lenB) ib0 -= lenB;
      if (ib0 < 0) ib0 += lenB;
      for (int k = m - 1; k >= from; --k) {
        const int32_t posA = (posA0 + k) % lenA;
        const int32_t posB = (posB0 + k) % lenB;
        railB[(ib0 + k) % lenB] = p.strikeB[l][k];
        railA[(ia0 + k) % lenA] = p.strikeA[l][k];
        // The far end took −b from rail B's end; before it, rail A's end held what the run
        // read there (final before the run: see run).
        const float b = -railA[posA];
        railA[posA] = arrivedAt(p, l, k);
        railB[posB] = b;
      }
      p.posA[l] = (posA0 + from) % lenA;
      p.posB[l] = (posB0 + from) % lenB;
    }
  }

  // One register's hammers while the felt touches a string: their state through the sample.
  struct Contact {
    B comp, vel, force, forceSum, maxc, fam, expo, stiff, unexpo, invMass, vs;
    StringLanePack* pack;
    int offset;
  };

  static Contact contact(StringLanePack& p, int o, B comp, B vel, B force, B vs) noexcept {
    return Contact{comp, vel, force, B(0.0f), B::load_aligned(p.maxCompression + o),
                   B::load_aligned(p.forceAtMax + o), B::load_aligned(p.exponent + o),
                   B::load_aligned(p.stiffness + o), B::load_aligned(p.unloadExponent + o),
                   B::load_aligned(p.invMass + o), vs, &p, o};
  }

  // One sub-step of a register's hammers (see feltStrike, which this follows lane by lane).
  // While no lane unloads, as through the whole loading half of a strike, the power law takes
  // the compression itself: the division by the largest compression, on the path from one
  // sub-step to the next, is left out then.
  [[gnu::always_inline]] static void subStep(Contact& h) noexcept {
    const B zero(0.0f);
    const B vh = h.vel;
    h.comp = h.comp + (vh - (B(0.5f) * h.force + h.vs)) * B(0.125f);
    const auto off = h.comp <= zero;
    const auto loading = !off && h.comp >= h.maxc;
    const auto unloading = !off && !loading && h.maxc > B(1e-12f);
    if (xsimd::any(unloading)) {
      feltForce<true>(h, vh, off, loading, unloading);
    } else {
      feltForce<false>(h, vh, off, loading, unloading);
    }
  }

  template <bool kUnloading, class Mask>
  [[gnu::always_inline]] static void feltForce(Contact& h, B vh, Mask off, Mask loading, Mask unloading) noexcept {
    const B zero(0.0f);
    // The power law of the lanes where the felt is compressed: of the compression while
    // it loads, of its share of the largest one while it unloads (positivePowFloat vectorises).
    B base = h.comp;
    B power = h.expo;
    if constexpr (kUnloading) {
      base = xsimd::select(unloading, h.comp / h.maxc, h.comp);
      power = xsimd::select(unloading, h.unexpo, h.expo);
    }
    alignas(64) float bs[kN], pw[kN], law[kN];
    base.store_aligned(bs);
    power.store_aligned(pw);
    for (int l = 0; l < kN; ++l) law[l] = positivePowFloat(bs[l], pw[l]);
    const B pl = xsimd::select(h.comp > zero, B::load_aligned(law), zero);
    const B loadForce = pl * h.stiff;
    B f = loadForce;
    if constexpr (kUnloading) f = xsimd::select(unloading, pl * h.fam, loadForce);
    f = xsimd::select(off, zero, f);
    h.fam = xsimd::select(off, zero, xsimd::select(loading, loadForce, h.fam));
    h.maxc = xsimd::select(off, zero, xsimd::select(loading, h.comp, h.maxc));
    h.force = f;
    h.forceSum = h.forceSum + f;
    h.vel = xsimd::select(f != zero, vh - B(0.125f) * f * h.invMass, vh);
  }

  static void finish(const Contact& h) noexcept {
    StringLanePack& p = *h.pack;
    const int o = h.offset;
    h.maxc.store_aligned(p.maxCompression + o);
    h.fam.store_aligned(p.forceAtMax + o);
    h.force.store_aligned(p.force + o);
    h.vel.store_aligned(p.velocity + o);
    h.comp.store_aligned(p.compression + o);
    (h.forceSum * B(0.125f) * B(0.5f) + B::load_aligned(p.inj + o)).store_aligned(p.inject + o);
  }

  // The felt's eight sub-steps against the string, for every pack's registers. Clear of the
  // string, as the hammer mostly is, every sub-step only moves the compression: done in one go
  // when all lanes of a register are clear throughout the sample. The registers in contact
  // take their sub-steps side by side: each sub-step waits on the one before it (the power
  // law's series are long), so several registers' chains in flight keep the CPU busy.
  static void hammers(StringLanePack* const* packs, int count) noexcept {
    constexpr int kMaxContacts = kMaxStringPacks * kSubs;
    Contact contacts[kMaxContacts];
    int touching = 0;
    const B zero(0.0f);
    for (int q = 0; q < count; ++q) {
      StringLanePack& p = *packs[q];
      for (int s = 0; s < kSubs; ++s) {
        const int o = s * kN;
        const B vs = B::load_aligned(p.vs + o);
        const B comp = B::load_aligned(p.compression + o);
        const B vel = B::load_aligned(p.velocity + o);
        const B force = B::load_aligned(p.force + o);
        const B step = (vel - (B(0.5f) * force + vs)) * B(0.125f);
        B last = comp + step;
        bool clear = xsimd::all(force == zero) && xsimd::all(last <= zero);
        if (clear) {
          for (int k = 1; k < 8; ++k) last = last + step;
          clear = xsimd::all(last <= zero);
        }
        if (clear) {
          last.store_aligned(p.compression + o);
          zero.store_aligned(p.maxCompression + o);
          zero.store_aligned(p.forceAtMax + o);
          (B(0.0f) * B(0.125f) * B(0.5f) + B::load_aligned(p.inj + o)).store_aligned(p.inject + o);
        } else if (touching < kMaxContacts) {
          contacts[touching++] = contact(p, o, comp, vel, force, vs);
        } else {
          // More registers than the list holds (not with the engine's packs): on its own.
          Contact h = contact(p, o, comp, vel, force, vs);
          for (int k = 0; k < 8; ++k) subStep(h);
          finish(h);
        }
      }
    }
    for (int k = 0; k < 8; ++k) {
      for (int i = 0; i < touching; ++i) subStep(contacts[i]);
    }
    for (int i = 0; i < touching; ++i) finish(contacts[i]);
  }

  // The hammer's force and the exciter into both rails at the strike point, samples k0..k0+m−1
  // of the run, lane by lane.
  static void inject(StringLanePack& p, int k0, int m) noexcept {
    for (int l = 0; l < p.lanes; ++l) {
      float* const railA = p.railA[l];
      float* const railB = p.railB[l];
      const int32_t lenA = p.lenA[l];
      const int32_t lenB = p.lenB[l];
      int32_t ia = p.ia[l];
      int32_t ib = p.ib[l];
      for (int k = k0; k < k0 + m; ++k) {
        const float push = p.runInject[k][l];
        railA[ia] += push;
        railB[ib] += push;
        if (++ia >= lenA) ia = 0;
        if (++ib >= lenB) ib = 0;
      }
    }
  }

  // Sample k of the run through the hammers of the packs given.
  static void hammersAt(StringLanePack* const* packs, int count, int k) noexcept {
    for (int q = 0; q < count; ++q) {
      StringLanePack& p = *packs[q];
      for (int s = 0; s < kSubs; ++s) {
        B::load_aligned(&p.runVs[k][s * kN]).store_aligned(p.vs + s * kN);
        B::load_aligned(&p.runInj[k][s * kN]).store_aligned(p.inj + s * kN);
      }
    }
    hammers(packs, count);
    for (int q = 0; q < count; ++q) {
      StringLanePack& p = *packs[q];
      for (int s = 0; s < kSubs; ++s) B::load_aligned(p.inject + s * kN).store_aligned(&p.runInject[k][s * kN]);
    }
  }

  // The samples go in runs. What a string's chain takes in over a run, the waves arriving at
  // rail A's end, is read ahead: a wave written there, or pushed at the strike point, arrives
  // lenA − tapA + 1 samples later at the soonest, so a run no longer than that for every lane
  // (runLimit) reads only what is final before it starts. The chains then take the whole run
  // in SIMD registers. The rails' steps go lane by lane too, each pack in shorter runs of its
  // own: what the strike point pushes into rail B reaches its end lenB − tapB + 1 samples later
  // at the soonest (railRunLimit), so once the pushes before such a run are in, nothing its
  // rail steps read is pushed within it. The hammers take the samples one by one, every pack's
  // together, and a pack's pushes go in before its next rail steps: the same arithmetic in the
  // same order for each string as sample by sample. Where every felt of a pack stays clear of
  // its string, as through most of a note, the pack's run needs no hammer step: each lane
  // takes the whole run at once (flyRails), and the felts follow from the strike point's
  // velocities afterwards; should one touch its string after all, the run is taken back from
  // that sample on and goes the other way.
  static void run(StringLanePack* packs, int count, int frames) noexcept {
    if (count > kMaxStringPacks) {
      // More packs than the engine makes: the packs are independent, so a group at a time.
      run(packs, kMaxStringPacks, frames);
      run(packs + kMaxStringPacks, count - kMaxStringPacks, frames);
      return;
    }
    int railsTo[kMaxStringPacks];   // per pack: the run's samples whose rail steps are done
    int pushedTo[kMaxStringPacks];  // and those whose pushes are in
    int from[kMaxStringPacks];      // and the first sample the hammers take
    int limit = kLaneRunFrames;
    for (int q = 0; q < count; ++q) limit = packs[q].runLimit < limit ? packs[q].runLimit : limit;
    if (limit < 1) limit = 1;
    for (int t0 = 0; t0 < frames; t0 += limit) {
      const int m = frames - t0 < limit ? frames - t0 : limit;
      for (int q = 0; q < count; ++q) stage(packs[q], t0, m);
      for (int q = 0; q < count; ++q) loop(packs[q], m);
      for (int q = 0; q < count; ++q) emit(packs[q], t0, m);
      // A pack whose felts are all clear takes the run without them, and takes it back from
      // the first sample at which one would touch its string.
      int earliest = m;
      for (int q = 0; q < count; ++q) {
        StringLanePack& p = packs[q];
        from[q] = 0;
        if (feltsClear(p)) {
          flyRails(p, t0, m);
          from[q] = flyHammers(p, m);
          if (from[q] < m) takeBack(p, m, from[q]);
        }
        railsTo[q] = pushedTo[q] = from[q];
        earliest = from[q] < earliest ? from[q] : earliest;
      }
      for (int k = earliest; k < m; ++k) {
        StringLanePack* active[kMaxStringPacks];
        int touching = 0;
        for (int q = 0; q < count; ++q) {
          if (from[q] > k) continue;
          StringLanePack& p = packs[q];
          active[touching++] = &p;
          if (railsTo[q] > k) continue;
          inject(p, pushedTo[q], k - pushedTo[q]);
          pushedTo[q] = k;
          const int n = p.railRunLimit < 1 ? 1 : (p.railRunLimit < m - k ? p.railRunLimit : m - k);
          rails(p, k, n);
          railsTo[q] = k + n;
        }
        hammersAt(active, touching, k);
      }
      for (int q = 0; q < count; ++q) inject(packs[q], pushedTo[q], m - pushedTo[q]);
    }
  }
};

}  // namespace oblanto
