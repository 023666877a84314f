#pragma once

#include "engine/limits.h"

namespace oblanto {

// The resonant body modes every voice renders: 98 modes for any rate.
struct BodyModeTable {
  int count = 0;
  float a1[kMaxBodyModes] = {};    // 2r·cos(2πf/fs)
  float a2[kMaxBodyModes] = {};    // r²
  float gain[kMaxBodyModes] = {};
  float freq[kMaxBodyModes] = {};  // Hz
};

BodyModeTable buildBodyModes(float sampleRate);

}  // namespace oblanto
