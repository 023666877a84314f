/*
 * Turns the command line into checked render options, and produces the usage, help and version
 * texts. Arguments are split into options and file names in one pass, with option values
 * range-checked as they are met; the file names are sorted into input and output only after the
 * loop, once their number is known. The first problem ends parsing with a message for the user.
 * Parameter names and ranges come from the shared parameter table, for the checks and the help
 * alike.
 */
#include "app/render/render_options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/param_table.h"

#ifndef OBLANTO_VERSION
#define OBLANTO_VERSION "unknown"  // the build passes the project's version
#endif

namespace oblanto {
namespace {

// Returns the extension with its dot in lower case, or nothing. "Take.WAV" gives ".wav"; in
// "v1.2/take" the last dot belongs to the folder, so the result is empty.
std::string lowerExtension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = path.substr(dot);
  // std::tolower is undefined for negative values, which a plain char can hold in a non-ASCII file
  // name.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// A finite number spelled out completely ("12", "-3.5", "1e3"); nothing trailing.
bool parseNumber(const std::string& text, double& value) {
  // strtod would skip leading white space, so it is refused here.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // The end pointer rejects trailing text such as "12x", ERANGE rejects values a double cannot
  // represent, and the finite test rejects "inf" and "nan", which strtod accepts. `value` is left
  // untouched on failure.
  if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(v)) return false;
  value = v;
  return true;
}

// An exact match wins over one that differs in case; among the latter the first in table order is
// taken. Returns -1 for an unknown name.
int parameterIndex(const std::string& name) {
  const int exact = paramIndexForIdentifier(name.c_str());
  if (exact >= 0) return exact;
  for (int i = 0; i < kNumParams; ++i) {
    if (strcasecmp(kParamSpecs[i].identifier, name.c_str()) == 0) return i;
  }
  return -1;
}

std::string parameterList() {
  std::string list;
  for (int i = 0; i < kNumParams; ++i) {
    if (i) list += ", ";
    list += kParamSpecs[i].identifier;
  }
  return list;
}

// Six significant digits without trailing zeros: 0.5 stays "0.5" and 48000 stays "48000", but
// 1000000 becomes "1e+06".
std::string formatNumber(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// "NAME=VALUE": a known parameter and a value inside its range.
bool parseSetting(const std::string& text, std::pair<int, double>& setting, std::string& error) {
  // Splits at the first '='. For --set=NAME=0.5 the option parser has already removed the outer
  // part, so "NAME=0.5" arrives here.
  const size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0) {
    error = "--set expects NAME=VALUE, got '" + text + "'";
    return false;
  }
  const std::string name = text.substr(0, eq);
  const int idx = parameterIndex(name);
  if (idx < 0) {
    error = "unknown parameter '" + name + "' (known: " + parameterList() + ")";
    return false;
  }
  const ParamSpec& row = kParamSpecs[idx];
  double value = 0.0;
  if (!parseNumber(text.substr(eq + 1), value)) {
    error = "--set " + name + ": '" + text.substr(eq + 1) + "' is not a number";
    return false;
  }
  // Both ends of the range are allowed.
  if (value < row.minValue || value > row.maxValue) {
    error = "--set " + name + ": " + formatNumber(value) + " is outside " + formatNumber(row.minValue) +
            ".." + formatNumber(row.maxValue);
    return false;
  }
  // A choice parameter selects an entry by number, so 0.5 is refused even when it lies inside the
  // range.
  if (row.kind == kKindChoice && value != std::floor(value)) {
    error = "--set " + name + ": expects a whole number";
    return false;
  }
  // Stores the table index, which is what prepareInstrumentForRender passes to SetParameterValue.
  setting = {idx, value};
  return true;
}

}  // namespace

std::string renderUsageLine() {
  return "Usage: oblanto-render [INPUT.mid] [OUTPUT.wav|.flac] [OPTION]...";
}

