#pragma once

#include <atomic>

#include "core/oblanto_miravelle.h"

// Puts the instrument into the state an offline render needs to be repeatable.
namespace oblanto {

struct OfflinePreparation {
  bool banksReady = false;  // false: the wait timed out and the first notes may differ between runs
  bool settled = false;     // the gain, cutoff and reverb-mix glides reached their targets
  bool cancelled = false;   // the cancel flag stopped the wait
  double waitedSeconds = 0.0;
  int settleBlocks = 0;  // silent 64-frame blocks rendered (and not written) before the piece
};

// Pins the degrade ladder at level 0 and waits until the background worker has published
// every bank the current parameters call for: the fusion bank always, the string bank unless
// the string parameters are at their defaults (then voices use the pre-warmed cache).
// Then renders silent blocks, not written, until those banks are adopted, the reset's
// voicing crossfade is over and the gain, cutoff and reverb-mix glides are within 0.01 dB of
// their targets. Run after the reset and the parameter changes, before the first block of the
// piece. `cancel`, when given and set, ends the wait for the banks early.
OfflinePreparation prepareOfflineInstrument(OblantoMiravelle& instrument, double timeoutSeconds = 30.0,
                                            const std::atomic<bool>* cancel = nullptr);

}  // namespace oblanto
