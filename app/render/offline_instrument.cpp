#include "app/render/offline_instrument.h"

#include <chrono>
#include <vector>

namespace oblanto {
namespace {

constexpr int kSettleBlockFrames = 64;
constexpr int kMaxSettleBlocks = 4096;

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
  // same way: silent blocks, not written, until the reset's voicing crossfade is over, so
  // that a note at time zero has its full level.
  const int channels = std::max(1, instrument.NOutChansConnected());
  std::vector<std::vector<double>> scratch(static_cast<size_t>(channels), std::vector<double>(kSettleBlockFrames));
  std::vector<double*> outs;
  for (auto& c : scratch) outs.push_back(c.data());
  for (int i = 0; i < kMaxSettleBlocks; ++i) {
    if (engine.modeFadeState == 0 && i > 0) break;
    instrument.RenderBlock(nullptr, outs.data(), kSettleBlockFrames);
    ++result.settleBlocks;
  }
  return result;
}

}  // namespace oblanto
