/*
 * Checks that a real sleep lasts at least as long as asked, and that a fake clock moves by exact
 * amounts without waiting.
 */
#include "stability/clock.h"

#include <gtest/gtest.h>

#include "stability/fake_clock.h"

namespace oblanto {
namespace {

TEST(SteadyClock, SleepForReturnsOnlyAfterTheDuration) {
  const uint64_t before = systemClock().nowNs();
  systemClock().sleepMs(2);
  const uint64_t after = steadyNowNs();
  EXPECT_GE(after - before, 2000000u);
  sleepFor(0);  // nothing to wait for
  sleepFor(-5);
}

TEST(FakeClock, SleepingMovesItsTimeAtOnce) {
  FakeClock clock(5000);
  clock.sleepMs(250);
  EXPECT_EQ(clock.nowNs(), 250005000u);
  clock.advanceMs(0.5);
  EXPECT_EQ(clock.nowNs(), 250505000u);
  clock.setNs(7);
  EXPECT_EQ(clock.nowNs(), 7u);
  // Moving the time with advanceMs or setNs does not count as a sleep.
  EXPECT_EQ(clock.sleepCount(), 1u);
}

}  // namespace
}  // namespace oblanto
