#include "engine/strings/design/note_model_cache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "engine/strings/design/string_design.h"
#include "engine/strings/unison_layout.h"

namespace oblanto {
namespace {

bool sameModel(const NoteModel& a, const NoteModel& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

NoteModel direct(int note, float cents, float fs, float decay, float inh, const StringDesign* reuse = nullptr,
                 const StringDesign* warm = nullptr) {
  StringDesignInputs in;
  in.note = note;
  in.cents = cents;
  in.sampleRate = fs;
  in.decayScale = decay;
  in.inharmonicityScale = inh;
  in.reuse = reuse;
  if (warm != nullptr) {
    in.warm = warm->coeffs;
    in.warmCount = warm->count;
  }
  return designString(in);
}

// Every test starts from empty caches; each runs alone on this thread.
class NoteModelCacheTest : public testing::Test {
 protected:
  void SetUp() override { clearNoteModelCachesForTesting(); }
  void TearDown() override { clearNoteModelCachesForTesting(); }
};

TEST_F(NoteModelCacheTest, IdenticalCallsDesignOnce) {
  const NoteModel first = prepareNoteModel(60, 0.0f, 48000.0f, 1.0f, 1.0f);
  const NoteModel second = prepareNoteModel(60, 0.0f, 48000.0f, 1.0f, 1.0f);
  EXPECT_TRUE(sameModel(first, second));
  const NoteModelCacheStats s = noteModelCacheStats();
  EXPECT_EQ(s.designsRun, 1);
  EXPECT_EQ(s.designEntries, 1);
  EXPECT_EQ(s.modelEntries, 1);
  // The cached model is the plain cold design.
  EXPECT_TRUE(sameModel(first, direct(60, 0.0f, 48000.0f, 1.0f, 1.0f)));
}

TEST_F(NoteModelCacheTest, KeysCompareExactly) {
  prepareNoteModel(60, 0.0f, 48000.0f, 1.0f, 1.0f);
  // Differing in one field each, by the smallest step: all misses.
  prepareNoteModel(61, 0.0f, 48000.0f, 1.0f, 1.0f);
  prepareNoteModel(60, 1e-6f, 48000.0f, 1.0f, 1.0f);
  prepareNoteModel(60, 0.0f, 48000.0f, std::nextafter(1.0f, 2.0f), 1.0f);
  prepareNoteModel(60, 0.0f, std::nextafter(48000.0f, 0.0f), 1.0f, 1.0f);
  prepareNoteModel(60, 0.0f, 48000.0f, 1.0f, std::nextafter(1.0f, 2.0f));
  EXPECT_EQ(noteModelCacheStats().designsRun, 6);
  EXPECT_EQ(noteModelCacheStats().modelEntries, 6);
}

TEST_F(NoteModelCacheTest, UnisonStringsReuseTheSavedFit) {
  const NoteModel s0 = prepareNoteModel(69, 0.0f, 44100.0f, 1.0f, 1.0f);
  const StringDesign* d = findDesign(69, 44100.0f);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->count, s0.allpassCount - 1);
  for (int k = 0; k < d->count; ++k) EXPECT_EQ(d->coeffs[k], s0.allpass[k]);
  EXPECT_EQ(d->delay, static_cast<float>(s0.loopDelay));
  EXPECT_EQ(findDesign(69, 48000.0f), nullptr);
  EXPECT_EQ(findDesign(70, 44100.0f), nullptr);

  const NoteModel s1 = prepareNoteModel(69, 3.0f, 44100.0f, 0.45f, 1.0f);
  EXPECT_EQ(noteModelCacheStats().designEntries, 1);
  ASSERT_EQ(s1.allpassCount, s0.allpassCount);
  for (int k = 0; k < d->count; ++k) EXPECT_EQ(s1.allpass[k], s0.allpass[k]);
  EXPECT_TRUE(sameModel(s1, direct(69, 3.0f, 44100.0f, 0.45f, 1.0f, d)));
  EXPECT_NE(s1.lossGain, s0.lossGain);  // its own, faster decay
}

TEST_F(NoteModelCacheTest, ScaledInharmonicityIsNeverSavedAsADesign) {
  const NoteModel scaled = prepareNoteModel(60, 0.0f, 48000.0f, 1.0f, 1.3f);
  EXPECT_EQ(noteModelCacheStats().designEntries, 0);
  EXPECT_EQ(findDesign(60, 48000.0f), nullptr);
  EXPECT_TRUE(sameModel(scaled, direct(60, 0.0f, 48000.0f, 1.0f, 1.3f)));

  // The unscaled string that follows owes nothing to the 1.3 fit.
  const NoteModel plain = prepareNoteModel(60, 0.0f, 48000.0f, 1.0f, 1.0f);
  EXPECT_TRUE(sameModel(plain, direct(60, 0.0f, 48000.0f, 1.0f, 1.0f)));
  EXPECT_FALSE(sameModel(plain, scaled));
  EXPECT_EQ(noteModelCacheStats().designEntries, 1);

  // Both stay in the model cache under their own keys.
  const long runs = noteModelCacheStats().designsRun;
  EXPECT_TRUE(sameModel(prepareNoteModel(60, 0.0f, 48000.0f, 1.0f, 1.3f), scaled));
  EXPECT_EQ(noteModelCacheStats().designsRun, runs);
}

TEST_F(NoteModelCacheTest, ScaledInharmonicityStartsFromTheSavedFit) {
  prepareNoteModel(48, 0.0f, 48000.0f, 1.0f, 1.0f);
  const StringDesign* d = findDesign(48, 48000.0f);
  ASSERT_NE(d, nullptr);
  const NoteModel warm = prepareNoteModel(48, 0.0f, 48000.0f, 1.0f, 1.5f);
  EXPECT_TRUE(sameModel(warm, direct(48, 0.0f, 48000.0f, 1.0f, 1.5f, nullptr, d)));
  EXPECT_FALSE(sameModel(warm, direct(48, 0.0f, 48000.0f, 1.0f, 1.5f)));  // a cold fit lands elsewhere
  EXPECT_EQ(noteModelCacheStats().designEntries, 1);
}

TEST_F(NoteModelCacheTest, AFullModelCacheStillReturnsCorrectModels) {
  // 1024 distinct keys: one fit, then cheap reuse designs with ever other detunes.
  for (int i = 0; i < 1024; ++i) prepareNoteModel(72, 0.01f * static_cast<float>(i), 44100.0f, 1.0f, 1.0f);
  ASSERT_EQ(noteModelCacheStats().modelEntries, 1024);
  const StringDesign* d = findDesign(72, 44100.0f);
  ASSERT_NE(d, nullptr);

  const NoteModel extra = prepareNoteModel(72, 25.0f, 44100.0f, 0.5f, 1.0f);
  EXPECT_TRUE(sameModel(extra, direct(72, 25.0f, 44100.0f, 0.5f, 1.0f, d)));
  EXPECT_EQ(noteModelCacheStats().modelEntries, 1024);
  // Not stored, so it is designed again, with the same result.
  const long runs = noteModelCacheStats().designsRun;
  EXPECT_TRUE(sameModel(prepareNoteModel(72, 25.0f, 44100.0f, 0.5f, 1.0f), extra));
  EXPECT_EQ(noteModelCacheStats().designsRun, runs + 1);
  // Earlier keys are still hits.
  prepareNoteModel(72, 0.0f, 44100.0f, 1.0f, 1.0f);
  EXPECT_EQ(noteModelCacheStats().designsRun, runs + 1);
}

// The 228 strings of keys 21..108 at the default parameters: one fit per key, which the
// unison strings reuse; asked again, every one is a hit.
TEST_F(NoteModelCacheTest, TheDefaultStringsOfTheKeysFitOncePerKey) {
  auto defaultStrings = [] {
    for (int note = 21; note <= 108; ++note) {
      const UnisonLayout layout = unisonLayout(note, 1.0f);
      for (int i = 0; i < layout.count; ++i) prepareNoteModel(note, layout.cents[i], 48000.0f, layout.weight[i], 1.0f);
    }
  };
  defaultStrings();
  NoteModelCacheStats s = noteModelCacheStats();
  EXPECT_EQ(s.calls, 228);
  EXPECT_EQ(s.designsRun, 228);
  EXPECT_EQ(s.designEntries, 88);
  EXPECT_EQ(s.modelEntries, 228);

  defaultStrings();
  s = noteModelCacheStats();
  EXPECT_EQ(s.calls, 456);
  EXPECT_EQ(s.designsRun, 228);
  EXPECT_EQ(s.modelEntries, 228);

  // A three-string note: the unison strings share string 0's chain but not its tuning.
  const NoteModel a = prepareNoteModel(60, 0.0f, 48000.0f, 1.0f, 1.0f);
  const NoteModel b = prepareNoteModel(60, 3.0f, 48000.0f, 0.45f, 1.0f);
  ASSERT_EQ(a.allpassCount, b.allpassCount);
  for (int k = 0; k + 1 < a.allpassCount; ++k) EXPECT_EQ(a.allpass[k], b.allpass[k]);
  EXPECT_NE(a.allpass[a.allpassCount - 1], b.allpass[b.allpassCount - 1]);
}

TEST_F(NoteModelCacheTest, ConcurrentCallersAgree) {
  // Two threads missing the same keys at once may both design them; they must agree.
  NoteModel fromA[8];
  NoteModel fromB[8];
  auto run = [](NoteModel* out) {
    for (int i = 0; i < 8; ++i) out[i] = prepareNoteModel(100 + i, 0.0f, 32000.0f, 1.0f, 1.0f);
    for (int i = 0; i < 8; ++i) out[i] = prepareNoteModel(100 + i, 3.0f, 32000.0f, 0.45f, 1.0f);
  };
  std::thread a(run, fromA);
  std::thread b(run, fromB);
  a.join();
  b.join();
  for (int i = 0; i < 8; ++i) {
    EXPECT_TRUE(sameModel(fromA[i], fromB[i])) << "note " << 100 + i;
    EXPECT_NE(findDesign(100 + i, 32000.0f), nullptr);
  }
}

}  // namespace
}  // namespace oblanto
