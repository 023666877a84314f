#pragma once

#include <atomic>
#include <cstdint>

namespace oblanto {

// The load monitor's state. Written by the audio thread at the end of every block, except
// audioStalled, which only the watchdog writes. The watchdog and the editor read it.
struct LoadMonitorState {
  std::atomic<float> loadPercent{0.0f};
  float loadSmoothed = 0.0f;                // audio thread only
  std::atomic<uint64_t> heartbeatMs{0};     // the steady clock at the last block end, whole ms; 0: none yet
  std::atomic<float> lastBlockMs{0.0f};
  std::atomic<int32_t> degradeLevel{0};
  std::atomic<int32_t> audioStalled{0};     // written by the watchdog
  std::atomic<uint32_t> degradeChanges{0};  // incremented with an atomic add
  // The latest level change as one word, so that a reader sees its count and its two levels
  // together: count << 16 | from << 8 | to (see recordDegradeLevelChange).
  std::atomic<uint64_t> lastLevelChange{0};
  int32_t overrunStreak = 0;                // audio thread only
  double lastLevelChangeS = 0.0;            // audio thread only
  double lastOverrunS = 0.0;                // audio thread only
};

}  // namespace oblanto
