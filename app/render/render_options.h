#pragma once

#include <string>
#include <utility>
#include <vector>

// Command-line options of oblanto-render.
namespace oblanto {

enum class AudioFileFormat { Wav, Flac };

inline constexpr int kExitOk = 0;
inline constexpr int kExitFileError = 1;
inline constexpr int kExitBadArguments = 2;   // also: a render longer than --max-length
inline constexpr int kExitInterrupted = 130;  // stopped by a signal (Ctrl-C, SIGTERM, SIGHUP, ...)

inline constexpr int kMinRenderRate = 8000;
inline constexpr int kMaxRenderRate = 384000;
inline constexpr double kMaxTailSeconds = 3600.0;
inline constexpr double kDefaultMaxLengthSeconds = 21600.0;  // six hours
inline constexpr double kLargestMaxLengthSeconds = 1.0e6;
inline constexpr double kMinNormalizeLufs = -70.0;
inline constexpr double kMaxNormalizeLufs = 0.0;
inline constexpr double kNormalizeTruePeakDb = -1.0;  // --normalize never lets the true peak pass this

struct RenderOptions {
  std::string inputPath;   // empty: the built-in demo piece
  std::string outputPath;  // always filled in by parseRenderOptions
  AudioFileFormat format = AudioFileFormat::Wav;
  int sampleRate = 48000;
  int preset = -1;  // -1: no preset, parameters stay at their defaults
  std::vector<std::pair<int, double>> parameterValues;  // (parameter index, plain value), in order
  double tailSeconds = 4.0;
  double maxLengthSeconds = kDefaultMaxLengthSeconds;  // longer renders are refused before rendering
  bool normalize = false;
  double normalizeLufs = -16.0;  // the integrated loudness --normalize aims at
  bool quiet = false;
  bool help = false;
  bool version = false;
};

struct ParsedOptions {
  RenderOptions options;
  bool ok = false;
  std::string error;  // one line, set when !ok
};

// Parses argv[1..argc-1]. A lone positional argument ending in .wav or .flac names the
// output of a demo render; otherwise the first positional is the input, the second the output.
ParsedOptions parseRenderOptions(int argc, const char* const* argv);

// "Usage: oblanto-render [INPUT.mid] ..." on one line, and the longer help text; every line
// of both fits an 80-column terminal.
std::string renderUsageLine();
std::string renderHelpText();
// "oblanto-render (Oblanto Miravelle) <version>" on one line.
std::string renderVersionText();

// The default output for an input: its file name with the extension replaced by ".wav", in
// the current folder; "oblanto-demo.wav" for the demo piece.
std::string defaultOutputPath(const std::string& inputPath);

// The format an output path asks for through its extension (case-insensitive); false for any
// other extension.
bool audioFormatForPath(const std::string& path, AudioFileFormat& format);

}  // namespace oblanto
