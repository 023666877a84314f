#pragma once

#include <atomic>
#include <cstdint>

#include "engine/dsp/biquad.h"
#include "engine/dsp/delay_rail.h"
#include "engine/attack/attack_layer.h"
#include "engine/attack/attack_bank.h"
#include "engine/constants.h"
#include "engine/strings/string_bank.h"
#include "engine/voice/voicing_profile.h"

namespace oblanto {

class MechanicalNoise;

// One string of a voice: two delay rails closed through dispersion, loss and DC filters,
// struck by the felt hammer at the taps.
struct StringLoop {
  int32_t railALength = 0;
  int32_t railBLength = 0;
  int32_t tapA = 1;
  int32_t tapB = 1;
  int32_t allpassCount = 0;
  float lossGain = 0.0f;
  float brightnessPole = 0.0f;
  float allpass[kMaxAllpassSections] = {};
  DelayRail railA;  // capacity reserved at construction and reset; a voice start sets the length
  DelayRail railB;
  float allpassState[kMaxAllpassSections] = {};
  float lossState1 = 0.0f;
  float lossState2 = 0.0f;
  float decayPole = 0.0f;
  float dcIn = 0.0f;
  float dcOut = 0.0f;
  int32_t railAPos = 0;
  int32_t railBPos = 0;
  float compression = 0.0f;
  float hammerVelocity = 0.0f;
  float hammerForce = 0.0f;
  float maxCompression = 0.0f;
  float forceAtMax = 0.0f;
};

// One sounding note. The voice pool chooses which voice a note gets; the engine renders it.
// Everything here is touched by the audio thread only, except the three parameter-derived
// factors, which the parameter path writes from the editor thread. A voice start takes its
// strings' models and body modes from the adopted string bank and designs nothing; without a
// bank at the voice's rate its strings stay silent. (A field that belongs to the sounding
// note rather than to the voice's links and settings goes into exchangeSound.)
struct Voice {
  Voice();

  double startTimeMs = 0.0;      // sample-clock time of the start in ms (set by the pool)
  uint64_t startOrder = 0;       // the pool's count of starts: which of two equal times began first
  float releaseDecay = 0.9997f;
  float sampleRate = kDefaultSampleRate;  // written by reset while no block renders
  int32_t note = 0;
  const float* sympatheticBlock = nullptr;
  int32_t sympatheticReadPos = 0;
  float exciterSample = 0.0f;
  float damperOpen = 1.0f;
  float damperOpenCoef = 0.002f;
  float exciterDc = 0.0f;
  float exciterDcCoef = 0.03f;
  float envelope = 0.0f;
  uint8_t active = 0;
  uint8_t keyHeld = 0;
  uint8_t heldByPedal = 0;
  float velocityCurve = 0.0f;
  float noteNumber = 0.0f;
  float renderRate = kDefaultSampleRate;
  float fundamentalHz = 0.0f;
  float outL = 0.0f, outR = 0.0f;
  int32_t sampleCounter = 0;
  float ageSeconds = 0.0f;
  uint8_t released = 0;
  float releaseGain = 1.0f;
  float attackRamp = 0.0f;
  float outDcInL = 0.0f, outDcInR = 0.0f, outDcOutL = 0.0f, outDcOutR = 0.0f;
  float currentAmp = 1.0f;
  float registerGainSmoothed = 1.0f, registerGain = 1.0f;
  float chordWeightSmoothed = 1.0f, chordWeight = 1.0f;
  float weightSmoothCoef = 0.999f;
  const uint8_t* pedalDownPtr = nullptr;
  const StringBank* stringBank = nullptr;
  const float* designParamsPtr = nullptr;            // engine's bankDesignParams[3]
  const std::atomic<float>* strikePointPtr = nullptr;  // engine's strikePoint
  const float* fusionAmountPtr = nullptr;
  MechanicalNoise* noiseGen = nullptr;
  uint8_t damperNoiseFired = 0;
  float pedalFade = 1.0f;
  int32_t stealFadeLeft = 0;     // > 0: a stolen note fading out in a fade slot, samples left
  int32_t stealFadeLength = 0;
  float stealFadeFrom = 1.0f;    // the amplitude factor it was stolen at
  StringLoop stringLoops[kStringsPerVoice];
  int32_t stringCount = 0;
  float hammerMass = 1.0f;
  float feltStiffness = 1.0f;
  float feltExponent = 1.0f;
  float feltUnloadExponent = 1.0f;
  float hammerSpeed = 0.0f;
  float dampedReflection = 1.0f;
  float nutReflection = 1.0f;
  int32_t damperRampLeft = 0;
  int32_t damperRampLength = 1;
  int32_t bodyModeCount = 0;
  int32_t bodyModeLimit = -1;  // 0 or negative, or >= count: all modes (degrade ladder sets it)
  float bodyA1[kMaxBodyModes] = {};
  float bodyA2[kMaxBodyModes] = {};
  float bodyGain[kMaxBodyModes] = {};
  float bodyY1[kMaxBodyModes] = {};
  float bodyY2[kMaxBodyModes] = {};
  float bodyIn1 = 0.0f, bodyIn2 = 0.0f;  // the bank's last two inputs (its zeros at DC and Nyquist)
  float bodyFreq[kMaxBodyModes] = {};
  float bodyModesRate = 0.0f;
  float bodyLevel = 1.0f;  // the note's gain on the body's output, from the bank (voicing)
  float bodyCapHz = kBodyModeCapHz;  // after 0.2 s only modes up to here take input (set at voice start)
  float outputScale = 0.0054f;
  float keyGain = 1.0f;
  float peakFollower = 0.0f;
  AttackLayer fusion;
  const AttackBank* fusionBank = nullptr;
  uint8_t fusionActive = 0;
  float fusionLevel = 0.0f;
  float fusionGain = 1.0f;
  float fusionFadeTime = 0.06f;
  float outputGain = 1.0f;
  const VoicingProfile* profile = nullptr;
  std::atomic<float> brightness{1.0f};     // written by the parameter path, read at voice start
  std::atomic<float> attackFactor{1.0f};   // written by the parameter path, read at voice start
  std::atomic<float> releaseFactor{1.0f};  // written by the parameter path, read at release
  float cutoffBase = 0.0f;
  float level = 1.0f;
  uint8_t filterBypass = 0;
  Biquad toneFilterL;
  Biquad toneFilterR;

  // Grows every rail's capacity so that no voice start at this rate allocates.
  void reserveRails(float fs);

  // Moves everything that sounds (note state, strings, body, attack layer, filters) between
  // two voices and leaves each voice's links and settings in place. Allocates nothing: the
  // buffers change hands. The pool uses it to hand a stolen note to a fade slot.
  void exchangeSound(Voice& other) noexcept;

  void startVoice(int note, float velocity, int modeSolo, float level, float norm) noexcept;
  void setupStrings() noexcept;
  void beginRelease() noexcept;

  // Adds this voice's frames into outputs[0] (and outputs[1] when channelCount is 2).
  void renderVoice(float* const* outputs, int channelCount, int frames) noexcept;
  void voiceSample(float& left, float& right) noexcept;
  float stringSample(int i) noexcept;
  float bodyModesSample(float x) noexcept;

  // Tone-filter corner change with the near-Nyquist hysteresis.
  void updateToneBypass(float fc) noexcept;
};

// Per-key voicing tables, indexed by the note clamped to 21..108.
float keyGainSoft(int note) noexcept;
float keyGainLoud(int note) noexcept;
float attackLevelDb(int note) noexcept;  // 99: no attack layer

}  // namespace oblanto
