#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/constants.h"
#include "support/fake_host.h"
#include "support/golden.h"
#include "support/spectrum.h"

// The eleventh note under the pedal: the oldest voice gives way without a click, and the
// new note starts on time.
namespace oblanto {
namespace {

using testing::FakeHost;

constexpr double kFs = 48000.0;
constexpr size_t kNoteAt = 24000;  // the last note-on, 0.5 s into the piece
constexpr int kLastNote = 79;

// Under the pedal: a loud low E, then `held` more notes 20 ms apart (each key let go at
// once), then, if asked, the last note at 0.5 s; the left channel of the first second.
std::vector<float> pedalPiece(int held, bool lastNote) {
  FakeHost host(kFs);
  host.engine().setDegradeAllowed(false);  // a slow (sanitised) build must not degrade
  host.render(64 * 8);
  host.left.clear();
  host.pedal(true);
  const int notes[10] = {40, 52, 55, 59, 62, 64, 67, 71, 74, 76};
  for (int i = 0; i <= held; ++i) {
    host.noteOn(notes[i], i == 0 ? 127 : 100);
    host.noteOff(notes[i]);
    host.render(960);
  }
  host.render(static_cast<int>(kNoteAt) - static_cast<int>(host.left.size()));
  if (lastNote) host.noteOn(kLastNote, 100);
  host.render(24000);
  return host.left;
}

double largestStep(const std::vector<float>& x, size_t from, size_t to) {
  double step = 0.0;
  for (size_t i = from + 1; i < to; ++i) step = std::max(step, std::fabs(double(x[i]) - x[i - 1]));
  return step;
}

// What the last note changes in the piece: with a free voice, its own sound; with a steal, its
// sound and the stolen note's going. Before, the stolen note was cut dead in one sample, a
// click as large as its level; now it fades out over 5 ms, and the largest sample-to-sample
// step of the change is no larger than an ordinary note-on's.
TEST(InstrumentSteal, TheEleventhNoteTakesTheOldestVoiceWithoutAClick) {
  const std::vector<float> stolen = pedalPiece(9, true);     // ten sounding, the last one steals
  const std::vector<float> tenOnly = pedalPiece(9, false);
  const std::vector<float> ordinary = pedalPiece(8, true);   // nine sounding, the last one is free
  const std::vector<float> nineOnly = pedalPiece(8, false);
  std::vector<float> steal(stolen.size()), noteOn(ordinary.size());
  for (size_t i = 0; i < steal.size(); ++i) steal[i] = stolen[i] - tenOnly[i];
  for (size_t i = 0; i < noteOn.size(); ++i) noteOn[i] = ordinary[i] - nineOnly[i];

  const size_t at = kNoteAt + kLimiterLookahead;
  const size_t half = static_cast<size_t>(0.005 * kFs);
  const double stealStep = largestStep(steal, at - half, at + half);
  const double noteOnStep = largestStep(noteOn, at - half, at + half);
  const double stealOnset = testing::energy(steal, at, 64);
  const double noteOnOnset = testing::energy(noteOn, at, 64);
  if (gPrintGolden) {
    std::printf("largest step: %.5f at the steal, %.5f at an ordinary note-on\n", stealStep, noteOnStep);
    std::printf("first block of the change: %.3g (steal) %.3g (ordinary)\n", stealOnset, noteOnOnset);
  }
  // The stolen note fading out may add a few parts in a thousand to the new note's own
  // onset step; a stolen note cut dead steps by its whole level.
  EXPECT_LE(stealStep, 1.01 * noteOnStep);
  // Within one block of its time the new note sounds as it does in a free voice.
  EXPECT_GT(stealOnset, 0.5 * noteOnOnset);
}

}  // namespace
}  // namespace oblanto
