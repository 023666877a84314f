#include "engine/strings/string_lanes.h"

#include <algorithm>
#include <atomic>

#include "engine/strings/string_lane_pack.h"

namespace oblanto {

#if defined(__x86_64__)
void runStringLanesSse2(StringLanePack* packs, int count, int frames) noexcept;
void runStringLanesAvx2(StringLanePack* packs, int count, int frames) noexcept;
void runStringLanesAvx512(StringLanePack* packs, int count, int frames) noexcept;
#endif

namespace {

using InstructionSet = StringLanes::InstructionSet;

InstructionSet widestAvailable() noexcept {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl")) {
    return InstructionSet::Avx512;
  }
  if (__builtin_cpu_supports("avx2")) return InstructionSet::Avx2;
  return InstructionSet::Sse2;
#else
  return InstructionSet::Scalar;
#endif
}

// Chosen once at start-up; a test may choose another between renders.
std::atomic<InstructionSet> gInstructionSet{widestAvailable()};

constexpr int kMaxJobs = (kVoiceCount + kStealFadeSlots) * kStringsPerVoice;
constexpr int kMaxPacks = (kMaxJobs + kLanePackWidth - 1) / kLanePackWidth;

}  // namespace

StringLanes::InstructionSet StringLanes::instructionSet() noexcept {
  return gInstructionSet.load(std::memory_order_relaxed);
}

bool StringLanes::available(InstructionSet set) noexcept {
  const InstructionSet widest = widestAvailable();
  if (set == InstructionSet::Scalar) return true;
  if (widest == InstructionSet::Scalar) return false;
  return static_cast<int>(set) <= static_cast<int>(widest);
}

void StringLanes::useForTesting(InstructionSet set) noexcept {
  if (available(set)) gInstructionSet.store(set, std::memory_order_relaxed);
}

void StringLanes::process(const StringJob* jobs, int count, int frames) noexcept {
  const InstructionSet set = instructionSet();
  if (set == InstructionSet::Scalar || frames > kVoiceChunkFrames || count > kMaxJobs) {
    for (int j = 0; j < count; ++j) runScalar(jobs[j], frames);
    return;
  }
  runPacked(jobs, count, frames, set);
}

// The packed run: the sounding strings sorted by the length of their chains (so that a pack's
// lanes wait on one another as little as possible), sixteen to a pack, their state into the
// packs, the step for the chosen instruction set, and their state back.
void StringLanes::runPacked(const StringJob* jobs, int count, int frames, InstructionSet set) noexcept {
  int order[kMaxJobs];
  int sounding = 0;
  for (int j = 0; j < count; ++j) {
    const StringLoop& s = *jobs[j].loop;
    if (s.railALength_ <= 0 || s.railBLength_ <= 0 || s.railA_.size() < static_cast<size_t>(s.railALength_) ||
        s.railB_.size() < static_cast<size_t>(s.railBLength_)) {
      for (int n = 0; n < frames; ++n) jobs[j].out[n] = 0.0f;  // a silent string
      continue;
    }
    // Insertion by section count, longest first.
    int k = sounding++;
    while (k > 0 && jobs[order[k - 1]].loop->allpassCount_ < s.allpassCount_) {
      order[k] = order[k - 1];
      --k;
    }
    order[k] = j;
  }
  if (sounding == 0) return;

  StringLanePack packs[kMaxPacks];
  const int packCount = (sounding + kLanePackWidth - 1) / kLanePackWidth;
  for (int q = 0; q < packCount; ++q) {
    StringLanePack& p = packs[q];
    p.lanes = 0;
    // The lanes fill their chains only as far as the pack's longest one.
    p.sections = 0;
    for (int slot = q * kLanePackWidth; slot < sounding && slot < (q + 1) * kLanePackWidth; ++slot) {
      p.sections = std::max(p.sections, std::clamp(jobs[order[slot]].loop->allpassCount_, 0, kMaxAllpassSections));
    }
    p.frames = frames;
    p.runLimit = kLaneRunFrames;
    p.railRunLimit = kLaneRunFrames;
    for (int l = 0; l < kLanePackWidth; ++l) {
      const int slot = q * kLanePackWidth + l;
      if (slot < sounding) {
        pack(p, l, jobs[order[slot]]);
        ++p.lanes;
      } else {
        idle(p, l, set == InstructionSet::Avx512);
      }
    }
  }

  switch (set) {
#if defined(__x86_64__)
    case InstructionSet::Avx512:
      runStringLanesAvx512(packs, packCount, frames);
      break;
    case InstructionSet::Avx2:
      runStringLanesAvx2(packs, packCount, frames);
      break;
    case InstructionSet::Sse2:
      runStringLanesSse2(packs, packCount, frames);
      break;
#endif
    default:
      break;
  }

  for (int q = 0; q < packCount; ++q) {
    for (int l = 0; l < packs[q].lanes; ++l) unpack(packs[q], l, jobs[order[q * kLanePackWidth + l]]);
  }
}

