// The noise-burst generators' seeding in AVX-512 lanes (built with -mavx512f and friends, run
// only where the CPU has it): sixteen generators to a register.
#if defined(__x86_64__)
#include "engine/attack/generator_seeding.h"

namespace oblanto {
namespace {

struct Avx512Seeding {};

}  // namespace

void seedGeneratorLanesAvx512(const LazyMt19937::LaneSeeding* jobs, int count) noexcept {
  GeneratorSeedLanes<Avx512Seeding, 16>::seed(jobs, count);
}

}  // namespace oblanto
#endif
