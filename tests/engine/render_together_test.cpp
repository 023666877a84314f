#include "engine/voice/render_together.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "engine/strings/string_lanes.h"
#include "tests/engine/voice_rig.h"

namespace oblanto {
namespace {

// What a case plays on a rig between its renders: step 0 before the first, then one step
// before each further render of `frames` frames.
struct Case {
  const char* name;
  bool stereo;
  int frames;  // per render; not a multiple of 64 in some cases, so chunks end short
  int steps;
  std::function<void(testing::VoiceRig&, int)> play;
  bool attackLayers = false;  // the rigs have an attack-layer bank: the notes start with their layers
};

// A chord whose attack layers sound in lanes beside each other and beside a note that comes in
// later, their fade times passing within chunks (renders of 1000 frames), and a release.
void chordWithLayers(testing::VoiceRig& rig, int step) {
  if (step == 0) {
    for (int n : {33, 45, 57, 60, 64, 69, 76, 88}) rig.noteOn(n, 0.95f);
  } else if (step == 1) {
    rig.noteOn(52, 0.8f);  // its layer starts while the chord's turn, and turns while they do
  } else if (step == 5) {
    for (int n : {45, 64, 88}) rig.pool.NoteOff(n);
  }
}

// Every voice rendered alone, one after another, against all of them together (strings side
// by side, output stages in lanes where they can go): the same samples to the bit, through
// held notes, the pedal's fade, releases whose notes die away within a chunk, a steal into a
// fade slot, and chords whose attack layers sound and hand over in lanes; with every
// instruction set the lanes can run on.
TEST(RenderTogether, SoundsAsTheVoicesOneAfterAnother) {
  const Case cases[] = {
      {"held chord, then released", true, 2400, 14,
       [](testing::VoiceRig& rig, int step) {
         if (step == 0) {
           for (int n : {33, 45, 52, 57, 60, 64, 67, 72, 84, 96}) rig.noteOn(n, 0.9f);
         } else if (step == 4) {
           for (int n : {33, 52, 64, 84, 96}) rig.pool.NoteOff(n);
         } else if (step == 7) {
           for (int n : {45, 57, 60, 67, 72}) rig.pool.NoteOff(n);
         }
       }},
      {"pedal fade, mono, short chunks", false, 1000, 30,
       [](testing::VoiceRig& rig, int step) {
         if (step == 0) {
           rig.pool.SetSustain(true);
           for (int n : {40, 47, 55, 62, 69, 76}) rig.noteOn(n, 0.7f);
           for (int n : {40, 47, 55, 62, 69, 76}) rig.pool.NoteOff(n);
         } else if (step == 12) {
           rig.noteOn(88, 1.0f);
         } else if (step == 20) {
           rig.pool.SetSustain(false);
         }
       }},
      {"eleven notes: a steal", true, 2400, 13,
       [](testing::VoiceRig& rig, int step) {
         if (step == 0) {
           for (int n : {36, 43, 48, 55, 60, 64, 67, 71, 74, 79}) rig.noteOn(n, 0.8f);
         } else if (step == 3) {
           rig.noteOn(91, 0.9f);
         } else if (step == 6) {
           for (int n : {36, 43, 48, 55, 60, 64, 67, 71, 74, 79, 91}) rig.pool.NoteOff(n);
         }
       }},
      {"attack layers, stereo", true, 1000, 8, chordWithLayers, true},
      {"attack layers, mono", false, 1000, 8, chordWithLayers, true},
  };
  const auto attackBank = testing::simpleAttackBank(48000.0f);
  using Set = StringLanes::InstructionSet;
  const Set before = StringLanes::instructionSet();
  // Every case with the widest instruction set the CPU has; the narrower ones (the same
  // kernel, built for them) take the first steps of the mono case, which stay cheap under the
  // sanitizers.
  const Set widest = StringLanes::available(Set::Avx512) ? Set::Avx512
                     : StringLanes::available(Set::Avx2) ? Set::Avx2
                                                         : Set::Sse2;
  for (Set set : {Set::Sse2, Set::Avx2, Set::Avx512}) {
    if (!StringLanes::available(set)) continue;
    StringLanes::useForTesting(set);  // the output lanes take the strings' instruction set
    for (const Case& c : cases) {
      const bool whole = set == widest;
      if (!whole && c.stereo) continue;
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(static_cast<int>(set));
      testing::VoiceRig alone, together;
      if (c.attackLayers) alone.pool.context.attackBank = together.pool.context.attackBank = attackBank.get();
      std::vector<float> la, ra, lt, rt;
      int layersSounding = 0;
      for (int step = 0; step < (whole ? c.steps : 6); ++step) {
        c.play(alone, step);
        c.play(together, step);
        alone.render(c.frames, la, c.stereo ? &ra : nullptr);
        together.renderTogether(c.frames, lt, c.stereo ? &rt : nullptr);
        layersSounding = 0;
        for (const Voice& v : together.pool.voices) layersSounding += v.active && v.attackSounding();
        if (c.attackLayers && step == 0) {
          EXPECT_GT(layersSounding, 4);
        }
      }
      // Past every layer's fade time, each was switched off.
      if (c.attackLayers && whole) {
        EXPECT_EQ(layersSounding, 0);
      }
      float peak = 0.0f;
      for (float x : la) peak = std::max(peak, std::fabs(x));
      ASSERT_GT(peak, 1e-3f);
      ASSERT_EQ(la.size(), lt.size());
      ASSERT_EQ(ra.size(), rt.size());
      size_t differing = 0;
      for (size_t i = 0; i < la.size(); ++i) differing += la[i] != lt[i];
      for (size_t i = 0; i < ra.size(); ++i) differing += ra[i] != rt[i];
      EXPECT_EQ(differing, 0u);
      EXPECT_EQ(alone.pool.activeCount(), together.pool.activeCount());
      // The notes released early have ended by the last render (their ends ran the voices' own
      // loops), so the case saw both kinds of chunk.
      if (whole) {
        EXPECT_LT(together.pool.activeCount(), 10);
      }
    }
  }
  StringLanes::useForTesting(before);
}

}  // namespace
}  // namespace oblanto
