#pragma once

#include <cstdint>

#include "engine/constants.h"

// The output stage of up to sixteen voices side by side, one per lane: for a chunk, the
// amplitude of the held or released path, the 2 ms attack ramp, the gains, the tone filters,
// the DC blockers, the smoothed weights, the key gain and the peak follower. A voice's output
// stage is a chain of short recurrences from one sample to the next; one voice after another
// waits on them, ten side by side do not. While a voice's attack layer sounds, its samples
// are crossfaded in: through its first 18 ms at the crossfade's start, later with the
// crossfade's sines and cosines the voice works out for the chunk (Voice::prepareAttackMix).
// A voice that fades out in a steal slot takes its own loop; so does one that ends within the
// chunk: the lanes only tell that it would, and its own loop takes the chunk again from the
// state its lane started from. Plain data, filled by Voice::toOutputLane, read back by
// fromOutputLane.
namespace oblanto {

struct alignas(64) VoiceOutputLanes {
  static constexpr int W = 16;
  int lanes = 0;

  // Per lane, fixed over the chunk (0 or 1 for the switches).
  alignas(64) float released[W];   // the released path (else the held one)
  alignas(64) float pedalHeld[W];  // held by the pedal alone: the 8 s fade
  alignas(64) float keyUp[W];      // the key is up (a held voice may end)
  alignas(64) float filtered[W];   // the tone filters are in (not bypassed)
  alignas(64) float pedalFadeStep[W];
  alignas(64) float releaseGainDecay[W];
  alignas(64) float releaseDecay[W];
  alignas(64) float attackStep[W];
  alignas(64) float velocityCurve[W];
  alignas(64) float outputGain[W];
  alignas(64) float bodyLevel[W];
  alignas(64) float invGainDivisor[W];
  alignas(64) float outDcCoef[W];
  alignas(64) float keyGain[W];
  alignas(64) float invFs[W];
  alignas(64) float invChannels[W];
  alignas(64) float peakDecay[W];
  alignas(64) float weightSmoothCoef[W];
  alignas(64) float registerGain[W];
  alignas(64) float chordWeight[W];
  alignas(64) float b0L[W], b1L[W], b2L[W], a1L[W], a2L[W];
  alignas(64) float b0R[W], b1R[W], b2R[W], a1R[W], a2R[W];
  // Per lane, the state the chunk carries on.
  alignas(64) float pedalFade[W];
  alignas(64) float releaseGain[W];
  alignas(64) float envelope[W];
  alignas(64) float currentAmp[W];
  alignas(64) float attackRamp[W];
  alignas(64) float registerGainSmoothed[W];
  alignas(64) float chordWeightSmoothed[W];
  alignas(64) float x1L[W], x2L[W], y1L[W], y2L[W];
  alignas(64) float x1R[W], x2R[W], y1R[W], y2R[W];
  alignas(64) float dcInL[W], dcOutL[W], dcInR[W], dcOutR[W];
  alignas(64) float ageSeconds[W];
  alignas(64) float peakFollower[W];
  alignas(64) float ends[W];  // the voice would end within the chunk (nonzero)
  // The attack layer: per lane, the chunk's first samples that mix it in (0 for none), its
  // level, and where the voice keeps the layer's samples and (while the crossfade turns
  // within the chunk) the crossfade's sines and cosines. attackMixed: some lane mixes the
  // layer in; attackTurning: some lane's crossfade turns.
  bool attackMixed = false;
  bool attackTurning = false;
  alignas(64) float attackFrames[W];
  alignas(64) float attackGain[W];
  const float* attackOf[W];
  const float* attackSinOf[W];
  const float* attackCosOf[W];
  // Per lane, the voice's body output over the chunk (kVoiceChunkFrames samples), which the
  // step first gathers into `body`, sample by sample.
  const float* bodyOf[W];
  // Per sample: the body's output in, the two channels out (already divided by the channels).
  alignas(64) float body[kVoiceChunkFrames][W];
  alignas(64) float left[kVoiceChunkFrames][W];
  alignas(64) float right[kVoiceChunkFrames][W];
  // Per sample, the attack layer's rows (gathered only while some lane mixes it in, and the
  // crossfade's only while one turns).
  alignas(64) float attack[kVoiceChunkFrames][W];
  alignas(64) float attackSin[kVoiceChunkFrames][W];
  alignas(64) float attackCos[kVoiceChunkFrames][W];

  // Runs the lanes in use over `frames` samples (1..kVoiceChunkFrames), in registers of the
  // instruction set the strings run on (SSE2, AVX2 or AVX-512, all giving the same bits).
  // Audio thread.
  void process(int frames) noexcept;
  // The lanes to a register of that instruction set: the lanes are filled up to a multiple of it.
  static int groupWidth() noexcept;
};

}  // namespace oblanto
