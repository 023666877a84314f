#pragma once

#include <cstdint>

#include "engine/fusion_note.h"

// Design of the fusion layer's loops, per note, ahead of time on the preparation worker.
namespace oblanto {

bool designFusionNote(FusionNote& entry, float f0, float t60, float baseInharmonicity,
                      float brightness, float fs, float stringLength, float inharmonicityFactor,
                      float unisonWidth);

bool designFusionString(FusionString& s, float f, float t60max, float brightness, float B, float fs);

// How many fusion loops have been designed in this process, on any thread (a voice start
// designs none).
long fusionDesignsRun() noexcept;

float loopResonance(const float* taps, int order, int delay, float startHz, float fs);

// Writes a shaped, high-passed noise burst into buffer; returns the number of samples.
int makeExcitationBurst(float* buffer, int capacity, float f, float burstMs, float fs,
                        long long seed) noexcept;

// Fills every key of a fusion bank for the design parameters (x, L, u, c) at rate fs.
void buildFusionBank(FusionBank& bank, const float params[4], float fs);

}  // namespace oblanto
