#pragma once

#include <atomic>
#include <cstdint>

#include "engine/constants.h"

// Damper noise of released keys and the sustain pedal's thump: eight slots of filtered
// noise with an optional decaying sine.
namespace oblanto {

struct NoiseEvent {
  uint8_t active = 0;
  float amp = 0.0f;
  float decay = 0.0f;
  float env = 0.0f;
  float envCoef = 0.0f;
  float svfF = 0.0f;
  float svfDamp = 1.0f;
  float svfLow = 0.0f, svfBand = 0.0f;
  float lp = 0.0f;
  float lpCoef = 0.0f;
  float toneAmp = 0.0f, toneDecay = 0.0f, tonePhase = 0.0f, toneInc = 0.0f, toneLevel = 0.0f;
  float gainL = 0.0f, gainR = 0.0f;
};

class MechanicalNoise {
 public:
  NoiseEvent slots[kNoiseSlots];
  int32_t nextSlot = 0;
  float sampleRate = kDefaultSampleRate;
  uint32_t rngState = 0x9E3779B9u;
  std::atomic<float> damperLevel{0.0f};  // written by the parameter path
  std::atomic<float> pedalLevel{0.0f};   // written by the parameter path

  void clearSlots() noexcept;
  void startEvent(int slot, float centreHz, float q, float decaySeconds, float lowpassHz) noexcept;
  // Adds the active events into left and right; with right null both sides go to left.
  void renderNoise(float* left, float* right, int n) noexcept;
};

}  // namespace oblanto
