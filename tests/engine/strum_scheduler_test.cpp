#include "engine/aids/strum_scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <ostream>
#include <vector>

namespace oblanto {
namespace {

constexpr int kStep = 264;    // 6 ms at 44.1 kHz
constexpr int kWindow = 882;  // 20 ms at 44.1 kHz
constexpr int kBlock = 64;
constexpr double kSamplesPerMs = kStep / 6.0;  // the strum's own millisecond

struct Sounded {
  ScheduledNote note;
  int64_t frame;  // clock value of the frame at which it sounded
};

// Records what the splitter drives and checks that the runs of every block tile it exactly.
class RecordingSink : public StrumSink {
 public:
  void beginBlock(int64_t t0, int frames) {
    blockStart = t0;
    blockFrames = frames;
    nextFrame = 0;
    runsThisBlock = 0;
  }
  void endBlock() {
    EXPECT_EQ(nextFrame, blockFrames) << "block at " << blockStart << " not fully rendered";
  }

  void soundScheduledNote(const ScheduledNote& n) noexcept override {
    sounded.push_back({n, blockStart + nextFrame});
  }
  void renderRun(float* const* outputs, int channelCount, int firstFrame,
                 int frames) noexcept override {
    EXPECT_EQ(firstFrame, nextFrame) << "gap or overlap at " << blockStart + firstFrame;
    EXPECT_GT(frames, 0);
    EXPECT_LE(firstFrame + frames, blockFrames);
    EXPECT_EQ(channelCount, 2);
    EXPECT_NE(outputs, nullptr);
    // Mark the frames: each must be written exactly once per block.
    for (int c = 0; c < channelCount; ++c)
      for (int i = firstFrame; i < firstFrame + frames && i < blockFrames; ++i) outputs[c][i] += 1.0f;
    nextFrame = firstFrame + frames;
    ++runsThisBlock;
    ++runs;
  }

  std::vector<Sounded> sounded;
  int64_t blockStart = 0;
  int blockFrames = 0;
  int nextFrame = 0;
  int runsThisBlock = 0;
  int runs = 0;
};

// Plays the part of the block renderer: flush an expired group, advance the clock, render the
// voices through the splitter when notes wait, else as one run.
struct StrumRig {
  StrumScheduler strum;
  RecordingSink sink;
  bool flushAtWindowEnd = true;
  float left[512] = {};
  float right[512] = {};

  StrumRig() {
    strum.strumStepSamples = kStep;
    strum.strumWindowSamples = kWindow;
    strum.setEnabled(true);
  }

