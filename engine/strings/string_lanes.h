#pragma once

#include "engine/strings/felt_hammer.h"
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

// Runs the strings of every sounding voice over a run of frames. The loops are independent
// of one another (a voice's damper is worked out before), so they can run side by side; each
// keeps its state in its StringLoop between runs. Audio thread; allocates nothing.
class StringLanes {
 public:
  // Silent loops (empty rails) give 0 and change nothing.
  static void process(const StringJob* jobs, int count, int frames) noexcept;

 private:
  static void run(const StringJob& job, int frames) noexcept;
};

}  // namespace oblanto
