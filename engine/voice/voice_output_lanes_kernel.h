#pragma once

// The step of VoiceOutputLanes in SIMD registers of the instruction set A, included only by
// the files that build it for one instruction set each (voice_output_lanes_*.cpp). Every step
// is the voice's own loop's arithmetic in the same order (Voice::outputSample and the paths
// of Voice::outputLoop), so each lane gives that loop's bits with every instruction set.
#include <xsimd/xsimd.hpp>

#include "engine/constants.h"
#include "engine/strings/tile_transpose.h"
#include "engine/voice/voice_output_lanes.h"

namespace oblanto {

template <class A>
struct VoiceOutputLaneKernel {
  using B = xsimd::batch<float, A>;
  static constexpr int kN = static_cast<int>(B::size);
  static_assert(VoiceOutputLanes::W % kN == 0);

  static B at(const float* p, int o) noexcept { return B::load_aligned(p + o); }

  // The lanes' samples of one signal (those of the spare lanes too) into its rows: with
  // sixteen lanes a register, by 16x16 transposes.
  static void gather(const VoiceOutputLanes& v, const float* const* of, float (*rows)[VoiceOutputLanes::W],
                     int frames) noexcept {
    const int lanes = (v.lanes + kN - 1) / kN * kN;
#if defined(__AVX512F__)
    if constexpr (kN == 16) {
      for (int i0 = 0; i0 < frames; i0 += 16) {
        __m512 r[16];
#pragma GCC unroll 16
        for (int l = 0; l < 16; ++l) r[l] = _mm512_loadu_ps(of[l] + i0);
        transposeRegisters(r);
#pragma GCC unroll 16
        for (int k = 0; k < 16; ++k) {
          if (i0 + k < frames) _mm512_store_ps(rows[i0 + k], r[k]);
        }
      }
      return;
    }
#endif
    for (int i = 0; i < frames; ++i) {
      for (int l = 0; l < lanes; ++l) rows[i][l] = of[l][i];
    }
  }

  static void run(VoiceOutputLanes& v, int frames) noexcept {
    gather(v, v.bodyOf, v.body, frames);
    if (v.attackTurning) {
      gather(v, v.attackOf, v.attack, frames);
      gather(v, v.attackSinOf, v.attackSin, frames);
      gather(v, v.attackCosOf, v.attackCos, frames);
      runLanes<true, true>(v, frames);
    } else if (v.attackMixed) {
      gather(v, v.attackOf, v.attack, frames);
      runLanes<true, false>(v, frames);
    } else {
      runLanes<false, false>(v, frames);
    }
  }

