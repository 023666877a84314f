#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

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

namespace oblanto {
namespace {

std::string seedFile(const std::string& name) {
  const char* data = std::getenv("OBLANTO_TEST_DATA");
  return std::string(data ? data : "tests/data") + "/midi/" + name;
}

struct ExpectedEvent {
  double seconds;
  uint8_t status, d1, d2;
};

// The seed files of the fuzz run (tests/data/midi): legal files that older readers crashed
// on or misread, and damaged ones that must end in a one-line message.
TEST(MidiSequence, ReadsTheHostileSeedFilesOrNamesTheirFault) {
  const ExpectedEvent on60{0.0, 0x90, 60, 100}, off60{0.5, 0x80, 60, 0};
  struct Case {
    const char* file;
    std::string error;                  // empty: reads
    std::vector<ExpectedEvent> events;  // checked when reading
    std::string warning;                // a fragment of the one warning, or empty for none
  };
  const std::vector<Case> cases = {
      // SysEx divided into F0 and F7 packets: the note after them at tick 16.
      {"sysex_continuation.mid", "", {{16 / 960.0, 0x90, 60, 100}, {496 / 960.0, 0x80, 60, 0}}, ""},
      // Running status carries on after a SysEx message.
      {"data_after_sysex.mid", "", {{0, 0x90, 60, 100}, {0, 0x90, 62, 100}, {0.5, 0x90, 60, 0}, {0.5, 0x90, 62, 0}}, ""},
      {"data_after_sysex_without_status.mid", "track 1: data byte without a status", {}, ""},
      {"unknown_chunk_before_track.mid", "", {on60, off60}, ""},
      {"short_set_tempo.mid", "", {on60, off60}, "2 Set Tempo events shorter than 3 bytes ignored"},
      {"extra_track_chunk.mid", "", {on60, {0, 0x90, 64, 100}, off60, {0.5, 0x80, 64, 0}},
       "1 track chunk beyond the 1 the header declares"},
      // 25 frames per second of 40 ticks: 1000 ticks per second.
      {"smpte_timing.mid", "", {on60, {1.0, 0x80, 60, 0}}, ""},
      {"chunk_runs_past_the_end.mid", "truncated: a chunk runs past the end of the file", {}, ""},
      {"five_byte_length.mid", "a meta event length longer than four bytes", {}, ""},
      {"sysex_runs_past_the_track.mid", "an event runs past the end of the track", {}, ""},
      {"huge_header_length.mid", "bad header", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = seedFile(c.file);
    const MidiLoadResult r = loadMidiFile(path);
    if (!c.error.empty()) {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.error.rfind(path + ": not a valid standard MIDI file (", 0), 0u) << r.error;
      EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
      EXPECT_EQ(r.error.find('\n'), std::string::npos);
      continue;
    }
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.sequence.events.size(), c.events.size());
    for (size_t i = 0; i < c.events.size(); ++i) {
      const TimedMidiEvent& e = r.sequence.events[i];
      EXPECT_NEAR(e.seconds, c.events[i].seconds, 1e-12) << i;
      EXPECT_EQ(e.status, c.events[i].status) << i;
      EXPECT_EQ(e.data1, c.events[i].d1) << i;
      EXPECT_EQ(e.data2, c.events[i].d2) << i;
    }
    if (c.warning.empty()) {
      EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
    } else {
      ASSERT_EQ(r.warnings.size(), 1u);
      EXPECT_EQ(r.warnings[0].rfind(path + ": ", 0), 0u) << r.warnings[0];
      EXPECT_NE(r.warnings[0].find(c.warning), std::string::npos) << r.warnings[0];
    }
  }
}

TEST(MidiSequence, TicksAndTimesNeverOverflow) {
  // Nine delta times of 0x0FFFFFFF put the note at tick 2,415,919,095, past INT_MAX.
  MidiLoadResult r = loadMidiFile(seedFile("deltas_past_int_max.mid"));
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.sequence.events.size(), 11u);
  const int64_t noteTick = 9 * int64_t{0x0FFFFFFF};
  EXPECT_EQ(r.sequence.lengthPulses, noteTick + 480);
  EXPECT_DOUBLE_EQ(r.sequence.events[9].seconds, noteTick / 960.0);
  EXPECT_DOUBLE_EQ(r.sequence.lengthSeconds, (noteTick + 480) / 960.0);

