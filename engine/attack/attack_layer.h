#pragma once

#include <cstdint>
#include <vector>

#include "engine/dsp/biquad.h"
#include "engine/attack/attack_bank.h"
#include "engine/constants.h"

// The voice-side attack layer: up to three FIR-closed loops excited by noise bursts,
// followed by a fixed filter chain.
namespace oblanto {

struct AttackLoop {
  std::vector<float> ring;           // kAttackRingSize samples once prepared
  int32_t delay = 0;
  int32_t order = 0;
  float taps[kAttackMaxTaps] = {};
  int32_t writePos = 0;
  float gain = 0.0f;
  float gainTarget = 0.0f;
  float gainRate = 0.0f;
  int32_t gainCountdown = 0;
  int32_t gainInterval = 0;
  float dcIn = 0.0f;
  float dcOut = 0.0f;
};

struct AttackLayer {
  AttackLoop loops[3];
  uint8_t enabled = 0;
  int32_t loopCount = 0;
  float rate = 0.0f;
  float dcCoef = 0.0f;
  Biquad biquads[kAttackBiquads];
  Biquad finalBiquad;
  uint8_t finalEnabled = 0;
  std::vector<float> excitation[3];  // kAttackBurstCapacity samples once prepared
  int32_t excitationLength[3] = {};
  int32_t excitationPos[3] = {};
};

// Sets the rate, the nine fixed sections and the buffer sizes (grows only; never shrinks).
// Control thread: it may allocate.
void prepareAttackLayer(AttackLayer& layer, float fs);

// The rate and the nine fixed sections only; allocates nothing (a voice start whose layer was
// prepared at another rate).
void prepareAttackFilters(AttackLayer& layer, float fs) noexcept;

// Loads a note's design and writes the excitation bursts; returns whether the layer sounds.
// Allocates nothing once the layer has been prepared.
bool startAttackLayer(AttackLayer& layer, const AttackNote& note, float strength, float burstMs,
                      float decaySeconds, float tapScale) noexcept;

// One output sample of the layer.
float attackLayerSample(AttackLayer& layer) noexcept;

}  // namespace oblanto
