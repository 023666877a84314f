/*
 * Carries one command from its arguments to an exit status. The options and the MIDI input are
 * checked first, then the output is opened under a temporary name, the sequence is rendered block
 * by block into the writer, and the file is committed before the summary is printed. With
 * normalisation an extra render runs beforehand through its own instrument and only feeds a
 * loudness meter, whose result sets the gain of the written one. Once the file is open, a failed
 * or cancelled render discards it and tells the console that the temporary path is gone.
 */
#include "app/render/render_command.h"

#include <chrono>
#include <cmath>
#include <string>

#include "app/render/audio_file_writer.h"
#include "app/render/demo_piece.h"
#include "app/render/loudness_meter.h"
#include "app/render/midi_sequence.h"
#include "app/render/progress_bar.h"
#include "app/render/render_loop.h"
#include "app/render/render_options.h"
#include "app/render/render_signals.h"

namespace oblanto {
namespace {

constexpr const char* kProgram = "oblanto-render";
// Kept between the true-peak limit and the normalised peak, so that rounding in the file
// never reads above the limit.
constexpr double kTruePeakMarginDb = 0.01;

void printError(const RenderConsole& console, const std::string& message) {
  std::fprintf(console.err, "%s: %s\n", kProgram, message.c_str());
}

void printWarning(const RenderConsole& console, const std::string& message) {
  std::fprintf(console.err, "%s: warning: %s\n", kProgram, message.c_str());
}

std::string formatted(const char* format, double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

// Any non-finite level prints as "-inf", which is how silence reaches this function.
std::string decibels(double db, const char* unit) {
  if (!std::isfinite(db)) return std::string("-inf ") + unit;
  if (std::fabs(db) < 0.05) db = 0.0;  // never "-0.0"
  return formatted("%.1f", db) + " " + unit;
}

// What --normalize decided from the first render.
struct Normalization {
  bool active = false;
  // The linear factor for the samples; gainDb holds the same gain for the summary. At exactly 1.0
  // the writing pass skips scaling.
  double gain = 1.0;
  double gainDb = 0.0;
  bool peakLimited = false;  // the true-peak limit, not the loudness target, set the gain
  bool silent = false;       // nothing to measure: written unscaled
};

// Takes the gain that reaches the target loudness, unless the true peak leaves less room. With a
// target of -16 LUFS, a measured -23 LUFS, a true peak of -5 dBTP and a limit of -1 dBTP, the
// target asks for 7 dB but the room is -1 - 0.01 + 5 = 3.99 dB. The gain becomes 3.99 dB, a factor
// of about 1.583, and peakLimited is set.
Normalization normalizationFor(double targetLufs, double measuredLufs, double truePeakDb) {
  Normalization n;
  n.active = true;
  // Without a finite measurement the gain would be infinite or NaN, so the default of 1.0 is kept.
  if (!std::isfinite(measuredLufs) || !std::isfinite(truePeakDb)) {
    n.silent = true;
    return n;
  }
  n.gainDb = targetLufs - measuredLufs;
  // Negative when the render already peaks above the limit; the gain then turns it down, even if
  // the target asks for more level.
  const double peakRoomDb = kNormalizeTruePeakDb - kTruePeakMarginDb - truePeakDb;
  if (n.gainDb > peakRoomDb) {
    n.gainDb = peakRoomDb;
    n.peakLimited = true;
  }
  n.gain = std::pow(10.0, n.gainDb / 20.0);
  return n;
}

}  // namespace

// Picks the largest unit that fits and rounds both parts down. For 15000 s that is floor(15000 /
// 3600) = 4 hours, and the remaining 600 s give 10 min. Below one minute a single figure with one
// decimal is used.
std::string describeDuration(double seconds) {
  if (!std::isfinite(seconds)) return "forever";
  const double minute = 60.0, hour = 3600.0, day = 86400.0;
  if (seconds >= day) {
    const double days = std::floor(seconds / day);
    return formatted("%.0f days", days) + formatted(" %.0f h", std::floor((seconds - days * day) / hour));
  }
  if (seconds >= hour) {
    const double hours = std::floor(seconds / hour);
    return formatted("%.0f h", hours) + formatted(" %.0f min", std::floor((seconds - hours * hour) / minute));
  }
  if (seconds >= minute) {
    const double minutes = std::floor(seconds / minute);
    return formatted("%.0f min", minutes) + formatted(" %.0f s", std::floor(seconds - minutes * minute));
  }
  return formatted("%.1f s", seconds);
}

int runRenderCommand(int argc, const char* const* argv, const RenderInstrument& instrument,
                     const RenderConsole& console) {
  const ParsedOptions parsed = parseRenderOptions(argc, argv);
  if (!parsed.ok) {
    printError(console, parsed.error);
    std::fprintf(console.err, "%s\n", renderUsageLine().c_str());
    return kExitBadArguments;
  }
  const RenderOptions& options = parsed.options;
  if (options.help) {
    std::fprintf(console.out, "%s", renderHelpText().c_str());
    return kExitOk;
  }
  if (options.version) {
    std::fprintf(console.out, "%s", renderVersionText().c_str());
    return kExitOk;
  }

  const MidiLoadResult loaded =
      options.inputPath.empty() ? loadDemoPiece() : loadMidiFile(options.inputPath, console.cancel);
  // Tested before ok, so that an interrupted load exits with the interrupted status and not as a
  // file error.
  if (loaded.cancelled) {
    printError(console, "interrupted; " + options.outputPath + " not written");
    return kExitInterrupted;
  }
  if (!loaded.ok) {
    printError(console, loaded.error);
    return kExitFileError;
  }
  for (const std::string& warning : loaded.warnings) printWarning(console, warning);

  // The length is checked before anything is rendered: a small file can ask for years.
  const std::string inputName = options.inputPath.empty() ? "demo piece" : options.inputPath;
  const double lengthSeconds = loaded.sequence.lengthSeconds + options.tailSeconds;
  // Written as a negated <= so that a NaN length is refused too.
  if (!(lengthSeconds <= options.maxLengthSeconds)) {
    printError(console, inputName + ": the render would last " + describeDuration(lengthSeconds) + " (" +
                            formatted("%.0f", lengthSeconds) + " s), longer than --max-length " +
                            formatted("%g", options.maxLengthSeconds) + " s");
    return kExitBadArguments;
  }
  const int64_t totalFrames = renderLengthFrames(loaded.sequence, options.sampleRate, options.tailSeconds);
  // Refused before the output is opened. A WAV of zero frames is let through and ends up as a file
  // without samples.
  if (totalFrames == 0 && options.format == AudioFileFormat::Flac) {
    printError(console, options.outputPath + ": nothing to render (no MIDI events and --tail 0), and a FLAC "
                        "file cannot hold an empty stream; give a --tail or a .wav output");
    return kExitBadArguments;
  }

  AudioFileWriter writer;
  // Shared by open, the write inside the sink and commit; whichever fails leaves its reason here
  // for the message printed afterwards.
  std::string error;
  auto announceTemporary = [&](const std::string& path) {
    // The callback is optional, and calling an empty std::function would throw.
    if (console.temporaryFile) console.temporaryFile(path);
  };
  {
    // A signal between creating the temporary file and announcing it would leave it behind.
    HeldSignals held;
    // Opened before the instrument is built, so an output that cannot be created is reported
    // without waiting for a render.
    if (!writer.open(options.outputPath, options.format, options.sampleRate, kRenderChannels, totalFrames, error)) {
      printError(console, error);
      return kExitFileError;
    }
    announceTemporary(writer.temporaryPath());
  }
  // The path is withdrawn only after the file has been discarded, so a signal arriving in between
  // still finds a path to remove.
  auto discard = [&] {
    writer.discard();
    announceTemporary("");
  };

  RenderSettings settings;
  settings.sampleRate = options.sampleRate;
  settings.preset = options.preset;
  settings.parameterValues = options.parameterValues;
  settings.tailSeconds = options.tailSeconds;

  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  // Summed over the passes and covers only renderSequence. Building and preparing the instrument
  // count towards the total time measured from `started`, not towards the real-time factor.
  double renderSeconds = 0.0;
  ProgressBar bar(console.err, console.progressIsTerminal && !options.quiet, options.sampleRate,
                  console.progressColumns);
  const int passes = options.normalize ? 2 : 1;

  // One render through a fresh instrument; `pass` counts from 0 for the progress bar.
  auto renderPass = [&](int pass, const RenderSink& sink) {
    // A new instrument for each pass keeps the tail, voices and glides of the measuring render out
    // of the written one.
    std::unique_ptr<IPlugAPP> app = instrument.create();
    prepareInstrumentForRender(*app, settings);
    // Runs after the preset and parameters are in place, because preparation such as
    // prepareOfflineInstrument works from their current values.
    if (instrument.beforeFirstBlock) instrument.beforeFirstBlock(*app);
    const auto renderStarted = Clock::now();
    const RenderStats stats = renderSequence(
        *app, loaded.sequence, settings, sink,
        [&](int64_t done, int64_t total) { bar.update(done + pass * total, passes * total); }, console.cancel);
    renderSeconds += std::chrono::duration<double>(Clock::now() - renderStarted).count();
    app.reset();  // stops the instrument's threads before anything else happens
    return stats;
  };

  // --normalize: a first render only measures; the second, identical but for the gain, is
  // written. Renders are repeatable, so the second one has exactly the measured loudness.
  Normalization norm;
  if (options.normalize) {
    LoudnessMeter probe;
    probe.prepare(options.sampleRate, kRenderChannels);
    // This sink cannot fail, so cancellation is the only early end to handle below.
    const RenderStats measured = renderPass(0, [&](const double* const* channels, int frames) {
      probe.add(channels, frames);
      return true;
    });
    if (measured.cancelled) {
      bar.finish();
      discard();
      printError(console, "interrupted; " + options.outputPath + " not written");
      return kExitInterrupted;
    }
    norm = normalizationFor(options.normalizeLufs, probe.integratedLufs(), probe.truePeakDb());
  }

  // The loudness of the written file is only shown in the summary, so a quiet render does
  // not measure it (with its true peak, the meter costs a tenth of a render).
  LoudnessMeter meter;
  // False either for a quiet run, where the meter is not even prepared, or when the meter does not
  // accept the sample rate; the summary reports the second case.
  const bool measuring = !options.quiet && meter.prepare(options.sampleRate, kRenderChannels);
  // Scaling needs its own buffers because the sink receives read-only samples. One block is
  // enough, as renderSequence hands over at most kRenderBlockFrames at a time.
  double scaledLeft[kRenderBlockFrames];
  double scaledRight[kRenderBlockFrames];
  // The written pass is number 0 when it is the only one and 1 after a measuring pass.
  const RenderStats stats = renderPass(passes - 1, [&](const double* const* channels, int frames) {
    const double* out[kRenderChannels] = {channels[0], channels[1]};
    // Without normalisation, or for a silent render, the gain is exactly 1.0 and the instrument's
    // own buffers go to the writer unchanged.
    if (norm.gain != 1.0) {
      for (int i = 0; i < frames; ++i) {
        scaledLeft[i] = channels[0][i] * norm.gain;
        scaledRight[i] = channels[1][i] * norm.gain;
      }
      out[0] = scaledLeft;
      out[1] = scaledRight;
    }
    // Metered after scaling, so the summary describes the file and not the raw render.
    if (measuring) meter.add(out, frames);
    // A false result ends the render with sinkFailed set and the reason left in `error`.
    return writer.write(out, frames, error);
  });
  // Cleared before any message, since errors and warnings go to the same stream as the bar.
  bar.finish();

  if (stats.sinkFailed) {
    discard();
    printError(console, error);
    return kExitFileError;
  }
  if (stats.cancelled) {
    discard();
    printError(console, "interrupted; " + options.outputPath + " not written");
    return kExitInterrupted;
  }
  if (!writer.commit(error)) {
    announceTemporary("");
    printError(console, error);
    return kExitFileError;
  }
  // Withdrawn only now, so that the path stays known to a signal handler for as long as commit is
  // running.
  announceTemporary("");
  const double totalSeconds = std::chrono::duration<double>(Clock::now() - started).count();

  // The warnings from here on are printed for a quiet run as well, and count the written pass
  // alone.
  if (stats.nonFiniteSamples > 0) {
    printWarning(console, std::to_string(stats.nonFiniteSamples) + " non-finite samples written as silence");
  }
  // Counted on the instrument's output before the normalising gain, so a lower gain does not make
  // this warning go away.
  if (stats.clippedSamples > 0) {
    printWarning(console, std::to_string(stats.clippedSamples) +
                              " samples reached the instrument's soft clipper and are distorted; turn Volume down");
  }
  if (norm.silent) printWarning(console, "--normalize: the render is silent, so it was written unscaled");

  if (!options.quiet) {
    const double length = static_cast<double>(stats.frames) / options.sampleRate;
    // stats.peak was taken before the gain. A peak of 0.25 with a gain of 2 gives 0.5, shown as
    // -6.0 dBFS.
    const double peak = stats.peak * norm.gain;
    const double peakDb = peak > 0.0 ? 20.0 * std::log10(peak) : -INFINITY;
    const char* container = options.format == AudioFileFormat::Flac ? "24-bit FLAC"
                            : writer.rf64()                         ? "24-bit RF64, a WAV past 4 GiB"
                                                                    : "24-bit WAV";
    std::fprintf(console.out, "%s: %.2f s of audio (%lld frames at %d Hz, %s), peak %s\n",
                 options.outputPath.c_str(), length, static_cast<long long>(stats.frames), options.sampleRate,
                 container, decibels(peakDb, "dBFS").c_str());
    std::string loudness;
    // Used only if `measuring` is true; the first branch below catches a meter that was not
    // prepared.
    const double lufs = meter.integratedLufs();
    if (!measuring) {
      loudness = "loudness not measured at this rate";
    } else if (std::isfinite(lufs)) {
      loudness = "loudness " + decibels(lufs, "LUFS") + " integrated, true peak " +
                 decibels(meter.truePeakDb(), "dBTP");
    } else {
      loudness = "loudness: silent (nothing above the -70 LUFS gate)";
    }
    // A silent render has no gain to report and has already had its warning.
    if (norm.active && !norm.silent) {
      loudness += "; normalized by " + formatted("%+.1f dB", norm.gainDb);
      if (norm.peakLimited) {
        loudness += ", held back by the -1 dBTP true-peak limit (" + formatted("%.1f", options.normalizeLufs) +
                    " LUFS would need more)";
      }
    }
    std::fprintf(console.out, "%s\n", loudness.c_str());
    // With --normalize the piece is rendered twice; the factor is that of one render.
    const double rendered = passes * length;
    std::fprintf(console.out,
                 "rendered in %.2f s%s, real-time factor %.3f (%.1fx faster than real time); %.2f s in all\n",
                 renderSeconds, passes > 1 ? " (two renders)" : "", rendered > 0.0 ? renderSeconds / rendered : 0.0,
                 renderSeconds > 0.0 ? rendered / renderSeconds : 0.0, totalSeconds);
  }
  return kExitOk;
}

}  // namespace oblanto
