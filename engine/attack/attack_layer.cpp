#include "engine/attack/attack_layer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/attack/attack_chain.h"
#include "engine/attack/attack_loops.h"
#include "engine/attack/design/attack_design.h"
#include "engine/strings/string_lanes.h"
#include "engine/dsp/dc_blocker.h"
#include "engine/dsp/math.h"

namespace oblanto {
namespace {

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

// Σ taps[j]·ring[writePos − delay − j] over the loop's window in four registers of four lanes
// (the x86-64 baseline's width).
float tapSumPortable(const AttackLoop& loop) noexcept {
  alignas(64) float gathered[kAttackTapBlocks * kAttackTapBlockSize];
  const float* window = attackTapWindow(loop, gathered);
  const int width = loop.tapBlocks * kAttackTapBlockSize;
  using Lanes = float __attribute__((vector_size(16)));
  const float* taps = loop.tapsOldestFirst;
  Lanes a0 = {}, a1 = {}, a2 = {}, a3 = {};
  auto at = [](const float* p) noexcept {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  for (int b = 0; b < width; b += kAttackTapBlockSize) {
    a0 += at(taps + b) * at(window + b);
    a1 += at(taps + b + 4) * at(window + b + 4);
    a2 += at(taps + b + 8) * at(window + b + 8);
    a3 += at(taps + b + 12) * at(window + b + 12);
  }
  float acc[kAttackTapBlockSize];
  std::memcpy(acc, &a0, sizeof a0);
  std::memcpy(acc + 4, &a1, sizeof a1);
  std::memcpy(acc + 8, &a2, sizeof a2);
  std::memcpy(acc + 12, &a3, sizeof a3);
  return attackTapTree(acc);
}

// The design's taps scaled into the loop (loop.taps), and oldest first behind `padding`
// zeros (loop.tapsOldestFirst, the order the tap sum takes them in), four to a register:
// each product is the one a tap at a time would give. Returns whether taps 0..order are all
// finite (t·0 is 0 for a finite tap and NaN otherwise).
bool loadTaps(const AttackLoopDesign& design, float scale, int padding, AttackLoop& loop) noexcept {
  using Lanes = float __attribute__((vector_size(16)));
  using Indices = int __attribute__((vector_size(16)));
  auto at = [](const float* p) noexcept {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  constexpr int kWhole = kAttackMaxTaps / 4 * 4;
  for (int j = 0; j < kWhole; j += 4) {
    const Lanes v = at(design.taps + j) * scale;
    std::memcpy(loop.taps + j, &v, sizeof v);
  }
  for (int j = kWhole; j < kAttackMaxTaps; ++j) loop.taps[j] = design.taps[j] * scale;

  const int order = design.order;
  float* const oldest = loop.tapsOldestFirst;
  std::fill(oldest, oldest + padding, 0.0f);
  Lanes nonFinite = {};
  int j = 0;
  // oldest[padding + j] = taps[order - j]: four at a time, the four taps ending at order - j
  // taken in reverse.
  for (; j + 4 <= order + 1; j += 4) {
    const Lanes v = __builtin_shuffle(at(loop.taps + order - j - 3), Indices{3, 2, 1, 0});
    std::memcpy(oldest + padding + j, &v, sizeof v);
    nonFinite += v * 0.0f;
  }
  float rest = 0.0f;
  for (; j <= order; ++j) {
    const float t = loop.taps[order - j];
    oldest[padding + j] = t;
    rest += t * 0.0f;
  }
  return nonFinite[0] == 0.0f && nonFinite[1] == 0.0f && nonFinite[2] == 0.0f && nonFinite[3] == 0.0f && rest == 0.0f;
}

}  // namespace

void AttackLayer::prepare(float fs, int /*maxBlockFrames*/) {
  prepareFilters(fs);
  for (AttackLoop& loop : loops) growTo(loop.ring, kAttackRingSize);
}

void AttackLayer::reset() noexcept {
  disable();
  for (Biquad& bq : biquads) bq.clearMemories();
  finalBiquad.clearMemories();
}

void AttackLayer::disable() noexcept {
  enabled = 0;
  burstsUnseeded = 0;
  loopCount = 0;
  for (NoiseBurst& burst : bursts) burst.stop();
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
    // Only prepared buffers may be used here: the audio thread must not allocate.
    if (loop.ring.size() < static_cast<std::size_t>(kAttackRingSize)) continue;
    // A design whose taps or delay do not fit the ring cannot be played safely.
    if (design.order < 0 || design.order >= kAttackMaxTaps || design.delay < 1 ||
        design.delay + design.order >= kAttackRingSize) {
      continue;
    }
    loop.delay = design.delay;
    loop.order = design.order;
    loop.tapBlocks = (design.order + kAttackTapBlockSize) / kAttackTapBlockSize;
    const int width = loop.tapBlocks * kAttackTapBlockSize;
    const int padding = width - (design.order + 1);
    const bool finiteTaps = loadTaps(design, scale, padding, loop);
    loop.writePos = 0;
    // The loop writes the ring from its start and reads its window delay + order (and the
    // padding) samples behind. For its first `delay` samples the whole window lies before
    // the first sample written, so it is silence and its sum 0 (what the sum of finite taps
    // over a zeroed window gives): the loop skips it. From then on the window's newest
    // sample is one the loop wrote and only its width - 1 older ones may lie before the
    // start, at the top of the ring, which must be silent; the rest it writes before it
    // reads. A tap that is not finite would make even a silent window's sum non-finite, so
    // then the window is read from the start, with the whole reach cleared.
    loop.silentWindow = finiteTaps ? design.delay : 0;
    const int reach = std::min(kAttackRingSize, (finiteTaps ? 0 : design.delay) + width - 1);
    if (reach > loop.ringTopZeroed) {
      std::fill(loop.ring.begin() + (kAttackRingSize - reach), loop.ring.begin() + (kAttackRingSize - loop.ringTopZeroed),
                0.0f);
    }
    loop.ringTopZeroed = 0;
    loop.gain = 1.0f;
    loop.gainRate = 0.0f;
    loop.gainInterval = std::max(1, loop.delay);
    loop.gainCountdown = loop.gainInterval;
    loop.gainTarget = std::pow(10.0f, -3.0f / (std::max(12.0f, design.frequency) * std::max(0.05f, decaySeconds)));
    loop.dcIn = 0.0f;
    loop.dcOut = 0.0f;

    const long long seed = std::llrint(static_cast<double>(design.frequency) * 997.0 +
                                       static_cast<double>(burstMs) * 311.0);
    bursts[k].start(design.frequency, burstMs, rate, seed, strength * note.gain[i]);
    loopCount += 1;
  }
  burstsUnseeded = loopCount >= 1 ? 1 : 0;
  enabled = loopCount >= 1 ? 1 : 0;
  return enabled != 0;
}

void AttackLayer::clearForNextStart() noexcept {
  for (AttackLoop& loop : loops) {
    if (loop.ringTopZeroed >= kAttackRingTopReach || loop.ring.size() < static_cast<std::size_t>(kAttackRingSize)) {
      continue;
    }
    std::fill(loop.ring.begin() + (kAttackRingSize - kAttackRingTopReach),
              loop.ring.begin() + (kAttackRingSize - loop.ringTopZeroed), 0.0f);
    loop.ringTopZeroed = kAttackRingTopReach;
  }
}

void restartAttackLoop(AttackLoop& loop) noexcept {
  loop.dcIn = 0.0f;
  loop.dcOut = 0.0f;
  std::fill(loop.ring.begin(), loop.ring.end(), 0.0f);
}

float AttackLayer::loopsSample() noexcept {
  float y = 0.0f;
  attackLoopsRun(*this, &y, 1, [](const AttackLoop& loop) noexcept { return tapSumPortable(loop); });
  return y;
}

namespace {

struct BaselineChain {};

}  // namespace

int AttackLayer::freshGenerators(LazyMt19937** out) noexcept {
  int n = 0;
  if (enabled && burstsUnseeded) {
    for (int k = 0; k < loopCount && k < 3; ++k) {
      if (LazyMt19937* gen = bursts[k].freshGenerator()) out[n++] = gen;
    }
  }
  burstsUnseeded = 0;
  return n;
}

void AttackLayer::process(float* out, int frames) noexcept {
  if (processLoops(out, frames)) processChain(out, frames);
}

bool AttackLayer::processLoops(float* out, int frames) noexcept {
  if (!enabled) {
    std::fill(out, out + frames, 0.0f);
    return false;
  }
  if (burstsUnseeded) {
    NoiseBurst::seedTogether(bursts, loopCount);
    burstsUnseeded = 0;
  }
  // The loops sample by sample (they feed back into themselves); the fixed chain follows
  // over the whole run.
  runLoops(out, frames);
  return true;
}

void AttackLayer::processChain(float* out, int frames) noexcept {
  Biquad* sections[kAttackBiquads + 1];
  int count = 0;
  for (Biquad& bq : biquads) sections[count++] = &bq;
  if (finalEnabled) sections[count++] = &finalBiquad;
  switch (StringLanes::instructionSet()) {
#if defined(__x86_64__)
    case StringLanes::InstructionSet::Avx512:
      runAttackChainAvx512(sections, count, out, frames);
      break;
    case StringLanes::InstructionSet::Avx2:
      runAttackChainAvx2(sections, count, out, frames);
      break;
#endif
    default:
      runAttackChain<BaselineChain>(sections, count, out, frames);
      break;
  }
}

void AttackLayer::processChainsTogether(AttackLayer* const* layers, float* const* outs, const int* frames,
                                        int count) noexcept {
  // A single layer keeps its own pipeline (its sections side by side); from two on, the
  // layers go side by side, a lane each.
  if (count == 1) {
    layers[0]->processChain(outs[0], frames[0]);
    return;
  }
  constexpr int kGroup = 16;
  for (int first = 0; first < count; first += kGroup) {
    AttackChainJob jobs[kGroup];
    const int n = std::min(kGroup, count - first);
    for (int l = 0; l < n; ++l) {
      AttackLayer& layer = *layers[first + l];
      AttackChainJob& job = jobs[l];
      job.count = 0;
      for (Biquad& bq : layer.biquads) job.sections[job.count++] = &bq;
      if (layer.finalEnabled) job.sections[job.count++] = &layer.finalBiquad;
      job.x = outs[first + l];
      job.frames = frames[first + l];
    }
    switch (StringLanes::instructionSet()) {
#if defined(__x86_64__)
      case StringLanes::InstructionSet::Avx512:
        runAttackChainsTogetherAvx512(jobs, n);
        break;
      case StringLanes::InstructionSet::Avx2:
        runAttackChainsTogetherAvx2(jobs, n);
        break;
#endif
      default:
        runAttackChainsTogether<BaselineChain>(jobs, n);
        break;
    }
  }
}

void AttackLayer::runLoops(float* out, int frames) noexcept {
  // The tap sums in the widest lanes the strings run on (the same sixteen partial sums and
  // tree in each, so the same bits).
  switch (StringLanes::instructionSet()) {
#if defined(__x86_64__)
    case StringLanes::InstructionSet::Avx512:
      runAttackLoopsAvx512(*this, out, frames);
      return;
    case StringLanes::InstructionSet::Avx2:
      runAttackLoopsAvx2(*this, out, frames);
      return;
#endif
    default:
      attackLoopsRun(*this, out, frames, [](const AttackLoop& loop) noexcept { return tapSumPortable(loop); });
      return;
  }
}

float AttackLayer::nextSample() noexcept {
  float y;
  process(&y, 1);
  return y;
}

}  // namespace oblanto
