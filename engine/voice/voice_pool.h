#pragma once

#include <cstdint>

#include "engine/constants.h"
#include "engine/noise/mechanical_noise.h"
#include "engine/voice/voice.h"
#include "engine/voice/voice_context.h"

// The ten voices and the operations that begin, release and sustain notes. Audio thread
// only, except prepare (the control thread while no block renders).
namespace oblanto {

class VoicePool {
 public:
  // Every voice prepared at the default rate, so that nothing needs a reset to be safe.
  VoicePool();
  VoicePool(const VoicePool&) = delete;
  VoicePool& operator=(const VoicePool&) = delete;

  // Control thread: every voice and fade slot at this rate (their rails and attack-layer
  // buffers sized for it), the noise at this rate with its events cleared.
  void prepare(float sampleRate, int maxBlockFrames);

  // What the voices share (the pedal, the fusion amount, the banks in use, the parameter
  // factors); the voices hold its address.
  VoiceContext context;
  Voice voices[kVoiceCount];
  // Where a stolen note fades out over a few ms while its voice starts the new note at once.
  // They only ever fade: they are not counted, released, weighted or stolen.
  Voice stealFades[kStealFadeSlots];
  int64_t noteClock = 0;    // sample-clock time at which a note started now sounds (the engine sets it)
  uint64_t startCount = 0;  // starts so far: orders notes that start at the same sample
  int32_t chordRoot = -1;        // written after every MIDI message
  uint8_t velocityAutoCopy = 0;  // written after every MIDI message
  int32_t modeSoloVoice = 1;     // voicing handed to new voices
  MechanicalNoise noise;
  int32_t warmNext = 0;  // the voice KeepStartsWarm takes next

  // Starts the note on the first free voice, or on the one that began earliest (which fades
  // out in a fade slot). Returns the level for the note's key exciter (norm × velocity), or
  // a negative value when no note starts (note outside 0..127).
  float NoteOn(int note, float velocity, float weight) noexcept;
  void NoteOff(int note) noexcept;
  void SetSustain(bool down) noexcept;
  void AllNotesOff() noexcept;
  // Audio thread, before the voices render: seeds the attack bursts' generators of the notes
  // started since (what each burst's first sample would otherwise do, voice after voice);
  // the same bursts.
  void SeedStartedBursts() noexcept;
  // Audio thread, after the voices render: the voices and fade slots that have stopped clear
  // what their next start would (Voice::clearForNextStart); nothing for those already clear.
  void ClearStoppedVoices() noexcept;
  // Audio thread, after the voices render: asks the cache for the attack-layer lines of one
  // voice whose layer is silent, a voice per block in turn. A note started after a long
  // stretch of other sound then finds them at hand (they sit unused from one note's attack
  // to the next, long enough for the rest of the block's traffic to push them out to
  // memory); a chord's ten starts would otherwise wait on them one after another.
  void KeepStartsWarm() noexcept;
  void UpdateVoiceWeights() noexcept;
  void ReleaseVoice(Voice& v, float strength) noexcept;
  void LetGoOfKey(Voice& v) noexcept;
  void FireDamperNoise(Voice& v, float strength) noexcept;
  // Moves a stolen note into a fade slot, fading; the voice is then ready for the new note.
  void HandToFadeSlot(Voice& stolen) noexcept;

  bool pedalDown() const noexcept { return context.pedalDown != 0; }
  int activeCount() const noexcept;
  // Whether a voice (not a fade slot) sounds this note.
  bool sounding(int note) const noexcept;
};

}  // namespace oblanto
