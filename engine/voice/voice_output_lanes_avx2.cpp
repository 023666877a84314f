// The voices' output lanes for AVX2 (built with its flags, run only where the CPU has it):
// 8 voices a register.
#if defined(__x86_64__)
#include "engine/voice/voice_output_lanes_kernel.h"

namespace oblanto {

void runVoiceOutputLanesAvx2(VoiceOutputLanes& lanes, int frames) noexcept {
  VoiceOutputLaneKernel<xsimd::avx2>::run(lanes, frames);
}

}  // namespace oblanto
#endif
