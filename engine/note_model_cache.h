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

// Fills the caches with every string a voice start asks for at the default string
// parameters (unison width 1, string length 1, inharmonicity 1) for notes 21..108 at fs:
// 228 prepareNoteModel calls whose results are discarded.
void prewarmNoteModelCache(float fs);

// Empties both caches and zeroes the counters, so that tests and benchmarks can start cold.
// Test use only: it must not run while any other thread may use the caches, because
// pointers returned by findDesign would then point at recycled entries.
void clearNoteModelCachesForTesting();

}  // namespace oblanto
