#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/standalone/device_settings.h"
#include "core/framework/device_callback.h"
#include "core/oblanto_miravelle.h"

class RtAudio;
class RtMidiIn;
class RtMidiOut;

namespace oblanto::app {

// The audio drivers in the order the Preferences dialog lists them (the settings file
// stores the number).
enum AudioDriver : int32_t { kDriverPulseAudio = 0, kDriverJack = 1, kDriverAlsa = 2, kNumDrivers = 3 };
const char* driverName(int32_t driver) noexcept;

// One audio device of the current driver, as the back end describes it.
struct AudioDevice {
  unsigned id = 0;
  std::string name;
  unsigned inputChannels = 0, outputChannels = 0;
  std::vector<unsigned> sampleRates;
  bool isDefaultInput = false, isDefaultOutput = false;
};

// What the running stream's output lags behind a played note, in frames.
struct OutputLatency {
  int sampleRate = 0;
  int bufferFrames = 0;   // the device buffer as opened
  int deviceFrames = 0;   // what the driver reports for the whole output path (at least one buffer)
  int fifoFrames = 0;     // the most a message can wait in the carried-over 64-frame block
  int limiterFrames = 0;  // the output limiter's look-ahead
  int totalFrames() const noexcept { return deviceFrames + fifoFrames + limiterFrames; }
  double totalMs() const noexcept { return sampleRate > 0 ? 1000.0 * totalFrames() / sampleRate : 0.0; }
  std::string describe() const;
};

// The standalone program's device glue: the instrument, one audio output stream and the
// MIDI ports, with the settings that name them. Everything runs on the main thread except
// the audio callback (the device's thread) and the MIDI callback (the MIDI thread).
class AppHost {
 public:
  struct Options {
    bool noIo = false;               // no device, port or stream is created or opened
    std::string screenshotPath;      // non-empty: behaves as noIo
    std::string settingsFolder;      // empty: SettingsFile::defaultFolder()
    SynthEngine::Threads threads = SynthEngine::Threads::Start;
  };
  enum class MidiDirection { Input, Output };

  explicit AppHost(Options options);
  // Stops the stream with its fade-out, closes the MIDI ports, then destroys the instrument.
  ~AppHost();
  AppHost(const AppHost&) = delete;
  AppHost& operator=(const AppHost&) = delete;

  // The launch sequence after the command line: settings, audio object and devices, MIDI
  // clients and ports, then every parameter reported once.
  void init();

  // Device management (main thread).
  void createAudio(int32_t driverType);
  void enumerateAudioDevices();
  void createMidi();
  void listMidiPorts();
  bool openMidiPort(MidiDirection direction, const std::string& name);
  // Finds the devices the edited settings name (substituting the back end's defaults for
  // missing ones) and opens the stream; no-I/O mode succeeds without doing anything.
  bool chooseDevicesAndOpen();
  bool openStream(unsigned inputId, unsigned outputId, int sampleRate, int bufferFrames);
  // Fades the running stream out, waits for the callback to go silent, stops it.
  void stopStream();
  void closeStream();
  bool saveSettings(SettingsFile::Why why = SettingsFile::Why::Automatic);

  // The settings: edited (what the dialog changes), backup (when the dialog opened) and
  // active (what the running stream was opened with).
  DeviceSettings settings, backup, active;

  bool noIo() const noexcept { return mNoIo; }
  bool hasAudio() const noexcept { return mAudio != nullptr; }
  bool hasMidiInput() const noexcept { return mMidiIn != nullptr; }
  bool hasMidiOutput() const noexcept { return mMidiOut != nullptr; }
  int32_t audioDriver() const noexcept { return mAudioDriver; }
  const std::vector<AudioDevice>& devices() const noexcept { return mDevices; }
  const AudioDevice* device(unsigned id) const noexcept;
  const AudioDevice* deviceByName(const std::string& name) const noexcept;
  std::vector<const AudioDevice*> outputDevices() const;
  std::vector<const AudioDevice*> inputDevices() const;
  const std::vector<std::string>& midiInputNames() const noexcept { return mMidiInNames; }
  const std::vector<std::string>& midiOutputNames() const noexcept { return mMidiOutNames; }
  bool streamRunning() const;
  double sampleRate() const noexcept { return mSampleRate; }
  int bufferSize() const noexcept { return mBufferSize; }
  OutputLatency latency() const noexcept { return mLatency; }
  SettingsFile& settingsFile() noexcept { return mSettingsFile; }

  OblantoMiravelle& instrument() noexcept { return *mPlug; }
  DeviceCallback& callback() noexcept { return mCallback; }

  // What a MIDI input device delivers (the MIDI thread; tests call it too).
  void receiveMidi(const uint8_t* bytes, size_t size) noexcept;

  // Main thread, from time to time: says once when the system refused the
  // audio thread real-time scheduling.
  void pollDiagnostics();

  // Shows a message box (caption, text); the window shell sets it. Unset: diagnostic output.
  std::function<void(const std::string& caption, const std::string& text)> showMessage;

 private:
  static int audioCallback(void* output, void* input, unsigned int frames, double streamTime,
                           unsigned int status, void* user);
  static void midiCallback(double timeStamp, std::vector<unsigned char>* message, void* user);
  void message(const std::string& caption, const std::string& text);
  void destroyMidi();

  std::unique_ptr<OblantoMiravelle> mPlug;  // destroyed last
  DeviceCallback mCallback;
  SettingsFile mSettingsFile;
  bool mNoIo = false;
  std::string mScreenshotPath;

  std::unique_ptr<RtAudio> mAudio;
  int32_t mAudioDriver = -1;
  std::unique_ptr<RtMidiIn> mMidiIn;
  std::unique_ptr<RtMidiOut> mMidiOut;
  int32_t mMidiDriver = -1;  // the audio driver the MIDI clients were made for

  std::vector<AudioDevice> mDevices;
  int mDefaultOutput = -1, mDefaultInput = -1;  // device ids, -1 when the back end has none
  std::vector<std::string> mMidiInNames{"off"}, mMidiOutNames{"off"};

  double mSampleRate = 44100.0;
  int mBufferSize = 512;
  OutputLatency mLatency;

  // Written by the audio thread at the first callback of a stream, read by the main thread.
  std::atomic<int> mRealtimeState{0};  // 0 unknown, 1 granted, 2 refused
  bool mRealtimeRefusalReported = false;
  // Written by the main thread, read by the MIDI thread.
  std::atomic<bool> mShuttingDown{false};
};

}  // namespace oblanto::app
