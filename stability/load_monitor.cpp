#include "stability/load_monitor.h"

#include <algorithm>
#include <cmath>

namespace oblanto {

namespace {

// Whether a block at this rate can be measured at all. A non-finite rate would turn the
// smoothed load into NaN for good, so it is skipped like a zero rate.
bool measurable(int frames, float sampleRate) noexcept {
  return frames > 0 && sampleRate > 0.0f && std::isfinite(sampleRate);
}

}  // namespace

double overrunThresholdMs(int frames, float sampleRate) noexcept {
  if (!measurable(frames, sampleRate)) return kOverrunFloorMs;
  const double budgetS = static_cast<double>(frames) / static_cast<double>(sampleRate);
  return std::max(kOverrunFloorMs, kOverrunBudgetFactor * budgetS * 1000.0);
}

int measureBlock(LoadMonitorState& g, uint64_t startNs, uint64_t endNs, uint64_t heartbeatNs, int frames,
                 float sampleRate) noexcept {
  const int level = g.degradeLevel.load(std::memory_order_relaxed);
  if (!measurable(frames, sampleRate)) return level;

  const double budgetS = static_cast<double>(frames) / static_cast<double>(sampleRate);
  // A clock that reads earlier at the end than at the start would wrap the unsigned
  // difference into centuries; count such a block as free.
  const double elapsedS = endNs > startNs ? static_cast<double>(endNs - startNs) / 1e9 : 0.0;
  const double load = elapsedS / budgetS * 100.0;

  g.loadSmoothed += static_cast<float>((load - g.loadSmoothed) * kLoadSmoothing);
  g.loadPercent.store(g.loadSmoothed, std::memory_order_relaxed);

  // Whole milliseconds; the ladder's times are those milliseconds in seconds.
  const uint64_t heartbeatMs = heartbeatNs / 1000000u;
  g.heartbeatMs.store(heartbeatMs, std::memory_order_relaxed);
  const double t = static_cast<double>(heartbeatMs * 1000u) * 1e-6;

  const float blockMs = static_cast<float>(elapsedS * 1000.0);
  g.lastBlockMs.store(blockMs, std::memory_order_relaxed);
  const double thresholdMs = std::max(kOverrunFloorMs, kOverrunBudgetFactor * budgetS * 1000.0);

  if (blockMs > thresholdMs) {
    g.overrunStreak += 1;
    g.lastOverrunS = t;
  } else {
    g.overrunStreak = 0;
  }

  // Climb: a climb needs an over-budget block, which has just set lastOverrunS = t, so the
  // step-down rule below can never fire in the same block.
  if (g.overrunStreak >= kOverrunsToRaise && t - g.lastLevelChangeS >= kRaiseSpacingS) {
    g.lastLevelChangeS = t;
    g.overrunStreak = 0;
    return level + 1;  // at level 3 this changes nothing, but the streak and time reset
  }

  if (level > 0 && t - g.lastOverrunS >= kCalmBeforeLowerS && g.overrunStreak == 0) {
    g.lastLevelChangeS = t;
    return level - 1;
  }
  return level;
}

int measureBlock(LoadMonitorState& g, uint64_t startNs, Clock& clock, int frames, float sampleRate) noexcept {
  const uint64_t endNs = clock.nowNs();
  const uint64_t heartbeatNs = clock.nowNs();
  return measureBlock(g, startNs, endNs, heartbeatNs, frames, sampleRate);
}

bool applyDegradeLevelChange(LoadMonitorState& g, int level) noexcept {
  const int clamped = std::clamp(level, 0, kMaxDegradeLevel);
  const int current = g.degradeLevel.load(std::memory_order_relaxed);
  if (clamped == current) return false;
  recordDegradeLevelChange(g, current, clamped);
  return true;
}

void recordDegradeLevelChange(LoadMonitorState& g, int from, int to) noexcept {
  g.degradeLevel.store(to, std::memory_order_relaxed);
  const uint32_t count = g.degradeChanges.fetch_add(1, std::memory_order_acq_rel) + 1;
  const uint64_t word = uint64_t{count} << 16 | uint64_t(from & 0xFF) << 8 | uint64_t(to & 0xFF);
  g.lastLevelChange.store(word, std::memory_order_release);
}

LevelChange latestLevelChange(const LoadMonitorState& g) noexcept {
  const uint64_t word = g.lastLevelChange.load(std::memory_order_acquire);
  return {static_cast<uint32_t>(word >> 16), static_cast<int>((word >> 8) & 0xFF), static_cast<int>(word & 0xFF)};
}

}  // namespace oblanto
