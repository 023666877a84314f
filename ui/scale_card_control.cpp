/*
 * Draws a row of equal segments, one for each UI scale, and turns a mouse release into the index
 * of the segment under it. The chosen index is read through a pointer at each paint and is not
 * changed here; the action receives the new index and its owner applies it.
 */
#include "ui/scale_card_control.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/theme_palette.h"
#include "ui/toolkit/igraphics.h"

namespace oblanto::ui {

ScaleCardControl::ScaleCardControl(const IRECT& bounds, const ThemePalette* palette, const int32_t* scaleIndex,
                                   std::function<void(int)> action)
    : IControl(bounds), mPalette(palette), mScaleIndex(scaleIndex), mAction(std::move(action)) {
  SetHandCursorOnHover(true);
}

void ScaleCardControl::OnMouseUp(float x, float y, const IMouseMod&) {
  if (!IsHit(x, y)) return;
  const IRECT& r = GetRECT();
  const float sw = r.W() / kScaleCount;
  // Written as a negated test so that a NaN width is rejected as well as zero.
  if (!(sw > 0.0f)) return;
  // With a width of 200 a segment is 50 wide: x at 120 from the left gives 2.4, so index 2. At the
  // right edge the quotient is 4, which the clamp brings back to 3.
  const int index = std::clamp(static_cast<int>(std::trunc((x - r.L) / sw)), 0, kScaleCount - 1);
  if (mAction) mAction(index);
}

void ScaleCardControl::Draw(IGraphics& g) {
  if (!mPalette) return;
  const ThemePalette& p = *mPalette;
  const IRECT& r = GetRECT();
  const float sw = r.W() / kScaleCount;
  g.FillRoundRect(PaletteColour(p, 10, 89), r, 6.0f);
  for (int i = 0; i < kScaleCount; ++i) {
    const IRECT seg(r.L + i * sw + 1.5f, r.T + 1.5f, r.L + i * sw + sw - 1.5f, r.B - 1.5f);
    const bool chosen = mScaleIndex && *mScaleIndex == i;
    if (chosen) g.FillRoundRect(PaletteColour(p, 11), seg, 5.0f);
    char text[16];
    std::snprintf(text, sizeof text, "%d%%", static_cast<int>(std::trunc(kScales[i] * 100.0f + 0.5f)));
    g.DrawText(IText(11.0f, PaletteColour(p, chosen ? 4 : 5), kFontId, EAlign::Center), text, seg);
  }
  g.DrawRoundRect(PaletteColour(p, 3, 127), r, 6.0f, 1.0f);
}

}  // namespace oblanto::ui
