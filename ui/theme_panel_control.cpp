/*
 * Paints the window's backdrop in layers: picture or gradient, then the translucent header and
 * footer bands with their texts, then the card behind the parameters. Page, panel progress and
 * blur choice are read through pointers at each paint, so whoever owns them changes the picture by
 * updating them and requesting a repaint. The control keeps no drawing state of its own.
 */
#include "ui/theme_panel_control.h"

#include <algorithm>
#include <cmath>

#include "ui/theme_palette.h"
#include "ui/toolkit/igraphics.h"

namespace oblanto::ui {

ThemePanelControl::ThemePanelControl(const IRECT& bounds, const ThemePalette* palette, const IBitmap* heroImage,
                                     const IBitmap* blurImage, const int32_t* page, const float* panel,
                                     const bool* blurred)
    : IControl(bounds), mPalette(palette), mHero(heroImage), mBlur(blurImage), mPage(page), mPanel(panel),
      mBlurred(blurred) {
  // The backdrop spans the window and has nothing to click, so it stays out of mouse handling.
  SetIgnoreMouse(true);
}

void ThemePanelControl::Draw(IGraphics& g) {
  if (!mPalette) return;
  const ThemePalette& p = *mPalette;
  const IRECT& r = GetRECT();
  // Must come first: the bands have alpha 235 and let a little of it show through.
  DrawBackground(g, r);

  g.FillRect(PaletteColour(p, 1, 235), IRECT(r.L, r.T, r.R, r.T + 60.0f));
  g.DrawLine(PaletteColour(p, 3, 153), r.L, r.T + 59.0f, r.R, r.T + 59.0f, 1.0f);
  g.DrawText(IText(19.0f, PaletteColour(p, 4), kFontId, EAlign::Near), "Oblanto Miravelle",
             IRECT(r.L + 20.0f, r.T + 6.0f, r.L + 420.0f, r.T + 40.0f));
  g.DrawText(IText(13.5f, PaletteColour(p, 5), kFontId, EAlign::Near), "霁岚月汐·流萤澄辉",
             IRECT(r.L + 20.0f, r.T + 34.0f, r.L + 320.0f, r.T + 58.0f));
  const IText credit(11.0f, PaletteColour(p, 5), kFontId, EAlign::Far);
  g.DrawText(credit, kFontCredit, IRECT(r.R - 430.0f, r.T + 10.0f, r.R - 168.0f, r.T + 29.0f));
  g.DrawText(credit, kArtCredit, IRECT(r.R - 430.0f, r.T + 29.0f, r.R - 168.0f, r.T + 48.0f));

  g.FillRect(PaletteColour(p, 1, 235), IRECT(r.L, r.B - 36.0f, r.R, r.B));
  g.DrawLine(PaletteColour(p, 3, 153), r.L, r.B - 36.0f, r.R, r.B - 36.0f, 1.0f);

  DrawPanelCard(g, r);
}

void ThemePanelControl::DrawBackground(IGraphics& g, const IRECT& r) {
  const bool blurred = mBlurred && *mBlurred;
  // A missing or invalid blurred picture falls back to the sharp one, and if that is unusable too,
  // the gradient below is drawn.
  const IBitmap* picture = blurred && mBlur && mBlur->IsValid() ? mBlur : mHero;
  if (picture && picture->IsValid()) {
    g.DrawBitmap(*picture, r);
    return;
  }
  IPattern gradient = IPattern::CreateLinearGradient(r.L, r.T, r.L, r.B);
  gradient.AddStop(PaletteColour(*mPalette, 0), 0.0f);
  gradient.AddStop(PaletteColour(*mPalette, 1), 1.0f);
  g.PatternFill(gradient, r);
}

void ThemePanelControl::DrawPanelCard(IGraphics& g, const IRECT& r) {
  // No progress pointer counts as fully open; a negative progress draws no card.
  const float p = mPanel ? *mPanel : 1.0f;
  if (p < 0.0f) return;
  // Progress above 1 is capped, so the card never grows past 134 units. At 0.5 it is 67 high, with
  // its top edge fixed at 72 below the window's.
  const float w = std::min(1.0f, p);
  if (w < 0.002f) return;
  const IRECT card(r.L + 16.0f, r.T + 72.0f, r.R - 16.0f, r.T + 72.0f + 134.0f * w);
  // White and black are fixed here, so the card looks the same under both palettes.
  g.FillRoundRect(IColor(255, 255, 255, 255), card, 14.0f);
  g.DrawRoundRect(IColor(90, 0, 0, 0), card, 14.0f, 1.0f);

  // Titles and divider wait until the card is 80 % open, then fade in over the rest: at 0.9 c is
  // about one half and the titles have alpha 127.
  const float c = std::clamp((w - 0.8f) / 0.2f, 0.0f, 1.0f);
  if (!(c > 0.002f)) return;
  const float cx = card.MW();
  g.DrawLine(IColor(static_cast<int>(std::trunc(60.0f * c)), 0, 0, 0), cx, card.T + 15.0f, cx, card.B - 8.0f, 1.0f);
  // Title width per column: a card 888 wide gives 414, which with the 20-unit indent leaves 10
  // units free before the column ends.
  const float half = card.W() / 2.0f - 30.0f;
  // Any page other than 1, or no page pointer, shows the titles of the first page.
  const bool page1 = mPage && *mPage == 1;
  const IText title(13.0f, IColor(static_cast<int>(std::trunc(255.0f * c)), 0, 0, 0), kFontId, EAlign::Near);
  DrawOverprintedText(g, title, page1 ? "弦体" : "电平与空间",
                      IRECT(card.L + 20.0f, card.T + 5.0f, card.L + 20.0f + half, card.T + 23.0f));
  DrawOverprintedText(g, title, page1 ? "弦组与机械声" : "琴槌与音色",
                      IRECT(cx + 20.0f, card.T + 5.0f, cx + 20.0f + half, card.T + 23.0f));
}

}  // namespace oblanto::ui
