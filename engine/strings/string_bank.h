#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "engine/body/body_mode_table.h"
#include "engine/constants.h"
#include "engine/strings/note_model.h"

namespace oblanto {

constexpr std::array<float, kMidiNoteCount> unitBodyLevels() {
  std::array<float, kMidiNoteCount> levels{};
  for (float& l : levels) l = 1.0f;
  return levels;
}

// Everything a voice start takes for its strings and body, prepared ahead for one set of
// design parameters at one rate: the models of every note 0..127 (notes with fewer than
// three strings hold copies of string 0 in the unused entries), the body-mode table and each
// note's level on it.
struct StringBank {
  NoteModel models[kMidiNoteCount][kStringsPerVoice];
  BodyModeTable bodyModes;
  // Each note's gain on its body's output (body_voicing.h); 1 in a bank built by hand.
  std::array<float, kMidiNoteCount> bodyLevel = unitBodyLevels();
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
