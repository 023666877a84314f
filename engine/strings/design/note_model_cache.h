#pragma once

#include "engine/strings/note_model.h"

// The process-wide design cache (512 fits) and model cache (1024 models) under one mutex.
// Only the bank builders use them, on the control thread and the preparation worker; a voice
// start takes its models from the engine's banks and never reaches these caches. Both are
// fixed arrays: a full cache stops storing, and a miss then designs again.
namespace oblanto {

NoteModel prepareNoteModel(int note, float cents, float sampleRate, float decayScale,
                           float inharmonicityScale);

// A detuned or shortened string of a note at the default inharmonicity whose dispersion chain
// is `chain` (string 0's): the model cache's model for the key, or else a design that reuses
// the chain, stored in the model cache when there is room. Unlike prepareNoteModel it does not
// depend on what the design cache holds, so a bank comes out the same however full it is.
NoteModel prepareNoteModelReusing(int note, float cents, float sampleRate, float decayScale,
                                  const StringDesign& chain);

// The ready design for exactly this note and rate, or nullptr. Entries never move.
const StringDesign* findDesign(int note, float sampleRate);

// Counters for tests and benchmarks: how many times prepareNoteModel was called, how many
// designs it ran, and how many entries each cache holds.
struct NoteModelCacheStats {
  long calls = 0;
  long designsRun = 0;
  int designEntries = 0;
  int modelEntries = 0;
};
NoteModelCacheStats noteModelCacheStats();

// Empties both caches and zeroes the counters, so that tests and benchmarks can start cold.
// Test use only: it must not run while any other thread may use the caches, because
// pointers returned by findDesign would then point at recycled entries.
void clearNoteModelCachesForTesting();

}  // namespace oblanto
