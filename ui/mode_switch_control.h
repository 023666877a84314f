#pragma once

#include <string>

#include "core/editor_ui_state.h"
#include "ui/toolkit/icontrol.h"

namespace oblanto::ui {

// The plain values of parameters 0..5 (volume dB, reverb %, cutoff Hz, attack ms, release ms,
// brightness %) that a flip of the switch sets for the new voicing: row 0 PAD, row 1 SOLO.
inline constexpr double kVoicingDefaults[2][6] = {
    {0.0, 62.0, 2800.0, 4.0, 850.0, 25.0},
    {0.0, 35.0, 5800.0, 3.0, 750.0, 40.0},
};

// The two-way voicing switch bound to the mode parameter. A click flips it and sets the six
// page-one sliders to the new voicing's values; the knob glides to its side.
class ModeSwitchControl final : public IControl {
 public:
  ModeSwitchControl(const IRECT& bounds, const ThemePalette* palette, int paramIdx, const char* padLabel,
                    const char* soloLabel);

  void OnMouseUp(float x, float y, const IMouseMod& mod) override;
  void Draw(IGraphics& g) override;

  // Sets the six page-one sliders (tags 4..9) as user input, which sends them in order.
  void ApplyVoicingDefaults(bool solo);
  float GetKnob() const noexcept { return mKnob; }

 private:
  const ThemePalette* mPalette;
  float mKnob = 1.0f;
  std::string mPadLabel, mSoloLabel;
};

}  // namespace oblanto::ui
