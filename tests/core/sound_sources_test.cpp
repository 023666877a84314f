#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "support/fake_host.h"

// The sources beside the strings, as they reach the output: mechanical noises, the per-key
// exciters behind the KS fusion switch, and random playing with every noise at full level.
namespace oblanto {
namespace {

using testing::FakeHost;

std::vector<float> renderReleasedNote(int channels, double damperNoise) {
  FakeHost host(48000.0, 64, channels);
  host.plug->SetParameterValue(kDamperNoise, damperNoise);
  host.render(64 * 8);
  host.noteOn(64, 100);
  host.render(4800);
  host.noteOff(64);
  host.left.clear();
  host.render(4800);
  return host.left;
}

TEST(SoundSources, DamperNoiseSoundsInMonoAndStereo) {
  for (int channels : {1, 2}) {
    const std::vector<float> quiet = renderReleasedNote(channels, 0.0);
    const std::vector<float> noisy = renderReleasedNote(channels, 100.0);
    double diff = 0.0;
    for (size_t i = 0; i < quiet.size(); ++i) diff += std::fabs(double(noisy[i]) - quiet[i]);
    EXPECT_GT(diff / quiet.size(), 1e-5) << channels << " channel(s)";
  }
}

std::vector<float> renderWithExciters(bool fusionOn, bool withExciters) {
  FakeHost host(48000.0);
  host.controller(79, fusionOn ? 127 : 0);
  if (!withExciters) host.engine().setKeyExcitersConnectedForTesting(false);
  host.render(64 * 8);
  host.noteOn(60, 100);
  host.noteOn(67, 90);
  host.render(9600);
  return host.left;
}

// With the switch off the strings take nothing from the exciters: the render equals one with
// no exciter bank at all. With it on they do.
TEST(SoundSources, KsFusionOffMakesTheStringsIndependentOfTheExciters) {
  const std::vector<float> off = renderWithExciters(false, true);
  const std::vector<float> none = renderWithExciters(false, false);
  ASSERT_EQ(off.size(), none.size());
  for (size_t i = 0; i < off.size(); ++i) ASSERT_EQ(off[i], none[i]) << i;
  const std::vector<float> on = renderWithExciters(true, true);
  bool differs = false;
  for (size_t i = 0; i < on.size() && !differs; ++i) differs = on[i] != off[i];
  EXPECT_TRUE(differs);
}

TEST(SoundSources, RandomPlayingWithEveryNoiseAtFullLevelStaysFinite) {
  FakeHost host(48000.0);
  host.plug->SetParameterValue(kDamperNoise, 100);
  host.plug->SetParameterValue(kPedalNoise, 100);
  std::mt19937 rng(99);
  std::uniform_int_distribution<int> note(0, 127), vel(1, 127), act(0, 7);
  for (int block = 0; block < 1500; ++block) {
    switch (act(rng)) {
      case 0:
      case 1:
        host.noteOn(note(rng), vel(rng));
        break;
      case 2:
        host.noteOff(note(rng));
        break;
      case 3:
        host.pedal(vel(rng) >= 64);
        break;
      case 4:
        host.controller(77 + block % 3, vel(rng));
        break;
      default:
        break;
    }
    host.render(64);
  }
  for (size_t i = 0; i < host.left.size(); ++i) {
    ASSERT_TRUE(std::isfinite(host.left[i]) && std::isfinite(host.right[i])) << i;
    ASSERT_LE(std::fabs(host.left[i]), 1.0f);
    ASSERT_LE(std::fabs(host.right[i]), 1.0f);
  }
}

}  // namespace
}  // namespace oblanto
