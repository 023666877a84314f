#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "support/fake_host.h"
#include "support/golden.h"
#include "support/spectrum.h"

// The pitch a player hears: A4 through the whole instrument (strings, body, bus), measured
// from the rendered signal.
namespace oblanto {
namespace {

using testing::FakeHost;

double renderedA4(double brightness, double unisonWidth) {
  FakeHost host(48000.0);
  host.plug->SetParameterValue(kBrightness, brightness);
  host.plug->SetParameterValue(kUnisonWidth, unisonWidth);
  host.publishStringBank();
  host.publishAttackBank();
  host.render(64 * 8);
  host.left.clear();
  host.noteOn(69, 100);
  host.renderSeconds(0.8);
  // Half a second once the attack has settled. (With the unison strings detuned, their beats
  // move the spectral peak by a cent or two over such a window.)
  return testing::peakFrequency(host.left, 48000.0, 430.0, 450.0, 14400, 24000);
}

// The brightness control scales the loss low-pass pole; the voice retunes each string for
// it, so brightness changes the tone and not the pitch.
TEST(InstrumentPitch, A4SoundsAt440AtAnyBrightness) {
  struct Case {
    double brightness;
    double unison;
    double toleranceCents;
  };
  const Case cases[] = {{10, 0, 2.0}, {40, 0, 0.5}, {90, 0, 0.5}, {40, 100, 1.0}, {90, 100, 3.0}};
  for (const Case& c : cases) {
    const double cents = testing::cents(renderedA4(c.brightness, c.unison), 440.0);
    if (gPrintGolden) std::printf("brightness %.0f%% unison %.0f%%: %+.3f cents\n", c.brightness, c.unison, cents);
    EXPECT_LT(std::fabs(cents), c.toleranceCents) << "brightness " << c.brightness << " unison " << c.unison;
  }
}

}  // namespace
}  // namespace oblanto

namespace oblanto {
namespace {

// The fundamental's 60 dB decay time, from its DFT magnitude in two windows a second apart.
double fundamentalT60(int note, double brightness) {
  testing::FakeHost host(48000.0);
  host.plug->SetParameterValue(kBrightness, brightness);
  host.render(64 * 8);
  host.left.clear();
  host.noteOn(note, 100);
  host.renderSeconds(1.6);
  const double f0 = 440.0 * std::pow(2.0, (note - 69) / 12.0);
  const double early = testing::dftMagnitude(host.left, f0, 48000.0, 19200, 9600);
  const double late = testing::dftMagnitude(host.left, f0, 48000.0, 67200, 9600);
  const double dbPerSecond = testing::toDb(late / early);
  return -60.0 / dbPerSecond;
}

// Brightness shapes the upper partials; the fundamental keeps its sustain. (The loss
// low-pass of a bass string sits near a pole of 0.9, where scaling the pole would otherwise
// kill the note within a second.)
TEST(InstrumentSustain, BrightnessKeepsTheFundamentalsDecay) {
  for (int note : {33, 60}) {
    const double reference = fundamentalT60(note, 90);
    EXPECT_GT(reference, note == 33 ? 5.0 : 3.0) << note;
    for (double b : {10.0, 40.0}) {
      const double t60 = fundamentalT60(note, b);
      if (gPrintGolden) std::printf("note %d brightness %.0f%%: T60 %.2f s (90%%: %.2f s)\n", note, b, t60, reference);
      EXPECT_NEAR(t60 / reference, 1.0, 0.25) << "note " << note << " brightness " << b;
    }
  }
}

}  // namespace
}  // namespace oblanto
