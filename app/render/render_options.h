#pragma once

#include <string>
#include <utility>
#include <vector>

// Command-line options of oblanto-render.
namespace oblanto {

enum class AudioFileFormat { Wav, Flac };

struct RenderOptions {
  std::string inputPath;   // empty: the built-in demo piece
  std::string outputPath;  // always filled in by parseRenderOptions
  AudioFileFormat format = AudioFileFormat::Wav;
  int sampleRate = 48000;
  int preset = -1;  // -1: no preset, parameters stay at their defaults
  std::vector<std::pair<int, double>> parameterValues;  // (parameter index, plain value), in order
  double tailSeconds = 4.0;
  bool quiet = false;
  bool help = false;
};

inline constexpr int kExitOk = 0;
inline constexpr int kExitFileError = 1;
inline constexpr int kExitBadArguments = 2;
inline constexpr int kExitInterrupted = 130;  // stopped by SIGINT or SIGTERM

inline constexpr int kMinRenderRate = 8000;
inline constexpr int kMaxRenderRate = 384000;
inline constexpr double kMaxTailSeconds = 3600.0;

struct ParsedOptions {
  RenderOptions options;
  bool ok = false;
  std::string error;  // one line, set when !ok
};

// Parses argv[1..argc-1]. A lone positional argument ending in .wav or .flac names the
// output of a demo render; otherwise the first positional is the input, the second the output.
ParsedOptions parseRenderOptions(int argc, const char* const* argv);

// "usage: oblanto-render [INPUT.mid] ..." on one line, and the longer help text.
std::string renderUsageLine();
std::string renderHelpText();

// The default output for an input: its file name with the extension replaced by ".wav", in
// the current folder; "oblanto-demo.wav" for the demo piece.
std::string defaultOutputPath(const std::string& inputPath);

// The format an output path asks for through its extension (case-insensitive); false for any
// other extension.
bool audioFormatForPath(const std::string& path, AudioFileFormat& format);

}  // namespace oblanto
