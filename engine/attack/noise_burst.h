#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/dsp/lazy_mt19937.h"
#include "engine/dsp/prefetch.h"

// The shaped noise burst that excites one attack-layer loop: Gaussian noise from a private
// generator seeded per loop, smoothed over six points, on a raised-cosine body, high-passed at
// the loop's pitch. It is made as it plays, a sample at a time (the smoothing looks three
// samples ahead), so that a voice start only seeds it.
namespace oblanto {

class NoiseBurst {
 public:
  static constexpr int kMaxSamples = 512;  // the longest burst
  static constexpr int kDeviatesAhead = 32;  // how many deviates are made ahead in one go
  static constexpr int kRawAhead = 96;       // generator outputs drawn ahead in one run
  // The outputs past the first whose words are seeded with the first's: those a burst's
  // first run of draws takes.
  static constexpr int kSeedAhead = kRawAhead - 1;

  // A burst of burstMs (at most `capacity` and kMaxSamples samples, at least 6) for a loop at
  // f Hz at rate fs, scaled by level; returns its length, 0 (silent) where f, burstMs or fs
  // cannot make one. Allocates nothing.
  int start(float f, float burstMs, float fs, long long seed, float level, int capacity = kMaxSamples) noexcept;
  // Seeds the generators of several started bursts side by side (what their first samples
  // would otherwise do one after another); the same bursts.
  static void seedTogether(NoiseBurst* bursts, int count) noexcept;
  // The generator of a started burst that has drawn nothing yet (for seeding it together
  // with others), else nullptr.
  LazyMt19937* freshGenerator() noexcept {
    return length_ > 0 && generated_ == 0 && rawCount_ == 0 ? &gen_ : nullptr;
  }
  // Asks the cache for what a start and the first run of kRun samples after it write and
  // read (the generator's words, the outputs drawn ahead, the first deviates, the shaped run
  // and the burst's own fields). Changes nothing.
  void prefetchFirstRun() const noexcept {
    gen_.prefetchFirstOutputs(kRawAhead);
    prefetchLines(raw_, sizeof raw_ + 2 * sizeof(int));
    prefetchLines(noise_, sizeof(float) * static_cast<std::size_t>(kRun + 8));
    prefetchLines(&generated_, static_cast<std::size_t>(reinterpret_cast<const char*>(this + 1) -
                                                        reinterpret_cast<const char*>(&generated_)));
  }
  // Silent.
  void stop() noexcept { length_ = pos_ = shapedStart_ = shapedEnd_ = 0; }
  static constexpr int kRun = 64;  // samples shaped in one go

  // The raised-cosine body's cosines for a run of samples of a burst of some length: the
  // same for every burst of that length, so the bursts of a layer (which all have its burst
  // length and go in step) work them out once.
  struct SharedWindow {
    int length = -1;  // the burst length they are for
    int start = -1;   // the run's first sample
    float cosines[kRun];
  };

  // The process step: the next sample, 0 once the burst is over.
  [[gnu::always_inline]] float next() noexcept { return next(nullptr); }
  // The same, taking the run's cosines from `window` when they are there, else leaving them
  // there for the next burst of the same length.
  [[gnu::always_inline]] float next(SharedWindow* window) noexcept {
    if (pos_ >= length_) return 0.0f;
    if (pos_ >= shapedEnd_) shapeRun(window);
    return shaped_[pos_++ - shapedStart_];
  }
  // The next `count` samples into dst, as `count` calls of next(window) give them.
  void take(float* dst, int count, SharedWindow* window) noexcept {
    while (count > 0) {
      if (pos_ >= length_) {
        for (int i = 0; i < count; ++i) dst[i] = 0.0f;
        return;
      }
      if (pos_ >= shapedEnd_) shapeRun(window);
      const int n = std::min(count, shapedEnd_ - pos_);
      std::memcpy(dst, shaped_ + (pos_ - shapedStart_), sizeof(float) * static_cast<std::size_t>(n));
      pos_ += n;
      dst += n;
      count -= n;
    }
  }
  int length() const noexcept { return length_; }
  int position() const noexcept { return pos_; }

 private:
  // Shapes the next run of samples, from pos_ on, into shaped_.
  void shapeRun(SharedWindow* window) noexcept;
  void generateUpTo(int end) noexcept;

  LazyMt19937 gen_;
  // Generator outputs drawn but not yet used, in the generator's order (an even number:
  // they are used in pairs).
  uint32_t raw_[kRawAhead];
  int rawPos_ = 0;
  int rawCount_ = 0;
  float noise_[kMaxSamples];
  int generated_ = 0;
  bool haveSpare_ = false;
  double spare_ = 0.0;
  int length_ = 0;
  int pos_ = 0;
  // Samples shapedStart_ .. shapedEnd_ - 1, shaped ahead of the loop that takes them.
  float shaped_[kRun];
  int shapedStart_ = 0;
  int shapedEnd_ = 0;
  float twoPiOverN_ = 0.0f;
  float level_ = 1.0f;
  float b0_ = 0.0f, b1_ = 0.0f, a1_ = 0.0f, a2_ = 0.0f;
  float x1_ = 0.0f, x2_ = 0.0f, y1_ = 0.0f, y2_ = 0.0f;
};

}  // namespace oblanto
