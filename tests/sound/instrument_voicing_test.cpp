#include <gtest/gtest.h>
#include <ebur128.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "support/fake_host.h"
#include "support/golden.h"

// Every key as loud as it was voiced: the body colours each note (a mode near a fundamental
// lifts it, a gap between modes thins it), and each note's level on its body brings the key
// back to the loudness the per-key gain tables were voiced for.
namespace oblanto {
namespace {

using testing::FakeHost;

// Integrated loudness (EBU R 128) of a single note at velocity 100, as a listener meets it in a
// render: half a second of settled silence, the key held for 2 s, 2 s after it. OutputBus at 28 %,
// the level at which the reference figures below were rendered.
double noteLoudness(int note) {
  FakeHost host(48000.0);
  host.plug->SetParameterValue(kReverbWet, 28);
  host.publishStringBank();
  host.publishAttackBank();
  host.renderSeconds(0.5);
  host.noteOn(note, 100);
  host.renderSeconds(2.0);
  host.noteOff(note);
  host.renderSeconds(2.0);
  ebur128_state* meter = ebur128_init(2, 48000, EBUR128_MODE_I);
  std::vector<float> frames;
  frames.reserve(host.left.size() * 2);
  for (size_t i = 0; i < host.left.size(); ++i) {
    frames.push_back(host.left[i]);
    frames.push_back(host.right[i]);
  }
  ebur128_add_frames_float(meter, frames.data(), host.left.size());
  double lufs = -HUGE_VAL;
  ebur128_loudness_global(meter, &lufs);
  ebur128_destroy(&meter);
  return lufs;
}

// Keys across the keyboard against the loudness they had when the per-key tables were voiced
// (LUFS, measured the same way from the instrument whose body was a flat +13.5 dB). Without
// the per-note body level, 33 to 64 lost 5 to 7 dB where they fall between body modes, 84
// gained 5 dB from the mode under its fundamental.
TEST(InstrumentVoicing, EveryKeyKeepsTheLoudnessItWasVoicedFor) {
  const struct { int note; double lufs; } keys[] = {
      {21, -40.76}, {28, -42.18}, {33, -39.27}, {40, -34.85}, {45, -30.80},
      {52, -27.83}, {60, -24.66}, {64, -24.65}, {69, -25.53}, {72, -25.22},
      {79, -33.21}, {84, -32.17}, {91, -22.01}, {96, -30.15}, {101, -35.28},
  };
  for (const auto& k : keys) {
    const double lufs = noteLoudness(k.note);
    if (gPrintGolden) std::printf("note %d: %.2f LUFS (%+.2f dB)\n", k.note, lufs, lufs - k.lufs);
    EXPECT_NEAR(lufs, k.lufs, 2.0) << "note " << k.note;
  }
}

}  // namespace
}  // namespace oblanto
