/*
 * Drives the render loop with a fake instrument that records resets, parameter changes, messages
 * and tempos, and whose default output is a ramp of 1e-6 per frame. The instrument is prepared
 * first and then rendered in blocks of 64 frames, with messages and tempo changes handed over
 * before the block they fall in. A sink receives the finished samples and can stop the render, as
 * can a cancel flag. Because the ramp gives each frame its own value, a lost, repeated or shifted
 * frame shows up in the collected samples.
 */
#include <gtest/gtest.h>

#include "app/render/render_loop.h"
#include "engine/bus/soft_clip.h"
#include "app_test_support.h"

namespace oblanto {
namespace {

using test::FakeInstrument;

// The length is the time of the latest event; tempo changes do not extend it. With no events it
// keeps its initial value, and the render is then as long as the tail.
MidiSequence sequenceOf(std::vector<TimedMidiEvent> events, std::vector<TempoChange> tempos = {}) {
  MidiSequence s;
  s.events = std::move(events);
  s.tempos = std::move(tempos);
  for (const auto& e : s.events) s.lengthSeconds = std::max(s.lengthSeconds, e.seconds);
  return s;
}

struct Collected {
  std::vector<double> left, right;
  RenderStats stats;
};

// Preparing comes first because it resets the instrument and sets its rate. The sink appends just
// the frames it is given, so a shortened last block adds no padding.
Collected render(FakeInstrument& app, const MidiSequence& seq, const RenderSettings& settings) {
  Collected c;
  prepareInstrumentForRender(app, settings);
  c.stats = renderSequence(app, seq, settings, [&](const double* const* ch, int frames) {
    c.left.insert(c.left.end(), ch[0], ch[0] + frames);
    c.right.insert(c.right.end(), ch[1], ch[1] + frames);
    return true;
  });
  return c;
}

TEST(RenderLoop, PreparesTheInstrumentLikeTheShellThenAppliesPresetAndValues) {
  FakeInstrument app;
  RenderSettings settings;
  settings.sampleRate = 96000;
  settings.preset = 1;
  settings.parameterValues = {{kReverbWet, 20.0}, {kVolume, -3.0}};
  prepareInstrumentForRender(app, settings);
  ASSERT_EQ(app.resets.size(), 1u);
  EXPECT_EQ(app.resets[0].rate, 96000.0);
  EXPECT_EQ(app.resets[0].blockSize, 64);
  EXPECT_EQ(app.resets[0].channels, 2);
  // Reset first, then the preset's thirteen values in index order, then the --set values.
  ASSERT_EQ(app.events.size(), 1u + kNumParams + 2u);
  EXPECT_EQ(app.events[0], "reset");
  EXPECT_EQ(app.events[1 + kReverbWet], "ReverbWet=" + std::to_string(62.0));
  EXPECT_EQ(app.events[1 + kFilterCutoff], "FilterCutoff=" + std::to_string(2800.0));
  // Later values win: the preset sets ReverbWet to 62, then the explicit setting brings it to 20.
  // In the other order the preset would overwrite what the user asked for.
  EXPECT_EQ(app.events[1 + kNumParams], "ReverbWet=" + std::to_string(20.0));
  EXPECT_EQ(app.events[2 + kNumParams], "Volume=" + std::to_string(-3.0));
  EXPECT_EQ(app.GetParam(kReverbWet)->Value(), 20.0);
}

TEST(RenderLoop, EachMessageArrivesBeforeTheBlockItFallsIn) {
  const int rate = 48000;
  // Frames: 0, 63, 64, 640 (two events), 1000.
  const MidiSequence seq = sequenceOf({{0.0, 0x90, 60, 100},
                                       {63.0 / rate, 0x90, 62, 90},
                                       {64.0 / rate, 0x80, 60, 0},
                                       {640.0 / rate, 0xB0, 64, 127},
                                       {640.0 / rate, 0x90, 67, 80},
                                       {1000.0 / rate, 0x80, 62, 0}});
  FakeInstrument app;
  RenderSettings settings;
  settings.sampleRate = rate;
  settings.tailSeconds = 0.01;  // 480 frames
  const Collected c = render(app, seq, settings);

  // The block is the frame divided by 64 and the offset is the remainder. Frame 63 is the last of
  // block 0 and frame 64 the first of block 1; frame 1000 is 15 * 64 + 40. The two events at frame
  // 640 keep their order.
  const std::vector<std::pair<int, int>> expected = {{0, 60}, {0, 62}, {1, 60}, {10, 64}, {10, 67}, {15, 62}};
  const std::vector<int> offsets = {0, 63, 0, 0, 0, 1000 - 15 * 64};
  ASSERT_EQ(app.received.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(app.received[i].block, expected[i].first);
    EXPECT_EQ(app.received[i].msg.mData1, expected[i].second);
    EXPECT_EQ(app.received[i].msg.mOffset, offsets[i]);
    EXPECT_EQ(app.received[i].msg.mStatus, seq.events[i].status);
    EXPECT_EQ(app.received[i].msg.mData2, seq.events[i].data2);
  }
  // Exactly the last event's frame plus the tail; whole 64-frame blocks, the last one cut.
  EXPECT_EQ(c.stats.frames, 1000 + 480);
  EXPECT_EQ(c.left.size(), 1480u);
  // 1480 frames need 24 blocks: 23 full ones make 1472, and the last gives 8 frames to the sink
  // although the instrument still renders 64.
  EXPECT_EQ(app.blocks, (1480 + 63) / 64);
  for (int n : app.blockSizes) EXPECT_EQ(n, 64);
  // Exact equality is meant here: the loop must pass finite samples on unchanged.
  for (size_t i = 0; i < c.left.size(); ++i) {
    ASSERT_EQ(c.left[i], static_cast<double>(i) * 1e-6) << i;
    ASSERT_EQ(c.right[i], -c.left[i]) << i;
  }
  EXPECT_NEAR(c.stats.peak, 1479e-6, 1e-12);
}

TEST(RenderLoop, TempoChangesReachTheBlockTheyFallIn) {
  const int rate = 8000;
  const MidiSequence seq = sequenceOf({{0.1, 0x90, 60, 100}},  // frame 800, block 12
                                      {{0.0, 90.0}, {0.05, 140.0}, {0.0501, 141.0}, {0.09, 60.0}});
  FakeInstrument app;
  RenderSettings settings;
  settings.sampleRate = rate;
  settings.tailSeconds = 0.0;
  render(app, seq, settings);
  // Tempo frames 0, 400 (block 6), 401 (block 6), 720 (block 11).
  ASSERT_EQ(app.blockTempos.size(), 13u);  // ceil(800 / 64)
  // A tempo holds for the whole block its frame falls in. Frames 400 and 401 are both in block 6,
  // so 141 replaces 140 before that block is rendered and 140 is never heard. Block 11 starts at
  // frame 704 and already has the tempo of frame 720.
  for (int b = 0; b < 13; ++b) {
    const double want = b < 6 ? 90.0 : b < 11 ? 141.0 : 60.0;
    EXPECT_EQ(app.blockTempos[static_cast<size_t>(b)], want) << "block " << b;
  }
}

TEST(RenderLoop, AFileWithoutTempoPlaysAt120) {
  FakeInstrument app;
  // A leftover tempo from earlier use; the render has to set 120 itself and not rely on what the
  // instrument holds.
  app.SetTempo(75.0);
  RenderSettings settings;
  settings.tailSeconds = 0.01;
  render(app, sequenceOf({}), settings);
  ASSERT_FALSE(app.blockTempos.empty());
  for (double t : app.blockTempos) EXPECT_EQ(t, 120.0);
}

TEST(RenderLoop, FrameCountsAreExactForEveryRate) {
  const std::vector<std::tuple<int, double, double, int64_t>> cases = {
      // rate, last event (s), tail (s), frames
      {48000, 0.0, 0.0, 0},
      {48000, 0.0, 1.0, 48000},
      {44100, 1.5, 0.25, 66150 + 11025},
      {8000, 0.00001, 0.0, 0},   // rounds to frame 0
      {384000, 2.0, 4.0, 2304000},
  };
  for (const auto& [rate, last, tail, frames] : cases) {
    SCOPED_TRACE(rate);
    FakeInstrument app;
    RenderSettings settings;
    settings.sampleRate = rate;
    settings.tailSeconds = tail;
    const MidiSequence seq = sequenceOf({{last, 0x90, 60, 1}});
    // At 44100 Hz, 1.5 s gives 66150 frames and the tail 11025. An event at 0.00001 s is 0.08 of a
    // frame at 8000 Hz, so it rounds to 0 and the render is empty.
    EXPECT_EQ(renderLengthFrames(seq, rate, tail), frames);
    if (frames > 100000) continue;  // the length formula is enough for the long one
    const Collected c = render(app, seq, settings);
    EXPECT_EQ(c.stats.frames, frames);
    EXPECT_EQ(static_cast<int64_t>(c.left.size()), frames);
  }
}

class NanInstrument : public FakeInstrument {
 public:
  // The bad values are put in after the base class has filled the block, so the ramp stays in the
  // other samples.
  void RenderBlock(double** in, double** outputs, int nFrames) override {
    FakeInstrument::RenderBlock(in, outputs, nFrames);
    outputs[0][3] = std::numeric_limits<double>::quiet_NaN();
    outputs[1][5] = -std::numeric_limits<double>::infinity();
  }
};

TEST(RenderLoop, NonFiniteSamplesAreCountedAndWrittenAsSilence) {
  NanInstrument app;
  RenderSettings settings;
  settings.sampleRate = 8000;
  settings.tailSeconds = 128.0 / 8000;
  const Collected c = render(app, sequenceOf({}), settings);
  // 128 frames are two blocks with two bad samples each. The left one comes back at 64 + 3 = 67,
  // and its neighbour at 4 keeps its ramp value.
  EXPECT_EQ(c.stats.nonFiniteSamples, 4);
  EXPECT_EQ(c.left[3], 0.0);
  EXPECT_EQ(c.left[67], 0.0);
  EXPECT_EQ(c.right[5], 0.0);
  EXPECT_EQ(c.left[4], 4e-6);
}

// An instrument whose samples go past the soft clipper's knee here and there, on either
// channel, at even and odd places, and in a last block that the render cuts short.
class LoudInstrument : public FakeInstrument {
 public:
  // The same positions are set in every block, so what a shortened block contributes depends on
  // which of them lie before the cut.
  void RenderBlock(double** in, double** outputs, int nFrames) override {
    FakeInstrument::RenderBlock(in, outputs, nFrames);
    outputs[0][10] = 0.995;
    outputs[0][11] = -1.25;
    outputs[1][0] = kSoftClipKnee;  // at the knee: not past it
    outputs[1][63] = -0.991;
    outputs[1][2] = std::numeric_limits<double>::infinity();
  }
};

TEST(RenderLoop, ThePeakAndTheSamplesPastTheKneeAreCounted) {
  LoudInstrument app;
  RenderSettings settings;
  settings.sampleRate = 8000;
  settings.tailSeconds = 75.0 / 8000;  // one block and 11 frames of the next
  const Collected c = render(app, sequenceOf({}), settings);
  ASSERT_EQ(c.left.size(), 75u);
  EXPECT_EQ(c.stats.peak, 1.25);
  // Block 1: 0.995, -1.25, -0.991; block 2 (11 frames): 0.995, its last.
  EXPECT_EQ(c.stats.clippedSamples, 4);
  EXPECT_EQ(c.stats.nonFiniteSamples, 2);
  EXPECT_EQ(c.right[2], 0.0);
  EXPECT_EQ(c.right[66], 0.0);
}

TEST(RenderLoop, StopsWhenTheSinkFailsOrTheRenderIsCancelled) {
  FakeInstrument app;
  RenderSettings settings;
  settings.sampleRate = 8000;
  settings.tailSeconds = 1.0;
  prepareInstrumentForRender(app, settings);
  int calls = 0;
  // The sink refuses its third block, which is not counted: two accepted blocks make 128 frames.
  RenderStats s = renderSequence(app, sequenceOf({}), settings, [&](const double* const*, int) { return ++calls < 3; });
  EXPECT_TRUE(s.sinkFailed);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(s.frames, 128);

  std::atomic<bool> cancel{false};
  int64_t lastDone = 0, lastTotal = 0;
  s = renderSequence(
      app, sequenceOf({}), settings,
      [&](const double* const*, int) { return true; },
      [&](int64_t done, int64_t total) {
        lastDone = done;
        lastTotal = total;
        if (done >= 640) cancel.store(true);
      },
      &cancel);
  // Progress is reported after a block is delivered, so the flag is set once 10 blocks, or 640
  // frames, are done. It is seen before the next block, which keeps the frame count and the last
  // report equal.
  EXPECT_TRUE(s.cancelled);
  EXPECT_EQ(s.frames, 640);
  EXPECT_EQ(lastDone, 640);
  EXPECT_EQ(lastTotal, 8000);
}

}  // namespace
}  // namespace oblanto
