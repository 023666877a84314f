#pragma once

#include "engine/strings/loop_tuning.h"
#include "engine/strings/note_model.h"

// Stiff-string loop design: dispersion chain, loss filter, delay and tuning section.
// Pure single-precision computation on the stack. It runs where banks are built (the
// control thread at a reset, the preparation worker), never at a voice start.
namespace oblanto {

// What a fit may hold fixed and which extra loop filters it must account for.
struct LoopExtraFilters {
  float sampleRate = 0.0f;
  float dcCutoffHz = 1.0f;   // loop DC blocker
  float decayPole = 0.0f;    // decay low-pass pole
};

struct StringDesignInputs {
  int note = 69;
  float cents = 0.0f;
  float sampleRate = 48000.0f;
  float decayScale = 1.0f;
  const StringDesign* reuse = nullptr;   // existing fit for this note and rate: no fit is run
  StringDesign* save = nullptr;          // receives the fit made here
  float inharmonicityScale = 1.0f;
  const float* warm = nullptr;           // warm-start coefficients
  int warmCount = 0;
};

NoteModel designString(const StringDesignInputs& in);

// How many string designs have run in this process, on any thread. A voice start runs none:
// the tests hold it to that.
long stringDesignsRun() noexcept;

StringDesign fitAllpassChain(float f0, float B, float lossPole, float fs, int maxSections,
                             const float* fixed, int fixedCount, const float* warm, int warmCount,
                             bool warmOnly, const LoopExtraFilters& extra);

int allpassSectionCount(float f0, float fs);

// Phase (radians) at normalised frequency w of every loop element but the delay line and
// the tuning allpass: loss filter with pole lossPole, the given sections, decay filter, DC blocker.
float loopPhase(float w, float lossPole, const float* sections, int sectionCount,
                const LoopExtraFilters& extra);

}  // namespace oblanto
