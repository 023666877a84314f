/*
 * Drives an instrument through a timed MIDI sequence in fixed blocks and passes the finished
 * samples to a sink. Event times, tempo changes and the total length go through the same
 * seconds-to-frames rounding, so they share one time grid. Two cursors move forward through the
 * tempo and event lists, which therefore have to be in time order.
 */
#include "app/render/render_loop.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "engine/bus/soft_clip.h"

namespace oblanto {

int64_t frameForSeconds(double seconds, int sampleRate) noexcept {
  // The negated test sends NaN to frame 0 along with zero and negative times.
  if (!(seconds > 0.0)) return 0;
  const double frames = seconds * sampleRate;
  if (!(frames < 4.0e18)) return INT64_MAX;  // llround would overflow
  return static_cast<int64_t>(std::llround(frames));
}

int64_t renderLengthFrames(const MidiSequence& sequence, int sampleRate, double tailSeconds) noexcept {
  const int64_t song = frameForSeconds(sequence.lengthSeconds, sampleRate);
  const int64_t tail = frameForSeconds(tailSeconds, sampleRate);
  // Compared by subtraction because the sum itself could overflow; both parts are at least 0.
  return song > INT64_MAX - tail ? INT64_MAX : song + tail;
}

void prepareInstrumentForRender(IPlugAPP& instrument, const RenderSettings& settings) {
  instrument.SetSampleRate(static_cast<double>(settings.sampleRate));
  instrument.SetBlockSize(kRenderBlockFrames);
  instrument.SetChannelsConnected(kRenderChannels);
  instrument.ResetProcessor();
  if (settings.preset >= 0) instrument.RestorePreset(settings.preset);
  // Set last so that they override the preset; an index given twice ends at its later value.
  for (const auto& [index, value] : settings.parameterValues) instrument.SetParameterValue(index, value);
}

RenderStats renderSequence(IPlugAPP& instrument, const MidiSequence& sequence, const RenderSettings& settings,
                           const RenderSink& sink, const RenderProgress& progress,
                           const std::atomic<bool>* cancel) {
  RenderStats stats;
  const int rate = settings.sampleRate;
  const int64_t total = renderLengthFrames(sequence, rate, settings.tailSeconds);

  double left[kRenderBlockFrames] = {};
  double right[kRenderBlockFrames] = {};
  double* outputs[kRenderChannels] = {left, right};

  // A file without tempo events plays at the standard MIDI file default of 120.
  instrument.SetTempo(120.0);
  size_t nextTempo = 0;
  size_t nextEvent = 0;
  const auto& events = sequence.events;
  const auto& tempos = sequence.tempos;

  for (int64_t blockStart = 0; blockStart < total; blockStart += kRenderBlockFrames) {
    const int64_t blockEnd = blockStart + kRenderBlockFrames;
    while (nextTempo < tempos.size() && frameForSeconds(tempos[nextTempo].seconds, rate) < blockEnd) {
      instrument.SetTempo(tempos[nextTempo].bpm);
      ++nextTempo;
    }
    // Sends what falls before the end of this block, with its position inside the block. An event
    // at frame 100 belongs to the block 64..127 and gets offset 36.
    while (nextEvent < events.size()) {
      const TimedMidiEvent& e = events[nextEvent];
      const int64_t frame = frameForSeconds(e.seconds, rate);
      if (frame >= blockEnd) break;
      // An event out of order, with its frame in an earlier block, is played at offset 0 and not
      // at a negative one.
      const auto offset = static_cast<int32_t>(std::max<int64_t>(0, frame - blockStart));
      instrument.OnMidiMessage(IMidiMsg(offset, e.status, e.data1, e.data2));
      ++nextEvent;
    }

    instrument.RenderBlock(nullptr, outputs, kRenderBlockFrames);

    // The instrument renders full blocks even at the end: a total of 100 frames gives blocks of 64
    // and 36.
    const int frames = static_cast<int>(std::min<int64_t>(kRenderBlockFrames, total - blockStart));
    for (double* channel : outputs) {
      for (int i = 0; i < frames; ++i) {
        // Replaced before the peak is taken, or one infinite sample would become the peak.
        if (!std::isfinite(channel[i])) {
          channel[i] = 0.0;
          ++stats.nonFiniteSamples;
        }
        const double magnitude = std::fabs(channel[i]);
        stats.peak = std::max(stats.peak, magnitude);
        // Counted per channel, so one frame can add two.
        if (magnitude > kSoftClipKnee) ++stats.clippedSamples;
      }
    }
    if (!sink(outputs, frames)) {
      stats.sinkFailed = true;
      return stats;
    }
    stats.frames += frames;
    if (progress) progress(stats.frames, total);
    // Checked after the block has been delivered, the last one included, so a late cancel still
    // marks the render as cancelled. Relaxed order is enough because only the flag itself is read.
    if (cancel && cancel->load(std::memory_order_relaxed)) {
      stats.cancelled = true;
      return stats;
    }
  }
  return stats;
}

}  // namespace oblanto
