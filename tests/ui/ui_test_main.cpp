#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <cstring>

// The editor tests need a QApplication; they draw offscreen unless told otherwise (ctest
// sets QT_QPA_PLATFORM=offscreen, and listing the tests at build time needs no display).
bool gPrintGolden = false;

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--print-golden") == 0) gPrintGolden = true;
  }
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
