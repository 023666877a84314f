#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdio>
#include <filesystem>

#include "app/render/render_command.h"
#include "app/render/render_options.h"
#include "app_test_support.h"

namespace oblanto {
namespace {

std::string contents(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, f)) s.append(buf, n);
  return s;
}

struct CommandRun {
  int exitCode = -1;
  std::string out, err;
  int instrumentsMade = 0;
  int blocks = 0;
};

CommandRun run(std::vector<std::string> args) {
  CommandRun r;
  std::vector<const char*> argv = {"oblanto-render"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  RenderInstrument instrument;
  instrument.create = [&r] {
    ++r.instrumentsMade;
    return std::make_unique<test::FakeInstrument>();
  };
  instrument.beforeFirstBlock = [&r](IPlugAPP& app) {
    r.blocks = static_cast<test::FakeInstrument&>(app).blocks;  // 0: nothing rendered yet
  };
  RenderConsole console;
  console.out = out;
  console.err = err;
  r.exitCode = runRenderCommand(static_cast<int>(argv.size()), argv.data(), instrument, console);
  r.out = contents(out);
  r.err = contents(err);
  std::fclose(out);
  std::fclose(err);
  return r;
}

int lines(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

test::Bytes smallFile() {
  test::TrackBuilder t;
  t.tempo(0, 120).event(0, {0x90, 60, 100}).event(480, {0x80, 60, 0}).end();  // last event at 0.5 s
  return test::buildSmf({t}, 480, 0);
}

TEST(RenderCommand, RendersAFileToTheNamedOutput) {
  test::ScratchDir dir;
  const std::string in = dir.write("tune.mid", smallFile());
  const std::string outPath = dir.file("tune.flac");
  const CommandRun r = run({in, outPath, "--rate", "8000", "--tail", "0.25"});
  ASSERT_EQ(r.exitCode, kExitOk) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.instrumentsMade, 1);
  EXPECT_EQ(lines(r.out), 3);
  EXPECT_NE(r.out.find("\nloudness"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("0.75 s of audio (6000 frames at 8000 Hz, 24-bit FLAC)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("real-time factor"), std::string::npos) << r.out;

  SF_INFO info{};
  SNDFILE* f = sf_open(outPath.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(info.frames, 6000);  // 0.5 s + 0.25 s at 8000 Hz
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.samplerate, 8000);
  std::vector<double> s(12000);
  sf_readf_double(f, s.data(), 6000);
  sf_close(f);
  EXPECT_NEAR(s[2 * 5999], 5999e-6, 1e-6);  // the fake instrument's ramp
  EXPECT_NEAR(s[2 * 5999 + 1], -5999e-6, 1e-6);
  EXPECT_EQ(dir.entries().size(), 2u);
}

TEST(RenderCommand, DefaultOutputIsTheInputNameInTheCurrentFolder) {
  test::ScratchDir dir;
  const std::string in = dir.write("song.mid", smallFile());
  test::ScratchDir cwd;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(cwd.path);
  const CommandRun quiet = run({in, "--quiet", "--rate", "8000", "--tail", "0"});
  const CommandRun demo = run({"--quiet", "--rate", "8000", "--tail", "0"});
  std::filesystem::current_path(previous);
  EXPECT_EQ(quiet.exitCode, kExitOk) << quiet.err;
  EXPECT_EQ(quiet.out, "");  // --quiet: no summary
  EXPECT_EQ(demo.exitCode, kExitOk) << demo.err;
  std::vector<std::string> names = cwd.entries();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"oblanto-demo.wav", "song.wav"}));
}

TEST(RenderCommand, BadArgumentsExitWithTwoAndAUsageLine) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--rate", "100"}, {"a.mid", "b.ogg"}, {"--set", "Nope=1"}, {"--bogus"}}) {
    const CommandRun r = run(args);
    EXPECT_EQ(r.exitCode, kExitBadArguments) << args[0];
    EXPECT_EQ(lines(r.err), 2) << r.err;
    EXPECT_EQ(r.err.rfind("oblanto-render: ", 0), 0u);
    EXPECT_NE(r.err.find(renderUsageLine()), std::string::npos);
    EXPECT_EQ(r.instrumentsMade, 0);
  }
  const CommandRun help = run({"--help"});
  EXPECT_EQ(help.exitCode, kExitOk);
  EXPECT_EQ(help.out, renderHelpText());
  EXPECT_EQ(help.instrumentsMade, 0);
}

TEST(RenderCommand, FileProblemsExitWithOneNameTheFileAndLeaveNoOutput) {
  test::ScratchDir dir;
  const std::string good = dir.write("good.mid", smallFile());
  const std::string notMidi = dir.write("notes.txt", {'h', 'e', 'l', 'l', 'o', ' ', 'p', 'i', 'a', 'n', 'o', ' ', '!', '!'});
  test::Bytes cut = smallFile();
  cut.resize(cut.size() - 5);
  const std::string truncated = dir.write("cut.mid", cut);
  const std::string out = dir.file("out.wav");
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{dir.file("absent.mid"), out}, dir.file("absent.mid")},
      {{notMidi, out}, notMidi},
      {{truncated, out}, truncated},
      {{good, dir.file("no/such/folder/out.wav")}, dir.file("no/such/folder/out.wav")},
  };
  for (const auto& [args, named] : cases) {
    SCOPED_TRACE(args[0]);
    const CommandRun r = run(args);
    EXPECT_EQ(r.exitCode, kExitFileError);
    EXPECT_EQ(lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  std::vector<std::string> names = dir.entries();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"cut.mid", "good.mid", "notes.txt"}));
}

TEST(RenderCommand, AnInterruptedRenderLeavesNoOutput) {
  test::ScratchDir dir;
  std::atomic<bool> cancel{true};
  std::FILE* err = std::tmpfile();
  std::FILE* out = std::tmpfile();
  RenderInstrument instrument;
  instrument.create = [] { return std::make_unique<test::FakeInstrument>(); };
  RenderConsole console;
  console.out = out;
  console.err = err;
  console.cancel = &cancel;
  const std::string outPath = dir.file("stopped.wav");
  std::vector<const char*> argv = {"oblanto-render", outPath.c_str()};
  EXPECT_EQ(runRenderCommand(2, argv.data(), instrument, console), kExitInterrupted);
  EXPECT_NE(contents(err).find("interrupted"), std::string::npos);
  EXPECT_TRUE(dir.entries().empty());
  std::fclose(err);
  std::fclose(out);
}

}  // namespace
}  // namespace oblanto
