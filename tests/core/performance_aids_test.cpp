#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/fake_host.h"

// The performance aids as a player meets them: controllers in, sound and voices out.
namespace oblanto {
namespace {

using testing::FakeHost;

bool voiceSounds(SynthEngine& e, int note) {
  for (const Voice& v : e.pool.voices) {
    if (v.active && v.note == note) return true;
  }
  return false;
}

// The frame (from the start of the collected audio) at which each note began, read from its
// voice after the render: the voice has rendered samplesRendered() frames since its start.
int startFrame(SynthEngine& e, int note, int renderedFrames) {
  for (const Voice& v : e.pool.voices) {
    if (v.active && v.note == note) return renderedFrames - v.samplesRendered();
  }
  return -1;
}

// The first frame at which the rendered output's 1 ms mean level exceeds `level`.
int firstFrameAbove(const std::vector<float>& x, size_t from, double level) {
  for (size_t w = from / 48; (w + 1) * 48 <= x.size(); ++w) {
    double a = 0.0;
    for (size_t i = w * 48; i < (w + 1) * 48; ++i) a += std::fabs(double(x[i]));
    if (a / 48.0 > level) return static_cast<int>(w * 48);
  }
  return -1;
}

FakeHost strumHost() {
  FakeHost host(48000.0);
  host.render(64 * 8);  // past the reset's mode fade
  host.controller(78, 127);
  host.left.clear();
  host.right.clear();
  return host;
}

// Three notes in one block: the first sounds at the next block start. The other two are
// collected; the group is flushed once the clock passes the end of its 20 ms window, and
// their scheduled times (6 and 12 ms, ±4 ms) are then already due, so they sound together at
// the first block after the window closes.
TEST(Strum, ThreeNotesInOneBlock) {
  FakeHost host = strumHost();
  SynthEngine& e = host.engine();
  host.noteOn(60, 100);
  host.noteOn(64, 100);
  host.noteOn(67, 100);
  EXPECT_FALSE(voiceSounds(e, 60));
  host.render(64);
  EXPECT_TRUE(voiceSounds(e, 60));
  EXPECT_FALSE(voiceSounds(e, 64));
  host.render(64 * 14);  // 19.9 ms: the window has not closed
  EXPECT_FALSE(voiceSounds(e, 64));
  EXPECT_FALSE(voiceSounds(e, 67));
  host.render(64 * 2);
  EXPECT_TRUE(voiceSounds(e, 64));  // flushed without another key press
  EXPECT_TRUE(voiceSounds(e, 67));
}

// The same heard in the audio: a quiet opening note, then the two loud collected ones arrive
// together just after the window (the limiter delays everything by 144 frames).
TEST(Strum, TheCollectedNotesAreHeardAfterTheWindow) {
  FakeHost host = strumHost();
  host.noteOn(60, 8);
  host.noteOn(64, 127);
  host.noteOn(67, 127);
  host.render(4800);
  const int quiet = firstFrameAbove(host.left, 0, 1e-5);
  EXPECT_GE(quiet, 64);
  EXPECT_LE(quiet, 64 + 144 + 192);
  const int loud = firstFrameAbove(host.left, 0, 2e-2);
  EXPECT_GE(loud, 64 + 960 + 144);  // not before the window has closed
  EXPECT_LE(loud, 64 + 960 + 64 + 144 + 192);
}

// Collected notes beyond the third are still ahead of the clock when the group is flushed,
// so they sound at their own frames, about 6 ms apart.
TEST(Strum, LaterNotesOfALargeGroupSoundSixMillisecondsApart) {
  FakeHost host = strumHost();
  for (int n : {48, 52, 55, 60, 64, 67, 72}) host.noteOn(n, 100);
  const int rendered = 48000 / 10;
  host.render(rendered);
  SynthEngine& e = host.engine();
  // Groups go up when every collected note lies above the schedule's last note, so the
  // collected notes sound in ascending order: 52, 55, 60 overdue at the flush, then
  // 64, 67, 72 at d = 4, 5, 6 (24, 30, 36 ms after the group opened, jittered by ±4 ms).
  EXPECT_EQ(startFrame(e, 48, rendered), 0);
  for (int n : {52, 55, 60}) {
    const int f = startFrame(e, n, rendered);
    EXPECT_GE(f, 960) << n;
    EXPECT_LE(f, 1024) << n;
  }
  const int later[] = {64, 67, 72};
  for (int d = 4; d <= 6; ++d) {
    const double ms = startFrame(e, later[d - 4], rendered) / 48.0;
    EXPECT_NEAR(ms, 6.0 * d, 4.0 + 64 / 48.0) << later[d - 4];
  }
}

TEST(Strum, ALiftedCollectedNoteNeverSoundsAndSwitchingOffDropsTheRest) {
  {
    FakeHost host = strumHost();
    host.noteOn(60);
    host.noteOn(64);
    host.noteOn(67);
    host.noteOff(64);
    for (int b = 0; b < 40; ++b) {
      host.render(64);
      EXPECT_FALSE(voiceSounds(host.engine(), 64));
    }
    EXPECT_TRUE(voiceSounds(host.engine(), 67));
  }
  {
    FakeHost host = strumHost();
    host.noteOn(60);
    host.noteOn(64);
    host.noteOn(67);
    host.render(64);
    host.controller(78, 0);
    host.render(64 * 40);
    EXPECT_TRUE(voiceSounds(host.engine(), 60));
    EXPECT_FALSE(voiceSounds(host.engine(), 64));
    EXPECT_FALSE(voiceSounds(host.engine(), 67));
    EXPECT_EQ(host.plug->status().strumOn.load(), 0);
  }
}

TEST(VelocityAuto, HeldA4ReachesTheAutomaticGainTarget) {
  FakeHost host(48000.0);
  host.controller(77, 127);
  host.noteOn(69, 100);
  host.renderSeconds(0.6);
  const NoteWeight* w = host.engine().weighting.find(69);
  ASSERT_NE(w, nullptr);
  EXPECT_NEAR(w->weightedVelocity, 105.0, 1e-9);
  EXPECT_NEAR(host.engine().autoGainCurrent, 1.04f, 1e-4f);
  host.controller(77, 0);  // switching clears the weighting and the gain
  EXPECT_EQ(host.engine().weighting.size(), 0);
  EXPECT_EQ(host.engine().autoGainCurrent, 1.0f);
}

TEST(VelocityAuto, BarClockReleasesPedalHeldVoicesEveryFourBeats) {
  struct Case {
    double bpm;
    double bar;
  };
  for (const Case c : {Case{120.0, 2.0}, Case{90.0, 240.0 / 90.0}}) {
    SCOPED_TRACE(c.bpm);
    FakeHost host(48000.0);
    host.plug->SetTempo(c.bpm);
    host.controller(77, 127);
    host.pedal(true);
    host.noteOn(60, 90);
    host.render(64);
    host.noteOff(60);
    Voice* v = nullptr;
    for (Voice& voice : host.engine().pool.voices) {
      if (voice.active && voice.note == 60) v = &voice;
    }
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(v->heldByPedal);
    host.renderSeconds(c.bar - 0.02);
    EXPECT_TRUE(v->heldByPedal);
    EXPECT_FALSE(v->released);
    host.renderSeconds(0.04);
    EXPECT_FALSE(v->heldByPedal);
    EXPECT_TRUE(v->released);
  }
}

TEST(VelocityAuto, ChordWeightsFollowTheHeldChord) {
  FakeHost host(48000.0);
  for (int n : {60, 64, 67, 66}) host.noteOn(n, 90);  // C E G F#: the root is still C
  auto weightOf = [&](int note) {
    for (const Voice& v : host.engine().pool.voices) {
      if (v.active && v.note == note) return v.chordWeight();
    }
    return -1.0f;
  };
  EXPECT_EQ(weightOf(64), 1.0f);  // off: every voice 1
  host.controller(77, 127);
  EXPECT_FLOAT_EQ(weightOf(60), 1.08f);
  EXPECT_FLOAT_EQ(weightOf(64), 1.15f);
  EXPECT_FLOAT_EQ(weightOf(66), 0.9f);
  EXPECT_FLOAT_EQ(weightOf(67), 1.0f);
  host.controller(77, 0);
  EXPECT_EQ(weightOf(66), 1.0f);
}

TEST(PerformanceAids, BadInputStaysDefined) {
  FakeHost host(48000.0);
  for (int cc : {64, 77, 78, 79, 123, 1, 7}) {
    for (int v = 0; v < 128; ++v) {
      host.controller(cc, v);
      if (v % 16 == 0) host.render(64);
    }
  }
  host.controller(78, 127);
  for (int n = 0; n < 100; ++n) host.noteOn(20 + n, 1 + n);  // a hundred notes in one window
  host.render(64);
  for (int n = 0; n < 128; ++n) host.noteOff(127 - n);      // most never played
  host.noteOn(60);
  host.noteOn(64);
  host.controller(123, 0);                                   // all notes off during a strum
  host.render(48000);
  for (size_t i = 0; i < host.left.size(); ++i) {
    ASSERT_TRUE(std::isfinite(host.left[i])) << i;
    ASSERT_LE(std::fabs(host.right[i]), 1.0f) << i;
  }
}

}  // namespace
}  // namespace oblanto
