#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/constants.h"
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
template <typename Setup>
Tail chordTailAfter(Setup setup) {
  FakeHost host(48000.0);
  host.engine().setDegradeAllowed(false);  // a slow (sanitised) build must not degrade
  setup(host);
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

Tail chordTail(double wet, bool switchMode) {
  return chordTailAfter([&](FakeHost& host) {
    host.plug->SetParameterValue(kReverbWet, wet);
    host.render(64 * 8);
    if (switchMode) {
      host.plug->SetParameterValue(kMode, 0);
      host.render(64 * 8);
      host.plug->SetParameterValue(kMode, 1);
      host.render(64 * 8);
    }
  });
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

// A preset is heard with its own reverb setting, although loading it also switches the
// voicing: "Spring" (PAD, 62 %) sounds like PAD with the setting at 62 %, not like the PAD
// voicing's own 30 %.
TEST(InstrumentReverb, ALoadedPresetKeepsItsOwnWet) {
  const int spring = 1;
  const double stored = kFactoryPresets[spring].values[kReverbWet];
  ASSERT_EQ(kFactoryPresets[spring].values[kMode], 0.0) << "the case needs a preset that switches to PAD";
  // Each starts past the reset's own voicing crossfade, as a player's preset load does.
  const Tail loaded = chordTailAfter([&](FakeHost& host) {
    host.render(64 * 8);
    host.plug->RestorePreset(spring);
    host.render(64 * 16);  // past the voicing crossfade
  });
  const Tail set = chordTailAfter([&](FakeHost& host) {
    host.render(64 * 8);
    for (int i = 0; i < kNumParams; ++i) host.plug->SetParameterValue(i, kFactoryPresets[spring].values[i]);
    host.render(64 * 16);
    host.plug->SetParameterValue(kReverbWet, 0.0);  // the wet set again after the switch
    host.plug->SetParameterValue(kReverbWet, stored);
    host.render(64 * 4);
  });
  const Tail voicingWet = chordTailAfter([&](FakeHost& host) {
    host.render(64 * 8);
    for (int i = 0; i < kNumParams; ++i) host.plug->SetParameterValue(i, kFactoryPresets[spring].values[i]);
    host.render(64 * 16);  // a player's switch: the voicing's own wet
  });
  if (gPrintGolden) {
    std::printf("Spring loaded: %.2f dB; PAD at %.0f %%: %.2f dB; PAD at its own wet: %.2f dB\n", loaded.energyDb,
                stored, set.energyDb, voicingWet.energyDb);
  }
  EXPECT_NEAR(loaded.energyDb, set.energyDb, 0.1);
  EXPECT_GT(loaded.energyDb, voicingWet.energyDb + 1.0);
}

}  // namespace
}  // namespace oblanto
