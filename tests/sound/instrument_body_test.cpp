#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/constants.h"
#include "support/fake_host.h"
#include "support/golden.h"
#include "support/spectrum.h"

// The body as a listener meets it in single notes: no tick when the upper modes stop taking
// input, and the same level at every sample rate.
namespace oblanto {
namespace {

using testing::FakeHost;

// From 0.2 s the modes above 1500 Hz take no new input; before, they were frozen in one
// sample while still ringing, a broadband line 0.2 s into every note. The energy above
// 4 kHz in the 10 ms around 0.2 s must not rise above the 10 ms before it (3 dB for the
// beating of the partials, which moves it by a dB or two either way; the frozen modes put
// 7 to 25 dB on top).
// Each note in an instrument of its own and with the reverb off, so that neither the tail of
// the note before nor the early reflections of the attack layer (which lie at 0.2 s in the
// upper band for a treble key whose body is voiced down) lie in the windows.
TEST(InstrumentBody, NoTickWhenTheUpperModesStop) {
  for (int note : {21, 33, 45, 60, 69, 84}) {
    FakeHost host(48000.0);
    host.engine().setDegradeAllowed(false);  // a slow (sanitised) build must not degrade
    host.plug->SetParameterValue(kUnisonWidth, 0);
    host.plug->SetParameterValue(kReverbWet, 0);
    host.publishStringBank();
    host.publishAttackBank();
    host.render(64 * 8);
    host.left.clear();
    host.noteOn(note, 100);
    host.renderSeconds(0.3);
    host.noteOff(note);
    host.renderSeconds(0.8);
    const size_t from = kLimiterLookahead + 4800;  // 0.1 s
    const std::vector<float> high = testing::highPassed(host.left, from, 9600, 4000.0, 48000.0);
    const double before = testing::energy(high, 4080, 480);  // 0.185 .. 0.195 s
    const double around = testing::energy(high, 4560, 480);  // 0.195 .. 0.205 s
    const double rise = 10.0 * std::log10(around / before);
    if (gPrintGolden) std::printf("note %d: energy above 4 kHz rises %+.1f dB at 0.2 s\n", note, rise);
    EXPECT_LT(rise, 3.0) << "note " << note;
  }
}

// A note's level through the strings and the body does not depend on the sample rate: the
// body modes peak at their table levels at any rate, and the hammer's mass and the exciter's
// injection follow the rate. (Without the attack layer, whose own level changes below
// 44.1 kHz. Below 44.1 kHz the tone filters and the bus take a little more of A4's upper
// partials, about 2.5 dB at 22.05 kHz.)
TEST(InstrumentBody, ANoteHasTheSameLevelAtEveryRate) {
  auto levelDb = [](double fs, int note) {
    FakeHost host(fs);
    host.engine().setDegradeAllowed(false);  // a slow (sanitised) build must not degrade
    host.engine().withdrawAttackBankForTesting();  // no attack layer
    host.render(64 * 8);
    host.left.clear();
    host.noteOn(note, 100);
    host.renderSeconds(1.0);
    const size_t from = kLimiterLookahead + static_cast<size_t>(0.05 * fs);
    return testing::toDb(testing::rms(host.left, from, static_cast<size_t>(0.9 * fs)));
  };
  const struct { int note; double fs; } cases[] = {
      {45, 16000}, {45, 22050}, {45, 44100}, {45, 96000}, {45, 192000},
      {60, 16000}, {60, 22050}, {60, 44100}, {60, 96000}, {60, 192000},
      {69, 44100}, {69, 96000}, {69, 192000},
  };
  double reference[128] = {};
  for (const auto& c : cases) {
    if (reference[c.note] == 0.0) reference[c.note] = levelDb(48000.0, c.note);
    const double difference = levelDb(c.fs, c.note) - reference[c.note];
    if (gPrintGolden) std::printf("note %d at %.0f Hz: %+.2f dB against 48 kHz\n", c.note, c.fs, difference);
    EXPECT_NEAR(difference, 0.0, 2.0) << "note " << c.note << " at " << c.fs << " Hz";
  }
}

}  // namespace
}  // namespace oblanto
