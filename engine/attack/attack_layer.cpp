#include "engine/attack/attack_layer.h"

#include <algorithm>
#include <cmath>

#include "engine/attack/design/attack_design.h"
#include "engine/dsp/dc_blocker.h"
#include "engine/dsp/math.h"

namespace oblanto {
namespace {

constexpr int kBurstSamples = 512;  // longest burst a loop is given

// Peaking section at f with bandwidth d Hz and linear boost g (amplitude parameter 1 + g).
// A section whose coefficients come out non-finite passes the signal unchanged.
void designAttackPeak(Biquad& s, float fs, float f, float width, float gain) noexcept {
  const float w = f * kTwoPi / fs;
  const float q = f / (2.0f * width);
  const float alpha = std::sin(w) / (2.0f * q);
  const float A = 1.0f + gain;
  const float a0 = 1.0f + alpha / A;
  const float b0 = (1.0f + alpha * A) / a0;
  const float b1 = -2.0f * std::cos(w) / a0;
  const float b2 = (1.0f - alpha * A) / a0;
  const float a2 = (1.0f - alpha / A) / a0;
  if (!std::isfinite(b0) || !std::isfinite(b1) || !std::isfinite(b2) || !std::isfinite(a2)) {
    s.setPassThrough();
    return;
  }
  s.b0 = b0;
  s.b1 = b1;
  s.b2 = b2;
  s.a1 = b1;
  s.a2 = a2;
}

void growTo(std::vector<float>& buffer, std::size_t size) {
  if (buffer.size() < size) buffer.resize(size, 0.0f);
}

// Σ taps[j]·ring[writePos − delay − j], walking the ring backwards without a modulo per tap.
// Four partial sums keep the multiply-adds independent of each other.
float loopTapSum(const AttackLoop& loop) noexcept {
  const float* ring = loop.ring.data();
  const float* taps = loop.taps;
  int p = loop.writePos - loop.delay;
  if (p < 0) p += kAttackRingSize;
  const int count = loop.order + 1;
  float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
  int j = 0;
  while (j < count) {
    // Contiguous run from p down to index 0, or until the taps are used up.
    const int end = j + std::min(count - j, p + 1);
    const int base = p + j;  // tap i of this run reads ring[base - i]
    for (; j + 3 < end; j += 4) {
      s0 += taps[j] * ring[base - j];
      s1 += taps[j + 1] * ring[base - j - 1];
      s2 += taps[j + 2] * ring[base - j - 2];
      s3 += taps[j + 3] * ring[base - j - 3];
    }
    for (; j < end; ++j) s0 += taps[j] * ring[base - j];
    p = kAttackRingSize - 1;  // the next run starts at the top of the ring
  }
  return (s0 + s1) + (s2 + s3);
}

}  // namespace

void AttackLayer::prepare(float fs, int /*maxBlockFrames*/) {
  prepareFilters(fs);
  for (AttackLoop& loop : loops) growTo(loop.ring, kAttackRingSize);
  for (std::vector<float>& burst : excitation) growTo(burst, kAttackBurstCapacity);
}

void AttackLayer::reset() noexcept {
  disable();
  for (Biquad& bq : biquads) bq.clearMemories();
  finalBiquad.clearMemories();
}

void AttackLayer::disable() noexcept {
  enabled = 0;
  loopCount = 0;
}

void AttackLayer::release(float rate) noexcept {
  for (int k = 0; k < loopCount && k < 3; ++k) loops[k].gainRate = rate;
}

void AttackLayer::prepareFilters(float fs) noexcept {
  rate = fs;
  Biquad* bq = biquads;
  // Fourth-order Butterworth low-pass at 2200 Hz.
  designLowPass(bq[0], fs, 2200.0f, 0.5412f);
  designLowPass(bq[1], fs, 2200.0f, 1.3066f);
  // Sixth-order Butterworth high-pass at 80 Hz.
  designHighPass(bq[2], fs, 80.0f, 0.5176f);
  designHighPass(bq[3], fs, 80.0f, 0.7071f);
  designHighPass(bq[4], fs, 80.0f, 1.9319f);
  // Body-like low resonances.
  designAttackPeak(bq[5], fs, 95.0f, 14.0f, 0.55f);
  designAttackPeak(bq[6], fs, 140.0f, 18.0f, 0.35f);
  designAttackPeak(bq[7], fs, 210.0f, 22.0f, 0.25f);
  designAttackPeak(bq[8], fs, 320.0f, 26.0f, 0.15f);
}

bool AttackLayer::start(const AttackNote& note, float strength, float burstMs, float decaySeconds,
                        float tapScale) noexcept {
  loopCount = 0;
  enabled = 0;
  for (Biquad& bq : biquads) bq.clearMemories();
  finalBiquad.clearMemories();
  finalEnabled = note.lowBoost;
  if (finalEnabled) designAttackPeak(finalBiquad, rate, 110.0f, 90.0f, 0.6f);
  dcCoef = std::clamp(dcBlockerPole(1.0f, rate), 0.0f, 1.0f);

  const float scale = std::clamp(tapScale, 0.25f, 1.0f);
  const int strings = std::clamp(note.loopCount, 0, 3);
  for (int i = 0; i < strings; ++i) {
    const AttackLoopDesign& design = note.loops[i];
    if (design.valid == 0) continue;
    const int k = loopCount;
    AttackLoop& loop = loops[k];
    std::vector<float>& burst = excitation[k];
    // Only prepared buffers may be used here: the audio thread must not allocate.
    if (loop.ring.size() < static_cast<std::size_t>(kAttackRingSize) ||
        burst.size() < static_cast<std::size_t>(kBurstSamples)) {
      continue;
    }
    // A design whose taps or delay do not fit the ring cannot be played safely.
    if (design.order < 0 || design.order >= kAttackMaxTaps || design.delay < 1 ||
        design.delay + design.order >= kAttackRingSize) {
      continue;
    }
    loop.delay = design.delay;
    loop.order = design.order;
    for (int j = 0; j < kAttackMaxTaps; ++j) loop.taps[j] = design.taps[j] * scale;
    loop.writePos = 0;
    std::fill(loop.ring.begin(), loop.ring.end(), 0.0f);
    loop.gain = 1.0f;
    loop.gainRate = 0.0f;
    loop.gainInterval = std::max(1, loop.delay);
    loop.gainCountdown = loop.gainInterval;
    loop.gainTarget = std::pow(10.0f, -3.0f / (std::max(12.0f, design.frequency) * std::max(0.05f, decaySeconds)));
    loop.dcIn = 0.0f;
    loop.dcOut = 0.0f;

    const long long seed = std::llrint(static_cast<double>(design.frequency) * 997.0 +
                                       static_cast<double>(burstMs) * 311.0);
    const int length = makeExcitationBurst(burst.data(), kBurstSamples, design.frequency, burstMs, rate, seed);
    const float level = strength * note.gain[i];
    for (int j = 0; j < length; ++j) burst[j] *= level;
    excitationLength[k] = length;
    excitationPos[k] = 0;
    loopCount += 1;
  }
  enabled = loopCount >= 1 ? 1 : 0;
  return enabled != 0;
}

float AttackLayer::nextSample() noexcept {
  if (!enabled) return 0.0f;
  float sum = 0.0f;
  for (int k = 0; k < loopCount; ++k) {
    AttackLoop& loop = loops[k];
    const float acc = loopTapSum(loop);

    // After the release the gain glides towards its target once per period.
    if (--loop.gainCountdown <= 0) {
      loop.gainCountdown = loop.gainInterval;
      if (loop.gainRate > 0.0f) loop.gain += (loop.gainTarget - loop.gain) * loop.gainRate;
      if (!(loop.gain > 0.0f)) loop.gain = 0.0f;
    }

    // 1 Hz DC blocker; a loop that has gone non-finite starts again from silence.
    float y = acc - loop.dcIn + dcCoef * loop.dcOut;
    loop.dcIn = acc;
    loop.dcOut = y;
    if (!std::isfinite(y)) {
      loop.dcIn = 0.0f;
      loop.dcOut = 0.0f;
      std::fill(loop.ring.begin(), loop.ring.end(), 0.0f);
      y = 0.0f;
    }

    if (excitationPos[k] < excitationLength[k]) {
      y += excitation[k][excitationPos[k]];
      excitationPos[k] += 1;
    }

    const float out = y * loop.gain;
    loop.ring[loop.writePos] = out;
    if (++loop.writePos >= kAttackRingSize) loop.writePos = 0;
    sum += out;
  }

  float s = sum / std::sqrt(static_cast<float>(std::max(1, loopCount)));
  for (Biquad& bq : biquads) {
    const float y = processBiquad(bq, s);
    s = std::isfinite(y) ? y : 0.0f;
  }
  if (finalEnabled) {
    const float y = processBiquad(finalBiquad, s);
    s = std::isfinite(y) ? y : 0.0f;
  }
  return std::isfinite(s) ? s : 0.0f;
}

}  // namespace oblanto
