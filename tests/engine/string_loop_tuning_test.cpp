#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "engine/strings/design/note_model_cache.h"
#include "engine/strings/design/string_design.h"
#include "support/golden.h"
#include "tests/engine/string_loop_check.h"

namespace oblanto {
namespace {

// How far the designed loops ring from the frequencies they were designed for, checked
// from the loop's own transfer functions: the fundamental of every key and each partial
// n·f0·sqrt(1 + B·n²) that the fit saw. Run with --print-golden to see the figures.
struct TuningErrors {
  double worstFundamentalCents = 0.0;
  double worstPartialCents = 0.0;
  int worstFundamentalNote = 0;
  int worstPartialNote = 0;
  int worstPartial = 0;
};

TuningErrors measure(float fs) {
  TuningErrors e;
  const double limit = std::min(0.42 * fs, 9500.0);
  for (int note = 21; note <= 108; ++note) {
    const NoteModel m = prepareNoteModel(note, 0.0f, fs, 1.0f, 1.0f);
    const test::LoopFilters loop = test::loopOf(m, note, 1.0f, fs);
    const test::Closure fund = test::closureNear(loop, m.f0, fs);
    EXPECT_EQ(fund.cycles, 1) << "note " << note;
    if (std::fabs(fund.cents) > std::fabs(e.worstFundamentalCents)) {
      e.worstFundamentalCents = fund.cents;
      e.worstFundamentalNote = note;
    }
    const double B = 4e-5 * std::pow(2.0, (note - 21) / 22.0);
    for (int n = 1; n <= 40; ++n) {
      const double fn = n * m.f0 * std::sqrt(1.0 + B * n * n);
      if (fn >= limit) break;
      const test::Closure c = test::closureNear(loop, fn, fs);
      EXPECT_EQ(c.cycles, n) << "note " << note;  // each partial has a loop mode of its own
      if (std::fabs(c.cents) > std::fabs(e.worstPartialCents)) {
        e.worstPartialCents = c.cents;
        e.worstPartialNote = note;
        e.worstPartial = n;
      }
    }
  }
  if (gPrintGolden) std::printf("fs %.0f: worst fundamental %.5f cents (note %d), worst partial %.3f cents (note %d, n %d)\n",
              fs, e.worstFundamentalCents, e.worstFundamentalNote, e.worstPartialCents, e.worstPartialNote,
              e.worstPartial);
  return e;
}

// Measured: the fundamentals close within 0.0015 cent at 44.1, 48 and 96 kHz (the tuning
// section is bisected to float precision); the worst partial is about 21.2 cents flat of
// the stiff-string series at every rate (note 56, partial 26), where a chain of first-order
// sections bends the phase least like the partial series. The bounds leave a small margin.
TEST(StringLoopTuning, EveryKeyRingsAtItsPartials) {
  for (const float fs : {44100.0f, 48000.0f, 96000.0f}) {
    const TuningErrors e = measure(fs);
    EXPECT_LT(std::fabs(e.worstFundamentalCents), 0.01) << "fs " << fs;
    EXPECT_LT(std::fabs(e.worstPartialCents), 23.0) << "fs " << fs;
  }
}

}  // namespace
}  // namespace oblanto
