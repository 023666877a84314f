/*
 * Tracks which piano keys are held or hovered and paints them from the palette. The handlers work
 * with key indices that start at 0 for kLowNote, so index 24 is note 60. Draw reads the pressed
 * keys and mHoverKey to pick each key's glow, outline and fill, and the mouse handlers mark the
 * control dirty after changing them, without which the cached picture would stay on screen.
 */
#include "ui/glass_keyboard_control.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/theme_palette.h"
#include "ui/toolkit/igraphics.h"

namespace oblanto::ui {

// Keeps the palette pointer, not a copy, so the palette must outlive the control. With null, Draw
// falls back to kSoloPalette.
GlassKeyboardControl::GlassKeyboardControl(const IRECT& bounds, const ThemePalette* palette)
    : IVKeyboardControl(bounds, kLowNote, kHighNote), mPalette(palette) {
  // A hundred tall anti-aliased shapes: drawn again only when a key, the hover or the palette
  // changes, not on every frame something else moves.
  SetDrawCached(true);
}

void GlassKeyboardControl::OnMouseDrag(float x, float y, float, float, const IMouseMod&) {
  const int key = KeyAt(x, y);
  // A point off the keys returns before anything changes, so the last key stays held and sounding.
  if (key < 0) return;
  mPressed[static_cast<size_t>(key)] = true;
  mHoverKey = key;
  // mLastTouched still names the old key inside this block, so it may only be overwritten
  // afterwards. Moving from key 3 to key 5 sends on 5, then off 3; moving within key 5 sends
  // nothing. A negative value means there is no earlier key to release.
  if (key != mLastTouched) {
    SendNoteOn(key, VelocityAt(key, y));
    if (mLastTouched >= 0) {
      SendNoteOff(mLastTouched);
      mPressed[static_cast<size_t>(mLastTouched)] = false;
    }
  }
  mLastTouched = key;
  mHoverKey = key;
  SetDirty(false);
}

void GlassKeyboardControl::OnMouseOver(float x, float y, const IMouseMod& mod) {
  IControl::OnMouseOver(x, y, mod);
  const IRECT& r = GetRECT();
  int hover = -1;
  // Black keys lie over the whites, so within their height they are tested first, and a hit there
  // ends both loops. Below that height only whites can match.
  if (y <= r.T + kBlackHeightRatio * r.H()) {
    for (int k = 0; k < NKeys() && hover < 0; ++k) {
      if (IsBlack(k) && KeyX(k) <= x && x <= KeyX(k) + BlackWidth()) hover = k;
    }
  }
  for (int k = 0; k < NKeys() && hover < 0; ++k) {
    if (!IsBlack(k) && KeyX(k) <= x && x <= KeyX(k) + WhiteWidth()) hover = k;
  }
  mHoverKey = hover;
  SetDirty(false);
}

void GlassKeyboardControl::OnMouseOut() {
  IControl::OnMouseOut();
  mHoverKey = -1;
  SetDirty(false);
}

void GlassKeyboardControl::OnComputerKeyboardNote(const IMidiMsg& msg) {
  if (msg.mStatus < 0x80 || msg.mStatus > 0xAF) return;
  // The mask drops the channel, so 0x93 lights a key just as 0x90 does.
  SetNoteLit(msg.mData1, (msg.mStatus & 0xF0) == 0x90);
}

void GlassKeyboardControl::Draw(IGraphics& g) {
  const IRECT& r = GetRECT();
  if (r.H() < 2.0f) return;
  const ThemePalette& p = mPalette ? *mPalette : kSoloPalette;
  const IColor c4 = PaletteColour(p, 4), c6 = PaletteColour(p, 6);
  auto outline = [&](float a) {
    return IColor(static_cast<int>(std::trunc(std::clamp(a, 0.0f, 1.0f) * 255.0f)),
                  static_cast<int>(std::trunc(c4.R * 0.18f)), static_cast<int>(std::trunc(c4.G * 0.18f)),
                  static_cast<int>(std::trunc(c4.B * 0.18f)));
  };
  const float ww = WhiteWidth(), bw = BlackWidth();
  const float blackBottom = r.T + kBlackHeightRatio * r.H();

  // Whites are painted first because the blacks overlap their upper part.
  for (int k = 0; k < NKeys(); ++k) {
    if (IsBlack(k)) continue;
    const IRECT key(KeyX(k), r.T, KeyX(k) + ww, r.B);
    const bool pressed = IsPressed(k), hovered = k == mHoverKey;
    if (pressed || hovered) {
      const float glow = 0.14f * (pressed ? 0.5f : 0.2f);
      // Stacks four layers whose opacity grows with n: on a pressed key n = 4 has alpha 71 and
      // padding -5, n = 1 has alpha 17 and padding -2.
      for (int n = 4; n >= 1; --n) {
        g.FillRoundRect(c6.WithAlpha(static_cast<int>(std::trunc(glow * n * 255.0f))), key.GetPadded(-(n + 1.0f)), 3.0f);
      }
    }
    if (pressed) {
      g.DrawRoundRect(outline(0.95f), key, 3.0f, 1.8f);
    } else if (hovered) {
      g.DrawRoundRect(outline(0.7f), key, 3.0f, 1.2f);
    } else {
      g.DrawRoundRect(outline(0.45f), key, 3.0f, 0.8f);
    }
    if (pressed) g.FillRoundRect(PaletteColour(p, 1), IRECT(key.L, r.B - 2.0f, key.R, r.B), 2.0f);
    const int note = kLowNote + k;
    // Only the Cs are labelled: 36 gives C2, 60 gives C4 and 108 gives C8. Note 60 alone gets full
    // opacity.
    if (note % 12 == 0) {
      char label[16];
      std::snprintf(label, sizeof label, "C%d", note / 12 - 1);
      const IColor c(note == 60 ? 255 : 204, c6.R / 2, c6.G / 2, c6.B / 2);
      g.DrawText(IText(11.0f, c, kFontId, EAlign::Center), label, IRECT(key.L, r.B - 14.0f, key.R, r.B - 2.0f));
    }
  }

  for (int k = 0; k < NKeys(); ++k) {
    if (!IsBlack(k)) continue;
    const IRECT key(KeyX(k), r.T, KeyX(k) + bw, blackBottom);
    const bool pressed = IsPressed(k), hovered = k == mHoverKey;
    if (pressed || hovered) {
      const float glow = 0.2f * (pressed ? 0.55f : 0.25f);
      for (int n = 3; n >= 1; --n) {
        g.FillRoundRect(c6.WithAlpha(static_cast<int>(std::trunc(glow * n * 255.0f))), key.GetPadded(-(n + 1.0f)), 3.0f);
      }
    }
    g.FillRoundRect(pressed ? PaletteColour(p, 0, 140) : PaletteColour(p, 1, 102), key, 3.0f);
    if (pressed) {
      g.DrawRoundRect(outline(0.95f), key, 3.0f, 1.8f);
    } else if (hovered) {
      g.DrawRoundRect(outline(0.8f), key, 3.0f, 1.3f);
    } else {
      g.DrawRoundRect(outline(0.65f), key, 3.0f, 1.0f);
    }
    if (pressed) g.FillRoundRect(PaletteColour(p, 1), IRECT(key.L, blackBottom - 2.0f, key.R, blackBottom), 2.0f);
  }
}

}  // namespace oblanto::ui
