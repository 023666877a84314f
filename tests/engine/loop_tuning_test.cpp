#include "engine/strings/loop_tuning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/dsp/math.h"
#include "engine/strings/design/note_model_cache.h"

namespace oblanto {
namespace {

// The brightness control's loss filter keeps the loop's gain at the fundamental, and so the
// note's decay: where the designed gain can be made up it is, and where it cannot, the pole
// is the largest one (to within a float step) whose gain still can, at the cap. Over keys
// across the keyboard and darker and brighter settings; the result is also the one a plain
// forty-halving search gives, to the bit.
TEST(LoopTuning, BrightnessKeepsTheLoopGainAtTheFundamental) {
  constexpr float fs = 48000.0f;
  int capped = 0;
  for (int note : {21, 33, 45, 60, 72, 84, 96, 108}) {
    const NoteModel m = prepareNoteModel(note, 0.0f, fs, 1.0f, 1.0f);
    const float w0 = kTwoPi * m.f0 / fs;
    const float designed = m.lossGain * onePoleMagnitude(m.lossPole, w0);
    for (float scale : {0.25f, 0.5f, 0.966f, 1.5f, 2.0f, 4.0f}) {
      const float scaled = std::clamp(scale * m.lossPole, 0.0f, 0.999f);
      const LoopLoss loss = brightnessLossFilter(m, scaled, fs);
      ASSERT_LE(loss.gain, kMaxLoopGain);
      const float loopGain = loss.gain * onePoleMagnitude(loss.pole, w0);
      if (loss.pole == scaled) {
        EXPECT_NEAR(loopGain, designed, 2e-6f * designed) << "note " << note << ", scale " << scale;
        continue;
      }
      ++capped;
      EXPECT_NEAR(loss.gain, kMaxLoopGain, 1e-6f) << "note " << note << ", scale " << scale;
      EXPECT_NEAR(loopGain, designed, 1e-5f) << "note " << note << ", scale " << scale;
      // The plain search over the whole forty halvings.
      float lo = std::min(m.lossPole, scaled), hi = std::max(m.lossPole, scaled);
      for (int i = 0; i < 40; ++i) {
        const float mid = 0.5f * (lo + hi);
        if (designed / onePoleMagnitude(mid, w0) > kMaxLoopGain) {
          hi = mid;
        } else {
          lo = mid;
        }
      }
      EXPECT_EQ(loss.pole, lo) << "note " << note << ", scale " << scale;
    }
  }
  EXPECT_GT(capped, 3);  // the table reaches the capped case
}

}  // namespace
}  // namespace oblanto
