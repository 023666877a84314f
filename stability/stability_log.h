#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The stability log: one line per degrade-level change or stall-flag flip, appended to
// "OblantoMiravelle_stability_<pid>.log" in the temporary folder. The file is shared by every
// engine in the process and guarded by one mutex; every line goes to the file at once, and
// the file starts over once it has grown past 256 KiB.
//
// The folder may be shared with other users (/tmp), so the file is never opened through a
// symbolic link: it is created exclusively, or else reused only when it is a regular file of
// this user with no other name. When the file cannot be written, the lines go to the
// diagnostic output (stderr) instead, so a stall is never lost without a word.
namespace oblanto {

inline constexpr size_t kStabilityLogPathBytes = 600;     // path buffer, terminator included
inline constexpr long kStabilityLogMaxBytes = 262144;     // truncate once the file is larger
inline constexpr size_t kStabilityLogLineBytes = 192;     // line buffer, terminator included

// The log's file name from the values of TEMP, TMPDIR and TMP (nullptr when unset) and the
// process id. The folder is the first non-empty value, else "/tmp"; a "/" is added between
// folder and name unless the folder already ends with "/" or "\". At most 599 characters.
std::string stabilityLogFileName(const char* temp, const char* tmpdir, const char* tmp, uint32_t pid);

// Appends "<local time>  <name>  level <from>-><to>  count=<count>  block=<ms>ms" to the
// process's log. Any thread may call it. If the file cannot be opened the line goes to the
// diagnostic output, and the open is tried again at the next event.
void logStabilityEvent(const char* name, int fromLevel, int toLevel, uint32_t count, float blockMs) noexcept;

// Where events are written. The watchdog takes one so that tests can record its events.
class StabilityLogSink {
 public:
  virtual ~StabilityLogSink() = default;
  virtual void logEvent(const char* name, int fromLevel, int toLevel, uint32_t count,
                        float blockMs) noexcept = 0;
};

// The process's log file as a sink (calls logStabilityEvent).
StabilityLogSink& stabilityLogFile() noexcept;

// The path the process's log writes to (computed from the environment at first use).
std::string stabilityLogPath();

// For tests: closes the log file and makes the log write to `path` from the next event on;
// nullptr goes back to the path taken from the environment. Returns the path set before
// (empty when it came from the environment), so that a test can put it back.
std::string setStabilityLogPathForTesting(const char* path);

// For tests: the descriptor that gets the lines the file cannot take (2, stderr, by default).
void setStabilityLogDiagnosticsForTesting(int fd);

}  // namespace oblanto
