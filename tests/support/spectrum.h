#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <utility>
#include <vector>

#include "engine/dsp/biquad.h"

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
  // The analysing phasor and the window's cosine advance by rotation (renormalised every
  // 1024 samples), which keeps long windows cheap.
  std::complex<double> acc = 0.0, phasor = 1.0, windowPhasor = 1.0;
  const std::complex<double> step = std::polar(1.0, -2.0 * M_PI * f / fs);
  const std::complex<double> windowStep = std::polar(1.0, 2.0 * M_PI / double(len - 1));
  for (size_t i = 0; i < len; ++i) {
    const double w = 0.5 - 0.5 * windowPhasor.real();
    acc += w * double(x[start + i]) * phasor;
    phasor *= step;
    windowPhasor *= windowStep;
    if ((i & 1023) == 1023) {
      phasor /= std::abs(phasor);
      windowPhasor /= std::abs(windowPhasor);
    }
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

// In-place radix-2 FFT of a (its size a power of two); inverse when asked, scaled by 1/n.
inline void fft(std::vector<std::complex<double>>& a, bool inverse = false) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> wl = std::polar(1.0, (inverse ? 2.0 : -2.0) * M_PI / double(len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w = 1.0;
      for (size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= wl;
      }
    }
  }
  if (inverse) {
    for (auto& c : a) c /= double(n);
  }
}

inline size_t nextPowerOfTwo(size_t n) {
  size_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

// |X(f)| of x zero-padded to n points (a power of two), for bins 0..n/2.
inline std::vector<double> magnitudeSpectrum(const std::vector<float>& x, size_t n) {
  std::vector<std::complex<double>> a(n, 0.0);
  for (size_t i = 0; i < x.size() && i < n; ++i) a[i] = double(x[i]);
  fft(a);
  std::vector<double> m(n / 2 + 1);
  for (size_t k = 0; k <= n / 2; ++k) m[k] = std::abs(a[k]);
  return m;
}

// x[from, from + len) with everything below fc removed (a brick wall in the FFT domain).
inline std::vector<float> highPassed(const std::vector<float>& x, size_t from, size_t len, double fc, double fs) {
  const size_t n = nextPowerOfTwo(len);
  std::vector<std::complex<double>> a(n, 0.0);
  for (size_t i = 0; i < len && from + i < x.size(); ++i) a[i] = double(x[from + i]);
  fft(a);
  for (size_t k = 0; k < n; ++k) {
    const double f = double(k <= n / 2 ? k : n - k) * fs / double(n);
    if (f < fc) a[k] = 0.0;
  }
  fft(a, true);
  std::vector<float> out(len);
  for (size_t i = 0; i < len; ++i) out[i] = float(a[i].real());
  return out;
}

inline double energy(const std::vector<float>& x, size_t from, size_t len) {
  double e = 0.0;
  for (size_t i = from; i < from + len && i < x.size(); ++i) e += double(x[i]) * x[i];
  return e;
}

// The 60 dB decay time of the partial at f, from a straight line fitted to its level (the
// Hann-windowed DFT magnitude, in dB) in windows every 50 ms from t1 to t2 seconds.
inline double fittedT60(const std::vector<float>& x, double fs, double f, double t1, double t2, size_t offset = 0) {
  const size_t window = std::max(size_t(0.1 * fs), size_t(8.0 * fs / f));
  const size_t hop = size_t(0.05 * fs);
  double st = 0, sd = 0, stt = 0, std2 = 0;
  int n = 0;
  for (size_t s = offset + size_t(t1 * fs); s + window <= offset + size_t(t2 * fs) && s + window <= x.size(); s += hop) {
    const double t = (double(s - offset) + 0.5 * double(window)) / fs;
    const double d = toDb(dftMagnitude(x, f, fs, s, window));
    st += t;
    sd += d;
    stt += t * t;
    std2 += t * d;
    ++n;
  }
  const double slope = (double(n) * std2 - st * sd) / (double(n) * stt - st * st);  // dB per second
  return -60.0 / slope;
}

}  // namespace oblanto::testing
