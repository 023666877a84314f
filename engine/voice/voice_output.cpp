/*
 * Sets up the state that process() runs on: start() takes the note's rate, which startTone() and
 * moveTone() design and compare against, so it has to run before them.
 */
#include "engine/voice/voice_output.h"

#include "engine/dsp/one_pole.h"

namespace oblanto {

void VoiceOutput::reset() noexcept {
  bypass_ = 0;
  toneL_ = Biquad{};
  toneR_ = Biquad{};
  dcL_.clear();
  dcR_.clear();
  keyGain_ = 1.0f;
  registerGainSmoothed_ = registerGain_ = chordWeightSmoothed_ = chordWeight_ = 1.0f;
  weightSmoothCoef_ = 0.999f;
}

void VoiceOutput::start(float fs, float keyGain) noexcept {
  rate_ = fs;
  weightSmoothCoef_ = glideFactor(0.2f, fs);
  toneL_.clearMemories();
  toneR_.clearMemories();
  dcL_.clear();
  dcR_.clear();
  // The targets return to 1 as well, so weights set before this call are lost.
  registerGainSmoothed_ = registerGain_ = chordWeightSmoothed_ = chordWeight_ = 1.0f;
  keyGain_ = keyGain;
}

void VoiceOutput::startTone(float fc, float q) noexcept {
  designLowPass(toneL_, rate_, fc, q);
  designLowPass(toneR_, rate_, fc, q);
  // Decided afresh, whatever the last note left: at 48 kHz a 23000 Hz corner starts filtered.
  bypass_ = (rate_ > 0.0f && fc >= rate_ * 0.5f * 0.99f) ? 1 : 0;
}

void VoiceOutput::moveTone(float fc, float q) noexcept {
  designLowPass(toneL_, rate_, fc, q);
  designLowPass(toneR_, rate_, fc, q);
  updateBypass(fc);
}

void VoiceOutput::updateBypass(float fc) noexcept {
  const float fs = rate_;
  const float h = fs * 0.5f;
  if (fs <= 0.0f) {
    bypass_ = 0;
  } else if (fc >= 0.99f * h) {
    bypass_ = 1;
  } else if (fc < 0.95f * h) {
    // A corner from 22800 up to 23760 Hz at 48 kHz reaches no branch, so bypass_ keeps its value.
    if (bypass_) {
      toneL_.clearMemories();
      toneR_.clearMemories();
    }
    bypass_ = 0;
  }
}


}  // namespace oblanto
