#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <vector>

#include "alloc/alloc_counter.h"
#include "support/fake_host.h"

// No rendered block allocates, from the first one after the reset on: not the voices, not
// the pool, the strum lists, the velocity weighting, the noises or the bus.
namespace oblanto {
namespace {

using testing::CountAllocations;
using testing::FakeHost;

// A dense passage: chords, runs, pedal, strum and velocity-auto, noise at full level.
void playPassage(FakeHost& host, std::mt19937& rng, bool count, long& allocations) {
  std::uniform_int_distribution<int> note(0, 127), vel(1, 127), action(0, 9);
  for (int block = 0; block < 600; ++block) {
    // The MIDI handling counts too: it runs on the audio thread between blocks.
    std::optional<CountAllocations> c;
    if (count) c.emplace();
    const int a = action(rng);
    if (a < 4) host.noteOn(note(rng), vel(rng));
    if (a == 4) host.noteOff(note(rng));
    if (a == 5) host.pedal(block % 3 != 0);
    if (a == 6 && block % 50 == 0) host.controller(78, block % 100 == 0 ? 127 : 0);
    if (a == 7 && block % 70 == 0) host.controller(77, block % 140 == 0 ? 127 : 0);
    if (a == 8) host.controller(79, vel(rng));
    host.render(64);
    if (c) allocations += c->count();
  }
}

TEST(RenderAllocation, ADensePassageAllocatesNothing) {
  FakeHost host(48000.0);
  host.plug->SetParameterValue(kDamperNoise, 100);
  host.plug->SetParameterValue(kPedalNoise, 100);
  // The host's own record of the output grows outside the counted blocks.
  host.left.reserve(host.left.size() + 2 * 600 * 64 * 2);
  host.right.reserve(host.right.size() + 2 * 600 * 64 * 2);

  // From the first block after the reset on: every model a voice start needs was prepared
  // by the reset, and nothing grows on first use.
  std::mt19937 first(7);
  long firstAllocations = 0;
  playPassage(host, first, true, firstAllocations);
  EXPECT_EQ(firstAllocations, 0);

  std::mt19937 rng(1234);
  long allocations = 0;
  playPassage(host, rng, true, allocations);
  EXPECT_EQ(allocations, 0);
}

TEST(RenderAllocation, TheCounterSeesAnAllocation) {
  CountAllocations c;
  std::vector<int>* v = new std::vector<int>(100);
  delete v;
  EXPECT_GE(c.count(), 2);
}

}  // namespace
}  // namespace oblanto