  // Each register's lanes through the chunk with their state in registers; with the attack
  // layer mixed in where `Mixed`, and its crossfade turning somewhere where `Turning`.
  template <bool Mixed, bool Turning>
  static void runLanes(VoiceOutputLanes& v, int frames) noexcept {
    const int lanes = v.lanes;
    const B zero(0.0f), one(1.0f);
    for (int o = 0; o < lanes; o += kN) {
      const auto isReleased = at(v.released, o) != zero;
      const auto isHeld = !isReleased;
      const auto fadesByPedal = isHeld && at(v.pedalHeld, o) != zero;
      const auto mayEndHeld = isHeld && at(v.keyUp, o) != zero;
      const auto isFiltered = at(v.filtered, o) != zero;
      const B fadeStep = at(v.pedalFadeStep, o), gainDecay = at(v.releaseGainDecay, o), envDecay = at(v.releaseDecay, o);
      const B rampStep = at(v.attackStep, o), velocity = at(v.velocityCurve, o), gain = at(v.outputGain, o);
      const B level = at(v.bodyLevel, o), divisor = at(v.invGainDivisor, o), dcCoef = at(v.outDcCoef, o);
      const B key = at(v.keyGain, o), ageStep = at(v.invFs, o), invC = at(v.invChannels, o), fall = at(v.peakDecay, o);
      const B smooth = at(v.weightSmoothCoef, o), regTarget = at(v.registerGain, o), chordTarget = at(v.chordWeight, o);
      const B lb0 = at(v.b0L, o), lb1 = at(v.b1L, o), lb2 = at(v.b2L, o), la1 = at(v.a1L, o), la2 = at(v.a2L, o);
      const B rb0 = at(v.b0R, o), rb1 = at(v.b1R, o), rb2 = at(v.b2R, o), ra1 = at(v.a1R, o), ra2 = at(v.a2R, o);
      B fade = at(v.pedalFade, o), relGain = at(v.releaseGain, o), env = at(v.envelope, o), amp = at(v.currentAmp, o);
      B ramp = at(v.attackRamp, o), regS = at(v.registerGainSmoothed, o), chordS = at(v.chordWeightSmoothed, o);
      B lx1 = at(v.x1L, o), lx2 = at(v.x2L, o), ly1 = at(v.y1L, o), ly2 = at(v.y2L, o);
      B rx1 = at(v.x1R, o), rx2 = at(v.x2R, o), ry1 = at(v.y1R, o), ry2 = at(v.y2R, o);
      B dlIn = at(v.dcInL, o), dlOut = at(v.dcOutL, o), drIn = at(v.dcInR, o), drOut = at(v.dcOutR, o);
      B age = at(v.ageSeconds, o), peak = at(v.peakFollower, o);
      const B attackFrames = at(v.attackFrames, o), attackGain = at(v.attackGain, o);
      auto ended = zero != zero;

      for (int i = 0; i < frames; ++i) {
        // The path's amplitude: the pedal's fade, or the exhausted envelope's last 40 dB.
        fade = xsimd::select(fadesByPedal, fade * fadeStep, fade);
        const auto gainFalls = isReleased && env < B(0.01f) && relGain > zero;
        B fallen = relGain * gainDecay;
        fallen = xsimd::select(fallen < B(1e-4f), zero, fallen);
        relGain = xsimd::select(gainFalls, fallen, relGain);
        amp = xsimd::select(fadesByPedal, fade, xsimd::select(isReleased, env * relGain, amp));

        // Voice::outputSample.
        B raised = ramp + rampStep;
        raised = xsimd::select(raised > one, one, raised);
        ramp = xsimd::select(ramp < one, raised, ramp);
        const B u = ramp * velocity * amp;
        const B w = regS * gain * chordS;
        B l = B::load_aligned(v.body[i] + o) * level * B(kVoiceOutputScale) * w * divisor;
        B r = B(0.97f) * l;
        if constexpr (Mixed) {
          // The attack layer alone for 18 ms (the crossfade's fraction 0 or below, held at 0:
          // sine +0, cosine 1), then the equal-power crossfade to the strings.
          const auto mixing = B(static_cast<float>(i)) < attackFrames;
          const B fl = B::load_aligned(v.attack[i] + o) * B(kAttackMixLevel) * attackGain * w;
          B sn = zero, cs = one;
          if constexpr (Turning) {
            const auto still = age - B(kAttackAloneSeconds) <= zero;
            sn = xsimd::select(still, zero, B::load_aligned(v.attackSin[i] + o));
            cs = xsimd::select(still, one, B::load_aligned(v.attackCos[i] + o));
          }
          l = xsimd::select(mixing, l * sn + fl * cs, l);
          r = xsimd::select(mixing, r * sn + B(0.97f) * fl * cs, r);
        }
        B a = l * u;
        B b = r * u;
        const B ya = lb0 * a + lb1 * lx1 + lb2 * lx2 - la1 * ly1 - la2 * ly2;
        const B yb = rb0 * b + rb1 * rx1 + rb2 * rx2 - ra1 * ry1 - ra2 * ry2;
        lx2 = xsimd::select(isFiltered, lx1, lx2);
        lx1 = xsimd::select(isFiltered, a, lx1);
        ly2 = xsimd::select(isFiltered, ly1, ly2);
        ly1 = xsimd::select(isFiltered, ya, ly1);
        rx2 = xsimd::select(isFiltered, rx1, rx2);
        rx1 = xsimd::select(isFiltered, b, rx1);
        ry2 = xsimd::select(isFiltered, ry1, ry2);
        ry1 = xsimd::select(isFiltered, yb, ry1);
        a = xsimd::select(isFiltered, ya, a);
        b = xsimd::select(isFiltered, yb, b);
        const B yl = a - dlIn + dcCoef * dlOut;
        dlIn = a;
        dlOut = yl;
        const B yr = b - drIn + dcCoef * drOut;
        drIn = b;
        drOut = yr;
        regS = regTarget + (regS - regTarget) * smooth;
        chordS = chordTarget + (chordS - chordTarget) * smooth;
        const B outL = key * yl;
        const B outR = key * yr;
        age = age + ageStep;

        (outL * invC).store_aligned(v.left[i] + o);
        (outR * invC).store_aligned(v.right[i] + o);
        const B p = xsimd::abs(outL) + xsimd::abs(outR);
        peak = xsimd::select(p > peak, p, peak * fall);
        // The ends of a note: quiet after 0.5 s (a held one only with its key up), or the
        // envelope exhausted.
        const auto quiet = peak < B(1e-5f) && age > B(0.5f);
        env = xsimd::select(isReleased, env * envDecay, env);
        ended = ended || (quiet && (isReleased || mayEndHeld)) ||
                (isReleased && (env < B(1e-4f) || relGain <= zero));
      }

      fade.store_aligned(v.pedalFade + o);
      relGain.store_aligned(v.releaseGain + o);
      env.store_aligned(v.envelope + o);
      amp.store_aligned(v.currentAmp + o);
      ramp.store_aligned(v.attackRamp + o);
      regS.store_aligned(v.registerGainSmoothed + o);
      chordS.store_aligned(v.chordWeightSmoothed + o);
      lx1.store_aligned(v.x1L + o);
      lx2.store_aligned(v.x2L + o);
      ly1.store_aligned(v.y1L + o);
      ly2.store_aligned(v.y2L + o);
      rx1.store_aligned(v.x1R + o);
      rx2.store_aligned(v.x2R + o);
      ry1.store_aligned(v.y1R + o);
      ry2.store_aligned(v.y2R + o);
      dlIn.store_aligned(v.dcInL + o);
      dlOut.store_aligned(v.dcOutL + o);
      drIn.store_aligned(v.dcInR + o);
      drOut.store_aligned(v.dcOutR + o);
      age.store_aligned(v.ageSeconds + o);
      peak.store_aligned(v.peakFollower + o);
      xsimd::select(ended, one, zero).store_aligned(v.ends + o);
    }
  }
};

}  // namespace oblanto
