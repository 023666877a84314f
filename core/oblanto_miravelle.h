#pragma once

#include <atomic>
#include <cstdint>

#include "core/chord_tracker.h"
#include "core/editor_ui_state.h"
#include "core/framework/iplug_app.h"
#include "core/param_table.h"
#include "engine/constants.h"
#include "engine/synth_engine.h"

namespace oblanto {

// What the audio side leaves for the editor: one writer per field.
struct StatusSnapshot {
  std::atomic<char> chordShort[2][32] = {};  // double-buffered chord name, NUL-terminated
  std::atomic<int32_t> chordIndex{0};        // which buffer is current
  std::atomic<uint8_t> chordTextReady{0};    // audio thread sets, editor clears
  std::atomic<uint8_t> velocityAutoOn{0};
  std::atomic<uint8_t> strumOn{0};
  std::atomic<uint8_t> ksFusionOn{1};
};

// The instrument: parameters, presets, processor entry and editor hooks around the engine.
class OblantoMiravelle final : public IPlugAPP {
 public:
  // Tests build an instrument whose engine runs no background threads.
  explicit OblantoMiravelle(SynthEngine::Threads threads = SynthEngine::Threads::Start);
  ~OblantoMiravelle() override;

  void RenderBlock(double** inputs, double** outputs, int nFrames) override;
  void OnMidiMessage(const IMidiMsg& msg) override;
  void OnAudioReset() override;
  void OnParamChange(int paramIdx) override;
  bool OnKeyDown(const IKeyPress& key) override;
  bool OnKeyUp(const IKeyPress& key) override;

  SynthEngine& engine() noexcept { return mEngine; }
  const SynthEngine& engine() const noexcept { return mEngine; }
  StatusSnapshot& status() noexcept { return mStatus; }
  const ChordTracker& chordTracker() const noexcept { return mChord; }
  int modeParam() const noexcept { return mEngine.modeParam.load(std::memory_order_relaxed); }
  // The editor's lasting state (user-interface thread only).
  EditorUiState& editorUiState() noexcept { return mEditorUi; }

  // The current chord name as the editor reads it (copies the current buffer).
  void ReadChordText(char* out, int capacity) const noexcept;

 private:
  void PublishChordText() noexcept;
  void ApplyParam(int paramIdx, double value);

  SynthEngine mEngine;  // never moved: its threads hold its address
  float mRenderLeft[kMaxBlockFrames] = {};
  float mRenderRight[kMaxBlockFrames] = {};
  StatusSnapshot mStatus;
  ChordTracker mChord;
  EditorUiState mEditorUi;
};

}  // namespace oblanto
