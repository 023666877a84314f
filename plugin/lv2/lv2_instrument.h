#pragma once

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <memory>

#include "core/oblanto_miravelle.h"
#include "plugin/lv2/midi_queue.h"
#include "plugin/lv2/lv2_ports.h"

// The instrument as an LV2 plug-in: one OblantoMiravelle behind the LV2 entry points.
//
// The engine renders on a fixed grid of 64-frame blocks counted from activate, each block
// split only at the frames of the MIDI events that fall in it. Its output reaches the host
// through a FIFO of one block, so any run length gives the same sound, sample for sample,
// and every MIDI event acts at its own frame; the latency port reports the FIFO's 64 frames
// on top of the limiter's look-ahead. Control-port changes go through the instrument's
// OnParamChange, as the editor's edits do, at the first grid block that starts at or after
// the run that brought them.
//
// Threads: instantiate, activate, deactivate and the destructor run on the host's
// instantiation thread; connectPort and run on its audio thread (never at the same time as
// the former). The instrument, and with it the engine's worker and watchdog threads, lives
// from activate to deactivate.
namespace oblanto::lv2 {

struct Lv2Uris {
  LV2_URID midiEvent = 0;
  LV2_URID atomSequence = 0;
  LV2_URID atomObject = 0;
  LV2_URID atomBlank = 0;
  LV2_URID atomFloat = 0;
  LV2_URID atomDouble = 0;
  LV2_URID atomInt = 0;
  LV2_URID atomLong = 0;
  LV2_URID atomBeatTime = 0;
  LV2_URID timePosition = 0;
  LV2_URID timeBeatsPerMinute = 0;
  LV2_URID logError = 0;
  LV2_URID logWarning = 0;
};

class Lv2Instrument {
 public:
  // Null (after a message through the host's log, else on stderr) when the rate is outside
  // what the instrument accepts or the host offers no urid:map.
  static Lv2Instrument* instantiate(double sampleRate, const LV2_Feature* const* features);
  ~Lv2Instrument();
  Lv2Instrument(const Lv2Instrument&) = delete;
  Lv2Instrument& operator=(const Lv2Instrument&) = delete;

  void connectPort(uint32_t port, void* data) noexcept;
  void activate();
  void run(uint32_t frames) noexcept;
  void deactivate();

  // The latency reported on the latency port, in frames.
  int latencyFrames() const noexcept { return latency_; }
  // The instrument between activate and deactivate, else null (for benchmarks).
  OblantoMiravelle* instrument() noexcept { return instrument_.get(); }

 private:
  Lv2Instrument(double sampleRate, LV2_URID_Map* map, LV2_Log_Log* log);

  void logMessage(LV2_URID type, const char* text) const noexcept;
  void readEvents(int64_t runStart, uint32_t frames) noexcept;
  void readControls(int64_t runStart) noexcept;
  void applyFreewheel() noexcept;
  void renderGridBlock() noexcept;
  void applyDueControls(int64_t blockStart) noexcept;
  void prepareBanks();
  void settle();

  double sampleRate_;
  LV2_URID_Map* map_;
  LV2_Log_Log* log_;
  Lv2Uris uris_;

  // Port buffers, set by connectPort.
  const LV2_Atom_Sequence* midiIn_ = nullptr;
  float* out_[2] = {nullptr, nullptr};
  const float* params_[kNumParams] = {};
  float* latencyPort_ = nullptr;
  const float* freewheelPort_ = nullptr;

  std::unique_ptr<OblantoMiravelle> instrument_;
  int latency_ = 0;
  float lastParam_[kNumParams] = {};  // the port values last taken, to see changes
  float lastFreewheel_ = 0.0f;

  // Frames since activate: the next host frame, and the first frame of the next grid block.
  int64_t hostFrame_ = 0;
  int64_t engineFrame_ = 0;
  // The FIFO: the last rendered grid block and how much of it the host has taken.
  double fifo_[2][kGridFrames] = {};
  int fifoRead_ = kGridFrames;

  MidiQueue<kMidiQueueCapacity> midi_;
  // Control-port values and the host tempo not yet applied: the latest value of each, due at
  // the run in which the first unapplied change arrived.
  struct PendingValue {
    bool pending = false;
    int64_t frame = 0;
    double value = 0.0;
    void set(int64_t at, double v) noexcept {
      if (!pending) frame = at;
      pending = true;
      value = v;
    }
  };
  PendingValue pendingParams_[kNumParams];
  PendingValue pendingTempo_;
};

// The plug-in's LV2 descriptor (the shared object's lv2_descriptor returns it for index 0).
const LV2_Descriptor* pluginDescriptor() noexcept;

}  // namespace oblanto::lv2
