#include "app/render/render_signals.h"

#include <pthread.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace oblanto {
namespace {

constexpr int kInterruptedStatus = 130;

std::atomic<bool>* gCancel = nullptr;      // set once at installation
char gTemporary[PATH_MAX + 1] = {};        // written only while gHasTemporary is false
std::atomic<bool> gHasTemporary{false};    // written by the main thread, read by the handlers

void removeTemporary() noexcept {
  if (gHasTemporary.load()) ::unlink(gTemporary);
}

extern "C" void onTerminatingSignal(int) {
  const int savedErrno = errno;
  if (gHasTemporary.load() && gCancel != nullptr && !gCancel->exchange(true)) {
    errno = savedErrno;  // the render stops after its block and cleans up
    return;
  }
  removeTemporary();
  static const char kMessage[] = "oblanto-render: interrupted\n";
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  ::_exit(kInterruptedStatus);
}

extern "C" void onCrashSignal(int sig) {
  removeTemporary();
  // The handler was installed with SA_RESETHAND: raising again takes the default action.
  ::raise(sig);
}

}  // namespace

void installRenderSignalHandlers(std::atomic<bool>& cancel) {
  gCancel = &cancel;

  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int sig : {SIGPIPE, SIGXFSZ}) ::sigaction(sig, &ignore, nullptr);

  // No SA_RESTART: a signal ends a blocking open() or read() with EINTR.
  struct sigaction terminate {};
  terminate.sa_handler = onTerminatingSignal;
  sigfillset(&terminate.sa_mask);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,
                  SIGPWR, SIGSTKFLT}) {
    ::sigaction(sig, &terminate, nullptr);
  }

  struct sigaction crash {};
  crash.sa_handler = onCrashSignal;
  crash.sa_flags = SA_RESETHAND | SA_NODEFER;
  sigemptyset(&crash.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) ::sigaction(sig, &crash, nullptr);
}

void setSignalTemporaryFile(const std::string& path) {
  gHasTemporary.store(false);
  if (path.empty() || path.size() > PATH_MAX) return;
  std::memcpy(gTemporary, path.c_str(), path.size() + 1);
  gHasTemporary.store(true);
}

HeldSignals::HeldSignals() noexcept {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous_);
}

HeldSignals::~HeldSignals() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace oblanto
