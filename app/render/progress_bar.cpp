#include "app/render/progress_bar.h"

#include <algorithm>

namespace oblanto {
namespace {
constexpr int kBarWidth = 40;

int permilleOf(int64_t done, int64_t total) noexcept {
  if (total <= 0) return 1000;
  return static_cast<int>(std::clamp<int64_t>(done * 1000 / total, 0, 1000));
}
}  // namespace

void ProgressBar::format(char* out, int capacity, int64_t done, int64_t total, int sampleRate) noexcept {
  if (capacity <= 0) return;
  const int permille = permilleOf(done, total);
  const int filled = permille * kBarWidth / 1000;
  char bar[kBarWidth + 1];
  for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '-';
  bar[kBarWidth] = '\0';
  const double rate = sampleRate > 0 ? sampleRate : 1;
  std::snprintf(out, static_cast<size_t>(capacity), "[%s] %5.1f%%  %.1f / %.1f s", bar, permille / 10.0,
                static_cast<double>(std::max<int64_t>(done, 0)) / rate,
                static_cast<double>(std::max<int64_t>(total, 0)) / rate);
}

void ProgressBar::update(int64_t done, int64_t total) noexcept {
  if (!mEnabled) return;
  const int permille = permilleOf(done, total);
  if (permille == mLastPermille) return;
  mLastPermille = permille;
  char line[128];
  format(line, sizeof line, done, total, mSampleRate);
  std::fprintf(mStream, "\r%s", line);
  std::fflush(mStream);
  mDrawn = true;
}

void ProgressBar::finish() noexcept {
  if (!mEnabled || !mDrawn) return;
  std::fprintf(mStream, "\r%*s\r", 72, "");
  std::fflush(mStream);
  mDrawn = false;
}

}  // namespace oblanto
