#pragma once

#include "engine/limits.h"
#include "engine/note_model.h"

namespace oblanto {

// The prepared models of every key (notes 21..108) for one set of design parameters.
// Notes with fewer than three strings hold copies of string 0 in the unused entries.
struct StringBank {
  NoteModel models[kKeyCount][kStringsPerVoice];
  float designParams[3] = {1.0f, 1.0f, 1.0f};  // inharmonicity / length^4, length, unison width
  float sampleRate = 0.0f;
};

}  // namespace oblanto
