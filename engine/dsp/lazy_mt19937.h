#pragma once

#include <cstdint>
#include <cstring>

#include "engine/dsp/prefetch.h"

// The 32-bit Mersenne Twister (the sequence of std::mt19937 for the same seed, to the bit),
// seeding and twisting its state one word at a time as the outputs are asked for, where the
// standard engine seeds and twists all 624 words before its first output. Output i of a round
// needs state words i, i + 1 and i + 397, so a burst of a few dozen numbers costs some 450
// word steps instead of 1248. No allocation; a plain record.
namespace oblanto {

class LazyMt19937 {
 public:
  void seed(uint32_t value) noexcept {
    state_[0] = value;
    seeded_ = 1;
    gapBegin_ = gapEnd_ = 0;
    plannedAhead_ = 0;
    index_ = 0;
    firstRound_ = true;
  }

  // Asks the cache for the state words that the seeding and the first `outputs` outputs after
  // a seed write and read (with the bookkeeping after them). Changes nothing.
  void prefetchFirstOutputs(int outputs) const noexcept {
    const int last = kShift + (outputs < 1 ? 1 : (outputs > kWords - kShift ? kWords - kShift : outputs));
    prefetchLines(state_, sizeof(uint32_t) * static_cast<std::size_t>(last));
    prefetchLines(&seeded_, sizeof seeded_);
  }

  uint32_t operator()() noexcept {
    if (index_ >= kWords) {
      index_ = 0;
      firstRound_ = false;
    }
    const int i = index_++;
    if (firstRound_) {
      fillGapThrough(i + 1);
      seedUpTo(i + kShift < kWords ? i + kShift : kWords - 1);
    }
    const int next = i + 1 < kWords ? i + 1 : 0;
    const int far = i + kShift < kWords ? i + kShift : i + kShift - kWords;
    const uint32_t y = (state_[i] & 0x80000000u) | (state_[next] & 0x7fffffffu);
    state_[i] = state_[far] ^ (y >> 1) ^ ((y & 1u) != 0u ? 0x9908b0dfu : 0u);
    uint32_t z = state_[i];
    z ^= z >> 11;
    z ^= (z << 7) & 0x9d2c5680u;
    z ^= (z << 15) & 0xefc60000u;
    z ^= z >> 18;
    return z;
  }

  // The next `count` outputs into out, the same as `count` calls. Words are twisted a run at
  // a time: within a run each word reads its successor before that is twisted and its far
  // word from beyond the run, so the run's words are independent of one another (and the
  // compiler takes them in SIMD lanes); the seeding the run needs comes first, in one chain.
  void generate(uint32_t* out, int count) noexcept {
    while (count > 0) {
      if (index_ >= kWords) {
        index_ = 0;
        firstRound_ = false;
      }
      const int i0 = index_;
      // The last word twists with word 0 and the words from kWords - kShift on with words
      // twisted earlier in this round (kWords - kShift words back): runs stop at those seams
      // and are at most that long.
      const int seam = i0 < kWords - kShift ? kWords - kShift : kWords - 1;
      if (i0 == kWords - 1) {
        *out++ = (*this)();
        --count;
        continue;
      }
      int n = count < seam - i0 ? count : seam - i0;
      if (n > kWords - kShift) n = kWords - kShift;
      if (firstRound_) {
        fillGapThrough(i0 + n);
        seedUpTo(i0 + n - 1 + kShift < kWords ? i0 + n - 1 + kShift : kWords - 1);
      }
      const int far = i0 < kWords - kShift ? kShift : kShift - kWords;
      twistRun(state_ + i0, state_ + i0 + far, out, n);
      index_ = i0 + n;
      out += n;
      count -= n;
    }
  }

  // Seeds the words the first output needs, and those of the `ahead` outputs after it (at
  // most kMaxAhead), in several generators at once. One generator's seeding is a chain of
  // multiplications, each word waiting on the one before; up to six chains side by side keep
  // the CPU's multiplier busy. The state is the same as each seeding its own words as its
  // outputs ask for them; a generator past its first output is left alone.
  static constexpr int kMaxAhead = 226;
  static void seedTogether(LazyMt19937* const* gens, int count, int ahead = 0) noexcept {
    const int last = lastSeededWord(ahead);
    constexpr int kGroup = 6;
    LazyMt19937* group[kGroup];
    int n = 0;
    for (int i = 0; i < count; ++i) {
      LazyMt19937* g = gens[i];
      if (!g->firstRound_ || g->index_ != 0) continue;
      if (g->seeded_ != 1) {
        g->seedUpTo(last);
        continue;
      }
      group[n++] = g;
      if (n == kGroup) {
        seedChains<kGroup>(group, last);
        n = 0;
      }
    }
    switch (n) {
      case 1: group[0]->seedUpTo(last); break;
      case 2: seedChains<2>(group, last); break;
      case 3: seedChains<3>(group, last); break;
      case 4: seedChains<4>(group, last); break;
      case 5: seedChains<5>(group, last); break;
      default: break;
    }
  }

  // How many outputs after the first its user expects to take soon: a seeding in lanes
  // (below) seeds their words, in place of the number it is asked for (they would otherwise
  // be seeded one at a time as the outputs come). Until the next seed.
  void planAhead(int outputs) noexcept { plannedAhead_ = outputs > 0 ? outputs : 0; }

