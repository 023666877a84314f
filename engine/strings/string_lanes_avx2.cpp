// StringLanes' step for AVX2 (built with -mavx2, run only where the CPU has it): eight lanes a
// register.
#if defined(__x86_64__)
#include "engine/strings/string_lanes_kernel.h"

namespace oblanto {

void runStringLanesAvx2(StringLanePack* packs, int count, int frames) noexcept {
  StringLaneKernel<xsimd::avx2>::run(packs, count, frames);
}

}  // namespace oblanto
#endif
