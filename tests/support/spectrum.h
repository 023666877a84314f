#pragma once

#include <cmath>
#include <complex>
#include <vector>

#include "engine/biquad.h"

// Measurement helpers for tests: filter responses, spectra, pitch and decay estimates.
namespace oblanto::testing {

inline double biquadMagnitude(const Biquad& s, double f, double fs) {
  const double w = 2.0 * M_PI * f / fs;
  const std::complex<double> z1 = std::polar(1.0, -w), z2 = std::polar(1.0, -2.0 * w);
  const std::complex<double> num = double(s.b0) + double(s.b1) * z1 + double(s.b2) * z2;
  const std::complex<double> den = 1.0 + double(s.a1) * z1 + double(s.a2) * z2;
  return std::abs(num / den);
}

inline double toDb(double g) { return 20.0 * std::log10(g); }

// Magnitude of the DFT of x (Hann-windowed) at frequency f.
inline double dftMagnitude(const std::vector<float>& x, double f, double fs, size_t start = 0, size_t len = 0) {
  if (len == 0 || start + len > x.size()) len = x.size() - start;
  std::complex<double> acc = 0.0;
  for (size_t i = 0; i < len; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(len - 1));
    acc += w * double(x[start + i]) * std::polar(1.0, -2.0 * M_PI * f * double(i) / fs);
  }
  return std::abs(acc);
}

// The frequency of the strongest DFT peak in [lo, hi], refined by a golden-section search on
// the windowed DFT magnitude (a continuous peak interpolation).
inline double peakFrequency(const std::vector<float>& x, double fs, double lo, double hi, size_t start = 0,
                            size_t len = 0) {
  const int steps = 100;
  double best = lo, bestMag = -1.0;
  for (int k = 0; k <= steps; ++k) {
    const double f = lo + (hi - lo) * k / steps;
    const double m = dftMagnitude(x, f, fs, start, len);
    if (m > bestMag) {
      bestMag = m;
      best = f;
    }
  }
  double a = std::max(lo, best - (hi - lo) / steps), b = std::min(hi, best + (hi - lo) / steps);
  const double g = (std::sqrt(5.0) - 1.0) / 2.0;
  for (int it = 0; it < 60; ++it) {
    const double c = b - g * (b - a), d = a + g * (b - a);
    if (dftMagnitude(x, c, fs, start, len) > dftMagnitude(x, d, fs, start, len)) {
      b = d;
    } else {
      a = c;
    }
  }
  return 0.5 * (a + b);
}

inline double cents(double f, double ref) { return 1200.0 * std::log2(f / ref); }

inline double rms(const std::vector<float>& x, size_t start, size_t len) {
  double s = 0.0;
  for (size_t i = start; i < start + len && i < x.size(); ++i) s += double(x[i]) * x[i];
  return std::sqrt(s / double(len));
}

}  // namespace oblanto::testing
