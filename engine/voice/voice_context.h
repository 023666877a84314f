#pragma once

#include <atomic>
#include <cstdint>

#include "engine/constants.h"

namespace oblanto {

struct StringBank;
struct AttackBank;

// What every voice shares with the engine: owned by the voice pool and handed to each voice
// at its prepare. The audio thread writes the pedal, the fusion amount and the banks in use
// (the control thread too, at a reset while no block renders); the parameter path writes the
// atomic factors from the editor or control thread.
struct VoiceContext {
  uint8_t pedalDown = 0;                    // the sustain pedal is down
  float fusionAmount = kFusionAmount;       // KS fusion: how much of the key exciter enters the strings (0: off)
  const StringBank* stringBank = nullptr;   // the string bank in use, or none
  const AttackBank* attackBank = nullptr;   // the attack-layer bank in use, or none
  std::atomic<float> strikePoint{0.12f};    // kStrikePoint/100, read at a voice start
  std::atomic<float> brightness{1.0f};      // kBrightness/100·1.9 + 0.1, read at a voice start and by the render
  std::atomic<float> attackFactor{1.0f};    // kAttack over the voicing's reference, read at a voice start
  std::atomic<float> releaseFactor{1.0f};   // kRelease over the voicing's reference, read at a release
};

}  // namespace oblanto
