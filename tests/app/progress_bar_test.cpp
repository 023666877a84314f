/*
 * Checks the text that format writes into a buffer, compared whole, and the bytes that a live bar
 * sends to a temporary file. The rate is 1000 throughout, so the counts read as milliseconds. The
 * file tests go through update and then finish, which blanks the drawn line, and they read the
 * file position to learn how much was written.
 */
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

// A total of 0 counts as complete, so 0 of 0 gives 100.0% and a full bar.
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
      // The 1001 different lines have 64 to 66 characters plus "\r", about 66,000 bytes; drawing
      // on all 10001 calls would give about ten times that.
      EXPECT_GT(size, 1001 * 60);  // one redraw per 0.1 %
      EXPECT_LT(size, 1001 * 80 + 100);
    }
  }
}

}  // namespace
}  // namespace oblanto

namespace oblanto {
namespace {

TEST(ProgressBar, FitsTheTerminalsWidth) {
  struct Case {
    int columns;
    std::string expected;
  };
  // The text around the bar takes 22 columns here and the last column stays free: 50 - 1 - 22 = 27
  // for the bar. At 32 only 9 would remain, so the bar goes.
  const Case cases[] = {
      {200, "[####################--------------------]  50.0%  2.0 / 4.0 s"},  // at most 40 wide
      {80, "[####################--------------------]  50.0%  2.0 / 4.0 s"},
      {50, "[#############--------------]  50.0%  2.0 / 4.0 s"},      // 49 columns
      {33, "[#####-----]  50.0%  2.0 / 4.0 s"},                        // the narrowest bar
      {32, "50.0%  2.0 / 4.0 s"},                                      // no room for a bar
      {10, "50.0%  2."},
  };
  for (const Case& c : cases) {
    char line[256];
    ProgressBar::format(line, sizeof line, 2000, 4000, 1000, c.columns);
    EXPECT_EQ(line, c.expected) << c.columns;
    EXPECT_LT(static_cast<int>(std::string(line).size()), c.columns);
  }
}

TEST(ProgressBar, FinishClearsWhatWasDrawnAndNoMore) {
  for (int columns : {80, 40}) {
    SCOPED_TRACE(columns);
    std::FILE* f = std::tmpfile();
    ProgressBar bar(f, true, 1000, columns);
    bar.update(1000, 4000);
    const long drawn = std::ftell(f) - 1;  // after the "\r"
    bar.finish();
    // With 80 columns the position is 63 after update and 127 after finish, so this gives 127 - 62
    // - 1 = 64.
    const long cleared = std::ftell(f) - drawn - 1;
    std::fclose(f);
    EXPECT_EQ(drawn, columns == 80 ? 62 : 39);
    EXPECT_EQ(cleared, 1 + drawn + 1);  // "\r", spaces over the line, "\r"
  }
}

}  // namespace
}  // namespace oblanto
