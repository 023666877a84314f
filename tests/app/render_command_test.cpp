/*
 * Runs the render command in-process with a fake instrument and checks what a shell user would
 * see: exit code, both output streams and the files left on disk. The run helper turns a list of
 * arguments into one command call and collects the results in a CommandRun, whose count of
 * instruments made tells whether a refusal came before any rendering began. Inputs are small MIDI
 * files built in memory or seed files from the test data folder. Scratch folders hold the outputs,
 * so a leftover file shows up in their listing.
 */
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "app/render/loudness_meter.h"
#include "app/render/render_command.h"
#include "app/render/render_options.h"
#include "app_test_support.h"
#include "audio_read_back.h"

namespace oblanto {
namespace {

// The stream was just written to, so it has to be flushed and rewound before the reads; otherwise
// they would start at the end and return nothing.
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

// The argument strings are held by value because argv only points into them and they must outlive
// the command. The create function counts its calls through a reference to the result, which works
// because the command finishes before this function returns. Each instrument made gets its own
// copy of the signal, so a second render pass hears the same samples as the first. With no signal
// given, the fake plays its default ramp.
CommandRun run(std::vector<std::string> args, std::function<double(int64_t, int)> signal = {}) {
  CommandRun r;
  std::vector<const char*> argv = {"oblanto-render"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  RenderInstrument instrument;
  instrument.create = [&r, signal] {
    ++r.instrumentsMade;
    auto fake = std::make_unique<test::FakeInstrument>();
    fake->signal = signal;
    return fake;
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

// Counts newlines, so a last line without one is not counted; tests that expect 1 also check that
// the message is terminated.
int lines(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

std::string formatted(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// At 480 ticks per quarter note and 120 beats per minute, tick 480 falls at 0.5 s. Tests rely on
// that: with a tail of 0.25 s at 8000 Hz the render has (0.5 + 0.25) * 8000 = 6000 frames.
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
  // The leading newline in the search makes sure the loudness starts a line of its own.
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
  // Samples are interleaved, so frame 5999 has its left value at index 11998 and its right value
  // after it. One 24-bit step is about 1.2e-7, well inside the tolerance.
  EXPECT_NEAR(s[2 * 5999], 5999e-6, 1e-6);  // the fake instrument's ramp
  EXPECT_NEAR(s[2 * 5999 + 1], -5999e-6, 1e-6);
  // The input and the output, with no temporary file left beside them.
  EXPECT_EQ(dir.entries().size(), 2u);
}

TEST(RenderCommand, DefaultOutputIsTheInputNameInTheCurrentFolder) {
  test::ScratchDir dir;
  const std::string in = dir.write("song.mid", smallFile());
  // The input lies in another folder than the current one, which shows that the default output
  // follows the current folder and not the input's place.
  test::ScratchDir cwd;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(cwd.path);
  const CommandRun quiet = run({in, "--quiet", "--rate", "8000", "--tail", "0"});
  const CommandRun demo = run({"--quiet", "--rate", "8000", "--tail", "0"});
  // The current folder belongs to the whole process, so it is put back before any check runs.
  // Later tests may look up seed files by a relative path, which would fail from the scratch
  // folder.
  std::filesystem::current_path(previous);
  EXPECT_EQ(quiet.exitCode, kExitOk) << quiet.err;
  EXPECT_EQ(quiet.out, "");  // --quiet: no summary
  EXPECT_EQ(demo.exitCode, kExitOk) << demo.err;
  std::vector<std::string> names = cwd.entries();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"oblanto-demo.wav", "song.wav"}));
}

TEST(RenderCommand, BadArgumentsExitWithTwoAndAUsageLine) {
  // A rate out of range, an output type that is not supported, an unknown parameter and an unknown
  // option. The file a.mid is never created here, yet the exit code is that of bad arguments, so
  // the arguments are judged before the input is opened.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--rate", "100"}, {"a.mid", "b.ogg"}, {"--set", "Nope=1"}, {"--bogus"}}) {
    const CommandRun r = run(args);
    EXPECT_EQ(r.exitCode, kExitBadArguments) << args[0];
    // One line for the error and one for the usage.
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
  // These are 14 bytes, as many as a standard MIDI header chunk, so the file is not merely too
  // short to hold a header.
  const std::string notMidi = dir.write("notes.txt", {'h', 'e', 'l', 'l', 'o', ' ', 'p', 'i', 'a', 'n', 'o', ' ', '!', '!'});
  test::Bytes cut = smallFile();
  // Dropping bytes at the end leaves the track chunk's stated length larger than the data that
  // follows it.
  cut.resize(cut.size() - 5);
  const std::string truncated = dir.write("cut.mid", cut);
  const std::string out = dir.file("out.wav");
  // Each case pairs the arguments with the path that the message must name. In the last one the
  // input is good and the output folder is missing, so the output path is expected.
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
  // After four failed runs the folder holds just the three inputs written above, so no partial or
  // temporary output stayed behind.
  std::vector<std::string> names = dir.entries();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"cut.mid", "good.mid", "notes.txt"}));
}

