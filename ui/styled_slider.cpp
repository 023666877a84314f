/*
 * Implements a parameter row whose knob follows the pointer's x. Press and release go through the
 * base class, while drags and idle polling both end in SetValueFromX, which stores the value and
 * marks it for sending. Polling covers a held press until the first drag event arrives, after
 * which drags alone move the knob. Painting scales its alphas by the row's fade, so the whole row
 * can appear or vanish together.
 */
#include "ui/styled_slider.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/theme_palette.h"
#include "ui/toolkit/igraphics.h"

namespace oblanto::ui {

StyledSlider::StyledSlider(const IRECT& bounds, const ThemePalette* palette, int paramIdx, const char* caption,
                           const char* unit)
    : ISliderControlBase(bounds, paramIdx, 4.0, 12.0f), mPalette(palette), mCaption(caption ? caption : ""),
      mUnit(unit ? unit : "") {
  SetHandCursorOnHover(true);
  // Sets up the track, which the pointer code needs before it can turn x into a value.
  OnResize();
}

void StyledSlider::OnResize() {
  const IRECT& r = GetRECT();
  const float cy = r.MH();
  // The left 88 units hold the caption and the right 68 the value: a row from 0 to 400 has its
  // track from 88 to 332. Draw uses the same two margins, so change them together or the knob will
  // no longer sit under the pointer.
  mTrack = IRECT(r.L + 88.0f, cy - 3.0f, r.R - 68.0f, cy + 3.0f);
  SetDirty(false);
}

void StyledSlider::OnMouseDown(float x, float y, const IMouseMod& mod) {
  mPressed = true;
  mMoved = false;
  mPressX = x;
  ISliderControlBase::OnMouseDown(x, y, mod);
  SetDirty(false);
}

void StyledSlider::OnMouseDrag(float x, float, float, float, const IMouseMod&) {
  mMoved = true;
  SetValueFromX(x);
}

void StyledSlider::OnMouseUp(float x, float y, const IMouseMod& mod) {
  mPressed = false;
  ISliderControlBase::OnMouseUp(x, y, mod);
  SetDirty(false);
}

void StyledSlider::SetValueFromX(float x) {
  // A row of 156 units or less leaves no track, and the value then stays as it is.
  if (!(mTrack.W() > 0.0f)) return;
  SetValue(ValueAtX(x));
  SetDirty(true);
}

void StyledSlider::PollPointer() {
  // mMoved is reset at each press and set by the first drag event, which ends polling for that
  // press.
  if (!mPressed || mMoved || !GetUI()) return;
  float x = 0.0f, y = 0.0f;
  GetUI()->GetMouse(x, y);
  // A pointer still at the press position sends nothing more, since the press has already been
  // handled.
  if (x != mPressX) SetValueFromX(x);
}

void StyledSlider::SetFade(float fade) {
  mFade = std::clamp(fade, 0.0f, 1.0f);
  SetDirty(false);
}

void StyledSlider::Draw(IGraphics& g) {
  if (!mPalette) return;
  const ThemePalette& p = *mPalette;
  const IRECT& r = GetRECT();
  const float a = mFade;
  const double v = GetValue();
  const float cy = r.MH();
  const float xl = r.L + 88.0f;
  const float xr = r.R - 68.0f;
  auto times = [a](int alpha) { return static_cast<int>(std::trunc(alpha * a)); };

  const float k = mPressed ? 1.3f : GetMouseIsOver() ? 1.15f : 1.0f;
  DrawOverprintedText(g, IText(15.0f, IColor(times(255), 0, 0, 0), kFontId, EAlign::Near), mCaption.c_str(),
                      IRECT(r.L, r.T, r.L + 82.0f, r.B));

  // Pressed gives t = 0.18, hovered 0.09 and idle 0. The track moves from colour 8 towards colour
  // 9 by that share: pressed, a red of 20 against 173 becomes 47.
  const float t = (k - 1.0f) * 0.6f;
  const IColor c8 = PaletteColour(p, 8), c9 = PaletteColour(p, 9);
  auto mix = [t](int hi, int lo) { return static_cast<int>(std::trunc(hi * t + lo * (1.0f - t))); };
  const IColor track(times(mix(c9.A, c8.A)), mix(c9.R, c8.R), mix(c9.G, c8.G), mix(c9.B, c8.B));
  g.FillRoundRect(track, IRECT(xl, cy - 3.0f, xr, cy + 3.0f), 3.0f);

  const float xf = xl + (xr - xl) * static_cast<float>(v);
  // A filled part of 1 unit or less is left out; the knob is still drawn.
  if (xf > xl + 1.0f) g.FillRoundRect(PaletteColour(p, 9, times(153)), IRECT(xl, cy - 3.0f, xf, cy + 3.0f), 3.0f);

  const float r0 = mPressed ? 7.0f : 6.0f;
  g.FillCircle(c9.WithAlpha(times(c9.A)), xf, cy, r0);
  const IColor c1 = PaletteColour(p, 1);
  g.FillCircle(c1.WithAlpha(times(c1.A)), xf, cy, r0 - 2.0f);
  if (mPressed) {
    const IColor c12 = PaletteColour(p, 12);
    g.FillCircle(c12.WithAlpha(times(c12.A)), xf, cy, r0 + 3.0f);
  }

  if (mUnit.empty()) return;
  double plain = v;
  // The text shows the parameter's own units, held within its range; without a parameter it shows
  // the normalised value.
  if (const IParam* param = GetParam()) plain = std::clamp(param->FromNormalized(v), param->GetMin(), param->GetMax());
  char text[64];
  std::snprintf(text, sizeof text, "%.1f%s", plain, mUnit.c_str());
  const IColor c6 = PaletteColour(p, 6);
  // This equals colour 6 under a layer of black at 45 %: channels shrink to 0.55, so 204 becomes
  // 112, and an opaque alpha stays 255 (140.25 + 114.75).
  const IColor valueColour(times(static_cast<int>(std::trunc(c6.A * 0.55 + 114.75))),
                           static_cast<int>(std::trunc(0.55 * c6.R)), static_cast<int>(std::trunc(0.55 * c6.G)),
                           static_cast<int>(std::trunc(0.55 * c6.B)));
  DrawOverprintedText(g, IText(12.0f, valueColour, kFontId, EAlign::Far), text, IRECT(r.R - 64.0f, r.T, r.R, r.B));
}

}  // namespace oblanto::ui
