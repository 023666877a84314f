// StringLanes' step for SSE2, the x86-64 baseline: four lanes a register.
#if defined(__x86_64__)
#include "engine/strings/string_lanes_kernel.h"

namespace oblanto {

void runStringLanesSse2(StringLanePack* packs, int count, int frames) noexcept {
  StringLaneKernel<xsimd::sse2>::run(packs, count, frames);
}

}  // namespace oblanto
#endif
