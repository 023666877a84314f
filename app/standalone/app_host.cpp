/*
 * Connects the synthesizer to the Linux sound and MIDI systems through RtAudio and RtMidi. init()
 * loads the settings and creates the clients; chooseDevicesAndOpen() then turns the saved device
 * names into a running stream. From there audioCallback() fetches sound from mCallback on the
 * device's thread, while midiCallback() passes incoming bytes to mPlug on the MIDI thread. Both
 * receive the AppHost as their user pointer, so the stream and the MIDI clients have to go before
 * the instrument does. A driver or MIDI client that cannot be created leaves a diagnostic and a
 * null pointer, and the program goes on without it.
 */
#include "app/standalone/app_host.h"

#include <rtaudio/RtAudio.h>
#include <rtmidi/RtMidi.h>
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "app/standalone/diagnostics.h"

namespace oblanto::app {
namespace {

constexpr const char* kClientName = "Oblanto Miravelle";
constexpr int kRealtimePriority = 10;  // a modest SCHED_RR priority, as JACK's own default
// The stop handshake polls every 10 ms; a callback that never comes (a server that died)
// must not hang the program, so the wait gives up after two seconds.
constexpr int kStopPollMs = 10;
constexpr int kStopTimeoutMs = 2000;

// The number comes from the settings file, so it can be out of range. UNSPECIFIED makes
// createAudio() refuse it; handed on to RtAudio it would let the library pick an API that
// mAudioDriver does not name.
RtAudio::Api rtApiFor(int32_t driver) {
  switch (driver) {
    case kDriverPulseAudio: return RtAudio::LINUX_PULSE;
    case kDriverJack: return RtAudio::UNIX_JACK;
    case kDriverAlsa: return RtAudio::LINUX_ALSA;
    default: return RtAudio::UNSPECIFIED;
  }
}

// Checked before an RtAudio object is made, because its constructor falls back to another API when
// the requested one was not built in.
bool compiled(RtAudio::Api api) {
  std::vector<RtAudio::Api> apis;
  RtAudio::getCompiledApi(apis);
  for (RtAudio::Api a : apis) {
    if (a == api) return true;
  }
  return false;
}

void errorCallback(RtAudioError::Type /*type*/, const std::string& text) {
  writeDiagnostic("\nerrorCallback: " + text + "\n\n");
}

}  // namespace

// The default case also covers -1, which mAudioDriver holds while there is no audio object.
const char* driverName(int32_t driver) noexcept {
  switch (driver) {
    case kDriverPulseAudio: return "PulseAudio";
    case kDriverJack: return "JACK";
    case kDriverAlsa: return "ALSA";
    default: return "no driver";
  }
}

// The buffer is shown but not added, as deviceFrames already contains it. Example: device 512,
// carry-over 63 and limiter 65 frames give 640 frames, which at 48000 Hz is 1000 * 640 / 48000 =
// 13.3 ms.
std::string OutputLatency::describe() const {
  if (sampleRate <= 0) return "No audio stream is running.";
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "Output latency: %d frames (%.1f ms) at %d Hz: device %d (buffer %d), "
                "block carry-over %d, limiter look-ahead %d.",
                totalFrames(), totalMs(), sampleRate, deviceFrames, bufferFrames, fifoFrames, limiterFrames);
  return buf;
}

// Opens nothing yet; that is left to init() and chooseDevicesAndOpen(). mPlug has to be declared
// before mCallback in the class, since mCallback is built from the instrument.
AppHost::AppHost(Options options)
    : mPlug(std::make_unique<OblantoMiravelle>(options.threads)),
      mCallback(*mPlug),
      mSettingsFile(options.settingsFolder.empty() ? SettingsFile::defaultFolder() : options.settingsFolder),
      mNoIo(options.noIo || !options.screenshotPath.empty()),
      mScreenshotPath(options.screenshotPath) {}

AppHost::~AppHost() {
  // Set first, so that MIDI messages arriving during the teardown are dropped by receiveMidi()
  // while the fade-out below still needs the instrument.
  mShuttingDown.store(true, std::memory_order_release);
  stopStream();
  closeStream();
  destroyMidi();
  mAudio.reset();
  mPlug.reset();
}

void AppHost::message(const std::string& caption, const std::string& text) {
  if (showMessage) {
    showMessage(caption, text);
  } else {
    reportProblem(caption + ": " + text);
  }
}

