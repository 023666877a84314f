#include "engine/voice/exciter_feed.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/constants.h"

namespace oblanto {
namespace {

// Several voices' feeds side by side give each feed's own samples to the bit, with feeds that
// have no exciter this run, dampers lifted and landing, runs of full and short chunks, and
// more feeds than one register group holds.
TEST(ExciterFeed, FeedsTogetherSoundAsEachAlone) {
  constexpr int kFeeds = 19;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  ExciterFeed alone[kFeeds], together[kFeeds];
  for (int f = 0; f < kFeeds; ++f) {
    const float fs = f % 3 == 0 ? 96000.0f : 48000.0f;
    alone[f].start(fs);
    together[f].start(fs);
  }
  const int runs[] = {64, 64, 37, 1, 64, 50};
  size_t differing = 0, compared = 0;
  float peak = 0.0f;
  for (int r = 0; r < 6; ++r) {
    const int frames = runs[r];
    std::vector<float> slices(kFeeds * kVoiceChunkFrames);
    for (float& x : slices) x = noise(rng) + 0.3f;  // with a DC for the follower to take out
    float injAlone[kFeeds][kVoiceChunkFrames], injTogether[kFeeds][kVoiceChunkFrames];
    ExciterFeedJob jobs[kFeeds];
    for (int f = 0; f < kFeeds; ++f) {
      const float* slice = (f + r) % 5 == 0 ? nullptr : slices.data() + f * kVoiceChunkFrames;
      const bool lifted = r < 3 || f % 2 == 0;  // half the dampers land from the fourth run on
      const float amount = 0.0002f * static_cast<float>(f + 1);
      alone[f].process(slice, lifted, amount, injAlone[f], frames);
      jobs[f] = ExciterFeedJob{&together[f], slice, lifted, amount, injTogether[f]};
    }
    ExciterFeed::processTogether(jobs, kFeeds, frames);
    for (int f = 0; f < kFeeds; ++f) {
      for (int i = 0; i < frames; ++i) {
        differing += injAlone[f][i] != injTogether[f][i];
        peak = std::max(peak, std::fabs(injAlone[f][i]));
        ++compared;
      }
      EXPECT_EQ(alone[f].damperOpen(), together[f].damperOpen()) << "feed " << f << " run " << r;
      EXPECT_EQ(alone[f].dc(), together[f].dc()) << "feed " << f << " run " << r;
    }
  }
  EXPECT_GT(peak, 1e-4f);
  EXPECT_GT(compared, 1000u);
  EXPECT_EQ(differing, 0u);
}

}  // namespace
}  // namespace oblanto
