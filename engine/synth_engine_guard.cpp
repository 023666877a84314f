#include "engine/synth_engine.h"

// The engine's side of the stability guard: cost measurement and its threads.
namespace oblanto {

void SynthEngine::measureCost(uint64_t t0, int frames, float fs) noexcept {
  (void)t0;
  (void)frames;
  (void)fs;
}

void SynthEngine::startThreads() {}
void SynthEngine::startWorker() {}
void SynthEngine::stopThreads() {}

}  // namespace oblanto
