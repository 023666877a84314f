// The noise-burst generators' seeding in AVX2 lanes (built with -mavx2, run only where the CPU
// has it): eight generators to a register.
#if defined(__x86_64__)
#include "engine/attack/generator_seeding.h"

namespace oblanto {
namespace {

struct Avx2Seeding {};

}  // namespace

void seedGeneratorLanesAvx2(const LazyMt19937::LaneSeeding* jobs, int count) noexcept {
  GeneratorSeedLanes<Avx2Seeding, 8>::seed(jobs, count);
}

}  // namespace oblanto
#endif
