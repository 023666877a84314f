/*
 * Drives the complete instrument from outside, through parameters, presets, MIDI, key presses and
 * render calls, and reads the result back from engine fields, message queues or rendered samples.
 * A parameter value is converted into engine units, for some parameters relative to a reference
 * that depends on the mode, while a note message changes the voice pool and the chord name. Tests
 * build their own instrument, so no state passes between them; within a test, the rows of a case
 * table usually run one after another on the same instrument. Where the bare instrument is set up
 * by hand for rendering, sample rate, block size and channel count come before ResetProcessor. The
 * last suites replace the clock and measure how long glides take.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "support/fake_host.h"

namespace oblanto {
namespace {

using testing::FakeHost;

// Both factors are ratios to the current mode's reference time, so 1.0 means the time the mode
// itself is built around, not a time in milliseconds.
float voiceAttack(OblantoMiravelle& p) { return p.engine().pool.context.attackFactor.load(); }
float voiceRelease(OblantoMiravelle& p) { return p.engine().pool.context.releaseFactor.load(); }

TEST(Instrument, RegistersThirteenParametersAndTwoPresets) {
  OblantoMiravelle p;
  ASSERT_EQ(p.NParams(), 13);
  EXPECT_EQ(p.GetParam(kVolume)->GetName(), "音量 (Volume)");
  EXPECT_EQ(p.GetParam(kVolume)->GetLabel(), "dB");
  EXPECT_EQ(p.GetParam(kVolume)->GetDisplay(), "0.0");
  EXPECT_EQ(p.GetParam(kReverbWet)->GetLabel(), "%");
  EXPECT_EQ(p.GetParam(kFilterCutoff)->GetLabel(), "Hz");
  EXPECT_EQ(p.GetParam(kFilterCutoff)->GetShape().kind, IParamShape::Kind::Exp);
  EXPECT_EQ(p.GetParam(kAttack)->GetShape().kind, IParamShape::Kind::PowCurve);
  EXPECT_EQ(p.GetParam(kRelease)->GetShape().exponent, 3.0);
  EXPECT_EQ(p.GetParam(kMode)->GetDisplay(), "SOLO");
  EXPECT_EQ(p.GetParam(kMode)->GetDisplayText(0), "PAD");
  EXPECT_EQ(p.GetParam(kUnisonWidth)->GetGroup(), "物理与弦组");
  ASSERT_EQ(p.NPresets(), 2);
  EXPECT_EQ(p.GetPreset(0)->name, "Ember - 澄辉·流萤");
  EXPECT_EQ(p.GetPreset(1)->name, "Spring - 岚汐·漫雾");
  EXPECT_FALSE(p.MakePreset("third", {}));  // the store has exactly two slots
  // Preset 0 has to repeat the parameter defaults value for value: whoever changes a default must
  // change this preset with it.
  for (int i = 0; i < 13; ++i) EXPECT_EQ(p.GetPreset(0)->values[i], p.GetParam(i)->GetDefault()) << i;
}

// At 48 kHz the latency of 144 frames is 3 ms and the tail of 720,000 frames is 15 s.
TEST(Instrument, ResetDeclaresLatencyAndTail) {
  FakeHost host(48000.0);
  EXPECT_EQ(host.plug->GetLatency(), 144);
  EXPECT_EQ(host.plug->GetTailSize(), 720000);
}

TEST(Instrument, ParameterConversions) {
  FakeHost host(48000.0);
  OblantoMiravelle& p = *host.plug;
  SynthEngine& e = p.engine();
  struct Case {
    int param;
    double value;
    std::function<float()> read;
    float expected;
  };
  // The rows rely on the default SOLO mode, whose references are 2600 Hz, 3 ms and 550 ms: attack
  // 12 gives 12 / 3 = 4, release 1100 gives 1100 / 550 = 2. The cutoff target is a signed offset,
  // so 800 Hz gives 800 - 2600 = -1800. Volume is 10^(dB / 20). Both brightness rows lie on 0.1 +
  // 0.019 × percent, and they read two different fields, the engine's and the voices', which must
  // agree.
  const Case cases[] = {
      {kVolume, -6.0, [&] { return e.gainTarget.load(); }, 0.501187f},
      {kVolume, 18.0, [&] { return e.gainTarget.load(); }, 7.943282f},
      {kReverbWet, 60, [&] { return e.reverbWetSetting.load(); }, 0.6f},
      {kFilterCutoff, 5800, [&] { return e.cutoffTarget.load(); }, 3200.0f},  // SOLO reference 2600
      {kFilterCutoff, 800, [&] { return e.cutoffTarget.load(); }, -1800.0f},
      {kAttack, 3.0, [&] { return voiceAttack(p); }, 1.0f},
      {kAttack, 12.0, [&] { return voiceAttack(p); }, 4.0f},
      {kRelease, 1100, [&] { return voiceRelease(p); }, 2.0f},
      {kBrightness, 10, [&] { return e.brightnessFactor.load(); }, 0.29f},
      {kBrightness, 90, [&] { return e.pool.context.brightness.load(); }, 1.81f},
      {kDamperNoise, 50, [&] { return e.pool.noise.damperLevel.load(); }, 0.5f},
      {kPedalNoise, 100, [&] { return e.pool.noise.pedalLevel.load(); }, 1.0f},
      {kInharmonicity, 150, [&] { return e.inharmonicity.load(); }, 1.5f},
      {kStringLength, 60, [&] { return e.stringLength.load(); }, 0.6f},
      {kStrikePoint, 22, [&] { return e.pool.context.strikePoint.load(); }, 0.22f},
      {kUnisonWidth, 300, [&] { return e.unisonWidth.load(); }, 3.0f},
  };
  for (const Case& c : cases) {
    // No block is rendered before the read, so the target has to be stored by the parameter call
    // itself. For the cutoff rows the tolerance is finer than the spacing of floats near 3200,
    // which makes the match exact.
    p.SetParameterValue(c.param, c.value);
    EXPECT_NEAR(c.read(), c.expected, 1e-5f) << kParamSpecs[c.param].identifier << " " << c.value;
  }
  // Values beyond a parameter's range arrive clamped; non-finite ones are refused.
  p.SetParameterValue(kStringLength, 1000.0);
  EXPECT_FLOAT_EQ(e.stringLength.load(), 1.4f);
  // Puts the gain at a known 1.0 first. If negative infinity were clamped to the bottom of the
  // range instead of refused, the gain would drop and the check below would fail.
  p.SetParameterValue(kVolume, 0.0);
  p.SetParameterValue(kVolume, std::numeric_limits<double>::quiet_NaN());
  p.SetParameterValue(kVolume, -std::numeric_limits<double>::infinity());
  EXPECT_FLOAT_EQ(e.gainTarget.load(), 1.0f);
}

TEST(Instrument, ModeChangeReDerivesTheModeDependentFields) {
  FakeHost host(48000.0);
  OblantoMiravelle& p = *host.plug;
  SynthEngine& e = p.engine();
  struct Case {
    double mode;
    int solo;
    float cutoff;
    float attack;
    float release;
  };
  // kFilterCutoff 5800, kAttack 3, kRelease 750 throughout.
  const Case cases[] = {
      {0.0, 0, 3900.0f, 0.75f, 1.25f},
      {1.0, 1, 3200.0f, 1.0f, 750.0f / 550.0f},
      {0.6, 0, 3900.0f, 0.75f, 1.25f},  // truncates to 0
      {1.0, 1, 3200.0f, 1.0f, 750.0f / 550.0f},
  };
  for (const Case& c : cases) {
    // Cleared in each round so that the 1 read below comes from this change and not from the reset
    // or the row before.
    e.modeSwitchRequest.store(0);
    p.SetParameterValue(kMode, c.mode);
    EXPECT_EQ(p.modeParam(), c.solo) << c.mode;
    EXPECT_EQ(e.modeSolo.load(), c.solo);
    EXPECT_EQ(e.modeSwitchRequest.load(), 1);
    EXPECT_FLOAT_EQ(e.cutoffTarget.load(), c.cutoff) << c.mode;
    EXPECT_FLOAT_EQ(voiceAttack(p), c.attack);
    EXPECT_FLOAT_EQ(voiceRelease(p), c.release);
  }
}

TEST(Instrument, PresetsSwitchVoicingAndReDerive) {
  FakeHost host(48000.0);
  OblantoMiravelle& p = *host.plug;
  SynthEngine& e = p.engine();
  ASSERT_TRUE(p.RestorePreset(1));
  EXPECT_EQ(p.modeParam(), 0);
  // The preset's cutoff must be converted with the preset's own mode. Measured against SOLO, the
  // mode before the restore, it would come out as 2800 - 2600 = 200 instead of 900.
  EXPECT_FLOAT_EQ(e.cutoffTarget.load(), 2800.0f - 1900.0f);
  EXPECT_FLOAT_EQ(voiceAttack(p), 1.0f);                 // 4 ms / PAD 4 ms
  EXPECT_FLOAT_EQ(voiceRelease(p), 850.0f / 600.0f);
  EXPECT_FLOAT_EQ(e.reverbWetSetting.load(), 0.62f);
  // A brightness of 25 % on the same line as in the conversion test: 0.1 + 0.019 × 25 = 0.575.
  EXPECT_FLOAT_EQ(e.brightnessFactor.load(), 0.575f);
  ASSERT_TRUE(p.RestorePreset(0));
  EXPECT_EQ(p.modeParam(), 1);
  EXPECT_FLOAT_EQ(e.cutoffTarget.load(), 3200.0f);
  EXPECT_FLOAT_EQ(voiceAttack(p), 1.0f);
  EXPECT_FALSE(p.RestorePreset(2));
}

TEST(Instrument, ReverbWetWaitsWhileDegraded) {
  FakeHost host(48000.0);
  OblantoMiravelle& p = *host.plug;
  SynthEngine& e = p.engine();
  host.render(64 * 4);  // past the reset's mode fade
  e.setDegradeAllowed(false);  // hold the level: no overrun happened, so the ladder would step down
  // The wet level must fall to exactly 0 within this call, as no block runs before it is read.
  e.setDegradeLevel(1);
  EXPECT_EQ(e.bus.network.wet, 0.0f);
  p.SetParameterValue(kReverbWet, 60);
  host.render(64);
  EXPECT_EQ(e.bus.network.wet, 0.0f);  // remembered, not heard
  EXPECT_FLOAT_EQ(e.reverbWetSetting.load(), 0.6f);
  // Leaving the degraded level applies the remembered 0.6 at once, again without a block in
  // between.
  e.setDegradeLevel(0);
  EXPECT_FLOAT_EQ(e.bus.network.wet, 1.8f);  // the latest setting, ×3
}

TEST(Instrument, NoteMessagesReachThePoolAndTheChord) {
  FakeHost host(48000.0);
  SynthEngine& e = host.engine();
  host.noteOn(60, 100);
  host.noteOn(64, 100);
  host.noteOn(67, 100);
  EXPECT_EQ(e.pool.activeCount(), 3);
  host.render(64);
  ASSERT_EQ(host.plug->status().chordTextReady.load(), 1);
  char name[32];
  host.plug->ReadChordText(name, sizeof name);
  EXPECT_STREQ(name, "C");
  EXPECT_EQ(e.pool.chordRoot, 0);

  // A note-on with velocity 0 is a note-off.
  host.send(IMidiMsg(0, 0x90, 64, 0));
  // Counts held keys rather than active voices, because a released voice can stay active while it
  // rings out.
  int held = 0;
  for (const Voice& v : e.pool.voices) held += v.active && v.keyHeld;
  EXPECT_EQ(held, 2);
  // Lowered before the render so that the flag stands as it did before the first name was
  // published.
  host.plug->status().chordTextReady.store(0);
  host.render(64);
  host.plug->ReadChordText(name, sizeof name);
  // Here C5 is the power chord of root and fifth, left over once the E is released, and not the
  // note C in octave 5.
  EXPECT_STREQ(name, "C5");
}

TEST(Instrument, ControllerSwitchesAndTheirEchoes) {
  FakeHost host(48000.0);
  OblantoMiravelle& p = *host.plug;
  SynthEngine& e = p.engine();
  struct Case {
    int cc;
    int value;
    std::function<int()> echo;
    int expected;
  };
  // The threshold is 64: 63 is off and 64 is on. Each switch is driven both ways, so an echo stuck
  // at one value fails one of its two rows.
  const Case cases[] = {
      {77, 64, [&] { return int(p.status().velocityAutoOn.load()); }, 1},
      {77, 63, [&] { return int(p.status().velocityAutoOn.load()); }, 0},
      {78, 127, [&] { return int(p.status().strumOn.load()); }, 1},
      {78, 0, [&] { return int(p.status().strumOn.load()); }, 0},
      {79, 63, [&] { return int(p.status().ksFusionOn.load()); }, 0},
      {79, 64, [&] { return int(p.status().ksFusionOn.load()); }, 1},
  };
  for (const Case& c : cases) {
    host.controller(c.cc, c.value);
    EXPECT_EQ(c.echo(), c.expected) << c.cc << "=" << c.value;
  }
  host.controller(79, 0);
  // Looks past the echo at what the voices use: the switch has to change the amount itself, from 0
  // to 0.0002, and not just the status shown.
  EXPECT_EQ(e.pool.context.fusionAmount, 0.0f);
  host.controller(79, 127);
  EXPECT_FLOAT_EQ(e.pool.context.fusionAmount, 0.0002f);

  host.controller(64, 64);
  EXPECT_TRUE(e.pool.pedalDown());
  host.controller(64, 63);
  EXPECT_FALSE(e.pool.pedalDown());

  host.noteOn(60);
  host.noteOn(72);
  // Controller 123 is MIDI's all-notes-off. The pedal is already up at this point. Voices may go
  // on ringing, but none may still count as held, and the weighting has to forget its notes too,
  // or later notes would be judged against keys nobody holds.
  host.controller(123, 0);
  for (const Voice& v : e.pool.voices) EXPECT_FALSE(v.active && v.keyHeld);
  EXPECT_EQ(e.weighting.size(), 0);
}

// Renders the same note twice, once with the extra messages, and compares the left channel sample
// for sample. The peak check at the end keeps two silent renders from passing as equal.
TEST(Instrument, OtherMessagesChangeNothingAudible) {
  auto run = [](bool extra) {
    FakeHost host(48000.0);
    host.noteOn(57, 90);
    if (extra) {
      host.send(IMidiMsg(0, 0xE0, 0x00, 0x7F));  // pitch bend
      host.send(IMidiMsg(0, 0xA0, 57, 100));     // aftertouch
      host.send(IMidiMsg(0, 0xC0, 5, 0));        // program change
      host.send(IMidiMsg(0, 0xD0, 80, 0));       // channel pressure
      host.send(IMidiMsg(0, 0xB0, 1, 127));      // modulation wheel
      host.send(IMidiMsg(0, 0xF8, 0, 0));
    }
    host.render(4800);
    return host.left;
  };
  const std::vector<float> plain = run(false), withExtras = run(true);
  ASSERT_EQ(plain.size(), withExtras.size());
  float peak = 0.0f;
  for (size_t i = 0; i < plain.size(); ++i) {
    ASSERT_EQ(plain[i], withExtras[i]) << i;
    peak = std::max(peak, std::fabs(plain[i]));
  }
  EXPECT_GT(peak, 1e-3f);
}

TEST(Instrument, TheTKeyPlaysMiddleC) {
  // No block is rendered, so the messages stay in the editor queue until they are popped here. The
  // last pop finding it empty shows that the refused key codes queued nothing.
  OblantoMiravelle p;
  EXPECT_TRUE(p.OnKeyDown(IKeyPress(84)));
  EXPECT_FALSE(p.OnKeyDown(IKeyPress(85)));
  EXPECT_TRUE(p.OnKeyUp(IKeyPress(84)));
  EXPECT_FALSE(p.OnKeyUp(IKeyPress(32)));
  IMidiMsg m;
  ASSERT_TRUE(p.EditorMidiQueue().pop(m));
  EXPECT_EQ(m.mStatus, 0x90);
  EXPECT_EQ(m.mData1, 60);
  EXPECT_EQ(m.mData2, 100);
  ASSERT_TRUE(p.EditorMidiQueue().pop(m));
  EXPECT_EQ(m.mStatus, 0x80);
  EXPECT_EQ(m.mData1, 60);
  EXPECT_FALSE(p.EditorMidiQueue().pop(m));
}

TEST(Instrument, HostBlockDrainsDeviceThenEditorMessages) {
  FakeHost host(48000.0);
  OblantoMiravelle& p = *host.plug;
  // Pushed directly into the queue, so the echo found further down has to come from the block that
  // drains it.
  p.DeviceMidiQueue().push(IMidiMsg::NoteOn(62, 100));
  p.OnKeyDown(IKeyPress(84));
  double l[64], r[64];
  double* outs[2] = {l, r};
  p.ProcessHostBlock(outs, 64);
  int notes = 0;
  // One block must empty both queues: note 62 from the device and note 60 from the T key make two
  // active voices.
  for (const Voice& v : p.engine().pool.voices) notes += v.active;
  EXPECT_EQ(notes, 2);
  IMidiMsg echo;
  ASSERT_TRUE(p.EchoMidiQueue().pop(echo));  // device notes are echoed to the editor
  EXPECT_EQ(echo.mData1, 62);
  EXPECT_FALSE(p.EchoMidiQueue().pop(echo));  // the editor's own are not
}

TEST(Instrument, BlockLengthsAndChannelCounts) {
  struct Case {
    int frames;
    int channels;
  };
  // Covers an empty block, a single frame, the engine's largest block of 16,384 frames, and 20,000
  // frames, which leaves 3,616 for a second piece. One and four channels test the mono and the
  // wide layout.
  for (const Case& c : {Case{0, 2}, Case{1, 2}, Case{16384, 2}, Case{20000, 2}, Case{20000, 1}, Case{512, 4}}) {
    SCOPED_TRACE(std::to_string(c.frames) + " frames, " + std::to_string(c.channels) + " channels");
    OblantoMiravelle p;
    p.SetSampleRate(48000);
    p.SetBlockSize(c.frames);
    p.SetChannelsConnected(c.channels);
    p.ResetProcessor();
    for (int i = 0; i < 4; ++i) {  // past the reset's mode fade
      std::vector<std::vector<double>> bufs(static_cast<size_t>(c.channels), std::vector<double>(64, 0.0));
      std::vector<double*> outs;
      for (auto& b : bufs) outs.push_back(b.data());
      p.RenderBlock(nullptr, outs.data(), 64);
    }
    p.OnMidiMessage(IMidiMsg::NoteOn(45, 127));
    // Each channel gets one frame more than the block, and all of it is preset to 7.0, so the last
    // frame reveals a write past the end even when the block has 0 frames.
    std::vector<std::vector<double>> bufs(static_cast<size_t>(c.channels),
                                          std::vector<double>(static_cast<size_t>(c.frames) + 1, 7.0));
    std::vector<double*> outs;
    for (auto& b : bufs) outs.push_back(b.data());
    p.RenderBlock(nullptr, outs.data(), c.frames);
    // A block longer than the engine's largest is rendered in pieces: every frame sounds,
    // the part past 16,384 frames included.
    const int sounding = c.frames;
    for (int ch = 0; ch < c.channels; ++ch) {
      const auto& b = bufs[static_cast<size_t>(ch)];
      if (c.frames > 16384) {
        double tailPeak = 0.0;
        for (int i = 16384; i < c.frames; ++i) tailPeak = std::max(tailPeak, std::fabs(b[static_cast<size_t>(i)]));
        EXPECT_GT(tailPeak, 1e-3) << "the frames past 16,384 are silent";
      }
      EXPECT_EQ(b[static_cast<size_t>(c.frames)], 7.0);  // nothing written past the block
      for (int i = 0; i < sounding; ++i) ASSERT_TRUE(std::isfinite(b[static_cast<size_t>(i)]));
      // Channels beyond the stereo pair carry a copy of the first channel.
      if (ch >= 2) {
        for (int i = 0; i < sounding; ++i) ASSERT_EQ(b[static_cast<size_t>(i)], bufs[0][static_cast<size_t>(i)]);
      }
    }
    // Level is judged only for blocks longer than 4800 frames (0.1 s), which leaves the note time
    // to sound after the latency.
    if (sounding > 4800) {
      double peak = 0.0;
      for (int i = 0; i < sounding; ++i) peak = std::max(peak, std::fabs(bufs[0][static_cast<size_t>(i)]));
      EXPECT_GT(peak, 1e-3);
    }
  }
}

TEST(Instrument, NoConnectedOutputRendersNothingButKeepsMidiState) {
  OblantoMiravelle p;
  p.SetSampleRate(48000);
  p.SetChannelsConnected(0);
  p.ResetProcessor();
  // Read after the reset, so that any movement of the clock would be due to the render call alone.
  // With no channel connected, RenderBlock has to return before touching the null output pointer
  // or advancing time, while the note-on still reaches pool and chord tracker (root 0 is C).
  const int64_t clock = p.engine().strum.sampleClock;
  p.OnMidiMessage(IMidiMsg::NoteOn(60, 100));
  p.RenderBlock(nullptr, nullptr, 64);
  EXPECT_EQ(p.engine().strum.sampleClock, clock);
  EXPECT_EQ(p.engine().pool.activeCount(), 1);
  EXPECT_EQ(p.chordTracker().currentRoot(), 0);
}

TEST(Instrument, AnyMidiBytesGiveADefinedResult) {
  FakeHost host(48000.0);
  // Includes values above 127, which are not valid MIDI data bytes, and both sides of the limits
  // at 21, 64 and 108. With 6 second bytes and 256 statuses this makes 19,968 messages.
  const int datas[] = {0, 1, 20, 21, 60, 63, 64, 108, 109, 127, 128, 200, 255};
  for (int status = 0; status < 256; ++status) {
    for (int d1 : datas) {
      for (int d2 : {0, 1, 63, 64, 127, 255}) {
        host.send(IMidiMsg(0, static_cast<uint8_t>(status), static_cast<uint8_t>(d1), static_cast<uint8_t>(d2)));
      }
    }
    // Renders after each group of 16 statuses, that is after 16 × 13 × 6 = 1,248 messages, so that
    // rendering also runs between the kinds of message and not just after the last.
    if (status % 16 == 15) host.render(64);
  }
  host.render(4800);
  for (float y : host.left) ASSERT_TRUE(std::isfinite(y));
  // A NaN fails this comparison as well, so the bound also covers finiteness on the right channel.
  for (float y : host.right) ASSERT_LE(std::fabs(y), 1.0f);
}

TEST(Instrument, ResetForgetsTheHeldChord) {
  FakeHost host(48000.0);
  host.noteOn(60);
  host.noteOn(64);
  host.noteOn(67);
  host.render(64);
  host.plug->SetSampleRate(44100);
  host.plug->ResetProcessor();
  host.plug->status().chordTextReady.store(0);
  host.render(64);
  EXPECT_EQ(host.plug->status().chordTextReady.load(), 1);
  // Starts as "x" so that a ReadChordText that writes nothing cannot pass for an empty name.
  char name[32] = "x";
  host.plug->ReadChordText(name, sizeof name);
  EXPECT_STREQ(name, "");
}

}  // namespace
}  // namespace oblanto

namespace oblanto {
namespace {

// A clock on which every block takes 20 ms, far over its 1.3 ms budget, as on a loaded test
// machine at its worst.
class SlowBlockClock final : public Clock {
 public:
  // Time moves only when it is read, by 10 ms each time, so even two neighbouring readings lie
  // more than seven times the budget of 64 / 48000 s = 1.33 ms apart.
  uint64_t nowNs() noexcept override { return now_ += 10000000ull; }
  void sleepMs(int) noexcept override {}

 private:
  uint64_t now_ = 3600ull * 1000000000ull;
};

// The fake host holds the degrade ladder at level 0, so how fast the machine runs a test
// can never change what it hears: the same passage with every block slow and with the real
// clock sounds the same, reverb and all.
TEST(FakeHostTiming, SlowBlocksNeitherDegradeNorChangeTheSound) {
  auto play = [](Clock* clock) {
    testing::FakeHost host(48000.0);
    if (clock) host.engine().setClock(clock);
    host.noteOn(60, 100);
    host.noteOn(67, 90);
    host.render(64 * 200);
    host.noteOff(60);
    host.render(64 * 200);
    EXPECT_EQ(host.engine().loadState.degradeLevel.load(), 0);
    // The level alone could have dropped and recovered by the end of the passage; the count of
    // changes rules that out.
    EXPECT_EQ(host.engine().loadState.degradeChanges.load(), 0u);
    return host.left;
  };
  // Declared outside the lambda so that it outlives the host, which is handed a bare pointer to
  // it.
  SlowBlockClock slow;
  const std::vector<float> slowBlocks = play(&slow);
  const std::vector<float> realClock = play(nullptr);
  EXPECT_TRUE(slowBlocks == realClock);
}

}  // namespace
}  // namespace oblanto

namespace oblanto {
namespace {

// Blocks of 64 frames rendered until the engine reports itself settled (at most 4 s).
int blocksUntilSettled(testing::FakeHost& host) {
  // Returns 0 if the engine is already settled. If it never settles, the loop gives up at 3000
  // blocks (3000 × 64 / 48000 = 4 s), which lies above every upper limit used below, so the
  // caller's check fails instead of hanging.
  int blocks = 0;
  while (!host.engine().settled() && blocks < 3000) {
    host.renderBlock(64);
    ++blocks;
  }
  return blocks;
}

// The instrument settles after its reset and after every change that a glide, a crossfade or
// a bank follows, after as long as that takes; nothing else unsettles it.
TEST(InstrumentSettling, SettledOnceEveryGlideCrossfadeAndBankHasArrived) {
  testing::FakeHost host(48000.0);
  const int afterReset = blocksUntilSettled(host);
  // The reset's voicing crossfade (out over a block, in over 8 ms), then the reverb mix's
  // glide from the preset's wet to the setting (20 ms time constant, to 0.01 dB).
  EXPECT_GE(afterReset, 60);
  EXPECT_LE(afterReset, 200);
  host.noteOn(60, 100);
  host.render(64 * 20);
  EXPECT_TRUE(host.engine().settled()) << "a note changes nothing that glides";

  struct Case {
    const char* what;
    int param;
    double value;
    int minBlocks, maxBlocks;  // 64-frame blocks at 48 kHz
  };
  // A block lasts 1.33 ms. The cutoff has 5000 Hz to cover down to 0.5 Hz, ln(10000) ≈ 9.2 time
  // constants of 20 ms, or about 138 blocks. The volume needs about 9.5 time constants of 200 ms,
  // near 1,420 blocks. The rows share one host, and each starts from where the previous one
  // settled, so reordering them changes the distances.
  const Case cases[] = {
      {"FilterCutoff 5800 -> 800 Hz (20 ms glide, snapping within 0.5 Hz)", kFilterCutoff, 800.0, 100, 180},
      {"Volume 0 -> -24 dB (200 ms glide, to 0.01 dB)", kVolume, -24.0, 1100, 1600},
      {"Mode SOLO -> PAD (crossfade, then the mix's glide to the preset's wet)", kMode, 0.0, 60, 200},
      // (the dry gain glides to 0, which counts as arrived within 1e-6: 14 time constants)
      {"ReverbWet 35 -> 100 % (20 ms mix glide)", kReverbWet, 100.0, 150, 260},
  };
  for (const Case& c : cases) {
    host.plug->SetParameterValue(c.param, c.value);
    // The engine must report the change before any block has run; otherwise the wait below would
    // end at once with 0 blocks.
    EXPECT_FALSE(host.engine().settled()) << c.what;
    const int blocks = blocksUntilSettled(host);
    EXPECT_GE(blocks, c.minBlocks) << c.what;
    EXPECT_LE(blocks, c.maxBlocks) << c.what;
  }

  // A string control calls for new banks: unsettled until they are built and in use.
  host.plug->SetParameterValue(kInharmonicity, 150.0);
  // Rendering alone must not settle the engine here, because the new bank arrives only through
  // publishStringBank, after which no further block is needed.
  host.render(64 * 20);
  EXPECT_FALSE(host.engine().settled()) << "the banks for 150 % are not built yet";
  host.publishStringBank();
  EXPECT_TRUE(host.engine().settled());
}

}  // namespace
}  // namespace oblanto
