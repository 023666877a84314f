/*
 * Supplies the editor's colours and the text thickening shared by its controls. Controls ask for a
 * colour by its row number, so both tables must keep the same row order; the blend also pairs them
 * row by row.
 */
#include "ui/theme_palette.h"

#include <cmath>

namespace oblanto::ui {

// Rows are alpha, red, green, blue, and a row's position is its colour number k.
const ThemePalette kPadPalette = {{
    {255, 28, 43, 25},
    {255, 14, 24, 12},
    {24, 255, 255, 255},
    {44, 205, 221, 178},
    {255, 236, 244, 232},
    {255, 198, 214, 188},
    {255, 102, 204, 114},
    {106, 159, 214, 107},
    {153, 20, 36, 24},
    {255, 173, 219, 164},
    {34, 255, 255, 255},
    {68, 102, 208, 102},
    {21, 132, 238, 138},
}};

const ThemePalette kSoloPalette = {{
    {255, 43, 38, 21},
    {255, 23, 19, 10},
    {24, 255, 255, 255},
    {44, 227, 205, 168},
    {255, 251, 242, 227},
    {255, 232, 210, 172},
    {255, 236, 189, 76},
    {114, 236, 189, 84},
    {153, 44, 34, 20},
    {255, 235, 210, 158},
    {34, 255, 255, 255},
    {68, 232, 192, 102},
    {21, 236, 192, 114},
}};

ThemePalette BlendPalette(const ThemePalette& pad, const ThemePalette& solo, float t) noexcept {
  auto mix = [t](int32_t p, int32_t s) {
    // Halfway, the first row's red goes from 28 and 43 to 35.5, stored as 35. t is not clamped
    // here, so callers keep it within 0..1.
    return static_cast<int32_t>(std::trunc(static_cast<float>(p) * (1.0f - t) + static_cast<float>(s) * t));
  };
  ThemePalette out;
  for (int i = 0; i < ThemePalette::kCount; ++i) {
    const PaletteColor& p = pad.colors[i];
    const PaletteColor& s = solo.colors[i];
    out.colors[i] = {mix(p.a, s.a), mix(p.r, s.r), mix(p.g, s.g), mix(p.b, s.b)};
  }
  return out;
}

IColor PaletteColour(const ThemePalette& palette, int k) noexcept {
  if (k < 0 || k >= ThemePalette::kCount) return {255, 0, 0, 0};
  const PaletteColor& c = palette.colors[k];
  return {c.a, c.r, c.g, c.b};
}

void DrawOverprintedText(IGraphics& g, const IText& style, const char* text, const IRECT& r) {
  static constexpr float kOffsets[4][2] = {{0.0f, 0.0f}, {0.4f, 0.4f}, {0.4f, 0.0f}, {0.0f, 0.4f}};
  // The whole rectangle moves, so the text keeps its room and alignment. Where the passes overlap,
  // translucent text builds up and looks denser than its alpha alone.
  for (const auto& o : kOffsets) g.DrawText(style, text, {r.L + o[0], r.T + o[1], r.R + o[0], r.B + o[1]});
}

}  // namespace oblanto::ui
