#pragma once

#include <atomic>
#include <cstdint>

#include "engine/body_modes.h"
#include "engine/limits.h"
#include "engine/note_model.h"

namespace oblanto {

// Everything a voice start takes for its strings and body, prepared ahead for one set of
// design parameters at one rate: the models of every note 0..127 (notes with fewer than
// three strings hold copies of string 0 in the unused entries) and the body-mode table.
struct StringBank {
  NoteModel models[kMidiNoteCount][kStringsPerVoice];
  BodyModeTable bodyModes;
  float designParams[3] = {1.0f, 1.0f, 1.0f};  // inharmonicity / length^4, length, unison width
  float sampleRate = 0.0f;
};

// Lets a bank build stop between notes once a counter has moved on from the value it had
// when the build began (the engine's reset generation): a reset then need not wait for a
// bank it would throw away.
struct BankBuildStop {
  const std::atomic<uint32_t>* counter = nullptr;
  uint32_t startedAt = 0;
  bool requested() const noexcept {
    return counter != nullptr && counter->load(std::memory_order_acquire) != startedAt;
  }
};

}  // namespace oblanto
