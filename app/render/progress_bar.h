#pragma once

#include <cstdint>
#include <cstdio>

// A one-line progress bar redrawn in place on a terminal.
namespace oblanto {

class ProgressBar {
 public:
  // Draws nothing unless `enabled` (the caller decides: a terminal and not --quiet).
  ProgressBar(std::FILE* stream, bool enabled, int sampleRate) noexcept
      : mStream(stream), mEnabled(enabled && stream), mSampleRate(sampleRate) {}

  // Redraws when the shown figure changes (every 0.1 %), so a long render writes little.
  void update(int64_t done, int64_t total) noexcept;
  // Clears the line.
  void finish() noexcept;

  // The text of the bar for a given state, without the leading carriage return.
  static void format(char* out, int capacity, int64_t done, int64_t total, int sampleRate) noexcept;

 private:
  std::FILE* mStream;
  bool mEnabled;
  int mSampleRate;
  int mLastPermille = -1;
  bool mDrawn = false;
};

}  // namespace oblanto
