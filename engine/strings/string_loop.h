#pragma once

#include <cstdint>

#include "engine/constants.h"
#include "engine/dsp/delay_rail.h"
#include "engine/strings/note_model.h"

namespace oblanto {

class StringLanes;

// What a string loop is set up from at a voice start.
struct StringLoopSetup {
  const NoteModel* model = nullptr;  // the prepared model of this string
  float strikePosition = 0.12f;      // β: where the hammer meets the string, 0.06..0.22
  float brightnessScale = 1.0f;      // the brightness control's factor on the loss pole
  float decayTime = 1.0f;            // this string's 60 dB decay time in seconds
  float sampleRate = kDefaultSampleRate;
};

// One string of a voice: two delay rails closed through a chain of first-order allpasses
// (the dispersion and the tuning section), a brightness low-pass, a decay low-pass and a 1 Hz
// DC blocker. A wave travels rail A, comes back through the filters and the bridge reflection
// into rail B, and returns into rail A with its sign inverted at the far end; the hammer and
// the key exciter act at the strike taps. Its state lives here between blocks; StringLanes
// runs it, a sample at a time, together with the other strings of the engine.
class StringLoop {
 public:
  // Control thread: room in both rails for the longest loop any key can ask for at this rate
  // (so that no voice start allocates). May allocate; what the rails hold stays.
  void prepare(float sampleRate, int maxBlockFrames);
  // Silent: empty rails.
  void reset() noexcept;
  // Sets the loop up for a model at a voice start: its chain, the loss filter for the
  // brightness control (retuned so the pitch stays), the decay pole, the taps at the strike
  // position and cleared rails. False, leaving the loop silent, when the loop does not fit
  // the rails' room.
  bool start(const StringLoopSetup& setup) noexcept;
  // Once the loop has stopped sounding: zeroes the rails in use, so that the next start need
  // not clear them (the rails keep their lengths; the loop must not run again before a start).
  void clearForNextStart() noexcept {
    railA_.clearAhead();
    railB_.clearAhead();
  }

  bool sounding() const noexcept { return railALength_ > 0 && railBLength_ > 0; }
  int32_t railALength() const noexcept { return railALength_; }
  int32_t railBLength() const noexcept { return railBLength_; }
  int32_t tapA() const noexcept { return tapA_; }
  int32_t tapB() const noexcept { return tapB_; }
  int32_t allpassCount() const noexcept { return allpassCount_; }
  const float* allpass() const noexcept { return allpass_; }
  float lossGain() const noexcept { return lossGain_; }
  float brightnessPole() const noexcept { return brightnessPole_; }
  float decayPole() const noexcept { return decayPole_; }
  const float* railA() const noexcept { return railA_.data(); }
  size_t railASize() const noexcept { return railA_.size(); }
  size_t railCapacity() const noexcept { return railA_.capacity(); }

 private:
  friend class StringLanes;
  void silence() noexcept;

  int32_t railALength_ = 0;
  int32_t railBLength_ = 0;
  int32_t tapA_ = 1;
  int32_t tapB_ = 1;
  int32_t allpassCount_ = 0;
  float lossGain_ = 0.0f;
  float brightnessPole_ = 0.0f;
  float allpass_[kMaxAllpassSections] = {};
  DelayRail railA_;
  DelayRail railB_;
  float allpassState_[kMaxAllpassSections] = {};
  float lossState1_ = 0.0f;
  float lossState2_ = 0.0f;
  float decayPole_ = 0.0f;
  float dcIn_ = 0.0f;
  float dcOut_ = 0.0f;
  int32_t railAPos_ = 0;
  int32_t railBPos_ = 0;
};

}  // namespace oblanto
