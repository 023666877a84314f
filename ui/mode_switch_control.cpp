/*
 * Flips a two-way parameter on a click, loads the matching row of kVoicingDefaults into six
 * sliders, and animates a knob towards the new side. The value changes at once, while mKnob trails
 * behind it and is advanced by Draw itself, so the glide moves on only as frames are painted.
 */
#include "ui/mode_switch_control.h"

#include <algorithm>
#include <cmath>

#include "ui/theme_palette.h"
#include "ui/toolkit/igraphics.h"
#include "ui/ui_tag.h"

namespace oblanto::ui {

ModeSwitchControl::ModeSwitchControl(const IRECT& bounds, const ThemePalette* palette, int paramIdx,
                                     const char* padLabel, const char* soloLabel)
    : IControl(bounds, paramIdx), mPalette(palette), mPadLabel(padLabel ? padLabel : ""),
      mSoloLabel(soloLabel ? soloLabel : "") {
  // Value and mKnob both start at 1, so the first frame shows the knob at rest on the solo side.
  SetHandCursorOnHover(true);
  SetValue(1.0);
}

void ModeSwitchControl::OnMouseUp(float x, float y, const IMouseMod&) {
  if (!IsHit(x, y)) return;
  const double next = GetValue() > 0.5 ? 0.0 : 1.0;
  // The mode goes out before the six slider values that belong to it.
  SetValueFromUserInput(next);
  ApplyVoicingDefaults(next > 0.5);
}

void ModeSwitchControl::ApplyVoicingDefaults(bool solo) {
  IGraphics* g = GetUI();
  if (!g) return;
  const double* row = kVoicingDefaults[solo ? 1 : 0];
  for (int i = 0; i < 6; ++i) {
    double normalized = 0.0;
    if (const IParam* param = g->GetDelegateParam(i)) {
      // The plain value is held inside the parameter's own range before it is normalized.
      // Parameter i pairs with tag kTagVolume + i, so both must keep the same order; a missing
      // parameter gives 0 and a missing slider is skipped.
      normalized = std::clamp(param->ToNormalized(std::clamp(row[i], param->GetMin(), param->GetMax())), 0.0, 1.0);
    }
    if (IControl* slider = g->GetControlWithTag(kTagVolume + i)) slider->SetValueFromUserInput(normalized);
  }
}

void ModeSwitchControl::Draw(IGraphics& g) {
  if (!mPalette) return;
  const ThemePalette& p = *mPalette;
  const float target = GetValue() > 0.5 ? 1.0f : 0.0f;
  if (std::fabs(target - mKnob) > 0.001f) {
    // Covers 15% of the remaining way per draw: from 1 to 0 it goes 0.85, 0.7225, 0.614 and so on.
    // The 0.001 threshold ends the repaints, as the steps never quite reach the target.
    mKnob += (target - mKnob) * 0.15f;
    SetDirty(false);  // the next frame goes on gliding
  }
  const IRECT r = GetRECT().GetPadded(-2.0f);
  const float h = r.H(), w = r.W();
  g.FillRoundRect(PaletteColour(p, 10), r, h / 2.0f);
  const float kw = 0.48f * w;
  const float left = r.L + (w - kw) * mKnob;
  const IRECT knob(left, r.T, left + kw, r.B);
  g.FillRoundRect(PaletteColour(p, 7), knob, h / 2.0f - 1.0f);
  g.DrawRoundRect(PaletteColour(p, 3), knob, h / 2.0f - 1.0f, 1.0f);
  const IText padStyle(13.0f, PaletteColour(p, 5), kFontId, EAlign::Center);
  const IText soloStyle(13.0f, PaletteColour(p, 4), kFontId, EAlign::Center);
  g.DrawText(padStyle, mPadLabel.c_str(), IRECT(r.L, r.T, r.MW(), r.B));
  g.DrawText(soloStyle, mSoloLabel.c_str(), IRECT(r.MW(), r.T, r.R, r.B));
  // Drawn last, over the knob, and follows its position rather than the value, so the word changes
  // as the knob passes the middle.
  g.DrawText(soloStyle, mKnob > 0.5f ? mSoloLabel.c_str() : mPadLabel.c_str(), knob);
}

}  // namespace oblanto::ui