  // 44 bytes: the slowest tempo (16.78 s a quarter at 96 ppqn) and the longest delta time.
  r = loadMidiFile(seedFile("543_days.mid"));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_DOUBLE_EQ(r.sequence.lengthSeconds, 0x0FFFFFFF * (0xFFFFFF / 1e6) / 96.0);
  EXPECT_GT(r.sequence.lengthSeconds / 86400.0, 542.9);
}

TEST(MidiSequence, ATempoMapOfManyChangesStaysExact) {
  // 20,000 tempo changes, alternating 500,000 and 333,333 us a quarter, one every 7 ticks; the
  // note's time is summed exactly, not step by step in floating point.
  TrackBuilder conductor;
  for (int i = 0; i < 20000; ++i) {
    const uint32_t us = i % 2 ? 333333u : 500000u;
    conductor.event(i == 0 ? 0 : 7, {0xFF, 0x51, 0x03, uint8_t(us >> 16), uint8_t(us >> 8), uint8_t(us)});
  }
  conductor.end();
  TrackBuilder notes;
  notes.event(140000, {0x90, 60, 1}).end();
  const MidiLoadResult r = parse(test::buildSmf({conductor, notes}, 96));
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.sequence.events.size(), 1u);
  // 10,000 segments of each tempo, 7 ticks long: (500000 + 333333) * 7 * 10000 us at 96 ppqn.
  EXPECT_DOUBLE_EQ(r.sequence.events[0].seconds, (500000.0 + 333333.0) * 7.0 * 10000.0 / 1e6 / 96.0);
  EXPECT_EQ(r.sequence.tempos.size(), 20000u);
}

TEST(MidiSequence, SixtyFiveThousandTracksMergeInTimeOrder) {
  // Track i plays key 21 + i % 88 at tick 65534 - i: the merge must reverse the file's order.
  std::vector<TrackBuilder> tracks(65535);
  for (size_t i = 0; i < tracks.size(); ++i)
    tracks[i].event(static_cast<uint32_t>(65534 - i), {0x90, uint8_t(21 + i % 88), 64}).end();
  const MidiLoadResult r = parse(test::buildSmf(tracks, 480));
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.sequence.events.size(), 65535u);
  for (size_t k = 0; k < r.sequence.events.size(); ++k) {
    const size_t track = 65534 - k;
    ASSERT_EQ(r.sequence.events[k].data1, 21 + track % 88) << k;
    ASSERT_DOUBLE_EQ(r.sequence.events[k].seconds, k / 960.0) << k;
  }
}

// Inputs that are not plain files, or that promise more than they hold: refused after reading
// only their first bytes.
TEST(MidiSequence, ReadsOnlyWhatTheHeaderPromises) {
  test::ScratchDir dir;
  // A sparse file just over the limit that starts like a MIDI file: refused before reading.
  const std::string big = dir.write("big.mid", test::buildSmf({TrackBuilder().end()}));
  ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(kMaxMidiFileBytes + 1)), 0);

  struct Case {
    std::string path;
    test::Bytes fifoBytes;  // written into a FIFO at `path` when not empty
    std::string error;
  };
  test::Bytes lying = test::buildSmf({TrackBuilder().event(0, {0x90, 60, 100}).end()});
  lying[18] = 0x03;  // the track says 50 MiB but ends after a few bytes
  test::Bytes endless = test::buildSmf({TrackBuilder().end()});
  endless[18] = 0xFF;  // a track of 4 GiB from a pipe: more than any MIDI file may have
  endless[19] = 0xFF;
  const std::vector<Case> cases = {
      {"/dev/zero", {}, "/dev/zero: not a standard MIDI file"},
      {big, {}, big + ": larger than 64 MiB, too large for a MIDI file"},
      {dir.file("lying.fifo"), lying, "truncated: a chunk runs past the end of the file"},
      {dir.file("endless.fifo"), endless, "larger than 64 MiB, too large for a MIDI file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::thread writer;
    if (!c.fifoBytes.empty()) {
      ASSERT_EQ(::mkfifo(c.path.c_str(), 0600), 0);
      writer = std::thread([&c] {
        const int fd = ::open(c.path.c_str(), O_WRONLY);
        if (fd < 0) return;
        [[maybe_unused]] const ssize_t n = ::write(fd, c.fifoBytes.data(), c.fifoBytes.size());
        ::close(fd);
      });
    }
    const MidiLoadResult r = loadMidiFile(c.path);
    if (writer.joinable()) writer.join();
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
  }
}

}  // namespace
}  // namespace oblanto
