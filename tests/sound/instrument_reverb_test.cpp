#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/limits.h"
#include "support/fake_host.h"
#include "support/golden.h"
#include "support/spectrum.h"

// The reverb setting as a listener hears it in the tail after the last note-off.
namespace oblanto {
namespace {

using testing::FakeHost;

struct Tail {
  double energyDb;      // the tail from 0.1 s after the note-off to 3 s
  double t60Seconds;    // of its 20 ms RMS envelope over its first 30 dB
};

// A chord held for a second, then let go. The settings are made after the reset, as an
// offline render makes them; with switchMode the player switches to PAD and back first.
Tail chordTail(double wet, bool switchMode) {
  FakeHost host(48000.0);
  host.engine().setDegradeAllowed(false);  // a slow (sanitised) build must not degrade
  host.plug->SetParameterValue(kReverbWet, wet);
  host.render(64 * 8);
  if (switchMode) {
    host.plug->SetParameterValue(kMode, 0);
    host.render(64 * 8);
    host.plug->SetParameterValue(kMode, 1);
    host.render(64 * 8);
  }
  for (int note : {48, 60, 64, 67}) host.noteOn(note, 100);
  host.renderSeconds(1.0);
  for (int note : {48, 60, 64, 67}) host.noteOff(note);
  host.left.clear();
  host.renderSeconds(3.0);
  const size_t start = kLimiterLookahead + 4800;
  const std::vector<float>& x = host.left;
  Tail t;
  t.energyDb = 10.0 * std::log10(testing::energy(x, start, x.size() - start) + 1e-30);
  // 20 ms RMS envelope from the note-off on, and a line through its first 30 dB.
  std::vector<double> env;
  for (size_t s = kLimiterLookahead; s + 960 <= x.size(); s += 960) env.push_back(testing::toDb(testing::rms(x, s, 960)));
  double st = 0, sd = 0, stt = 0, std2 = 0;
  int n = 0;
  for (size_t i = 0; i < env.size() && env[i] > env[0] - 30.0; ++i) {
    const double time = 0.02 * static_cast<double>(i);
    st += time;
    sd += env[i];
    stt += time * time;
    std2 += time * env[i];
    ++n;
  }
  const double slope = (n * std2 - st * sd) / (n * stt - st * st);
  t.t60Seconds = -60.0 / slope;
  return t;
}

// The setting holds after a reset: the tail grows with it, and with the reverb off the tail
// is the strings' own, ending at the dampers' rate (about 0.22 s to 60 dB for the strings;
// the body modes ring a little longer).
TEST(InstrumentReverb, TheWetSettingShapesTheTailAfterAReset) {
  const Tail off = chordTail(0, false);
  const Tail some = chordTail(35, false);
  const Tail full = chordTail(100, false);
  if (gPrintGolden) {
    std::printf("wet 0: %.1f dB, T60 %.2f s; 35: %.1f dB, T60 %.2f s; 100: %.1f dB, T60 %.2f s\n", off.energyDb,
                off.t60Seconds, some.energyDb, some.t60Seconds, full.energyDb, full.t60Seconds);
  }
  EXPECT_GT(some.energyDb, off.energyDb + 6.0);
  EXPECT_GT(full.energyDb, some.energyDb + 3.0);
  EXPECT_LT(off.t60Seconds, 0.4);
  EXPECT_GT(off.t60Seconds, 0.1);
  EXPECT_GT(some.t60Seconds, off.t60Seconds);
}

// A mode switch by the player keeps the voicing's own wet until the setting moves: with the
// setting at 0 the tail after a switch is the preset's reverb, not the dry strings.
TEST(InstrumentReverb, AModeSwitchBringsThePresetsWet) {
  const Tail off = chordTail(0, false);
  const Tail switched = chordTail(0, true);
  if (gPrintGolden) std::printf("wet 0: %.1f dB; after a mode switch: %.1f dB\n", off.energyDb, switched.energyDb);
  EXPECT_GT(switched.energyDb, off.energyDb + 3.0);
}

}  // namespace
}  // namespace oblanto