// The order matters: the settings name the driver, the driver decides which MIDI API createMidi()
// uses, and openMidiPort() looks names up in the lists that listMidiPorts() fills. No stream is
// opened here.
void AppHost::init() {
  settings = mSettingsFile.load();
  createAudio(settings.driverType);
  enumerateAudioDevices();
  createMidi();
  listMidiPorts();
  openMidiPort(MidiDirection::Input, settings.midiInputPort);
  openMidiPort(MidiDirection::Output, settings.midiOutputPort);
  for (int i = 0; i < mPlug->NParams(); ++i) mPlug->OnParamChange(i);
}

// Writes the edited settings, which can differ from those the running stream was opened with
// (active).
bool AppHost::saveSettings(SettingsFile::Why why) { return mSettingsFile.save(settings, why); }

// Replaces the audio object. mDevices still describes the old driver afterwards, so
// enumerateAudioDevices() has to follow, and createMidi() too if the MIDI API should match the new
// driver.
void AppHost::createAudio(int32_t driverType) {
  stopStream();
  closeStream();
  mAudio.reset();
  // Stays -1 on each failing path below; the driver number is stored only once the RtAudio object
  // exists.
  mAudioDriver = -1;
  if (mNoIo) return;
  const RtAudio::Api api = rtApiFor(driverType);
  if (api == RtAudio::UNSPECIFIED) {
    reportProblem("audio driver " + std::to_string(driverType) + " does not exist; choose one in File > Preferences");
    return;
  }
  if (!compiled(api)) {
    reportProblem(std::string("this build of RtAudio has no ") + driverName(driverType) + " support");
    return;
  }
  try {
    mAudio = std::make_unique<RtAudio>(api);
    mAudio->showWarnings(false);
    mAudioDriver = driverType;
  } catch (const RtAudioError& e) {
    errorCallback(e.getType(), e.getMessage());
    mAudio.reset();
  }
}

// Rebuilds mDevices, which invalidates the pointers handed out earlier by device(),
// deviceByName(), outputDevices() and inputDevices().
void AppHost::enumerateAudioDevices() {
  mDevices.clear();
  mDefaultOutput = mDefaultInput = -1;
  if (!mAudio) return;
  unsigned count = 0;
  try {
    count = mAudio->getDeviceCount();
  } catch (const RtAudioError& e) {
    errorCallback(e.getType(), e.getMessage());
  }
  // A device that fails to answer is skipped and the others are kept. Ids therefore need not match
  // positions: if id 1 of 0, 1, 2 is not probed, mDevices[1] has id 2. Look devices up with
  // device(id), not by index.
  for (unsigned id = 0; id < count; ++id) {
    try {
      const RtAudio::DeviceInfo info = mAudio->getDeviceInfo(id);
      if (!info.probed) continue;
      AudioDevice d;
      d.id = id;
      d.name = info.name;
      d.inputChannels = info.inputChannels;
      d.outputChannels = info.outputChannels;
      d.sampleRates = info.sampleRates;
      d.isDefaultInput = info.isDefaultInput;
      d.isDefaultOutput = info.isDefaultOutput;
      // The first flagged device wins, and one without channels in the needed direction does not
      // count as a default.
      if (d.isDefaultOutput && d.outputChannels > 0 && mDefaultOutput < 0) mDefaultOutput = static_cast<int>(id);
      if (d.isDefaultInput && d.inputChannels > 0 && mDefaultInput < 0) mDefaultInput = static_cast<int>(id);
      mDevices.push_back(std::move(d));
    } catch (const RtAudioError& e) {
      errorCallback(e.getType(), e.getMessage());
    }
  }
  if (outputDevices().empty()) {
    reportProblem(std::string("no ") + driverName(mAudioDriver) + " audio output device was found" +
                  (mAudioDriver == kDriverJack ? " (is the JACK server, or PipeWire's JACK support, running?)" : ""));
  }
}

