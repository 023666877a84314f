#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plugin/lv2_test_host.h"
#include "support/golden.h"
#include "support/jack_session.h"
#include "support/spectrum.h"

extern char** environ;

// The plug-in in jalv under a real JACK server: another JACK client plays a note into jalv's
// MIDI port and records jalv's two outputs.
namespace oblanto::testing {
namespace {

namespace fs = std::filesystem;

// jalv running the plug-in (found through the LV2_PATH the test runs with). Its standard input
// is a pipe held open by the test: jalv's console quits when it reads the end of it, which is
// how the destructor stops it.
class Jalv {
 public:
  Jalv(const std::string& clientName, const fs::path& folder) : log_(folder / "jalv.log") {
    // jalv takes the free-wheeling port (which it does not show) from a saved state: the
    // instrument's degrade ladder stays off, so what is recorded does not depend on the
    // machine's speed.
    const fs::path state = folder / "state";
    fs::create_directories(state);
    std::ofstream(state / "state.ttl") << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                          "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                                          "<> a pset:Preset ;\n"
                                          "   lv2:appliesTo <" << kPluginUri << "> ;\n"
                                          "   lv2:port [ lv2:symbol \"freewheel\" ; pset:value 1.0 ] .\n";
    int fds[2];
    if (pipe(fds) != 0) return;
    stdin_ = fds[1];
    std::vector<std::string> args = {"jalv", "-x", "-n", clientName, "-l", state.string(), kPluginUri};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawnp(&pid_, "jalv", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
  }

  ~Jalv() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ <= 0) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    bool terminated = false;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, terminated ? SIGKILL : SIGTERM);
        if (terminated) {
          waitpid(pid_, &status, 0);
          break;
        }
        terminated = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  bool started() const { return pid_ > 0; }
  std::string log() const {
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  fs::path log_;
  pid_t pid_ = -1;
  int stdin_ = -1;
};

// A fresh folder for one test, removed afterwards.
struct TempFolder {
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "oblanto-jalv-XXXXXX").string();
    if (mkdtemp(pattern.data())) path = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
  fs::path path;
};

// JACK refuses connections to a client that has registered its ports but is not active yet.
template <typename Connect>
bool connectWithin(std::chrono::seconds limit, Connect connect) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!connect()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(Jalv, ANoteThroughJackSoundsAtItsPitch) {
  constexpr int kRate = 48000;
  // Synchronous, so that a busy machine cannot make the server drop or repeat a period of
  // the recording (which shows as a pitch error of several cents).
  JackServer server(kRate, 256, true);
  ASSERT_TRUE(server.running()) << server.error();
  TempFolder folder;
  ASSERT_FALSE(folder.path.empty());

  const std::string name = "oblanto-jalv-" + std::to_string(getpid());
  Jalv jalv(name, folder.path);
  ASSERT_TRUE(jalv.started()) << "cannot start jalv (install jalv)";

  JackProbe probe("oblanto-probe-" + std::to_string(getpid()));
  ASSERT_TRUE(probe.ok()) << probe.error();
  for (const char* port : {":midi_in", ":out_l", ":out_r"}) {
    ASSERT_TRUE(probe.waitForPort(name + port, 20000)) << probe.error() << "\n" << jalv.log();
  }
  ASSERT_TRUE(connectWithin(std::chrono::seconds(20), [&] { return probe.connectMidiTo(name + ":midi_in"); }))
      << probe.error() << "\n" << jalv.log();
  ASSERT_TRUE(connectWithin(std::chrono::seconds(20),
                            [&] { return probe.recordFrom(name + ":out_l", name + ":out_r"); }))
      << probe.error() << "\n" << jalv.log();

  // jalv's ports and connections can be in place a moment before it runs the plug-in (it may
  // still be applying the saved state); a note that arrives then is lost and the take is
  // silent (seen once, on a busy two-core machine). A silent take is played again, three
  // times at most, and the test says so.
  std::vector<float> left, right;
  float peak = 0.0f;
  int take = 0;
  for (; take < 3 && !(peak > 0.02f); ++take) {
    if (take > 0) probe.sendMidi({0x80, 69, 0});
    ASSERT_TRUE(probe.record(kRate * 3 / 2, left, right, {0x90, 69, 100})) << probe.error();
    peak = 0.0f;
    for (size_t i = 0; i < left.size(); ++i) peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
  }
  ASSERT_GT(peak, 0.02f) << "no sound from jalv in three takes\n" << jalv.log();
  if (take > 1) std::printf("jalv dropped the note of %d take(s) before it sounded\n", take - 1);

  // One second once the attack has settled.
  const double f = peakFrequency(left, kRate, 430.0, 450.0, kRate * 3 / 10, kRate);
  if (gPrintGolden) std::printf("A4 through jalv: %.4f Hz (%+.3f cents), peak %.3f\n", f, cents(f, 440.0), peak);
  EXPECT_LT(std::fabs(cents(f, 440.0)), 1.0) << f << " Hz";
}

}  // namespace
}  // namespace oblanto::testing
