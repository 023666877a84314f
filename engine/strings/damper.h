#pragma once

#include <cstdint>

namespace oblanto {

// The damper of a key: while the key is down the strings reflect fully at the bridge end;
// when it is released the felt lands over a short ramp and the end reflection falls to the
// value that lets the string die away with a 0.22 s 60 dB time at its fundamental. One damper
// serves every string of the key.
class Damper {
 public:
  void reset() noexcept;
  // A new note at fundamental f0 and rate fs: undamped, its landing armed for 15 ms.
  void start(float fundamentalHz, float fs) noexcept;
  // The key released with the release control's factor: the felt lands over 15 ms times that
  // factor (at least one sample).
  void release(float fundamentalHz, float releaseFactor, float fs) noexcept;
  // Lands from the present reflection to `dampedReflection` over `rampSamples` steps: step k
  // (counted down from rampSamples to 1) moves it to k/(rampSamples + 1) of its distance.
  void land(float dampedReflection, int32_t rampSamples) noexcept;

  // The process step, once a sample: one step of the landing, if it is under way.
  void advance() noexcept {
    if (rampLeft_ > 0) {
      endReflection_ = dampedReflection_ + (endReflection_ - dampedReflection_) * static_cast<float>(rampLeft_) /
                                               static_cast<float>(rampLength_ + 1);
      rampLeft_ -= 1;
      if (rampLeft_ <= 0) endReflection_ = dampedReflection_;
    }
  }

  float endReflection() const noexcept { return endReflection_; }
  float dampedReflection() const noexcept { return dampedReflection_; }
  int32_t rampLength() const noexcept { return rampLength_; }
  int32_t rampLeft() const noexcept { return rampLeft_; }

 private:
  float dampedReflection_ = 1.0f;
  float endReflection_ = 1.0f;  // at the bridge end: 1 while undamped
  int32_t rampLeft_ = 0;
  int32_t rampLength_ = 1;
};

}  // namespace oblanto
