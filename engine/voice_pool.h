#pragma once

#include <cstdint>

#include "engine/limits.h"
#include "engine/mechanical_noise.h"
#include "engine/voice.h"

// The ten voices and the operations that begin, release and sustain notes. Audio thread only.
namespace oblanto {

class SympatheticBank;
class StrumScheduler;
class VelocityWeighting;

class VoicePool {
 public:
  Voice voices[kVoiceCount];
  uint8_t pedalDown = 0;
  int32_t chordRoot = -1;        // written after every MIDI message
  uint8_t velocityAutoCopy = 0;  // written after every MIDI message
  int32_t modeSoloVoice = 1;     // voicing handed to new voices
  float fusionAmount = 0.0002f;  // KS fusion amount, read by every voice through its pointer
  MechanicalNoise noise;
  SympatheticBank* sympathetic = nullptr;
  StrumScheduler* strum = nullptr;         // purged on note-off while auto-strum is on
  VelocityWeighting* weighting = nullptr;  // a note-off removes its note

  void NoteOn(int note, float velocity, float weight) noexcept;
  void NoteOff(int note) noexcept;
  void SetSustain(bool down) noexcept;
  void AllNotesOff() noexcept;
  void UpdateVoiceWeights() noexcept;
  void ReleaseVoice(Voice& v, float strength) noexcept;
  void FireDamperNoise(Voice& v, float strength) noexcept;

  int activeCount() const noexcept;
};

}  // namespace oblanto
