#pragma once

#include "engine/constants.h"

namespace oblanto {

// The resonant body modes every voice renders: 98 modes at rates above 30.9 kHz, fewer below,
// since a mode at or above 0.45·fs is left out.
//
// The bank takes the difference d = x[n] − x[n−2] of its input, and mode k is the resonator
// y = d + a1·y1 − a2·y2 (poles r·e^{±jw}, w = 2πf/fs) whose output is multiplied by
// outputGain[k]. With the zeros at DC and Nyquist a mode's skirts fall away on both sides,
// so closely spaced modes do not pile up in the bass and pull each other's peaks; and
// outputGain divides out the mode's own response at its frequency, |1 − e^{−2jw}| /
// |1 − a1·e^{−jw} + a2·e^{−2jw}|, so that every mode peaks at gain[k]·kBodyModePeak whatever
// its decay time and whatever the rate: the table gains are the modes' levels relative to one
// another.
struct BodyModeTable {
  int count = 0;
  float a1[kMaxBodyModes] = {};          // 2r·cos(2πf/fs)
  float a2[kMaxBodyModes] = {};          // r²
  float gain[kMaxBodyModes] = {};        // relative peak level
  float outputGain[kMaxBodyModes] = {};  // what the resonator's output is multiplied by
  float freq[kMaxBodyModes] = {};        // Hz
};

BodyModeTable buildBodyModes(float sampleRate);

}  // namespace oblanto
