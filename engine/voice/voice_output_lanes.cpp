#include "engine/voice/voice_output_lanes.h"

#include <xsimd/xsimd.hpp>

#include "engine/constants.h"

// Four lanes to an SSE2 register, the x86-64 baseline (elsewhere xsimd's widest default
// four-lane type); each group of four voices runs its chunk with its state in registers. Every
// step is the voice's own loop's arithmetic in the same order (Voice::outputSample and the
// paths of Voice::finishChunk), so each lane gives that loop's bits.
namespace oblanto {

namespace {

#if defined(__x86_64__)
using Arch = xsimd::sse2;
#else
using Arch = xsimd::default_arch;
#endif
using B = xsimd::batch<float, Arch>;
constexpr int kN = static_cast<int>(B::size);
static_assert(kN == VoiceOutputLanes::kGroup && VoiceOutputLanes::W % kN == 0);

inline B at(const float* p, int o) noexcept { return B::load_unaligned(p + o); }

}  // namespace

void VoiceOutputLanes::process(int frames) noexcept {
  const B zero(0.0f), one(1.0f);
  for (int o = 0; o < lanes; o += kN) {
    const auto isReleased = at(released, o) != zero;
    const auto isHeld = !isReleased;
    const auto fadesByPedal = isHeld && at(pedalHeld, o) != zero;
    const auto mayEndHeld = isHeld && at(keyUp, o) != zero;
    const auto isFiltered = at(filtered, o) != zero;
    const B fadeStep = at(pedalFadeStep, o), gainDecay = at(releaseGainDecay, o), envDecay = at(releaseDecay, o);
    const B rampStep = at(attackStep, o), velocity = at(velocityCurve, o), gain = at(outputGain, o);
    const B level = at(bodyLevel, o), divisor = at(invGainDivisor, o), dcCoef = at(outDcCoef, o);
    const B key = at(keyGain, o), ageStep = at(invFs, o), invC = at(invChannels, o), fall = at(peakDecay, o);
    const B smooth = at(weightSmoothCoef, o), regTarget = at(registerGain, o), chordTarget = at(chordWeight, o);
    const B lb0 = at(b0L, o), lb1 = at(b1L, o), lb2 = at(b2L, o), la1 = at(a1L, o), la2 = at(a2L, o);
    const B rb0 = at(b0R, o), rb1 = at(b1R, o), rb2 = at(b2R, o), ra1 = at(a1R, o), ra2 = at(a2R, o);
    B fade = at(pedalFade, o), relGain = at(releaseGain, o), env = at(envelope, o), amp = at(currentAmp, o);
    B ramp = at(attackRamp, o), regS = at(registerGainSmoothed, o), chordS = at(chordWeightSmoothed, o);
    B lx1 = at(x1L, o), lx2 = at(x2L, o), ly1 = at(y1L, o), ly2 = at(y2L, o);
    B rx1 = at(x1R, o), rx2 = at(x2R, o), ry1 = at(y1R, o), ry2 = at(y2R, o);
    B dlIn = at(dcInL, o), dlOut = at(dcOutL, o), drIn = at(dcInR, o), drOut = at(dcOutR, o);
    B age = at(ageSeconds, o), peak = at(peakFollower, o);
    auto ended = zero != zero;

    for (int i = 0; i < frames; ++i) {
      // The path's amplitude: the pedal's fade, or the exhausted envelope's last 40 dB.
      fade = xsimd::select(fadesByPedal, fade * fadeStep, fade);
      const auto gainFalls = isReleased && env < B(0.01f) && relGain > zero;
      B fallen = relGain * gainDecay;
      fallen = xsimd::select(fallen < B(1e-4f), zero, fallen);
      relGain = xsimd::select(gainFalls, fallen, relGain);
      amp = xsimd::select(fadesByPedal, fade, xsimd::select(isReleased, env * relGain, amp));

      // Voice::outputSample without the attack layer.
      B raised = ramp + rampStep;
      raised = xsimd::select(raised > one, one, raised);
      ramp = xsimd::select(ramp < one, raised, ramp);
      const B u = ramp * velocity * amp;
      const B w = regS * gain * chordS;
      const B l = B::load_aligned(body[i] + o) * level * B(kVoiceOutputScale) * w * divisor;
      const B r = B(0.97f) * l;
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

      (outL * invC).store_aligned(left[i] + o);
      (outR * invC).store_aligned(right[i] + o);
      const B p = xsimd::abs(outL) + xsimd::abs(outR);
      peak = xsimd::select(p > peak, p, peak * fall);
      // The ends of a note: quiet after 0.5 s (a held one only with its key up), or the
      // envelope exhausted.
      const auto quiet = peak < B(1e-5f) && age > B(0.5f);
      env = xsimd::select(isReleased, env * envDecay, env);
      ended = ended || (quiet && (isReleased || mayEndHeld)) ||
              (isReleased && (env < B(1e-4f) || relGain <= zero));
    }

    fade.store_unaligned(pedalFade + o);
    relGain.store_unaligned(releaseGain + o);
    env.store_unaligned(envelope + o);
    amp.store_unaligned(currentAmp + o);
    ramp.store_unaligned(attackRamp + o);
    regS.store_unaligned(registerGainSmoothed + o);
    chordS.store_unaligned(chordWeightSmoothed + o);
    lx1.store_unaligned(x1L + o);
    lx2.store_unaligned(x2L + o);
    ly1.store_unaligned(y1L + o);
    ly2.store_unaligned(y2L + o);
    rx1.store_unaligned(x1R + o);
    rx2.store_unaligned(x2R + o);
    ry1.store_unaligned(y1R + o);
    ry2.store_unaligned(y2R + o);
    dlIn.store_unaligned(dcInL + o);
    dlOut.store_unaligned(dcOutL + o);
    drIn.store_unaligned(dcInR + o);
    drOut.store_unaligned(dcOutR + o);
    age.store_unaligned(ageSeconds + o);
    peak.store_unaligned(peakFollower + o);
    xsimd::select(ended, one, zero).store_unaligned(ends + o);
  }
}

}  // namespace oblanto
