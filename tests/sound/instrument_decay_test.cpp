#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/strings/decay_time.h"
#include "engine/constants.h"
#include "support/fake_host.h"
#include "support/golden.h"
#include "support/spectrum.h"

// How long the fundamental rings and where it sounds, measured from the instrument's output
// with the unison strings at one pitch and the reverb off, so that the partial is clean.
namespace oblanto {
namespace {

using testing::FakeHost;

double keyHz(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

// One instrument per rate; each note is held for the given time and then let go, and the
// next note waits until the damped strings and the body have died away.
class HeldNotes {
 public:
  explicit HeldNotes(double fs) : host_(fs) {
    host_.engine().setDegradeAllowed(false);  // a slow (sanitised) build must not degrade
    host_.plug->SetParameterValue(kUnisonWidth, 0);
    host_.plug->SetParameterValue(kReverbWet, 0);
    host_.publishStringBank();
    host_.publishAttackBank();
    host_.render(64 * 8);
  }

  // The left channel from the note-on on.
  std::vector<float> play(int note, double seconds) {
    host_.left.clear();
    host_.noteOn(note, 100);
    host_.renderSeconds(seconds);
    std::vector<float> x = host_.left;
    host_.noteOff(note);
    host_.renderSeconds(0.8);
    return x;
  }

 private:
  FakeHost host_;
};

// The fundamental of a held key decays in the string's designed time. Notes from 33 up have
// unison strings that are designed to die about twice as fast; the fit waits until the main
// string leads them by some 30 dB.
TEST(InstrumentDecay, TheFundamentalRingsForTheDesignedTime) {
  HeldNotes notes(48000.0);
  for (int note : {21, 33, 45, 60, 69, 84, 96, 108}) {
    const double designed = decayTime(static_cast<float>(note));
    const double t1 = note <= 32 ? 0.5 : std::max(0.5, 0.42 * designed);
    const double t2 = note <= 32 ? 2.5 : std::min(7.8, 0.8 * designed);
    const std::vector<float> x = notes.play(note, t2 + 0.1);
    const double t60 = testing::fittedT60(x, 48000.0, keyHz(note), t1, t2, kLimiterLookahead);
    if (gPrintGolden) std::printf("note %d: T60 %.3f s, designed %.3f s\n", note, t60, designed);
    EXPECT_NEAR(t60 / designed, 1.0, 0.10) << "note " << note << ": " << t60 << " s against " << designed << " s";
  }
}

// The loss filter that makes up the decay low-pass's share moves no partial: every key still
// sounds at its equal-tempered pitch, at the common rates.
TEST(InstrumentDecay, TheFundamentalSoundsInTune) {
  for (double fs : {44100.0, 48000.0, 96000.0}) {
    HeldNotes notes(fs);
    for (int note : {21, 45, 69, 84, 96, 108}) {
      const double f = keyHz(note);
      const double length = std::min(1.0, 0.4 * decayTime(static_cast<float>(note)));
      const std::vector<float> x = notes.play(note, 0.3 + length + 0.01);
      const size_t from = kLimiterLookahead + static_cast<size_t>(0.3 * fs);
      const double measured =
          testing::peakFrequency(x, fs, f * 0.999, f * 1.001, from, static_cast<size_t>(length * fs));
      const double cents = testing::cents(measured, f);
      if (gPrintGolden) std::printf("%.0f Hz note %d: %+.4f cents\n", fs, note, cents);
      EXPECT_LT(std::fabs(cents), 0.1) << fs << " Hz, note " << note;
    }
  }
}

}  // namespace
}  // namespace oblanto
