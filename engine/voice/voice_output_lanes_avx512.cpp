// The voices' output lanes for AVX-512 (built with its flags, run only where the CPU has it):
// 16 voices a register.
#if defined(__x86_64__)
#include "engine/voice/voice_output_lanes_kernel.h"

namespace oblanto {

void runVoiceOutputLanesAvx512(VoiceOutputLanes& lanes, int frames) noexcept {
  VoiceOutputLaneKernel<xsimd::avx512bw>::run(lanes, frames);
}

}  // namespace oblanto
#endif
