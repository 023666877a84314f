#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "core/oblanto_miravelle.h"
#include "engine/fusion_design.h"
#include "engine/string_bank_builder.h"
#include "stability/prep_worker.h"

// A small host for tests: sets the stream format, resets the instrument, then feeds it MIDI
// messages and 64-frame blocks exactly as the standalone shell does, collecting the output.
// Its engine runs no background threads and never degrades: the fusion bank the worker would
// publish after the reset is built and published here, before the first block, so every
// render is repeatable whatever the machine's speed.
namespace oblanto::testing {

class FakeHost {
 public:
  enum class Fusion { Published, None };

  explicit FakeHost(double sampleRate = 48000.0, int blockFrames = 64, int channels = 2,
                    Fusion fusion = Fusion::Published)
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
    if (fusion == Fusion::Published) publishFusionBank();
    buffers_.assign(static_cast<size_t>(std::max(channels, 1)), std::vector<double>(kMaxBlock, 0.0));
  }

  // What the worker does once after a reset: the fusion bank for the current parameters,
  // published into the slot that is not adopted; the next block adopts it.
  void publishFusionBank() {
    SynthEngine& e = plug->engine();
    float pf[4];
    fusionDesignParams(e.inharmonicity.load(), e.stringLength.load(), e.unisonWidth.load(),
                       e.brightnessFactor.load(), pf);
    const int slot = 1 - std::max(e.fusionBankAdopted.load(), 0);
    buildFusionBank(e.fusionBanks[slot], pf, e.currentSampleRate());
    e.fusionBankPublished.store(slot, std::memory_order_release);
  }

  // What the worker does once string parameters have settled: a string bank for them (or
  // none at the defaults), published for the next block to adopt.
  void publishStringBank() {
    SynthEngine& e = plug->engine();
    float ps[3];
    stringDesignParams(e.inharmonicity.load(), e.stringLength.load(), e.unisonWidth.load(), ps);
    if (ps[0] == 1.0f && ps[1] == 1.0f && ps[2] == 1.0f) {
      e.stringBankPublished.store(-1, std::memory_order_release);
      return;
    }
    const int slot = 1 - std::max(e.stringBankAdopted.load(), 0);
    buildStringBank(e.stringBanks[slot], ps, e.currentSampleRate(), nullptr);
    e.stringBankPublished.store(slot, std::memory_order_release);
  }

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
