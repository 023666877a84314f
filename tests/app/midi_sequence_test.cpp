#include <gtest/gtest.h>

#include "app/render/midi_sequence.h"
#include "app_test_support.h"

namespace oblanto {
namespace {

using test::Bytes;
using test::TrackBuilder;

MidiLoadResult parse(const Bytes& b) { return parseMidiFile(b.data(), b.size(), "test.mid"); }

// Two tracks at 480 ppqn: a conductor that changes tempo from 120 to 60 at beat 2 and a
// note track that uses running status.
Bytes twoTrackFile() {
  TrackBuilder conductor;
  conductor.tempo(0, 120.0).tempo(960, 60.0).end();
  TrackBuilder notes;
  notes.event(0, {0x90, 60, 100})
      .event(480, {64, 90})          // running status: note-on 64
      .event(0, {60, 0})             // running status: note-on velocity 0
      .event(960, {0xB3, 64, 127})   // channel 4 pedal
      .event(480, {0xC0, 5})         // program change: one data byte
      .event(0, {0xF0, 0x03, 0x7E, 0x00, 0xF7})  // sysex, not passed on
      .event(0, {0x80, 64, 0})
      .end(240);
  return test::buildSmf({conductor, notes});
}

TEST(MidiSequence, MergesTracksInTimeAndFollowsTheTempoMap) {
  const MidiLoadResult r = parse(twoTrackFile());
  ASSERT_TRUE(r.ok) << r.error;
  struct Expected {
    double seconds;
    uint8_t status, d1, d2;
  };
  // Beats 0, 1 at 0.5 s per beat; beat 2 onwards at 1 s per beat.
  const std::vector<Expected> expected = {{0.0, 0x90, 60, 100}, {0.5, 0x90, 64, 90}, {0.5, 0x90, 60, 0},
                                          {2.0, 0xB3, 64, 127}, {3.0, 0xC0, 5, 0},   {3.0, 0x80, 64, 0}};
  ASSERT_EQ(r.sequence.events.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const TimedMidiEvent& e = r.sequence.events[i];
    EXPECT_NEAR(e.seconds, expected[i].seconds, 1e-9);
    EXPECT_EQ(e.status, expected[i].status);
    EXPECT_EQ(e.data1, expected[i].d1);
    EXPECT_EQ(e.data2, expected[i].d2);
  }
  ASSERT_EQ(r.sequence.tempos.size(), 2u);
  EXPECT_NEAR(r.sequence.tempos[0].seconds, 0.0, 1e-9);
  EXPECT_NEAR(r.sequence.tempos[0].bpm, 120.0, 1e-9);
  EXPECT_NEAR(r.sequence.tempos[1].seconds, 1.0, 1e-9);
  EXPECT_NEAR(r.sequence.tempos[1].bpm, 60.0, 1e-9);
  // The last channel message, not the End of Track a beat later.
  EXPECT_NEAR(r.sequence.lengthSeconds, 3.0, 1e-9);
  EXPECT_EQ(r.sequence.ppqn, 480);
}

TEST(MidiSequence, EqualTimesKeepTrackOrder) {
  TrackBuilder a, b;
  a.event(480, {0x90, 60, 1}).end();
  b.event(480, {0x90, 61, 1}).end();
  const MidiLoadResult r = parse(test::buildSmf({a, b}));
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.sequence.events.size(), 2u);
  EXPECT_EQ(r.sequence.events[0].data1, 60);
  EXPECT_EQ(r.sequence.events[1].data1, 61);
  EXPECT_TRUE(r.sequence.tempos.empty());
  EXPECT_NEAR(r.sequence.events[0].seconds, 0.5, 1e-9);  // default 120 bpm
}

TEST(MidiSequence, AFileWithoutChannelMessagesIsEmpty) {
  TrackBuilder t;
  t.tempo(0, 90).end(1920);
  const MidiLoadResult r = parse(test::buildSmf({t}, 480, 0));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.sequence.events.empty());
  EXPECT_EQ(r.sequence.lengthSeconds, 0.0);
}

TEST(MidiSequence, RejectsDamagedFilesWithAOneLineMessage) {
  const Bytes good = twoTrackFile();
  Bytes wrongMagic = good;
  wrongMagic[0] = 'R';
  Bytes noStatus = test::buildSmf({TrackBuilder().event(0, {60, 100}).end()});
  Bytes noEnd;
  {
    TrackBuilder t;
    t.event(0, {0x90, 60, 100});
    noEnd = test::buildSmf({t});
  }
  Bytes missingTrack = test::buildSmf({TrackBuilder().end()});
  missingTrack[11] = 2;  // header declares two tracks
  Bytes longMeta = test::buildSmf({TrackBuilder().event(0, {0xFF, 0x01, 0x7F, 'x'}).end()});
  const std::vector<std::pair<Bytes, std::string>> cases = {
      {{}, "not a standard MIDI file"},
      {Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 0, 0, 0, 0}, "not a standard MIDI file"},
      {wrongMagic, "not a standard MIDI file"},
      {Bytes(good.begin(), good.begin() + 20), "truncated"},
      {Bytes(good.begin(), good.begin() + static_cast<long>(good.size()) - 3), "truncated"},
      {Bytes(good.begin(), good.begin() + 40), "truncated"},
      {noStatus, "without a status"},
      {noEnd, "End of Track"},
      {missingTrack, "2 tracks declared, 1 found"},
      {longMeta, "End of Track"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const MidiLoadResult r = parse(cases[i].first);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.rfind("test.mid: ", 0), 0u) << r.error;
    EXPECT_NE(r.error.find(cases[i].second), std::string::npos) << r.error;
    EXPECT_EQ(r.error.find('\n'), std::string::npos);
  }
}

TEST(MidiSequence, LoadingNamesTheFileThatCannotBeRead) {
  test::ScratchDir dir;
  const std::string missing = dir.file("absent.mid");
  MidiLoadResult r = loadMidiFile(missing);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find(missing), std::string::npos);
  EXPECT_NE(r.error.find("No such file"), std::string::npos) << r.error;

  r = loadMidiFile(dir.path.string());
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("Is a directory"), std::string::npos) << r.error;

  const std::string path = dir.write("ok.mid", twoTrackFile());
  r = loadMidiFile(path);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.sequence.events.size(), 6u);
}

}  // namespace
}  // namespace oblanto
