#include "engine/strings/string_lanes.h"

namespace oblanto {

void StringLanes::process(const StringJob* jobs, int count, int frames) noexcept {
  for (int j = 0; j < count; ++j) run(jobs[j], frames);
}

// Each sample: the wave read from rail A passes the dispersion chain, the brightness and decay
// low-passes and the loop DC blocker, reflects at the bridge end (by the damper's end
// reflection) into rail B, and what rail B brings back enters rail A inverted at the far end.
// The string's velocity at the strike point meets the hammer's felt, whose force, with the
// key exciter's signal, then pushes both rails there.
void StringLanes::run(const StringJob& job, int frames) noexcept {
  StringLoop& s = *job.loop;
  const int32_t lenA = s.railALength_;
  const int32_t lenB = s.railBLength_;
  if (lenA <= 0 || lenB <= 0 || s.railA_.size() < static_cast<size_t>(lenA) ||
      s.railB_.size() < static_cast<size_t>(lenB)) {
    for (int n = 0; n < frames; ++n) job.out[n] = 0.0f;
    return;
  }
  float* const railA = s.railA_.data();
  float* const railB = s.railB_.data();
  HammerContact& hammer = *job.contact;
  const FeltConstants& felt = *job.felt;
  const int sections = s.allpassCount_;
  const float lossGain = s.lossGain_;
  const float brightnessPole = s.brightnessPole_;
  const float decayPole = s.decayPole_;
  const float dcCoef = job.loopDcCoef;

  for (int n = 0; n < frames; ++n) {
    const float a = railA[s.railAPos_];
    const float b = railB[s.railBPos_];

    // Dispersion: first-order allpasses in a chain, the tuning section last.
    float x = a;
    for (int j = 0; j < sections; ++j) {
      const float c = s.allpass_[j];
      const float y = c * x + s.allpassState_[j];
      s.allpassState_[j] = x - c * y;
      x = y;
    }

    // Brightness and decay low-passes, then the loop DC blocker.
    s.lossState1_ = (1.0f - brightnessPole) * lossGain * x + brightnessPole * s.lossState1_;
    s.lossState2_ = (1.0f - decayPole) * s.lossState1_ + decayPole * s.lossState2_;
    const float d = s.lossState2_ - s.dcIn_ + dcCoef * s.dcOut_;
    s.dcIn_ = s.lossState2_;
    s.dcOut_ = d;

    // Bridge end into rail B, far end back into rail A with the sign inverted.
    const float v0 = -job.endReflection[n] * d;
    railB[s.railBPos_] = v0;
    if (++s.railBPos_ >= lenB) s.railBPos_ = 0;
    railA[s.railAPos_] = -b;
    if (++s.railAPos_ >= lenA) s.railAPos_ = 0;

    job.out[n] = a - v0;

    // The string's velocity at the strike point, the felt's force, and what enters there.
    int32_t ia = s.railAPos_ - s.tapA_;
    if (ia < 0) ia += lenA;
    int32_t ib = s.railBPos_ - s.tapB_;
    if (ib < 0) ib += lenB;
    const float vs = railA[ia] + railB[ib];
    const float forceSum = feltStrike(hammer, vs, felt);
    const float inject = forceSum * 0.125f * 0.5f + job.injection[n];
    railA[ia] += inject;
    railB[ib] += inject;
  }
}

}  // namespace oblanto
