#include "stability/stability_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace oblanto {

namespace {

constexpr const char* kFallbackFolder = "/tmp";

// Process-wide log state, guarded by `mutex`.
struct StabilityLogState {
  std::mutex mutex;
  bool pathReady = false;
  bool pathFromTest = false;
  char path[kStabilityLogPathBytes] = {};
  int fd = -1;
  long bytes = 0;
  int diagnosticsFd = 2;
  int lastFailure = 0;  // errno of the last failed open, so that it is reported once
};

// Created on first use; the initialisation of a function-local static is thread-safe.
StabilityLogState& logState() {
  static StabilityLogState state;
  return state;
}

void copyPath(StabilityLogState& s, const char* path) {
  std::snprintf(s.path, sizeof s.path, "%s", path);
  s.pathReady = true;
}

void ensurePath(StabilityLogState& s) {
  if (s.pathReady) return;
  copyPath(s, stabilityLogFileName(std::getenv("TEMP"), std::getenv("TMPDIR"), std::getenv("TMP"),
                                   static_cast<uint32_t>(getpid()))
                  .c_str());
  s.pathFromTest = false;
}

void closeFile(StabilityLogState& s) {
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
  s.bytes = 0;
}

void formatLocalTime(char* out, size_t size) {
  out[0] = '\0';
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &local) == nullptr) return;
  if (std::strftime(out, size, "%Y-%m-%d %H:%M:%S", &local) == 0) out[0] = '\0';
}

// Writes all of `len` bytes unless the descriptor fails.
bool writeAll(int fd, const char* data, size_t len) noexcept {
  while (len > 0) {
    const ssize_t n = ::write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// Stands for an existing file that is not ours to write.
constexpr int kNotOurs = -1;

// Opens the log without following a symbolic link. A new file is created exclusively; an
// existing one (left by an earlier process with the same id) is appended to only when it is
// a regular file that this user owns and that has no other name. Returns the descriptor, or
// -1 with `failure` set to an errno value or kNotOurs.
int openLogFile(const char* path, int& failure) noexcept {
  constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  int fd = ::open(path, kFlags | O_CREAT | O_EXCL, 0644);
  if (fd >= 0) return fd;
  if (errno != EEXIST) {
    failure = errno;
    return -1;
  }
  struct stat st {};
  if (::lstat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
    failure = S_ISLNK(st.st_mode) ? ELOOP : kNotOurs;
    return -1;
  }
  // Checked again on the open descriptor, since the name may change in between. O_NONBLOCK:
  // a FIFO put there meanwhile must not block the watchdog.
  fd = ::open(path, kFlags | O_NONBLOCK);
  if (fd < 0) {
    failure = errno;
    return -1;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
    ::close(fd);
    failure = kNotOurs;
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

std::string failureText(int failure) {
  if (failure == kNotOurs) return "it exists and is not a regular file of this user";
  if (failure == ELOOP) return "it is a symbolic link";
  return std::strerror(failure);
}

}  // namespace

std::string stabilityLogFileName(const char* temp, const char* tmpdir, const char* tmp, uint32_t pid) {
  const char* dir = kFallbackFolder;
  for (const char* candidate : {temp, tmpdir, tmp}) {
    if (candidate != nullptr && candidate[0] != '\0') {
      dir = candidate;
      break;
    }
  }
  const size_t len = std::strlen(dir);
  const bool hasSeparator = dir[len - 1] == '/' || dir[len - 1] == '\\';
  char path[kStabilityLogPathBytes];
  std::snprintf(path, sizeof path,
                hasSeparator ? "%sOblantoMiravelle_stability_%u.log" : "%s/OblantoMiravelle_stability_%u.log",
                dir, static_cast<unsigned>(pid));
  return path;
}

void logStabilityEvent(const char* name, int fromLevel, int toLevel, uint32_t count, float blockMs) noexcept {
  try {
    StabilityLogState& s = logState();
    std::lock_guard<std::mutex> lock(s.mutex);
    ensurePath(s);

    char stamp[32];
    formatLocalTime(stamp, sizeof stamp);
    char line[kStabilityLogLineBytes];
    int len = std::snprintf(line, sizeof line, "%s  %s  level %d->%d  count=%u  block=%.2fms\n", stamp,
                            name != nullptr ? name : "", fromLevel, toLevel, static_cast<unsigned>(count),
                            static_cast<double>(blockMs));
    // A line longer than the buffer is written as far as it was formatted.
    if (len >= static_cast<int>(sizeof line)) len = static_cast<int>(sizeof line) - 1;
    if (len <= 0) return;

    if (s.fd < 0) {
      int failure = 0;
      s.fd = openLogFile(s.path, failure);
      if (s.fd < 0) {
        // Tried again at the next event; meanwhile the line goes to the diagnostic output,
        // after one note of why (repeated only when the reason changes).
        if (failure != s.lastFailure) {
          s.lastFailure = failure;
          char note[kStabilityLogPathBytes + 160];
          const int n = std::snprintf(note, sizeof note, "OblantoMiravelle: cannot write the stability log %s: %s\n",
                                      s.path, failureText(failure).c_str());
          if (n > 0) writeAll(s.diagnosticsFd, note, std::min(static_cast<size_t>(n), sizeof note - 1));
        }
        writeAll(s.diagnosticsFd, line, static_cast<size_t>(len));
        return;
      }
      s.lastFailure = 0;
      struct stat st {};
      s.bytes = ::fstat(s.fd, &st) == 0 && st.st_size > 0 ? static_cast<long>(st.st_size) : 0;
    }

    if (s.bytes > kStabilityLogMaxBytes) {
      // Start over in the file already opened and checked; O_APPEND writes at its new end.
      if (::ftruncate(s.fd, 0) != 0) {
        closeFile(s);
        writeAll(s.diagnosticsFd, line, static_cast<size_t>(len));
        return;
      }
      s.bytes = 0;
    }

    if (writeAll(s.fd, line, static_cast<size_t>(len))) {
      s.bytes += len;
    } else {
      // A full disk or a vanished folder: say it on the diagnostic output, reopen next time.
      closeFile(s);
      writeAll(s.diagnosticsFd, line, static_cast<size_t>(len));
    }
  } catch (...) {
    // Only the mutex and the note's string can throw; an event that cannot be logged is dropped.
  }
}

StabilityLogSink& stabilityLogFile() noexcept {
  class FileSink final : public StabilityLogSink {
   public:
    void logEvent(const char* name, int fromLevel, int toLevel, uint32_t count, float blockMs) noexcept override {
      logStabilityEvent(name, fromLevel, toLevel, count, blockMs);
    }
  };
  static FileSink sink;
  return sink;
}

std::string stabilityLogPath() {
  StabilityLogState& s = logState();
  std::lock_guard<std::mutex> lock(s.mutex);
  ensurePath(s);
  return s.path;
}

std::string setStabilityLogPathForTesting(const char* path) {
  StabilityLogState& s = logState();
  std::lock_guard<std::mutex> lock(s.mutex);
  std::string previous = s.pathReady && s.pathFromTest ? s.path : "";
  closeFile(s);
  s.lastFailure = 0;
  if (path != nullptr) {
    copyPath(s, path);
    s.pathFromTest = true;
  } else {
    s.pathReady = false;
    s.pathFromTest = false;
  }
  return previous;
}

void setStabilityLogDiagnosticsForTesting(int fd) {
  StabilityLogState& s = logState();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.diagnosticsFd = fd;
}

}  // namespace oblanto
