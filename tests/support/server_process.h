#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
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

}  // namespace oblanto::testing
