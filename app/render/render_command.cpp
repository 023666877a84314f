#include "app/render/render_command.h"

#include <chrono>
#include <cmath>
#include <string>

#include "app/render/audio_file_writer.h"
#include "app/render/demo_piece.h"
#include "app/render/midi_sequence.h"
#include "app/render/progress_bar.h"
#include "app/render/render_loop.h"
#include "app/render/render_options.h"

namespace oblanto {
namespace {

constexpr const char* kProgram = "oblanto-render";

void printError(const RenderConsole& console, const std::string& message) {
  std::fprintf(console.err, "%s: %s\n", kProgram, message.c_str());
}

}  // namespace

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

  const MidiLoadResult loaded = options.inputPath.empty() ? loadDemoPiece() : loadMidiFile(options.inputPath);
  if (!loaded.ok) {
    printError(console, loaded.error);
    return kExitFileError;
  }

  AudioFileWriter writer;
  std::string error;
  if (!writer.open(options.outputPath, options.format, options.sampleRate, kRenderChannels, error)) {
    printError(console, error);
    return kExitFileError;
  }

  RenderSettings settings;
  settings.sampleRate = options.sampleRate;
  settings.preset = options.preset;
  settings.parameterValues = options.parameterValues;
  settings.tailSeconds = options.tailSeconds;

  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  std::unique_ptr<IPlugAPP> app = instrument.create();
  prepareInstrumentForRender(*app, settings);
  if (instrument.beforeFirstBlock) instrument.beforeFirstBlock(*app);
  const auto renderStarted = Clock::now();

  ProgressBar bar(console.err, console.progressIsTerminal && !options.quiet, options.sampleRate);
  const RenderStats stats = renderSequence(
      *app, loaded.sequence, settings,
      [&](const double* const* channels, int frames) { return writer.write(channels, frames, error); },
      [&](int64_t done, int64_t total) { bar.update(done, total); }, console.cancel);
  bar.finish();
  const double renderSeconds = std::chrono::duration<double>(Clock::now() - renderStarted).count();
  app.reset();  // stops the instrument's threads before the summary

  if (stats.sinkFailed) {
    writer.discard();
    printError(console, error);
    return kExitFileError;
  }
  if (stats.cancelled) {
    writer.discard();
    printError(console, "interrupted; " + options.outputPath + " not written");
    return kExitInterrupted;
  }
  if (!writer.commit(error)) {
    printError(console, error);
    return kExitFileError;
  }
  const double totalSeconds = std::chrono::duration<double>(Clock::now() - started).count();

  if (stats.nonFiniteSamples > 0) {
    std::fprintf(console.err, "%s: warning: %lld non-finite samples written as silence\n", kProgram,
                 static_cast<long long>(stats.nonFiniteSamples));
  }
  if (!options.quiet) {
    const double length = static_cast<double>(stats.frames) / options.sampleRate;
    const double peakDb = stats.peak > 0.0 ? 20.0 * std::log10(stats.peak) : -INFINITY;
    std::fprintf(console.out,
                 "%s: %.2f s of audio (%lld frames at %d Hz, %s), peak %.1f dBFS\n"
                 "rendered in %.2f s, real-time factor %.3f (%.1fx faster than real time); %.2f s in all\n",
                 options.outputPath.c_str(), length, static_cast<long long>(stats.frames), options.sampleRate,
                 options.format == AudioFileFormat::Flac ? "24-bit FLAC" : "24-bit WAV", peakDb, renderSeconds,
                 length > 0.0 ? renderSeconds / length : 0.0, renderSeconds > 0.0 ? length / renderSeconds : 0.0,
                 totalSeconds);
  }
  return kExitOk;
}

}  // namespace oblanto
