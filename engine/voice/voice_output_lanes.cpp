#include "engine/voice/voice_output_lanes.h"

#include "engine/strings/string_lanes.h"
#include "engine/voice/voice_output_lanes_kernel.h"

namespace oblanto {

#if defined(__x86_64__)
void runVoiceOutputLanesAvx2(VoiceOutputLanes& lanes, int frames) noexcept;
void runVoiceOutputLanesAvx512(VoiceOutputLanes& lanes, int frames) noexcept;
#endif

// The instruction set the strings run on (a test's choice too); the plain loop's choice
// takes the baseline's registers here, which give the same bits.
int VoiceOutputLanes::groupWidth() noexcept {
#if defined(__x86_64__)
  switch (StringLanes::instructionSet()) {
    case StringLanes::InstructionSet::Avx512:
      return 16;
    case StringLanes::InstructionSet::Avx2:
      return 8;
    default:
      return 4;
  }
#else
  return static_cast<int>(xsimd::batch<float>::size);
#endif
}

void VoiceOutputLanes::process(int frames) noexcept {
#if defined(__x86_64__)
  switch (StringLanes::instructionSet()) {
    case StringLanes::InstructionSet::Avx512:
      runVoiceOutputLanesAvx512(*this, frames);
      return;
    case StringLanes::InstructionSet::Avx2:
      runVoiceOutputLanesAvx2(*this, frames);
      return;
    default:
      VoiceOutputLaneKernel<xsimd::sse2>::run(*this, frames);
      return;
  }
#else
  VoiceOutputLaneKernel<xsimd::default_arch>::run(*this, frames);
#endif
}

}  // namespace oblanto
