#include "app/render/offline_instrument.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace oblanto {
namespace {

// The worker computes the same figures itself; a loose comparison tells "built for these
// parameters" from "built for earlier ones" without depending on its rounding.
bool near(float a, float b) noexcept { return std::fabs(a - b) <= 1e-5f * std::max(1.0f, std::fabs(b)); }

bool stringBankReady(const SynthEngine& e) noexcept {
  const float x = e.inharmonicity.load(std::memory_order_relaxed);
  const float length = e.stringLength.load(std::memory_order_relaxed);
  const float unison = e.unisonWidth.load(std::memory_order_relaxed);
  if (x == 1.0f && length == 1.0f && unison == 1.0f) return true;  // defaults: no bank is built
  const int32_t slot = e.stringBankPublished.load(std::memory_order_acquire);
  if (slot < 0 || slot > 1) return false;
  const StringBank& bank = e.stringBanks[slot];
  const float l4 = length * length * length * length;
  return bank.sampleRate == e.currentSampleRate() && near(bank.designParams[0], x / l4) &&
         near(bank.designParams[1], length) && near(bank.designParams[2], unison);
}

bool fusionBankReady(const SynthEngine& e) noexcept {
  const int32_t slot = e.fusionBankPublished.load(std::memory_order_acquire);
  if (slot < 0 || slot > 1) return false;
  const FusionBank& bank = e.fusionBanks[slot];
  const float length = e.stringLength.load(std::memory_order_relaxed);
  const float l4 = length * length * length * length;
  const float brightness =
      std::clamp((e.brightnessFactor.load(std::memory_order_relaxed) - 0.1f) / 1.9f, 0.0f, 1.0f);
  return bank.sampleRate == e.currentSampleRate() &&
         near(bank.designParams[0], e.inharmonicity.load(std::memory_order_relaxed) / l4) &&
         near(bank.designParams[1], length) &&
         near(bank.designParams[2], e.unisonWidth.load(std::memory_order_relaxed)) &&
         near(bank.designParams[3], brightness);
}

}  // namespace

OfflinePreparation prepareOfflineInstrument(OblantoMiravelle& instrument, double timeoutSeconds) {
  SynthEngine& engine = instrument.engine();
  engine.setDegradeAllowed(false);
  engine.setDegradeLevel(0);

  OfflinePreparation result;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.waitedSeconds = waited;
    if (stringBankReady(engine) && fusionBankReady(engine)) {
      result.banksReady = true;
      break;
    }
    if (waited >= timeoutSeconds) break;
    // The worker wakes every 100 ms; polling at a finer step adds nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return result;
}

}  // namespace oblanto
