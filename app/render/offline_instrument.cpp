#include "app/render/offline_instrument.h"

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "stability/prep_worker.h"

namespace oblanto {
namespace {

constexpr int kSettleBlockFrames = 64;
constexpr double kMaxSettleSeconds = 10.0;  // of silent sound; the slowest glide needs about 2 s
constexpr double kSettledDb = 0.01;         // a glide this close to its target is done

// Whether a glide has reached its target within kSettledDb (a zero target: within 1e-6).
bool settled(float current, float target) noexcept {
  if (target == 0.0f) return std::fabs(current) <= 1e-6f;
  static const double ratio = std::pow(10.0, kSettledDb / 20.0) - 1.0;
  return std::fabs(static_cast<double>(current) / target - 1.0) <= ratio;
}

// The output gain (Volume), the tone cutoff and the reverb's dry and wet mix glide towards
// their targets after a reset or a parameter change. A note played before they arrive sounds
// louder or brighter than the same note later, so the silent start waits for them.
bool glidesSettled(const SynthEngine& e) noexcept {
  const ReverbNetwork& net = e.reverb.network;
  return settled(e.gainCurrent, e.gainTarget.load(std::memory_order_relaxed)) &&
         e.cutoffCurrent == e.cutoffTarget.load(std::memory_order_relaxed) && settled(net.dry, net.dryTarget) &&
         settled(net.wet1, net.wet1Target) && settled(net.wet2, net.wet2Target);
}

// The worker's own derivation of the design parameters, compared exactly as it compares them:
// a published bank built for these values is the one the first notes will use.
bool stringBankReady(const SynthEngine& e) noexcept {
  float ps[3];
  stringDesignParams(e.inharmonicity.load(std::memory_order_relaxed), e.stringLength.load(std::memory_order_relaxed),
                     e.unisonWidth.load(std::memory_order_relaxed), ps);
  if (ps[0] == 1.0f && ps[1] == 1.0f && ps[2] == 1.0f) return true;  // defaults: voices use the cache
  const int32_t slot = e.stringBankPublished.load(std::memory_order_acquire);
  if (slot < 0 || slot > 1) return false;
  const StringBank& bank = e.stringBanks[slot];
  return bank.sampleRate == e.currentSampleRate() && bank.designParams[0] == ps[0] &&
         bank.designParams[1] == ps[1] && bank.designParams[2] == ps[2];
}

bool fusionBankReady(const SynthEngine& e) noexcept {
  float pf[4];
  fusionDesignParams(e.inharmonicity.load(std::memory_order_relaxed), e.stringLength.load(std::memory_order_relaxed),
                     e.unisonWidth.load(std::memory_order_relaxed),
                     e.brightnessFactor.load(std::memory_order_relaxed), pf);
  const int32_t slot = e.fusionBankPublished.load(std::memory_order_acquire);
  if (slot < 0 || slot > 1) return false;
  const FusionBank& bank = e.fusionBanks[slot];
  return bank.sampleRate == e.currentSampleRate() && bank.designParams[0] == pf[0] &&
         bank.designParams[1] == pf[1] && bank.designParams[2] == pf[2] && bank.designParams[3] == pf[3];
}

}  // namespace

OfflinePreparation prepareOfflineInstrument(OblantoMiravelle& instrument, double timeoutSeconds,
                                            const std::atomic<bool>* cancel) {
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
    if (cancel && cancel->load(std::memory_order_relaxed)) {
      result.cancelled = true;
      return result;
    }
    // The worker wakes every 100 ms; polling at a finer step adds nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  // A live instrument runs for a moment before the first key goes down. A render starts the
  // same way: silent blocks, not written, until the published banks are adopted (they are
  // taken at block starts, after the block's messages), the reset's voicing crossfade is over
  // and the gain, cutoff and reverb-mix glides have reached the values the preset and the
  // --set values asked for, so that a note at time zero sounds exactly like a later one.
  const int channels = std::max(1, instrument.NOutChansConnected());
  std::vector<std::vector<double>> scratch(static_cast<size_t>(channels), std::vector<double>(kSettleBlockFrames));
  std::vector<double*> outs;
  for (auto& c : scratch) outs.push_back(c.data());
  const double rate = engine.currentSampleRate() > 0.0f ? engine.currentSampleRate() : 48000.0;
  const int maxBlocks = static_cast<int>(kMaxSettleSeconds * rate / kSettleBlockFrames) + 1;
  for (int i = 0; i < maxBlocks; ++i) {
    const bool adopted =
        engine.stringBankAdopted.load() == engine.stringBankPublished.load(std::memory_order_acquire) &&
        engine.fusionBankAdopted.load() == engine.fusionBankPublished.load(std::memory_order_acquire);
    if (adopted && engine.modeFadeState == 0 && glidesSettled(engine) && i > 0) break;
    instrument.RenderBlock(nullptr, outs.data(), kSettleBlockFrames);
    ++result.settleBlocks;
  }
  result.settled = glidesSettled(engine);
  return result;
}

}  // namespace oblanto
