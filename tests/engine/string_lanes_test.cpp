#include "engine/strings/string_lanes.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/engine/voice_rig.h"

namespace oblanto {
namespace {

using Set = StringLanes::InstructionSet;

// A fortissimo chord over the keyboard (one, two and three strings, chains of every length,
// the hammers in contact and then clear), then a release, through the voice pool.
std::vector<float> renderChord(Set set) {
  StringLanes::useForTesting(set);
  testing::VoiceRig rig(48000.0f);
  for (int note : {21, 28, 33, 40, 45, 52, 60, 69, 84, 100}) rig.noteOn(note, 1.0f);
  std::vector<float> left, right;
  rig.render(4800, left, &right);
  rig.pool.NoteOff(60);
  rig.pool.NoteOff(21);
  rig.render(2400, left, &right);
  left.insert(left.end(), right.begin(), right.end());
  return left;
}

// Every instruction set the strings run on gives the same sound to the bit as the plain loop.
TEST(StringLanes, EveryInstructionSetSoundsTheSame) {
  const Set before = StringLanes::instructionSet();
  const std::vector<float> plain = renderChord(Set::Scalar);
  float peak = 0.0f;
  for (float x : plain) peak = std::max(peak, std::fabs(x));
  ASSERT_GT(peak, 1e-3f);
  for (Set set : {Set::Sse2, Set::Avx2, Set::Avx512}) {
    if (!StringLanes::available(set)) {
      std::printf("instruction set %d: not on this CPU\n", static_cast<int>(set));
      continue;
    }
    const std::vector<float> x = renderChord(set);
    ASSERT_EQ(x.size(), plain.size());
    size_t differing = 0;
    for (size_t i = 0; i < x.size(); ++i) differing += x[i] != plain[i];
    EXPECT_EQ(differing, 0u) << "instruction set " << static_cast<int>(set);
  }
  StringLanes::useForTesting(before);
}

}  // namespace
}  // namespace oblanto
