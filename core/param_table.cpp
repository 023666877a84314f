/*
 * Holds the constant tables from which the instrument sets up its parameters and factory presets,
 * and finds a parameter's index by its identifier. Position is the only link between the tables
 * and EParams, so a parameter added or moved there must be added or moved in both tables.
 */
#include "core/param_table.h"

#include <cstring>

namespace oblanto {

// The numbers in a row are default, minimum, maximum and step: Release starts at 750 ms within 150
// to 3000.
const ParamSpec kParamSpecs[kNumParams] = {
    {"Volume", "音量", "音量 (Volume)", "dB", 0, -24, 18, 0.1, "输出与音色", kKindContinuous, 0},
    {"ReverbWet", "混响量", "混响量 (OutputBus Wet)", "%", 35, 0, 100, 0, "输出与音色", kKindPercentage, 0},
    {"FilterCutoff", "低通截止", "低通截止 (Filter Cutoff)", "Hz", 5800, 800, 10000, 10, "输出与音色", kKindFrequency, 0},
    {"Attack", "起音时间", "起音时间 (Attack)", "ms", 3.0, 2.6, 12, 0.1, "输出与音色", kKindContinuous, 3},
    {"Release", "释放时间", "释放时间 (Release)", "ms", 750, 150, 3000, 1, "输出与音色", kKindContinuous, 3},
    {"Brightness", "泛音亮度", "泛音亮度 (Brightness)", "%", 40, 10, 90, 0, "输出与音色", kKindPercentage, 0},
    {"DamperNoise", "制音器噪声", "制音器噪声 (Damper Noise)", "%", 0, 0, 100, 0, "物理与弦组", kKindPercentage, 0},
    {"PedalNoise", "踏板噪声", "踏板噪声 (Pedal Noise)", "%", 0, 0, 100, 0, "物理与弦组", kKindPercentage, 0},
    {"Mode", "模式", "模式 (Mode)", "", 1, 0, 1, 1, "输出与音色", kKindChoice, 0},
    {"Inharmonicity", "泛音拉伸", "泛音拉伸 (Inharmonicity)", "%", 100, 0, 200, 0, "物理与弦组", kKindPercentage, 0},
    {"StringLength", "弦长", "弦长 (String Length)", "%", 100, 60, 140, 0, "物理与弦组", kKindPercentage, 0},
    {"StrikePoint", "击弦位置", "击弦位置 (Strike Point)", "%", 12, 6, 22, 0, "物理与弦组", kKindPercentage, 0},
    {"UnisonWidth", "弦组失谐", "弦组失谐 (Unison Width)", "%", 100, 0, 300, 0, "物理与弦组", kKindPercentage, 0},
};

// Plain values in EParams order; the ninth is the mode, 1 for SOLO and 0 for PAD. The first preset
// equals the parameter defaults.
const FactoryPreset kFactoryPresets[kNumPresets] = {
    {"Ember - 澄辉·流萤", {0, 35, 5800, 3.0, 750, 40, 0, 0, 1, 100, 100, 12, 100}},
    {"Spring - 岚汐·漫雾", {0, 62, 2800, 4.0, 850, 25, 0, 0, 0, 100, 100, 12, 100}},
};

// Matches the whole identifier, case included; null gives -1.
int paramIndexForIdentifier(const char* identifier) noexcept {
  if (!identifier) return -1;
  for (int i = 0; i < kNumParams; ++i) {
    if (std::strcmp(kParamSpecs[i].identifier, identifier) == 0) return i;
  }
  return -1;
}

}  // namespace oblanto
