#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app_test_support.h"

extern char** environ;

// The renderer as a program: what signals, FIFOs and closed pipes do to a real process.
namespace oblanto {
namespace {

#ifndef OBLANTO_RENDER_PROGRAM
#error "the build passes the path of oblanto-render"
#endif

constexpr const char* kProgram = OBLANTO_RENDER_PROGRAM;

// Starts oblanto-render with `args`; its stability log goes into `tmpdir`. stdout and stderr
// go to the given descriptors (-1: /dev/null).
pid_t spawnRender(const std::vector<std::string>& args, const std::string& tmpdir, int out = -1, int err = -1) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("TMPDIR=", 0) != 0 && entry.rfind("TEMP=", 0) != 0 && entry.rfind("TMP=", 0) != 0)
      env.push_back(entry);
  }
  env.push_back("TMPDIR=" + tmpdir);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings = {kProgram};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (err >= 0) {
    posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  if (posix_spawn(&pid, kProgram, &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits, with a deadline, until `ready` holds or the child has ended (then false).
bool waitFor(pid_t pid, const std::function<bool()>& ready, int& status) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    if (::waitpid(pid, &status, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // polling a condition, not a delay
  }
  return false;
}

int finish(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

bool handlesSignal(pid_t pid, int sig) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
  }
  return false;
}

test::Bytes shortTune() {
  test::TrackBuilder t;
  t.event(0, {0x90, 60, 100}).event(480, {0x80, 60, 0}).end();
  return test::buildSmf({t}, 480, 0);
}

// Whatever signal ends a render, the hidden temporary file goes with it: the first stops the
// render after its block (exit 130); a crash removes the file and then takes its course.
TEST(RenderProgram, NoSignalLeavesTheTemporaryFileBehind) {
  struct Case {
    int sig;
    const char* name;
    bool crash;
  };
  const Case cases[] = {
      {SIGINT, "SIGINT", false},   {SIGTERM, "SIGTERM", false}, {SIGHUP, "SIGHUP", false},
      {SIGQUIT, "SIGQUIT", false}, {SIGUSR1, "SIGUSR1", false}, {SIGALRM, "SIGALRM", false},
      {SIGSEGV, "SIGSEGV", true},
  };
  rlimit noCores{0, 0};
  setrlimit(RLIMIT_CORE, &noCores);  // the crash case dumps no core
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchDir dir;
    const std::string in = dir.write("tune.mid", shortTune());
    // An hour's tail: the render is still running when the signal comes.
    const pid_t pid = spawnRender({in, dir.file("out.wav"), "--tail", "3600", "--quiet"}, dir.path.string());
    ASSERT_GT(pid, 0);
    int status = 0;
    const bool started = waitFor(
        pid,
        [&] {
          for (const std::string& name : dir.entries())
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) return true;
          return false;
        },
        status);
    ASSERT_TRUE(started) << "the render did not start its file";
    ASSERT_EQ(::kill(pid, c.sig), 0);
    status = finish(pid);
    if (c.crash) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
    }
    std::vector<std::string> left;
    for (const std::string& name : dir.entries())
      if (name.rfind("OblantoMiravelle_stability_", 0) != 0) left.push_back(name);
    EXPECT_EQ(left, std::vector<std::string>{"tune.mid"});
  }
}

// Ctrl-C while the input is a FIFO that nobody writes: the open blocks, the signal ends it.
TEST(RenderProgram, CtrlCEndsAWaitOnAFifo) {
  test::ScratchDir dir;
  const std::string fifo = dir.file("in.mid");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const pid_t pid = spawnRender({fifo, dir.file("out.wav")}, dir.path.string());
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_TRUE(waitFor(pid, [&] { return handlesSignal(pid, SIGINT); }, status));
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  status = finish(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.mid"});
}

// A summary written into a pipe that nobody reads any more is no reason to fail the render.
TEST(RenderProgram, AClosedOutputPipeDoesNotFailAFinishedRender) {
  test::ScratchDir dir;
  const std::string in = dir.write("tune.mid", shortTune());
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);  // the reader is gone: writes raise SIGPIPE
  const pid_t pid = spawnRender({in, dir.file("out.wav"), "--rate", "8000", "--tail", "0.1"}, dir.path.string(),
                                fds[1], fds[1]);
  ::close(fds[1]);
  ASSERT_GT(pid, 0);
  const int status = finish(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  SF_INFO info{};
  SNDFILE* f = sf_open(dir.file("out.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  sf_close(f);
  EXPECT_EQ(info.frames, 4800);
}

}  // namespace
}  // namespace oblanto
