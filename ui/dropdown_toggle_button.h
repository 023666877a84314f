#pragma once

#include <functional>
#include <string>

#include "core/editor_ui_state.h"
#include "ui/toolkit/icontrol.h"

namespace oblanto::ui {

// The button under a drop-up menu: a click calls its action (which opens or closes the
// menu); the small triangle always points up.
class DropdownToggleButton final : public IControl {
 public:
  DropdownToggleButton(const IRECT& bounds, const ThemePalette* palette, const char* label, std::function<void()> action);

  void OnMouseDown(float x, float y, const IMouseMod& mod) override;
  void OnMouseUp(float x, float y, const IMouseMod& mod) override;
  void Draw(IGraphics& g) override;

  bool IsPressed() const noexcept { return mPressed; }

 private:
  const ThemePalette* mPalette;
  std::string mLabel;
  bool mPressed = false;
  std::function<void()> mAction;
};

}  // namespace oblanto::ui
