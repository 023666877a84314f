/*
 * Implements a toggle button and a two-caption variant that runs an action. A press raises the
 * overlay; the release clears it and, if still inside, flips the state and calls OnToggled, which
 * the variant overrides to run its action. State and captions set from code take a separate path
 * that repaints without calling OnToggled.
 */
#include "ui/styled_button.h"

#include "ui/theme_palette.h"
#include "ui/toolkit/igraphics.h"

namespace oblanto::ui {

StyledButton::StyledButton(const IRECT& bounds, const ThemePalette* palette, const char* label, float cornerRadius)
    : IControl(bounds), mPalette(palette), mLabel(label ? label : ""), mCornerRadius(cornerRadius) {
  SetHandCursorOnHover(true);
}

// Does not call OnToggled, so an owner can bring the button in line with its own state from within
// the action without starting it again.
void StyledButton::SetOn(bool on) {
  mOn = on;
  SetDirty(false);
}

void StyledButton::SetLabel(const char* label) {
  mLabel = label ? label : "";
  SetDirty(false);
}

void StyledButton::OnMouseDown(float, float, const IMouseMod&) {
  mPressed = true;
  SetDirty(false);
}

void StyledButton::OnMouseUp(float x, float y, const IMouseMod&) {
  // Cleared before the hit test, so a release outside also ends the press, with the on state
  // untouched.
  mPressed = false;
  if (IsHit(x, y)) {
    mOn = !mOn;
    SetDirty(true);  // bound to no parameter: nothing is sent by this
    // Comes last, so the override sees the flipped state and may itself call SetOn or SetLabel
    // without being overwritten here.
    OnToggled(mOn);
  } else {
    SetDirty(false);
  }
}

void StyledButton::Draw(IGraphics& g) {
  if (!mPalette) return;
  const ThemePalette& p = *mPalette;
  const IRECT r = GetRECT().GetPadded(-2.0f);
  g.FillRoundRect(PaletteColour(p, mOn ? 11 : 10), r, mCornerRadius);
  if (mPressed) g.FillRoundRect(PaletteColour(p, 12), r, mCornerRadius);
  g.DrawRoundRect(PaletteColour(p, 3), r, mCornerRadius, 1.0f);
  g.DrawText(IText(14.0f, PaletteColour(p, 4), kFontId, EAlign::Center), mLabel.c_str(), r);
}

// Both captions are kept apart from the base's current label, so either can be shown again after a
// swap.
BarToggleButton::BarToggleButton(const IRECT& bounds, const ThemePalette* palette, const char* firstLabel,
                                 const char* secondLabel, std::function<void()> action)
    : StyledButton(bounds, palette, firstLabel, 8.0f),
      mFirstLabel(firstLabel ? firstLabel : ""),
      mSecondLabel(secondLabel ? secondLabel : ""),
      mAction(std::move(action)) {}

void BarToggleButton::OnToggled(bool) {
  if (mAction) mAction();
}

}  // namespace oblanto::ui
