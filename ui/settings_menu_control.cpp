/*
 * Paints a menu's rounded card from palette colours 1 and 3, or nothing while it is under 2 units
 * high.
 */
#include "ui/settings_menu_control.h"

#include "ui/theme_palette.h"
#include "ui/toolkit/igraphics.h"

namespace oblanto::ui {

void SettingsMenuControl::Draw(IGraphics& g) {
  if (!mPalette || GetRECT().H() < 2.0f) return;
  g.FillRoundRect(PaletteColour(*mPalette, 1, 247), GetRECT(), 10.0f);
  g.DrawRoundRect(PaletteColour(*mPalette, 3, 216), GetRECT(), 10.0f, 1.0f);
}

}  // namespace oblanto::ui
