#include "engine/body/body_resonator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "engine/dsp/float4.h"
#include "engine/dsp/math.h"
#include "engine/strings/string_lanes.h"

namespace oblanto {
namespace {

// The share of the bank's input that the modes above the cap take at this age: 1 for the
// first 0.2 s, then a raised-cosine fade to 0 over 10 ms.
inline float highModeInputShare(float age) noexcept {
  if (!(age > kBodyModeCapSeconds)) return 1.0f;
  const float t = (age - kBodyModeCapSeconds) * (1.0f / kBodyModeCapFadeSeconds);
  return t >= 1.0f ? 0.0f : 0.5f + 0.5f * std::cos(kPi * t);
}

// Whether the fade of the high modes' input is over at this age (highModeInputShare is 0 from
// here on: the age only grows).
inline bool pastCapFade(float age) noexcept {
  return age > kBodyModeCapSeconds && (age - kBodyModeCapSeconds) * (1.0f / kBodyModeCapFadeSeconds) >= 1.0f;
}

// Whether every age of a chunk of n samples from `age` on (summed sample by sample, as
// process sums them) is still inside the first 0.2 s, where the share is 1. Each float sum
// lies within half a step of 2^-26 (the spacing below 0.25) of the exact sum, so a bound with
// that margin per sample, taken in double, is safe; a NaN age fails it and takes the slow way.
inline bool beforeCap(float age, float ageStep, int n) noexcept {
  const double last = static_cast<double>(age) +
                      static_cast<double>(n) * (static_cast<double>(ageStep) + 1.5e-8);
  return age >= 0.0f && ageStep >= 0.0f && last <= static_cast<double>(kBodyModeCapSeconds);
}

inline bool rungOut(float gain, float y1, float y2) noexcept {
  return std::fabs(gain) * (std::fabs(y1) + std::fabs(y2)) < kBodyModeNegligible;
}

// The body's step for the instruction set the strings run on.
BodyLanesRun bodyLanesStep() noexcept {
  switch (StringLanes::instructionSet()) {
#if defined(__x86_64__)
    case StringLanes::InstructionSet::Sse2:
      return runBodyLanesSse2;
    case StringLanes::InstructionSet::Avx2:
      return runBodyLanesAvx2;
    case StringLanes::InstructionSet::Avx512:
      return runBodyLanesAvx512;
#endif
    default:
      return runBodyLanesScalar;
  }
}

}  // namespace

void BodyResonator::reset() noexcept { clearMemories(); }

void BodyResonator::clearMemories() noexcept {
  std::fill(std::begin(lanes_.y1), std::end(lanes_.y1), 0.0f);
  std::fill(std::begin(lanes_.y2), std::end(lanes_.y2), 0.0f);
  in1_ = in2_ = 0.0f;
}

void BodyResonator::start(const BodyModeTable* table, float sampleRate, float fundamentalHz) noexcept {
  if (table != nullptr && (rate_ != sampleRate || count_ == 0)) {
    count_ = std::clamp(table->count, 0, kMaxBodyModes);
    for (int k = 0; k < kBodyLaneSlots; ++k) {
      const bool mode = k < count_;
      lanes_.a1[k] = mode ? table->a1[k] : 0.0f;
      lanes_.a2[k] = mode ? table->a2[k] : 0.0f;
    }
    for (int k = 0; k < kMaxBodyModes; ++k) {
      gain_[k] = k < count_ ? table->outputGain[k] : 0.0f;
      freq_[k] = k < count_ ? table->freq[k] : 0.0f;
    }
    clearMemories();
    rate_ = sampleRate;
  }
  layoutFresh_ = false;
  // From 0.2 s on the modes above 1500 Hz take no new input: by then a low note's partials up
  // there have died away. A high note's fundamental and second partial still ring there, so
  // its cap is raised above them.
  capHz_ = std::max(kBodyModeCapHz, kBodyModeCapPartial * fundamentalHz);
}

void BodyResonator::beginRun(float age) noexcept {
  int m = modeLimit_;
  if (m <= 0 || m >= count_) m = count_;
  if (m > kMaxBodyModes) m = kMaxBodyModes;
  const bool capped = age > kBodyModeCapSeconds + kBodyModeCapFadeSeconds;
  if (layoutFresh_ && m == runModes_) {
    // The same note and limit: before the cap nothing changes; after it only the high modes
    // still running are looked at, and those that have rung out leave.
    if (capped && highRunning_ > 0) {
      int last = -1;
      const int slots = lanes_.blocks * kBodyLaneWidth;
      for (int k = 0; k < slots; ++k) {
        if (lanes_.highOnes[k] != 0.0f && rungOut(gain_[k], lanes_.y1[k], lanes_.y2[k])) {
          allTakeInput_ = false;
          --highRunning_;
          lanes_.y1[k] = lanes_.y2[k] = 0.0f;
          lanes_.highOnes[k] = 0.0f;
          lanes_.runGain[k] = 0.0f;
        }
        if (lanes_.lowOnes[k] != 0.0f || lanes_.highOnes[k] != 0.0f) last = k;
      }
      lanes_.blocks = (last + kBodyLaneWidth) / kBodyLaneWidth;
    }
    return;
  }
  runModes_ = m;
  layoutFresh_ = true;
  allTakeInput_ = true;
  highRunning_ = 0;
  if (!capped) {
    // Before the cap (as at a note's start) no mode has rung out: every mode in use runs, a
    // low or a high one by its frequency alone. Without branches: which side of the cap a
    // mode lies on follows no pattern the branch predictor could learn.
    // Four modes to a register (the masks are all ones where true).
    static_assert(kMaxBodyModes % 4 == 0 && kBodyLaneSlots % 4 == 0);
    using Int4 = int32_t __attribute__((vector_size(16)));
    const Float4 cap = broadcast4(capHz_), zeros = broadcast4(0.0f), ones = broadcast4(1.0f);
    Int4 highs = {0, 0, 0, 0};
    for (int k = 0; k < kMaxBodyModes; k += 4) {
      const Int4 index = Int4{k, k + 1, k + 2, k + 3};
      const Int4 used = index < m;
      const Int4 above = load4(freq_ + k) > cap;
      store4(lanes_.lowOnes + k, used & ~above ? ones : zeros);
      store4(lanes_.highOnes + k, used & above ? ones : zeros);
      store4(lanes_.runGain + k, used ? load4(gain_ + k) : zeros);
      highs -= used & above;
    }
    for (int k = kMaxBodyModes; k < kBodyLaneSlots; k += 4) {
      store4(lanes_.lowOnes + k, zeros);
      store4(lanes_.highOnes + k, zeros);
      store4(lanes_.runGain + k, zeros);
    }
    highRunning_ = highs[0] + highs[1] + highs[2] + highs[3];
    lanes_.blocks = (m - 1 + kBodyLaneWidth) / kBodyLaneWidth;
    return;
  }
  int last = -1;
  for (int k = 0; k < kBodyLaneSlots; ++k) {
    float low = 0.0f, high = 0.0f, gain = 0.0f;
    if (k < m) {
      if (!(freq_[k] > capHz_)) {
        low = 1.0f;
      } else if (!capped || !rungOut(gain_[k], lanes_.y1[k], lanes_.y2[k])) {
        high = 1.0f;
        ++highRunning_;
      } else {
        lanes_.y1[k] = lanes_.y2[k] = 0.0f;  // rung out: it stays silent until the next note
        allTakeInput_ = false;
      }
      if (low != 0.0f || high != 0.0f) {
        gain = gain_[k];
        last = k;
      }
    }
    lanes_.lowOnes[k] = low;
    lanes_.highOnes[k] = high;
    lanes_.runGain[k] = gain;
  }
  // A block whose modes are all rung out (memories at rest, no input) would only add zeros.
  lanes_.blocks = (last + kBodyLaneWidth) / kBodyLaneWidth;
}

// Mode k is the resonator y = d + a1·y1 − a2·y2 (poles at r·e^{±jw}) on the bank's input
// difference d = x[n] − x[n−2], which puts zeros at DC and Nyquist shared by every mode.
void BodyResonator::process(const float* in, float* out, int frames, float age, float ageStep) noexcept {
  const BodyLanesRun step = bodyLanesStep();
  for (int pos = 0; pos < frames; pos += kVoiceChunkFrames) {
    const int n = std::min(frames - pos, kVoiceChunkFrames);
    float d[kVoiceChunkFrames], share[kVoiceChunkFrames];
    // d[i] = x[i] − x[i−2]: the first two from the memories, the rest straight from the
    // input, four at a time (the compiler's vectoriser leaves loops of unknown length scalar
    // at this optimisation level).
    const float* const x = in + pos;
    d[0] = x[0] - in2_;
    if (n >= 2) {
      d[1] = x[1] - in1_;
      int i = 2;
      for (; i + 4 <= n; i += 4) store4(d + i, load4(x + i) - load4(x + i - 2));
      for (; i < n; ++i) d[i] = x[i] - x[i - 2];
      in2_ = x[n - 2];
      in1_ = x[n - 1];
    } else {
      in2_ = in1_;
      in1_ = x[0];
    }
    const bool lastChunk = pos + n >= frames;
    bool constantShare = true;
    if (pastCapFade(age)) {
      // Past the fade the share is 0, and stays so as the age grows.
      share[0] = 0.0f;
      age += static_cast<float>(n) * ageStep;  // only read for a later chunk's test, as below
    } else if (beforeCap(age, ageStep, n)) {
      // Every sample of the chunk is inside the first 0.2 s: the share is 1 throughout. The
      // age is summed sample by sample only where a later chunk reads it.
      share[0] = 1.0f;
      if (!lastChunk) {
        for (int i = 0; i < n; ++i) age += ageStep;
      }
    } else {
      for (int i = 0; i < n; ++i) {
        share[i] = highModeInputShare(age);
        age += ageStep;
      }
      for (int i = 1; i < n; ++i) constantShare = constantShare && share[i] == share[0];
    }
    if (lanes_.blocks == 0) {
      std::fill(out + pos, out + pos + n, 0.0f);
      continue;
    }
    // The modes past the limit that share a block with running ones keep their memories.
    const int frozenEnd = std::min(lanes_.blocks * kBodyLaneWidth, kMaxBodyModes);
    float frozenY1[kBodyLaneWidth], frozenY2[kBodyLaneWidth];
    const int frozen = std::max(0, frozenEnd - runModes_);
    for (int j = 0; j < frozen; ++j) {
      frozenY1[j] = lanes_.y1[runModes_ + j];
      frozenY2[j] = lanes_.y2[runModes_ + j];
    }
    // A share of 1 for every mode that runs: the step adds the input difference as it is.
    lanes_.wholeInput = constantShare && share[0] == 1.0f && allTakeInput_;
    step(lanes_, d, share, constantShare, out + pos, n);
    for (int j = 0; j < frozen; ++j) {
      lanes_.y1[runModes_ + j] = frozenY1[j];
      lanes_.y2[runModes_ + j] = frozenY2[j];
    }
    if (lanes_.wholeInput) {
      // The slots past the table's last possible mode took the input too: back to rest.
      for (int k = kMaxBodyModes; k < lanes_.blocks * kBodyLaneWidth; ++k) lanes_.y1[k] = lanes_.y2[k] = 0.0f;
    }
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
  float* const y1 = lanes_.y1;
  float* const y2 = lanes_.y2;
  float out = 0.0f;
  for (int k = 0; k < m; ++k) {
    float input_k;
    if (!(freq_[k] > capHz_)) {
      input_k = x;
    } else if (!capped || !rungOut(gain_[k], y1[k], y2[k])) {
      input_k = share * x;  // fades out, then rings out without input
    } else {
      y1[k] = y2[k] = 0.0f;
      continue;
    }
    const float y = input_k + lanes_.a1[k] * y1[k] - lanes_.a2[k] * y2[k];
    y2[k] = y1[k];
    y1[k] = y;
    out += y * gain_[k];
  }
  return out;
}

void BodyResonator::saveMemories(Memories& m) const noexcept {
  const int modes = std::clamp(lanes_.blocks * kBodyLaneWidth, 0, kMaxBodyModes);
  const size_t bytes = static_cast<size_t>(modes) * sizeof(float);
  std::memcpy(m.y1, lanes_.y1, bytes);
  std::memcpy(m.y2, lanes_.y2, bytes);
  m.modes = modes;
  m.in1 = in1_;
  m.in2 = in2_;
}

void BodyResonator::restoreMemories(const Memories& m) noexcept {
  const size_t bytes = static_cast<size_t>(std::clamp(m.modes, 0, kMaxBodyModes)) * sizeof(float);
  std::memcpy(lanes_.y1, m.y1, bytes);
  std::memcpy(lanes_.y2, m.y2, bytes);
  in1_ = m.in1;
  in2_ = m.in2;
}

}  // namespace oblanto
