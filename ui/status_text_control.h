#pragma once

#include <cstdint>
#include <string>

#include "core/editor_ui_state.h"
#include "ui/toolkit/icontrol.h"

namespace oblanto::ui {

// The footer's status line: polyphony, sample rate, voicing, load and memory, the stability
// guard's state, and the held chord at the right end. The editor's idle tick fills it.
class StatusTextControl final : public IControl {
 public:
  static constexpr float kChordRoom = 172.0f;  // kept free at the right for the chord

  StatusTextControl(const IRECT& bounds, const ThemePalette* palette);
  void Draw(IGraphics& g) override;

  // The line as it reads now (voicing from the mode switch, SOLO when there is none).
  std::string ComposeLine() const;
  // "Chord: ..." or empty.
  std::string ChordLine() const;
  // The size the line is drawn at: from 14.5 down by 0.5 while it is too wide, 11 at least.
  float FittedSize(IGraphics& g, const std::string& line) const;

  // Each setter marks the control dirty when the value changes; they return whether it did.
  bool SetSampleRate(double sampleRate);
  bool SetChordText(const char* text);
  bool SetLoad(float cpuPercent, float ramMB);
  bool SetGuard(int32_t degradeLevel, int32_t audioStalled);
  double SampleRate() const noexcept { return mSampleRate; }
  const char* ChordText() const noexcept { return mChordText; }
  float CpuPercent() const noexcept { return mCpuPercent; }
  float RamMB() const noexcept { return mRamMB; }
  int32_t DegradeLevel() const noexcept { return mDegradeLevel; }
  int32_t AudioStalled() const noexcept { return mAudioStalled; }

 private:
  const ThemePalette* mPalette;
  double mSampleRate = 0.0;
  char mChordText[32] = {};
  float mCpuPercent = -1.0f;
  float mRamMB = -1.0f;
  int32_t mDegradeLevel = -1;
  int32_t mAudioStalled = 0;
};

}  // namespace oblanto::ui