TEST(RenderCommand, AnInterruptedRenderLeavesNoOutput) {
  test::ScratchDir dir;
  // The flag is set before the command starts, so the outcome does not depend on timing.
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
  // The single path ends in .wav and names no existing file, yet the run gets as far as being
  // interrupted: it is taken as the output, with no input file needed.
  std::vector<const char*> argv = {"oblanto-render", outPath.c_str()};
  EXPECT_EQ(runRenderCommand(2, argv.data(), instrument, console), kExitInterrupted);
  EXPECT_NE(contents(err).find("interrupted"), std::string::npos);
  EXPECT_TRUE(dir.entries().empty());
  std::fclose(err);
  std::fclose(out);
}

}  // namespace
}  // namespace oblanto

namespace oblanto {
namespace {

// Without the environment variable the path is relative, so the tests must then run from the
// folder that contains tests/data.
std::string seedFile(const std::string& name) {
  const char* data = std::getenv("OBLANTO_TEST_DATA");
  return std::string(data ? data : "tests/data") + "/midi/" + name;
}


// Every hostile seed ends in a render or in exit 1 with one line naming the file; a render
// that would take years is refused with exit 2 before anything is made.
TEST(RenderCommand, HostileInputsEndInOneLineOrARender) {
  struct Case {
    const char* file;
    int exitCode;
    int errLines;  // errors and warnings
  };
  const Case cases[] = {
      {"sysex_continuation.mid", kExitOk, 0},
      {"data_after_sysex.mid", kExitOk, 0},
      {"data_after_sysex_without_status.mid", kExitFileError, 1},
      {"deltas_past_int_max.mid", kExitBadArguments, 1},
      {"unknown_chunk_before_track.mid", kExitOk, 0},
      {"short_set_tempo.mid", kExitOk, 1},
      {"extra_track_chunk.mid", kExitOk, 1},
      {"smpte_timing.mid", kExitOk, 0},
      {"chunk_runs_past_the_end.mid", kExitFileError, 1},
      {"five_byte_length.mid", kExitFileError, 1},
      {"sysex_runs_past_the_track.mid", kExitFileError, 1},
      {"huge_header_length.mid", kExitFileError, 1},
      {"543_days.mid", kExitBadArguments, 1},
      {"many_tracks.mid", kExitOk, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    test::ScratchDir dir;
    const std::string out = dir.file("out.wav");
    const CommandRun r = run({seedFile(c.file), out, "--rate", "8000", "--tail", "0.1"});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    // A refused render prints one line and no usage line, even when it shares its exit code with
    // bad arguments, which print two. The two seeds that exit well with one line still render, and
    // the line is a warning.
    EXPECT_EQ(lines(r.err), c.errLines) << r.err;
    if (c.exitCode != kExitOk) {
      EXPECT_NE(r.err.find(seedFile(c.file)), std::string::npos) << r.err;
      EXPECT_EQ(r.instrumentsMade, 0);
      EXPECT_TRUE(dir.entries().empty());
    } else {
      EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.wav"});
      // The tail alone gives 0.1 * 8000 = 800 frames, so even a seed without notes has audio to
      // write.
      EXPECT_GT(test::readBack(out).info.frames, 0);
    }
  }
}

TEST(RenderCommand, ARenderLongerThanTheLimitIsRefusedBeforeRendering) {
  test::ScratchDir dir;
  const std::string in = dir.write("tune.mid", smallFile());  // 0.5 s of events
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string message;
  };
  // The limit covers the tail and is inclusive: 0.5 + 0.25 = 0.75 s fails against 0.7 but passes
  // against 0.75. The message rounds, so 0.75 s appears as 0.8 s and as 1 s in the brackets. For
  // the long file, 46912497 s is 542 days and 83697 s over, which is 23 whole hours. Cases without
  // --max-length meet the default of 21600 s.
  const std::vector<Case> cases = {
      {{seedFile("543_days.mid")}, kExitBadArguments,
       seedFile("543_days.mid") + ": the render would last 542 days 23 h (46912497 s), longer than --max-length 21600 s"},
      {{in, "--tail", "0.25", "--max-length", "0.7"}, kExitBadArguments,
       in + ": the render would last 0.8 s (1 s), longer than --max-length 0.7 s"},
      {{in, "--tail", "0.25", "--max-length", "0.75"}, kExitOk, ""},
      {{in, "--tail", "3600"}, kExitOk, ""},  // an hour and a half second: within six hours
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    test::ScratchDir outDir;
    std::vector<std::string> args = c.args;
    // The output path must come second, right after the input, because both are positional. The
    // low rate keeps the hour-long case down to about 29 million frames.
    args.insert(args.begin() + 1, outDir.file("out.wav"));
    args.insert(args.end(), {"--rate", "8000"});
    const CommandRun r = run(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (c.exitCode == kExitOk) {
      EXPECT_EQ(r.instrumentsMade, 1);
      continue;
    }
    EXPECT_EQ(r.err, "oblanto-render: " + c.message + "\n");
    EXPECT_EQ(r.instrumentsMade, 0);
    EXPECT_TRUE(outDir.entries().empty());
  }
}

TEST(RenderCommand, AnEmptyRenderIsAValidWavButNoFlac) {
  test::ScratchDir dir;
  // The track has a tempo and an end mark at tick 960 but no events. The end mark does not
  // lengthen the render, so with no tail there are 0 frames.
  const std::string in = dir.write("silent.mid", test::buildSmf({test::TrackBuilder().tempo(0, 100).end(960)}));
  const CommandRun wav = run({in, dir.file("empty.wav"), "--tail", "0"});
  EXPECT_EQ(wav.exitCode, kExitOk) << wav.err;
  const test::ReadBack got = test::readBack(dir.file("empty.wav"));
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.info.frames, 0);
  EXPECT_EQ(got.info.channels, 2);

  const CommandRun flac = run({in, dir.file("empty.flac"), "--tail", "0"});
  // The refusal depends on the output type, since the same input and tail just gave a valid WAV.
  // It names the output path, not the input.
  EXPECT_EQ(flac.exitCode, kExitBadArguments);
  EXPECT_EQ(lines(flac.err), 1) << flac.err;
  EXPECT_NE(flac.err.find(dir.file("empty.flac") + ": nothing to render"), std::string::npos) << flac.err;
  EXPECT_FALSE(std::filesystem::exists(dir.file("empty.flac")));
}

TEST(RenderCommand, SamplesThatReachTheSoftClipperAreCountedAndWarnedOf) {
  struct Case {
    double level;  // of frames 100..199 in the left channel; silence elsewhere
    std::string warning;
  };
  // The comparison is strict and uses the magnitude: 0.99 is not counted, while 0.995 and -0.999
  // are. The burst is 100 frames in one channel, hence 100 samples and not 200. The warning leaves
  // the exit code at success.
  const Case cases[] = {
      {0.99, ""},  // the knee itself passes unbent
      {0.995, "oblanto-render: warning: 100 samples reached the instrument's soft clipper and are distorted; "
              "turn Volume down\n"},
      {-0.999, "oblanto-render: warning: 100 samples reached the instrument's soft clipper and are distorted; "
               "turn Volume down\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    test::ScratchDir dir;
    const std::string in = dir.write("tune.mid", smallFile());
    const double level = c.level;
    const CommandRun r = run({in, dir.file("out.wav"), "--rate", "8000", "--tail", "0"},
                             [level](int64_t frame, int channel) {
                               return channel == 0 && frame >= 100 && frame < 200 ? level : 0.0;
                             });
    EXPECT_EQ(r.exitCode, kExitOk);
    EXPECT_EQ(r.err, c.warning);
  }
}

// --normalize renders twice, measures the first and writes the second scaled; the file itself
// reads at the target loudness unless the -1 dBTP true-peak limit holds it back.
TEST(RenderCommand, NormalizeReachesTheTargetUnlessTheTruePeakLimitHoldsItBack) {
  struct Case {
    double targetLufs;
    bool peakLimited;
  };
  // A sine's loudness is about its peak level: -0.5 LUFS would need a -0.5 dBTP peak.
  const Case cases[] = {{-30.0, false}, {-16.0, false}, {-0.5, true}};
  // A peak of 0.05 is about -26 dB, so the -1 dBTP limit allows a gain of about 25 dB. The targets
  // -30 and -16 need less than that; -0.5 needs more, and the gain stops at the limit.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.targetLufs);
    test::ScratchDir dir;
    const std::string in = dir.write("tune.mid", smallFile());
    const std::string out = dir.file("out.wav");
    // A 997 Hz tone at 0.05 in both channels, about -23 LUFS.
    const CommandRun r = run({in, out, "--tail", "2.5", "--normalize", formatted(c.targetLufs)},
                             [](int64_t frame, int) { return 0.05 * std::sin(2.0 * M_PI * 997.0 * frame / 48000.0); });
    ASSERT_EQ(r.exitCode, kExitOk) << r.err;
    // Each pass gets a fresh instrument, so the second starts from the same state as the first and
    // the gain measured on one fits the other.
    EXPECT_EQ(r.instrumentsMade, 2);
    const test::ReadBack got = test::readBack(out);
    ASSERT_EQ(got.info.frames, 3 * 48000);
    // The loudness is measured again from the written file, so the check does not rest on the
    // command's own figures. The meter takes one array per channel, while the file is interleaved.
    LoudnessMeter meter;
    ASSERT_TRUE(meter.prepare(48000, 2));
    std::vector<double> left(static_cast<size_t>(got.info.frames)), right(left.size());
    for (size_t i = 0; i < left.size(); ++i) {
      left[i] = got.samples[2 * i];
      right[i] = got.samples[2 * i + 1];
    }
    const double* channels[2] = {left.data(), right.data()};
    meter.add(channels, static_cast<int>(left.size()));
    if (c.peakLimited) {
      EXPECT_LE(meter.truePeakDb(), -1.0);
      // The lower bound shows that the gain went right up to the limit and was not simply left
      // small.
      EXPECT_GT(meter.truePeakDb(), -1.1);
      EXPECT_LT(meter.integratedLufs(), c.targetLufs - 0.5);
      EXPECT_NE(r.out.find("held back by the -1 dBTP true-peak limit"), std::string::npos) << r.out;
    } else {
      EXPECT_NEAR(meter.integratedLufs(), c.targetLufs, 0.05);
      EXPECT_EQ(r.out.find("held back"), std::string::npos) << r.out;
    }
    EXPECT_NE(r.out.find(c.targetLufs < -23.0 ? "normalized by -" : "normalized by +"), std::string::npos) << r.out;
    // The summary must report the loudness of the scaled file; the figure from the first pass
    // would not match.
    char expected[64];
    std::snprintf(expected, sizeof expected, "loudness %.1f LUFS integrated", meter.integratedLufs());
    EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace oblanto
