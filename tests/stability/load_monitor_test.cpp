#include "stability/load_monitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace oblanto {
namespace {

// Drives the monitor the way the block renderer does: measure, then hand the requested
// level to the level change. Time is simulated; each block starts when the previous period
// (or the previous block, if it ran longer) is over.
struct Ladder {
  LoadMonitorState g;
  uint64_t nowNs = 1000ull * 1000000000ull;  // 1000 s on the monotonic clock
  int frames = 64;
  float fs = 48000.0f;

  double periodMs() const { return frames / static_cast<double>(fs) * 1000.0; }
  double nowS() const { return static_cast<double>(nowNs) / 1e9; }

  // Renders one block costing costMs; returns the level after it.
  int block(double costMs) {
    const uint64_t start = nowNs;
    const uint64_t end = start + static_cast<uint64_t>(costMs * 1e6);
    applyDegradeLevelChange(g, measureBlock(g, start, end, end, frames, fs));
    nowNs = start + static_cast<uint64_t>(std::max(costMs, periodMs()) * 1e6);
    return level();
  }
  void blocks(int n, double costMs) {
    for (int i = 0; i < n; ++i) block(costMs);
  }
  // Renders calm blocks until `seconds` have passed.
  void calmFor(double seconds) {
    const double until = nowS() + seconds;
    while (nowS() < until) block(0.1);
  }
  void idleFor(double seconds) { nowNs += static_cast<uint64_t>(seconds * 1e9); }
  int level() const { return g.degradeLevel.load(); }
  uint32_t changes() const { return g.degradeChanges.load(); }
};

constexpr double kOver = 5.0;  // over the 3 ms floor of a 64-frame block at 48 kHz

TEST(LoadMonitor, ThresholdIsOneAndAHalfBudgetsWithAThreeMillisecondFloor) {
  EXPECT_DOUBLE_EQ(overrunThresholdMs(256, 48000.0f), 8.0);
  EXPECT_DOUBLE_EQ(overrunThresholdMs(64, 48000.0f), 3.0);
  EXPECT_NEAR(overrunThresholdMs(1024, 44100.0f), 34.8299, 1e-4);
}

TEST(LoadMonitor, BlocksAboveTheThresholdCountAsOverruns) {
  struct Case {
    int frames;
    float fs;
    double costMs;
    bool over;
  };
  const Case cases[] = {
      {256, 48000.0f, 7.9, false}, {256, 48000.0f, 8.1, true},
      {64, 48000.0f, 2.9, false},  // above 1.5 budgets (2 ms), below the floor
      {64, 48000.0f, 3.1, true},   {4096, 48000.0f, 127.0, false}, {4096, 48000.0f, 129.0, true},
  };
  for (const Case& c : cases) {
    LoadMonitorState g;
    const uint64_t start = 5000000000ull;
    measureBlock(g, start, start + static_cast<uint64_t>(c.costMs * 1e6), start, c.frames, c.fs);
    EXPECT_EQ(g.overrunStreak, c.over ? 1 : 0) << c.frames << " frames, " << c.costMs << " ms";
    EXPECT_NEAR(g.lastBlockMs.load(), c.costMs, 1e-4);
  }
}

TEST(LoadMonitor, PublishesSmoothedLoadAndAMillisecondHeartbeat) {
  LoadMonitorState g;
  // 256 frames at 48 kHz take 5.333 ms; a block costing all of it is 100 % load.
  const uint64_t start = 7000000000ull;
  const uint64_t cost = 16000000000ull / 3000ull;  // 5.333333 ms
  measureBlock(g, start, start + cost, 7123456789ull, 256, 48000.0f);
  EXPECT_NEAR(g.loadPercent.load(), 8.0f, 1e-3f);
  EXPECT_EQ(g.heartbeatMs.load(), 7123u);
  measureBlock(g, start, start + cost, 7123999999ull, 256, 48000.0f);
  EXPECT_NEAR(g.loadPercent.load(), 8.0f + (100.0f - 8.0f) * 0.08f, 1e-3f);
  EXPECT_EQ(g.heartbeatMs.load(), 7123u);
  EXPECT_EQ(g.loadPercent.load(), g.loadSmoothed);
}

TEST(LoadMonitor, BlocksWithoutFramesOrRateAreNotMeasured) {
  struct Case {
    int frames;
    float fs;
  };
  const Case cases[] = {{0, 48000.0f},
                        {-64, 48000.0f},
                        {64, 0.0f},
                        {64, -48000.0f},
                        {64, std::numeric_limits<float>::quiet_NaN()},
                        {64, std::numeric_limits<float>::infinity()}};
  for (const Case& c : cases) {
    LoadMonitorState g;
    g.degradeLevel = 2;
    EXPECT_EQ(measureBlock(g, 1000000000ull, 9000000000ull, 9000000000ull, c.frames, c.fs), 2);
    EXPECT_EQ(g.heartbeatMs.load(), 0u) << c.frames << " frames at " << c.fs;
    EXPECT_EQ(g.loadPercent.load(), 0.0f);
    EXPECT_EQ(g.lastBlockMs.load(), 0.0f);
    EXPECT_EQ(g.overrunStreak, 0);
  }
}

TEST(LoadMonitor, AnEndBeforeTheStartCountsAsAFreeBlock) {
  LoadMonitorState g;
  measureBlock(g, 9000000000ull, 8000000000ull, 9000000000ull, 64, 48000.0f);
  EXPECT_EQ(g.lastBlockMs.load(), 0.0f);
  EXPECT_EQ(g.overrunStreak, 0);
}

TEST(DegradeLadder, FiveOverrunsAndACalmBlockChangeNothing) {
  Ladder l;
  l.blocks(5, kOver);
  EXPECT_EQ(l.g.overrunStreak, 5);
  l.block(0.5);
  EXPECT_EQ(l.g.overrunStreak, 0);
  l.blocks(5, kOver);
  EXPECT_EQ(l.level(), 0);
  EXPECT_EQ(l.changes(), 0u);
}

TEST(DegradeLadder, SixOverrunsRaiseOneLevelAndNotAgainWithinTwoSeconds) {
  Ladder l;
  l.blocks(5, kOver);
  EXPECT_EQ(l.level(), 0);
  l.block(kOver);
  EXPECT_EQ(l.level(), 1);
  EXPECT_EQ(l.changes(), 1u);
  EXPECT_EQ(l.g.overrunStreak, 0);
  const double raisedAt = l.g.lastLevelChangeS;

  // Overruns keep coming for almost 2 s: the streak grows, the level stays.
  while (l.nowS() + kOver / 1000.0 < raisedAt + 1.99) l.block(kOver);
  EXPECT_EQ(l.level(), 1);
  EXPECT_GT(l.g.overrunStreak, 6);
  // Once 2 s have passed, the next over-budget block (the streak is long enough) climbs.
  while (l.level() == 1) l.block(kOver);
  EXPECT_EQ(l.level(), 2);
  EXPECT_GE(l.g.lastLevelChangeS - raisedAt, 2.0);
  EXPECT_LT(l.g.lastLevelChangeS - raisedAt, 2.01);
  EXPECT_EQ(l.changes(), 2u);
}

TEST(DegradeLadder, StepsDownOneLevelPerBlockAfterEightQuietSeconds) {
  Ladder l;
  l.blocks(6, kOver);
  l.idleFor(2.0);
  l.blocks(6, kOver);
  ASSERT_EQ(l.level(), 2);
  const double lastOverrun = l.g.lastOverrunS;

  // Calm blocks until just before 8 s have passed: still at level 2.
  while (l.nowS() + l.periodMs() / 1000.0 < lastOverrun + 7.999) l.block(0.1);
  EXPECT_EQ(l.level(), 2);
  while (l.level() == 2) l.block(0.1);
  EXPECT_GE(l.g.lastLevelChangeS - lastOverrun, 8.0);
  EXPECT_LT(l.g.lastLevelChangeS - lastOverrun, 8.01);
  EXPECT_EQ(l.level(), 1);
  EXPECT_EQ(l.block(0.1), 0);  // the very next block
  EXPECT_EQ(l.changes(), 4u);
  l.calmFor(1.0);
  EXPECT_EQ(l.changes(), 4u);
}

TEST(DegradeLadder, AnOverrunRestartsTheQuietPeriod) {
  Ladder l;
  l.blocks(6, kOver);
  ASSERT_EQ(l.level(), 1);
  l.calmFor(7.0);
  l.block(kOver);  // one over-budget block among calm ones
  l.calmFor(7.5);
  EXPECT_EQ(l.level(), 1);
  l.calmFor(0.6);
  EXPECT_EQ(l.level(), 0);
}

TEST(DegradeLadder, AClimbRequestAtLevelThreeResetsStreakAndChangeTime) {
  Ladder l;
  for (int i = 0; i < 3; ++i) {
    l.blocks(6, kOver);
    l.idleFor(2.0);
  }
  ASSERT_EQ(l.level(), 3);
  ASSERT_EQ(l.changes(), 3u);

  l.blocks(5, kOver);
  const uint64_t start = l.nowNs;
  const uint64_t end = start + static_cast<uint64_t>(kOver * 1e6);
  const int requested = measureBlock(l.g, start, end, end, l.frames, l.fs);
  EXPECT_EQ(requested, 4);
  EXPECT_FALSE(applyDegradeLevelChange(l.g, requested));
  EXPECT_EQ(l.level(), 3);
  EXPECT_EQ(l.changes(), 3u);
  EXPECT_EQ(l.g.overrunStreak, 0);
  EXPECT_DOUBLE_EQ(l.g.lastLevelChangeS, static_cast<double>(end / 1000000u) * 1e-3);

  // Because the change time moved, a long streak in the next 2 s asks for nothing.
  l.nowNs = end;
  for (int i = 0; i < 12; ++i) {
    const uint64_t s = l.nowNs;
    const uint64_t e = s + static_cast<uint64_t>(kOver * 1e6);
    EXPECT_EQ(measureBlock(l.g, s, e, e, l.frames, l.fs), 3);
    l.nowNs = e;
  }
  EXPECT_EQ(l.g.overrunStreak, 12);
}

TEST(DegradeLadder, LevelChangesAreClampedAndCounted) {
  struct Case {
    int from;
    int request;
    bool changed;
    int after;
  };
  const Case cases[] = {{0, -1, false, 0}, {0, 1, true, 1}, {0, 7, true, 3}, {2, 2, false, 2},
                        {3, 4, false, 3},  {3, 2, true, 2}, {1, -5, true, 0}};
  for (const Case& c : cases) {
    LoadMonitorState g;
    g.degradeLevel = c.from;
    g.degradeChanges = 10;
    EXPECT_EQ(applyDegradeLevelChange(g, c.request), c.changed) << c.from << " -> " << c.request;
    EXPECT_EQ(g.degradeLevel.load(), c.after);
    EXPECT_EQ(g.degradeChanges.load(), c.changed ? 11u : 10u);
  }
}

TEST(LoadMonitor, TheClockFormReadsTheEndThenTheHeartbeat) {
  struct StepClock final : Clock {
    uint64_t t = 2000000000ull;
    uint64_t nowNs() noexcept override { return t += 4000000ull; }  // each read 4 ms later
    void sleepMs(int) noexcept override {}
  } clock;
  LoadMonitorState g;
  measureBlock(g, 2000000000ull, clock, 64, 48000.0f);
  EXPECT_NEAR(g.lastBlockMs.load(), 4.0f, 1e-4f);
  EXPECT_EQ(g.heartbeatMs.load(), 2008u);
}

}  // namespace
}  // namespace oblanto
