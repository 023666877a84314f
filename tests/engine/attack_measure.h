#pragma once

// Measurements of attack-layer loops that do not go through the loops' own design code.
#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "engine/attack/attack_bank.h"

namespace oblanto::test {

inline double cents(double measured, double target) { return 1200.0 * std::log2(measured / target); }

// Open-loop response of a designed loop: its FIR followed by its integer delay, term by term.
inline std::complex<double> openLoop(const AttackLoopDesign& s, double f, double fs) {
  std::complex<double> acc = 0.0;
  for (int k = 0; k <= s.order; ++k) {
    const double w = 2.0 * M_PI * f / fs * (k + s.delay);
    acc += static_cast<double>(s.taps[k]) * std::complex<double>(std::cos(w), -std::sin(w));
  }
  return acc;
}

// The loop resonates where its open-loop phase passes through zero. Scan a window of
// ±300 cents around the target for the falling zero crossing nearest the target (the phase
// falls with frequency), then bisect it down to a micro-hertz. Returns 0 when there is none.
inline double scanResonance(const AttackLoopDesign& s, double target, double fs) {
  constexpr int kSteps = 240;
  const double lo = target * std::pow(2.0, -300.0 / 1200.0);
  const double hi = target * std::pow(2.0, 300.0 / 1200.0);
  double best = 0.0;
  double prevF = lo;
  double prevPhase = std::arg(openLoop(s, lo, fs));
  for (int i = 1; i <= kSteps; ++i) {
    const double f = lo + (hi - lo) * i / kSteps;
    const double phase = std::arg(openLoop(s, f, fs));
    // A real crossing goes from slightly positive to slightly negative; a ±pi wrap jumps.
    if (prevPhase >= 0.0 && phase < 0.0 && prevPhase - phase < M_PI) {
      double a = prevF, b = f;
      for (int it = 0; it < 80 && b - a > 1e-6; ++it) {
        const double m = 0.5 * (a + b);
        if (std::arg(openLoop(s, m, fs)) >= 0.0) {
          a = m;
        } else {
          b = m;
        }
      }
      const double found = 0.5 * (a + b);
      if (best == 0.0 || std::fabs(found - target) < std::fabs(best - target)) best = found;
    }
    prevF = f;
    prevPhase = phase;
  }
  return best;
}

// Windowed spectrum magnitude of x at frequency f.
inline double spectrumAt(const std::vector<float>& x, double f, double fs) {
  const std::size_t n = x.size();
  std::complex<double> acc = 0.0;
  const std::complex<double> step(std::cos(2.0 * M_PI * f / fs), -std::sin(2.0 * M_PI * f / fs));
  std::complex<double> rot = 1.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double hann = 0.5 - 0.5 * std::cos(2.0 * M_PI * (i + 0.5) / n);
    acc += x[i] * hann * rot;
    rot *= step;
    if ((i & 1023) == 1023) rot /= std::abs(rot);  // keep the rotation on the unit circle
  }
  return std::abs(acc);
}

// Frequency of the strongest spectral peak of x within ±range cents of the guess: a scan at
// half the window's bin spacing, then a golden-section search around the best point.
inline double spectralPeak(const std::vector<float>& x, double guess, double fs, double range) {
  const double lo = guess * std::pow(2.0, -range / 1200.0);
  const double hi = guess * std::pow(2.0, range / 1200.0);
  const int steps = std::max(16, static_cast<int>(std::ceil((hi - lo) / (0.5 * fs / x.size()))));
  double bestF = lo, bestM = -1.0;
  for (int i = 0; i <= steps; ++i) {
    const double f = lo + (hi - lo) * i / steps;
    const double m = spectrumAt(x, f, fs);
    if (m > bestM) {
      bestM = m;
      bestF = f;
    }
  }
  const double step = (hi - lo) / steps;
  double a = bestF - step, b = bestF + step;
  const double g = (std::sqrt(5.0) - 1.0) / 2.0;
  double c = b - g * (b - a), d = a + g * (b - a);
  double mc = spectrumAt(x, c, fs), md = spectrumAt(x, d, fs);
  for (int it = 0; it < 28; ++it) {
    if (mc > md) {
      b = d;
      d = c;
      md = mc;
      c = b - g * (b - a);
      mc = spectrumAt(x, c, fs);
    } else {
      a = c;
      c = d;
      mc = md;
      d = a + g * (b - a);
      md = spectrumAt(x, d, fs);
    }
  }
  return 0.5 * (a + b);
}

inline double rms(const std::vector<float>& x, std::size_t from, std::size_t to) {
  double acc = 0.0;
  for (std::size_t i = from; i < to; ++i) acc += static_cast<double>(x[i]) * x[i];
  return std::sqrt(acc / static_cast<double>(to - from));
}

}  // namespace oblanto::test
