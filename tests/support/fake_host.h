#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "core/oblanto_miravelle.h"

// A small host for tests: sets the stream format, resets the instrument, then feeds it MIDI
// messages and 64-frame blocks exactly as the standalone shell does, collecting the output.
// Its engine runs no background threads and never degrades: the banks the worker would build
// for changed parameters are built by the engine on request, before the next block, so every
// render is repeatable whatever the machine's speed.
namespace oblanto::testing {

class FakeHost {
 public:
  // The reset leaves both banks current for the default parameters.
  explicit FakeHost(double sampleRate = 48000.0, int blockFrames = 64, int channels = 2)
      : plug(std::make_unique<OblantoMiravelle>(SynthEngine::Threads::None)),
        blockFrames_(blockFrames),
        channels_(channels) {
    plug->SetSampleRate(sampleRate);
    plug->SetBlockSize(blockFrames);
    plug->SetChannelsConnected(channels);
    plug->ResetProcessor();
    // As in an offline render, the degrade ladder stays at level 0: it measures blocks on the
    // wall clock, so a slow moment of a loaded test machine would otherwise switch the reverb
    // off in one render and not in another. Tests of the ladder drive it with injected costs.
    plug->engine().setDegradeAllowed(false);
    buffers_.assign(static_cast<size_t>(std::max(channels, 1)), std::vector<double>(kMaxBlock, 0.0));
  }

  // What the worker does once the parameters have settled: every bank the current
  // parameters call for, built and put in use by the engine before the next block.
  void publishAttackBank() { plug->engine().buildBanksNow(); }
  void publishStringBank() { plug->engine().buildBanksNow(); }

  // Messages are handed over before the next block.
  void send(const IMidiMsg& m) { plug->OnMidiMessage(m); }
  void noteOn(int note, int velocity = 100) { send(IMidiMsg::NoteOn(note, velocity)); }
  void noteOff(int note) { send(IMidiMsg::NoteOff(note)); }
  void controller(int cc, int value) { send(IMidiMsg::ControlChange(cc, value)); }
  void pedal(bool down) { controller(64, down ? 127 : 0); }

  // Renders frames in host blocks, appending each channel to left/right (float copies).
  void render(int frames) {
    while (frames > 0) {
      const int n = std::min(frames, blockFrames_);
      renderBlock(n);
      frames -= n;
    }
  }
  void renderSeconds(double seconds) { render(static_cast<int>(seconds * plug->GetSampleRate())); }

  // One block of exactly n frames.
  void renderBlock(int n) {
    if (static_cast<size_t>(n) > buffers_[0].size()) {
      for (auto& b : buffers_) b.assign(static_cast<size_t>(n), 0.0);
    }
    double* outs[kMaxChannels] = {};
    for (size_t c = 0; c < buffers_.size() && c < kMaxChannels; ++c) outs[c] = buffers_[c].data();
    plug->RenderBlock(nullptr, channels_ > 0 ? outs : nullptr, n);
    if (channels_ <= 0) return;
    for (int i = 0; i < n; ++i) {
      left.push_back(static_cast<float>(buffers_[0][static_cast<size_t>(i)]));
      right.push_back(static_cast<float>(buffers_[channels_ >= 2 ? 1 : 0][static_cast<size_t>(i)]));
    }
  }

  const std::vector<double>& channel(int c) const { return buffers_[static_cast<size_t>(c)]; }
  SynthEngine& engine() { return plug->engine(); }
  double sampleRate() const { return plug->GetSampleRate(); }

  std::unique_ptr<OblantoMiravelle> plug;
  std::vector<float> left, right;

 private:
  static constexpr int kMaxBlock = 20000;
  static constexpr size_t kMaxChannels = 8;
  int blockFrames_;
  int channels_;
  std::vector<std::vector<double>> buffers_;
};

}  // namespace oblanto::testing
