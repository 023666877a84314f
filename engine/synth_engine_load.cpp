/*
 * Turns the measured cost of each block into a degrade level, runs the watchdog and the worker,
 * and gives the worker its view of the engine. The watchdog starts with the engine and the worker
 * at the end of a reset, both only if the engine was built with threads. The worker's calls are
 * thin forwards to the engine's atomics and slot builds, so the worker applies the same test for a
 * current bank as the control thread.
 */
#include "engine/synth_engine.h"
#include "stability/load_monitor.h"

// The engine's side of the stability guard: the cost measurement that feeds the degrade
// ladder, and the two background threads with what the worker sees of the engine.
namespace oblanto {

void SynthEngine::measureCost(uint64_t t0, int frames, float fs) noexcept {
  // Written as a negation so that a NaN rate is turned away as well.
  if (!(fs > 0.0f) || frames <= 0) return;
  const int level = measureBlock(loadState, t0, *clock_, frames, fs);
  // The block is measured even when degrading is not allowed; only the change of level is skipped.
  // A level equal to the present one returns early in setDegradeLevel.
  if (degradeAllowed_.load(std::memory_order_relaxed)) setDegradeLevel(level);
}

void SynthEngine::startThreads() {
  if (threads_ == Threads::Start) watchdog.start(loadState, systemClock());
}

void SynthEngine::startWorker() {
  // Later resets find the worker running and leave it alone. Both threads take the system clock,
  // so a clock set through setClock reaches only the engine's own measurements.
  if (threads_ == Threads::Start && !worker.running()) worker.start(workerHost_, systemClock());
}

void SynthEngine::stopThreads() {
  worker.stop();
  watchdog.stop();
}

float EngineWorkerHost::inharmonicity() noexcept { return e_.inharmonicity.load(std::memory_order_relaxed); }
float EngineWorkerHost::stringLength() noexcept { return e_.stringLength.load(std::memory_order_relaxed); }
float EngineWorkerHost::unisonWidth() noexcept { return e_.unisonWidth.load(std::memory_order_relaxed); }
float EngineWorkerHost::brightnessFactor() noexcept { return e_.brightnessFactor.load(std::memory_order_relaxed); }
float EngineWorkerHost::sampleRate() noexcept { return e_.currentSampleRate(); }
// The acquire load pairs with the increment in reset, which tells a running build that its rate is
// out of date.
uint32_t EngineWorkerHost::resetGeneration() noexcept { return e_.resetGeneration.load(std::memory_order_acquire); }
void EngineWorkerHost::backgroundChores(uint64_t nowNs) noexcept {
  if (e_.placementAllowed_.load(std::memory_order_relaxed)) e_.placement_.takeSecondSampleWhenDue(nowNs);
}
bool EngineWorkerHost::stringBankCurrent(const float ps[3]) noexcept { return e_.stringBankCurrentFor(ps); }
bool EngineWorkerHost::attackBankCurrent(const float pf[4]) noexcept { return e_.attackBankCurrentFor(pf); }

int EngineWorkerHost::stringBankPublished() noexcept {
  return e_.stringBankPublished.load(std::memory_order_acquire);
}
int EngineWorkerHost::stringBankAdopted() noexcept { return e_.stringBankAdopted.load(std::memory_order_acquire); }
// Call this only after the build is complete: the release store is what lets the audio thread read
// the slot's contents.
void EngineWorkerHost::publishStringBank(int slot) noexcept {
  e_.stringBankPublished.store(slot, std::memory_order_release);
}
float EngineWorkerHost::stringBankSampleRate(int slot) noexcept {
  // An index outside 0..1, such as -1 for nothing published, gives 0 Hz, which equals no rate the
  // engine runs at.
  return slot >= 0 && slot < 2 ? e_.stringBanks[slot].sampleRate : 0.0f;
}
void EngineWorkerHost::buildStringBank(int target, const float ps[3], float fs, int sourceSlot) noexcept {
  e_.buildStringBankSlot(target, ps, fs, sourceSlot);
}

int EngineWorkerHost::attackBankPublished() noexcept {
  return e_.attackBankPublished.load(std::memory_order_acquire);
}
int EngineWorkerHost::attackBankAdopted() noexcept { return e_.attackBankAdopted.load(std::memory_order_acquire); }
void EngineWorkerHost::publishAttackBank(int slot) noexcept {
  e_.attackBankPublished.store(slot, std::memory_order_release);
}
void EngineWorkerHost::buildAttackBank(int target, const float pf[4], float fs) noexcept {
  e_.buildAttackBankSlot(target, pf, fs);
}

}  // namespace oblanto
