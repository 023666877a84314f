#include "engine/strings/string_lanes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/strings/design/note_model_cache.h"
#include "engine/strings/felt_hammer.h"
#include "engine/strings/string_loop.h"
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

// Strings struck, then, once their felts are clear, each felt set just off its ringing string
// at rest: the string's swing brings it back into contact a few samples later, within a run
// that the lanes took with every felt clear, so they take that run back from the touching
// sample on. Two packs (twenty strings); every set against the plain loop, sound and state.
struct Recontact {
  std::vector<float> out;
  std::vector<float> state;
};

Recontact renderRecontact(Set set) {
  StringLanes::useForTesting(set);
  constexpr int kStrings = 20;
  constexpr float fs = 48000.0f;
  std::vector<StringLoop> loops(kStrings);
  std::vector<FeltHammer> hammers(kStrings);
  std::vector<NoteModel> models(kStrings);
  float end[kVoiceChunkFrames], inj[kVoiceChunkFrames];
  for (float& e : end) e = 1.0f;
  for (float& x : inj) x = 0.0f;
  std::vector<float> out(kStrings * kVoiceChunkFrames);
  StringJob jobs[kStrings];
  for (int i = 0; i < kStrings; ++i) {
    const int note = 24 + 4 * i;
    models[i] = prepareNoteModel(note, 0.0f, fs, 1.0f, 1.0f);
    loops[i].prepare(fs, kVoiceChunkFrames);
    StringLoopSetup setup;
    setup.model = &models[i];
    setup.sampleRate = fs;
    loops[i].start(setup);
    hammers[i].start(note, models[i].f0, 0.12f, 2.0f, fs);
    jobs[i] = StringJob{&loops[i], &hammers[i].contact(0), &hammers[i].felt(), end, inj,
                        out.data() + i * kVoiceChunkFrames, 0.9999f};
  }
  Recontact r;
  int touches = 0;
  for (int chunk = 0; chunk < 120; ++chunk) {
    if (chunk == 40) {
      for (int i = 0; i < kStrings; ++i) {
        HammerContact& h = hammers[i].contact(0);
        h = HammerContact{};
        h.compression = -1e-7f * static_cast<float>(i + 1);
      }
    }
    StringLanes::process(jobs, kStrings, kVoiceChunkFrames);
    r.out.insert(r.out.end(), out.begin(), out.end());
    if (chunk >= 40) {
      for (int i = 0; i < kStrings; ++i) touches += hammers[i].contact(0).force != 0.0f;
    }
  }
  EXPECT_GT(touches, kStrings) << "the felts should touch their strings again";
  for (int i = 0; i < kStrings; ++i) {
    const HammerContact& h = hammers[i].contact(0);
    r.state.insert(r.state.end(), {h.compression, h.velocity, h.force, h.maxCompression, h.forceAtMax});
    r.state.insert(r.state.end(), loops[i].railA(), loops[i].railA() + loops[i].railALength());
  }
  return r;
}

TEST(StringLanes, FeltsTouchingAgainSoundAsThePlainLoop) {
  const Set before = StringLanes::instructionSet();
  const Recontact plain = renderRecontact(Set::Scalar);
  for (Set set : {Set::Sse2, Set::Avx2, Set::Avx512}) {
    if (!StringLanes::available(set)) continue;
    const Recontact x = renderRecontact(set);
    ASSERT_EQ(x.out.size(), plain.out.size());
    ASSERT_EQ(x.state.size(), plain.state.size());
    size_t differing = 0;
    for (size_t i = 0; i < x.out.size(); ++i) differing += std::memcmp(&x.out[i], &plain.out[i], sizeof(float)) != 0;
    EXPECT_EQ(differing, 0u) << "instruction set " << static_cast<int>(set);
    EXPECT_EQ(std::memcmp(x.state.data(), plain.state.data(), x.state.size() * sizeof(float)), 0)
        << "instruction set " << static_cast<int>(set);
  }
  StringLanes::useForTesting(before);
}

}  // namespace
}  // namespace oblanto
