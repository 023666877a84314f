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

int measureBlock(GuardBlock& g, uint64_t startNs, uint64_t endNs, uint64_t heartbeatNs, int frames,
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

  // Whole milliseconds, in microsecond units.
  const uint64_t heartbeatUs = heartbeatNs / 1000000u * 1000u;
  g.heartbeatUs.store(heartbeatUs, std::memory_order_relaxed);
  const double t = static_cast<double>(heartbeatUs) * 1e-6;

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

int measureBlock(GuardBlock& g, uint64_t startNs, Clock& clock, int frames, float sampleRate) noexcept {
  const uint64_t endNs = clock.nowNs();
  const uint64_t heartbeatNs = clock.nowNs();
  return measureBlock(g, startNs, endNs, heartbeatNs, frames, sampleRate);
}

bool applyDegradeLevelChange(GuardBlock& g, int level) noexcept {
  const int clamped = std::clamp(level, 0, kMaxDegradeLevel);
  if (clamped == g.degradeLevel.load(std::memory_order_relaxed)) return false;
  g.degradeLevel.store(clamped, std::memory_order_relaxed);
  g.degradeChanges.fetch_add(1, std::memory_order_relaxed);
  return true;
}

}  // namespace oblanto
