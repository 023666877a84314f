#pragma once

// The per-sample step of StringLanes in SIMD registers of the instruction set A, included only
// by the files that build it for one instruction set each (string_lanes_*.cpp). Everything
// here is a template on A, so each file's copy is its own.
#include <xsimd/xsimd.hpp>

#include <cmath>
#include <cstdint>

#include "engine/dsp/positive_pow.h"
#include "engine/strings/string_lane_pack.h"

namespace oblanto {

template <class A>
struct StringLaneKernel {
  using B = xsimd::batch<float, A>;
  static constexpr int kN = static_cast<int>(B::size);
  static constexpr int kSubs = kLanePackWidth / kN;

  // Reads the wave arriving at each end, and the end reflection of the sample.
  static void gather(StringLanePack& p, int t) noexcept {
    for (int l = 0; l < p.lanes; ++l) {
      p.a[l] = p.railA[l][p.posA[l]];
      p.b[l] = p.railB[l][p.posB[l]];
      p.end[l] = p.endReflection[l][t];
    }
  }

  // The wave from rail A through the dispersion chain, the brightness and decay low-passes
  // and the loop DC blocker, reflected at the bridge end: v0 = −end·d; the output a − v0.
  static void loop(StringLanePack& p) noexcept {
    B x[kSubs];
    for (int s = 0; s < kSubs; ++s) x[s] = B::load_aligned(p.a + s * kN);
    for (int j = 0; j < p.sections; ++j) {
      float* const coef = p.coef[j];
      float* const state = p.state[j];
      for (int s = 0; s < kSubs; ++s) {
        const B c = B::load_aligned(coef + s * kN);
        const B y = c * x[s] + B::load_aligned(state + s * kN);
        (x[s] - c * y).store_aligned(state + s * kN);
        x[s] = y;
      }
    }
    for (int s = 0; s < kSubs; ++s) {
      const int o = s * kN;
      const B loss1 = B::load_aligned(p.brightGain + o) * x[s] + B::load_aligned(p.brightPole + o) * B::load_aligned(p.loss1 + o);
      const B loss2 = B::load_aligned(p.decayKeep + o) * loss1 + B::load_aligned(p.decayPole + o) * B::load_aligned(p.loss2 + o);
      const B d = loss2 - B::load_aligned(p.dcIn + o) + B::load_aligned(p.dcCoef + o) * B::load_aligned(p.dcOut + o);
      loss1.store_aligned(p.loss1 + o);
      loss2.store_aligned(p.loss2 + o);
      loss2.store_aligned(p.dcIn + o);
      d.store_aligned(p.dcOut + o);
      (-B::load_aligned(p.end + o) * d).store_aligned(p.v0 + o);
    }
  }

  // The output; the bridge end into rail B and the far end back into rail A inverted; the
  // string's velocity at the strike point and what the exciter injects there.
  static void rails(StringLanePack& p, int t) noexcept {
    for (int l = 0; l < p.lanes; ++l) {
      p.out[l][t] = p.a[l] - p.v0[l];
      float* const railA = p.railA[l];
      float* const railB = p.railB[l];
      int32_t posB = p.posB[l];
      int32_t posA = p.posA[l];
      railB[posB] = p.v0[l];
      if (++posB >= p.lenB[l]) posB = 0;
      railA[posA] = -p.b[l];
      if (++posA >= p.lenA[l]) posA = 0;
      p.posA[l] = posA;
      p.posB[l] = posB;
      int32_t ia = posA - p.tapA[l];
      if (ia < 0) ia += p.lenA[l];
      int32_t ib = posB - p.tapB[l];
      if (ib < 0) ib += p.lenB[l];
      p.ia[l] = ia;
      p.ib[l] = ib;
      p.vs[l] = railA[ia] + railB[ib];
      p.inj[l] = p.injection[l][t];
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
  [[gnu::always_inline]] static void subStep(Contact& h) noexcept {
    const B zero(0.0f);
    const B vh = h.vel;
    h.comp = h.comp + (vh - (B(0.5f) * h.force + h.vs)) * B(0.125f);
    const auto off = h.comp <= zero;
    const auto loading = !off && h.comp >= h.maxc;
    const auto unloading = !off && !loading && h.maxc > B(1e-12f);
    // The power law of the lanes where the felt is compressed: of the compression while
    // it loads, of its share of the largest one while it unloads (positivePowFloat vectorises).
    const B base = xsimd::select(unloading, h.comp / h.maxc, h.comp);
    const B power = xsimd::select(unloading, h.unexpo, h.expo);
    alignas(64) float bs[kN], pw[kN], law[kN];
    base.store_aligned(bs);
    power.store_aligned(pw);
    for (int l = 0; l < kN; ++l) law[l] = positivePowFloat(bs[l], pw[l]);
    const B pl = xsimd::select(h.comp > zero, B::load_aligned(law), zero);
    const B loadForce = pl * h.stiff;
    const B unloadForce = pl * h.fam;
    const B f = xsimd::select(off, zero, xsimd::select(unloading, unloadForce, loadForce));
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
  static void hammers(StringLanePack* packs, int count) noexcept {
    constexpr int kMaxContacts = kMaxStringPacks * kSubs;
    Contact contacts[kMaxContacts];
    int touching = 0;
    const B zero(0.0f);
    for (int q = 0; q < count; ++q) {
      StringLanePack& p = packs[q];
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

  // The hammer's force and the exciter into both rails at the strike point.
  static void inject(StringLanePack& p) noexcept {
    for (int l = 0; l < p.lanes; ++l) {
      p.railA[l][p.ia[l]] += p.inject[l];
      p.railB[l][p.ib[l]] += p.inject[l];
    }
  }

  static void run(StringLanePack* packs, int count, int frames) noexcept {
    for (int t = 0; t < frames; ++t) {
      for (int q = 0; q < count; ++q) gather(packs[q], t);
      for (int q = 0; q < count; ++q) loop(packs[q]);
      for (int q = 0; q < count; ++q) rails(packs[q], t);
      hammers(packs, count);
      for (int q = 0; q < count; ++q) inject(packs[q]);
    }
  }
};

}  // namespace oblanto
