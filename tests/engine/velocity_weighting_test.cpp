/*
 * Checks how tracked notes turn into one gain target. Notes are added with a velocity, aged sample
 * by sample, and each test then reads their weighted velocities and the target computed from them.
 * Elapsed time is the sample count divided by the rate, so the tests set a rate and choose counts
 * that land on exact moments. Weighted velocities start at 0 and need at least one advance before
 * the target means anything.
 */
#include "engine/aids/velocity_weighting.h"

#include <gtest/gtest.h>

namespace oblanto {
namespace {

void advance(VelocityWeighting& vw, int samples) {
  for (int i = 0; i < samples; ++i) vw.advanceOneSample();
}

TEST(VelocityWeighting, SingleA4AfterHalfSecond) {
  VelocityWeighting vw;
  vw.setRate(44100.0);
  vw.add(69, 100);
  advance(vw, 22050);
  const NoteWeight* e = vw.find(69);
  ASSERT_NE(e, nullptr);
  EXPECT_NEAR(e->age, 0.5, 1e-9);
  EXPECT_DOUBLE_EQ(e->ratio, 1.0);
  // After 0.5 s the 12 Hz wobble has done six whole periods and decayed by exp(-12.5), leaving
  // only the steady offset of 5 times the ratio: 100 + 5 = 105.
  EXPECT_NEAR(e->weightedVelocity, 105.0, 1e-4);
  EXPECT_NEAR(e->weightedVelocity / e->velocity, 1.05, 1e-6);
  // Only 0.8 of the departure from 1 is passed on: 1 + 0.05 · 0.8 = 1.04.
  EXPECT_NEAR(vw.gainTarget(), 1.04f, 1e-5f);
}

// A quarter period of the 12 Hz wobble after the press, the sine is at its crest and the
// 40 ms decay has reached exp(-0.5208): the weighted velocity carries the note's ratio.
TEST(VelocityWeighting, WobbleAtCrestScalesWithFrequency) {
  VelocityWeighting vw;
  vw.setRate(48000.0);
  vw.add(69, 100);
  vw.add(81, 100);  // A5: ratio 2
  advance(vw, 1000);  // 1/48 s
  // The offset is ratio · (5 + 10 · exp(-0.5208)), about 10.94 for A4 and twice that for A5.
  EXPECT_NEAR(vw.find(69)->weightedVelocity, 110.940253, 1e-4);
  EXPECT_NEAR(vw.find(81)->weightedVelocity, 121.880506, 1e-4);
  EXPECT_DOUBLE_EQ(vw.find(81)->ratio, 2.0);
  const double ratio = (110.940253 + 121.880506) / 200.0;
  // The ratio is about 1.1641, so the target is about 1.1313, still below the 1.3 ceiling.
  EXPECT_NEAR(vw.gainTarget(), (ratio - 1.0) * 0.8 + 1.0, 1e-5);
}

TEST(VelocityWeighting, TargetIsClamped) {
  VelocityWeighting vw;
  vw.setRate(48000.0);
  vw.add(108, 10);  // ratio 9.51: weighted 10 + 47.6 after the wobble
  advance(vw, 24000);
  EXPECT_NEAR(vw.find(108)->weightedVelocity, 10.0 + 5.0 * 9.513656920021768, 1e-3);
  // Weighted over played velocity is about 5.76, which would give a target near 4.8 without the
  // ceiling.
  EXPECT_FLOAT_EQ(vw.gainTarget(), 1.3f);

  vw.add(108, 127);  // re-adding overwrites and restarts the note
  EXPECT_EQ(vw.size(), 1);
  EXPECT_EQ(vw.find(108)->age, 0.0);
  EXPECT_EQ(vw.find(108)->weightedVelocity, 0.0);
  // A ratio of 0 would give 1 - 0.8 = 0.2, so the floor of 0.55 applies.
  EXPECT_FLOAT_EQ(vw.gainTarget(), 0.55f);  // nothing weighted yet
  advance(vw, 24000);
  EXPECT_EQ(vw.find(108)->weightedVelocity, 127.0);  // clamped
  EXPECT_FLOAT_EQ(vw.gainTarget(), 1.0f);
}

TEST(VelocityWeighting, NoEntriesOrSilentEntriesGiveUnitTarget) {
  VelocityWeighting vw;
  EXPECT_FLOAT_EQ(vw.gainTarget(), 1.0f);
  vw.add(60, 0);
  vw.add(64, -20);  // clamped to 0
  advance(vw, 100);
  EXPECT_EQ(vw.find(64)->velocity, 0);
  // Both velocities are 0, so there is no velocity sum to divide by and the target stays neutral.
  EXPECT_FLOAT_EQ(vw.gainTarget(), 1.0f);
  vw.add(67, 300);
  EXPECT_EQ(vw.find(67)->velocity, 127);
}

TEST(VelocityWeighting, RemoveAndClear) {
  VelocityWeighting vw;
  vw.add(0, 90);
  vw.add(60, 100);
  vw.add(127, 80);
  EXPECT_EQ(vw.size(), 3);
  vw.remove(60);
  vw.remove(60);  // not tracked: nothing
  vw.remove(61);
  EXPECT_EQ(vw.size(), 2);
  EXPECT_FALSE(vw.contains(60));
  EXPECT_EQ(vw.find(60), nullptr);
  EXPECT_TRUE(vw.contains(0));
  EXPECT_TRUE(vw.contains(127));
  vw.clear();
  EXPECT_EQ(vw.size(), 0);
  EXPECT_FALSE(vw.contains(0));
  EXPECT_FLOAT_EQ(vw.gainTarget(), 1.0f);
  vw.add(0, 90);  // usable after clear
  EXPECT_EQ(vw.size(), 1);
  EXPECT_EQ(vw.find(0)->age, 0.0);
}

TEST(VelocityWeighting, OutOfRangeNotesIgnored) {
  VelocityWeighting vw;
  for (int n : {128, 200, 100000, -1, -129}) {
    vw.add(n, 100);
    vw.remove(n);
    EXPECT_FALSE(vw.contains(n));
  }
  EXPECT_EQ(vw.size(), 0);
  vw.add(64, 100);
  // 192 and 64 share their low seven bits, so an index formed by masking would drop the held note.
  vw.remove(128 + 64);  // must not alias note 64
  EXPECT_TRUE(vw.contains(64));
}

TEST(VelocityWeighting, RateOnlyTakesPositiveValues) {
  VelocityWeighting vw;
  EXPECT_EQ(vw.rate(), 44100.0);
  vw.setRate(0.0);
  vw.setRate(-48000.0);
  EXPECT_EQ(vw.rate(), 44100.0);
  vw.setRate(96000.0);
  EXPECT_EQ(vw.rate(), 96000.0);
  vw.add(69, 100);
  advance(vw, 960);
  // 960 samples at 96000 Hz make 0.01 s, which shows that ageing follows the accepted rate.
  EXPECT_NEAR(vw.find(69)->age, 0.01, 1e-12);
}

}  // namespace
}  // namespace oblanto
