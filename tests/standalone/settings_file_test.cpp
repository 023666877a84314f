#include <gtest/gtest.h>
#include <sys/wait.h>

#include "app/standalone/device_settings.h"
#include "standalone_test_support.h"

// settings.ini as the user finds it after a launch: created on first launch, filled in when
// keys are missing, names kept exactly, and a file that cannot be used left untouched.
namespace oblanto::app {
namespace {

using testing::DiagnosticCapture;
using testing::readFile;
using testing::TempFolder;
using testing::writeFile;

const char* const kDefaultFile =
    "[audio]\ndriver=0\nindev=Default Device\noutdev=Default Device\nin1=1\nin2=2\nout1=1\nout2=2\n"
    "buffer=512\nsr=44100\n\n[midi]\nindev=off\noutdev=off\ninchan=0\noutchan=0\n";

TEST(SettingsFile, FirstLaunchCreatesTheFolderAndEveryKey) {
  TempFolder tmp;
  setenv("XDG_CONFIG_HOME", (tmp / "config").c_str(), 1);  // a folder that does not exist yet
  EXPECT_EQ(SettingsFile::defaultFolder(), tmp / "config/OblantoMiravelle/");
  SettingsFile file(SettingsFile::defaultFolder());
  const DeviceSettings s = file.load();
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(s, DeviceSettings{});
  EXPECT_EQ(readFile(tmp / "config/OblantoMiravelle/settings.ini"), kDefaultFile);
}

TEST(SettingsFile, WithoutXdgConfigHomeTheFolderIsInDotConfig) {
  const char* old = getenv("XDG_CONFIG_HOME");
  const std::string saved = old ? old : "";
  unsetenv("XDG_CONFIG_HOME");
  const std::string home = getenv("HOME") ? getenv("HOME") : "/tmp";
  EXPECT_EQ(SettingsFile::defaultFolder(), home + "/.config/OblantoMiravelle/");
  if (old) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

TEST(SettingsFile, MissingKeysTakeTheirFallbacksAndTheFileIsRewrittenWhole) {
  TempFolder tmp;
  SettingsFile file(tmp.path());
  writeFile(file.path(), "[audio]\nsr=48000\n");
  const DeviceSettings s = file.load();
  EXPECT_EQ(s.sampleRate, 48000);
  EXPECT_EQ(s.audioInputDevice, "Built-in Input");
  EXPECT_EQ(s.audioOutputDevice, "Built-in Output");
  EXPECT_EQ(s.midiInputPort, "no input");
  EXPECT_EQ(s.midiOutputPort, "no output");
  EXPECT_EQ(s.bufferSize, 512);
  EXPECT_EQ(s.driverType, 0);
  EXPECT_EQ(readFile(file.path()),
            "[audio]\ndriver=0\nindev=Built-in Input\noutdev=Built-in Output\nin1=1\nin2=2\nout1=1\nout2=2\n"
            "buffer=512\nsr=48000\n\n[midi]\nindev=no input\noutdev=no output\ninchan=0\noutchan=0\n");
}

TEST(SettingsFile, DeviceNamesAndNumbersSurviveARoundTrip) {
  TempFolder tmp;
  DiagnosticCapture diag;
  DeviceSettings s;
  s.audioInputDevice = "hw:CARD=PCH,DEV=0";
  s.audioOutputDevice = "Focusrite Scarlett 2i2, USB Audio ; Gerät #1 = «Ausgang» 立体声";
  s.midiInputPort = "Digital Piano:Digital Piano MIDI 1 28:0";
  s.midiOutputPort = std::string(700, 'x') + ":port,1";
  s.driverType = 2;
  s.sampleRate = 96000;
  s.bufferSize = 300;  // not one of the list's sizes: kept as it is
  s.midiInputChannel = 16;
  s.output1 = 3;
  s.output2 = 4;
  s.input1 = -1;  // written as an unsigned number, read back as the same value
  {
    SettingsFile file(tmp.path());
    ASSERT_TRUE(file.save(s));
  }
  SettingsFile again(tmp.path());
  EXPECT_EQ(again.load(), s);
  EXPECT_EQ(diag.text(), "");
  EXPECT_NE(readFile(again.path()).find("buffer=300\n"), std::string::npos);
  EXPECT_NE(readFile(again.path()).find("in1=4294967295\n"), std::string::npos);
}

// Files that are not usable settings: the program starts with the default devices, says
// which file and why, and does not replace the file until the user chooses devices.
TEST(SettingsFile, AnUnusableFileGivesDefaultsAMessageAndIsLeftAlone) {
  const std::string binary("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe", 18);
  struct Case {
    const char* what;
    std::string content;  // empty: settings.ini is a folder
    const char* says;
  };
  const Case cases[] = {
      {"binary", binary, "it is not a text file"},
      {"cut in a key", "[audio]\ndriver=1\nindev=system\nou", "line 4 is not a setting"},
      {"cut in a section", "[audio]\ndriver=1\n[mi", "line 3 is not a setting"},
      {"number that is not one", "[audio]\nbuffer=12x\n", "[audio] buffer is not a number"},
      {"invalid UTF-8", "[audio]\nindev=\xc3\x28\n", "it is not a text file"},
      {"a folder", "", "is a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder tmp;
    SettingsFile file(tmp.path());
    if (c.content.empty()) {
      ASSERT_EQ(mkdir(file.path().c_str(), 0755), 0);
    } else {
      writeFile(file.path(), c.content);
    }
    DiagnosticCapture diag;
    const DeviceSettings s = file.load();
    EXPECT_EQ(s, DeviceSettings{});
    EXPECT_NE(diag.text().find(file.path()), std::string::npos) << diag.text();
    EXPECT_NE(diag.text().find(c.says), std::string::npos) << diag.text();
    EXPECT_TRUE(file.fileProtected());
    // An automatic save (a port switched off, a default substituted) leaves it alone.
    EXPECT_FALSE(file.save(DeviceSettings{}));
    if (c.content.empty()) {
      struct stat st {};
      ASSERT_EQ(stat(file.path().c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_FALSE(file.save(DeviceSettings{}, SettingsFile::Why::UserChoice));
    } else {
      EXPECT_EQ(readFile(file.path()), c.content);
      // The user's own choice replaces it.
      EXPECT_TRUE(file.save(DeviceSettings{}, SettingsFile::Why::UserChoice));
      EXPECT_EQ(readFile(file.path()), kDefaultFile);
    }
  }
}

TEST(SettingsFile, AFolderThatCannotBeMadeGivesDefaultsAndAMessage) {
  TempFolder tmp;
  writeFile(tmp / "config", "a file where the folder should be");
  SettingsFile file(tmp / "config/OblantoMiravelle");
  DiagnosticCapture diag;
  EXPECT_EQ(file.load(), DeviceSettings{});
  EXPECT_NE(diag.text().find("cannot create the settings folder " + (tmp / "config/OblantoMiravelle/")),
            std::string::npos)
      << diag.text();
  EXPECT_FALSE(file.save(DeviceSettings{}));
  EXPECT_EQ(readFile(tmp / "config"), "a file where the folder should be");
}

// A folder the user may read but not write: the file's choice is used, saving fails with a
// message, and the file stays as it was. Root may write anywhere, so the check runs in a
// child process as an ordinary user.
TEST(SettingsFile, AnUnwritableFolderKeepsTheFileAndSaysSo) {
  TempFolder tmp;
  const std::string folder = tmp / "ro";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string text = "[audio]\ndriver=1\noutdev=system\n";
  writeFile(folder + "/settings.ini", text);
  chmod((folder + "/settings.ini").c_str(), 0644);
  chmod(tmp.path().c_str(), 0755);
  chmod(folder.c_str(), 0555);

  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeFds[0]);
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    std::string captured;
    app::setDiagnosticSink([&](const std::string& t) { captured += t; });
    SettingsFile file(folder);
    const DeviceSettings s = file.load();
    const bool saved = file.save(s, SettingsFile::Why::UserChoice);
    const std::string report = std::to_string(s.driverType) + "|" + s.audioOutputDevice + "|" +
                               (saved ? "saved" : "refused") + "|" + captured;
    [[maybe_unused]] ssize_t n = write(pipeFds[1], report.data(), report.size());
    _exit(0);
  }
  close(pipeFds[1]);
  std::string report;
  char buf[4096];
  for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(report.substr(0, report.find('|', report.find('|', report.find('|') + 1) + 1)), "1|system|refused")
      << report;
  EXPECT_NE(report.find("cannot save " + folder + "/settings.ini: Permission denied"), std::string::npos) << report;
  EXPECT_EQ(readFile(folder + "/settings.ini"), text);
}

}  // namespace
}  // namespace oblanto::app