std::string renderHelpText() {
  // The ranges and defaults in this literal are typed by hand. Change them together with the
  // limits and messages used in parseRenderOptions; the parameter and preset lists below follow
  // their tables.
  std::string text = renderUsageLine() +
      "\n"
      "\n"
      "Plays a standard MIDI file through Oblanto Miravelle, a physically modelled\n"
      "piano, and writes the sound to a WAV or FLAC file.\n"
      "\n"
      "Arguments:\n"
      "  INPUT.mid          MIDI file to play; without it the built-in demo piece\n"
      "                     plays\n"
      "  OUTPUT.wav|.flac   file to write: .wav is 24-bit PCM (RF64 past 4 GiB), .flac\n"
      "                     24-bit FLAC; without it the input's name with \".wav\" in\n"
      "                     the current folder (\"oblanto-demo.wav\" for the demo)\n"
      "\n"
      "Options:\n"
      "  --rate HZ          sample rate, 8000..384000 (default 48000)\n"
      "  --preset 0|1       load a factory preset first (see Presets below)\n"
      "  --set NAME=VALUE   set a parameter's plain value after the preset; may be\n"
      "                     repeated (see Parameters below)\n"
      "  --tail SECONDS     sound rendered after the last MIDI event, 0..3600\n"
      "                     (default 4)\n"
      "  --max-length SECONDS\n"
      "                     refuse a render longer than this, before rendering\n"
      "                     (default 21600, six hours)\n"
      "  --normalize LUFS   scale the whole render to this integrated loudness,\n"
      "                     -70..0 (for example -16), never letting the true peak\n"
      "                     pass -1 dBTP\n"
      "  --quiet            no progress bar and no summary\n"
      "  --help             show this text and exit\n"
      "  --version          show the version and exit\n"
      "\n"
      "Parameters (NAME, range, default):";
  for (int i = 0; i < kNumParams; ++i) {
    const ParamSpec& s = kParamSpecs[i];
    // Pads the name to a 16-character column. The subtraction is unsigned, so an identifier longer
    // than 16 characters would wrap to a huge count and make the string constructor throw; one of
    // exactly 16 would touch its range.
    text += "\n  " + std::string(s.identifier) + std::string(16 - std::strlen(s.identifier), ' ') +
            formatNumber(s.minValue) + ".." + formatNumber(s.maxValue);
    // A parameter without a unit may have a null or an empty string here.
    if (s.unit && *s.unit) text += std::string(" ") + s.unit;
    text += " (default " + formatNumber(s.defaultValue) + ")";
    if (i == kMode) text += ": 0 PAD, 1 SOLO";
  }
  text += "\n\nPresets:";
  // The list grows with kNumPresets, but the "0|1" in the text above and the --preset check in
  // parseRenderOptions do not; a further preset needs those extended too.
  for (int i = 0; i < kNumPresets; ++i) text += "\n  " + std::to_string(i) + "  " + kFactoryPresets[i].name;
  text +=
      "\n"
      "\n"
      "The summary gives the length, the peak, the integrated loudness (EBU R 128)\n"
      "and the true peak, and warns when samples reached the soft clipper.\n"
      "\n"
      "Exit status:\n"
      "  0    success\n"
      "  1    the input cannot be read or is not a valid MIDI file, or the output\n"
      "       cannot be written\n"
      "  2    bad arguments, or a render longer than --max-length\n"
      "  130  interrupted by Ctrl-C or another signal; no output is left behind\n";
  return text;
}

std::string renderVersionText() {
  return std::string("oblanto-render (Oblanto Miravelle) ") + OBLANTO_VERSION + "\n";
}

// Drops the folder and the last extension, then adds ".wav": "songs/etude.v2.mid" becomes
// "etude.v2.wav".
std::string defaultOutputPath(const std::string& inputPath) {
  if (inputPath.empty()) return "oblanto-demo.wav";
  const size_t slash = inputPath.find_last_of('/');
  std::string name = slash == std::string::npos ? inputPath : inputPath.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  // A dot in first position starts a hidden file's name, not an extension, so ".take" becomes
  // ".take.wav".
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  // A path ending in a slash leaves no name, and "." and ".." are folders, so a fixed name takes
  // their place.
  if (name.empty() || name == "." || name == "..") name = "oblanto-render";
  return name + ".wav";
}

// Goes by the extension alone, in either case, and leaves `format` unchanged when it returns
// false.
bool audioFormatForPath(const std::string& path, AudioFileFormat& format) {
  const std::string ext = lowerExtension(path);
  if (ext == ".wav") {
    format = AudioFileFormat::Wav;
    return true;
  }
  if (ext == ".flac") {
    format = AudioFileFormat::Flac;
    return true;
  }
  return false;
}