const AudioDevice* AppHost::device(unsigned id) const noexcept {
  for (const AudioDevice& d : mDevices) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

// When two devices share a name, the first one listed is found. Returns null for an unknown name,
// which chooseDevicesAndOpen() takes as the cue to substitute a default.
const AudioDevice* AppHost::deviceByName(const std::string& name) const noexcept {
  for (const AudioDevice& d : mDevices) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

std::vector<const AudioDevice*> AppHost::outputDevices() const {
  std::vector<const AudioDevice*> out;
  for (const AudioDevice& d : mDevices) {
    if (d.outputChannels > 0) out.push_back(&d);
  }
  return out;
}

std::vector<const AudioDevice*> AppHost::inputDevices() const {
  std::vector<const AudioDevice*> out;
  for (const AudioDevice& d : mDevices) {
    if (d.inputChannels > 0) out.push_back(&d);
  }
  return out;
}

// Errors while closing are swallowed because both objects are destroyed right after. The callback
// is cancelled first, as it points back to this AppHost.
void AppHost::destroyMidi() {
  if (mMidiIn) {
    try {
      mMidiIn->cancelCallback();
      mMidiIn->closePort();
    } catch (const RtMidiError&) {
    }
  }
  if (mMidiOut) {
    try {
      mMidiOut->closePort();
    } catch (const RtMidiError&) {
    }
  }
  mMidiOut.reset();
  mMidiIn.reset();
  mMidiDriver = -1;
}

// Needs mAudioDriver, so it runs after createAudio(). Input and output are created separately: if
// one fails, the other stays usable. The ports themselves are opened by openMidiPort().
void AppHost::createMidi() {
  if (mNoIo) return;
  destroyMidi();
  // MIDI goes through the ALSA sequencer, and through JACK MIDI ports with the JACK driver.
  const RtMidi::Api api = mAudioDriver == kDriverJack ? RtMidi::UNIX_JACK : RtMidi::LINUX_ALSA;
  mMidiDriver = mAudioDriver;
  // JACK gives every client its own name (a second "Oblanto Miravelle" would become
  // "Oblanto Miravelle-01"), so under JACK the MIDI clients are named after their direction
  // and the audio client keeps the plain name.
  const bool jack = api == RtMidi::UNIX_JACK;
  const std::string inName = jack ? std::string(kClientName) + " MIDI In" : kClientName;
  const std::string outName = jack ? std::string(kClientName) + " MIDI Out" : kClientName;
  try {
    mMidiIn = std::make_unique<RtMidiIn>(api, inName, 100);
    // Timing clock is dropped; system-exclusive and active sensing are passed on.
    mMidiIn->ignoreTypes(false, true, false);
    mMidiIn->setCallback(&AppHost::midiCallback, this);
  } catch (const RtMidiError& e) {
    mMidiIn.reset();
    reportProblem("MIDI input is not available (" + e.getMessage() + "); MIDI devices will not be heard");
  }
  try {
    mMidiOut = std::make_unique<RtMidiOut>(api, outName);
  } catch (const RtMidiError& e) {
    mMidiOut.reset();
    reportProblem("MIDI output is not available (" + e.getMessage() + ")");
  }
}

// Entry 0 is "off", so port i of the back end stands at index i + 1. If a query throws, the names
// gathered so far are kept.
void AppHost::listMidiPorts() {
  mMidiInNames.assign(1, "off");
  mMidiOutNames.assign(1, "off");
  try {
    if (mMidiIn) {
      const unsigned n = mMidiIn->getPortCount();
      for (unsigned i = 0; i < n; ++i) mMidiInNames.push_back(mMidiIn->getPortName(i));
    }
    if (mMidiOut) {
      const unsigned n = mMidiOut->getPortCount();
      for (unsigned i = 0; i < n; ++i) mMidiOutNames.push_back(mMidiOut->getPortName(i));
    }
  } catch (const RtMidiError& e) {
    reportProblem("cannot list the MIDI ports: " + e.getMessage());
  }
}

// Returns false when the client is missing or the port cannot be opened. A port name that is no
// longer listed counts as "off" and returns true.
bool AppHost::openMidiPort(MidiDirection direction, const std::string& name) {
  const bool input = direction == MidiDirection::Input;
  RtMidi* port = input ? static_cast<RtMidi*>(mMidiIn.get()) : static_cast<RtMidi*>(mMidiOut.get());
  if (!port) return false;
  const std::vector<std::string>& names = input ? mMidiInNames : mMidiOutNames;
  size_t index = 0;
  if (name != "off") {
    for (size_t i = 1; i < names.size(); ++i) {
      if (names[i] == name) {
        index = i;
        break;
      }
    }
    if (index == 0) {
      // Reported before the setting is overwritten: init() passes the setting itself as name, so
      // the assignment below changes name as well.
      reportProblem(std::string("the MIDI ") + (input ? "input" : "output") + " port \"" + name +
                    "\" is not there any more; switched to \"off\"");
      (input ? settings.midiInputPort : settings.midiOutputPort) = "off";
      saveSettings();
    }
  }
  try {
    // The old port is closed in any case, which is all that "off" needs. Example: with the list
    // "off", "A", "B", the name "B" has index 2 and opens port 1.
    port->closePort();
    if (index > 0) port->openPort(static_cast<unsigned>(index - 1), input ? "RtMidi Input" : "RtMidi Output");
  } catch (const RtMidiError& e) {
    reportProblem("cannot open the MIDI port \"" + name + "\": " + e.getMessage());
    return false;
  }
  return true;
}

bool AppHost::chooseDevicesAndOpen() {
  if (mNoIo) return true;
  const bool jack = mAudioDriver == kDriverJack;
  // A JACK stream uses one device for both directions.
  const AudioDevice* in = deviceByName(jack ? settings.audioOutputDevice : settings.audioInputDevice);
  const AudioDevice* out = deviceByName(settings.audioOutputDevice);
  bool error = false, substituted = false;
  if (!in) {
    if (mDefaultInput >= 0) {
      in = device(static_cast<unsigned>(mDefaultInput));
      if (!inputDevices().empty() && in) {
        settings.audioInputDevice = in->name;
        substituted = true;
      }
    } else {
      error = true;
    }
  }
  if (!out) {
    if (mDefaultOutput >= 0) {
      // Example: the saved name matches no device and mDefaultOutput is 3, so the device with id 3
      // is used and its name replaces the saved one.
      out = device(static_cast<unsigned>(mDefaultOutput));
      if (out) {
        settings.audioOutputDevice = out->name;
        substituted = true;
      }
    } else {
      error = true;
    }
  }
  if (substituted) {
    reportProblem(std::string("the saved ") + driverName(mAudioDriver) +
                  " devices were not found; playing through the defaults, whose names are saved");
    saveSettings();
  }
  if (error) {
    if (outputDevices().empty()) {
      reportProblem(std::string("no ") + driverName(mAudioDriver) + " audio output device; nothing will sound");
    }
    message("Error", "Please check the audio settings");
    return false;
  }
  // A substituted default plays at once: a first launch, whose settings name "Default
  // Device", must not stay silent until the devices are opened again.
  if (!in || !out) return false;
  return openStream(in->id, out->id, settings.sampleRate, settings.bufferSize);
}

// The caller should pass values taken from settings, because on success settings as a whole is
// copied to active. On failure active keeps its old content.
bool AppHost::openStream(unsigned /*inputId*/, unsigned outputId, int sampleRate, int bufferFrames) {
  stopStream();
  closeStream();
  if (!mAudio) return false;

  // The instrument is reconfigured while no stream is open, so no audio callback can be using it.
  // Its block size is fixed and independent of the device buffer.
  mPlug->SetBlockSize(DeviceCallback::kBlockFrames);
  mPlug->SetSampleRate(sampleRate);
  mPlug->ResetProcessor();
  mCallback.reset();
  mRealtimeState.store(0, std::memory_order_relaxed);

  // Output only: the instrument has no inputs, so no input stream is opened.
  RtAudio::StreamParameters outParams;
  outParams.deviceId = outputId;
  outParams.nChannels = static_cast<unsigned>(mPlug->MaxNOutChans());
  outParams.firstChannel = 0;
  RtAudio::StreamOptions options;
  options.flags = RTAUDIO_NONINTERLEAVED | RTAUDIO_SCHEDULE_REALTIME;
  options.priority = kRealtimePriority;
  options.streamName = kClientName;
  // RtAudio treats this as a request and writes back the size it really got, so mBufferSize is
  // read from it after the call. Zero or less asks for 512.
  unsigned frames = bufferFrames > 0 ? static_cast<unsigned>(bufferFrames) : 512u;
  try {
    mAudio->openStream(&outParams, nullptr, RTAUDIO_FLOAT64, static_cast<unsigned>(sampleRate), &frames,
                       &AppHost::audioCallback, this, &options, &errorCallback);
    if (!mAudio->isStreamOpen()) return false;
    mBufferSize = static_cast<int>(frames);
    mSampleRate = mAudio->getStreamSampleRate();
    mAudio->startStream();
  } catch (const RtAudioError& e) {
    errorCallback(e.getType(), e.getMessage());
    closeStream();
    return false;
  }
  // With an error callback installed, RtAudio can report a failed start through it instead of
  // throwing, so the state has to be checked as well.
  if (!mAudio->isStreamRunning()) {
    closeStream();
    return false;
  }
  long reported = 0;
  try {
    reported = mAudio->getStreamLatency();
  } catch (const RtAudioError&) {
  }
  mLatency.sampleRate = static_cast<int>(mSampleRate);
  mLatency.bufferFrames = mBufferSize;
  // A driver that reports nothing, or less than a buffer, is counted as one buffer: a report of 0
  // with a buffer of 512 gives 512, a report of 1024 gives 1024.
  mLatency.deviceFrames = std::max<int>(mBufferSize, static_cast<int>(reported));
  mLatency.fifoFrames = DeviceCallback::worstCaseFifoFrames(mBufferSize);
  mLatency.limiterFrames = mPlug->GetLatency();
  active = settings;
  return true;
}

bool AppHost::streamRunning() const { return mAudio && mAudio->isStreamRunning(); }

// The device must keep calling back during the wait, since the fade-out is rendered in the
// callback; stopping RtAudio first would cut the sound off.
void AppHost::stopStream() {
  if (!mAudio || !mAudio->isStreamRunning()) return;
  mCallback.requestStop();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopTimeoutMs);
  while (!mCallback.stopped() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kStopPollMs));
  }
  try {
    mAudio->stopStream();
  } catch (const RtAudioError& e) {
    errorCallback(e.getType(), e.getMessage());
  }
  // Last look at the scheduling result of this stream, before openStream() sets mRealtimeState
  // back to unknown.
  pollDiagnostics();
}

