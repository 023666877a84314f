#include "stability/watchdog.h"

#include <system_error>

#include "stability/load_monitor.h"

namespace oblanto {

bool isAudioStalled(uint64_t heartbeatMs, uint64_t nowMs) noexcept {
  return nowMs > heartbeatMs && nowMs - heartbeatMs > kAudioStallMs;
}

void WatchdogState::begin(const LoadMonitorState& g) noexcept {
  const LevelChange levels = latestLevelChange(g);
  prevLevel = levels.to;
  prevStalled = g.audioStalled.load(std::memory_order_relaxed);
  prevChanges = levels.count;
}

void WatchdogState::wake(LoadMonitorState& g, uint64_t nowNs, StabilityLogSink& log) noexcept {
  const uint64_t heartbeatMs = g.heartbeatMs.load(std::memory_order_relaxed);
  if (heartbeatMs != 0) {  // before the first block nothing can stall
    const uint64_t nowMs = nowNs / 1000000u;
    g.audioStalled.store(isAudioStalled(heartbeatMs, nowMs) ? 1 : 0, std::memory_order_relaxed);
  }

  // The change count and the level as one consistent pair, with the levels of the latest
  // change: the packed word is stored last by a change, so a change still in flight (level
  // and count stored, word not yet) is seen whole at the next wake.
  const LevelChange latest = latestLevelChange(g);
  const uint32_t changes = latest.count;
  const int32_t level = latest.to;
  const int32_t stalled = g.audioStalled.load(std::memory_order_relaxed);
  const float blockMs = g.lastBlockMs.load(std::memory_order_relaxed);

  if (changes != prevChanges) {
    if (prevLevel != level) {
      // One line from the level before the first change since the previous wake.
      log.logEvent("degrade", prevLevel, level, changes, blockMs);
    } else {
      // They came back to where they started: one line would read "0->0", so log the way
      // out (to the level the last change left, reached at the change before it) and the
      // way back.
      log.logEvent("degrade", prevLevel, latest.from, changes - 1, blockMs);
      log.logEvent("degrade", latest.from, level, changes, blockMs);
    }
  }
  if (stalled != prevStalled) {
    log.logEvent(stalled != 0 ? "audio-stall" : "audio-recovered", level, level, changes, blockMs);
  }

  prevChanges = changes;
  prevLevel = level;
  prevStalled = stalled;
}

bool StabilityWatchdog::start(LoadMonitorState& g, Clock& clock, StabilityLogSink& log) noexcept {
  return thread_.start([this, &g, &clock, &log] { run(g, clock, log); });
}

void StabilityWatchdog::stop() noexcept { thread_.stop(); }

void StabilityWatchdog::run(LoadMonitorState& g, Clock& clock, StabilityLogSink& log) noexcept {
  WatchdogState state;
  state.begin(g);
  if (thread_.stopRequested()) return;
  for (;;) {
    clock.sleepMs(kWatchdogSleepMs);
    state.wake(g, clock.nowNs(), log);
    if (thread_.stopRequested()) return;
  }
}

}  // namespace oblanto
