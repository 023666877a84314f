/*
 * Feeds argument lists to the render command-line parser and compares what comes back with
 * expected options or error text. Tests go through parse(), which builds the argv array; accepted
 * lines must set ok before their options are compared, rejected ones must clear it and carry a
 * telling fragment in error. Parameter ranges and names come from kParamSpecs, so a changed table
 * is tested without edits here. The help, usage and version texts are checked as plain strings,
 * with displayColumns() measuring their width. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/render/render_options.h"
#include "core/param_table.h"

namespace oblanto {
namespace {

ParsedOptions parse(std::vector<std::string> args) {
  // The program name fills argv[0], so an empty list still gives an argc of 1.
  std::vector<const char*> argv = {"oblanto-render"};
  // The loop variable must be a reference: c_str() of a per-iteration copy would dangle before the
  // parser reads it. The strings belong to the by-value parameter and outlive the call.
  for (const std::string& a : args) argv.push_back(a.c_str());
  return parseRenderOptions(static_cast<int>(argv.size()), argv.data());
}

// Rows are brace-initialised by position, so the field order must match the table. An option left
// out of args is expected at its default: rate 48000, preset -1, tail 4.0, quiet false.
struct GoodCase {
  std::vector<std::string> args;
  std::string input, output;
  AudioFileFormat format;
  int rate, preset;
  double tail;
  bool quiet;
};

TEST(RenderOptions, AcceptsWellFormedCommandLines) {
  // With one name the output is derived from the input: "song.mid" gives "song.wav", and "noext"
  // just gains ".wav". A lone "demo-out.flac" is instead taken as the output, leaving the input
  // empty. After "--" a leading dash no longer marks an option, so "-odd.mid" is a file.
  const std::vector<GoodCase> cases = {
      {{}, "", "oblanto-demo.wav", AudioFileFormat::Wav, 48000, -1, 4.0, false},
      {{"song.mid"}, "song.mid", "song.wav", AudioFileFormat::Wav, 48000, -1, 4.0, false},
      {{"dir/sub/Song.MID", "out.flac"}, "dir/sub/Song.MID", "out.flac", AudioFileFormat::Flac, 48000, -1, 4.0, false},
      {{"/abs/tune.midi", "x/y.WAV"}, "/abs/tune.midi", "x/y.WAV", AudioFileFormat::Wav, 48000, -1, 4.0, false},
      {{"noext"}, "noext", "noext.wav", AudioFileFormat::Wav, 48000, -1, 4.0, false},
      {{"demo-out.flac"}, "", "demo-out.flac", AudioFileFormat::Flac, 48000, -1, 4.0, false},
      {{"a.mid", "--rate", "8000"}, "a.mid", "a.wav", AudioFileFormat::Wav, 8000, -1, 4.0, false},
      {{"--rate=384000", "a.mid"}, "a.mid", "a.wav", AudioFileFormat::Wav, 384000, -1, 4.0, false},
      {{"--preset", "1", "--tail", "0", "--quiet"}, "", "oblanto-demo.wav", AudioFileFormat::Wav, 48000, 1, 0.0, true},
      {{"--tail=2.5", "--preset=0"}, "", "oblanto-demo.wav", AudioFileFormat::Wav, 48000, 0, 2.5, false},
      {{"--", "-odd.mid"}, "-odd.mid", "-odd.wav", AudioFileFormat::Wav, 48000, -1, 4.0, false},
  };
  for (const GoodCase& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const ParsedOptions p = parse(c.args);
    // Options are compared only after a successful parse; a rejected row ends the whole test, and
    // the trace tells which row it was.
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.options.inputPath, c.input);
    EXPECT_EQ(p.options.outputPath, c.output);
    EXPECT_EQ(p.options.format, c.format);
    EXPECT_EQ(p.options.sampleRate, c.rate);
    EXPECT_EQ(p.options.preset, c.preset);
    // Exact comparison works because 0, 2.5 and 4 have exact binary representations.
    EXPECT_EQ(p.options.tailSeconds, c.tail);
    EXPECT_EQ(p.options.quiet, c.quiet);
  }
}

TEST(RenderOptions, SetValuesKeepTheirOrderAndResolveIdentifiers) {
  const ParsedOptions p =
      parse({"--set", "ReverbWet=60", "--set=FilterCutoff=1200.5", "--set", "mode=0", "--set", "ReverbWet=10"});
  ASSERT_TRUE(p.ok) << p.error;
  // Repeated names are not merged: ReverbWet stays in the list as 60 and again as 10. The
  // lower-case "mode" must resolve to kMode, so the lookup ignores case there.
  const std::vector<std::pair<int, double>> expected = {
      {kReverbWet, 60.0}, {kFilterCutoff, 1200.5}, {kMode, 0.0}, {kReverbWet, 10.0}};
  EXPECT_EQ(p.options.parameterValues, expected);
}

TEST(RenderOptions, RangeEdgesOfEveryParameterAreAccepted) {
  for (int i = 0; i < kNumParams; ++i) {
    const ParamSpec& s = kParamSpecs[i];
    for (double v : {s.minValue, s.maxValue}) {
      // A %.17g number takes at most 24 characters, so with the equals sign and terminator 38
      // remain for the identifier.
      char arg[64];
      // Seventeen significant digits bring a double back bit for bit, which the exact comparison
      // of the parsed value relies on.
      std::snprintf(arg, sizeof arg, "%s=%.17g", s.identifier, v);
      const ParsedOptions p = parse({"--set", arg});
      ASSERT_TRUE(p.ok) << arg << ": " << p.error;
      // Must be an ASSERT, since the next lines index element 0.
      ASSERT_EQ(p.options.parameterValues.size(), 1u);
      EXPECT_EQ(p.options.parameterValues[0].first, i);
      EXPECT_EQ(p.options.parameterValues[0].second, v);
    }
  }
}

TEST(RenderOptions, RejectsBadArgumentsWithAMessage) {
  // Each row pairs a command line with text its error must contain. Numeric rows sit just past
  // accepted limits: 7999 and 384001 against 8000 and 384000. Values with trailing text, such as
  // "4s", must fail as a whole instead of being read as 4.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--rate", "7999"}, "--rate"},
      {{"--rate", "384001"}, "--rate"},
      {{"--rate", "44100.5"}, "--rate"},
      {{"--rate", "fast"}, "--rate"},
      {{"--rate"}, "--rate needs a value"},
      {{"--preset", "2"}, "--preset"},
      {{"--preset", "-1"}, "--preset"},
      {{"--tail", "-1"}, "--tail"},
      {{"--tail", "nan"}, "--tail"},
      {{"--tail", "inf"}, "--tail"},
      {{"--tail", "4s"}, "--tail"},
      {{"--set", "ReverbWet"}, "NAME=VALUE"},
      {{"--set", "=3"}, "NAME=VALUE"},
      {{"--set", "Loudness=3"}, "unknown parameter 'Loudness'"},
      {{"--set", "ReverbWet=101"}, "outside 0..100"},
      {{"--set", "Volume=-30"}, "outside -24..18"},
      {{"--set", "ReverbWet=abc"}, "not a number"},
      {{"--set", "Mode=0.5"}, "whole number"},
      {{"--quiet=yes"}, "takes no value"},
      {{"--loud"}, "unknown option '--loud'"},
      {{"a.mid", "b.mp3"}, "must end in .wav or .flac"},
      {{"a.mid", "b"}, "must end in .wav or .flac"},
      {{"a.mid", "b.wav", "c.wav"}, "too many arguments"},
      {{""}, "empty file name"},
  };
  for (const auto& [args, fragment] : cases) {
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    SCOPED_TRACE(joined);
    const ParsedOptions p = parse(args);
    EXPECT_FALSE(p.ok);
    EXPECT_NE(p.error.find(fragment), std::string::npos) << p.error;
    // Even a trailing newline in the message fails this.
    EXPECT_EQ(p.error.find('\n'), std::string::npos) << "one line";
  }
}

TEST(RenderOptions, HelpWinsOverEverythingElse) {
  for (const char* flag : {"--help", "-h"}) {
    // The flag stands between two names because "b.mp3" alone would be an error; help must win
    // even over a bad argument that follows it.
    const ParsedOptions p = parse({"a.mid", flag, "b.mp3"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_TRUE(p.options.help);
  }
  const std::string help = renderHelpText();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(help.rfind(renderUsageLine(), 0), 0u);
  for (int i = 0; i < kNumParams; ++i) EXPECT_NE(help.find(kParamSpecs[i].identifier), std::string::npos);
}

}  // namespace
}  // namespace oblanto

namespace oblanto {
namespace {

TEST(RenderOptions, LengthLimitLoudnessTargetAndVersion) {
  ParsedOptions p = parse({});
  ASSERT_TRUE(p.ok);
  // The default limit is six hours: 6 * 3600 = 21600 seconds.
  EXPECT_EQ(p.options.maxLengthSeconds, 21600.0);
  EXPECT_FALSE(p.options.normalize);

  p = parse({"--max-length", "36000", "--normalize=-16"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.options.maxLengthSeconds, 36000.0);
  EXPECT_TRUE(p.options.normalize);
  EXPECT_EQ(p.options.normalizeLufs, -16.0);

  // As with help, the version request must override the unusable output name.
  p = parse({"a.mid", "--version", "b.mp3"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_TRUE(p.options.version);

  const std::vector<std::pair<std::vector<std::string>, std::string>> bad = {
      {{"--max-length", "0"}, "--max-length expects seconds"},
      {{"--max-length", "-5"}, "--max-length expects seconds"},
      {{"--max-length", "1000001"}, "--max-length expects seconds"},
      {{"--max-length"}, "--max-length needs a value"},
      {{"--normalize", "3"}, "--normalize expects a loudness in LUFS, -70..0"},
      {{"--normalize", "-71"}, "--normalize expects"},
      {{"--normalize", "loud"}, "--normalize expects"},
      {{"--version=1"}, "takes no value"},
  };
  for (const auto& [args, fragment] : bad) {
    SCOPED_TRACE(args[0]);
    p = parse(args);
    EXPECT_FALSE(p.ok);
    EXPECT_NE(p.error.find(fragment), std::string::npos) << p.error;
  }
}

// Columns a line takes on a terminal: CJK characters take two.
int displayColumns(const std::string& line) {
  // Expects UTF-8 starting on a character boundary. The lead byte gives the length and top bits,
  // and each following byte adds six. For E4 B8 AD: 4, then 0x138, then 0x4E2D, which lies in the
  // first wide range and counts two columns.
  int columns = 0;
  for (size_t i = 0; i < line.size();) {
    const unsigned char b = static_cast<unsigned char>(line[i]);
    uint32_t cp = b;
    int length = 1;
    if (b >= 0xF0) {
      cp = b & 0x07, length = 4;
    } else if (b >= 0xE0) {
      cp = b & 0x0F, length = 3;
    } else if (b >= 0xC0) {
      cp = b & 0x1F, length = 2;
    }
    // The size check stops a character cut off at the end of the line from reading past it.
    for (int k = 1; k < length && i + k < line.size(); ++k) cp = (cp << 6) | (line[i + k] & 0x3F);
    columns += (cp >= 0x2E80 && cp <= 0xA4CF) || (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                       (cp >= 0xFF00 && cp <= 0xFF60)
                   ? 2
                   : 1;
    i += static_cast<size_t>(length);
  }
  return columns;
}

TEST(RenderOptions, HelpFitsEightyColumnsAndNamesModesPresetsAndExitCodes) {
  for (const std::string& text : {renderHelpText(), renderUsageLine() + "\n", renderVersionText()}) {
    size_t start = 0;
    while (start < text.size()) {
      const size_t end = text.find('\n', start);
      // On a last line without a newline, end is npos and the huge count is clamped by substr to
      // the rest of the text.
      const std::string line = text.substr(start, end - start);
      EXPECT_LT(displayColumns(line), 80) << line;  // the 80th column would wrap some terminals
      start = end == std::string::npos ? text.size() : end + 1;
    }
  }
  const std::string help = renderHelpText();
  // The spaces inside the fragments count too, so changing the help's column layout breaks these
  // matches.
  for (const char* fragment : {"0 PAD, 1 SOLO", "  0  Ember", "  1  Spring", "  130  interrupted", "  2    bad arguments",
                               "--max-length SECONDS", "--normalize LUFS", "--version"}) {
    EXPECT_NE(help.find(fragment), std::string::npos) << fragment;
  }
  // Pins the program name and major version 1 at the start of the text, leaving the rest of the
  // version free to change.
  EXPECT_EQ(renderVersionText().rfind("oblanto-render (Oblanto Miravelle) 1.", 0), 0u) << renderVersionText();
}

}  // namespace
}  // namespace oblanto
