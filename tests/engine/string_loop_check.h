#pragma once

#include <cmath>
#include <complex>
#include <numbers>

#include "engine/strings/decay_time.h"
#include "engine/strings/note_model.h"
#include "engine/strings/design/string_design.h"

// An independent, double-precision look at a designed string loop: the phase of each loop
// element is taken from its transfer function, and the frequencies where the loop closes
// (total phase a multiple of 2π) are found by Newton's method.
namespace oblanto::test {

inline constexpr double kPiD = std::numbers::pi;

struct LoopFilters {
  double lossPole = 0.0;
  double decayPole = 0.0;
  double dcQ = 1.0;   // DC blocker (1 − z^-1)/(1 − q z^-1); q = 1 means none
  double delay = 0.0;
  const float* allpass = nullptr;  // (a + z^-1)/(1 + a z^-1) sections, tuning one included
  int allpassCount = 0;
};

// The loop as the voice runs it at its default settings: loss filter, every allpass section,
// the decay low-pass with the pole of decayPoleFor and a 1 Hz DC blocker.
inline LoopFilters loopOf(const NoteModel& m, int note, float decayScale, float fs) {
  LoopFilters f;
  f.lossPole = m.lossPole;
  f.decayPole = decayPoleFor(m.f0, decayTime(static_cast<float>(note)) * decayScale, fs);
  f.dcQ = 1.0 - 2.0 * kPiD * 1.0 / fs;
  f.delay = m.loopDelay;
  f.allpass = m.allpass;
  f.allpassCount = m.allpassCount;
  return f;
}

inline double totalPhase(const LoopFilters& f, double w) {
  const std::complex<double> zi = std::polar(1.0, -w);  // z^-1
  double phase = std::arg((1.0 - f.lossPole) / (1.0 - f.lossPole * zi));
  for (int k = 0; k < f.allpassCount; ++k) {
    const double a = f.allpass[k];
    phase += std::arg((a + zi) / (1.0 + a * zi));
  }
  if (f.decayPole > 0.0) phase += std::arg((1.0 - f.decayPole) / (1.0 - f.decayPole * zi));
  if (f.dcQ < 1.0) phase += std::arg((1.0 - zi) / (1.0 - f.dcQ * zi));
  return phase - w * f.delay;
}

// The closing frequency (Hz) nearest targetHz, and the error of targetHz against it in cents.
struct Closure {
  double hz = 0.0;
  double cents = 0.0;
  int cycles = 0;  // the loop phase there is −2π·cycles
};

inline Closure closureNear(const LoopFilters& f, double targetHz, double fs) {
  const double wt = 2.0 * kPiD * targetHz / fs;
  Closure c;
  c.cycles = static_cast<int>(std::lround(-totalPhase(f, wt) / (2.0 * kPiD)));
  const double goal = -2.0 * kPiD * c.cycles;
  double w = wt;
  for (int i = 0; i < 40; ++i) {
    const double h = 1e-7 * w;
    const double e = totalPhase(f, w) - goal;
    const double slope = (totalPhase(f, w + h) - totalPhase(f, w - h)) / (2.0 * h);
    const double step = e / slope;
    w -= step;
    if (std::fabs(step) < 1e-13 * w) break;
  }
  c.hz = w * fs / (2.0 * kPiD);
  c.cents = 1200.0 * std::log2(targetHz / c.hz);
  return c;
}

}  // namespace oblanto::test
