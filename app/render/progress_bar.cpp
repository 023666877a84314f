/*
 * Shows render progress as one line of text that is rewritten in place with a carriage return. An
 * update is reduced to a permille figure and dropped if that has not changed; otherwise the
 * terminal width is looked up, the text is built to fit it and written out. The length of the last
 * drawn line is remembered, so that the next draw or the final clearing can blank what is left of
 * it.
 */
#include "app/render/progress_bar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace oblanto {
namespace {
constexpr int kMaxBarWidth = 40;
constexpr int kMinBarWidth = 10;
constexpr int kLineBytes = 512;

int permilleOf(int64_t done, int64_t total) noexcept {
  // An empty render counts as complete, which also avoids a division by zero.
  if (total <= 0) return 1000;
  return static_cast<int>(std::clamp<int64_t>(done * 1000 / total, 0, 1000));
}
}  // namespace

void ProgressBar::format(char* out, int capacity, int64_t done, int64_t total, int sampleRate, int columns) noexcept {
  if (capacity <= 0) return;
  const int permille = permilleOf(done, total);
  const double rate = sampleRate > 0 ? sampleRate : 1;
  char figures[96];
  std::snprintf(figures, sizeof figures, "%5.1f%%  %.1f / %.1f s", permille / 10.0,
                static_cast<double>(std::max<int64_t>(done, 0)) / rate,
                static_cast<double>(std::max<int64_t>(total, 0)) / rate);
  // At 40 columns the limit is 39. Figures 20 characters long leave 39 - 20 - 3 = 16 for the bar,
  // and at 500 permille 8 of those are '#'. At 30 columns only 6 would remain, so the figures
  // stand alone.
  const int limit = std::max(1, columns - 1);
  const int figuresLength = static_cast<int>(std::strlen(figures));
  const int barWidth = std::min(kMaxBarWidth, limit - figuresLength - 3);  // "[", "] "
  char line[kLineBytes];
  if (barWidth >= kMinBarWidth) {
    const int filled = permille * barWidth / 1000;
    char bar[kMaxBarWidth + 1];
    for (int i = 0; i < barWidth; ++i) bar[i] = i < filled ? '#' : '-';
    bar[barWidth] = '\0';
    std::snprintf(line, sizeof line, "[%s] %s", bar, figures);
  } else {
    std::snprintf(line, sizeof line, "%s", figures + (figures[0] == ' ' ? std::strspn(figures, " ") : 0));
  }
  if (static_cast<int>(std::strlen(line)) > limit) line[limit] = '\0';
  std::snprintf(out, static_cast<size_t>(capacity), "%s", line);
}

int ProgressBar::terminalColumns(std::FILE* stream) noexcept {
  winsize size{};
  // A stream that is no terminal, or one that reports zero columns, falls through to the
  // environment.
  if (stream != nullptr && ::ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char* env = std::getenv("COLUMNS")) {
    const int columns = std::atoi(env);
    if (columns > 0) return columns;
  }
  return 80;
}

void ProgressBar::update(int64_t done, int64_t total) noexcept {
  if (!mEnabled) return;
  const int permille = permilleOf(done, total);
  // Returning here also skips the width lookup, so a resize shows at the next 0.1 % step.
  if (permille == mLastPermille) return;
  mLastPermille = permille;
  char line[kLineBytes];
  format(line, sizeof line, done, total, mSampleRate, mColumns > 0 ? mColumns : terminalColumns(mStream));
  const int length = static_cast<int>(std::strlen(line));
  // Spaces over whatever a longer earlier line (before a resize) left behind.
  std::fprintf(mStream, "\r%s%*s", line, std::max(0, mDrawnLength - length), "");
  std::fflush(mStream);
  // Zero is reserved for "nothing drawn", which finish tests.
  mDrawnLength = std::max(length, 1);
}

void ProgressBar::finish() noexcept {
  if (!mEnabled || mDrawnLength == 0) return;
  std::fprintf(mStream, "\r%*s\r", mDrawnLength, "");
  std::fflush(mStream);
  mDrawnLength = 0;
}

}  // namespace oblanto