  void block(int frames = kBlock) {
    if (flushAtWindowEnd) strum.flushExpiredGroup(strum.sampleClock);
    const int64_t start = strum.sampleClock;
    strum.sampleClock += frames;
    std::fill(left, left + frames, 0.0f);
    std::fill(right, right + frames, 0.0f);
    float* outs[2] = {left, right};
    sink.beginBlock(start, frames);
    if (strum.strumEnabled && !strum.scheduleEmpty())
      strum.renderSplit(sink, start, outs, 2, frames);
    else
      sink.renderRun(outs, 2, 0, frames);
    sink.endBlock();
    for (int i = 0; i < frames; ++i) {
      ASSERT_EQ(left[i], 1.0f) << "frame " << start + i;
      ASSERT_EQ(right[i], 1.0f) << "frame " << start + i;
    }
  }
  void runUntil(int64_t clock) {
    while (strum.sampleClock < clock) block();
  }
};

double msAfter(int64_t time, int64_t origin) { return (time - origin) / kSamplesPerMs; }

TEST(StrumScheduler, ChordInOneBlockIsStrummedAfterWindow) {
  StrumRig rig;
  rig.runUntil(640);
  const int64_t opened = rig.strum.sampleClock;
  rig.strum.intake(60, 0.8f);
  rig.strum.intake(64, 0.8f);
  rig.strum.intake(67, 0.8f);
  EXPECT_EQ(rig.strum.scheduleCount(), 1);
  EXPECT_EQ(rig.strum.groupCount(), 2);

  rig.block();
  ASSERT_EQ(rig.sink.sounded.size(), 1u);
  EXPECT_EQ(rig.sink.sounded[0].note.note, 60);
  EXPECT_EQ(rig.sink.sounded[0].frame, opened);  // the next block's first frame
  EXPECT_FLOAT_EQ(rig.sink.sounded[0].note.velocity, 0.8f);
  EXPECT_FLOAT_EQ(rig.sink.sounded[0].note.weight, 1.0f);

  // No other key press: the window's end alone brings out the collected notes.
  rig.runUntil(opened + 2000);
  ASSERT_EQ(rig.sink.sounded.size(), 3u);
  EXPECT_FALSE(rig.strum.groupOpen());
  const Sounded& e = rig.sink.sounded[1];
  const Sounded& g = rig.sink.sounded[2];
  EXPECT_EQ(e.note.note, 64);
  EXPECT_EQ(g.note.note, 67);
  EXPECT_NEAR(msAfter(e.note.time, opened), 6.0, 4.0);
  EXPECT_NEAR(msAfter(g.note.time, opened), 12.0, 4.0);
  // Their times have passed when the window closes: both sound at the first block after it.
  const int64_t flushBlock = opened + ((kWindow + 1 + kBlock - 1) / kBlock) * kBlock;
  EXPECT_EQ(e.frame, flushBlock);
  EXPECT_EQ(g.frame, flushBlock);
}

TEST(StrumScheduler, LaterNoteOnFlushesGroupWithJitteredTimes) {
  StrumRig rig;
  rig.flushAtWindowEnd = false;
  rig.runUntil(640);
  const int64_t opened = rig.strum.sampleClock;
  rig.strum.intake(60, 1.0f);
  rig.strum.intake(64, 1.0f);
  rig.strum.intake(67, 1.0f);
  rig.runUntil(opened + kWindow - kBlock);  // still inside the window
  ASSERT_LE(rig.strum.sampleClock - opened, kWindow);
  rig.strum.intake(69, 1.0f);      // joins the group
  EXPECT_EQ(rig.strum.groupCount(), 3);
  rig.strum.purge(69);
  rig.runUntil(1600);
  EXPECT_EQ(rig.sink.sounded.size(), 1u);  // only the opener: nothing else flushes
  EXPECT_TRUE(rig.strum.groupOpen());

  rig.strum.intake(72, 1.0f);  // past the window: flush E G, open a new group with 72
  EXPECT_TRUE(rig.strum.groupOpen());
  EXPECT_EQ(rig.strum.groupOpeningTime(), 1600);
  ASSERT_EQ(rig.strum.scheduleCount(), 3);  // E, G and the new opener
  // Schedule was empty, so both lie above 0: upward. The fresh generator gives 342 and 687.
  EXPECT_EQ(rig.strum.scheduled(0).note, 64);
  EXPECT_EQ(rig.strum.scheduled(0).time, opened + 342);
  EXPECT_EQ(rig.strum.scheduled(1).note, 67);
  EXPECT_EQ(rig.strum.scheduled(1).time, opened + 687);
  EXPECT_EQ(rig.strum.scheduled(2).note, 72);
  EXPECT_EQ(rig.strum.scheduled(2).time, 1600);

  rig.block();
  ASSERT_EQ(rig.sink.sounded.size(), 4u);
  EXPECT_EQ(rig.sink.sounded[1].note.note, 64);
  EXPECT_EQ(rig.sink.sounded[2].note.note, 67);
  EXPECT_EQ(rig.sink.sounded[3].note.note, 72);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(rig.sink.sounded[i].frame, 1600);
}

TEST(StrumScheduler, LongGroupSoundsAtExactFramesInsideBlocks) {
  StrumRig rig;
  const int notes[] = {48, 52, 55, 60, 64, 67, 72, 76};
  for (int n : notes) rig.strum.intake(n, 0.7f);
  rig.runUntil(6000);
  ASSERT_EQ(rig.sink.sounded.size(), 8u);
  EXPECT_EQ(rig.sink.sounded[0].note.note, 48);
  const int64_t flushBlock = ((kWindow + 1 + kBlock - 1) / kBlock) * kBlock;
  int inside = 0;
  for (size_t i = 1; i < rig.sink.sounded.size(); ++i) {
    const Sounded& s = rig.sink.sounded[i];
    // Ascending strum: the note's rank among the collected notes gives its step d. The jitter
    // (±4 ms) exceeds half a step, so neighbours may swap, but each lands near d × 6 ms.
    const int d = static_cast<int>(std::find(std::begin(notes), std::end(notes), s.note.note) -
                                   std::begin(notes));
    ASSERT_GE(d, 1);
    ASSERT_LT(d, 8);
    EXPECT_NEAR(msAfter(s.note.time, 0), 6.0 * d, 4.0);
    EXPECT_EQ(s.frame, std::max<int64_t>(s.note.time, flushBlock));
    if (s.note.time > flushBlock) ++inside;
    EXPECT_LE(rig.sink.sounded[i - 1].frame, s.frame);  // sounded in time order
  }
  EXPECT_GE(inside, 3);  // the later ones land mid-block, sample-exact
}

struct VelocityCase {
  int opener;
  int first, second;  // collected in this order
  int soundOrder[2];
  float velocity[2];
};

void PrintTo(const VelocityCase& c, std::ostream* os) {
  *os << "opener " << c.opener << ", " << c.first << " " << c.second;
}

class StrumVelocities : public ::testing::TestWithParam<VelocityCase> {};

TEST_P(StrumVelocities, TwoNoteGroupShaping) {
  const VelocityCase& c = GetParam();
  StrumScheduler s;
  s.strumStepSamples = kStep;
  s.strumWindowSamples = kWindow;
  s.setEnabled(true);
  s.intake(c.opener, 1.0f);
  s.intake(c.first, 1.0f);
  s.intake(c.second, 1.0f);
  s.flushGroup();
  ASSERT_EQ(s.scheduleCount(), 3);
  for (int i = 0; i < 2; ++i) {
    const ScheduledNote& n = s.scheduled(1 + i);
    EXPECT_EQ(n.note, c.soundOrder[i]);
    EXPECT_NEAR(n.velocity, c.velocity[i], 5e-4f);
    EXPECT_FLOAT_EQ(n.weight, i == 0 ? 1.9f : 2.8f);
  }
  EXPECT_FALSE(s.groupOpen());
  EXPECT_EQ(s.groupCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StrumVelocities,
    ::testing::Values(
        // Both above the opener: upward, ascending; the sine terms vanish.
        VelocityCase{48, 64, 60, {60, 64}, {0.925f, 0.85f}},
        // Both below: downward, descending, the phase 1.1 shifts the sine.
        VelocityCase{72, 60, 64, {64, 60}, {0.8448f, 0.9302f}},
        // One above and one below: not upward.
        VelocityCase{60, 55, 65, {65, 55}, {0.8448f, 0.9302f}}));

TEST(StrumScheduler, VelocityIsClampedToOne) {
  StrumScheduler s;
  s.setEnabled(true);
  s.intake(60, 1.0f);
  for (int n = 61; n < 64; ++n) s.intake(n, 1.0f);  // k = 3, up
  s.flushGroup();
  // e = 1/3: (0.09·sin(2π) + 1 − 0.05) = 0.95; e = 2/3: 0.9; e = 1: 0.85.
  EXPECT_NEAR(s.scheduled(1).velocity, 0.95f, 1e-5f);
  EXPECT_NEAR(s.scheduled(2).velocity, 0.90f, 1e-5f);
  EXPECT_NEAR(s.scheduled(3).velocity, 0.85f, 1e-5f);
  for (int i = 0; i < s.scheduleCount(); ++i) EXPECT_LE(s.scheduled(i).velocity, 1.0f);
}

TEST(StrumScheduler, EmptyGroupFlushAddsNothing) {
  StrumScheduler s;
  s.setEnabled(true);
  s.intake(60, 0.5f);
  const uint32_t before = s.randomState;
  s.flushGroup();
  EXPECT_EQ(s.scheduleCount(), 1);
  EXPECT_FALSE(s.groupOpen());
  EXPECT_EQ(s.randomState, before);
}

TEST(StrumScheduler, LiftedKeyNeverSounds) {
  StrumRig rig;
  rig.strum.intake(60, 0.8f);
  rig.strum.intake(64, 0.8f);
  rig.strum.intake(67, 0.8f);
  rig.strum.intake(64, 0.6f);  // the same key again, still collecting
  rig.strum.purge(64);
  EXPECT_EQ(rig.strum.groupCount(), 1);
  rig.runUntil(4000);
  ASSERT_EQ(rig.sink.sounded.size(), 2u);
  EXPECT_EQ(rig.sink.sounded[0].note.note, 60);
  EXPECT_EQ(rig.sink.sounded[1].note.note, 67);

  // A scheduled note lifted before its block renders is dropped too.
  rig.strum.intake(70, 0.8f);
  rig.strum.purge(70);
  rig.runUntil(8000);
  EXPECT_EQ(rig.sink.sounded.size(), 2u);
}

TEST(StrumScheduler, SwitchingOffDropsWaitingNotes) {
  StrumRig rig;
  rig.strum.intake(60, 0.8f);
  rig.strum.intake(64, 0.8f);
  rig.strum.setEnabled(true);  // no change: keeps everything
  EXPECT_EQ(rig.strum.scheduleCount(), 1);
  EXPECT_EQ(rig.strum.groupCount(), 1);
  rig.strum.setEnabled(false);
  EXPECT_EQ(rig.strum.strumEnabled, 0);
  EXPECT_TRUE(rig.strum.scheduleEmpty());
  EXPECT_EQ(rig.strum.groupCount(), 0);
  EXPECT_FALSE(rig.strum.groupOpen());
  rig.strum.setEnabled(true);
  rig.runUntil(4000);
  EXPECT_TRUE(rig.sink.sounded.empty());
  EXPECT_EQ(rig.strum.sampleClock, 4032);  // the clock survives switching
}

TEST(StrumScheduler, HundredNotesInOneWindow) {
  StrumRig rig;
  for (int i = 0; i < 100; ++i) rig.strum.intake(20 + i, 0.5f);
  EXPECT_EQ(rig.strum.groupCount(), 99);
  rig.runUntil(44100);
  ASSERT_EQ(rig.sink.sounded.size(), 100u);
  bool seen[128] = {};
  for (size_t i = 0; i < rig.sink.sounded.size(); ++i) {
    const Sounded& s = rig.sink.sounded[i];
    seen[s.note.note] = true;
    if (i == 0) continue;
    EXPECT_LE(rig.sink.sounded[i - 1].note.time, s.note.time);
    EXPECT_LE(rig.sink.sounded[i - 1].frame, s.frame);
    EXPECT_NEAR(msAfter(s.note.time, 0), 6.0 * (s.note.note - 20), 4.0);
  }
  for (int n = 20; n < 120; ++n) EXPECT_TRUE(seen[n]) << n;
}

TEST(StrumScheduler, FullListsDropNewEntries) {
  StrumRig rig;
  // 300 notes in one window: the opener plus a full group; the rest is dropped.
  for (int i = 0; i < 300; ++i) rig.strum.intake(i % 128, 0.5f);
  EXPECT_EQ(rig.strum.groupCount(), StrumScheduler::kGroupCapacity);
  // Two more full groups flushed without rendering overfill the schedule.
  for (int g = 0; g < 2; ++g) {
    rig.strum.sampleClock += kWindow + 1;
    for (int i = 0; i < 200; ++i) rig.strum.intake(i % 128, 0.5f);
  }
  rig.strum.flushGroup();
  EXPECT_EQ(rig.strum.scheduleCount(), StrumScheduler::kScheduleCapacity);
  rig.runUntil(rig.strum.sampleClock + 44100 * 3);
  EXPECT_EQ(rig.sink.sounded.size(), static_cast<size_t>(StrumScheduler::kScheduleCapacity));
  EXPECT_TRUE(rig.strum.scheduleEmpty());
  for (size_t i = 1; i < rig.sink.sounded.size(); ++i)
    EXPECT_LE(rig.sink.sounded[i - 1].note.time, rig.sink.sounded[i].note.time);
}

// Two notes due at the same frame split the block only once.
TEST(StrumScheduler, EqualTimesShareOneSplit) {
  StrumRig rig;
  rig.flushAtWindowEnd = false;
  for (int n : {48, 50, 52, 53, 55, 57}) rig.strum.intake(n, 0.5f);
  rig.block();  // the opener sounds
  StrumScheduler preview = rig.strum;
  preview.flushGroup();
  const int64_t due = preview.scheduled(4).time;  // d = 4: about 24 ms, past the window
  ASSERT_GT(due, kWindow);
  rig.runUntil((due / kBlock) * kBlock);
  ASSERT_GT(due, rig.strum.sampleClock);  // due inside the next block, not at its start
  rig.strum.sampleClock = due;            // a new key pressed exactly then (clock set by hand)
  rig.strum.intake(60, 0.5f);
  rig.strum.sampleClock = (due / kBlock) * kBlock;
  const size_t before = rig.sink.sounded.size();
  const int runsBefore = rig.sink.runs;
  rig.block();
  int atDue = 0;
  for (size_t i = before; i < rig.sink.sounded.size(); ++i) atDue += rig.sink.sounded[i].frame == due;
  EXPECT_EQ(atDue, 2);
  EXPECT_EQ(rig.sink.runs - runsBefore, 2);  // one split at the shared time
}

TEST(StrumScheduler, ExpiredGroupFlushWaitsForWindowEnd) {
  StrumScheduler s;
  s.strumWindowSamples = kWindow;
  s.setEnabled(true);
  s.sampleClock = 1000;
  s.intake(60, 0.5f);
  s.intake(64, 0.5f);
  s.flushExpiredGroup(1000 + kWindow);  // not yet past
  EXPECT_TRUE(s.groupOpen());
  s.flushExpiredGroup(1000 + kWindow + 1);
  EXPECT_FALSE(s.groupOpen());
  EXPECT_EQ(s.scheduleCount(), 2);
  s.flushExpiredGroup(1000000);  // no group: nothing
  EXPECT_EQ(s.scheduleCount(), 2);
}

}  // namespace
}  // namespace oblanto
