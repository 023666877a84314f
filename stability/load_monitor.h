#pragma once

#include <cstdint>

#include "stability/clock.h"
#include "stability/load_monitor_state.h"

// The load monitor and the degrade ladder. Everything here runs on the audio thread at the
// end of each block; the engine carries out the level changes the ladder asks for.
namespace oblanto {

inline constexpr int kMaxDegradeLevel = 3;
inline constexpr int kOverrunsToRaise = 6;          // consecutive over-budget blocks
inline constexpr double kRaiseSpacingS = 2.0;       // at most one climb per 2 s
inline constexpr double kCalmBeforeLowerS = 8.0;    // quiet time before each step down
inline constexpr double kOverrunFloorMs = 3.0;      // the threshold never drops below this
inline constexpr double kOverrunBudgetFactor = 1.5; // threshold = 1.5 x the block's duration
inline constexpr double kLoadSmoothing = 0.08;

// Over-budget threshold in milliseconds for a block of `frames` at `sampleRate`:
// max(3 ms, 1.5 x the block's duration).
double overrunThresholdMs(int frames, float sampleRate) noexcept;

// The end-of-block step. startNs is the clock read at the very start of the block, endNs the
// read at its end (the block's cost), heartbeatNs a second read taken for the heartbeat.
// Updates the load figures, the heartbeat, the overrun streak and the ladder's times, and
// returns the level the ladder asks for: degradeLevel + 1 on a climb (which may be 4 at
// level 3), degradeLevel - 1 on a step down, otherwise the current level. The caller hands
// the result to its setDegradeLevel (see applyDegradeLevelChange). A block with no frames
// or without a usable sample rate is not measured and leaves the heartbeat alone.
int measureBlock(LoadMonitorState& g, uint64_t startNs, uint64_t endNs, uint64_t heartbeatNs, int frames,
                 float sampleRate) noexcept;

// The same, reading the end and heartbeat times from `clock`, one after the other.
int measureBlock(LoadMonitorState& g, uint64_t startNs, Clock& clock, int frames, float sampleRate) noexcept;

// The bookkeeping of setDegradeLevel: clamps `level` to 0..3 and, when it differs from the
// current level, stores it and increments degradeChanges with an atomic add. Returns true
// when the level changed, i.e. when the caller must apply the new level's entry effects.
bool applyDegradeLevelChange(LoadMonitorState& g, int level) noexcept;

// Stores a level change from `from` to `to` (both 0..3) in the load-monitor state: the level, the
// change count (atomic add) and, last, the packed lastLevelChange word. Audio thread only.
void recordDegradeLevelChange(LoadMonitorState& g, int from, int to) noexcept;

struct LevelChange {
  uint32_t count = 0;  // degradeChanges after the change
  int from = 0;
  int to = 0;
};
// Unpacks lastLevelChange.
LevelChange latestLevelChange(const LoadMonitorState& g) noexcept;

}  // namespace oblanto
