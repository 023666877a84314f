#pragma once

#include "core/editor_ui_state.h"
#include "ui/toolkit/icontrol.h"

namespace oblanto::ui {

// The card behind a drop-up menu's items; a click on it between the items is absorbed.
class SettingsMenuControl final : public IControl {
 public:
  SettingsMenuControl(const IRECT& bounds, const ThemePalette* palette) : IControl(bounds), mPalette(palette) {}
  void Draw(IGraphics& g) override;

 private:
  const ThemePalette* mPalette;
};

}  // namespace oblanto::ui
