#pragma once

#include <cstdint>

#include "engine/constants.h"

// Up to sixteen strings side by side, one per lane, as StringLanes runs them: everything the
// per-sample step reads and writes, laid out lane by lane so that a SIMD register holds the
// same quantity of several strings. Plain data; the strings' own state goes in at the start of
// a run and back at its end.
namespace oblanto {

inline constexpr int kLanePackWidth = 16;
// The longest run of samples whose waves arriving at rail A's end are read ahead in one go.
inline constexpr int kLaneRunFrames = 32;
// The packs that every voice's and fade slot's strings fill at most.
inline constexpr int kMaxStringPacks =
    ((kVoiceCount + kStealFadeSlots) * kStringsPerVoice + kLanePackWidth - 1) / kLanePackWidth;

struct alignas(64) StringLanePack {
  static constexpr int W = kLanePackWidth;
  int lanes = 0;     // lanes in use; the others idle (their chain passes its input through)
  int sections = 0;  // the longest chain of the lanes in use
  int frames = 0;
  // The longest runs the lanes in use allow (see StringLaneKernel::run), 1..kLaneRunFrames:
  // of the waves read ahead at rail A's end, and of the rails' steps taken lane by lane.
  int runLimit = kLaneRunFrames;
  int railRunLimit = kLaneRunFrames;

  // The dispersion chains (an unused section is 1, which passes its input through exactly).
  alignas(64) float coef[kMaxAllpassSections][W];
  alignas(64) float state[kMaxAllpassSections][W];
  // The loss filters and the loop DC blocker: (1 − pole)·gain of the brightness low-pass,
  // its pole, 1 − pole and pole of the decay low-pass, their memories, the DC blocker's pole
  // and memories.
  alignas(64) float brightGain[W];
  alignas(64) float brightPole[W];
  alignas(64) float decayKeep[W];
  alignas(64) float decayPole[W];
  alignas(64) float loss1[W];
  alignas(64) float loss2[W];
  alignas(64) float dcCoef[W];
  alignas(64) float dcIn[W];
  alignas(64) float dcOut[W];
  // The hammer's contact and the felt's constants.
  alignas(64) float compression[W];
  alignas(64) float velocity[W];
  alignas(64) float force[W];
  alignas(64) float maxCompression[W];
  alignas(64) float forceAtMax[W];
  alignas(64) float exponent[W];
  alignas(64) float stiffness[W];
  alignas(64) float unloadExponent[W];
  alignas(64) float invMass[W];
  // The rails and the positions in them.
  float* railA[W];
  float* railB[W];
  int32_t lenA[W];
  int32_t lenB[W];
  int32_t posA[W];
  int32_t posB[W];
  int32_t tapA[W];
  int32_t tapB[W];
  // Per lane, per sample: the end reflection and the exciter's injection in, the output out.
  const float* endReflection[W];
  const float* injection[W];
  float* out[W];
  // A run of samples, row k its k-th sample: the wave arriving at rail A's end, the end
  // reflection, the exciter's injection, what the bridge end sends into rail B, the string's
  // velocity at the strike point and what enters there.
  alignas(64) float runA[kLaneRunFrames][W];
  alignas(64) float runEnd[kLaneRunFrames][W];
  alignas(64) float runInj[kLaneRunFrames][W];
  alignas(64) float runV0[kLaneRunFrames][W];
  alignas(64) float runVs[kLaneRunFrames][W];
  alignas(64) float runInject[kLaneRunFrames][W];
  // The same run lane by lane (row l lane l's samples), where the instruction set takes a
  // lane's stretch in one register: the waves arriving at rail A's end and what the bridge
  // end sends into rail B, for the output.
  alignas(64) float laneA[W][kLaneRunFrames];
  alignas(64) float laneV0[W][kLaneRunFrames];
  // Lane by lane, what rail A and rail B held at the strike point before each sample's push
  // of a run taken with the hammers clear, so that the run can be taken back exactly.
  alignas(64) float strikeA[W][kLaneRunFrames];
  alignas(64) float strikeB[W][kLaneRunFrames];
  // Scratch of one sample.
  alignas(64) float vs[W];
  alignas(64) float inj[W];
  alignas(64) float inject[W];
  int32_t ia[W];
  int32_t ib[W];
};

}  // namespace oblanto
