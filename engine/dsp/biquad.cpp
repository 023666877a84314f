/*
 * Computes second-order filter coefficients for low-pass, high-pass, peak and shelf responses from
 * a sample rate and a corner in Hz. Each design turns the corner into an angle, forms raw
 * coefficients and hands them to store, which normalises them by a0 and writes either all five or
 * a pass-through.
 */
#include "engine/dsp/biquad.h"

#include <cmath>

#include "engine/dsp/math.h"

namespace oblanto {
namespace {

struct Angle {
  float c;
  float s;
};

// f clamped to [20, 0.95·fs/2] when fs and f are positive, else 100 Hz.
Angle angleFor(float fs, float f) noexcept {
  if (fs > 0.0f && f > 0.0f) {
    const float hi = 0.95f * fs * 0.5f;
    f = f < 20.0f ? 20.0f : (f > hi ? hi : f);
  } else {
    f = 100.0f;
  }
  // An fs of 0 makes the angle infinite and its cosine NaN, which store turns into a pass-through.
  const float w = f * kTwoPi / fs;
  return {std::cos(w), std::sin(w)};
}

bool usable(float v) noexcept { return !std::isnan(v) && v >= -1e6f && v <= 1e6f; }

void store(Biquad& s, float b0, float b1, float b2, float a0, float a1, float a2) noexcept {
  const float n0 = b0 / a0, n1 = b1 / a0, n2 = b2 / a0, m1 = a1 / a0, m2 = a2 / a0;
  // Checked before the first write, so s never holds half a design; a zero a0 gives infinity or
  // NaN and ends here.
  if (!usable(n0) || !usable(n1) || !usable(n2) || !usable(m1) || !usable(m2)) {
    s.setPassThrough();
    return;
  }
  s.b0 = n0;
  s.b1 = n1;
  s.b2 = n2;
  s.a1 = m1;
  s.a2 = m2;
}

}  // namespace

void designLowPass(Biquad& s, float fs, float f, float q) noexcept {
  const Angle a = angleFor(fs, f);
  const float alpha = a.s / (2.0f * q);
  store(s, (1.0f - a.c) * 0.5f, 1.0f - a.c, (1.0f - a.c) * 0.5f, 1.0f + alpha, -2.0f * a.c, 1.0f - alpha);
}

void designHighPass(Biquad& s, float fs, float f, float q) noexcept {
  const Angle a = angleFor(fs, f);
  const float alpha = a.s / (2.0f * q);
  // The numerator sums to zero, so DC is blocked.
  store(s, (1.0f + a.c) * 0.5f, -(1.0f + a.c), (1.0f + a.c) * 0.5f, 1.0f + alpha, -2.0f * a.c, 1.0f - alpha);
}

void designPeak(Biquad& s, float fs, float f, float gainDb, float q) noexcept {
  const Angle a = angleFor(fs, f);
  // Divided by 40 because the gain at f is A squared: 6 dB gives A = 1.413 and a gain of 1.995.
  const float A = std::pow(10.0f, gainDb / 40.0f);
  const float alpha = a.s / (2.0f * q);
  store(s, 1.0f + alpha * A, -2.0f * a.c, 1.0f - alpha * A, 1.0f + alpha / A, -2.0f * a.c, 1.0f - alpha / A);
}

void designLowShelf(Biquad& s, float fs, float f, float gainDb) noexcept {
  const Angle a = angleFor(fs, f);
  const float A = std::pow(10.0f, gainDb / 40.0f);
  const float h = 0.7f * std::sqrt(A) * a.s;
  const float c = a.c;
  store(s, A * ((A + 1.0f) - (A - 1.0f) * c + h), 2.0f * A * ((A - 1.0f) - (A + 1.0f) * c),
        A * ((A + 1.0f) - (A - 1.0f) * c - h), (A + 1.0f) + (A - 1.0f) * c + h,
        -2.0f * ((A - 1.0f) + (A + 1.0f) * c), (A + 1.0f) + (A - 1.0f) * c - h);
}

void designHighShelf(Biquad& s, float fs, float f, float gainDb) noexcept {
  const Angle a = angleFor(fs, f);
  const float A = std::pow(10.0f, gainDb / 40.0f);
  const float h = 0.7f * std::sqrt(A) * a.s;
  const float c = a.c;
  // DC keeps gain 1 and the top reaches A squared: -6 dB gives about 0.5.
  store(s, A * ((A + 1.0f) + (A - 1.0f) * c + h), -2.0f * A * ((A - 1.0f) + (A + 1.0f) * c),
        A * ((A + 1.0f) + (A - 1.0f) * c - h), (A + 1.0f) - (A - 1.0f) * c + h,
        2.0f * ((A - 1.0f) - (A + 1.0f) * c), (A + 1.0f) - (A - 1.0f) * c - h);
}

}  // namespace oblanto
