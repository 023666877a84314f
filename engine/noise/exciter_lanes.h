#pragma once

#include <cstdint>

// The key exciters' per-sample step for up to sixteen keys side by side in the wide
// registers of AVX2 (eight lanes) and AVX-512 (sixteen), built in files of their own and run
// only where the CPU has them. Each lane does, operation for operation, what the one-key step
// does (the build never contracts a multiply and an add), so every width gives the same bits.
namespace oblanto {

inline constexpr int kExciterMaxLanes = 16;
inline constexpr int kExciterChunkFrames = 64;

// The keys' state, one key to a lane, kept in arrays between chunks.
struct alignas(64) ExciterLaneState {
  alignas(64) double noisePhase[kExciterMaxLanes];
  alignas(64) double noiseStep[kExciterMaxLanes];
  alignas(64) float noisePrev[kExciterMaxLanes];
  alignas(64) float noiseNext[kExciterMaxLanes];
  alignas(64) uint32_t rngState[kExciterMaxLanes];
  alignas(64) float modGain[kExciterMaxLanes];
  alignas(64) float modR[kExciterMaxLanes];
  alignas(64) float modA1[kExciterMaxLanes];
  alignas(64) float modA2[kExciterMaxLanes];
  alignas(64) float modX1[kExciterMaxLanes];
  alignas(64) float modX2[kExciterMaxLanes];
  alignas(64) float modY1[kExciterMaxLanes];
  alignas(64) float modY2[kExciterMaxLanes];
  alignas(64) int32_t exciteCountdown[kExciterMaxLanes];
  alignas(64) float exciteLevel[kExciterMaxLanes];
  alignas(64) float smoothDirect[kExciterMaxLanes];
  alignas(64) float smoothEcho1[kExciterMaxLanes];
  alignas(64) float smoothEcho2[kExciterMaxLanes];
  alignas(64) float coefDirect[kExciterMaxLanes];
  alignas(64) float coefEcho1[kExciterMaxLanes];
  alignas(64) float coefEcho2[kExciterMaxLanes];
};

// One chunk of at most kExciterChunkFrames frames for the first `lanes` lanes of the state
// (8 or 16, as the function's width): d1[l] and d2[l] are lane l's two echo reads, out[l]
// where its samples go. Slow noise, modulation resonator, pulse and smoothing. Audio thread.
using ExciterLanesRun = void (*)(ExciterLaneState& s, int frames, const float* const* d1, const float* const* d2,
                                 float* const* out) noexcept;

#if defined(__x86_64__)
void runExciterLanesAvx2x8(ExciterLaneState& s, int frames, const float* const* d1, const float* const* d2,
                           float* const* out) noexcept;
void runExciterLanesAvx512x8(ExciterLaneState& s, int frames, const float* const* d1, const float* const* d2,
                             float* const* out) noexcept;
void runExciterLanesAvx512x16(ExciterLaneState& s, int frames, const float* const* d1, const float* const* d2,
                              float* const* out) noexcept;
#endif

}  // namespace oblanto
