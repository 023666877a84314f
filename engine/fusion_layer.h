#pragma once

#include <cstdint>
#include <vector>

#include "engine/biquad.h"
#include "engine/fusion_note.h"
#include "engine/limits.h"

// The voice-side fusion layer: up to three FIR-closed loops excited by noise bursts,
// followed by a fixed filter chain.
namespace oblanto {

struct FusionLoop {
  std::vector<float> ring;           // kFusionRingSize samples once prepared
  int32_t delay = 0;
  int32_t order = 0;
  float taps[kFusionMaxTaps] = {};
  int32_t writePos = 0;
  float gain = 0.0f;
  float gainTarget = 0.0f;
  float gainRate = 0.0f;
  int32_t gainCountdown = 0;
  int32_t gainInterval = 0;
  float dcIn = 0.0f;
  float dcOut = 0.0f;
};

struct FusionLayer {
  FusionLoop loops[3];
  uint8_t enabled = 0;
  int32_t loopCount = 0;
  float rate = 0.0f;
  float dcCoef = 0.0f;
  Biquad biquads[kFusionBiquads];
  Biquad finalBiquad;
  uint8_t finalEnabled = 0;
  std::vector<float> excitation[3];  // kFusionBurstCapacity samples once prepared
  int32_t excitationLength[3] = {};
  int32_t excitationPos[3] = {};
};

// Sets the rate, the nine fixed sections and the buffer sizes (grows only; never shrinks).
// Control thread: it may allocate.
void prepareFusionLayer(FusionLayer& layer, float fs);

// The rate and the nine fixed sections only; allocates nothing (a voice start whose layer was
// prepared at another rate).
void prepareFusionFilters(FusionLayer& layer, float fs) noexcept;

// Loads a note's design and writes the excitation bursts; returns whether the layer sounds.
// Allocates nothing once the layer has been prepared.
bool startFusionLayer(FusionLayer& layer, const FusionNote& note, float strength, float burstMs,
                      float decaySeconds, float tapScale) noexcept;

// One output sample of the layer.
float fusionSample(FusionLayer& layer) noexcept;

}  // namespace oblanto
