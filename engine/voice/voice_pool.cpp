/*
 * Turns note and pedal events into changes on a fixed set of voices, and starts the mechanical
 * noises that go with them. A note takes a free voice, or the oldest one once its sound has moved
 * to a fade slot. When its key comes up, the pedal keeps it or it is released with a damper noise.
 * The pedal state sits in the shared context, which voices read as a render run begins. Events and
 * rendering change the same voices without locks, so they must not overlap.
 */
#include "engine/voice/voice_pool.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "engine/attack/generator_seeding.h"
#include "engine/voice/voicing_profile.h"

namespace oblanto {
namespace {

float clamp01(float v) noexcept { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// Chord weighting by the interval of a note above the chord's root.
constexpr float kChordWeights[12] = {1.08f, 0.9f, 0.97f, 1.15f, 1.15f, 1.03f,
                                     0.9f,  1.0f, 0.9f,  1.02f, 1.05f, 1.1f};

}  // namespace

VoicePool::VoicePool() { prepare(kDefaultSampleRate, kMaxBlockFrames); }

void VoicePool::prepare(float sampleRate, int maxBlockFrames) {
  // A steal swaps a voice's buffers with a fade slot's, so the slots are sized alike.
  for (Voice& v : voices) v.prepare(context, sampleRate, maxBlockFrames);
  for (Voice& v : stealFades) v.prepare(context, sampleRate, maxBlockFrames);
  noise.sampleRate = sampleRate;
  noise.clearSlots();
}

void VoicePool::SeedStartedBursts() noexcept {
  // Room for three generators per voice: freshAttackGenerators writes from gens + n, so it must
  // not add more than that.
  LazyMt19937* gens[kVoiceCount * 3];
  int n = 0;
  for (Voice& v : voices) n += v.freshAttackGenerators(gens + n);
  if (n > 0) seedGeneratorsTogether(gens, n, NoiseBurst::kSeedAhead);
}

void VoicePool::ClearStoppedVoices() noexcept {
  for (Voice& v : voices) v.clearForNextStart();
  for (Voice& v : stealFades) v.clearForNextStart();
}

void VoicePool::KeepStartsWarm() noexcept {
  if (warmNext < 0 || warmNext >= kVoiceCount) warmNext = 0;
  voices[warmNext].prefetchAttackStart();
  warmNext = warmNext + 1 < kVoiceCount ? warmNext + 1 : 0;
}

float VoicePool::NoteOn(int note, float velocity, float weight) noexcept {
  if (note > 127 || note < 0) return -1.0f;

  const int a = activeCount();
  // Counts the voices already sounding, released tails included, so the new note makes one more:
  // three sounding give 1/sqrt(4) = 0.5.
  const float norm = a >= 1 ? 1.0f / std::sqrt(static_cast<float>(a + 1)) : 1.0f;

  Voice* chosen = nullptr;
  for (Voice& v : voices) {
    if (!v.active) {
      chosen = &v;
      break;
    }
  }
  if (chosen == nullptr) {
    // All busy: take over the note that began earliest by the sample clock.
    chosen = &voices[0];
    for (Voice& v : voices) {
      if (v.startTimeMs < chosen->startTimeMs ||
          (v.startTimeMs == chosen->startTimeMs && v.startOrder < chosen->startOrder)) {
        chosen = &v;
      }
    }
    chosen->keyHeld = 0;
    if (pedalDown()) {
      chosen->heldByPedal = 1;
    } else {
      // Released now because NoteOff looks voices up by note number, and this voice is about to
      // carry another note.
      ReleaseVoice(*chosen, 1.0f);  // its damper noise sounds
    }
    // Must come before start, which reuses this voice for the new note.
    HandToFadeSlot(*chosen);
  }

  chosen->start(note, velocity, modeSoloVoice, weight, norm);
  chosen->startTimeMs = static_cast<double>(noteClock) * 1000.0 / static_cast<double>(chosen->noteRate());
  chosen->startOrder = ++startCount;
  UpdateVoiceWeights();
  return norm * velocity;
}

void VoicePool::HandToFadeSlot(Voice& stolen) noexcept {
  // A free slot, or else the one nearest the end of its fade (cut short: it is nearly silent).
  Voice* slot = &stealFades[0];
  // With no slot free, the smallest remainder wins: of two slots with 90 and 40 left, the second
  // is taken.
  for (Voice& f : stealFades) {
    if (!f.active) {
      slot = &f;
      break;
    }
    if (f.fadeLeft() < slot->fadeLeft()) slot = &f;
  }
  stolen.handTo(*slot, kStealFadeSeconds);
}

void VoicePool::NoteOff(int note) noexcept {
  // No early exit: NoteOn never reuses a voice for a repeated note, so several voices may carry
  // the same one.
  for (Voice& v : voices) {
    if (v.active && v.note == note) LetGoOfKey(v);
  }
  UpdateVoiceWeights();
}

// The key of a sounding voice comes up: the pedal holds the voice, or it is released.
void VoicePool::LetGoOfKey(Voice& v) noexcept {
  v.keyHeld = 0;
  if (pedalDown()) {
    v.heldByPedal = 1;
  } else {
    ReleaseVoice(v, 1.0f);
  }
}

// The strength scales only the damper noise, not how the note itself dies away.
void VoicePool::ReleaseVoice(Voice& v, float strength) noexcept {
  v.released = 1;
  v.beginRelease();
  FireDamperNoise(v, strength);
  // With both at 1 the envelope stays at 1 through the release, so the render ends the note by its
  // peak level instead.
  v.envelope = 1.0f;
  v.releaseDecay = 1.0f;
}

void VoicePool::FireDamperNoise(Voice& v, float strength) noexcept {
  // At most once per begun note, whether or not it sounds.
  if (v.damperNoiseFired) return;
  v.damperNoiseFired = 1;
  MechanicalNoise* n = &noise;
  const float damperLevel = n->damperLevel.load(std::memory_order_relaxed);
  if (damperLevel <= 0.0f) return;

  // Slots are taken in rotation, with the counter shared with the pedal noise, so the slot used
  // longest ago is overwritten.
  const int slot = n->nextSlot;
  n->nextSlot = (slot + 1) % kNoiseSlots;
  const float e = clamp01((static_cast<float>(v.note) - 21.0f) / 87.0f);  // 0 at A0, 1 at C8
  n->startEvent(slot, 2800.0f * e + 900.0f, 0.9f, 0.05f - 0.026f * e, 3000.0f * e + 5000.0f);
  // Even the softest note keeps 45% of the velocity part, and the top key loses 30%.
  const float level = (clamp01(v.velocityCurve) * 0.55f + 0.45f) * (damperLevel * 0.85f) * strength *
                      (1.0f - 0.3f * e);
  const float p =
      (static_cast<float>((n->rngState >> 9) & 1023u) / 1023.0f - 0.5f) * 0.5f;  // pan −0.25..0.25
  NoiseEvent& ev = n->slots[slot];
  // The two gains add up to level wherever the pan falls; each lies between a quarter and three
  // quarters of it.
  ev.gainL = (0.5f - p) * level;
  ev.gainR = (0.5f + p) * level;
}

void VoicePool::SetSustain(bool down) noexcept {
  const uint8_t d = down ? 1 : 0;
  const float pedalLevel = noise.pedalLevel.load(std::memory_order_relaxed);
  // Compared before the new state is stored below, so a repeated pedal message makes no second
  // noise.
  if (d != context.pedalDown && pedalLevel > 0.0f) {
    const int slot = noise.nextSlot;
    noise.nextSlot = (slot + 1) % kNoiseSlots;
    const float fs = noise.sampleRate;
    NoiseEvent& ev = noise.slots[slot];
    if (down) {
      noise.startEvent(slot, 780.0f, 1.1f, 0.055f, 3200.0f);
      ev.toneLevel = 0.3f;
      // Radians per sample, 2π × 62 / fs.
      ev.toneInc = 389.5575f / fs;  // 62 Hz
      // The tone falls to 1/e in 0.07 s, which is 3360 samples at 48 kHz.
      ev.toneDecay = std::exp(-1.0f / (fs * 0.07f));
      ev.toneAmp = 1.0f;
      ev.gainL = pedalLevel * 0.16f * 0.6f;
      ev.gainR = pedalLevel * 0.16f * 0.55f;
    } else {
      noise.startEvent(slot, 1300.0f, 1.0f, 0.03f, 4200.0f);
      ev.toneLevel = 0.15f;
      ev.toneInc = 464.95572f / fs;  // 74 Hz
      ev.toneDecay = std::exp(-1.0f / (fs * 0.045f));
      ev.toneAmp = 1.0f;
      ev.gainL = pedalLevel * 0.112f * 0.62f;
      ev.gainR = pedalLevel * 0.112f * 0.55f;
    }
  }
  context.pedalDown = d;
  // Pressing needs no pass over the voices, which see the new state when their next run begins.
  if (down) return;
  for (Voice& v : voices) {
    if (v.heldByPedal && !v.keyHeld) {
      v.heldByPedal = 0;
      ReleaseVoice(v, 0.85f);
    }
  }
}

// Respects the pedal: while it is down the notes ring on until SetSustain(false).
void VoicePool::AllNotesOff() noexcept {
  for (Voice& v : voices) {
    if (v.active) LetGoOfKey(v);
  }
  UpdateVoiceWeights();
}

void VoicePool::UpdateVoiceWeights() noexcept {
  const VoicingProfile& prof = voicingProfile(modeSoloVoice);
  for (Voice& v : voices) {
    if (!v.active) continue;
    const int n = v.note;
    float registerGain = 1.0f;
    if (prof.registerAmount > 0.001f) {
      const float x = (static_cast<float>(n) - prof.registerCentre) / prof.registerWidth;
      // A bell curve over the keyboard: an amount of 0.2 gives 1.2 at the centre and about 1.12
      // one width away.
      registerGain = 1.0f + prof.registerAmount * std::exp(-0.5f * x * x);
    }
    float chordWeight = 1.0f;
    if (velocityAutoCopy && chordRoot >= 0) {
      // Adding 12 keeps the index from going negative: note 60 over root 67 gives 0 - 7 + 12 = 5,
      // a weight of 1.03.
      const int i = ((n % 12) - (chordRoot % 12) + 12) % 12;
      chordWeight = kChordWeights[i];
    }
    v.setWeights(registerGain, chordWeight);
  }
}

bool VoicePool::sounding(int note) const noexcept {
  for (const Voice& v : voices) {
    if (v.active && v.note == note) return true;
  }
  return false;
}

int VoicePool::activeCount() const noexcept {
  int n = 0;
  for (const Voice& v : voices) n += v.active ? 1 : 0;
  return n;
}

}  // namespace oblanto
