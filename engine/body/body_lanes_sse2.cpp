// The body modes' step for SSE2, the x86-64 baseline: four lanes a register.
#if defined(__x86_64__)
#include "engine/body/body_lanes_kernel.h"

namespace oblanto {

void runBodyLanesSse2(BodyLanes& lanes, const float* x, const float* share, bool constantShare, float* out,
                      int frames) noexcept {
  BodyLaneKernel<xsimd::sse2>::run(lanes, x, share, constantShare, out, frames);
}

}  // namespace oblanto
#endif
