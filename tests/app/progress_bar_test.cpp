#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/render/progress_bar.h"

namespace oblanto {
namespace {

std::string formatted(int64_t done, int64_t total) {
  char line[128];
  ProgressBar::format(line, sizeof line, done, total, 1000);
  return line;
}

TEST(ProgressBar, ShowsTheShareDoneAndTheSeconds) {
  EXPECT_EQ(formatted(0, 4000), "[----------------------------------------]   0.0%  0.0 / 4.0 s");
  EXPECT_EQ(formatted(1000, 4000), "[##########------------------------------]  25.0%  1.0 / 4.0 s");
  EXPECT_EQ(formatted(4000, 4000), "[########################################] 100.0%  4.0 / 4.0 s");
  EXPECT_EQ(formatted(0, 0), "[########################################] 100.0%  0.0 / 0.0 s");
}

TEST(ProgressBar, DrawsOnlyWhenEnabledAndOnlyOnChange) {
  for (bool enabled : {false, true}) {
    std::FILE* f = std::tmpfile();
    ProgressBar bar(f, enabled, 1000);
    for (int64_t done = 0; done <= 100000; done += 10) bar.update(done, 100000);  // 10001 calls
    bar.finish();
    const long size = std::ftell(f);
    std::fclose(f);
    if (!enabled) {
      EXPECT_EQ(size, 0);
    } else {
      EXPECT_GT(size, 1001 * 60);  // one redraw per 0.1 %
      EXPECT_LT(size, 1001 * 80 + 100);
    }
  }
}

}  // namespace
}  // namespace oblanto
