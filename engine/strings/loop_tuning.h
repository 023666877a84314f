#pragma once

#include <cmath>
#include <cstdint>

#include "engine/strings/note_model.h"

// What a voice start works out from a string's prepared model (closed forms and short
// bisections, no fit), and the small laws the string design shares with it.
namespace oblanto {

// Phase of a first-order allpass (a + z^-1)/(1 + a z^-1) at w, given sin w and cos w.
inline float allpassPhase(float a, float s, float c, float w) noexcept {
  return 2.0f * std::atan2(a * s, 1.0f + a * c) - w;
}

// |(1 − p)/(1 − p·e^{−jw})|, the gain of a unity-DC one-pole low-pass at w. Written with
// sin²(w/2) so that it keeps its precision where p is near 1 and w near 0 (bass strings);
// onePoleMagnitudeAt takes sin(w/2), so that a search over p at one w works it out once.
inline float onePoleMagnitudeAt(float p, float halfSine) noexcept {
  const float s = halfSine;
  return (1.0f - p) / std::sqrt((1.0f - p) * (1.0f - p) + 4.0f * p * s * s);
}
// The same with sin(w/2) given: for a search over p at one w.
inline float onePoleMagnitude(float p, float w) noexcept { return onePoleMagnitudeAt(p, std::sin(0.5f * w)); }

// The tuning coefficient whose allpass adds the lag −R at w0 (sin and cos of w0 given): 80
// halvings of [−0.999, 0.999].
float bisectTuning(float R, float s0, float c0, float w0) noexcept;

// The pole of the loop's decay low-pass for a string of fundamental f0 and decay time t60 at
// rate fs, in [0, 0.5]: the one-pole whose squared gain at f0 is (1 − (1 − g0)/4)², a quarter
// of the loop's per-period loss g0 = 10^(−3/(t60·f0)). 0.5 where that has no solution.
float decayPoleFor(float f0, float t60, float fs) noexcept;

// The loss low-pass a voice runs for a designed string when the brightness control scales its
// pole. The designed gain makes up the designed pole's loss at f0 only; a pole moved towards 1
// loses far more there, and bass strings (designed poles near 0.9) would die within a second.
// So the gain is corrected to keep the fundamental's designed decay, and the pole is held
// where no gain up to 0.99995 could make up its loss at f0. Brightness then shapes how fast
// the upper partials decay, as a brightness control should.
struct LoopLoss {
  float pole;
  float gain;
};
LoopLoss brightnessLossFilter(const NoteModel& model, float scaledPole, float fs) noexcept;

// A designed loop is tuned for its own loss pole. A voice runs the loss low-pass with a pole
// scaled by the brightness control, which shifts the loop's phase at f0 and with it the pitch.
// This moves that phase difference into the tuning section (stepping the integer delay by
// whole samples when one section cannot take it), so the loop closes at f0 again.
struct LoopRetune {
  int32_t loopDelay;
  float tuning;
};
LoopRetune retuneForLossPole(const NoteModel& model, float newLossPole, float fs) noexcept;

}  // namespace oblanto
