/*
 * Sets the target and length of the damper's landing, which advance() then steps through once a
 * sample.
 */
#include "engine/strings/damper.h"

#include <algorithm>
#include <cmath>

#include "engine/constants.h"

namespace oblanto {
namespace {

// The per-period reflection that decays the fundamental by 60 dB in kDampedDecaySeconds.
float dampedReflectionFor(float fundamentalHz) noexcept {
  // At 100 Hz, 0.22 s holds 22 periods, so each keeps 10^(-3/22), about 0.73.
  return std::pow(10.0f, -3.0f / (fundamentalHz * kDampedDecaySeconds));
}

}  // namespace

void Damper::reset() noexcept {
  dampedReflection_ = 1.0f;
  endReflection_ = 1.0f;
  rampLeft_ = 0;
  rampLength_ = 1;
}

void Damper::start(float fundamentalHz, float fs) noexcept {
  dampedReflection_ = dampedReflectionFor(fundamentalHz);
  endReflection_ = 1.0f;
  rampLeft_ = 0;
  rampLength_ = static_cast<int32_t>(fs * kDamperLandingSeconds);
}

void Damper::release(float fundamentalHz, float releaseFactor, float fs) noexcept {
  // A ramp of 0 would never reach the damped value, since advance() moves only while steps remain.
  land(dampedReflectionFor(fundamentalHz),
       std::max(1, static_cast<int32_t>(fs * kDamperLandingSeconds * releaseFactor)));
}

// From 1 to 0.6 in 3 steps the distance goes 0.4, 0.3, 0.15, then 0, as the last step sets the
// target exactly.
void Damper::land(float dampedReflection, int32_t rampSamples) noexcept {
  dampedReflection_ = dampedReflection;
  rampLength_ = rampLeft_ = rampSamples;
}

}  // namespace oblanto
