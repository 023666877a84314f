#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "stability/stability_log.h"
#include "support/golden.h"

// Golden-value tests print fresh values instead of comparing when the program runs with
// --print-golden (or OBLANTO_PRINT_GOLDEN=1 in the environment).
bool gPrintGolden = false;

namespace {

// Engines that run their own watchdog may write a stability log. A test program keeps that
// log in a folder of its own, removed when the program ends, so that test runs leave no logs
// behind in the temporary folder or the build folders.
class PrivateLogFolder {
 public:
  PrivateLogFolder() {
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "oblanto-test-log-XXXXXX").string();
    if (ec || mkdtemp(pattern.data()) == nullptr) return;
    folder_ = pattern;
    const std::string path = folder_ + "/OblantoMiravelle_stability_" + std::to_string(getpid()) + ".log";
    oblanto::setStabilityLogPathForTesting(path.c_str());
  }
  ~PrivateLogFolder() {
    if (folder_.empty()) return;
    oblanto::setStabilityLogPathForTesting(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

 private:
  std::string folder_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--print-golden") == 0) gPrintGolden = true;
  }
  if (const char* env = std::getenv("OBLANTO_PRINT_GOLDEN"); env && env[0] == '1') gPrintGolden = true;
  PrivateLogFolder logFolder;
  return RUN_ALL_TESTS();
}
