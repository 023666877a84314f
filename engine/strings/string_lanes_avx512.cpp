// StringLanes' step for AVX-512 (built with -mavx512f/bw/dq/vl, run only where the CPU has
// them): sixteen lanes a register.
#if defined(__x86_64__)
#include "engine/strings/string_lanes_kernel.h"

namespace oblanto {

void runStringLanesAvx512(StringLanePack* packs, int count, int frames) noexcept {
  StringLaneKernel<xsimd::avx512bw>::run(packs, count, frames);
}

}  // namespace oblanto
#endif
