#pragma once

// Second-order sections and the five designs every fixed filter of the render path uses.
namespace oblanto {

// Normalised coefficients (a0 = 1) and direct-form-I memories.
struct Biquad {
  float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
  float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;

  void setPassThrough() noexcept { b0 = 1.0f; b1 = b2 = a1 = a2 = 0.0f; }
  void clearMemories() noexcept { x1 = x2 = y1 = y2 = 0.0f; }
};

// y = b0·x + b1·x1 + b2·x2 − a1·y1 − a2·y2, then the memories shift.
inline float processBiquad(Biquad& s, float x) noexcept {
  const float y = s.b0 * x + s.b1 * s.x1 + s.b2 * s.x2 - s.a1 * s.y1 - s.a2 * s.y2;
  s.x2 = s.x1;
  s.x1 = x;
  s.y2 = s.y1;
  s.y1 = y;
  return y;
}

// The same section over a run of samples in place, its memories in registers (the same
// arithmetic as sample by sample).
inline void processBiquadRun(Biquad& s, float* x, int frames) noexcept {
  const float b0 = s.b0, b1 = s.b1, b2 = s.b2, a1 = s.a1, a2 = s.a2;
  float x1 = s.x1, x2 = s.x2, y1 = s.y1, y2 = s.y2;
  for (int t = 0; t < frames; ++t) {
    const float in = x[t];
    const float y = b0 * in + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = in;
    y2 = y1;
    y1 = y;
    x[t] = y;
  }
  s.x1 = x1;
  s.x2 = x2;
  s.y1 = y1;
  s.y2 = y2;
}

// Each design writes the five coefficients and leaves the memories alone. A design whose
// normalised coefficients are NaN or beyond ±1e6 becomes a pass-through section.
void designLowPass(Biquad& s, float fs, float f, float q) noexcept;
void designHighPass(Biquad& s, float fs, float f, float q) noexcept;
void designLowShelf(Biquad& s, float fs, float f, float gainDb) noexcept;
void designHighShelf(Biquad& s, float fs, float f, float gainDb) noexcept;
void designPeak(Biquad& s, float fs, float f, float gainDb, float q) noexcept;

}  // namespace oblanto