ParsedOptions parseRenderOptions(int argc, const char* const* argv) {
  ParsedOptions parsed;
  RenderOptions& o = parsed.options;
  // Returns a copy of the result, so options read before the failure are still in it; the caller
  // has to test ok first.
  auto fail = [&parsed](std::string message) {
    parsed.ok = false;
    parsed.error = std::move(message);
    return parsed;
  };

  std::vector<std::string> positional;
  bool onlyPositional = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i] ? argv[i] : "";
    // A lone "-" and an empty argument count as file names, as does anything after "--", which
    // allows an input called "-take.mid".
    if (onlyPositional || arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      onlyPositional = true;
      continue;
    }
    // "--name value" or "--name=value".
    std::string name = arg, value;
    bool hasValue = false;
    // Only arguments starting with "--" are split at '='. "-q=1" therefore stays whole and is
    // reported as an unknown option.
    if (const size_t eq = arg.find('='); eq != std::string::npos && arg.rfind("--", 0) == 0) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      hasValue = true;
    }
    const bool takesValue = name == "--rate" || name == "--preset" || name == "--set" || name == "--tail" ||
                            name == "--max-length" || name == "--normalize";
    // The next argument is taken as the value even if it starts with '-', which is what makes
    // "--normalize -16" work.
    if (takesValue && !hasValue) {
      if (i + 1 >= argc) return fail(name + " needs a value");
      value = argv[++i] ? argv[i] : "";
      hasValue = true;
    }
    // Refuses forms such as "--quiet=1", whose value would otherwise be silently ignored.
    if (!takesValue && hasValue) return fail(name + " takes no value");

    if (name == "--help" || name == "-h") {
      o.help = true;
    } else if (name == "--version") {
      o.version = true;
    } else if (name == "--quiet" || name == "-q") {
      o.quiet = true;
    } else if (name == "--rate") {
      double rate = 0.0;
      // "4.41e4" passes as 44100 while "44100.5" does not. The range test comes before the cast,
      // so the value fits an int.
      if (!parseNumber(value, rate) || rate != std::floor(rate) || rate < kMinRenderRate || rate > kMaxRenderRate)
        return fail("--rate expects a whole number of Hz in 8000..384000, got '" + value + "'");
      o.sampleRate = static_cast<int>(rate);
    } else if (name == "--preset") {
      // Compared as text, so "01" and "1.0" are refused and the single digit can be converted
      // directly.
      if (value != "0" && value != "1") return fail("--preset expects 0 or 1, got '" + value + "'");
      o.preset = value[0] - '0';
    } else if (name == "--tail") {
      double tail = 0.0;
      if (!parseNumber(value, tail) || tail < 0.0 || tail > kMaxTailSeconds)
        return fail("--tail expects seconds in 0..3600, got '" + value + "'");
      o.tailSeconds = tail;
    } else if (name == "--max-length") {
      double seconds = 0.0;
      if (!parseNumber(value, seconds) || !(seconds > 0.0) || seconds > kLargestMaxLengthSeconds)
        return fail("--max-length expects seconds above 0, up to 1000000, got '" + value + "'");
      o.maxLengthSeconds = seconds;
    } else if (name == "--normalize") {
      double lufs = 0.0;
      if (!parseNumber(value, lufs) || lufs < kMinNormalizeLufs || lufs > kMaxNormalizeLufs)
        return fail("--normalize expects a loudness in LUFS, -70..0, got '" + value + "'");
      o.normalize = true;
      o.normalizeLufs = lufs;
    } else if (name == "--set") {
      std::pair<int, double> setting;
      std::string error;
      if (!parseSetting(value, setting, error)) return fail(error);
      // Kept in command-line order with repeats, so that the last value for a parameter is the one
      // that stays.
      o.parameterValues.push_back(setting);
    } else {
      return fail("unknown option '" + name + "'");
    }
  }
  // Returns before the file names are checked, so --help works next to unusable ones. A bad
  // option, wherever it stands, has already failed in the loop.
  if (o.help || o.version) {
    parsed.ok = true;
    return parsed;
  }

  for (const std::string& p : positional)
    if (p.empty()) return fail("empty file name");
  if (positional.size() > 2) return fail("too many arguments ('" + positional[2] + "')");
  // Only a throwaway for the test below; the format that counts is set from the final output path.
  AudioFileFormat format{};
  // A single name ending in .wav or .flac is the output, and any other is the input: "take.flac"
  // receives the demo piece, while "song.mid" is played into "song.wav". With two names the first
  // is the input whatever its extension.
  if (positional.size() == 1 && audioFormatForPath(positional[0], format)) {
    o.outputPath = positional[0];  // demo piece into the named file
  } else {
    if (!positional.empty()) o.inputPath = positional[0];
    if (positional.size() == 2) o.outputPath = positional[1];
  }
  if (o.outputPath.empty()) o.outputPath = defaultOutputPath(o.inputPath);
  // Checks named and derived outputs alike and fills in the format the writer is opened with.
  if (!audioFormatForPath(o.outputPath, o.format))
    return fail("output '" + o.outputPath + "' must end in .wav or .flac");
  parsed.ok = true;
  return parsed;
}

}  // namespace oblanto
