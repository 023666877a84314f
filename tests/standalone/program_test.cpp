#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "standalone_test_support.h"
#include "support/jack_session.h"

// The program as a user starts it, on Qt's offscreen platform, with folders of its own.
namespace oblanto::app {
namespace {

using testing::readFile;
using testing::TempFolder;
using testing::writeFile;

extern "C" char** environ;

struct Program {
  pid_t pid = -1;
  std::string out, err;  // files holding its stdout and stderr
};

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"config", "runtime", "tmp"}) mkdir((tmp / d).c_str(), 0700);
  }

  std::vector<std::string> environment(const std::vector<std::string>& extra) const {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string v = *e;
      if (v.rfind("XDG_", 0) == 0 || v.rfind("TMPDIR=", 0) == 0 || v.rfind("QT_", 0) == 0) continue;
      env.push_back(v);
    }
    env.push_back("XDG_CONFIG_HOME=" + (tmp / "config"));
    env.push_back("XDG_RUNTIME_DIR=" + (tmp / "runtime"));
    env.push_back("TMPDIR=" + (tmp / "tmp"));
    env.push_back("QT_QPA_PLATFORM=offscreen");
    for (const std::string& x : extra) env.push_back(x);
    return env;
  }

  Program start(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}) {
    Program p;
    const int n = launches++;
    p.out = tmp / ("out" + std::to_string(n) + ".txt");
    p.err = tmp / ("err" + std::to_string(n) + ".txt");
    std::vector<std::string> argStore = {OBLANTO_MIRAVELLE_EXE};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<std::string> envStore = environment(extraEnv);
    std::vector<char*> argv, envp;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, p.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, p.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_EQ(posix_spawn(&p.pid, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    return p;
  }

  // The exit code, or -1 (and the program killed) after the deadline.
  static int wait(Program& p, int timeoutMs = 60000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (waitpid(p.pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(p.pid, SIGKILL);
        waitpid(p.pid, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Asks the running instance to raise its window, as a second launch does; true once it
  // has answered (which it does from its event loop, after its set-up).
  bool answersRaise(int timeoutMs = 60000) const {
    const std::string path = tmp / "runtime/OblantoMiravelle";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
      if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        timeval tv{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        [[maybe_unused]] ssize_t w = write(fd, "raise\n", 6);
        std::string answer;
        char buf[64];
        while (std::chrono::steady_clock::now() < deadline && answer.find('\n') == std::string::npos) {
          const ssize_t n = read(fd, buf, sizeof buf);
          if (n > 0) answer.append(buf, static_cast<size_t>(n));
          if (n == 0) break;
        }
        close(fd);
        if (answer == "raised\n") return true;
      } else {
        close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::string settingsPath() const { return tmp / "config/OblantoMiravelle/settings.ini"; }

  TempFolder tmp;
  int launches = 0;
};

TEST_F(ProgramTest, HelpAndVersionNeedNoWindow) {
  Program help = start({"--help"}, {"QT_QPA_PLATFORM=no-such-platform"});
  EXPECT_EQ(wait(help), 0);
  EXPECT_NE(readFile(help.out).find("--screenshot PATH"), std::string::npos);
  EXPECT_NE(readFile(help.out).find("--no-io"), std::string::npos);
  Program version = start({"--version"}, {"QT_QPA_PLATFORM=no-such-platform"});
  EXPECT_EQ(wait(version), 0);
  EXPECT_EQ(readFile(version.out), "oblanto-miravelle 1.0.0\n");
}

// The picture is the client area at the screen's pixel density: 920 x 520 at 100 %.
TEST_F(ProgramTest, ScreenshotWritesAPngOfTheEditorAndExits) {
  struct Case {
    const char* scale;
    int width, height;
  };
  for (const Case c : {Case{"1", 920, 520}, Case{"1.5", 1380, 780}}) {
    SCOPED_TRACE(c.scale);
    const std::string png = tmp / (std::string("shot-") + c.scale + ".png");
    Program p = start({"--screenshot", png}, {std::string("QT_SCALE_FACTOR=") + c.scale});
    ASSERT_EQ(wait(p), 0) << readFile(p.err);
    int w = 0, h = 0, channels = 0;
    unsigned char* pixels = stbi_load(png.c_str(), &w, &h, &channels, 4);
    ASSERT_NE(pixels, nullptr) << stbi_failure_reason();
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    EXPECT_EQ(channels, 4);
    int opaque = 0;
    for (int i = 0; i < w * h; ++i) opaque += pixels[4 * i + 3] == 255;
    EXPECT_EQ(opaque, w * h);
    stbi_image_free(pixels);
    // No device in screenshot mode: the settings are read and written, nothing else.
    EXPECT_EQ(readFile(p.err).find("errorCallback"), std::string::npos) << readFile(p.err);
  }
}

// "--no-io" with a JACK server at hand and the JACK driver chosen: no client appears; a
// second launch raises the first window and ends; SIGTERM closes the program cleanly.
TEST_F(ProgramTest, NoIoTouchesNoDeviceAndASecondLaunchRaisesTheFirst) {
  testing::JackServer server(48000, 256);
  ASSERT_TRUE(server.running()) << server.error();
  mkdir((tmp / "config/OblantoMiravelle").c_str(), 0755);
  writeFile(settingsPath(), "[audio]\ndriver=1\noutdev=system\nindev=system\n");
  Program first = start({"--no-io"});
  ASSERT_TRUE(answersRaise()) << readFile(first.err);
  testing::JackProbe probe("probe");
  ASSERT_TRUE(probe.ok());
  EXPECT_EQ(jack_port_by_name(probe.client(), "Oblanto Miravelle:outport 0"), nullptr);

  Program second = start({});
  EXPECT_EQ(wait(second), 0);
  EXPECT_EQ(readFile(second.out), "Oblanto Miravelle is already running; its window was brought to the front.\n");
  EXPECT_EQ(jack_port_by_name(probe.client(), "Oblanto Miravelle:outport 0"), nullptr);

  kill(first.pid, SIGTERM);
  EXPECT_EQ(wait(first), 0) << readFile(first.err);
  // The settings were read and completed; no device was opened, so no name was replaced.
  EXPECT_NE(readFile(settingsPath()).find("outdev=system\n"), std::string::npos);
  EXPECT_NE(readFile(settingsPath()).find("[midi]\nindev=no input\n"), std::string::npos);
}

// With devices: the JACK outputs appear, and a stored MIDI port that has gone becomes "off"
// in the file.
TEST_F(ProgramTest, AMissingMidiPortIsSwitchedOffAndSaved) {
  testing::JackServer server(48000, 256);
  ASSERT_TRUE(server.running()) << server.error();
  mkdir((tmp / "config/OblantoMiravelle").c_str(), 0755);
  writeFile(settingsPath(),
            "[audio]\ndriver=1\noutdev=system\nindev=system\nsr=48000\n[midi]\nindev=Gone Keyboard:midi_out\n"
            "outdev=off\n");
  Program p = start({});
  ASSERT_TRUE(answersRaise()) << readFile(p.err);
  testing::JackProbe probe("probe");
  ASSERT_TRUE(probe.waitForPort("Oblanto Miravelle:outport 0")) << readFile(p.err);
  const std::string saved = readFile(settingsPath());
  EXPECT_NE(saved.find("[midi]\nindev=off\n"), std::string::npos) << saved;
  EXPECT_NE(readFile(p.err).find("\"Gone Keyboard:midi_out\" is not there any more"), std::string::npos);
  kill(p.pid, SIGTERM);
  EXPECT_EQ(wait(p), 0) << readFile(p.err);
  // The stream is gone with the program.
  EXPECT_TRUE([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (jack_port_by_name(probe.client(), "Oblanto Miravelle:outport 0")) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }());
}

// No sound card and no ALSA sequencer on this machine: the program still starts, says so,
// and runs until it is closed.
TEST_F(ProgramTest, WithAlsaAndNoDeviceTheProgramRunsAndSaysSo) {
  mkdir((tmp / "config/OblantoMiravelle").c_str(), 0755);
  writeFile(settingsPath(), "[audio]\ndriver=2\n");
  Program p = start({});
  ASSERT_TRUE(answersRaise()) << readFile(p.err);
  kill(p.pid, SIGTERM);
  EXPECT_EQ(wait(p), 0);
  const std::string err = readFile(p.err);
  EXPECT_NE(err.find("no ALSA audio output device was found"), std::string::npos) << err;
  EXPECT_NE(err.find("Error: Please check the audio settings"), std::string::npos) << err;
}

}  // namespace
}  // namespace oblanto::app
