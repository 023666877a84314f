/*
 * Checks the stability log from naming its file to refusing a file it must not write to. Events go
 * in through logStabilityEvent, and the tests read back the log file or a temporary file that
 * stands in for the diagnostic output. The log path and the diagnostic descriptor are shared by
 * the whole process, so tests that redirect them put them back. Setting the path also closes the
 * open file, which lets a test prepare new contents before the next event.
 */
#include "stability/stability_log.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "log_test_support.h"

namespace oblanto {
namespace {

// "YYYY-MM-DD hh:mm:ss": '#' stands for a digit.
bool startsWithTimeStamp(const std::string& line) {
  // The pattern is 19 characters long, which is where the substr(19) in the tests below comes
  // from: it drops the time stamp and leaves the predictable part of a line.
  const std::string pattern = "####-##-## ##:##:##";
  // Keeps line[i] within bounds below; a line cut short inside the stamp is rejected.
  if (line.size() < pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    // Only the shape is checked, not the ranges: a month of 99 would pass.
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
  // Null and empty both count as unset, and the order is temp, tmpdir, tmp. A trailing backslash
  // counts as a separator, but the one that gets added is a slash, hence "C:\\Temp/Oblanto...".
  const Case cases[] = {
      {"/tmp", nullptr, nullptr, "/tmp/OblantoMiravelle_stability_4242.log"},
      {"/tmp/", nullptr, nullptr, "/tmp/OblantoMiravelle_stability_4242.log"},
      {"C:\\Temp\\", nullptr, nullptr, "C:\\Temp\\OblantoMiravelle_stability_4242.log"},
      {"C:\\Temp", nullptr, nullptr, "C:\\Temp/OblantoMiravelle_stability_4242.log"},
      {"/a", "/b", "/c", "/a/OblantoMiravelle_stability_4242.log"},
      {nullptr, "/b/", "/c", "/b/OblantoMiravelle_stability_4242.log"},
      {"", nullptr, "/var/t", "/var/t/OblantoMiravelle_stability_4242.log"},
      {"", "", "/var/t/", "/var/t/OblantoMiravelle_stability_4242.log"},
      // Never the current folder: on Linux the temporary folder is /tmp when none is named.
      {nullptr, nullptr, nullptr, "/tmp/OblantoMiravelle_stability_4242.log"},
      {"", "", "", "/tmp/OblantoMiravelle_stability_4242.log"},
      {"/", nullptr, nullptr, "/OblantoMiravelle_stability_4242.log"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stabilityLogFileName(c.temp, c.tmpdir, c.tmp, 4242), c.expected)
        << (c.temp ? c.temp : "(unset)") << " | " << (c.tmpdir ? c.tmpdir : "(unset)") << " | "
        << (c.tmp ? c.tmp : "(unset)");
  }
  // The largest 32-bit id must be printed as unsigned; a signed conversion would give -1.
  EXPECT_EQ(stabilityLogFileName("/tmp", nullptr, nullptr, 4294967295u),
            "/tmp/OblantoMiravelle_stability_4294967295.log");
}

TEST(StabilityLogFileName, IsCutAtSixHundredBytes) {
  // The folder alone is longer than the limit, so the result is its first 599 characters and
  // nothing of the file name is left.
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
  // Fatal on purpose: the lines are indexed next, and a wrong count would read past the vector.
  ASSERT_EQ(l.size(), 2u);
  for (const std::string& line : l) EXPECT_TRUE(startsWithTimeStamp(line)) << line;
  // The block time is rounded to two decimals, 1.234 to 1.23. The expected text ends in a newline
  // because lines() keeps it.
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
  // 256 KiB is 262,144 bytes. A file of exactly that size is still appended to; one byte more and
  // it starts over.
  const Case cases[] = {{262144, false}, {262145, true}};
  for (const Case& c : cases) {
    setStabilityLogPathForTesting(logPath_.c_str());  // closes the file: the next event reopens it
    { std::ofstream(logPath_, std::ios::binary | std::ios::trunc) << std::string(c.existing, 'x'); }
    logStabilityEvent("audio-recovered", 1, 1, 3, 2.0f);
    const std::string text = readLog();
    const std::string line = "  audio-recovered  level 1->1  count=3  block=2.00ms\n";
    if (c.truncated) {
      // Only the new line is left: 19 bytes of stamp and 53 of text, 72 in all. In the other case
      // the file grows to 262,216 bytes.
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
  // The event adds 64 bytes, giving 262,164. The limit is tested before a write, not after, so a
  // file may end up past it by part of a line. The size is also visible on disk right after the
  // call.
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
  // The parent folder does not exist, so the open fails. The event is not kept for later: the file
  // made afterwards holds the second event alone.
  logStabilityEvent("audio-stall", 0, 0, 0, 0.0f);
  EXPECT_FALSE(std::filesystem::exists(path));
  std::filesystem::create_directory(missing);
  logStabilityEvent("audio-recovered", 0, 0, 0, 0.0f);
  const std::vector<std::string> l = lines(readFile(path));
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].substr(19), "  audio-recovered  level 0->0  count=0  block=0.00ms\n");
}

// What a diagnostic descriptor received.
struct Diagnostics {
  // Initialised before the constructor body runs, so fileno() there already has the open file.
  std::FILE* file = std::tmpfile();
  Diagnostics() { setStabilityLogDiagnosticsForTesting(fileno(file)); }
  ~Diagnostics() {
    // Standard error is restored before the file is closed, so that the log is not left with a
    // closed descriptor.
    setStabilityLogDiagnosticsForTesting(2);
    std::fclose(file);
  }
  std::string text() const {
    // Starting from the beginning makes every call return the whole text. Reading to the end
    // leaves the offset there, so later writes still append.
    std::rewind(file);
    std::string s;
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, file)) s.append(buf, n);
    return s;
  }
};

// In a temporary folder that other users share, the log's predictable name may already be
// taken by something planted there. The log must never write through it (the old open
// followed a symbolic link and truncated the file behind it once it was past 256 KiB), and
// its lines must still reach the diagnostic output.
TEST_F(StabilityLog, WritesThroughNothingButARegularFileOfItsOwn) {
  const std::string victim = (dir_ / "victim").string();
  // Longer than the 262,144-byte limit, so a log that followed the link would empty this file
  // rather than just add to it; the comparison below catches both.
  const std::string victimText(300000, 'v');
  { std::ofstream(victim, std::ios::binary) << victimText; }
  const std::string nowhere = (dir_ / "created-through-the-link").string();

  enum class Plant { Symlink, DanglingSymlink, HardLink, Fifo, Folder, OtherUsersFile };
  struct Case {
    Plant plant;
    const char* what;
    const char* reason;
  };
  // The hard link is a regular file owned by this user, so checking type and owner alone would let
  // it through.
  const Case cases[] = {
      {Plant::Symlink, "symbolic link to a 300,000-byte file", "it is a symbolic link"},
      {Plant::DanglingSymlink, "symbolic link to a missing file", "it is a symbolic link"},
      {Plant::HardLink, "second name of a file", "not a regular file of this user"},
      {Plant::Fifo, "FIFO", "not a regular file of this user"},
      {Plant::Folder, "folder", "not a regular file of this user"},
      {Plant::OtherUsersFile, "file of another user", "not a regular file of this user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    // Removes the plant of the previous round. A symbolic link is removed itself, not its target,
    // so the victim survives; the error code keeps a failure from throwing.
    std::filesystem::remove_all(logPath_, ec);
    bool planted = true;
    switch (c.plant) {
      case Plant::Symlink: planted = ::symlink(victim.c_str(), logPath_.c_str()) == 0; break;
      case Plant::DanglingSymlink: planted = ::symlink(nowhere.c_str(), logPath_.c_str()) == 0; break;
      case Plant::HardLink: planted = ::link(victim.c_str(), logPath_.c_str()) == 0; break;
      // Opening a FIFO for writing normally waits for a reader, and there is none here: a log that
      // did so would hang the test.
      case Plant::Fifo: planted = ::mkfifo(logPath_.c_str(), 0666) == 0; break;
      case Plant::Folder: planted = ::mkdir(logPath_.c_str(), 0777) == 0; break;
      case Plant::OtherUsersFile:
        { std::ofstream(logPath_, std::ios::binary) << "theirs\n"; }
        // Only root can give a file away; elsewhere this case cannot be set up.
        if (::chown(logPath_.c_str(), 65534, 65534) != 0) {
          std::printf("(not run: giving a file to another user needs root)\n");
          continue;
        }
        break;
    }
    ASSERT_TRUE(planted);
    setStabilityLogPathForTesting(logPath_.c_str());  // closes the file: the next event opens it

    Diagnostics diag;
    logStabilityEvent("audio-stall", 0, 0, 1, 3.5f);
    logStabilityEvent("audio-recovered", 0, 0, 1, 0.25f);

    EXPECT_EQ(readFile(victim), victimText) << "the file behind the name is untouched";
    EXPECT_FALSE(std::filesystem::exists(nowhere)) << "nothing created through the link";
    const std::string text = diag.text();
    const std::vector<std::string> l = lines(text);
    // One line with the reason, then the two events. The second event is refused as well, but the
    // reason is not repeated.
    ASSERT_EQ(l.size(), 3u) << text;
    // rfind with position 0 matches at the start only, so this is a prefix test.
    EXPECT_EQ(l[0].rfind("OblantoMiravelle: cannot write the stability log " + logPath_ + ": ", 0), 0u) << l[0];
    EXPECT_NE(l[0].find(c.reason), std::string::npos) << l[0];
    EXPECT_TRUE(startsWithTimeStamp(l[1])) << l[1];
    EXPECT_EQ(l[1].substr(19), "  audio-stall  level 0->0  count=1  block=3.50ms\n");
    EXPECT_EQ(l[2].substr(19), "  audio-recovered  level 0->0  count=1  block=0.25ms\n");
    if (c.plant == Plant::OtherUsersFile) {
      EXPECT_EQ(readLog(), "theirs\n");
    }
  }
  std::error_code ec;
  // Each round clears the name only at its start, so the last round's file is still there.
  std::filesystem::remove_all(logPath_, ec);
}

TEST_F(StabilityLog, CreatesItsFileAsAPlainFileAndGoesOnOnceTheNameIsFree) {
  ASSERT_EQ(::symlink((dir_ / "elsewhere").c_str(), logPath_.c_str()), 0);
  Diagnostics diag;
  logStabilityEvent("degrade", 0, 1, 1, 1.0f);  // refused: to the diagnostic output
  std::filesystem::remove(logPath_);
  logStabilityEvent("degrade", 1, 2, 2, 1.0f);  // the open is retried and now creates the file
  // lstat does not follow links, so a symbolic link still at this name would fail the check
  // instead of being judged by its target.
  struct stat st {};
  ASSERT_EQ(::lstat(logPath_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_uid, ::geteuid());
  const std::vector<std::string> l = lines(readLog());
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].substr(19), "  degrade  level 1->2  count=2  block=1.00ms\n");
  // The reason and the refused event; the second event went to the file only.
  EXPECT_EQ(lines(diag.text()).size(), 2u) << diag.text();
}

TEST(StabilityLogPath, ComesFromTheEnvironmentAndTheProcessId) {
  // Null switches to the path built from the environment, and the call returns the path set
  // before, which is needed to restore it below.
  const std::string testFolderPath = setStabilityLogPathForTesting(nullptr);
  const char* temp = std::getenv("TEMP");
  const char* tmpdir = std::getenv("TMPDIR");
  const char* tmp = std::getenv("TMP");
  const std::string fromEnvironment = stabilityLogPath();
  // An empty result means that no test path was set, and null restores that state. The path under
  // test has been read by now.
  setStabilityLogPathForTesting(testFolderPath.empty() ? nullptr : testFolderPath.c_str());
  EXPECT_EQ(fromEnvironment, stabilityLogFileName(temp, tmpdir, tmp, static_cast<uint32_t>(getpid())));
}

}  // namespace
}  // namespace oblanto
