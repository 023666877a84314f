#pragma once

#include <cstdint>

#include "engine/constants.h"

namespace oblanto {

// One designed Karplus-Strong loop of the attack layer.
struct AttackLoopDesign {
  int32_t valid = 0;
  int32_t delay = 0;                 // integer loop delay, samples, >= 2 when valid
  int32_t order = 0;                 // FIR order; order + 1 taps, at most 129
  float taps[kAttackMaxTaps] = {};   // entries above order are 0
  float frequency = 0.0f;            // target frequency, Hz
};

// The attack-layer design of one note.
struct AttackNote {
  int32_t loopCount = 0;             // 2 below 250 Hz, else 3; 0: no design
  float detuneCents[3] = {};
  float gain[3] = {1.0f, 1.0f, 1.0f};
  AttackLoopDesign loops[3];
  uint8_t lowBoost = 0;
  float offsetHz[3] = {};
};

// The attack-layer designs of every key, tagged with what they were built for.
struct AttackBank {
  AttackNote notes[kKeyCount];
  float designParams[4] = {1.0f, 1.0f, 1.0f, 0.4f};  // inharm / L^4, length, unison, brightness 0..1
  float sampleRate = 0.0f;
};

}  // namespace oblanto
