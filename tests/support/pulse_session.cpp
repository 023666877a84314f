/*
 * Runs a private pulseaudio daemon in a temporary folder and records its null sink through the
 * blocking simple API. The environment is pointed at that folder before the daemon starts, so the
 * daemon and later clients agree on one socket. The recorder's thread appends interleaved stereo
 * samples and publishes just a frame count while it runs. Stopping joins that thread before the
 * stream is freed and the samples are split into channels.
 */
#include "support/pulse_session.h"

#include <fcntl.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include "support/server_process.h"


namespace oblanto::testing {
namespace {

pa_simple* openRecord(int rate, const char* source, int* err) {
  pa_sample_spec format{};
  format.format = PA_SAMPLE_FLOAT32LE;
  format.rate = static_cast<uint32_t>(rate);
  format.channels = 2;
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  // At 48000 Hz this is 480 frames of 2 channels at 4 bytes, 3840 bytes, the same size as the
  // recording thread's buffer.
  attr.fragsize = static_cast<uint32_t>(rate / 100 * 2 * sizeof(float));  // 10 ms
  return pa_simple_new(nullptr, "oblanto-test-recorder", PA_STREAM_RECORD, source, "monitor", &format, nullptr,
                       &attr, err);
}

// The flag is separate from the text so that a variable that was set but empty comes back empty
// rather than removed.
void restore(const char* name, bool had, const std::string& old) {
  if (had) {
    setenv(name, old.c_str(), 1);
  } else {
    unsetenv(name);
  }
}

}  // namespace

PulseServer::PulseServer() {
  char tmpl[] = "/tmp/oblanto-pulse-XXXXXX";
  if (!mkdtemp(tmpl)) {
    mError = "cannot make a runtime folder";
    return;
  }
  mRuntime = tmpl;
  if (const char* old = std::getenv("PULSE_RUNTIME_PATH")) {
    mHadRuntimeEnv = true;
    mOldRuntimeEnv = old;
  }
  if (const char* old = std::getenv("PULSE_SERVER")) {
    mHadServerEnv = true;
    mOldServerEnv = old;
  }
  setenv("PULSE_RUNTIME_PATH", mRuntime.c_str(), 1);
  // Clients connect to this server's socket only, and never start one of their own.
  const std::string server = "unix:" + mRuntime + "/native";
  setenv("PULSE_SERVER", server.c_str(), 1);

  // With -n the default start-up script is skipped, leaving the modules named here. Staying in the
  // foreground keeps the server under the forked pid, which the later signal and wait rely on.
  std::vector<std::string> args = {"pulseaudio",  "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                                   "--use-pid-file=no", "--disable-shm=yes", "-L", "module-null-sink", "-L",
                                   "module-native-protocol-unix"};
  mPid = startServerProcess(args);
  const int rc = mPid < 0 ? errno : 0;
  if (rc != 0) {
    mPid = -1;
    mError = "cannot start pulseaudio: " + std::string(std::strerror(rc)) + " (install pulseaudio)";
    return;
  }
  // Up once a client can record from the null sink's monitor; give it ten seconds.
  mError = waitForServer(mPid, "pulseaudio", [] {
    int err = 0;
    pa_simple* s = openRecord(48000, "null.monitor", &err);
    if (s) pa_simple_free(s);
    return s != nullptr;
  });
  mRunning = mError.empty();
}

PulseServer::~PulseServer() {
  stopServerProcess(mPid);
  restore("PULSE_RUNTIME_PATH", mHadRuntimeEnv, mOldRuntimeEnv);
  restore("PULSE_SERVER", mHadServerEnv, mOldServerEnv);
  if (!mRuntime.empty()) {
    const std::string cmd = mRuntime;
    // The server leaves its socket and a few files; remove the folder it was given.
    for (const char* f : {"/native", "/pid", "/dbus-socket"}) unlink((cmd + f).c_str());
    // rmdir removes only an empty folder, hence the unlinks first and the server stopped before
    // them.
    rmdir(cmd.c_str());
  }
}

PulseRecorder::PulseRecorder(int sampleRate, std::string source) : mRate(sampleRate), mSource(std::move(source)) {}

// Destroying a joinable std::thread would terminate the program, so the thread is joined here.
// After an earlier stop() this finds no thread or stream left to release.
PulseRecorder::~PulseRecorder() {
  std::vector<float> l, r;
  stop(l, r);
}

// Must not be called again before stop(), since assigning over a running thread terminates the
// program.
bool PulseRecorder::start() {
  int err = 0;
  pa_simple* s = openRecord(mRate, mSource.c_str(), &err);
  if (!s) {
    mError = std::string("cannot record from ") + mSource + ": " + pa_strerror(err);
    return false;
  }
  mStream = s;
  mInterleaved.clear();
  // Room for 30 seconds, 2880000 floats at 48000 Hz, spares the thread reallocations up to that
  // length.
  mInterleaved.reserve(static_cast<size_t>(mRate) * 2 * 30);
  mStop.store(false);
  mThread = std::thread([this, s] {
    float buf[2 * 480];
    while (!mStop.load(std::memory_order_acquire)) {
      int e = 0;
      // Blocks until 480 frames have arrived, so a stop request is noticed between reads. An error
      // ends the loop but keeps what was recorded.
      if (pa_simple_read(s, buf, sizeof buf, &e) < 0) break;
      mInterleaved.insert(mInterleaved.end(), buf, buf + 2 * 480);
      mFrames.store(mInterleaved.size() / 2, std::memory_order_release);
    }
  });
  return true;
}

void PulseRecorder::stop(std::vector<float>& left, std::vector<float>& right) {
  mStop.store(true, std::memory_order_release);
  if (mThread.joinable()) mThread.join();
  if (mStream) {
    pa_simple_free(static_cast<pa_simple*>(mStream));
    mStream = nullptr;
  }
  left.clear();
  right.clear();
  for (size_t i = 0; i + 1 < mInterleaved.size(); i += 2) {
    left.push_back(mInterleaved[i]);
    right.push_back(mInterleaved[i + 1]);
  }
}

}  // namespace oblanto::testing
