/*
 * Checks the output stage's two sample guards on small tables of values: the soft clipper's curve
 * and bound, and the silencing of a stereo block that holds an unusable sample.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/bus/soft_clip.h"

namespace oblanto {
namespace {

TEST(SoftClip, PassesTheBodyAndBendsTheTop) {
  struct Case {
    float in;
    float out;
    float tol;
  };
  // A tolerance of 0 demands the exact input back, so 0.99 must pass unchanged while -0.995
  // already bends to about -0.99462.
  const Case cases[] = {
      {0.5f, 0.5f, 0.0f},        {0.99f, 0.99f, 0.0f},       {-0.99f, -0.99f, 0.0f},
      {1.2f, 1.0f, 1e-6f},       {-0.995f, -0.99462f, 2e-5f}, {1e6f, 1.0f, 1e-6f},
      {-1e6f, -1.0f, 1e-6f},
  };
  for (const Case& c : cases) EXPECT_NEAR(softClip(c.in), c.out, c.tol) << c.in;
  for (float y = -3.0f; y <= 3.0f; y += 0.001f) EXPECT_LE(std::fabs(softClip(y)), 1.0f) << y;
}

TEST(NonFiniteGuard, OneBadSampleSilencesTheBlock) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    int channel;
    float value;
    bool silenced;
  };
  // The limit is inclusive: 1e20 passes, whereas 2e20 silences the block although it is finite.
  const Case cases[] = {
      {"NaN left", 0, nan, true},        {"NaN right", 1, nan, true},   {"+inf", 1, inf, true},
      {"-inf", 0, -inf, true},           {"beyond 1e20", 0, 2e20f, true}, {"1e20 itself", 0, 1e20f, false},
      {"large but finite", 1, -5e19f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    float l[8], r[8];
    // Only sample 5 of one channel is replaced, so zeros in the other channel and before index 5
    // show that the whole block was cleared.
    for (int i = 0; i < 8; ++i) l[i] = r[i] = 0.25f;
    (c.channel == 0 ? l : r)[5] = c.value;
    float* bufs[2] = {l, r};
    EXPECT_EQ(silenceIfNonFinite(bufs, 2, 8), c.silenced);
    if (c.silenced) {
      for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(l[i], 0.0f);
        EXPECT_EQ(r[i], 0.0f);
      }
    } else {
      EXPECT_EQ(l[0], 0.25f);
    }
  }
}

}  // namespace
}  // namespace oblanto
