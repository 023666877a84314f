#include "app/render/offline_instrument.h"

#include <chrono>
#include <vector>

namespace oblanto {
namespace {

constexpr int kSettleBlockFrames = 64;
constexpr double kMaxSettleSeconds = 10.0;  // of silent sound; the slowest glide needs about 2 s

}  // namespace

std::unique_ptr<OblantoMiravelle> makeOfflineInstrument() {
  auto instrument = std::make_unique<OblantoMiravelle>(SynthEngine::Threads::None);
  instrument->engine().setThreadPlacementAllowed(false);
  return instrument;
}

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
  // same way: silent blocks, not written, until the engine has settled (the reset's voicing
  // crossfade is over and the gain, cutoff and reverb-mix glides have reached the values the
  // preset and the --set values asked for), so that a note at time zero sounds exactly like
  // a later one.
  const int channels = std::max(1, instrument.NOutChansConnected());
  std::vector<std::vector<double>> scratch(static_cast<size_t>(channels), std::vector<double>(kSettleBlockFrames));
  std::vector<double*> outs;
  for (auto& c : scratch) outs.push_back(c.data());
  const double rate = engine.currentSampleRate() > 0.0f ? engine.currentSampleRate() : 48000.0;
  const int maxBlocks = static_cast<int>(kMaxSettleSeconds * rate / kSettleBlockFrames) + 1;
  for (int i = 0; i < maxBlocks; ++i) {
    if (engine.settled() && i > 0) break;
    instrument.RenderBlock(nullptr, outs.data(), kSettleBlockFrames);
    ++result.settleBlocks;
  }
  result.settled = engine.settled();
  return result;
}

}  // namespace oblanto
