#include "engine/voice/exciter_feed.h"

#include "engine/constants.h"
#include "engine/dsp/one_pole.h"

namespace oblanto {

void ExciterFeed::reset() noexcept {
  damperOpen_ = 1.0f;
  damperOpenCoef_ = 0.002f;
  dc_ = 0.0f;
  dcCoef_ = 0.03f;
}

void ExciterFeed::start(float fs) noexcept {
  damperOpen_ = 1.0f;
  dc_ = 0.0f;
  damperOpenCoef_ = followFactor(kDamperOpenSmoothingSeconds, fs);
  dcCoef_ = cornerFollowFactor(kExciterDcCornerHz, fs);
}

void ExciterFeed::process(const float* slice, bool lifted, float amount, float* injection, int frames) noexcept {
  if (slice == nullptr) {
    for (int i = 0; i < frames; ++i) injection[i] = 0.0f;
    return;
  }
  const float open = lifted ? 1.0f : 0.0f;
  // The state in locals: the stores into injection[] would otherwise make the compiler reload
  // it every sample.
  float damperOpen = damperOpen_, dc = dc_;
  const float damperOpenCoef = damperOpenCoef_, dcCoef = dcCoef_;
  for (int i = 0; i < frames; ++i) {
    const float s = slice[i];
    damperOpen += (open - damperOpen) * damperOpenCoef;
    dc += (s - dc) * dcCoef;
    const float exciter = s - dc;
    injection[i] = amount * exciter * damperOpen;
  }
  damperOpen_ = damperOpen;
  dc_ = dc;
}

}  // namespace oblanto
