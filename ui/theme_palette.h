#pragma once

#include "core/editor_ui_state.h"
#include "ui/toolkit/igraphics.h"

// The editor's two colour tables, their blend, and the drawing conventions every own control
// shares: colour k of the palette, colour k with another alpha, overprinted text.
namespace oblanto::ui {

extern const ThemePalette kPadPalette;
extern const ThemePalette kSoloPalette;

// Every entry and channel: trunc(pad x (1 - t) + solo x t), in single precision.
ThemePalette BlendPalette(const ThemePalette& pad, const ThemePalette& solo, float t) noexcept;

// Colour k of the palette (entries outside 0..12 give black).
IColor PaletteColour(const ThemePalette& palette, int k) noexcept;
// Colour k with its alpha replaced by a.
inline IColor PaletteColour(const ThemePalette& palette, int k, int a) noexcept {
  return PaletteColour(palette, k).WithAlpha(a);
}

// Text drawn four times, moved by (0, 0), (0.4, 0.4), (0.4, 0) and (0, 0.4), which thickens
// the strokes.
void DrawOverprintedText(IGraphics& g, const IText& style, const char* text, const IRECT& r);

// The editor's one font identifier.
inline constexpr const char* kFontId = "Yozai";

}  // namespace oblanto::ui
