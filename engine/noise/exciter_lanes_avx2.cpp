// The key exciters' step for AVX2 (built with -mavx2, run only where the CPU has it): eight
// keys a register.
#if defined(__x86_64__)
#include "engine/noise/exciter_lanes_kernel.h"

namespace oblanto {

void runExciterLanesAvx2x8(ExciterLaneState& s, int frames, const float* const* d1, const float* const* d2,
                           float* const* out) noexcept {
  ExciterLaneKernel<8>::run(s, frames, d1, d2, out);
}

}  // namespace oblanto
#endif
