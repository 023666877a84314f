#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/dsp/biquad.h"
#include "engine/constants.h"

// The stereo output bus: three-band tone EQ, peak compressor, Freeverb-style reverb network
// and a 144-sample look-ahead limiter. Audio thread only, except prepare/applyPreset/setWet
// which run while no block renders.
namespace oblanto {

struct BusPreset {
  float lowFreq, lowGainDb;
  float midFreq, midGainDb;
  float highFreq, highGainDb;
  float compRatio, compThresholdDb;
  float compAttackMs, compReleaseMs;
  float room, wet, width, damp;
  float rightSmooth;
};

inline constexpr BusPreset kBusPresets[2] = {
    {160, 4.5f, 950, 3.0f, 3200, -6, 1.0f, 0, 10, 220, 1.8f, 0.3f, 0.8f, 0.78f, 0.02f},  // PAD
    {130, 1.5f, 1100, 2.5f, 5200, -4, 1.0f, 0, 4, 150, 1.1f, 0.28f, 0.5f, 0.8f, 0.0f},   // SOLO
};

struct ReverbComb {
  std::vector<float> buffer;
  int32_t pos = 0;
  float filterState = 0.0f;
  float damp1 = 0.0f;
  float damp2 = 1.0f;
  float feedback = 0.0f;
};

struct ReverbAllpass {
  std::vector<float> buffer;
  int32_t pos = 0;
};

struct ReverbNetwork {
  ReverbComb combs[16];              // 0..7 side A, 8..15 side B
  ReverbAllpass allpasses[8];  // 0..3 side A in series, 4..7 side B
  float roomSize = 0.5f;
  float damp = 0.5f;
  float wet = 0.0f;            // 0..3
  float dryTarget = 2.0f;      // 0..2
  float width = 1.0f;
  float wet1Target = 0.0f, wet2Target = 0.0f;
  float wet1 = 0.0f, wet2 = 0.0f, dry = 2.0f;
  float mixCoef = 0.0f;
  float bloom = 0.0f;
  float bloomDecay = 0.9993f;  // per sample: a 30 ms time constant (0.9993 at 48 kHz)
  float dcCoef = 0.0f;
  float dcInA = 0.0f, dcInB = 0.0f, dcOutA = 0.0f, dcOutB = 0.0f;
  float sendCoef = 0.0f;
  float send1 = 0.0f, send2 = 0.0f;
};

// The right channel's smear of a voicing that asks for it (PAD): 0.85 of the sample plus 0.15
// of the sample 1/48000 s before it. At 48 kHz that is the previous sample; at other rates the
// delayed sample is interpolated between two, so the smear sounds the same at every rate.
class RightChannelSmear {
 public:
  static constexpr int kHistory = 16;  // 1/48000 s is 8 samples at 384 kHz
  void prepare(float fs) noexcept;
  void clear() noexcept;
  float process(float x) noexcept;
  // process for each of x[0..n-1] in turn, in place (n at most kMaxChunk): the history laid
  // out in a row with the chunk after it, so that no sample waits on the ring's indexing.
  static constexpr int kMaxChunk = 64;
  void processChunk(float* x, int n) noexcept;

 private:
  float history_[kHistory] = {};
  int pos_ = 0;       // where the next input goes
  int whole_ = 1;     // the delay in whole samples, 1..kHistory - 1
  float frac_ = 0.0f; // and the fraction of one more
};

class OutputBus {
 public:
  float sampleRate = kDefaultSampleRate;
  Biquad eqLowL, eqLowR, eqMidL, eqMidR, eqHighL, eqHighR;
  float compAttack = 0.0f, compRelease = 0.0f;
  float compRatio = 1.0f;
  float compThreshold = 1.0f;
  float compGain = 1.0f;
  ReverbNetwork network;
  RightChannelSmear rightSmear;
  float rightSmooth = 0.0f;  // > 0: the right channel is smeared
  float limCeiling = 0.966f;
  float limEnvelope = 0.0f;
  float limHold = 0.0f;
  float limGain = 1.0f;
  float limAttack = 0.0f, limRelease = 0.0f;
  float limHoldLength = 0.0f;
  float limDelayL[kLimiterLookahead] = {};
  float limDelayR[kLimiterLookahead] = {};
  int32_t limDelayPos = 0;

  // Sizes and clears the network for fs and derives its rate-dependent factors.
  void prepare(float fs);
  // Limiter factors for the stored rate; clears its envelope, hold, gain and delay lines.
  void resetLimiter() noexcept;
  void update() noexcept;
  void setWet(float x) noexcept;
  void applyPreset(const BusPreset& row) noexcept;
  void clearMemories() noexcept;
  // Tone-EQ and compressor memories cleared, compressor and limiter gains back to 1,
  // limiter delay line cleared (the mode switch's clean start).
  void clearToneAndDynamics() noexcept;
  // Every memory the signal passes through cleared (the network, the tone EQ, the wet DC
  // blockers, the smear, the compressor and the limiter): after a block with a non-finite
  // sample, whose NaN would otherwise stay in the EQ's memories for good.
  void clearAfterNonFinite() noexcept;
  void processBus(float* left, float* right, int n) noexcept;

 private:
  // All three passes over a chunk no longer than the shortest delay line.
  void processChunk(float* left, float* right, int n) noexcept;
};

}  // namespace oblanto
