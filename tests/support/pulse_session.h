#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

// A private PulseAudio server for tests, with a null sink, and a recorder of that sink's
// monitor.
//
//   PulseServer server;                        // pulseaudio -n ... -L module-null-sink
//   ASSERT_TRUE(server.running()) << server.error();
//   PulseRecorder rec(48000);                  // records "null.monitor"
//   ASSERT_TRUE(rec.start()) << rec.error();
//   ...play something into the default sink...
//   std::vector<float> left, right;
//   rec.stop(left, right);
//
// The server's runtime folder goes into PULSE_RUNTIME_PATH of this process (and so of its
// children), so every PulseAudio client the test creates afterwards talks to it; the
// destructor stops the server and restores the variable. It never touches a user's server.
namespace oblanto::testing {

class PulseServer {
 public:
  PulseServer();
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  bool running() const noexcept { return mRunning; }
  const std::string& error() const noexcept { return mError; }
  const std::string& runtimePath() const noexcept { return mRuntime; }

 private:
  std::string mRuntime;
  std::string mError;
  std::string mOldRuntimeEnv, mOldServerEnv;
  bool mHadRuntimeEnv = false, mHadServerEnv = false;
  pid_t mPid = -1;
  bool mRunning = false;
};

class PulseRecorder {
 public:
  explicit PulseRecorder(int sampleRate, std::string source = "null.monitor");
  ~PulseRecorder();
  PulseRecorder(const PulseRecorder&) = delete;
  PulseRecorder& operator=(const PulseRecorder&) = delete;

  // Connects and starts recording on a thread of its own; false with error() on failure.
  bool start();
  // Frames recorded so far.
  size_t frames() const noexcept { return mFrames.load(std::memory_order_acquire); }
  // Stops and hands over the two channels.
  void stop(std::vector<float>& left, std::vector<float>& right);
  const std::string& error() const noexcept { return mError; }

 private:
  int mRate;
  std::string mSource;
  std::string mError;
  void* mStream = nullptr;  // pa_simple
  std::thread mThread;
  std::atomic<bool> mStop{false};
  std::atomic<size_t> mFrames{0};
  std::vector<float> mInterleaved;  // written by the recording thread until it is joined
};

}  // namespace oblanto::testing
