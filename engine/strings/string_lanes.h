#pragma once

#include "engine/strings/felt_hammer.h"
#include "engine/strings/string_lane_pack.h"
#include "engine/strings/string_loop.h"

namespace oblanto {

// One string's share of a run of frames: its loop and its hammer's contact, and per sample
// what the voice feeds it (the end reflection of the damper, the key exciter's injection at
// the strike point) and where its output goes.
struct StringJob {
  StringLoop* loop = nullptr;
  HammerContact* contact = nullptr;
  const FeltConstants* felt = nullptr;
  const float* endReflection = nullptr;  // per sample
  const float* injection = nullptr;      // per sample
  float* out = nullptr;                  // per sample: what the string gives the body
  float loopDcCoef = 1.0f;               // the 1 Hz loop DC blocker's pole at the voice's rate
};

// Runs the strings of every sounding voice over a run of frames. The loops are independent of
// one another (a voice's damper is worked out before), so they run side by side in the lanes
// of SIMD registers, sixteen to a pack, strings of similar chain lengths together; each keeps
// its state in its StringLoop between runs. The instruction set is chosen at run time from
// what the CPU has (SSE2, the x86-64 baseline, AVX2 or AVX-512), and every one gives the same
// results to the bit. Audio thread; allocates nothing.
class StringLanes {
 public:
  // Silent loops (empty rails) give 0 and change nothing. At most kVoiceChunkFrames frames.
  static void process(const StringJob* jobs, int count, int frames) noexcept;

  // The instruction sets the step is built for; Scalar is the plain loop, for the tests.
  enum class InstructionSet { Scalar, Sse2, Avx2, Avx512 };
  static InstructionSet instructionSet() noexcept;
  // Whether this CPU can run one.
  static bool available(InstructionSet set) noexcept;
  // Runs every later process with `set` (if this CPU has it). Tests only, between renders.
  static void useForTesting(InstructionSet set) noexcept;

 private:
  static void runScalar(const StringJob& job, int frames) noexcept;
  static void runPacked(const StringJob* jobs, int count, int frames, InstructionSet set) noexcept;
  static void pack(StringLanePack& p, int lane, const StringJob& job) noexcept;
  static void idle(StringLanePack& p, int lane, bool stagedRows) noexcept;
  static void unpack(const StringLanePack& p, int lane, const StringJob& job) noexcept;
};

}  // namespace oblanto
