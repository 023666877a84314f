#include "engine/body/body_resonator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "engine/dsp/math.h"

namespace oblanto {
namespace {

// The share of the bank's input that the modes above the cap take at this age: 1 for the
// first 0.2 s, then a raised-cosine fade to 0 over 10 ms.
inline float highModeInputShare(float age) noexcept {
  if (!(age > kBodyModeCapSeconds)) return 1.0f;
  const float t = (age - kBodyModeCapSeconds) * (1.0f / kBodyModeCapFadeSeconds);
  return t >= 1.0f ? 0.0f : 0.5f + 0.5f * std::cos(kPi * t);
}

}  // namespace

void BodyResonator::reset() noexcept { clearMemories(); }

void BodyResonator::clearMemories() noexcept {
  std::fill(std::begin(y1_), std::end(y1_), 0.0f);
  std::fill(std::begin(y2_), std::end(y2_), 0.0f);
  in1_ = in2_ = 0.0f;
}

void BodyResonator::start(const BodyModeTable* table, float sampleRate, float fundamentalHz) noexcept {
  if (table != nullptr && (rate_ != sampleRate || count_ == 0)) {
    count_ = std::clamp(table->count, 0, kMaxBodyModes);
    for (int k = 0; k < count_; ++k) {
      a1_[k] = table->a1[k];
      a2_[k] = table->a2[k];
      gain_[k] = table->outputGain[k];
      freq_[k] = table->freq[k];
    }
    clearMemories();
    rate_ = sampleRate;
  }
  // From 0.2 s on the modes above 1500 Hz take no new input: by then a low note's partials up
  // there have died away. A high note's fundamental and second partial still ring there, so
  // its cap is raised above them.
  capHz_ = std::max(kBodyModeCapHz, kBodyModeCapPartial * fundamentalHz);
}

namespace {

inline bool rungOut(float gain, float y1, float y2) noexcept {
  return std::fabs(gain) * (std::fabs(y1) + std::fabs(y2)) < kBodyModeNegligible;
}

}  // namespace

void BodyResonator::beginRun(float age) noexcept {
  int m = modeLimit_;
  if (m <= 0 || m >= count_) m = count_;
  if (m > kMaxBodyModes) m = kMaxBodyModes;
  const bool capped = age > kBodyModeCapSeconds + kBodyModeCapFadeSeconds;
  lowCount_ = highCount_ = 0;
  for (int k = 0; k < m; ++k) {
    if (!(freq_[k] > capHz_)) {
      low_[lowCount_++] = static_cast<int16_t>(k);
    } else if (!capped || !rungOut(gain_[k], y1_[k], y2_[k])) {
      high_[highCount_++] = static_cast<int16_t>(k);
    } else {
      y1_[k] = y2_[k] = 0.0f;  // rung out: it stays silent until the next note
    }
  }
}

// Mode k is the resonator y = d + a1·y1 − a2·y2 (poles at r·e^{±jw}) on the bank's input
// difference d = x[n] − x[n−2], which puts zeros at DC and Nyquist shared by every mode.
inline float BodyResonator::step(float input, float age) noexcept {
  const float x = input - in2_;
  in2_ = in1_;
  in1_ = input;
  float out = 0.0f;
  for (int j = 0; j < lowCount_; ++j) {
    const int k = low_[j];
    const float y = x + a1_[k] * y1_[k] - a2_[k] * y2_[k];
    y2_[k] = y1_[k];
    y1_[k] = y;
    out += y * gain_[k];
  }
  const float highInput = highModeInputShare(age) * x;
  for (int j = 0; j < highCount_; ++j) {
    const int k = high_[j];
    const float y = highInput + a1_[k] * y1_[k] - a2_[k] * y2_[k];
    y2_[k] = y1_[k];
    y1_[k] = y;
    out += y * gain_[k];
  }
  return out;
}

void BodyResonator::process(const float* in, float* out, int frames, float age, float ageStep) noexcept {
  for (int i = 0; i < frames; ++i) {
    out[i] = step(in[i], age);
    age += ageStep;
  }
}

float BodyResonator::processSample(float input, float age) noexcept {
  const float x = input - in2_;
  in2_ = in1_;
  in1_ = input;
  const float share = highModeInputShare(age);
  const bool capped = age > kBodyModeCapSeconds + kBodyModeCapFadeSeconds;
  int m = modeLimit_;
  if (m <= 0 || m >= count_) m = count_;
  if (m > kMaxBodyModes) m = kMaxBodyModes;
  float out = 0.0f;
  for (int k = 0; k < m; ++k) {
    float input_k;
    if (!(freq_[k] > capHz_)) {
      input_k = x;
    } else if (!capped || !rungOut(gain_[k], y1_[k], y2_[k])) {
      input_k = share * x;  // fades out, then rings out without input
    } else {
      y1_[k] = y2_[k] = 0.0f;
      continue;
    }
    const float y = input_k + a1_[k] * y1_[k] - a2_[k] * y2_[k];
    y2_[k] = y1_[k];
    y1_[k] = y;
    out += y * gain_[k];
  }
  return out;
}

void BodyResonator::saveMemories(Memories& m) const noexcept {
  std::memcpy(m.y1, y1_, sizeof y1_);
  std::memcpy(m.y2, y2_, sizeof y2_);
  m.in1 = in1_;
  m.in2 = in2_;
}

void BodyResonator::restoreMemories(const Memories& m) noexcept {
  std::memcpy(y1_, m.y1, sizeof y1_);
  std::memcpy(y2_, m.y2, sizeof y2_);
  in1_ = m.in1;
  in2_ = m.in2;
}

}  // namespace oblanto
