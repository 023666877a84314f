#pragma once

#include <cstdint>
#include <cstdio>

// A one-line progress bar redrawn in place on a terminal, never wider than the terminal.
namespace oblanto {

class ProgressBar {
 public:
  // Draws nothing unless `enabled` (the caller decides: a terminal and not --quiet).
  // `columns` is the width to fit; 0 asks the terminal behind `stream` at every redraw, so a
  // resized window is followed.
  ProgressBar(std::FILE* stream, bool enabled, int sampleRate, int columns = 0) noexcept
      : mStream(stream), mEnabled(enabled && stream), mSampleRate(sampleRate), mColumns(columns) {}

  // Redraws when the shown figure changes (every 0.1 %), so a long render writes little.
  void update(int64_t done, int64_t total) noexcept;
  // Clears the line.
  void finish() noexcept;

  // The text of the bar for a given state, without the leading carriage return: at most
  // columns - 1 characters (the last column would make some terminals wrap), the bar itself
  // at most 40 wide and left out when fewer than 10 columns remain for it.
  static void format(char* out, int capacity, int64_t done, int64_t total, int sampleRate,
                     int columns = 80) noexcept;

  // The width of the terminal behind `stream`; else $COLUMNS; else 80.
  static int terminalColumns(std::FILE* stream) noexcept;

 private:
  std::FILE* mStream;
  bool mEnabled;
  int mSampleRate;
  int mColumns;
  int mLastPermille = -1;
  int mDrawnLength = 0;
};

}  // namespace oblanto
