/*
 * Mixes bursts of band-passed, then low-passed noise, each with an optional decaying sine, into an
 * output block. startEvent resets a slot and sets its filters and decay but leaves both gains and
 * the tone at zero, so the event stays silent until the caller sets them in the slot. renderNoise
 * then runs the active slots sample by sample and frees each one once it has faded.
 */
#include "engine/noise/mechanical_noise.h"

#include <cmath>

#include "engine/dsp/math.h"
#include "engine/dsp/xorshift.h"
#include "engine/dsp/one_pole.h"

namespace oblanto {
namespace {


// Larger of v and floor; a non-number v gives floor.
float atLeast(float v, float floor) noexcept { return v > floor ? v : floor; }
// Smaller of v and ceiling; a non-number v gives ceiling, as the comparison is then false.
float atMost(float v, float ceiling) noexcept { return v < ceiling ? v : ceiling; }

}  // namespace

void MechanicalNoise::clearSlots() noexcept {
  for (NoiseEvent& e : slots) e = NoiseEvent{};
  nextSlot = 0;
}

void MechanicalNoise::startEvent(int slot, float centreHz, float q, float decaySeconds,
                                 float lowpassHz) noexcept {
  if (slot < 0 || slot >= kNoiseSlots) return;
  const float fs = sampleRate;
  NoiseEvent& e = slots[slot];
  e = NoiseEvent{};
  e.active = 1;
  e.amp = 1.0f;
  // 6.9077554 = ln(1000): the noise falls by 60 dB over the decay time.
  e.decay = std::exp(-6.9077554f / (atLeast(decaySeconds, 0.004f) * fs));
  e.envCoef = followFactor(0.0008f, fs);  // 0.8 ms attack
  // Capping the centre at 0.22 of the rate keeps svfF below 1.28; 1 kHz at 48 kHz gives about
  // 0.13.
  e.svfF = 2.0f * std::sin(atMost(0.22f * fs, centreHz) * kPi / fs);
  e.svfDamp = 1.0f / atLeast(q, 0.3f);
  e.lpCoef = cornerFollowFactor(atMost(0.35f * fs, lowpassHz), fs);
}

void MechanicalNoise::renderNoise(float* left, float* right, int n) noexcept {
  if (left == nullptr || n <= 0) return;
  bool any = false;
  for (const NoiseEvent& e : slots) any = any || e.active != 0;
  if (!any) return;

  uint32_t state = rngState;
  for (int i = 0; i < n; ++i) {
    float sumL = 0.0f;
    float sumR = 0.0f;
    for (NoiseEvent& e : slots) {
      if (e.active == 0) continue;
      // The active slots draw in turn from one generator, so they do not share a noise sample; the
      // range is -1 to just under 1.
      state = xorshift32(state);
      const float noise = static_cast<float>(state & 0xFFFFFFu) * 1.1920929e-7f - 1.0f;  // 2^-23
      e.amp *= e.decay;
      e.svfLow += e.svfF * e.svfBand;
      const float high = noise - e.svfLow - e.svfDamp * e.svfBand;
      e.svfBand += e.svfF * high;
      e.lp += (e.svfBand - e.lp) * e.lpCoef;
      e.env += (1.0f - e.env) * e.envCoef;
      float t = 0.0f;
      if (e.toneAmp > 0.0f) {
        t = std::sin(e.tonePhase) * e.toneAmp * e.toneLevel;
        e.tonePhase += e.toneInc;
        if (e.tonePhase > kTwoPi) e.tonePhase -= kTwoPi;
        e.toneAmp *= e.toneDecay;
        if (e.toneAmp < 1e-4f) e.toneAmp = 0.0f;
      }
      const float o = e.amp * e.lp * e.env + t;
      sumL += e.gainL * o;
      sumR += e.gainR * o;
      // 1e-4 is 80 dB down, reached after 4/3 of the decay time (0.4 s for 0.3 s); a tone still
      // sounding keeps the slot.
      if (e.amp < 1e-4f && e.toneAmp <= 0.0f) e.active = 0;
    }
    if (right != nullptr) {
      left[i] += sumL;
      right[i] += sumR;
    } else {
      left[i] += sumL + sumR;
    }
  }
  rngState = state;
}

}  // namespace oblanto
