#include "stability/stability_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "log_test_support.h"

namespace oblanto {
namespace {

// "YYYY-MM-DD hh:mm:ss": '#' stands for a digit.
bool startsWithTimeStamp(const std::string& line) {
  const std::string pattern = "####-##-## ##:##:##";
  if (line.size() < pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const bool ok = pattern[i] == '#' ? (line[i] >= '0' && line[i] <= '9') : line[i] == pattern[i];
    if (!ok) return false;
  }
  return true;
}

TEST(StabilityLogFileName, TakesTheFirstNonEmptyFolderAndAddsASeparatorOnlyWhenMissing) {
  struct Case {
    const char* temp;
    const char* tmpdir;
    const char* tmp;
    const char* expected;
  };
  const Case cases[] = {
      {"/tmp", nullptr, nullptr, "/tmp/OblantoMiravelle_stability_4242.log"},
      {"/tmp/", nullptr, nullptr, "/tmp/OblantoMiravelle_stability_4242.log"},
      {"C:\\Temp\\", nullptr, nullptr, "C:\\Temp\\OblantoMiravelle_stability_4242.log"},
      {"C:\\Temp", nullptr, nullptr, "C:\\Temp/OblantoMiravelle_stability_4242.log"},
      {"/a", "/b", "/c", "/a/OblantoMiravelle_stability_4242.log"},
      {nullptr, "/b/", "/c", "/b/OblantoMiravelle_stability_4242.log"},
      {"", nullptr, "/var/t", "/var/t/OblantoMiravelle_stability_4242.log"},
      {"", "", "/var/t/", "/var/t/OblantoMiravelle_stability_4242.log"},
      {nullptr, nullptr, nullptr, "./OblantoMiravelle_stability_4242.log"},
      {"", "", "", "./OblantoMiravelle_stability_4242.log"},
      {"/", nullptr, nullptr, "/OblantoMiravelle_stability_4242.log"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stabilityLogFileName(c.temp, c.tmpdir, c.tmp, 4242), c.expected)
        << (c.temp ? c.temp : "(unset)") << " | " << (c.tmpdir ? c.tmpdir : "(unset)") << " | "
        << (c.tmp ? c.tmp : "(unset)");
  }
  EXPECT_EQ(stabilityLogFileName("/tmp", nullptr, nullptr, 4294967295u),
            "/tmp/OblantoMiravelle_stability_4294967295.log");
}

TEST(StabilityLogFileName, IsCutAtSixHundredBytes) {
  const std::string longDir(700, 'd');
  const std::string name = stabilityLogFileName(longDir.c_str(), nullptr, nullptr, 1);
  EXPECT_EQ(name.size(), kStabilityLogPathBytes - 1);
  EXPECT_EQ(name, longDir.substr(0, 599));
}

using StabilityLog = LogDirTest;

TEST_F(StabilityLog, WritesOneLineInTheLogFormat) {
  logStabilityEvent("degrade", 2, 0, 4, 1.234f);
  logStabilityEvent("audio-stall", 3, 3, 17, 12.5f);
  const std::vector<std::string> l = lines(readLog());
  ASSERT_EQ(l.size(), 2u);
  for (const std::string& line : l) EXPECT_TRUE(startsWithTimeStamp(line)) << line;
  EXPECT_EQ(l[0].substr(19), "  degrade  level 2->0  count=4  block=1.23ms\n");
  EXPECT_EQ(l[1].substr(19), "  audio-stall  level 3->3  count=17  block=12.50ms\n");
}

TEST_F(StabilityLog, AppendsToAnExistingFile) {
  { std::ofstream(logPath_, std::ios::binary) << "earlier line\n"; }
  logStabilityEvent("degrade", 0, 1, 1, 0.0f);
  const std::vector<std::string> l = lines(readLog());
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0], "earlier line\n");
  EXPECT_EQ(l[1].substr(19), "  degrade  level 0->1  count=1  block=0.00ms\n");
}

TEST_F(StabilityLog, StartsOverOnceTheFileHasPassed256KiB) {
  struct Case {
    size_t existing;
    bool truncated;
  };
  const Case cases[] = {{262144, false}, {262145, true}};
  for (const Case& c : cases) {
    setStabilityLogPathForTesting(logPath_.c_str());  // closes the file: the next event reopens it
    { std::ofstream(logPath_, std::ios::binary | std::ios::trunc) << std::string(c.existing, 'x'); }
    logStabilityEvent("audio-recovered", 1, 1, 3, 2.0f);
    const std::string text = readLog();
    const std::string line = "  audio-recovered  level 1->1  count=3  block=2.00ms\n";
    if (c.truncated) {
      EXPECT_EQ(text.size(), 19 + line.size());
      EXPECT_EQ(text.substr(19), line);
    } else {
      EXPECT_EQ(text.size(), c.existing + 19 + line.size());
    }
  }
}

TEST_F(StabilityLog, TruncatesAtTheFirstEventAfterGrowingPastTheLimit) {
  // The count kept while writing decides, not only the size seen at the open.
  { std::ofstream(logPath_, std::ios::binary) << std::string(262100, 'x'); }
  logStabilityEvent("degrade", 0, 1, 1, 1.0f);  // about 262,160 bytes afterwards
  EXPECT_GT(std::filesystem::file_size(logPath_), 262144u);
  logStabilityEvent("degrade", 1, 2, 2, 1.0f);
  const std::vector<std::string> l = lines(readLog());
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].substr(19), "  degrade  level 1->2  count=2  block=1.00ms\n");
}

TEST_F(StabilityLog, AnUnopenableFileDropsTheEventAndIsRetriedAtTheNext) {
  const std::filesystem::path missing = dir_ / "not-yet";
  const std::string path = (missing / "stability.log").string();
  setStabilityLogPathForTesting(path.c_str());
  logStabilityEvent("audio-stall", 0, 0, 0, 0.0f);
  EXPECT_FALSE(std::filesystem::exists(path));
  std::filesystem::create_directory(missing);
  logStabilityEvent("audio-recovered", 0, 0, 0, 0.0f);
  const std::vector<std::string> l = lines(readFile(path));
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].substr(19), "  audio-recovered  level 0->0  count=0  block=0.00ms\n");
}

TEST(StabilityLogPath, ComesFromTheEnvironmentAndTheProcessId) {
  setStabilityLogPathForTesting(nullptr);
  const char* temp = std::getenv("TEMP");
  const char* tmpdir = std::getenv("TMPDIR");
  const char* tmp = std::getenv("TMP");
  EXPECT_EQ(stabilityLogPath(), stabilityLogFileName(temp, tmpdir, tmp, static_cast<uint32_t>(getpid())));
}

}  // namespace
}  // namespace oblanto
