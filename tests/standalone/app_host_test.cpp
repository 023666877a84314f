#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <thread>

#include "app/standalone/app_host.h"
#include "standalone_test_support.h"
#include "support/jack_session.h"
#include "support/pulse_session.h"
#include "support/spectrum.h"

// The device glue against real audio servers that the tests start themselves: a JACK server
// on its dummy driver and a PulseAudio server with a null sink. A note played into the host
// must come out of its outputs at the right pitch; start and stop must fade.
namespace oblanto::app {
namespace {

using testing::DiagnosticCapture;
using testing::TempFolder;

constexpr int kRate = 48000;

bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::unique_ptr<AppHost> makeHost(const TempFolder& tmp, const DeviceSettings& s) {
  SettingsFile(tmp.path()).save(s);
  AppHost::Options o;
  o.settingsFolder = tmp.path();
  auto host = std::make_unique<AppHost>(o);
  host->instrument().engine().setDegradeAllowed(false);  // no test depends on the machine's speed
  host->init();
  // One string per note and a mid brightness: the partials do not beat, so the measured
  // pitch is the instrument's tuning (the unison detune moves the peak by a cent or two).
  host->instrument().SetParameterValue(kUnisonWidth, 0.0);
  host->instrument().SetParameterValue(kBrightness, 40.0);
  return host;
}

double maxAbs(const std::vector<float>& x, size_t from, size_t to) {
  double m = 0.0;
  for (size_t i = from; i < to && i < x.size(); ++i) m = std::max(m, std::fabs(double(x[i])));
  return m;
}

// The index of the first frame louder than a small threshold, or x.size().
size_t onset(const std::vector<float>& x, float threshold = 1e-3f) {
  for (size_t i = 0; i < x.size(); ++i) {
    if (std::fabs(x[i]) > threshold) return i;
  }
  return x.size();
}

// The note's pitch: the median of three 0.3 s windows from 0.45 s after the onset on, so that
// a lone dropout of a slow test machine cannot move it.
double notePitch(const std::vector<float>& x, size_t start) {
  double f[3];
  for (int w = 0; w < 3; ++w) {
    f[w] = testing::peakFrequency(x, kRate, 430.0, 450.0, start + size_t(kRate * (0.45 + 0.3 * w)), size_t(kRate * 0.3));
  }
  std::sort(f, f + 3);
  return f[1];
}
constexpr int kNoteFrames = kRate * 8 / 5;  // 1.6 s

class JackHost : public ::testing::TestWithParam<int> {};

TEST_P(JackHost, PlaysANoteFromAJackMidiPortAndFadesOutOnStop) {
  const int period = GetParam();
  testing::JackServer server(kRate, period, true);
  ASSERT_TRUE(server.running()) << server.error();
  testing::JackProbe probe("probe");
  ASSERT_TRUE(probe.ok()) << probe.error();
  TempFolder tmp;
  DiagnosticCapture diag;

  DeviceSettings s;
  s.driverType = kDriverJack;
  s.audioOutputDevice = "system";
  s.audioInputDevice = "ignored with JACK";
  s.midiInputPort = probe.midiOutName();
  s.sampleRate = kRate;
  s.bufferSize = 512;  // the JACK server's period wins
  auto host = makeHost(tmp, s);

  ASSERT_TRUE(host->hasAudio());
  const AudioDevice* system = host->deviceByName("system");
  ASSERT_NE(system, nullptr);
  EXPECT_GE(system->outputChannels, 2u);
  ASSERT_TRUE(host->hasMidiInput());
  EXPECT_EQ(host->settings.midiInputPort, probe.midiOutName()) << "the probe's port must be listed";

  ASSERT_TRUE(host->chooseDevicesAndOpen()) << diag.text();
  EXPECT_TRUE(host->streamRunning());
  EXPECT_EQ(host->bufferSize(), period);
  EXPECT_EQ(host->sampleRate(), kRate);
  EXPECT_EQ(host->active, host->settings);
  const OutputLatency lat = host->latency();
  EXPECT_EQ(lat.limiterFrames, 144);
  EXPECT_EQ(lat.fifoFrames, period % 64 == 0 ? 0 : 64 - std::gcd(period, 64));
  EXPECT_GE(lat.deviceFrames, period);
  std::printf("period %d: %s\n", period, lat.describe().c_str());

  // The outputs are connected to the first two playback ports, as a user's patchbay shows.
  const std::string out0 = "Oblanto Miravelle:outport 0", out1 = "Oblanto Miravelle:outport 1";
  ASSERT_TRUE(probe.waitForPort(out0)) << probe.error();
  // The probe learns of the connection from the server a moment after the host made it.
  const char** conns = nullptr;
  ASSERT_TRUE(waitFor([&] {
    conns = jack_port_get_all_connections(probe.client(), jack_port_by_name(probe.client(), out0.c_str()));
    return conns != nullptr;
  }, 5000)) << "the host's first output was never connected";
  EXPECT_EQ(std::string(conns[0]), server.physicalPlaybackPorts().at(0));
  jack_free(conns);
  ASSERT_TRUE(probe.recordFrom(out0, out1)) << probe.error();

  // At rest the instrument is silent.
  std::vector<float> left, right;
  ASSERT_TRUE(probe.record(kRate / 4, left, right)) << probe.error();
  EXPECT_LT(maxAbs(left, 0, left.size()), 1e-6);
  EXPECT_LT(maxAbs(right, 0, right.size()), 1e-6);

  // A4 from another client's MIDI port sounds at 440 Hz.
  ASSERT_TRUE(waitFor([&] { return host->instrument().engine().banksInUse(); }, 60000));
  ASSERT_TRUE(probe.record(kNoteFrames, left, right, {0x90, 69, 100})) << probe.error();
  const size_t start = onset(left);
  ASSERT_LT(start, size_t(kRate / 10)) << "the note must sound within 100 ms";
  for (float v : left) ASSERT_TRUE(std::isfinite(v));
  const double f = notePitch(left, start);
  EXPECT_LT(std::fabs(testing::cents(f, 440.0)), 1.0) << f << " Hz";
  EXPECT_GT(maxAbs(right, start, right.size()), 1e-3);


  // Stopping: one buffer fades out, then the outputs are silent.
  probe.record(0, left, right);
  std::thread rec([&] { probe.record(kRate, left, right, {0x90, 64, 100}); });
  ASSERT_TRUE(waitFor([&] { return probe.recordedFrames() > kRate / 5; }, 20000));
  host->callback().requestStop();
  ASSERT_TRUE(waitFor([&] { return host->callback().stopped(); }, 20000));
  rec.join();
  ASSERT_EQ(left.size(), size_t(kRate));
  size_t zeroRun = left.size();
  while (zeroRun > 0 && left[zeroRun - 1] == 0.0f && right[zeroRun - 1] == 0.0f) --zeroRun;
  ASSERT_LT(zeroRun + size_t(kRate / 10), left.size()) << "silence after the stop";
  ASSERT_GT(zeroRun, size_t(kRate / 5)) << "sound before the stop";
  // zeroRun is the fading buffer's last frame (its gain there is 0); the buffer began a
  // period earlier, and its level falls with the ramp.
  const size_t fadeStart = zeroRun / size_t(period) * size_t(period);
  // The level just before the fade, with room for a note that still swells a little.
  const double before = maxAbs(left, fadeStart - 4 * size_t(period), fadeStart) * 1.5 + 1e-6;
  for (int j = 0; j < period; ++j) {
    const double bound = before * double(period - 1 - j) / period + 1e-6;
    ASSERT_LE(std::fabs(left[fadeStart + size_t(j)]), bound) << "frame " << j << " of the fading buffer";
  }
  EXPECT_GT(maxAbs(left, fadeStart, fadeStart + size_t(period) / 4), 0.0);

  host->stopStream();
  EXPECT_FALSE(host->streamRunning());
  // The dummy server runs without real-time scheduling: said once, whatever happens next.
  host->pollDiagnostics();
  host->pollDiagnostics();
  EXPECT_EQ(diag.count("the audio thread runs without real-time scheduling"), 1) << diag.text();
  EXPECT_EQ(diag.count("errorCallback"), 0) << diag.text();
}

INSTANTIATE_TEST_SUITE_P(Periods, JackHost, ::testing::Values(64, 96, 128, 256));

TEST(PulseHost, AFirstLaunchSavesTheDefaultsAndPlaysANoteIntoTheNullSink) {
  testing::PulseServer server;
  ASSERT_TRUE(server.running()) << server.error();
  TempFolder tmp;
  DiagnosticCapture diag;
  DeviceSettings s;  // "Default Device" names nothing: the server's defaults are taken
  s.sampleRate = kRate;
  s.bufferSize = 256;
  auto host = makeHost(tmp, s);
  ASSERT_TRUE(host->hasAudio());
  ASSERT_NE(host->deviceByName("Null Output"), nullptr);

  // First opening: the defaults' names are saved, and the stream plays through them at once.
  ASSERT_TRUE(host->chooseDevicesAndOpen()) << diag.text();
  EXPECT_TRUE(host->streamRunning());
  EXPECT_EQ(host->settings.audioOutputDevice, "Null Output");
  const std::string saved = testing::readFile(tmp / "settings.ini");
  EXPECT_NE(saved.find("outdev=Null Output\n"), std::string::npos) << saved;

  ASSERT_TRUE(waitFor([&] { return host->instrument().engine().banksInUse(); }, 60000));
  testing::PulseRecorder rec(kRate);
  ASSERT_TRUE(rec.start()) << rec.error();
  ASSERT_TRUE(waitFor([&] { return rec.frames() > size_t(kRate / 10); }, 20000));
  const uint8_t noteOn[] = {0x90, 69, 100};
  host->receiveMidi(noteOn, 3);
  ASSERT_TRUE(waitFor([&] { return rec.frames() > size_t(kRate / 10 + kRate / 2 + kNoteFrames); }, 30000));
  std::vector<float> left, right;
  rec.stop(left, right);
  const size_t start = onset(left);
  ASSERT_LT(start + size_t(kNoteFrames), left.size()) << "the note must reach the null sink's monitor";
  const double f = notePitch(left, start);
  EXPECT_LT(std::fabs(testing::cents(f, 440.0)), 1.0) << f << " Hz";
  host->stopStream();
  EXPECT_FALSE(host->streamRunning());
  EXPECT_EQ(diag.count("errorCallback"), 0) << diag.text();
}

// No sound card and no ALSA sequencer here: the host says so and carries on without sound.
TEST(AlsaHost, WithoutDevicesTheHostSaysSoAndCarriesOn) {
  TempFolder tmp;
  DiagnosticCapture diag;
  DeviceSettings s;
  s.driverType = kDriverAlsa;
  auto host = makeHost(tmp, s);
  std::vector<std::string> boxes;
  host->showMessage = [&](const std::string& caption, const std::string& text) { boxes.push_back(caption + "|" + text); };
  EXPECT_TRUE(host->outputDevices().empty());
  EXPECT_FALSE(host->chooseDevicesAndOpen());
  EXPECT_FALSE(host->streamRunning());
  EXPECT_EQ(boxes, std::vector<std::string>{"Error|Please check the audio settings"});
  EXPECT_NE(diag.text().find("no ALSA audio output device was found"), std::string::npos) << diag.text();
  EXPECT_FALSE(host->hasMidiInput());
  EXPECT_NE(diag.text().find("MIDI input is not available"), std::string::npos) << diag.text();
}

TEST(NoIoHost, TouchesNoDeviceAndRendersNothing) {
  testing::JackServer server(kRate, 64);
  ASSERT_TRUE(server.running()) << server.error();
  TempFolder tmp;
  SettingsFile(tmp.path()).save([] {
    DeviceSettings s;
    s.driverType = kDriverJack;
    s.audioOutputDevice = "system";
    return s;
  }());
  testing::JackProbe probe("probe");
  ASSERT_TRUE(probe.ok());
  // "--no-io", and "--screenshot" with a path, which implies it.
  for (int way = 0; way < 2; ++way) {
    AppHost::Options o;
    o.settingsFolder = tmp.path();
    o.noIo = way == 0;
    if (way == 1) o.screenshotPath = tmp / "shot.png";
    AppHost host(o);
    host.init();
    EXPECT_TRUE(host.noIo());
    EXPECT_TRUE(host.chooseDevicesAndOpen());
    EXPECT_FALSE(host.hasAudio());
    EXPECT_FALSE(host.hasMidiInput());
    EXPECT_FALSE(host.hasMidiOutput());
    EXPECT_FALSE(host.streamRunning());
    EXPECT_EQ(host.callback().callbackCount(), 0u);
    EXPECT_EQ(jack_port_by_name(probe.client(), "Oblanto Miravelle:outport 0"), nullptr);
  }
}

}  // namespace
}  // namespace oblanto::app
