#include "stability/watchdog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_test_support.h"
#include "stability/fake_clock.h"
#include "stability/load_monitor.h"

namespace oblanto {
namespace {

struct Event {
  std::string name;
  int from;
  int to;
  uint32_t count;
  float blockMs;
};

class RecordingSink final : public StabilityLogSink {
 public:
  void logEvent(const char* name, int from, int to, uint32_t count, float blockMs) noexcept override {
    events.push_back({name, from, to, count, blockMs});
  }
  std::vector<Event> events;
};

constexpr uint64_t kMs = 1000000ull;

// A load-monitor state whose last block ended at `clock`'s current time.
void renderBlock(LoadMonitorState& g, FakeClock& clock, double costMs = 0.5) {
  const uint64_t start = clock.nowNs();
  clock.advanceMs(costMs);
  applyDegradeLevelChange(g, measureBlock(g, start, clock, 64, 48000.0f));
}

TEST(WatchdogStall, FlagsOnTheFirstWakeMoreThanThreeSecondsAfterTheLastBlock) {
  FakeClock clock(10000 * kMs);
  LoadMonitorState g;
  RecordingSink log;
  WatchdogState w;
  w.begin(g);
  renderBlock(g, clock);  // heartbeat 10,000 ms (the clock is at 10.0005 s)
  ASSERT_EQ(g.heartbeatMs.load(), 10000u);

  int wakes = 0;
  while (g.audioStalled.load() == 0 && wakes < 100) {
    clock.sleepMs(kWatchdogSleepMs);
    w.wake(g, clock.nowNs(), log);
    ++wakes;
  }
  // Wakes at 10.2505 s ... 13.0005 s see at most 3,000,000 us; 13.2505 s is the first stall.
  EXPECT_EQ(wakes, 13);
  EXPECT_EQ(clock.nowNs() / kMs, 13250u);
  ASSERT_EQ(log.events.size(), 1u);
  EXPECT_EQ(log.events[0].name, "audio-stall");

  for (int i = 0; i < 8; ++i) {  // stays stalled without further lines
    clock.sleepMs(kWatchdogSleepMs);
    w.wake(g, clock.nowNs(), log);
  }
  EXPECT_EQ(g.audioStalled.load(), 1);
  EXPECT_EQ(log.events.size(), 1u);

  renderBlock(g, clock);  // blocks resume
  clock.sleepMs(kWatchdogSleepMs);
  w.wake(g, clock.nowNs(), log);
  EXPECT_EQ(g.audioStalled.load(), 0);
  ASSERT_EQ(log.events.size(), 2u);
  EXPECT_EQ(log.events[1].name, "audio-recovered");
}

TEST(WatchdogStall, ExactlyThreeSecondsIsNotAStall) {
  struct Case {
    uint64_t heartbeatMs;
    uint64_t nowMs;
    bool stalled;
  };
  const Case cases[] = {
      {1000, 4000, false}, {1000, 4001, true}, {1000, 3999, false},
      {5000, 1000, false},  // a heartbeat "in the future" is no stall
      {1000, 1000, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isAudioStalled(c.heartbeatMs, c.nowMs), c.stalled) << c.heartbeatMs << " at " << c.nowMs;
  }

  // Through the wake, whose clock counts whole milliseconds: 4.000999999 s is 4,000 ms.
  LoadMonitorState g;
  RecordingSink log;
  WatchdogState w;
  g.heartbeatMs = 1000;
  w.begin(g);
  w.wake(g, 4000999999ull, log);
  EXPECT_EQ(g.audioStalled.load(), 0);
  w.wake(g, 4001000000ull, log);
  EXPECT_EQ(g.audioStalled.load(), 1);
}

TEST(WatchdogStall, NoStallBeforeTheFirstBlock) {
  LoadMonitorState g;
  RecordingSink log;
  WatchdogState w;
  w.begin(g);
  w.wake(g, 100000000000ull, log);
  EXPECT_EQ(g.audioStalled.load(), 0);
  EXPECT_TRUE(log.events.empty());
}

TEST(WatchdogLog, TwoChangesBetweenWakesGiveOneDegradeLine) {
  FakeClock clock(50000 * kMs);
  LoadMonitorState g;
  applyDegradeLevelChange(g, 1);
  applyDegradeLevelChange(g, 2);
  RecordingSink log;
  WatchdogState w;
  w.begin(g);
  renderBlock(g, clock);
  g.lastBlockMs = 1.75f;
  applyDegradeLevelChange(g, 1);
  applyDegradeLevelChange(g, 0);
  w.wake(g, clock.nowNs(), log);
  ASSERT_EQ(log.events.size(), 1u);
  EXPECT_EQ(log.events[0].name, "degrade");
  EXPECT_EQ(log.events[0].from, 2);
  EXPECT_EQ(log.events[0].to, 0);
  EXPECT_EQ(log.events[0].count, 4u);
  EXPECT_EQ(log.events[0].blockMs, 1.75f);
  w.wake(g, clock.nowNs(), log);
  EXPECT_EQ(log.events.size(), 1u);  // nothing new
}

// Level changes between two wakes: one line from the level before the first of them to the
// current one, except when they came back where they started, where one line would read
// "0->0": then the way out and the way back.
TEST(WatchdogLog, ChangesBetweenWakesNeverReadAsNoChange) {
  struct Line {
    int from, to;
    uint32_t count;  // changes since the first wake
  };
  struct Case {
    int startLevel;
    std::vector<int> levels;  // set one after the other between two wakes
    std::vector<Line> expected;
  };
  const std::vector<Case> cases = {
      {0, {1}, {{0, 1, 1}}},
      {0, {1, 0}, {{0, 1, 1}, {1, 0, 2}}},
      {2, {1, 0}, {{2, 0, 2}}},
      {0, {1, 2}, {{0, 2, 2}}},
      {1, {2, 3, 2, 1}, {{1, 2, 3}, {2, 1, 4}}},
      {3, {2, 3}, {{3, 2, 1}, {2, 3, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.startLevel);
    LoadMonitorState g;
    for (int l = 1; l <= c.startLevel; ++l) applyDegradeLevelChange(g, l);
    const uint32_t base = g.degradeChanges.load();
    RecordingSink log;
    WatchdogState w;
    w.begin(g);
    for (int level : c.levels) applyDegradeLevelChange(g, level);
    w.wake(g, 1000 * kMs, log);
    ASSERT_EQ(log.events.size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(log.events[i].name, "degrade");
      EXPECT_EQ(log.events[i].from, c.expected[i].from) << i;
      EXPECT_EQ(log.events[i].to, c.expected[i].to) << i;
      EXPECT_EQ(log.events[i].count, base + c.expected[i].count) << i;
    }
    w.wake(g, 1250 * kMs, log);
    EXPECT_EQ(log.events.size(), c.expected.size()) << "nothing new at the next wake";
  }
}

TEST(WatchdogLog, ALevelChangeIsLoggedBeforeAStall) {
  FakeClock clock(50000 * kMs);
  LoadMonitorState g;
  RecordingSink log;
  WatchdogState w;
  w.begin(g);
  renderBlock(g, clock);
  applyDegradeLevelChange(g, 1);
  clock.advanceMs(3500);
  w.wake(g, clock.nowNs(), log);
  ASSERT_EQ(log.events.size(), 2u);
  EXPECT_EQ(log.events[0].name, "degrade");
  EXPECT_EQ(log.events[0].from, 0);
  EXPECT_EQ(log.events[0].to, 1);
  EXPECT_EQ(log.events[1].name, "audio-stall");
  EXPECT_EQ(log.events[1].from, 1);
  EXPECT_EQ(log.events[1].to, 1);
  EXPECT_EQ(log.events[1].count, 1u);
}

using WatchdogFile = LogDirTest;

TEST_F(WatchdogFile, WritesItsEventsToTheStabilityLog) {
  FakeClock clock(50000 * kMs);
  LoadMonitorState g;
  WatchdogState w;
  w.begin(g);
  renderBlock(g, clock, 0.25);
  applyDegradeLevelChange(g, 1);
  clock.advanceMs(3100);
  w.wake(g, clock.nowNs(), stabilityLogFile());
  renderBlock(g, clock, 0.25);
  w.wake(g, clock.nowNs(), stabilityLogFile());
  const std::vector<std::string> l = lines(readLog());
  // The block that ends the stall is calm and no overrun was ever seen, so the ladder also
  // steps down in it: that wake logs the level change first, then the recovery.
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[0].substr(19), "  degrade  level 0->1  count=1  block=0.25ms\n");
  EXPECT_EQ(l[1].substr(19), "  audio-stall  level 1->1  count=1  block=0.25ms\n");
  EXPECT_EQ(l[2].substr(19), "  degrade  level 1->0  count=2  block=0.25ms\n");
  EXPECT_EQ(l[3].substr(19), "  audio-recovered  level 0->0  count=2  block=0.25ms\n");
}

TEST(StabilityWatchdogThread, StartsFlagsAStallAndJoins) {
  FakeClock clock(100000 * kMs);  // the thread's sleeps return at once
  LoadMonitorState g;
  g.heartbeatMs = 1;  // a block ended long ago
  RecordingSink log;
  StabilityWatchdog watchdog;
  ASSERT_TRUE(watchdog.start(g, clock, log));
  EXPECT_TRUE(watchdog.running());
  EXPECT_TRUE(watchdog.start(g, clock, log));  // already running: no second thread
  while (g.audioStalled.load() == 0 && clock.sleepCount() < 1000000) std::this_thread::yield();
  watchdog.stop();
  EXPECT_FALSE(watchdog.running());
  EXPECT_EQ(g.audioStalled.load(), 1);
  ASSERT_EQ(log.events.size(), 1u);
  EXPECT_EQ(log.events[0].name, "audio-stall");
  const uint64_t wakes = clock.sleepCount();
  watchdog.stop();  // stopping twice is harmless
  EXPECT_EQ(clock.sleepCount(), wakes);
}

}  // namespace
}  // namespace oblanto
