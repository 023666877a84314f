#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

// Starts a server program for a test (jackd, pulseaudio) with its output sent to /dev/null.
// The server is told to end when the test process does, so a test that crashes or is killed
// never leaves a server behind to disturb the next run. Returns the child's pid, or -1 with
// errno set when it could not start.
namespace oblanto::testing {

inline pid_t startServerProcess(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork();
  if (pid < 0) {
    close(ready[0]);
    close(ready[1]);
    return -1;
  }
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);  // the test ended before the line above
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    execvp(argv[0], argv.data());
    const int err = errno;
    (void)!write(ready[1], &err, sizeof err);  // tells the parent why the program did not start
    _exit(127);
  }
  close(ready[1]);
  int err = 0;
  const ssize_t n = read(ready[0], &err, sizeof err);  // 0 bytes: exec succeeded (CLOEXEC)
  close(ready[0]);
  if (n == static_cast<ssize_t>(sizeof err)) {
    errno = err;
    return -1;
  }
  return pid;
}

// Waits up to ten seconds for a started server to take clients, asking `accepts` every 20 ms.
// Returns an empty string once it does; otherwise what went wrong, naming `program`. A server
// that exits meanwhile is reaped and `pid` set to -1.
template <typename Accepts>
std::string waitForServer(pid_t& pid, const std::string& program, Accepts accepts) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return program + " exited at start-up (status " + std::to_string(status) + ")";
    }
    if (accepts()) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return program + " did not accept clients within 10 s";
}

// Asks a server to end and reaps it; one that is still there after five seconds is killed.
inline void stopServerProcess(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace oblanto::testing
