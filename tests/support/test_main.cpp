#include <gtest/gtest.h>

#include <cstring>

#include "support/golden.h"

// Golden-value tests print fresh values instead of comparing when the program runs with
// --print-golden (or OBLANTO_PRINT_GOLDEN=1 in the environment).
bool gPrintGolden = false;

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--print-golden") == 0) gPrintGolden = true;
  }
  if (const char* env = std::getenv("OBLANTO_PRINT_GOLDEN"); env && env[0] == '1') gPrintGolden = true;
  return RUN_ALL_TESTS();
}