void AppHost::closeStream() {
  if (!mAudio) return;
  try {
    if (mAudio->isStreamOpen()) mAudio->closeStream();
  } catch (const RtAudioError& e) {
    errorCallback(e.getType(), e.getMessage());
  }
  // Cleared even if closing threw, so that describe() reports no running stream.
  mLatency = OutputLatency{};
}

int AppHost::audioCallback(void* output, void* /*input*/, unsigned int frames, double /*streamTime*/,
                           unsigned int /*status*/, void* user) {
  auto* self = static_cast<AppHost*>(user);
  // Asked from inside the callback because sched_getscheduler(0) describes the calling thread. The
  // result is stored for pollDiagnostics(), which keeps the reporting off the audio thread.
  if (self->mCallback.callbackCount() == 0 && self->mRealtimeState.load(std::memory_order_relaxed) == 0) {
    const int policy = sched_getscheduler(0);
    self->mRealtimeState.store(policy == SCHED_FIFO || policy == SCHED_RR ? 1 : 2, std::memory_order_relaxed);
  }
  // Non-interleaved: channel c starts at c * frames.
  auto* base = static_cast<double*>(output);
  const int channels = self->mPlug->MaxNOutChans();
  // With 256 frames the left block is samples 0 to 255 and the second channel starts at sample
  // 256.
  double* outs[DeviceCallback::kChannels] = {base, base + frames};
  self->mCallback.process(outs, std::min(channels, DeviceCallback::kChannels), static_cast<int>(frames));
  // Zero tells RtAudio to keep the stream running; stopping is left to stopStream().
  return 0;
}

void AppHost::midiCallback(double /*timeStamp*/, std::vector<unsigned char>* message, void* user) {
  auto* self = static_cast<AppHost*>(user);
  if (!message || message->empty()) return;
  self->receiveMidi(message->data(), message->size());
}

void AppHost::receiveMidi(const uint8_t* bytes, size_t size) noexcept {
  // Pairs with the release store in the destructor.
  if (mShuttingDown.load(std::memory_order_acquire)) return;
  mPlug->ReceiveDeviceMidi(bytes, size);
}

// The flag is not cleared when a stream is reopened, so the message appears at most once per
// AppHost. Unknown (0) and granted (1) both return silently.
void AppHost::pollDiagnostics() {
  if (mRealtimeState.load(std::memory_order_relaxed) != 2) return;
  if (mRealtimeRefusalReported) return;
  mRealtimeRefusalReported = true;
  reportProblem(std::string("the audio thread runs without real-time scheduling (") +
                (mAudioDriver == kDriverJack ? "the JACK server runs without it"
                                              : "the system refused it; membership of the \"audio\" group or rtkit allows it") +
                "); playing may drop out under load");
}

}  // namespace oblanto::app
