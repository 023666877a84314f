#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

// Plain records of the drawing layer: rectangles and colours in logical units (the editor's
// 920 x 520 surface at scale 1), text styles and gradient patterns.
namespace oblanto::ui {

// A rectangle (left, top, right, bottom), x to the right and y downwards.
struct IRECT {
  float L = 0.0f, T = 0.0f, R = 0.0f, B = 0.0f;

  constexpr IRECT() = default;
  constexpr IRECT(float l, float t, float r, float b) : L(l), T(t), R(r), B(b) {}

  float W() const noexcept { return R - L; }
  float H() const noexcept { return B - T; }
  float MW() const noexcept { return 0.5f * (L + R); }
  float MH() const noexcept { return 0.5f * (T + B); }
  bool Empty() const noexcept { return L == 0.0f && T == 0.0f && R == 0.0f && B == 0.0f; }
  // Left and top edges inside, right and bottom edges outside; an all-zero rectangle has no inside.
  bool Contains(float x, float y) const noexcept {
    return !Empty() && x >= L && x < R && y >= T && y < B;
  }
  IRECT GetPadded(float d) const noexcept { return {L - d, T - d, R + d, B + d}; }
  IRECT GetVShifted(float dy) const noexcept { return {L, T + dy, R, B + dy}; }
  bool operator==(const IRECT&) const = default;
};

// A colour: alpha, red, green, blue, each 0..255.
struct IColor {
  int A = 255, R = 0, G = 0, B = 0;

  constexpr IColor() = default;
  constexpr IColor(int a, int r, int g, int b) : A(a), R(r), G(g), B(b) {}
  IColor WithAlpha(int a) const noexcept { return {a, R, G, B}; }
  bool operator==(const IColor&) const = default;
};

enum class EAlign { Near, Center, Far };

// Text style: font identifier, size in logical units, colour, horizontal alignment. Text is
// always centred vertically in its rectangle.
struct IText {
  float size = 14.0f;
  IColor color{255, 0, 0, 0};
  const char* font = "Yozai";
  EAlign align = EAlign::Center;

  IText() = default;
  IText(float s, const IColor& c, const char* f = "Yozai", EAlign a = EAlign::Center)
      : size(s), color(c), font(f), align(a) {}
};

// A linear gradient between two points with up to four colour stops.
struct IPattern {
  static constexpr int kMaxStops = 4;
  float x1 = 0.0f, y1 = 0.0f, x2 = 0.0f, y2 = 1.0f;
  struct Stop {
    IColor color;
    float offset = 0.0f;
  };
  std::array<Stop, kMaxStops> stops{};
  int nStops = 0;

  static IPattern CreateLinearGradient(float x1, float y1, float x2, float y2) {
    IPattern p;
    p.x1 = x1;
    p.y1 = y1;
    p.x2 = x2;
    p.y2 = y2;
    return p;
  }
  // A stop beyond the fourth is dropped.
  void AddStop(const IColor& c, float offset) {
    if (nStops < kMaxStops) stops[static_cast<size_t>(nStops++)] = {c, std::clamp(offset, 0.0f, 1.0f)};
  }
};

// Keyboard modifiers and buttons held with a mouse event.
struct IMouseMod {
  bool L = false, R = false, S = false, C = false, A = false;
};

enum class ECursor { Arrow, Hand };

inline constexpr int kNoTag = -1;
inline constexpr int kNoParameter = -1;

}  // namespace oblanto::ui
