#include "app/render/offline_instrument.h"

#include <chrono>
#include <cmath>
#include <vector>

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

}  // namespace

OfflinePreparation prepareOfflineInstrument(OblantoMiravelle& instrument) {
  SynthEngine& engine = instrument.engine();
  engine.setDegradeAllowed(false);
  engine.setDegradeLevel(0);

  OfflinePreparation result;
  const auto start = std::chrono::steady_clock::now();
  // Every bank the parameters call for, built here on this thread and put in use, rather
  // than left to the background worker, whose wakes and debounce would make the first notes
  // depend on timing.
  engine.buildBanksNow();
  result.banksReady = engine.banksCurrent();
  result.waitedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // A live instrument runs for a moment before the first key goes down. A render starts the
  // same way: silent blocks, not written, until the reset's voicing crossfade is over and the
  // gain, cutoff and reverb-mix glides have reached the values the preset and the --set
  // values asked for, so that a note at time zero sounds exactly like a later one.
  const int channels = std::max(1, instrument.NOutChansConnected());
  std::vector<std::vector<double>> scratch(static_cast<size_t>(channels), std::vector<double>(kSettleBlockFrames));
  std::vector<double*> outs;
  for (auto& c : scratch) outs.push_back(c.data());
  const double rate = engine.currentSampleRate() > 0.0f ? engine.currentSampleRate() : 48000.0;
  const int maxBlocks = static_cast<int>(kMaxSettleSeconds * rate / kSettleBlockFrames) + 1;
  for (int i = 0; i < maxBlocks; ++i) {
    if (engine.modeFadeState == 0 && glidesSettled(engine) && i > 0) break;
    instrument.RenderBlock(nullptr, outs.data(), kSettleBlockFrames);
    ++result.settleBlocks;
  }
  result.settled = glidesSettled(engine);
  return result;
}

}  // namespace oblanto
