#pragma once

#include <cstdint>

#include "engine/constants.h"

namespace oblanto {

// A fitted dispersion chain of one (note, rate): what the design cache stores.
struct StringDesign {
  float coeffs[kMaxAllpassSections] = {};
  int32_t count = 0;       // sections used, 0..23
  float delay = 0.0f;      // fitted fractional loop delay, samples
  float rmsError = 0.0f;   // weighted RMS phase error, radians
};

// The prepared coefficients of one string of one note. Plain value, copied whole.
struct NoteModel {
  float allpass[kMaxAllpassSections] = {};  // 0..allpassCount-2 dispersion, last = tuning section
  int32_t allpassCount = 0;
  int32_t loopDelay = 1;
  int32_t delayA = 1;
  int32_t delayB = 1;
  int32_t tapA = 1;
  int32_t tapB = 1;
  float lossGain = 0.9995f;
  float lossPole = 0.0f;
  float f0 = 0.0f;
};

}  // namespace oblanto
