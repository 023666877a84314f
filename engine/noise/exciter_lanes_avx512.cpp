// The key exciters' step for AVX-512 (built with -mavx512f/bw/dq/vl, run only where the CPU
// has them): sixteen keys a register, or eight in half of one.
#if defined(__x86_64__)
#include "engine/noise/exciter_lanes_kernel.h"

namespace oblanto {

void runExciterLanesAvx512x8(ExciterLaneState& s, int frames, const float* const* d1, const float* const* d2,
                             float* const* out) noexcept {
  ExciterLaneKernel<8>::run(s, frames, d1, d2, out);
}

void runExciterLanesAvx512x16(ExciterLaneState& s, int frames, const float* const* d1, const float* const* d2,
                              float* const* out) noexcept {
  ExciterLaneKernel<16>::run(s, frames, d1, d2, out);
}

}  // namespace oblanto
#endif
