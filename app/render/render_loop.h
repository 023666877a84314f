#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "app/render/midi_sequence.h"
#include "core/framework/iplug_app.h"

// Plays a MIDI sequence through an instrument in 64-frame blocks, as the standalone shell's
// audio callback does, and hands the sound to a sink.
namespace oblanto {

inline constexpr int kRenderBlockFrames = 64;
inline constexpr int kRenderChannels = 2;

struct RenderSettings {
  int sampleRate = 48000;
  int preset = -1;                                      // -1: none
  std::vector<std::pair<int, double>> parameterValues;  // applied after the preset, in order
  double tailSeconds = 4.0;
};

struct RenderStats {
  int64_t frames = 0;          // frames handed to the sink
  double peak = 0.0;           // largest |sample| written
  int64_t nonFiniteSamples = 0;  // NaN or infinite samples, written as 0
  int64_t clippedSamples = 0;    // samples the instrument's soft clipper bent (beyond its knee)
  bool cancelled = false;
  bool sinkFailed = false;
};

// The frame at which an event at `seconds` falls: the nearest sample (INT64_MAX for times
// beyond any render).
int64_t frameForSeconds(double seconds, int sampleRate) noexcept;

// Frames a render of `sequence` produces: the last event's frame plus the tail.
int64_t renderLengthFrames(const MidiSequence& sequence, int sampleRate, double tailSeconds) noexcept;

// Sets the stream format (rate, 64-frame blocks, two outputs), resets the processor, then
// loads the preset and sets the parameter values.
void prepareInstrumentForRender(IPlugAPP& instrument, const RenderSettings& settings);

// Receives each block: one buffer per channel, `frames` long. Returns false to stop.
using RenderSink = std::function<bool(const double* const* channels, int frames)>;
// Called after every block with the frames done and the total.
using RenderProgress = std::function<void(int64_t done, int64_t total)>;

// Renders the whole sequence plus its tail. Before each block: the tempo of every tempo change
// falling in it goes to SetTempo, then every message falling in it goes to OnMidiMessage, in
// order; then RenderBlock of 64 frames. The last block is cut to the exact length. Expects
// prepareInstrumentForRender to have run. `cancel`, when given and set, stops after a block.
RenderStats renderSequence(IPlugAPP& instrument, const MidiSequence& sequence, const RenderSettings& settings,
                           const RenderSink& sink, const RenderProgress& progress = {},
                           const std::atomic<bool>* cancel = nullptr);

}  // namespace oblanto