  // For seeding in SIMD lanes elsewhere (engine/attack/generator_seeding.h), a generator to
  // a lane, `lanes` to a register: the words its first output and the `ahead` after it read
  // (or as many as it plans, where it has a plan), in whole registers. Of the words between the
  // last one those outputs read of their own and the first far one none is filled: they are
  // a gap that the generator's own chain fills when an output comes near it (from memory it
  // has itself just used by then).
  struct LaneSeeding {
    uint32_t* words = nullptr;  // the state, word 0 the seed; words 1 .. end - 1 to be filled
    int gapBegin = 0;           // but for gapBegin .. gapEnd - 1 (none where they are equal)
    int gapEnd = 0;
    int end = 0;
  };
  // A generator seeded and waiting for its first output with only its first word set hands
  // out its words and counts those of the job as seeded: the caller fills them with the
  // seeding chain before the generator is used. Any other is left to itself (one seeded part
  // of the way is seeded here, as seedTogether does) and gives false.
  bool takeSeeding(int ahead, int lanes, LaneSeeding& job) noexcept {
    if (!firstRound_ || index_ != 0) return false;
    if (seeded_ != 1) {
      seedUpTo(lastSeededWord(ahead));
      return false;
    }
    const int last = lastSeededWord(plannedAhead_ > 0 ? plannedAhead_ : ahead);
    const int end = (last + lanes) / lanes * lanes;
    job.words = state_;
    job.end = end < kWords ? end : kWords;
    job.gapBegin = (last - kShift + 2 + lanes - 1) / lanes * lanes;
    job.gapEnd = kShift / lanes * lanes;
    if (job.gapBegin >= job.gapEnd) job.gapBegin = job.gapEnd = 0;
    seeded_ = job.end;
    gapBegin_ = job.gapBegin;
    gapEnd_ = job.gapEnd;
    return true;
  }
  // The seeding chain's step: word w from word w - 1.
  static constexpr uint32_t kSeedMultiplier = 1812433253u;

 private:
  static constexpr int kWords = 624;
  static constexpr int kShift = 397;

  static constexpr int lastSeededWord(int ahead) noexcept {
    return kShift + (ahead < 0 ? 0 : (ahead > kMaxAhead ? kMaxAhead : ahead));
  }

  // Seeds the words of the gap up to `word`, from the last word seeded before it.
  void fillGapThrough(int word) noexcept {
    if (word < gapBegin_ || gapBegin_ >= gapEnd_) return;
    const int last = word < gapEnd_ ? word : gapEnd_ - 1;
    uint32_t prev = state_[gapBegin_ - 1];
    for (int w = gapBegin_; w <= last; ++w) {
      prev = kSeedMultiplier * (prev ^ (prev >> 30)) + static_cast<uint32_t>(w);
      state_[w] = prev;
    }
    gapBegin_ = last + 1;
  }

  void seedUpTo(int last) noexcept {
    if (seeded_ > last) return;
    uint32_t prev = state_[seeded_ - 1];
    for (int w = seeded_; w <= last; ++w) {
      prev = kSeedMultiplier * (prev ^ (prev >> 30)) + static_cast<uint32_t>(w);
      state_[w] = prev;
    }
    seeded_ = last + 1;
  }

  // Twists the n words at words[0..n) (each with its successor and the word at far[k]) and
  // writes them back and their tempered outputs to out. A word reads its successor before
  // that is twisted and its far word from outside the run, so four words at a time go side
  // by side in one register (the x86-64 baseline's), the rest one by one.
  static void twistRun(uint32_t* words, const uint32_t* far, uint32_t* out, int n) noexcept {
    using Words = uint32_t __attribute__((vector_size(16)));
    int k = 0;
    for (; k + 4 <= n; k += 4) {
      Words w, successor, f;
      std::memcpy(&w, words + k, sizeof w);
      std::memcpy(&successor, words + k + 1, sizeof successor);
      std::memcpy(&f, far + k, sizeof f);
      const Words y = (w & 0x80000000u) | (successor & 0x7fffffffu);
      Words z = f ^ (y >> 1) ^ ((Words{} - (y & 1u)) & 0x9908b0dfu);
      std::memcpy(words + k, &z, sizeof z);
      z ^= z >> 11;
      z ^= (z << 7) & 0x9d2c5680u;
      z ^= (z << 15) & 0xefc60000u;
      z ^= z >> 18;
      std::memcpy(out + k, &z, sizeof z);
    }
    for (; k < n; ++k) {
      const uint32_t y = (words[k] & 0x80000000u) | (words[k + 1] & 0x7fffffffu);
      uint32_t z = far[k] ^ (y >> 1) ^ ((0u - (y & 1u)) & 0x9908b0dfu);
      words[k] = z;
      z ^= z >> 11;
      z ^= (z << 7) & 0x9d2c5680u;
      z ^= (z << 15) & 0xefc60000u;
      z ^= z >> 18;
      out[k] = z;
    }
  }

  template <int N>
  static void seedChains(LazyMt19937* const* gens, int last) noexcept {
    // The chains' words and state arrays in registers: the inner loop unrolled, so no
    // chain's word goes through memory from one step to the next.
    uint32_t prev[N];
    uint32_t* state[N];
#pragma GCC unroll 8
    for (int i = 0; i < N; ++i) {
      state[i] = gens[i]->state_;
      prev[i] = state[i][0];
    }
    for (int w = 1; w <= last; ++w) {
#pragma GCC unroll 8
      for (int i = 0; i < N; ++i) {
        prev[i] = kSeedMultiplier * (prev[i] ^ (prev[i] >> 30)) + static_cast<uint32_t>(w);
        state[i][w] = prev[i];
      }
    }
    for (int i = 0; i < N; ++i) gens[i]->seeded_ = last + 1;
  }

  uint32_t state_[kWords];
  int seeded_ = 0;
  // Words gapBegin_ .. gapEnd_ - 1, below seeded_, not seeded yet (none where they are equal).
  int gapBegin_ = 0;
  int gapEnd_ = 0;
  int plannedAhead_ = 0;
  int index_ = 0;
  bool firstRound_ = true;
};

}  // namespace oblanto
