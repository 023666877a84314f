#pragma once

#include <jack/jack.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <semaphore>
#include <string>
#include <vector>

// A real JACK server for tests, and a probe client that plays MIDI into other clients and
// records what they send out.
//
//   JackServer server(48000, 256);          // jackd -d dummy under a name of its own
//   ASSERT_TRUE(server.running()) << server.error();
//   JackProbe probe("probe");               // connects to that server
//   probe.connectMidiTo("jalv:control");    // MIDI out -> the client under test
//   probe.recordFrom("jalv:out_l", "jalv:out_r");
//   std::vector<float> left, right;
//   probe.record(48000, left, right, {0x90, 69, 100});  // one second; the note goes out at
//                                                        // frame 0 of the recording
//
// The server runs with the dummy driver, so no sound card is needed; its time runs at the
// wall clock's pace. The server's name goes into JACK_DEFAULT_SERVER of this process, so
// every JACK client the test creates afterwards (in this process or in a child it starts)
// joins it; the destructor restores the variable.
namespace oblanto::testing {

class JackServer {
 public:
  // synchronous: the server runs in synchronous mode (jackd -S) and waits for a slow client
  // to finish its cycle instead of going on without it, so that a busy test machine cannot
  // drop or repeat a period in a recording.
  JackServer(int sampleRate, int periodFrames, bool synchronous = false);
  ~JackServer();
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

  bool running() const noexcept { return mRunning; }
  const std::string& error() const noexcept { return mError; }
  const std::string& name() const noexcept { return mName; }
  int sampleRate() const noexcept { return mSampleRate; }
  // Port names of the dummy driver's playback side ("system:playback_1", ...).
  std::vector<std::string> physicalPlaybackPorts() const;

 private:
  std::string mName;
  std::string mError;
  std::string mOldServerEnv;
  bool mHadServerEnv = false;
  pid_t mPid = -1;
  bool mRunning = false;
  int mSampleRate = 0;
};

class JackProbe {
 public:
  static constexpr int kMaxRecordFrames = 48000 * 20;

  explicit JackProbe(const std::string& clientName);
  ~JackProbe();
  JackProbe(const JackProbe&) = delete;
  JackProbe& operator=(const JackProbe&) = delete;

  bool ok() const noexcept { return mClient != nullptr; }
  const std::string& error() const noexcept { return mError; }
  jack_client_t* client() const noexcept { return mClient; }
  std::string midiOutName() const;

  // Connections; false (with error()) when JACK refuses them.
  bool connectMidiTo(const std::string& inputPort);
  bool recordFrom(const std::string& leftPort, const std::string& rightPort);
  // Waits until a port of that full name exists (a client that has just started registers
  // its ports a moment later); false after timeoutMs.
  bool waitForPort(const std::string& portName, int timeoutMs = 10000);

  // Sends a MIDI message at frame 0 of the probe's next process cycle; returns once it went out.
  void sendMidi(const std::vector<uint8_t>& bytes);
  // Records frames from the two connected ports, starting at the probe's next cycle; a
  // non-empty startMessage goes out at frame 0 of the recording. Waits until every frame
  // has arrived (false after timeoutMs).
  bool record(int frames, std::vector<float>& left, std::vector<float>& right,
              const std::vector<uint8_t>& startMessage = {}, int timeoutMs = 30000);
  // Frames the running recording holds so far (another thread may wait on it while record()
  // blocks).
  int64_t recordedFrames() const noexcept { return mRecPos.load(std::memory_order_acquire); }

 private:
  static int process(jack_nframes_t nframes, void* self);
  int processCycle(jack_nframes_t nframes);

  jack_client_t* mClient = nullptr;
  jack_port_t* mMidiOut = nullptr;
  jack_port_t* mIn[2] = {nullptr, nullptr};
  std::string mError;

  // The queued message: written by the test thread, taken by the process callback (at the
  // first cycle of a recording when mPendingAtRecordStart is set).
  uint8_t mPending[16] = {};
  std::atomic<int> mPendingSize{0};
  std::atomic<bool> mPendingAtRecordStart{false};
  // The recording: armed by the test thread, filled by the process callback.
  std::vector<float> mRec[2];
  std::atomic<int64_t> mRecTarget{0};
  std::atomic<int64_t> mRecPos{0};
  std::atomic<bool> mRecording{false};
  std::binary_semaphore mRecDone{0};
};

}  // namespace oblanto::testing
