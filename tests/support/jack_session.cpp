/*
 * Starts a private jackd on the dummy driver and gives tests a client that plays MIDI into it and
 * records two audio channels. The server's name enters the environment before the child starts,
 * because clients opened here find the server through that variable alone. In the probe, the test
 * thread and JACK's process callback share a pending message and a recording, held in plain memory
 * and guarded by atomics. The test thread fills in the data first and publishes it with a release
 * store, which the callback reads with acquire before touching the rest. Ports must be connected
 * before a recording can hold another client's sound.
 */
#include "support/jack_session.h"

#include <fcntl.h>
#include <jack/midiport.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include "support/server_process.h"


namespace oblanto::testing {
namespace {

// A JACK client attempt that never starts a server of its own.
jack_client_t* tryOpen(const char* name) {
  // With JackUseExactName a name already in use makes the open fail instead of being altered, so
  // null can mean either no server or a taken name.
  jack_status_t status{};
  return jack_client_open(name, static_cast<jack_options_t>(JackNoStartServer | JackUseExactName), &status);
}

void quietJack() {
  // libjack prints every failed connection attempt; the server's start-up probe makes many.
  jack_set_error_function([](const char*) {});
  jack_set_info_function([](const char*) {});
}

}  // namespace

JackServer::JackServer(int sampleRate, int periodFrames, bool synchronous) : mSampleRate(sampleRate) {
  quietJack();
  // The pid separates test processes and the clock's last six digits separate servers within one
  // process: a count of 123456789012 contributes 789012.
  mName = "oblanto-test-" + std::to_string(getpid()) + "-" +
          std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000);
  // The value is copied because the setenv below may invalidate the pointer. The flag keeps an
  // empty variable distinct from an unset one.
  if (const char* old = std::getenv("JACK_DEFAULT_SERVER")) {
    mHadServerEnv = true;
    mOldServerEnv = old;
  }
  setenv("JACK_DEFAULT_SERVER", mName.c_str(), 1);

  const std::string rate = std::to_string(sampleRate);
  const std::string period = std::to_string(periodFrames);
  std::vector<std::string> args = {"jackd", "--no-realtime", "--silent", "-n", mName};
  // These are options of the server itself, so they must precede -d: jackd hands what follows the
  // driver's name to the driver.
  if (synchronous) args.insert(args.end(), {"--sync", "--timeout", "5000"});
  args.insert(args.end(), {"-d", "dummy", "-r", rate, "-p", period});
  mPid = startServerProcess(args);
  // errno is read at once, before another library call can overwrite it.
  const int rc = mPid < 0 ? errno : 0;
  if (rc != 0) {
    mPid = -1;
    mError = "cannot start jackd: " + std::string(std::strerror(rc)) + " (install jackd2)";
    return;
  }

  // The server is up once a client can connect; give it ten seconds.
  mError = waitForServer(mPid, "jackd", [] {
    jack_client_t* c = tryOpen("oblanto-test-ping");
    if (c) jack_client_close(c);
    return c != nullptr;
  });
  // After a time-out mPid still names the live child, which the destructor stops; after an early
  // exit waitForServer has set it to -1, so no reaped pid is signalled.
  mRunning = mError.empty();
}

JackServer::~JackServer() {
  stopServerProcess(mPid);
  if (mHadServerEnv) {
    setenv("JACK_DEFAULT_SERVER", mOldServerEnv.c_str(), 1);
  } else {
    unsetenv("JACK_DEFAULT_SERVER");
  }
}

std::vector<std::string> JackServer::physicalPlaybackPorts() const {
  std::vector<std::string> out;
  jack_client_t* c = tryOpen("oblanto-test-ports");
  if (!c) return out;
  // Playback ports take audio from the graph, so JACK counts them as inputs. The list ends with a
  // null pointer, and is itself null when nothing matches.
  if (const char** ports = jack_get_ports(c, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput)) {
    for (int i = 0; ports[i]; ++i) out.emplace_back(ports[i]);
    jack_free(ports);
  }
  jack_client_close(c);
  return out;
}

