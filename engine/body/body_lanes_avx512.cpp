// The body modes' step for AVX-512 (built with -mavx512f/bw/dq/vl, run only where the CPU
// has them): sixteen lanes a register.
#if defined(__x86_64__)
#include "engine/body/body_lanes_kernel.h"

namespace oblanto {

void runBodyLanesAvx512(BodyLanes& lanes, const float* x, const float* share, bool constantShare, float* out,
                        int frames) noexcept {
  BodyLaneKernel<xsimd::avx512bw>::run(lanes, x, share, constantShare, out, frames);
}

}  // namespace oblanto
#endif
