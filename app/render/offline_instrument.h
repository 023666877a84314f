#pragma once

#include <memory>

#include "core/oblanto_miravelle.h"

// Puts the instrument into the state an offline render needs to be repeatable.
namespace oblanto {

struct OfflinePreparation {
  bool banksReady = false;  // false: the banks could not be made current; repeated renders may differ
  bool settled = false;     // the engine settled: crossfade over, glides at their targets
  double waitedSeconds = 0.0;  // time spent building them
  int settleBlocks = 0;  // silent 64-frame blocks rendered (and not written) before the piece
};

// The instrument an offline render plays: its engine runs neither the watchdog (a render
// paused with Ctrl-Z would otherwise log a stall) nor the preparation worker (the render
// builds its banks itself, see below), and leaves the thread it renders on where it is.
std::unique_ptr<OblantoMiravelle> makeOfflineInstrument();

// Pins the degrade ladder at level 0 and has the engine build, on this thread, every bank the
// current parameters call for (the string bank and the attack-layer bank) and put them in use.
// Then renders silent blocks, not written, until the engine has settled: the reset's voicing
// crossfade is over and the gain, cutoff and reverb-mix glides are within 0.01 dB of their
// targets. Run after the reset and the parameter changes, before the first block of the piece.
OfflinePreparation prepareOfflineInstrument(OblantoMiravelle& instrument);

}  // namespace oblanto
