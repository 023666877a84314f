#include "engine/dsp/delay_rail.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace oblanto {
namespace {

// Writes a loop's samples over the rail's whole room, as a string that played would leave.
void fillRoom(DelayRail& rail) {
  std::fill(rail.data(), rail.data() + rail.capacity(), 0.25f);
}

int firstNonZero(const DelayRail& rail) {
  for (std::size_t i = 0; i < rail.size(); ++i) {
    if (rail[i] != 0.0f) return static_cast<int>(i);
  }
  return -1;
}

// Whatever was cleared ahead, and however long the loops before were, every start finds all
// the samples it takes zeroed: starts longer and shorter than the part cleared ahead, a start
// after one that used a part cleared ahead (and wrote it), and a start with nothing cleared.
TEST(DelayRail, EveryStartFindsItsSamplesZeroed) {
  struct Step {
    int length;        // clearTo(length), then the loop writes the whole room
    bool clearAfter;   // clearAhead once the loop has stopped
  };
  struct Case {
    const char* name;
    Step steps[3];
  };
  const Case cases[] = {
      {"longer start after a short part cleared ahead", {{800, false}, {100, true}, {600, false}}},
      {"shorter start after a long part cleared ahead", {{600, true}, {100, false}, {100, false}}},
      {"a start after one that used what was cleared", {{300, true}, {300, false}, {300, false}}},
      {"cleared twice in a row", {{400, true}, {0, true}, {500, false}}},
      {"nothing cleared ahead", {{700, false}, {200, false}, {650, false}}},
  };
  for (const Case& c : cases) {
    DelayRail rail;
    rail.reserve(1000);
    fillRoom(rail);
    for (const Step& step : c.steps) {
      if (step.length == 0) {
        rail.clearAhead();
        continue;
      }
      ASSERT_TRUE(rail.clearTo(static_cast<std::size_t>(step.length)));
      ASSERT_EQ(rail.size(), static_cast<std::size_t>(step.length));
      EXPECT_EQ(firstNonZero(rail), -1) << c.name << ", length " << step.length;
      fillRoom(rail);
      if (step.clearAfter) {
        rail.clearAhead();
        EXPECT_EQ(rail.zeroedAhead(), static_cast<std::size_t>(step.length)) << c.name;
        EXPECT_EQ(firstNonZero(rail), -1) << c.name;
      }
    }
  }
}

// A start that does not fit leaves the rail empty and what was cleared ahead still counts.
TEST(DelayRail, AStartThatDoesNotFitKeepsWhatWasClearedAhead) {
  DelayRail rail;
  rail.reserve(100);
  fillRoom(rail);
  ASSERT_TRUE(rail.clearTo(80));
  fillRoom(rail);
  rail.clearAhead();
  EXPECT_FALSE(rail.clearTo(101));
  EXPECT_EQ(rail.size(), 0u);
  ASSERT_TRUE(rail.clearTo(90));
  EXPECT_EQ(firstNonZero(rail), -1);
}

}  // namespace
}  // namespace oblanto
