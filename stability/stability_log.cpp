#include "stability/stability_log.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace oblanto {

namespace {

// Process-wide log state, guarded by `mutex`.
struct StabilityLogState {
  std::mutex mutex;
  bool pathReady = false;
  char path[kStabilityLogPathBytes] = {};
  std::FILE* file = nullptr;
  long bytes = 0;
};

// Created on first use; the initialisation of a function-local static is thread-safe.
StabilityLogState& logState() {
  static StabilityLogState state;
  return state;
}

void copyPath(StabilityLogState& s, const std::string& path) {
  std::snprintf(s.path, sizeof s.path, "%s", path.c_str());
  s.pathReady = true;
}

void ensurePath(StabilityLogState& s) {
  if (s.pathReady) return;
  copyPath(s, stabilityLogFileName(std::getenv("TEMP"), std::getenv("TMPDIR"), std::getenv("TMP"),
                                   static_cast<uint32_t>(getpid())));
}

void formatLocalTime(char* out, size_t size) {
  out[0] = '\0';
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &local) == nullptr) return;
  if (std::strftime(out, size, "%Y-%m-%d %H:%M:%S", &local) == 0) out[0] = '\0';
}

class FileSink final : public StabilityLogSink {
 public:
  void logEvent(const char* name, int fromLevel, int toLevel, uint32_t count, float blockMs) noexcept override {
    logStabilityEvent(name, fromLevel, toLevel, count, blockMs);
  }
};

}  // namespace

std::string stabilityLogFileName(const char* temp, const char* tmpdir, const char* tmp, uint32_t pid) {
  const char* dir = ".";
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

    if (s.file == nullptr) {
      s.file = std::fopen(s.path, "a");
      if (s.file == nullptr) return;  // tried again at the next event
      std::fseek(s.file, 0, SEEK_END);
      const long pos = std::ftell(s.file);
      s.bytes = pos > 0 ? pos : 0;
    }

    if (s.bytes > kStabilityLogMaxBytes) {
      std::fclose(s.file);
      s.file = std::fopen(s.path, "w");
      s.bytes = 0;
      if (s.file == nullptr) return;
    }

    char stamp[32];
    formatLocalTime(stamp, sizeof stamp);
    char line[kStabilityLogLineBytes];
    int len = std::snprintf(line, sizeof line, "%s  %s  level %d->%d  count=%u  block=%.2fms\n", stamp,
                            name != nullptr ? name : "", fromLevel, toLevel, static_cast<unsigned>(count),
                            static_cast<double>(blockMs));
    // A line longer than the buffer is written as far as it was formatted.
    if (len >= static_cast<int>(sizeof line)) len = static_cast<int>(sizeof line) - 1;
    if (len > 0) {
      std::fwrite(line, 1, static_cast<size_t>(len), s.file);  // write errors are ignored
      s.bytes += len;
      std::fflush(s.file);
    }
  } catch (...) {
    // Only the mutex can throw; an event that cannot be logged is dropped.
  }
}

StabilityLogSink& stabilityLogFile() noexcept {
  static FileSink sink;
  return sink;
}

std::string stabilityLogPath() {
  StabilityLogState& s = logState();
  std::lock_guard<std::mutex> lock(s.mutex);
  ensurePath(s);
  return s.path;
}

void setStabilityLogPathForTesting(const char* path) {
  StabilityLogState& s = logState();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.file != nullptr) std::fclose(s.file);
  s.file = nullptr;
  s.bytes = 0;
  if (path != nullptr) {
    copyPath(s, path);
  } else {
    s.pathReady = false;
  }
}

}  // namespace oblanto
