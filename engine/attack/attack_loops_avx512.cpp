// The attack loops' run for AVX-512 (built with -mavx512f and friends, run only where the CPU
// has it): one register of sixteen lanes a tap block.
#if defined(__x86_64__)
#include "engine/attack/attack_chain.h"
#include "engine/attack/attack_loops_kernel.h"

namespace oblanto {

void runAttackLoopsAvx512(AttackLayer& layer, float* out, int frames) noexcept {
  AttackLoopKernel<xsimd::avx512bw>::run(layer, out, frames);
}

void runAttackChainAvx512(Biquad* const* sections, int count, float* x, int frames) noexcept {
  runAttackChain<xsimd::avx512bw>(sections, count, x, frames);
}

void runAttackChainsTogetherAvx512(const AttackChainJob* jobs, int count) noexcept {
  runAttackChainsTogether<xsimd::avx512bw>(jobs, count);
}

}  // namespace oblanto
#endif
