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

}  // namespace
}  // namespace oblanto
