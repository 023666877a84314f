#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "stability/background_thread.h"
#include "stability/clock.h"

// The background preparation worker. It watches the string-design controls and, once their
// values have stood still for 300 ms, has complete per-note banks rebuilt on its own thread
// and handed to the audio thread by slot index. The banks themselves belong to the engine;
// the worker sees them only through PrepWorkerHost, which also says whether the bank in use
// is the one the values call for.
namespace oblanto {

inline constexpr int kPrepWorkerSleepMs = 100;
inline constexpr double kPrepDebounceMs = 300.0;

// What the worker needs of the engine. Called only on the worker thread, during a wake; the
// engine replaces banks itself (at a reset, or for an offline render) only while it holds
// the worker between two wakes (PrepWorker::holdBetweenWakes).
//
// The slot exchange: a slot index is 0 or 1, -1 means no bank. The worker builds only while
// published == adopted, and then only into the slot that is not adopted, so a slot is never
// written while the audio thread can read it. To make that hold on every CPU:
//  - publish*Bank must store the index with memory_order_release, after the whole bank has
//    been written (the audio thread adopts with an acquire load);
//  - *BankAdopted must load with memory_order_acquire (the audio thread stores the adopted
//    index with release once every voice has left the old slot).
class PrepWorkerHost {
 public:
  virtual ~PrepWorkerHost() = default;

  // Control-thread values, read with relaxed loads; the debounce absorbs half-updated sets.
  virtual float inharmonicity() noexcept = 0;     // kInharmonicity / 100
  virtual float stringLength() noexcept = 0;      // kStringLength / 100
  virtual float unisonWidth() noexcept = 0;       // kUnisonWidth / 100
  virtual float brightnessFactor() noexcept = 0;  // kBrightness / 100 * 1.9 + 0.1
  virtual float sampleRate() noexcept = 0;
  virtual uint32_t resetGeneration() noexcept = 0;  // bumped by every reset

  // Small chores of the engine's that must not run on the audio thread (the second sample of
  // the audio thread's placement), done at the start of every wake, at nowNs on the worker's
  // clock.
  virtual void backgroundChores(uint64_t /*nowNs*/) noexcept {}

  // Whether the published bank was built for these design parameters at the current rate.
  // Nothing is built while it is.
  virtual bool stringBankCurrent(const float ps[3]) noexcept = 0;
  virtual bool attackBankCurrent(const float pf[4]) noexcept = 0;

  virtual int stringBankPublished() noexcept = 0;
  virtual int stringBankAdopted() noexcept = 0;
  virtual void publishStringBank(int slot) noexcept = 0;
  virtual float stringBankSampleRate(int slot) noexcept = 0;  // the rate slot 0/1 was built for
  // Fills slot `target` for design parameters ps at fs, warm-started from `sourceSlot` (-1: none).
  virtual void buildStringBank(int target, const float ps[3], float fs, int sourceSlot) noexcept = 0;

  virtual int attackBankPublished() noexcept = 0;
  virtual int attackBankAdopted() noexcept = 0;
  virtual void publishAttackBank(int slot) noexcept = 0;
  virtual void buildAttackBank(int target, const float pf[4], float fs) noexcept = 0;
};

// The string design parameters (inharmonicity / length^4, length, unison width).
void stringDesignParams(float inharmonicity, float stringLength, float unisonWidth, float out[3]) noexcept;
// The attack-layer design parameters: the string ones plus the brightness in [0, 1].
void attackDesignParams(float inharmonicity, float stringLength, float unisonWidth, float brightnessFactor,
                        float out[4]) noexcept;

// The worker's own debounce state: the values last seen and since when they stand still.
struct PrepWorkerState {
  float stringPendingParams[3] = {1.0f, 1.0f, 1.0f};
  int32_t stringPending = 0;
  double stringPendingSinceMs = 0.0;

  float attackPendingParams[4] = {1.0f, 1.0f, 1.0f, 0.4f};
  int32_t attackPending = 0;
  double attackPendingSinceMs = 0.0;
};

// One wake of the worker, after its sleep: the host's chores, the string-bank step, then the
// attack-bank step.
// Builds run inside this call; a finished bank is published only if no reset happened
// meanwhile. `clock` gives the debounce times.
void prepWorkerWake(PrepWorkerState& state, PrepWorkerHost& host, Clock& clock) noexcept;

class PrepWorker {
 public:
  PrepWorker() = default;
  ~PrepWorker() { stop(); }
  PrepWorker(const PrepWorker&) = delete;
  PrepWorker& operator=(const PrepWorker&) = delete;

  // Starts the thread unless it is already running (the stop byte is cleared first). The host
  // and clock must outlive it. Returns false when the thread could not be created.
  bool start(PrepWorkerHost& host, Clock& clock) noexcept;

  // Sets the stop byte and joins. The thread looks at the byte after each wake, so this waits
  // for a build in progress to finish.
  void stop() noexcept;

  bool running() const noexcept { return thread_.running(); }

  // Holds the worker between two wakes: while the returned lock is held no wake runs, and a
  // wake in progress (with its build) ends first. The control thread takes it to build or
  // replace banks itself. Never taken on the audio thread.
  [[nodiscard]] std::unique_lock<std::mutex> holdBetweenWakes() { return std::unique_lock<std::mutex>(wakeMutex_); }

  // The debounce state; only meaningful while the thread is not running.
  const PrepWorkerState& state() const noexcept { return state_; }

 private:
  void run(PrepWorkerHost& host, Clock& clock) noexcept;

  PrepWorkerState state_;          // worker thread only (while it runs)
  std::mutex wakeMutex_;           // held by the worker for each wake, by the control thread to pause it
  BackgroundThread thread_;
};

}  // namespace oblanto
