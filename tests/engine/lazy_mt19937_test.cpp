#include "engine/dsp/lazy_mt19937.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/attack/generator_seeding.h"
#include "engine/strings/string_lanes.h"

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

// Generators seeded in SIMD lanes, one to a lane, give the standard sequences on every
// instruction set: 1 to 40 of them (partly filled registers, more than one pass), with none,
// a burst's and all of the round's words ahead seeded (and a request past them), and every
// third with its own plan of outputs ahead; among them one that has drawn outputs, one
// seeded part of the way before and one listed twice, all left as they were or seeded one
// at a time.
TEST(LazyMt19937, SeededInLanesGiveTheStandardSequences) {
  using Set = StringLanes::InstructionSet;
  const Set before = StringLanes::instructionSet();
  for (Set set : {Set::Scalar, Set::Sse2, Set::Avx2, Set::Avx512}) {
    if (!StringLanes::available(set)) continue;
    StringLanes::useForTesting(set);
    for (int ahead : {0, 95, LazyMt19937::kMaxAhead, 400}) {
      for (int count = 1; count <= 40; ++count) {
        std::vector<LazyMt19937> gens(static_cast<std::size_t>(count));
        std::vector<std::mt19937> standard(static_cast<std::size_t>(count));
        std::vector<LazyMt19937*> list;
        for (int i = 0; i < count; ++i) {
          const uint32_t seed = i == 0 ? 0x7fffffffu : 7919u * static_cast<uint32_t>(count) + 104729u * static_cast<uint32_t>(i);
          gens[i].seed(seed);
          // Some plan more outputs than asked for, some fewer, some more than a round holds.
          if (i % 3 == 1) gens[i].planAhead((i * 53) % 700);
          standard[i].seed(seed);
          list.push_back(&gens[i]);
        }
        if (count >= 4) {
          for (int k = 0; k < 5; ++k) ASSERT_EQ(gens[1](), standard[1]());
          LazyMt19937::seedTogether(&list[2], 1, 10);
          list.push_back(&gens[3]);
        }
        seedGeneratorsTogether(list.data(), static_cast<int>(list.size()), ahead);
        // Every other generator one output at a time, the rest in runs of many lengths (the
        // words the lanes left out are seeded as the outputs come to them, either way).
        for (int i = 0; i < count; ++i) {
          uint32_t run[300];
          int taken = 0, length = 1 + i % 7;
          while (taken < 700) {
            const int n = i % 2 == 0 ? 1 : std::min(length, 700 - taken);
            if (n == 1) {
              run[0] = gens[i]();
            } else {
              gens[i].generate(run, n);
            }
            for (int k = 0; k < n; ++k) {
              ASSERT_EQ(run[k], standard[i]()) << "instruction set " << static_cast<int>(set) << ", generator " << i
                                               << " of " << count << ", ahead " << ahead << ", output " << taken + k;
            }
            taken += n;
            length = 1 + (length * 37 + 11) % 300;
          }
        }
      }
    }
  }
  StringLanes::useForTesting(before);
}

}  // namespace
}  // namespace oblanto
