#pragma once

namespace oblanto {

// The key exciter's signal as a voice's strings take it (KS fusion): its DC removed and
// scaled by how far the damper is lifted, which follows the key and the pedal with a 10 ms
// smoothing, and by the fusion amount.
class ExciterFeed {
 public:
  void reset() noexcept;
  // A new note at rate fs: the damper lifted, no DC yet.
  void start(float fs) noexcept;
  // The process step over a run of frames: `slice` holds the note's exciter samples (nullptr:
  // none this block, and nothing enters); `lifted` whether the key or the pedal holds the
  // damper up; `amount` the fusion amount in this rate's measure. Writes what enters the
  // strings at the strike point, per sample.
  void process(const float* slice, bool lifted, float amount, float* injection, int frames) noexcept;

  float damperOpen() const noexcept { return damperOpen_; }
  float damperOpenCoef() const noexcept { return damperOpenCoef_; }
  float dc() const noexcept { return dc_; }
  float dcCoef() const noexcept { return dcCoef_; }

 private:
  float damperOpen_ = 1.0f;
  float damperOpenCoef_ = 0.002f;
  float dc_ = 0.0f;
  float dcCoef_ = 0.03f;
};

}  // namespace oblanto