JackProbe::JackProbe(const std::string& clientName) {
  quietJack();
  // Both channels get their full 960000 samples before activation, so the callback never has to
  // allocate.
  mRec[0].assign(kMaxRecordFrames, 0.0f);
  mRec[1].assign(kMaxRecordFrames, 0.0f);
  mClient = tryOpen(clientName.c_str());
  if (!mClient) {
    mError = "cannot open JACK client \"" + clientName + "\"";
    return;
  }
  mMidiOut = jack_port_register(mClient, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  mIn[0] = jack_port_register(mClient, "in_l", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  mIn[1] = jack_port_register(mClient, "in_r", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  // The callback is registered before activation, since JACK may call it as soon as the client is
  // active.
  if (!mMidiOut || !mIn[0] || !mIn[1] || jack_set_process_callback(mClient, &JackProbe::process, this) != 0 ||
      jack_activate(mClient) != 0) {
    mError = "cannot set up the probe's ports";
    jack_client_close(mClient);
    mClient = nullptr;
  }
}

JackProbe::~JackProbe() {
  if (mClient) {
    // Deactivating first ends the callbacks, which use this object's buffers and ports.
    jack_deactivate(mClient);
    jack_client_close(mClient);
  }
}

std::string JackProbe::midiOutName() const { return mMidiOut ? jack_port_name(mMidiOut) : std::string(); }

// Polls every 20 ms. A timeoutMs of zero or less fails without a single lookup.
bool JackProbe::waitForPort(const std::string& portName, int timeoutMs) {
  if (!mClient) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (jack_port_by_name(mClient, portName.c_str())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  mError = "no JACK port \"" + portName + "\" appeared";
  return false;
}

bool JackProbe::connectMidiTo(const std::string& inputPort) {
  if (!mClient) return false;
  const int rc = jack_connect(mClient, jack_port_name(mMidiOut), inputPort.c_str());
  // EEXIST means that the connection is already there, which counts as success.
  if (rc != 0 && rc != EEXIST) {
    mError = "cannot connect the probe's MIDI output to \"" + inputPort + "\"";
    return false;
  }
  return true;
}

bool JackProbe::recordFrom(const std::string& leftPort, const std::string& rightPort) {
  if (!mClient) return false;
  const std::string src[2] = {leftPort, rightPort};
  for (int c = 0; c < 2; ++c) {
    const int rc = jack_connect(mClient, src[c].c_str(), jack_port_name(mIn[c]));
    if (rc != 0 && rc != EEXIST) {
      mError = "cannot connect \"" + src[c] + "\" to the probe";
      return false;
    }
  }
  return true;
}

void JackProbe::sendMidi(const std::vector<uint8_t>& bytes) {
  if (!mClient || bytes.empty()) return;
  // A message longer than the 16 bytes of mPending is cut to its first 16.
  const int n = static_cast<int>(std::min<size_t>(bytes.size(), sizeof mPending));
  std::memcpy(mPending, bytes.data(), static_cast<size_t>(n));
  mPendingAtRecordStart.store(false, std::memory_order_relaxed);
  // This release store publishes both the bytes and the flag, so it must come last.
  mPendingSize.store(n, std::memory_order_release);
  // The process callback clears the size once the message is in a cycle's buffer.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (mPendingSize.load(std::memory_order_acquire) != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool JackProbe::record(int frames, std::vector<float>& left, std::vector<float>& right,
                       const std::vector<uint8_t>& startMessage, int timeoutMs) {
  if (!mClient) return false;
  frames = std::clamp(frames, 0, kMaxRecordFrames);
  // A recording that timed out may have completed just afterwards and left its permit behind;
  // without this drain the wait below would end at once.
  while (mRecDone.try_acquire()) {
  }
  mRecPos.store(0, std::memory_order_relaxed);
  mRecTarget.store(frames, std::memory_order_relaxed);
  if (!startMessage.empty()) {
    const int n = static_cast<int>(std::min<size_t>(startMessage.size(), sizeof mPending));
    std::memcpy(mPending, startMessage.data(), static_cast<size_t>(n));
    mPendingAtRecordStart.store(true, std::memory_order_relaxed);
    // The message is queued before recording is switched on. Otherwise the first cycle could move
    // the position past 0, and the message would miss its only chance to go out.
    mPendingSize.store(n, std::memory_order_release);
  }
  mRecording.store(true, std::memory_order_release);
  // With a target of 0 the callback never releases the semaphore, so an empty recording must not
  // wait.
  const bool done = frames == 0 || mRecDone.try_acquire_for(std::chrono::milliseconds(timeoutMs));
  mRecording.store(false, std::memory_order_release);
  // On a time-out the caller still gets the frames that arrived. The acquire pairs with the
  // callback's release store, making those samples visible here.
  const int64_t got = std::min<int64_t>(mRecPos.load(std::memory_order_acquire), frames);
  left.assign(mRec[0].begin(), mRec[0].begin() + got);
  right.assign(mRec[1].begin(), mRec[1].begin() + got);
  if (!done) mError = "recording timed out after " + std::to_string(got) + " of " + std::to_string(frames) + " frames";
  return done;
}

int JackProbe::process(jack_nframes_t nframes, void* self) { return static_cast<JackProbe*>(self)->processCycle(nframes); }

int JackProbe::processCycle(jack_nframes_t nframes) {
  void* midi = jack_port_get_buffer(mMidiOut, nframes);
  // The buffer needs clearing in every cycle, even one that sends nothing, before events are
  // written.
  jack_midi_clear_buffer(midi);
  // Read before the pending size: a cycle that sees recording switched on then also sees the start
  // message queued ahead of it.
  const bool recording = mRecording.load(std::memory_order_acquire);
  const int64_t pos = mRecPos.load(std::memory_order_relaxed);
  const int pending = mPendingSize.load(std::memory_order_acquire);
  const bool atStart = mPendingAtRecordStart.load(std::memory_order_relaxed);
  // An ordinary message leaves in any cycle; a start message waits for the cycle that captures
  // frame 0.
  if (pending > 0 && (!atStart || (recording && pos == 0))) {
    jack_midi_event_write(midi, 0, mPending, static_cast<size_t>(pending));
    mPendingSize.store(0, std::memory_order_release);
  }
  if (!recording) return 0;
  const int64_t target = mRecTarget.load(std::memory_order_relaxed);
  if (pos >= target) return 0;
  // The last cycle may be used in part: for 1000 frames in periods of 256, three full copies reach
  // 768 and the fourth takes 232.
  const int64_t n = std::min<int64_t>(nframes, target - pos);
  for (int c = 0; c < 2; ++c) {
    const auto* in = static_cast<const float*>(jack_port_get_buffer(mIn[c], nframes));
    std::copy(in, in + n, mRec[c].begin() + pos);
  }
  mRecPos.store(pos + n, std::memory_order_release);
  // Runs once per recording, because later cycles return at the target check above.
  if (pos + n >= target) mRecDone.release();
  return 0;
}

}  // namespace oblanto::testing
