// The attack loops' run for AVX2 (built with -mavx2, run only where the CPU has it): two
// registers of eight lanes a tap block.
#if defined(__x86_64__)
#include "engine/attack/attack_chain.h"
#include "engine/attack/attack_loops_kernel.h"

namespace oblanto {

void runAttackLoopsAvx2(AttackLayer& layer, float* out, int frames) noexcept {
  AttackLoopKernel<xsimd::avx2>::run(layer, out, frames);
}

void runAttackChainAvx2(Biquad* const* sections, int count, float* x, int frames) noexcept {
  runAttackChain<xsimd::avx2>(sections, count, x, frames);
}

void runAttackChainsTogetherAvx2(const AttackChainJob* jobs, int count) noexcept {
  runAttackChainsTogether<xsimd::avx2>(jobs, count);
}

}  // namespace oblanto
#endif
