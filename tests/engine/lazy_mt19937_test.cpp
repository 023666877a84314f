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

}  // namespace
}  // namespace oblanto
