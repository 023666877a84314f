// The body modes' step for AVX2 (built with -mavx2, run only where the CPU has it): eight
// lanes a register.
#if defined(__x86_64__)
#include "engine/body/body_lanes_kernel.h"

namespace oblanto {

void runBodyLanesAvx2(BodyLanes& lanes, const float* x, const float* share, bool constantShare, float* out,
                      int frames) noexcept {
  BodyLaneKernel<xsimd::avx2>::run(lanes, x, share, constantShare, out, frames);
}

}  // namespace oblanto
#endif
