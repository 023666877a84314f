#pragma once

#include <signal.h>

#include <atomic>
#include <string>

// Signal handling for oblanto-render: whatever ends the process, no hidden temporary output
// file stays behind, and a closed output pipe never turns a finished render into a failure.
//
// - SIGPIPE and SIGXFSZ are ignored: a write that fails is reported by the write itself.
// - Every other signal that would end the process (SIGINT, SIGTERM, SIGHUP, SIGQUIT,
//   SIGALRM, SIGUSR1, ...): while a temporary file exists, the first one sets the cancel flag
//   and the render stops after its block, removes the file and exits with 130; a second one,
//   or one while no temporary file exists (loading, a FIFO that never opens), removes the
//   file if there is one and ends the process at once with 130.
// - A crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, ...) removes the file and then takes
//   its usual course.
namespace oblanto {

// Installs the handlers; `cancel` must live as long as the process.
void installRenderSignalHandlers(std::atomic<bool>& cancel);

// The temporary file to remove on a signal; "" when there is none.
void setSignalTemporaryFile(const std::string& path);

// Holds back every signal in the calling thread for its lifetime (they arrive when it
// ends), so that creating a temporary file and making it known to the handlers happen as
// one step. The crash signals are held too: one sent by another process (kill -SEGV) in
// between would otherwise find no file to remove; a real fault in this short stretch still
// ends the process, as the kernel does not hold a fault's signal back.
class HeldSignals {
 public:
  HeldSignals() noexcept;
  ~HeldSignals();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace oblanto
