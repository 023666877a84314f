#pragma once

#include "core/editor_ui_state.h"
#include "ui/toolkit/ivkeyboard_control.h"

namespace oblanto::ui {

// The on-screen keyboard, notes 36..108: transparent glass keys over the backdrop with
// accent glows on held and hovered keys. Gliding plays each key with its note-on before the
// previous key's note-off.
class GlassKeyboardControl final : public IVKeyboardControl {
 public:
  static constexpr int kLowNote = 36;
  static constexpr int kHighNote = 108;

  GlassKeyboardControl(const IRECT& bounds, const ThemePalette* palette);

  void OnMouseDrag(float x, float y, float dX, float dY, const IMouseMod& mod) override;
  void OnMouseOver(float x, float y, const IMouseMod& mod) override;
  void OnMouseOut() override;
  void Draw(IGraphics& g) override;

  // A message of the computer-keyboard note handler: lights or unlights its key only.
  void OnComputerKeyboardNote(const IMidiMsg& msg);

 private:
  const ThemePalette* mPalette;
};

}  // namespace oblanto::ui
