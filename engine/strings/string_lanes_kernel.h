#pragma once

// The per-sample step of StringLanes in SIMD registers of the instruction set A, included only
// by the files that build it for one instruction set each (string_lanes_*.cpp). Everything
// here is a template on A, so each file's copy is its own.
#include <xsimd/xsimd.hpp>

#include <cmath>
#include <cstdint>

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

  // The felt's eight sub-steps against the string (see feltStrike, which this follows lane
  // by lane). Clear of the string, as the hammer mostly is, every sub-step only moves the
  // compression: done in one go when all lanes of a register are clear throughout the sample.
  static void hammer(StringLanePack& p) noexcept {
    const B zero(0.0f);
    for (int s = 0; s < kSubs; ++s) {
      const int o = s * kN;
      const B vs = B::load_aligned(p.vs + o);
      B comp = B::load_aligned(p.compression + o);
      B vel = B::load_aligned(p.velocity + o);
      B force = B::load_aligned(p.force + o);
      B forceSum(0.0f);
      const B step = (vel - (B(0.5f) * force + vs)) * B(0.125f);
      B last = comp + step;
      const auto firstClear = last <= zero;
      bool clear = xsimd::all(force == zero) && xsimd::all(firstClear);
      if (clear) {
        for (int k = 1; k < 8; ++k) last = last + step;
        clear = xsimd::all(last <= zero);
      }
      if (clear) {
        comp = last;
        zero.store_aligned(p.maxCompression + o);
        zero.store_aligned(p.forceAtMax + o);
      } else {
        B maxc = B::load_aligned(p.maxCompression + o);
        B fam = B::load_aligned(p.forceAtMax + o);
        const B expo = B::load_aligned(p.exponent + o);
        const B stiff = B::load_aligned(p.stiffness + o);
        const B unexpo = B::load_aligned(p.unloadExponent + o);
        const B invMass = B::load_aligned(p.invMass + o);
        for (int k = 0; k < 8; ++k) {
          const B vh = vel;
          comp = comp + (vh - (B(0.5f) * force + vs)) * B(0.125f);
          const auto off = comp <= zero;
          const auto loading = !off && comp >= maxc;
          const auto unloading = !off && !loading && maxc > B(1e-12f);
          // The power laws, lane by lane where the felt is compressed.
          alignas(64) float c[kN], mc[kN], e[kN], ue[kN], fl[kN], fu[kN];
          comp.store_aligned(c);
          maxc.store_aligned(mc);
          expo.store_aligned(e);
          unexpo.store_aligned(ue);
          for (int l = 0; l < kN; ++l) {
            fl[l] = c[l] > 0.0f ? std::pow(c[l], e[l]) : 0.0f;
            fu[l] = c[l] > 0.0f && c[l] < mc[l] && mc[l] > 1e-12f ? std::pow(c[l] / mc[l], ue[l]) : 0.0f;
          }
          const B loadForce = B::load_aligned(fl) * stiff;
          const B unloadForce = B::load_aligned(fu) * fam;
          const B f = xsimd::select(off, zero, xsimd::select(unloading, unloadForce, loadForce));
          fam = xsimd::select(off, zero, xsimd::select(loading, loadForce, fam));
          maxc = xsimd::select(off, zero, xsimd::select(loading, comp, maxc));
          force = f;
          forceSum = forceSum + f;
          vel = xsimd::select(f != zero, vh - B(0.125f) * f * invMass, vh);
        }
        maxc.store_aligned(p.maxCompression + o);
        fam.store_aligned(p.forceAtMax + o);
        force.store_aligned(p.force + o);
        vel.store_aligned(p.velocity + o);
      }
      comp.store_aligned(p.compression + o);
      (forceSum * B(0.125f) * B(0.5f) + B::load_aligned(p.inj + o)).store_aligned(p.inject + o);
    }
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
      for (int q = 0; q < count; ++q) hammer(packs[q]);
      for (int q = 0; q < count; ++q) inject(packs[q]);
    }
  }
};

}  // namespace oblanto
