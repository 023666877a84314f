#pragma once

namespace oblanto {

class ExciterFeed;

// One voice's feed for a run: the process step's arguments (see ExciterFeed::process).
struct ExciterFeedJob {
  ExciterFeed* feed = nullptr;
  const float* slice = nullptr;
  bool lifted = true;
  float amount = 0.0f;
  float* injection = nullptr;
};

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
  // The same for several voices' feeds at once, side by side in SIMD lanes (each feed's
  // smoothing and DC follower are a chain from one sample to the next; sixteen chains side by
  // side take about the time of one): the same samples as each one's process. At most
  // kVoiceChunkFrames frames.
  static void processTogether(const ExciterFeedJob* jobs, int count, int frames) noexcept;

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
