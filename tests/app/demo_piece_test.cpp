/*
 * Loads the built-in demo piece and walks its events once, tallying notes, keys, pedal moves and
 * timing. The checks afterwards are mostly lower bounds, so the piece can be edited while it stays
 * varied enough.
 */
#include <gtest/gtest.h>

#include <set>

#include "app/render/demo_piece.h"

namespace oblanto {
namespace {

TEST(DemoPiece, IsAStandardMidiFileWithNotesPedalAndSeveralBars) {
  ASSERT_GT(kDemoPieceMidiSize, 14u);
  const MidiLoadResult r = loadDemoPiece();
  ASSERT_TRUE(r.ok) << r.error;
  const MidiSequence& s = r.sequence;

  int noteOns = 0, pedalDown = 0, pedalUp = 0;
  std::set<int> keys;
  int openNotes = 0, maxOpen = 0;
  // With these start values, a piece lacking two distinct onset times fails the fast-passage
  // check.
  double shortestGap = 1e9, lastOn = -1.0;
  for (const TimedMidiEvent& e : s.events) {
    const int type = e.status >> 4;
    if (type == 0x9 && e.data2 > 0) {
      ++noteOns;
      keys.insert(e.data1);
      maxOpen = std::max(maxOpen, ++openNotes);
      // Notes of one chord share a time and are skipped: onsets at 1.0, 1.0 and 1.15 s give 0.15.
      if (lastOn >= 0.0 && e.seconds > lastOn) shortestGap = std::min(shortestGap, e.seconds - lastOn);
      lastOn = e.seconds;
    } else if (type == 0x8 || (type == 0x9 && e.data2 == 0)) {
      // A note-on with velocity 0 counts as a release.
      --openNotes;
    } else if (type == 0xB && e.data1 == 64) {
      (e.data2 >= 64 ? pedalDown : pedalUp)++;
    }
  }
  EXPECT_GT(noteOns, 100);
  EXPECT_EQ(openNotes, 0) << "every note is released";
  EXPECT_GE(maxOpen, 4) << "chords";
  EXPECT_GE(keys.size(), 20u) << "a melody over a range of keys";
  EXPECT_GE(pedalDown, 8);
  EXPECT_GE(pedalUp, 8);
  EXPECT_LT(shortestGap, 0.2) << "a fast passage";
  EXPECT_FALSE(s.tempos.empty());

  // At least eight 4/4 bars of 480-pulse quarters, whatever the tempo; 20 to 30 seconds.
  ASSERT_EQ(s.ppqn, 480);
  EXPECT_GE(s.lengthPulses, 8 * 4 * 480);
  EXPECT_GE(s.lengthSeconds, 20.0);
  EXPECT_LE(s.lengthSeconds, 30.0);
}

}  // namespace
}  // namespace oblanto
