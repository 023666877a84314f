/*
 * Draws a labelled button with an upward triangle and runs its action on release, not on press. A
 * press just sets a flag, which Draw shows as a second fill; the release clears it and calls the
 * action if the pointer is still inside, so dragging off the button cancels the click.
 */
#include "ui/dropdown_toggle_button.h"

#include "ui/theme_palette.h"
#include "ui/toolkit/igraphics.h"

namespace oblanto::ui {

DropdownToggleButton::DropdownToggleButton(const IRECT& bounds, const ThemePalette* palette, const char* label,
                                           std::function<void()> action)
    : IControl(bounds), mPalette(palette), mLabel(label ? label : ""), mAction(std::move(action)) {
  SetHandCursorOnHover(true);
}

void DropdownToggleButton::OnMouseDown(float, float, const IMouseMod&) {
  mPressed = true;
  SetDirty(false);
}

void DropdownToggleButton::OnMouseUp(float x, float y, const IMouseMod&) {
  mPressed = false;
  SetDirty(false);
  if (IsHit(x, y) && mAction) mAction();
}

void DropdownToggleButton::Draw(IGraphics& g) {
  if (!mPalette) return;
  const ThemePalette& p = *mPalette;
  const IRECT r = GetRECT().GetPadded(-2.0f);
  g.FillRoundRect(PaletteColour(p, 10), r, 8.0f);
  if (mPressed) g.FillRoundRect(PaletteColour(p, 12), r, 8.0f);
  g.DrawRoundRect(PaletteColour(p, 3), r, 8.0f, 1.0f);
  g.DrawText(IText(14.0f, PaletteColour(p, 4), kFontId, EAlign::Center), mLabel.c_str(),
             IRECT(r.L, r.T, r.R - 16.0f, r.B));
  // The label's box ends 16 units short of the right edge to leave room for this triangle.
  const float cx = r.R - 13.0f;
  const float cy = r.MH() - 1.0f;
  g.PathMoveTo(cx - 4.0f, cy + 2.8f);
  g.PathLineTo(cx + 4.0f, cy + 2.8f);
  g.PathLineTo(cx, cy - 3.2f);
  g.PathClose();
  g.PathFill(PaletteColour(p, 4));
}

}  // namespace oblanto::ui
