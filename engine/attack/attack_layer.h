#pragma once

#include <cstdint>
#include <vector>

#include "engine/dsp/biquad.h"
#include "engine/attack/attack_bank.h"
#include "engine/attack/noise_burst.h"
#include "engine/constants.h"
#include "engine/dsp/prefetch.h"

// A voice's attack layer: a short plucked sound at the start of a note, two or three
// Karplus-Strong loops (a delay line closed through an FIR that is the loop's low-pass,
// dispersion and tuning in one), each excited by a shaped noise burst, summed and passed
// through a fixed chain: a fourth-order low-pass at 2200 Hz, a sixth-order high-pass at 80 Hz
// and four body peaks, and a bass peak for the lowest keys. The voice crossfades it into the
// strings over the first tens of milliseconds.
namespace oblanto {

inline constexpr int kAttackTapBlockSize = 16;
inline constexpr int kAttackTapBlocks = (kAttackMaxTaps + kAttackTapBlockSize - 1) / kAttackTapBlockSize;
// The most a start with finite taps clears at the top of a ring: the widest window less one.
inline constexpr int kAttackRingTopReach = kAttackTapBlocks * kAttackTapBlockSize - 1;

// One loop of the layer.
struct AttackLoop {
  std::vector<float> ring;           // kAttackRingSize samples once prepared
  int32_t delay = 0;
  int32_t order = 0;
  float taps[kAttackMaxTaps] = {};
  // The taps oldest sample first, front-padded with zeros to whole blocks of
  // kAttackTapBlockSize, which the tap sum takes in SIMD lanes.
  alignas(64) float tapsOldestFirst[kAttackTapBlocks * kAttackTapBlockSize] = {};
  int32_t tapBlocks = 0;
  int32_t writePos = 0;
  // Samples left before the window reaches the first one the loop wrote: until then it holds
  // only silence, so its sum is 0 without reading the ring.
  int32_t silentWindow = 0;
  float gain = 0.0f;                 // after the release it glides to gainTarget once a period
  float gainTarget = 0.0f;
  float gainRate = 0.0f;
  int32_t gainCountdown = 0;
  int32_t gainInterval = 0;
  float dcIn = 0.0f;
  float dcOut = 0.0f;
  // Samples at the top of the ring zeroed since the loop last ran (clearForNextStart), which
  // the next start need not clear again; 0 once a start has put the loop to use.
  int32_t ringTopZeroed = 0;
};

struct AttackLayer {
  AttackLoop loops[3];
  uint8_t enabled = 0;
  int32_t loopCount = 0;
  float rate = 0.0f;
  float dcCoef = 0.0f;
  Biquad biquads[kAttackBiquads];
  Biquad finalBiquad;
  uint8_t finalEnabled = 0;
  NoiseBurst bursts[3];  // each loop's excitation, made as it plays
  NoiseBurst::SharedWindow burstWindow;  // the bursts' cosines of their current run
  uint8_t burstsUnseeded = 0;  // started, and its bursts' generators not seeded yet

  // Control thread: the rate, the nine fixed sections and the rings (which only grow).
  // May allocate.
  void prepare(float fs, int maxBlockFrames);
  // The rate and the nine fixed sections only; allocates nothing (a voice start whose layer
  // was prepared at another rate).
  void prepareFilters(float fs) noexcept;
  // Silent, its memories at rest.
  void reset() noexcept;
  // Loads a note's design and seeds the excitation bursts (strength: their level; burstMs:
  // their length; decaySeconds: how fast a released loop dies away; tapScale: 0.25..1 on the
  // loop filters); returns whether the layer sounds. Allocates nothing once prepared, and
  // clears only the part of each ring the loop reads before it has written it once its
  // window has come off silence.
  bool start(const AttackNote& note, float strength, float burstMs, float decaySeconds, float tapScale) noexcept;
  // The key released: each loop's gain glides towards its target by `rate` once a period.
  void release(float rate) noexcept;
  // Off: the voice's crossfade is over.
  void disable() noexcept;
  // Once the voice has stopped: zeroes the top of each ring that a start with finite taps
  // clears, so that the next start finds it done.
  void clearForNextStart() noexcept;
  // Asks the cache for what a start of the layer writes and its first `frames` samples take:
  // the layer's fields and filters, each loop's fields, the start of its ring and its burst's
  // first run. Changes nothing.
  void prefetchForStart(int32_t frames) const noexcept {
    prefetchLines(&enabled, static_cast<std::size_t>(reinterpret_cast<const char*>(bursts) -
                                                     reinterpret_cast<const char*>(&enabled)));
    for (int k = 0; k < 3; ++k) {
      prefetchLines(&loops[k], sizeof loops[k]);
      const std::vector<float>& ring = loops[k].ring;
      if (!ring.empty()) prefetchRingSpan(ring.data(), static_cast<int32_t>(ring.size()), 0, frames);
      bursts[k].prefetchFirstRun();
    }
  }
  // The generators of the bursts started since the last run, for seeding side by side with
  // other layers' (the engine does this once it has started the notes of an instant; a
  // layer's first run seeds whatever is left). Writes at most 3; returns how many.
  int freshGenerators(LazyMt19937** out) noexcept;
  // The process step: the next `frames` output samples.
  void process(float* out, int frames) noexcept;
  // The process step in two halves, so that several layers' fixed chains can run side by
  // side: the loops' `frames` samples into `out` (true), or silence while the layer is off
  // (false, and nothing more to do); then the fixed chain over them in place.
  bool processLoops(float* out, int frames) noexcept;
  void processChain(float* out, int frames) noexcept;
  // processChain of several layers (after each one's processLoops) side by side: the same
  // samples as one after another.
  static void processChainsTogether(AttackLayer* const* layers, float* const* outs, const int* frames,
                                    int count) noexcept;
  // One output sample (the process step of one frame).
  float nextSample() noexcept;
  // The loops' next sample, summed and normalised (the part of the step that feeds back).
  float loopsSample() noexcept;
  // The loops' next `frames` samples.
  void runLoops(float* out, int frames) noexcept;
};

}  // namespace oblanto
