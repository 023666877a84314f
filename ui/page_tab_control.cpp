/*
 * Draws one page tab and reports a click on it through a callback. The shown page is read through
 * a shared pointer on each draw and click and never written here, so whoever receives the callback
 * must update it.
 */
#include "ui/page_tab_control.h"

#include <algorithm>
#include <cmath>

#include "ui/theme_palette.h"
#include "ui/toolkit/igraphics.h"

namespace oblanto::ui {

// The palette and page pointers are kept and must outlive the tab. A null label becomes an empty
// string.
PageTabControl::PageTabControl(const IRECT& bounds, const ThemePalette* palette, const int32_t* page, int pageIndex,
                               const char* label, std::function<void(int)> select)
    : IControl(bounds), mPalette(palette), mPage(page), mPageIndex(pageIndex), mLabel(label ? label : ""),
      mSelect(std::move(select)) {
  SetHandCursorOnHover(true);
}

void PageTabControl::SetFade(float fade) {
  mFade = std::clamp(fade, 0.0f, 1.0f);
  SetDirty(false);
}

void PageTabControl::OnMouseUp(float x, float y, const IMouseMod&) {
  if (!IsHit(x, y)) return;
  // With a null page pointer the tab counts as not shown, so a click still selects it.
  const bool active = mPage && *mPage == mPageIndex;
  if (!active && mSelect) mSelect(mPageIndex);
}

void PageTabControl::Draw(IGraphics& g) {
  if (!mPalette) return;
  const ThemePalette& p = *mPalette;
  const float a = mFade;
  const bool active = mPage && *mPage == mPageIndex;
  // Scales each opacity by the fade, so fill, outline and text vanish together: at 0.5 the active
  // text goes from 255 to 127.
  auto alpha = [a](double v) { return static_cast<int>(std::trunc(v * a)); };
  const IRECT r = GetRECT();
  const IColor fill = active ? PaletteColour(p, 11, alpha(PaletteColour(p, 11).A)) : PaletteColour(p, 10, alpha(114));
  g.FillRoundRect(fill, r, 6.0f);
  const IColor stroke = active ? PaletteColour(p, 6, alpha(216)) : PaletteColour(p, 3, alpha(127));
  g.DrawRoundRect(stroke, r, 6.0f, 1.0f);
  const IColor text{alpha(active ? 255 : 160), 0, 0, 0};
  DrawOverprintedText(g, IText(12.5f, text, kFontId, EAlign::Center), mLabel.c_str(), r);
}

}  // namespace oblanto::ui