void StringLanes::pack(StringLanePack& p, int l, const StringJob& job) noexcept {
  StringLoop& s = *job.loop;
  const HammerContact& h = *job.contact;
  const FeltConstants& felt = *job.felt;
  const int sections = s.allpassCount_;
  for (int j = 0; j < p.sections; ++j) {
    p.coef[j][l] = j < sections ? s.allpass_[j] : 1.0f;
    p.state[j][l] = j < sections ? s.allpassState_[j] : 0.0f;
  }
  p.brightGain[l] = (1.0f - s.brightnessPole_) * s.lossGain_;
  p.brightPole[l] = s.brightnessPole_;
  p.decayKeep[l] = 1.0f - s.decayPole_;
  p.decayPole[l] = s.decayPole_;
  p.loss1[l] = s.lossState1_;
  p.loss2[l] = s.lossState2_;
  p.dcCoef[l] = job.loopDcCoef;
  p.dcIn[l] = s.dcIn_;
  p.dcOut[l] = s.dcOut_;
  p.compression[l] = h.compression;
  p.velocity[l] = h.velocity;
  p.force[l] = h.force;
  p.maxCompression[l] = h.maxCompression;
  p.forceAtMax[l] = h.forceAtMax;
  p.exponent[l] = felt.exponent;
  p.stiffness[l] = felt.stiffness;
  p.unloadExponent[l] = felt.unloadExponent;
  p.invMass[l] = felt.invMass;
  p.railA[l] = s.railA_.data();
  p.railB[l] = s.railB_.data();
  p.lenA[l] = s.railALength_;
  p.lenB[l] = s.railBLength_;
  p.posA[l] = s.railAPos_;
  p.posB[l] = s.railBPos_;
  p.tapA[l] = s.tapA_;
  p.tapB[l] = s.tapB_;
  // A wave written at rail A's far end or pushed at the strike point arrives at its end
  // lenA − tapA + 1 samples later at the soonest: the longest run whose inputs can be read ahead.
  const int32_t ahead = s.railALength_ - s.tapA_ + 1;
  if (ahead < p.runLimit) p.runLimit = ahead < 1 ? 1 : ahead;
  // What the strike point pushes into rail B arrives at its end lenB − tapB + 1 samples later:
  // the longest run whose rail steps can go lane by lane before the hammers' pushes.
  const int32_t railAhead = s.railBLength_ - s.tapB_ + 1;
  if (railAhead < p.railRunLimit) p.railRunLimit = railAhead < 1 ? 1 : railAhead;
  p.endReflection[l] = job.endReflection;
  p.injection[l] = job.injection;
  p.out[l] = job.out;
}

// A lane with no string: a chain that passes its input through, no loss, the hammer clear,
// zeros in and out (the per-lane steps do not visit it). With stagedRows the run's staging
// writes the rows of rail A's end, the end reflection and the injection of every lane, idle
// ones with zeros, so only the strike point's velocities are cleared here.
void StringLanes::idle(StringLanePack& p, int l, bool stagedRows) noexcept {
  for (int j = 0; j < p.sections; ++j) {
    p.coef[j][l] = 1.0f;
    p.state[j][l] = 0.0f;
  }
  p.brightGain[l] = p.brightPole[l] = p.decayKeep[l] = p.decayPole[l] = 0.0f;
  p.loss1[l] = p.loss2[l] = p.dcCoef[l] = p.dcIn[l] = p.dcOut[l] = 0.0f;
  p.compression[l] = -1.0f;
  p.velocity[l] = p.force[l] = p.maxCompression[l] = p.forceAtMax[l] = 0.0f;
  p.exponent[l] = p.stiffness[l] = p.unloadExponent[l] = 1.0f;
  p.invMass[l] = 0.0f;
  p.vs[l] = p.inj[l] = p.inject[l] = 0.0f;
  if (stagedRows) {
    for (int k = 0; k < kLaneRunFrames; ++k) p.runVs[k][l] = 0.0f;
  } else {
    for (int k = 0; k < kLaneRunFrames; ++k) p.runA[k][l] = p.runEnd[k][l] = p.runInj[k][l] = p.runVs[k][l] = 0.0f;
  }
}

