#pragma once

#include <cstdint>

#include "engine/constants.h"
#include "engine/noise/mechanical_noise.h"
#include "engine/voice/voice.h"

// The ten voices and the operations that begin, release and sustain notes. Audio thread only.
namespace oblanto {

class KeyExciterBank;
class StrumScheduler;
class VelocityWeighting;

class VoicePool {
 public:
  Voice voices[kVoiceCount];
  // Where a stolen note fades out over a few ms while its voice starts the new note at once.
  // They only ever fade: they are not counted, released, weighted or stolen.
  Voice stealFades[kStealFadeSlots];
  int64_t noteClock = 0;    // sample-clock time at which a note started now sounds (the engine sets it)
  uint64_t startCount = 0;  // starts so far: orders notes that start at the same sample
  uint8_t pedalDown = 0;
  int32_t chordRoot = -1;        // written after every MIDI message
  uint8_t velocityAutoCopy = 0;  // written after every MIDI message
  int32_t modeSoloVoice = 1;     // voicing handed to new voices
  float fusionAmount = 0.0002f;  // KS fusion amount, read by every voice through its pointer
  MechanicalNoise noise;
  KeyExciterBank* keyExciters = nullptr;
  StrumScheduler* strum = nullptr;         // purged on note-off while auto-strum is on
  VelocityWeighting* weighting = nullptr;  // a note-off removes its note

  void NoteOn(int note, float velocity, float weight) noexcept;
  void NoteOff(int note) noexcept;
  void SetSustain(bool down) noexcept;
  void AllNotesOff() noexcept;
  void UpdateVoiceWeights() noexcept;
  void ReleaseVoice(Voice& v, float strength) noexcept;
  void FireDamperNoise(Voice& v, float strength) noexcept;
  // Moves a stolen note into a fade slot, fading; the voice is then ready for the new note.
  void HandToFadeSlot(Voice& stolen) noexcept;

  int activeCount() const noexcept;
};

}  // namespace oblanto
