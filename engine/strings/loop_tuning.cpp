#include "engine/strings/loop_tuning.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/math.h"

// The voice-start side of a string's tuning: what a voice start works out from a prepared
// model, in closed form or by short bisections (no fit), and what the string design shares.
namespace oblanto {
namespace {


}  // namespace

// The tuning coefficient whose allpass adds the lag −R at w0: 80 halvings of [−0.999, 0.999].
float bisectTuning(float R, float s0, float c0, float w0) noexcept {
  float lo = -0.999f;
  float hi = 0.999f;
  for (int i = 0; i < 80; ++i) {
    const float mid = 0.5f * (lo + hi);
    if (-R > allpassPhase(mid, s0, c0, w0)) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return 0.5f * (lo + hi);
}

float decayPoleFor(float f0, float t60, float fs) noexcept {
  if (!(f0 > 0.0f) || !(t60 > 0.0f) || !(fs > 0.0f)) return 0.5f;
  const float g0 = std::pow(10.0f, -3.0f / (t60 * f0));
  // Squared one-pole gain wanted at f0: a quarter of the per-period loss.
  const float q = 1.0f - (1.0f - g0) * 0.25f;
  const float d = q * q;
  const float e = 1.0f - d;
  if (e <= 1e-12f) return 0.5f;
  const float g = 1.0f - d * std::cos(kTwoPi * f0 / fs);
  const float h = g * g - e * e;
  if (h < 0.0f) return 0.5f;
  const float z = (g - std::sqrt(h)) / e;
  return clampf(z, 0.0f, 0.5f);
}

LoopLoss brightnessLossFilter(const NoteModel& m, float scaledPole, float fs) noexcept {
  LoopLoss out{scaledPole, m.lossGain};
  if (!(m.f0 > 0.0f) || !(fs > 0.0f) || scaledPole == m.lossPole) return out;
  const float w0 = kTwoPi * m.f0 / fs;
  const float halfSine = std::sin(0.5f * w0);
  auto magnitude = [halfSine](float p) noexcept { return onePoleMagnitudeAt(p, halfSine); };
  const float wanted = m.lossGain * magnitude(m.lossPole);  // the designed loop gain at f0
  if (wanted / magnitude(scaledPole) > kMaxLoopGain) {
    // The largest pole between the designed one and the scaled one that the gain can still
    // make up; the magnitude falls as the pole rises. Up to 40 halvings: once one leaves the
    // bracket as it was (it cannot shrink further in float), so would every later one.
    float lo = std::min(m.lossPole, scaledPole), hi = std::max(m.lossPole, scaledPole);
    for (int i = 0; i < 40; ++i) {
      const float mid = 0.5f * (lo + hi);
      const float lastLo = lo, lastHi = hi;
      if (wanted / magnitude(mid) > kMaxLoopGain) {
        hi = mid;
      } else {
        lo = mid;
      }
      if (lo == lastLo && hi == lastHi) break;
    }
    out.pole = lo;
  }
  out.gain = std::min(kMaxLoopGain, wanted / magnitude(out.pole));
  if (!std::isfinite(out.gain)) out = {m.lossPole, m.lossGain};
  return out;
}

LoopRetune retuneForLossPole(const NoteModel& m, float newPole, float fs) noexcept {
  LoopRetune r{m.loopDelay, m.allpassCount > 0 ? m.allpass[m.allpassCount - 1] : 0.0f};
  if (m.allpassCount < 1 || !(m.f0 > 0.0f) || !(fs > 0.0f) || newPole == m.lossPole) return r;
  const float w0 = kTwoPi * m.f0 / fs;
  const float s0 = std::sin(w0);
  const float c0 = std::cos(w0);
  auto onePolePhase = [&](float p) noexcept { return -std::atan2(p * s0, 1.0f - p * c0); };
  // The phase the tuning section supplies now is −R; the new pole changes R by the
  // difference of the two one-pole phases.
  float R = -allpassPhase(r.tuning, s0, c0, w0) + onePolePhase(newPole) - onePolePhase(m.lossPole);
  const float phiMax = std::min(kPi, w0 - 2.0f * std::atan2(-0.999f * s0, 1.0f - 0.999f * c0) - 0.02f);
  long delay = m.loopDelay;
  for (int step = 0; step < 3000 && (R <= 0.02f || R >= phiMax); ++step) {
    if (R <= 0.02f) {
      if (delay <= 2) break;
      --delay;
      R += w0;
    } else {
      ++delay;
      R -= w0;
    }
  }
  // 2·atan2(a·s, 1 + a·c) − w = −R, solved for a; bisection where the closed form does not hold.
  float tuning = 2.0f;
  if (c0 > 0.0f) {
    const float t = std::tan(0.5f * (w0 - R));
    tuning = t / (s0 - c0 * t);
  }
  if (!(tuning >= -0.999f && tuning <= 0.999f)) {
    tuning = bisectTuning(R, s0, c0, w0);
  }
  r.loopDelay = static_cast<int32_t>(delay);
  r.tuning = tuning;
  return r;
}

}  // namespace oblanto
