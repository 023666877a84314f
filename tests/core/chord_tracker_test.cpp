#include "core/chord_tracker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace oblanto {
namespace {

std::string nameOf(const ChordTracker& t) {
  char buf[32];
  ChordTracker::name(t.current(), buf, sizeof buf);
  return buf;
}

struct NamedChord {
  std::vector<int> notes;  // pressed in this order
  const char* expected;
};

void PrintTo(const NamedChord& c, std::ostream* os) { *os << c.expected; }

class ChordNames : public ::testing::TestWithParam<NamedChord> {};

TEST_P(ChordNames, HeldKeysGiveName) {
  ChordTracker t;
  for (int n : GetParam().notes) t.press(n);
  EXPECT_EQ(nameOf(t), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChordNames,
    ::testing::Values(
        NamedChord{{60, 64, 67}, "C"},
        NamedChord{{64, 67, 72}, "C/E"},              // E lowest
        NamedChord{{60, 64, 67, 69}, "C6"},           // ties with Am7; root C is tried first
        NamedChord{{60, 64, 67, 70, 74}, "C9"},       // five notes beat C7
        NamedChord{{60, 67}, "C5"},
        NamedChord{{60, 64}, "C"},                    // major-third fallback
        NamedChord{{64, 67}, "Em"},                   // minor-third fallback
        NamedChord{{60, 62}, "C"},                    // plain fallback
        NamedChord{{60, 65}, "F5/C"},                 // root F, C in the bass
        NamedChord{{61}, "C#"},                       // single key
        NamedChord{{48, 60, 72}, "C"},                // one class in three octaves: no bass
        NamedChord{{60, 62, 64, 66}, "C"},            // no template at any root
        NamedChord{{59, 62, 67}, "G/B"},
        NamedChord{{54, 60, 63, 69}, "Cdim7/F#"},     // symmetric: root C wins, F# bass
        NamedChord{{45, 60, 64}, "Am"},               // A C E, A lowest
        NamedChord{{71, 74, 78, 81, 85}, "Bm9"}),     // last pitch class, last template
    [](const ::testing::TestParamInfo<NamedChord>& info) {
      return "case" + std::to_string(info.index);
    });

// Every template once, in root position on C: the name is "C" followed by the suffix, and the
// result reports that template and its note count.
TEST(ChordTemplates, EachTemplateIsRecognisedOnC) {
  const char* suffixes[kChordTemplateCount] = {
      "", "m", "5", "sus4", "sus2", "aug", "dim", "6", "m6", "7", "maj7", "m7",
      "mmaj7", "7b5", "aug7", "dim7", "m7b5", "7sus4", "add9", "madd9", "6/9", "9", "maj9", "m9"};
  const int intervals[kChordTemplateCount][6] = {
      {0, 4, 7, -1},    {0, 3, 7, -1},     {0, 7, -1},        {0, 5, 7, -1},
      {0, 2, 7, -1},    {0, 4, 8, -1},     {0, 3, 6, -1},     {0, 4, 7, 9, -1},
      {0, 3, 7, 9, -1}, {0, 4, 7, 10, -1}, {0, 4, 7, 11, -1}, {0, 3, 7, 10, -1},
      {0, 3, 7, 11, -1}, {0, 4, 6, 10, -1}, {0, 4, 8, 10, -1}, {0, 3, 6, 9, -1},
      {0, 3, 6, 10, -1}, {0, 5, 7, 10, -1}, {0, 2, 4, 7, -1},  {0, 2, 3, 7, -1},
      {0, 2, 4, 7, 9, -1}, {0, 2, 4, 7, 10, -1}, {0, 2, 4, 7, 11, -1}, {0, 2, 3, 7, 10, -1}};
  for (int t = 0; t < kChordTemplateCount; ++t) {
    SCOPED_TRACE(t);
    ChordTracker tracker;
    int count = 0;
    unsigned mask = 0;
    for (int k = 0; intervals[t][k] >= 0; ++k) {
      tracker.press(48 + intervals[t][k]);
      mask |= 1u << intervals[t][k];
      ++count;
    }
    EXPECT_STREQ(kChordTemplates[t].suffix, suffixes[t]);
    EXPECT_EQ(kChordTemplates[t].mask, mask);
    EXPECT_EQ(kChordTemplates[t].noteCount, count);
    EXPECT_EQ(tracker.current().templateIndex, t);
    EXPECT_EQ(tracker.current().count, count);
    EXPECT_EQ(tracker.current().root, 0);
    EXPECT_EQ(tracker.currentRoot(), 0);
    EXPECT_EQ(nameOf(tracker), std::string("C") + suffixes[t]);
  }
}

TEST(ChordTracker, PitchClassNames) {
  const char* expected[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  for (int pc = 0; pc < 12; ++pc) EXPECT_STREQ(pitchClassName(pc), expected[pc]);
  EXPECT_STREQ(pitchClassName(-1), "?");
  EXPECT_STREQ(pitchClassName(12), "?");
}

TEST(ChordTracker, EmptyTrackerHasNoChord) {
  ChordTracker t;
  EXPECT_EQ(t.currentRoot(), -1);
  EXPECT_FALSE(t.current().found);
  EXPECT_EQ(nameOf(t), "");
  EXPECT_FALSE(t.changed());
}

TEST(ChordTracker, FallbackResultFields) {
  ChordTracker t;
  t.press(64);
  t.press(67);  // E G
  EXPECT_EQ(t.current().templateIndex, -1);
  EXPECT_EQ(t.current().kind, 3);
  EXPECT_EQ(t.current().count, 2);
  EXPECT_EQ(t.current().root, 4);
  EXPECT_FALSE(t.current().hasBass);
}

TEST(ChordTracker, ChangedReportsOnlyNameChanges) {
  ChordTracker t;
  t.press(60);
  t.press(64);  // C E: fallback "C"
  EXPECT_TRUE(t.changed());
  EXPECT_FALSE(t.changed());
  t.release(64);  // C alone: still "C", though the result's kind differs
  EXPECT_NE(t.current().kind, 2);
  EXPECT_FALSE(t.changed());
  t.press(67);  // C G: "C5"
  EXPECT_TRUE(t.changed());
  t.release(60);
  t.release(67);
  EXPECT_TRUE(t.changed());  // back to no chord
  EXPECT_FALSE(t.changed());
}

TEST(ChordTracker, SameKeyTwiceCountsOnce) {
  ChordTracker t;
  t.press(60);
  t.press(60);
  EXPECT_EQ(t.heldCount(), 1);
  t.release(60);
  EXPECT_EQ(t.heldCount(), 0);
  EXPECT_FALSE(t.isHeld(60));
  EXPECT_EQ(nameOf(t), "");
}

TEST(ChordTracker, ReleaseOfUnheldKeyChangesNothing) {
  ChordTracker t;
  t.press(60);
  t.press(64);
  t.press(67);
  t.release(62);
  EXPECT_EQ(t.heldCount(), 3);
  EXPECT_EQ(nameOf(t), "C");
}

TEST(ChordTracker, OutOfRangeNotesAreIgnored) {
  ChordTracker t;
  for (int n : {-1, -200, 128, 1000}) {
    t.press(n);
    t.release(n);
    EXPECT_FALSE(t.isHeld(n));
  }
  EXPECT_EQ(t.heldCount(), 0);
  t.press(127);
  t.press(0);
  EXPECT_EQ(t.heldCount(), 2);
  EXPECT_EQ(nameOf(t), "C5");  // the two ends of the range still count
}

TEST(ChordTracker, ResetForgetsKeys) {
  ChordTracker t;
  t.press(60);
  t.press(64);
  t.press(67);
  t.reset();
  EXPECT_EQ(t.heldCount(), 0);
  EXPECT_FALSE(t.isHeld(64));
  EXPECT_EQ(t.currentRoot(), -1);
  EXPECT_EQ(nameOf(t), "");
}

TEST(ChordName, TruncatesToCapacity) {
  ChordTracker t;
  for (int n : {54, 60, 63, 69}) t.press(n);  // "Cdim7/F#"
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  ChordTracker::name(t.current(), buf, 5);
  EXPECT_STREQ(buf, "Cdim");
  EXPECT_EQ(buf[5], 'x');  // nothing written past capacity

  ChordTracker::name(t.current(), buf, 1);
  EXPECT_STREQ(buf, "");

  std::memset(buf, 'x', sizeof buf);
  ChordTracker::name(t.current(), buf, 0);
  for (char c : buf) EXPECT_EQ(c, 'x');
}

TEST(ChordName, LongestNameFits) {
  ChordTracker t;
  for (int n : {54, 61, 64, 68, 72}) t.press(n);  // C# E G# C with F# bass: C#mmaj7/F#
  char buf[32];
  ChordTracker::name(t.current(), buf, sizeof buf);
  EXPECT_STREQ(buf, "C#mmaj7/F#");
}

TEST(ChordName, UnknownRootIsQuestionMark) {
  ChordResult r;
  r.found = 1;
  r.root = 15;
  r.kind = 3;
  char buf[16];
  ChordTracker::name(r, buf, sizeof buf);
  EXPECT_STREQ(buf, "?m");
}

}  // namespace
}  // namespace oblanto
