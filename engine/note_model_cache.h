#pragma once

#include "engine/note_model.h"

// The process-wide design cache (512 fits) and model cache (1024 models) under one mutex.
namespace oblanto {

NoteModel prepareNoteModel(int note, float cents, float sampleRate, float decayScale,
                           float inharmonicityScale);

// The ready design for exactly this note and rate, or nullptr. Entries never move.
const StringDesign* findDesign(int note, float sampleRate);

// Counters for tests and benchmarks: how many designs ran through prepareNoteModel, and
// how many entries each cache holds.
struct NoteModelCacheStats {
  long designsRun = 0;
  int designEntries = 0;
  int modelEntries = 0;
};
NoteModelCacheStats noteModelCacheStats();

}  // namespace oblanto
