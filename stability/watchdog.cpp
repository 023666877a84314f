#include "stability/watchdog.h"

#include <system_error>

namespace oblanto {

bool isAudioStalled(uint64_t heartbeatUs, uint64_t nowUs) noexcept {
  return nowUs > heartbeatUs && nowUs - heartbeatUs > kAudioStallUs;
}

void WatchdogState::begin(const GuardBlock& g) noexcept {
  prevLevel = g.degradeLevel.load(std::memory_order_relaxed);
  prevStalled = g.audioStalled.load(std::memory_order_relaxed);
  prevChanges = g.degradeChanges.load(std::memory_order_relaxed);
}

void WatchdogState::wake(GuardBlock& g, uint64_t nowNs, StabilityLogSink& log) noexcept {
  const uint64_t heartbeatUs = g.heartbeatUs.load(std::memory_order_relaxed);
  if (heartbeatUs != 0) {  // before the first block nothing can stall
    const uint64_t nowUs = nowNs / 1000000u * 1000u;
    g.audioStalled.store(isAudioStalled(heartbeatUs, nowUs) ? 1 : 0, std::memory_order_relaxed);
  }

  const uint32_t changes = g.degradeChanges.load(std::memory_order_relaxed);
  const int32_t level = g.degradeLevel.load(std::memory_order_relaxed);
  const int32_t stalled = g.audioStalled.load(std::memory_order_relaxed);
  const float blockMs = g.lastBlockMs.load(std::memory_order_relaxed);

  if (changes != prevChanges) log.logEvent("degrade", prevLevel, level, changes, blockMs);
  if (stalled != prevStalled) {
    log.logEvent(stalled != 0 ? "audio-stall" : "audio-recovered", level, level, changes, blockMs);
  }

  prevChanges = changes;
  prevLevel = level;
  prevStalled = stalled;
}

bool StabilityWatchdog::start(GuardBlock& g, Clock& clock, StabilityLogSink& log) noexcept {
  return thread_.start([this, &g, &clock, &log] { run(g, clock, log); });
}

void StabilityWatchdog::stop() noexcept { thread_.stop(); }

void StabilityWatchdog::run(GuardBlock& g, Clock& clock, StabilityLogSink& log) noexcept {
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
