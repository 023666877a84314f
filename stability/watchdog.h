#pragma once

#include <atomic>
#include <cstdint>

#include "stability/background_thread.h"
#include "stability/clock.h"
#include "stability/load_monitor_state.h"
#include "stability/stability_log.h"

// The stability watchdog: a background thread that wakes four times a second, raises the
// stall flag when the audio thread has not finished a block for more than 3 s, and writes a
// log line whenever the degrade level changes or the stall flag flips.
namespace oblanto {

inline constexpr int kWatchdogSleepMs = 250;
inline constexpr uint64_t kAudioStallMs = 3000;  // a heartbeat older than this is a stall

// What the watchdog remembers from one wake to the next. Used only by the watchdog thread
// (or by a test driving the wakes itself).
struct WatchdogState {
  int32_t prevLevel = 0;
  int32_t prevStalled = 0;
  uint32_t prevChanges = 0;

  // Takes the load-monitor state's current level, stall flag and change count as the previous values.
  void begin(const LoadMonitorState& g) noexcept;

  // One wake, after the sleep: updates audioStalled from the heartbeat (unless no block has
  // been measured yet) and logs "degrade", then "audio-stall" or "audio-recovered", for
  // whatever changed since the previous wake.
  void wake(LoadMonitorState& g, uint64_t nowNs, StabilityLogSink& log) noexcept;
};

// True when a heartbeat at heartbeatMs counts as stalled at nowMs (both whole milliseconds):
// strictly more than 3 s old.
bool isAudioStalled(uint64_t heartbeatMs, uint64_t nowMs) noexcept;

class StabilityWatchdog {
 public:
  StabilityWatchdog() = default;
  ~StabilityWatchdog() { stop(); }
  StabilityWatchdog(const StabilityWatchdog&) = delete;
  StabilityWatchdog& operator=(const StabilityWatchdog&) = delete;

  // Starts the thread unless it is already running. The guard block, clock and sink must
  // outlive it. Returns false when the thread could not be created; nothing runs then and
  // the stall flag stays 0.
  bool start(LoadMonitorState& g, Clock& clock, StabilityLogSink& log = stabilityLogFile()) noexcept;

  // Sets the stop byte and joins the thread; returns after at most one sleep and one wake.
  void stop() noexcept;

  bool running() const noexcept { return thread_.running(); }

 private:
  void run(LoadMonitorState& g, Clock& clock, StabilityLogSink& log) noexcept;

  BackgroundThread thread_;
};

}  // namespace oblanto
