#pragma once

#include <cstdint>

// The thirteen parameters of the instrument and its two factory presets.
namespace oblanto {

enum EParams : int {
  kVolume = 0,
  kReverbWet,
  kFilterCutoff,
  kAttack,
  kRelease,
  kBrightness,
  kDamperNoise,
  kPedalNoise,
  kMode,
  kInharmonicity,
  kStringLength,
  kStrikePoint,
  kUnisonWidth,
  kNumParams
};

enum ParamKind : int32_t { kKindContinuous = 0, kKindPercentage = 1, kKindFrequency = 2, kKindChoice = 3 };

struct ParamSpec {
  const char* identifier;  // "Volume", "ReverbWet", ... (the k-less identifier)
  const char* shortName;   // slider caption
  const char* fullName;    // registered name
  const char* unit;
  double defaultValue;
  double minValue;
  double maxValue;
  double step;
  const char* group;
  int32_t kind;
  int32_t shape;  // kind 0 only: 3 = power curve with exponent 3, else linear
};

extern const ParamSpec kParamSpecs[kNumParams];

inline constexpr int kNumPresets = 2;
struct FactoryPreset {
  const char* name;
  double values[kNumParams];
};
extern const FactoryPreset kFactoryPresets[kNumPresets];

// The index of a parameter given its identifier ("ReverbWet"), or -1.
int paramIndexForIdentifier(const char* identifier) noexcept;

}  // namespace oblanto
