/*
 * Batches the seeding jobs of fresh generators for the kernel as wide as the instruction set in
 * use, or runs plain chains when that set is scalar.
 */
#include "engine/attack/generator_seeding.h"

#include "engine/strings/string_lanes.h"

namespace oblanto {
namespace {

struct BaselineSeeding {};

}  // namespace

void seedGeneratorsTogether(LazyMt19937* const* gens, int count, int ahead) noexcept {
  const StringLanes::InstructionSet set = StringLanes::instructionSet();
  if (set == StringLanes::InstructionSet::Scalar) {
    LazyMt19937::seedTogether(gens, count, ahead);
    return;
  }
  // Must equal the W of the kernel picked below, which stores whole registers of W words.
  int lanes = 4;
#if defined(__x86_64__)
  if (set == StringLanes::InstructionSet::Avx512) lanes = 16;
  if (set == StringLanes::InstructionSet::Avx2) lanes = 8;
#endif
  int i = 0;
  while (i < count) {
    LazyMt19937::LaneSeeding jobs[kSeedLaneGenerators];
    int n = 0;
    // A generator that yields no job leaves n alone, so the next reuses its slot; 40 jobs make
    // passes of 32 and 8.
    for (; i < count && n < kSeedLaneGenerators; ++i) n += gens[i]->takeSeeding(ahead, lanes, jobs[n]) ? 1 : 0;
    if (n == 0) continue;
    switch (set) {
#if defined(__x86_64__)
      case StringLanes::InstructionSet::Avx512:
        seedGeneratorLanesAvx512(jobs, n);
        break;
      case StringLanes::InstructionSet::Avx2:
        seedGeneratorLanesAvx2(jobs, n);
        break;
#endif
      default:
        GeneratorSeedLanes<BaselineSeeding, 4>::seed(jobs, n);
        break;
    }
  }
}

}  // namespace oblanto
