#pragma once

#include <cstdint>

#include "engine/dsp/biquad.h"
#include "engine/dsp/dc_blocker.h"

namespace oblanto {

// The end of a voice's signal path: the stereo tone filters (a low-pass whose corner follows
// the cutoff control, the velocity and the voicing, switched off near Nyquist), the 20 Hz DC
// blocker and the per-key gain, and the two smoothed weights of the voice pool (register
// emphasis and chord weighting).
class VoiceOutput {
 public:
  // Control thread: the rate the filters run at.
  void prepare(float sampleRate) noexcept { rate_ = sampleRate; }
  // Memories at rest, filters passing everything, weights 1.
  void reset() noexcept;
  // A new note at rate fs: memories at rest, weights 1 and their 200 ms smoothing, the key's gain.
  void start(float fs, float keyGain) noexcept;

  // The tone filters' corner at a voice start: designed, and switched off near Nyquist
  // directly (fc ≥ 0.495·fs).
  void startTone(float fc, float q) noexcept;
  // A corner change later on (the cutoff glide, a voicing switch): designed, with the bypass's
  // hysteresis (see updateBypass).
  void moveTone(float fc, float q) noexcept;
  // Near Nyquist the filters switch off at 0.99·fs/2 and back on only below 0.95·fs/2, which
  // keeps a corner there from toggling every block; their memories are cleared as they come
  // back, since stale state would click.
  void updateBypass(float fc) noexcept;

  // The weights' targets, set by the voice pool; the smoothed values follow them.
  void setWeights(float registerGain, float chordWeight) noexcept {
    registerGain_ = registerGain;
    chordWeight_ = chordWeight;
  }
  float registerGain() const noexcept { return registerGain_; }
  float chordWeight() const noexcept { return chordWeight_; }
  // The voicing's output gain weighted by the smoothed register emphasis and chord weighting.
  float weight(float outputGain) const noexcept { return registerGainSmoothed_ * outputGain * chordWeightSmoothed_; }

  // The process step for one stereo sample: tone filters, DC blocker, key gain; then the
  // weights move one step towards their targets.
  void process(float left, float right, float& outLeft, float& outRight, float dcCoef) noexcept {
    if (!bypass_) {
      left = processBiquad(toneL_, left);
      right = processBiquad(toneR_, right);
    }
    const float yl = dcL_.process(left, dcCoef);
    const float yr = dcR_.process(right, dcCoef);
    registerGainSmoothed_ = registerGain_ + (registerGainSmoothed_ - registerGain_) * weightSmoothCoef_;
    chordWeightSmoothed_ = chordWeight_ + (chordWeightSmoothed_ - chordWeight_) * weightSmoothCoef_;
    outLeft = keyGain_ * yl;
    outRight = keyGain_ * yr;
  }

  bool bypassed() const noexcept { return bypass_ != 0; }
  float keyGain() const noexcept { return keyGain_; }
  const Biquad& toneFilterLeft() const noexcept { return toneL_; }
  Biquad& toneFilterLeft() noexcept { return toneL_; }
  float registerGainSmoothed() const noexcept { return registerGainSmoothed_; }
  float chordWeightSmoothed() const noexcept { return chordWeightSmoothed_; }

 private:
  friend class Voice;
  float rate_ = 44100.0f;
  uint8_t bypass_ = 0;
  Biquad toneL_;
  Biquad toneR_;
  DcBlocker dcL_;
  DcBlocker dcR_;
  float keyGain_ = 1.0f;
  float registerGainSmoothed_ = 1.0f, registerGain_ = 1.0f;
  float chordWeightSmoothed_ = 1.0f, chordWeight_ = 1.0f;
  float weightSmoothCoef_ = 0.999f;
};

}  // namespace oblanto
