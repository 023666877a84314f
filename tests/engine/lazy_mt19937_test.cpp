#include "engine/dsp/lazy_mt19937.h"

#include <gtest/gtest.h>

#include <random>

namespace oblanto {
namespace {

// The lazily twisted generator gives std::mt19937's sequence for the same seed, through the
// first round of 624 outputs and well into the next ones, and again after a new seed.
TEST(LazyMt19937, GivesTheStandardSequence) {
  LazyMt19937 lazy;
  for (uint32_t seed : {0u, 1u, 5489u, 438991u, 0x7fffffffu}) {
    std::mt19937 standard(seed);
    lazy.seed(seed);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(lazy(), standard()) << "seed " << seed << ", output " << i;
  }
}

// Generators seeded side by side give the same sequences as each on its own: two and three
// at once, and one already past its first output left alone.
TEST(LazyMt19937, SeededTogetherGivesTheStandardSequences) {
  const uint32_t seeds[3] = {219389u, 7u, 0x7fffffffu};
  for (int count : {2, 3}) {
    LazyMt19937 gens[3];
    LazyMt19937* list[3] = {&gens[0], &gens[1], &gens[2]};
    for (int i = 0; i < count; ++i) gens[i].seed(seeds[i]);
    LazyMt19937::seedTogether(list, count);
    for (int i = 0; i < count; ++i) {
      std::mt19937 standard(seeds[i]);
      for (int k = 0; k < 1500; ++k) ASSERT_EQ(gens[i](), standard()) << "generator " << i << " of " << count << ", output " << k;
    }
  }
  LazyMt19937 a, b;
  a.seed(11u);
  b.seed(12u);
  std::mt19937 standardA(11u), standardB(12u);
  for (int k = 0; k < 3; ++k) ASSERT_EQ(a(), standardA());
  LazyMt19937* list[2] = {&a, &b};
  LazyMt19937::seedTogether(list, 2);
  for (int k = 0; k < 1000; ++k) {
    ASSERT_EQ(a(), standardA()) << k;
    ASSERT_EQ(b(), standardB()) << k;
  }
}

// Any number of generators seeded side by side, six at a time, give the standard sequences:
// 1 to 20 of them, among them one that has drawn outputs and one seeded together before,
// with none, some and all of the round's words ahead seeded too (and a request past them).
TEST(LazyMt19937, ManySeededTogetherGiveTheStandardSequences) {
  for (int ahead : {0, 95, LazyMt19937::kMaxAhead, 400}) {
    for (int count = 1; count <= 20; ++count) {
      LazyMt19937 gens[20];
      LazyMt19937* list[20];
      std::mt19937 standard[20];
      for (int i = 0; i < count; ++i) {
        const uint32_t seed = 1000u * static_cast<uint32_t>(count) + static_cast<uint32_t>(i);
        gens[i].seed(seed);
        standard[i].seed(seed);
        list[i] = &gens[i];
      }
      if (count >= 3) {
        for (int k = 0; k < 5; ++k) ASSERT_EQ(gens[1](), standard[1]());
        LazyMt19937::seedTogether(list + 2, 1);
      }
      LazyMt19937::seedTogether(list, count, ahead);
      for (int i = 0; i < count; ++i) {
        for (int k = 0; k < 700; ++k) {
          ASSERT_EQ(gens[i](), standard[i]()) << "generator " << i << " of " << count << ", ahead " << ahead << ", output " << k;
        }
      }
    }
  }
}

// Outputs taken in runs give the same sequence as one at a time: runs of every length from
// 1 to 300 mixed with single outputs, across the seams of a round (words 227 and 623) and
// into the third round, the first run with or without the first output's words seeded.
TEST(LazyMt19937, RunsGiveTheStandardSequence) {
  for (uint32_t seed : {3u, 5489u, 0x7fffffffu}) {
    for (int pattern = 0; pattern < 3; ++pattern) {
      std::mt19937 standard(seed);
      LazyMt19937 lazy;
      lazy.seed(seed);
      if (pattern == 1) {
        LazyMt19937 other;
        other.seed(seed + 1);
        LazyMt19937* list[2] = {&lazy, &other};
        LazyMt19937::seedTogether(list, 2);
      }
      uint32_t run[300];
      int taken = 0, length = 1 + pattern;
      while (taken < 2000) {
        if (taken % 5 == 4) {
          ASSERT_EQ(lazy(), standard()) << "seed " << seed << ", output " << taken;
          ++taken;
          continue;
        }
        lazy.generate(run, length);
        for (int k = 0; k < length; ++k) {
          ASSERT_EQ(run[k], standard()) << "seed " << seed << ", pattern " << pattern << ", output " << taken + k;
        }
        taken += length;
        length = 1 + (length * 37 + 11) % 300;
      }
    }
  }
}

}  // namespace
}  // namespace oblanto
