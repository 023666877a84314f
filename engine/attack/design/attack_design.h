#pragma once

#include <cstdint>

#include "engine/attack/attack_bank.h"

// Design of the attack layer's loops, per note, ahead of time on the preparation worker.
namespace oblanto {

bool designAttackNote(AttackNote& entry, float f0, float t60, float baseInharmonicity,
                      float brightness, float fs, float stringLength, float inharmonicityFactor,
                      float unisonWidth);

bool designAttackLoop(AttackLoopDesign& s, float f, float t60max, float brightness, float B, float fs);

// How many attack-layer loops have been designed in this process, on any thread (a voice start
// designs none).
long attackDesignsRun() noexcept;

float loopResonance(const float* taps, int order, int delay, float startHz, float fs);

// Writes a shaped, high-passed noise burst into buffer; returns the number of samples.
int makeExcitationBurst(float* buffer, int capacity, float f, float burstMs, float fs,
                        long long seed) noexcept;

// Fills every key of a attack-layer bank for the design parameters (x, L, u, c) at rate fs:
// copied from the banks made at build time where there is one (the default controls at a
// common rate), else designed.
void buildAttackBank(AttackBank& bank, const float params[4], float fs);
// The same, always designed.
void designAttackBank(AttackBank& bank, const float params[4], float fs);

}  // namespace oblanto
