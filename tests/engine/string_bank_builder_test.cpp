#include "engine/strings/design/string_bank_builder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>

#include "engine/body/body_mode_table.h"
#include "engine/body/design/body_voicing.h"
#include "engine/strings/design/note_model_cache.h"
#include "engine/strings/design/string_design.h"
#include "engine/strings/unison_layout.h"
#include "tests/engine/string_loop_check.h"

namespace oblanto {
namespace {

bool sameModel(const NoteModel& a, const NoteModel& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Per-period gain of the loop's loss filter at the string's fundamental.
double lossAtF0(const NoteModel& m, double fs) {
  const double w = 2.0 * test::kPiD * m.f0 / fs;
  const double c = m.lossPole;
  return m.lossGain * (1.0 - c) / std::sqrt(1.0 - 2.0 * c * std::cos(w) + c * c);
}

// String 0 of a note as the bank should design it, given the warm start it should pick.
NoteModel firstString(int note, float fs, const float params[3], const float* warm, int warmCount,
                      StringDesign* save) {
  StringDesignInputs in;
  in.note = note;
  in.sampleRate = fs;
  in.decayScale = params[1];
  in.inharmonicityScale = params[0];
  in.warm = warm;
  in.warmCount = warmCount;
  in.save = save;
  return designString(in);
}

class StringBankBuilderTest : public testing::Test {
 protected:
  void SetUp() override { clearNoteModelCachesForTesting(); }
  void TearDown() override { clearNoteModelCachesForTesting(); }
  // Banks are large: keep them off the stack.
  std::unique_ptr<StringBank> a = std::make_unique<StringBank>();
  std::unique_ptr<StringBank> b = std::make_unique<StringBank>();
};

TEST_F(StringBankBuilderTest, LaysOutTheUnisonStringsOfEveryKey) {
  const float params[3] = {1.3f, 1.1f, 2.0f};
  const float fs = 44100.0f;
  buildStringBank(*a, params, fs, nullptr);
  EXPECT_EQ(a->sampleRate, fs);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(a->designParams[k], params[k]);
  EXPECT_EQ(noteModelCacheStats().modelEntries, 0);  // the model cache is bypassed

  EXPECT_EQ(a->bodyModes.count, 98);
  for (int note = 0; note <= 127; ++note) {
    SCOPED_TRACE(note);
    const NoteModel* m = a->models[note];
    const UnisonLayout layout = unisonLayout(note, params[2]);
    // Every string closes its loop at its own detuned fundamental.
    for (int i = 0; i < layout.count; ++i) {
      const double f0 = 440.0 * std::pow(2.0, (note - 69) / 12.0 + layout.cents[i] / 1200.0);
      EXPECT_NEAR(m[i].f0, f0, f0 * 1e-6);
      const test::Closure c =
          test::closureNear(test::loopOf(m[i], note, layout.weight[i] * params[1], fs), m[i].f0, fs);
      EXPECT_NEAR(c.cents, 0.0, 0.01) << "string " << i;
    }
    // The unison strings share string 0's dispersion chain; unused entries copy string 0.
    for (int i = 1; i < 3; ++i) {
      if (i < layout.count) {
        ASSERT_EQ(m[i].allpassCount, m[0].allpassCount);
        for (int s = 0; s + 1 < m[0].allpassCount; ++s) EXPECT_EQ(m[i].allpass[s], m[0].allpass[s]);
        EXPECT_LT(lossAtF0(m[i], fs), lossAtF0(m[0], fs));  // shorter decay
      } else {
        EXPECT_TRUE(sameModel(m[i], m[0])) << "string " << i;
      }
    }
  }

  // With nothing to start from, string 0 is a cold fit and the others reuse it exactly.
  for (const int note : {0, 21, 33, 45, 69, 108, 127}) {
    StringDesign chain;
    EXPECT_TRUE(sameModel(a->models[note][0], firstString(note, fs, params, nullptr, 0, &chain)));
    const UnisonLayout layout = unisonLayout(note, params[2]);
    for (int i = 1; i < layout.count; ++i) {
      StringDesignInputs in;
      in.note = note;
      in.cents = layout.cents[i];
      in.sampleRate = fs;
      in.decayScale = layout.weight[i] * params[1];
      in.inharmonicityScale = params[0];
      in.reuse = &chain;
      EXPECT_TRUE(sameModel(a->models[note][i], designString(in))) << note << " string " << i;
    }
  }
}

TEST_F(StringBankBuilderTest, WarmStartsFromTheSourceBankThenFromTheDesignCache) {
  const float fs = 48000.0f;
  const float first[3] = {1.5f, 1.0f, 1.0f};
  buildStringBank(*a, first, fs, nullptr);

  // A fit for note 60 in the design cache; the source bank takes precedence over it.
  prepareNoteModel(60, 0.0f, fs, 1.0f, 1.0f);
  const StringDesign* cached = findDesign(60, fs);
  ASSERT_NE(cached, nullptr);

  const float second[3] = {0.8f, 1.0f, 1.0f};
  buildStringBank(*b, second, fs, a.get());
  for (const int note : {21, 60, 100}) {
    const NoteModel& src = a->models[note][0];
    EXPECT_TRUE(sameModel(b->models[note][0],
                          firstString(note, fs, second, src.allpass, src.allpassCount - 1, nullptr)))
        << "note " << note;
  }
  // Neither the cached fit nor a cold fit would have given note 60 the same chain.
  EXPECT_FALSE(sameModel(b->models[60][0], firstString(60, fs, second, cached->coeffs, cached->count, nullptr)));
  EXPECT_FALSE(sameModel(b->models[60][0], firstString(60, fs, second, nullptr, 0, nullptr)));

  // No source: note 60 starts from the design cache, note 61 has nothing and fits cold.
  buildStringBank(*b, second, fs, nullptr);
  EXPECT_TRUE(sameModel(b->models[60][0], firstString(60, fs, second, cached->coeffs, cached->count, nullptr)));
  EXPECT_FALSE(sameModel(b->models[60][0], firstString(60, fs, second, nullptr, 0, nullptr)));
  EXPECT_TRUE(sameModel(b->models[61][0], firstString(61, fs, second, nullptr, 0, nullptr)));
}

// At the default parameters a bank holds exactly the models the note-model cache gives, so
// that a voice at the defaults sounds as it always has; on empty caches that costs one fit per
// note, which its unison strings reuse, and a second bank costs no design at all.
TEST_F(StringBankBuilderTest, ADefaultBankTakesTheModelsOfTheNoteModelCache) {
  const float params[3] = {1.0f, 1.0f, 1.0f};
  const float fs = 48000.0f;
  ASSERT_TRUE(designStringBank(*a, params, fs, nullptr));
  const NoteModelCacheStats s = noteModelCacheStats();
  EXPECT_EQ(s.designEntries, 128);
  EXPECT_EQ(s.modelEntries, 33 * 1 + 12 * 2 + 83 * 3);  // notes 0..32, 33..44, 45..127
  for (int note = 0; note <= 127; ++note) {
    const UnisonLayout layout = unisonLayout(note, 1.0f);
    for (int i = 0; i < 3; ++i) {
      const int from = i < layout.count ? i : 0;
      const NoteModel expected = prepareNoteModel(note, layout.cents[from], fs, layout.weight[from], 1.0f);
      ASSERT_TRUE(sameModel(a->models[note][i], expected)) << note << " string " << i;
    }
  }
  const long designs = stringDesignsRun();
  ASSERT_TRUE(designStringBank(*b, params, fs, a.get()));
  EXPECT_EQ(stringDesignsRun(), designs);
  EXPECT_EQ(std::memcmp(a->models, b->models, sizeof a->models), 0);
}

// At the default controls and a common rate a bank is copied from the table made at build
// time, designing nothing, and it holds exactly what a design makes; at other rates, or for
// other controls, the bank is designed.
TEST_F(StringBankBuilderTest, ADefaultBankAtACommonRateIsCopiedAsADesignWouldMakeIt) {
  const float defaults[3] = {1.0f, 1.0f, 1.0f};
  for (const float fs : {44100.0f, 48000.0f, 96000.0f}) {
    SCOPED_TRACE(fs);
    clearNoteModelCachesForTesting();
    const long before = stringDesignsRun();
    ASSERT_TRUE(buildStringBank(*a, defaults, fs, nullptr));
    EXPECT_EQ(stringDesignsRun(), before) << "a prepared bank designs nothing";
    EXPECT_EQ(a->sampleRate, fs);
    EXPECT_EQ(a->bodyModes.count, buildBodyModes(fs).count);
    float levels[kMidiNoteCount];
    voiceBody(buildBodyModes(fs), fs, 1.0f, levels);
    for (int note = 0; note < kMidiNoteCount; ++note) EXPECT_EQ(a->bodyLevel[note], levels[note]) << note;
    b->sampleRate = fs;
    for (int k = 0; k < 3; ++k) b->designParams[k] = 1.0f;
    for (const int note : {0, 21, 33, 45, 69, 108, 127}) {
      buildStringBankNote(*b, note, nullptr);
      for (int i = 0; i < 3; ++i) EXPECT_TRUE(sameModel(a->models[note][i], b->models[note][i])) << note << " string " << i;
    }
  }
  const long before = stringDesignsRun();
  for (int note = 100; note <= 127; ++note) {
    // (a rate without a prepared bank: one note's build is enough to see it design)
    b->sampleRate = 37800.0f;
    buildStringBankNote(*b, note, nullptr);
  }
  EXPECT_GT(stringDesignsRun(), before);
}

// The unison strings of a default bank reuse string 0's fit whatever the design cache holds:
// with the cache full of other rates' fits, a note comes out as it does on empty caches.
TEST_F(StringBankBuilderTest, AFullDesignCacheDoesNotChangeADefaultBank) {
  const float fs = 48000.0f;
  for (int k = 0; k < 3; ++k) a->designParams[k] = b->designParams[k] = 1.0f;
  a->sampleRate = b->sampleRate = fs;
  buildStringBankNote(*a, 45, nullptr);
  buildStringBankNote(*a, 60, nullptr);
  clearNoteModelCachesForTesting();
  // Cheap high-note fits at rates no one plays fill all 512 entries.
  for (int r = 0; noteModelCacheStats().designEntries < 512; ++r) {
    for (int note = 100; note <= 127 && noteModelCacheStats().designEntries < 512; ++note) {
      prepareNoteModel(note, 0.0f, 30000.0f + static_cast<float>(r), 1.0f, 1.0f);
    }
  }
  ASSERT_EQ(noteModelCacheStats().designEntries, 512);
  buildStringBankNote(*b, 45, nullptr);
  buildStringBankNote(*b, 60, nullptr);
  for (const int note : {45, 60}) {
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(sameModel(a->models[note][i], b->models[note][i])) << note << " string " << i;
  }
}

// A build stops between two notes once its stop counter has moved on, so that a reset does
// not wait for a bank it would throw away.
TEST_F(StringBankBuilderTest, StopsBetweenNotesOnceAResetHappened) {
  const float params[3] = {1.5f, 1.0f, 1.0f};
  std::atomic<uint32_t> generation{7};
  const struct { uint32_t startedAt; bool complete; } cases[] = {{7, true}, {6, false}};
  for (const auto& c : cases) {
    const long designs = stringDesignsRun();
    const bool done = buildStringBank(*a, params, 48000.0f, nullptr, BankBuildStop{&generation, c.startedAt});
    EXPECT_EQ(done, c.complete) << c.startedAt;
    EXPECT_EQ(stringDesignsRun() - designs, c.complete ? 306 : 0) << c.startedAt;
  }
}

}  // namespace
}  // namespace oblanto