void StringLanes::unpack(const StringLanePack& p, int l, const StringJob& job) noexcept {
  StringLoop& s = *job.loop;
  HammerContact& h = *job.contact;
  for (int j = 0; j < s.allpassCount_; ++j) s.allpassState_[j] = p.state[j][l];
  s.lossState1_ = p.loss1[l];
  s.lossState2_ = p.loss2[l];
  s.dcIn_ = p.dcIn[l];
  s.dcOut_ = p.dcOut[l];
  s.railAPos_ = p.posA[l];
  s.railBPos_ = p.posB[l];
  h.compression = p.compression[l];
  h.velocity = p.velocity[l];
  h.force = p.force[l];
  h.maxCompression = p.maxCompression[l];
  h.forceAtMax = p.forceAtMax[l];
}

// Each sample: the wave read from rail A passes the dispersion chain, the brightness and decay
// low-passes and the loop DC blocker, reflects at the bridge end (by the damper's end
// reflection) into rail B, and what rail B brings back enters rail A inverted at the far end.
// The string's velocity at the strike point meets the hammer's felt, whose force, with the
// key exciter's signal, then pushes both rails there.
void StringLanes::runScalar(const StringJob& job, int frames) noexcept {
  StringLoop& s = *job.loop;
  const int32_t lenA = s.railALength_;
  const int32_t lenB = s.railBLength_;
  if (lenA <= 0 || lenB <= 0 || s.railA_.size() < static_cast<size_t>(lenA) ||
      s.railB_.size() < static_cast<size_t>(lenB)) {
    for (int n = 0; n < frames; ++n) job.out[n] = 0.0f;
    return;
  }
  float* const railA = s.railA_.data();
  float* const railB = s.railB_.data();
  HammerContact& hammer = *job.contact;
  const FeltConstants& felt = *job.felt;
  const int sections = s.allpassCount_;
  const float lossGain = s.lossGain_;
  const float brightnessPole = s.brightnessPole_;
  const float decayPole = s.decayPole_;
  const float dcCoef = job.loopDcCoef;

  for (int n = 0; n < frames; ++n) {
    const float a = railA[s.railAPos_];
    const float b = railB[s.railBPos_];

    // Dispersion: first-order allpasses in a chain, the tuning section last.
    float x = a;
    for (int j = 0; j < sections; ++j) {
      const float c = s.allpass_[j];
      const float y = c * x + s.allpassState_[j];
      s.allpassState_[j] = x - c * y;
      x = y;
    }

    // Brightness and decay low-passes, then the loop DC blocker.
    s.lossState1_ = (1.0f - brightnessPole) * lossGain * x + brightnessPole * s.lossState1_;
    s.lossState2_ = (1.0f - decayPole) * s.lossState1_ + decayPole * s.lossState2_;
    const float d = s.lossState2_ - s.dcIn_ + dcCoef * s.dcOut_;
    s.dcIn_ = s.lossState2_;
    s.dcOut_ = d;

    // Bridge end into rail B, far end back into rail A with the sign inverted.
    const float v0 = -job.endReflection[n] * d;
    railB[s.railBPos_] = v0;
    if (++s.railBPos_ >= lenB) s.railBPos_ = 0;
    railA[s.railAPos_] = -b;
    if (++s.railAPos_ >= lenA) s.railAPos_ = 0;

    job.out[n] = a - v0;

    // The string's velocity at the strike point, the felt's force, and what enters there.
    int32_t ia = s.railAPos_ - s.tapA_;
    if (ia < 0) ia += lenA;
    int32_t ib = s.railBPos_ - s.tapB_;
    if (ib < 0) ib += lenB;
    const float vs = railA[ia] + railB[ib];
    const float forceSum = feltStrike(hammer, vs, felt);
    const float inject = forceSum * 0.125f * 0.5f + job.injection[n];
    railA[ia] += inject;
    railB[ib] += inject;
  }
}

}  // namespace oblanto
