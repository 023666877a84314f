#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/framework/device_callback.h"
#include "core/oblanto_miravelle.h"

// The standalone shell's device callback: 64-frame framework blocks carried across device
// buffers of any length, the fades at start and stop, and silence after the stop.
namespace oblanto {
namespace {

constexpr double kRate = 48000.0;
constexpr int kFrames = 9600;  // 0.2 s

std::unique_ptr<OblantoMiravelle> makeInstrument() {
  auto plug = std::make_unique<OblantoMiravelle>(SynthEngine::Threads::None);
  plug->engine().setDegradeAllowed(false);
  plug->SetSampleRate(kRate);
  plug->SetBlockSize(DeviceCallback::kBlockFrames);
  plug->ResetProcessor();
  return plug;
}

// What a MIDI device sends and when: before the device callback with this index.
struct Event {
  int callback;
  std::vector<uint8_t> bytes;
  bool fromEditor = false;
};

// Two chords, a pedal, a system-exclusive message and a note from the editor, spread over
// the first callbacks (scaled to the buffer length so that each lands somewhere inside).
std::vector<Event> script(int bufferFrames) {
  auto at = [&](int frame) { return frame / bufferFrames; };
  return {
      {at(0), {0x90, 60, 100}},
      {at(0), {0x90, 64, 90}},
      {at(700), {0xB0, 64, 127}},
      {at(1500), {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}},
      {at(2000), {0x90, 67, 80}},
      {at(2000), {0x90, 72, 70}, true},
      {at(4100), {0x80, 60, 0}},
      {at(5000), {0xB0, 64, 0}},
  };
}

void deliver(OblantoMiravelle& plug, const Event& e) {
  if (e.fromEditor) {
    plug.SendMidiFromEditor(IMidiMsg(0, e.bytes[0], e.bytes[1], e.bytes[2]));
  } else {
    plug.ReceiveDeviceMidi(e.bytes.data(), e.bytes.size());
  }
}

// The reference: framework blocks rendered one after another, each event handed over before
// the first block that the device callback renders at or after the event's callback.
std::vector<double> straightRender(int bufferFrames, int channel) {
  auto plug = makeInstrument();
  const std::vector<Event> events = script(bufferFrames);
  std::vector<double> out[2] = {std::vector<double>(kFrames + 64), std::vector<double>(kFrames + 64)};
  for (int block = 0; block * 64 < kFrames; ++block) {
    for (const Event& e : events) {
      const long long firstBlock = (static_cast<long long>(e.callback) * bufferFrames + 63) / 64;
      if (firstBlock == block) deliver(*plug, e);
    }
    double* outs[2] = {out[0].data() + block * 64, out[1].data() + block * 64};
    plug->ProcessHostBlock(outs, 64);
  }
  out[channel].resize(kFrames);
  return out[channel];
}

// Device buffers are separate heap blocks of exactly n frames, so that a write past the end
// is caught by AddressSanitizer; the guard words around a second copy catch it without one.
struct DeviceRun {
  std::vector<double> left, right;
  bool guardsIntact = true;
};

constexpr double kGuard = -12345.678;

DeviceRun runDevice(int bufferFrames, int stopAfterCallbacks = -1, int channels = 2) {
  auto plug = makeInstrument();
  DeviceCallback callback(*plug);
  callback.reset();
  const std::vector<Event> events = script(bufferFrames);
  DeviceRun run;
  const int n = bufferFrames;
  std::vector<double> guarded(static_cast<size_t>(n) * channels + 16, kGuard);
  for (int k = 0; k * n < kFrames; ++k) {
    for (const Event& e : events) {
      if (e.callback == k) deliver(*plug, e);
    }
    if (k == stopAfterCallbacks) callback.requestStop();
    std::vector<std::unique_ptr<double[]>> bufs;
    std::vector<double*> ptrs;
    for (int c = 0; c < channels; ++c) {
      bufs.push_back(std::make_unique<double[]>(static_cast<size_t>(n)));
      std::fill(bufs.back().get(), bufs.back().get() + n, kGuard);
      ptrs.push_back(bufs.back().get());
    }
    callback.process(ptrs.data(), channels, n);
    for (int i = 0; i < n; ++i) {
      run.left.push_back(ptrs[0][i]);
      run.right.push_back(ptrs[channels > 1 ? 1 : 0][i]);
    }
    for (int c = 2; c < channels; ++c) {
      for (int i = 0; i < n; ++i) EXPECT_EQ(ptrs[c][i], 0.0) << "extra channel " << c;
    }
  }
  run.left.resize(kFrames);
  run.right.resize(kFrames);

  // The same callback on one interleaved-by-channel buffer with guard words around it.
  auto plug2 = makeInstrument();
  DeviceCallback callback2(*plug2);
  callback2.reset();
  for (int k = 0; k * n < 2048; ++k) {
    std::vector<double*> ptrs;
    for (int c = 0; c < channels; ++c) ptrs.push_back(guarded.data() + 8 + static_cast<size_t>(c) * n);
    callback2.process(ptrs.data(), channels, n);
  }
  for (int i = 0; i < 8; ++i) {
    if (guarded[static_cast<size_t>(i)] != kGuard || guarded[guarded.size() - 1 - static_cast<size_t>(i)] != kGuard) {
      run.guardsIntact = false;
    }
  }
  return run;
}

TEST(DeviceCallback, AnyBufferLengthPlaysTheStraightBlockSequence) {
  const std::vector<double> refL = straightRender(64, 0);
  double peak = 0.0;
  for (double v : refL) peak = std::max(peak, std::fabs(v));
  ASSERT_GT(peak, 0.01) << "the script must sound";

  for (int n : {1, 32, 63, 64, 96, 1000}) {
    SCOPED_TRACE("buffer " + std::to_string(n));
    const std::vector<double> expL = straightRender(n, 0), expR = straightRender(n, 1);
    const DeviceRun run = runDevice(n);
    EXPECT_TRUE(run.guardsIntact);
    int mismatches = 0;
    for (int i = 0; i < kFrames; ++i) {
      // The first buffer fades in from silence over its whole length.
      const double g = i < n ? static_cast<double>(i) / n : 1.0;
      if (std::fabs(run.left[i] - expL[i] * g) > 1e-12 || std::fabs(run.right[i] - expR[i] * g) > 1e-12) {
        if (++mismatches <= 3) ADD_FAILURE() << "frame " << i << ": " << run.left[i] << " vs " << expL[i] * g;
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

TEST(DeviceCallback, StopFadesOutOneBufferThenWritesSilence) {
  for (int n : {32, 96, 1000}) {
    SCOPED_TRACE("buffer " + std::to_string(n));
    const int stopAt = 4000 / n + 1;
    const DeviceRun playing = runDevice(n);
    const DeviceRun run = runDevice(n, stopAt);
    const int start = stopAt * n;
    for (int i = 0; i < start; ++i) ASSERT_EQ(run.left[i], playing.left[i]) << i;
    double before = 0.0;
    for (int j = 0; j < n; ++j) {
      const double g = static_cast<double>(n - 1 - j) / n;
      ASSERT_NEAR(run.left[start + j], playing.left[start + j] * g, 1e-12) << j;
      before = std::max(before, std::fabs(playing.left[start + j]));
    }
    EXPECT_GT(before, 1e-4) << "the faded buffer must have had sound in it";
    for (int i = start + n; i < kFrames; ++i) {
      ASSERT_EQ(run.left[i], 0.0) << i;
      ASSERT_EQ(run.right[i], 0.0) << i;
    }
  }
}

TEST(DeviceCallback, MonoAndWideDevicesGetTheInstrumentInTheirFirstChannels) {
  const DeviceRun stereo = runDevice(96);
  const DeviceRun mono = runDevice(96, -1, 1);
  const DeviceRun wide = runDevice(96, -1, 4);
  EXPECT_TRUE(mono.guardsIntact);
  EXPECT_TRUE(wide.guardsIntact);
  EXPECT_EQ(mono.left, stereo.left);
  EXPECT_EQ(wide.left, stereo.left);
  EXPECT_EQ(wide.right, stereo.right);
}

TEST(DeviceCallback, WorstCaseWaitInTheCarriedBlock) {
  struct Case {
    int buffer, frames;
  };
  for (const Case c : {Case{64, 0}, Case{128, 0}, Case{256, 0}, Case{96, 32}, Case{32, 32}, Case{1, 63},
                       Case{1000, 56}, Case{0, 0}}) {
    EXPECT_EQ(DeviceCallback::worstCaseFifoFrames(c.buffer), c.frames) << c.buffer;
  }
}

// Device MIDI as the MIDI thread hands it over: what reaches the instrument's handlers.
class RecordingApp final : public IPlugAPP {
 public:
  RecordingApp() : IPlugAPP(PluginConfig{}) {}
  void RenderBlock(double**, double**, int) override {}
  void OnMidiMessage(const IMidiMsg& m) override { messages.push_back(m); }
  void ProcessSysEx(const SysExRecord& r) override { sysex.emplace_back(r.data, r.data + r.size); }
  std::vector<IMidiMsg> messages;
  std::vector<std::vector<uint8_t>> sysex;
};

TEST(DeviceCallback, DeviceMessagesBecomeShortMessagesOrSystemExclusiveRecords) {
  RecordingApp app;
  const std::vector<uint8_t> sx(512, 0x11), tooLong(513, 0x22);
  // Queued by the editor first, yet handed over after the device's messages.
  app.SendMidiFromEditor(IMidiMsg(0, 0x80, 69, 0));
  app.ReceiveDeviceMidi(nullptr, 0);
  app.ReceiveDeviceMidi(sx.data(), 0);  // empty
  const uint8_t one[] = {0xFE}, two[] = {0xC0, 5}, three[] = {0x90, 69, 100}, four[] = {0xF0, 1, 2, 0xF7};
  app.ReceiveDeviceMidi(one, 1);
  app.ReceiveDeviceMidi(two, 2);
  app.ReceiveDeviceMidi(three, 3);
  app.ReceiveDeviceMidi(four, 4);
  app.ReceiveDeviceMidi(sx.data(), sx.size());
  app.ReceiveDeviceMidi(tooLong.data(), tooLong.size());
  double l[64], r[64];
  double* outs[2] = {l, r};
  app.ProcessHostBlock(outs, 64);

  ASSERT_EQ(app.messages.size(), 4u);
  const uint8_t want[4][3] = {{0xFE, 0, 0}, {0xC0, 5, 0}, {0x90, 69, 100}, {0x80, 69, 0}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(app.messages[i].mOffset, 0);
    EXPECT_EQ(app.messages[i].mStatus, want[i][0]) << i;
    EXPECT_EQ(app.messages[i].mData1, want[i][1]) << i;
    EXPECT_EQ(app.messages[i].mData2, want[i][2]) << i;
  }
  ASSERT_EQ(app.sysex.size(), 2u);
  EXPECT_EQ(app.sysex[0], std::vector<uint8_t>(four, four + 4));
  EXPECT_EQ(app.sysex[1], sx);
  // The device's messages (not the editor's) are echoed for the keyboard display.
  IMidiMsg echo;
  int echoed = 0;
  while (app.EchoMidiQueue().pop(echo)) ++echoed;
  EXPECT_EQ(echoed, 3);
  EXPECT_EQ(app.EchoSysExQueue().size(), 2u);
}

}  // namespace
}  // namespace oblanto
