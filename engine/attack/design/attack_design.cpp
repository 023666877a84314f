#include "engine/attack/design/attack_design.h"
#include "engine/strings/design/prepared_banks.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <random>

#include "engine/attack/noise_burst.h"
#include "engine/dsp/math.h"
#include "engine/strings/decay_time.h"

namespace oblanto {
namespace {

std::atomic<long> gAttackDesignsRun{0};  // bumped by every designAttackLoop, on any thread


// Longest loop the ring holds once the filter taps are added.
constexpr double kMaxLoopDelay = 8048.0;
// Taps of the loop filter before fractional-delay interpolation.
constexpr int kMaxBaseTaps = kAttackMaxTaps - 2;

double wrapPhase(double x) noexcept {
  // Into [-pi, pi).
  return x - kTwoPiPrecise * std::floor((x + kPiPrecise) / kTwoPiPrecise);
}

// Phase of the open loop: the FIR followed by an integer delay, at frequency f.
template <typename T>
double loopPhase(const T* taps, int order, int delay, double f, double fs) noexcept {
  const double w = kTwoPiPrecise * f / fs;
  // FIR response by Horner's rule in z^-1, then the delay's rotation.
  const double zr = std::cos(w), zi = -std::sin(w);
  double hr = 0.0, hi = 0.0;
  for (int k = order; k >= 0; --k) {
    const double nr = hr * zr - hi * zi + static_cast<double>(taps[k]);
    const double ni = hr * zi + hi * zr;
    hr = nr;
    hi = ni;
  }
  const double dr = std::cos(w * delay), di = -std::sin(w * delay);
  return std::atan2(hr * di + hi * dr, hr * dr - hi * di);
}

// Newton's method on the loop phase, starting at startHz.
template <typename T>
double findLoopResonance(const T* taps, int order, int delay, double startHz, double fs) noexcept {
  if (taps == nullptr || order < 0 || order >= kAttackMaxTaps || !(fs > 0.0) || !std::isfinite(fs) ||
      !std::isfinite(startHz)) {
    return 0.0;
  }
  constexpr double kStep = 0.05;
  double f = startHz;
  for (int iter = 1; iter <= 60; ++iter) {
    const double theta = loopPhase(taps, order, delay, f, fs);
    const double g = wrapPhase(theta);
    const double slope = wrapPhase(loopPhase(taps, order, delay, f + kStep, fs) - theta) / kStep;
    if (std::fabs(slope) < 1e-9) return f;
    const double next = f - g / slope;
    if (next <= 1.0) return f;
    if (std::fabs(g) < 1e-6 || iter == 60) return next;
    f = next;
  }
  return f;
}

// Group delay of the first-order allpass with coefficient x, at w.
double allpassGroupDelay(double x, double w) noexcept {
  return (1.0 - x * x) / (1.0 + x * x - 2.0 * x * std::cos(w) + 1e-30);
}

// Group delay of the one-pole with pole v, at w.
double onePoleGroupDelay(double v, double w) noexcept {
  const double c = std::cos(w);
  return v * (c - v) / (1.0 + v * v - 2.0 * v * c + 1e-30);
}

// Magnitude of an FIR's response at w.
double firMagnitude(const double* h, int count, double w) noexcept {
  const double zr = std::cos(w), zi = -std::sin(w);
  double hr = 0.0, hi = 0.0;
  for (int k = count - 1; k >= 0; --k) {
    const double nr = hr * zr - hi * zi + h[k];
    const double ni = hr * zi + hi * zr;
    hr = nr;
    hi = ni;
  }
  return std::sqrt(hr * hr + hi * hi);
}

// out = base convolved with the second-order Lagrange taps for the fraction of j.
int interpolate(const double* base, int count, double j, double* out) noexcept {
  const double phi = j - std::trunc(j);
  const double l[3] = {(1.0 - phi) * (2.0 - phi) * 0.5, phi * (2.0 - phi), phi * (phi - 1.0) * 0.5};
  const int n = count + 2;
  for (int k = 0; k < n; ++k) out[k] = 0.0;
  for (int k = 0; k < count; ++k) {
    for (int m = 0; m < 3; ++m) out[k + m] += base[k] * l[m];
  }
  return n;
}

}  // namespace

float loopResonance(const float* taps, int order, int delay, float startHz, float fs) {
  return static_cast<float>(findLoopResonance(taps, order, delay, startHz, fs));
}

long attackDesignsRun() noexcept { return gAttackDesignsRun.load(std::memory_order_relaxed); }

namespace {

// Step 1: the loop's low-pass, a one-pole v = 1 − exp(−2π·fc/fs) whose corner
// fc = 4200·√(120/f)·(0.85 + 0.3·c) falls with pitch and rises with the brightness c, held to
// 3..12 kHz and below 0.45·fs.
double lowPassPole(double f, double brightness, double fs) noexcept {
  double fc = 4200.0 * std::sqrt(120.0 / f) * (0.85 + 0.3 * brightness);
  fc = std::clamp(fc, 3000.0, 12000.0);
  fc = std::min(fc, 0.45 * fs);
  return 1.0 - std::exp(-kTwoPiPrecise * fc / fs);
}

// Step 2: the dispersion. A stiff string's partials run sharp, so its group delay falls with
// frequency; a first-order allpass with coefficient F does the same. F is chosen so that the
// drop in group delay between DC and the eighth partial, of the allpass and the low-pass
// together, S(F) = [τ_ap(0) − τ_ap(w8)] + [τ_lp(0) − τ_lp(w8)], matches 64·B·E (E = fs/f,
// the period): 50 halvings of [0, 0.85], or 0.85 when even that is too little; 0 without
// stiffness.
double dispersionCoefficient(double f, double B, double v, double fs) noexcept {
  if (!(B > 1e-7)) return 0.0;
  const double E = fs / f;
  const double w8 = kTwoPiPrecise * 8.0 * f / fs;
  const double lpDrop = onePoleGroupDelay(v, 0.0) - onePoleGroupDelay(v, w8);
  auto drop = [&](double x) { return allpassGroupDelay(x, 0.0) - allpassGroupDelay(x, w8) + lpDrop; };
  const double target = 64.0 * B * E;
  if (drop(0.85) < target) return 0.85;
  double lo = 0.0, hi = 0.85, m = 0.5 * (lo + hi);
  for (int i = 0; i < 50; ++i) {
    m = 0.5 * (lo + hi);
    if (target > drop(m)) {
      lo = m;
    } else {
      hi = m;
    }
  }
  return m;
}

// Step 3: the loop filter before interpolation, h = (the low-pass's impulse response,
// truncated to nLp + 1 taps) convolved with (the allpass's, truncated to nD + 1 taps), each
// and the result normalised to unit sum so the loop's DC gain is that of its loop gain. The
// lengths grow with the period E: nD = clamp(E/4 − 10, 1, 28), nLp what remains of E/4 − 2
// up to 40, 128 taps at most in all. Loops shorter than 24 samples are left unfiltered (one
// tap of 1), every sample of their period counting. Writes h, its tap count and its DC delay
// Σ k·h[k]; false when a sum is not positive.
bool baseFilter(double F, double v, double E, double* h, int& count, double& dcDelay) noexcept {
  count = 1;
  dcDelay = 0.0;
  if (E < 24.0) {
    h[0] = 1.0;  // short loops: no filtering, every sample of the period counts
    return true;
  }
  const int q = static_cast<int>(std::trunc(E / 4.0));
  const int H = q - 2;
  int nD = std::min(28, std::max(1, H > 2 ? q - 10 : -6));
  int nLp = std::min(40, std::max(1, std::max(2, H) - nD - 1));
  if (nLp + nD + 4 > 128) {
    nD = std::min(nD, 26);
    nLp = std::max(1, 124 - nD);
  }

  double lp[41] = {};
  double lpSum = 0.0;
  for (int k = 0; k <= nLp; ++k) {
    lp[k] = (1.0 - v) * std::pow(v, k);
    lpSum += lp[k];
  }
  if (!(lpSum > 0.0)) return false;
  for (int k = 0; k <= nLp; ++k) lp[k] /= lpSum;

  double ap[29] = {};
  ap[0] = -F;
  for (int j = 1; j <= nD; ++j) ap[j] = (1.0 - F * F) * std::pow(F, j - 1);

  count = nLp + nD + 1;
  for (int a = 0; a <= nLp; ++a) {
    for (int b = 0; b <= nD; ++b) h[a + b] += lp[a] * ap[b];
  }
  double sum = 0.0;
  for (int k = 0; k < count; ++k) sum += h[k];
  if (!(sum > 0.0)) return false;
  for (int k = 0; k < count; ++k) {
    h[k] /= sum;
    dcDelay += k * h[k];
  }
  return true;
}

// Step 4: the pitch. The loop's total delay J (the integer delay plus the filter, with the
// fraction taken by second-order Lagrange interpolation) starts at E less the filter's DC
// delay; up to 8 times the loop's resonance is measured and J corrected by the error e in
// cents, J·(1 + ln 2·0.8·e/1200) (a little under the full correction, which would overshoot),
// until the error is below 0.2 cents. J stays within 2..8048 samples.
double trimDelay(const double* h, int count, double dcDelay, double f, double fs) noexcept {
  const double E = fs / f;
  double filter[kAttackMaxTaps] = {};
  double J = std::min(kMaxLoopDelay, std::max(2.0, E - dcDelay));
  for (int iter = 0; iter < 8; ++iter) {
    const int n = interpolate(h, count, J, filter);
    const double measured = findLoopResonance(filter, n - 1, static_cast<int>(std::trunc(J)), f, fs);
    if (!(measured > 0.0)) break;
    const double cents = 1200.0 * std::log2(measured / f);
    if (std::fabs(cents) < 0.2) break;
    J = std::max(2.0, J * (1.0 + std::log(2.0) * 0.8 * cents / 1200.0));
    if (J > kMaxLoopDelay) {
      J = kMaxLoopDelay;
      break;
    }
  }
  return J;
}

}  // namespace

bool designAttackLoop(AttackLoopDesign& s, float fIn, float t60max, float brightness, float B, float fsIn) {
  gAttackDesignsRun.fetch_add(1, std::memory_order_relaxed);
  s = AttackLoopDesign{};
  const double f = fIn;
  const double fs = fsIn;
  if (!(f > 12.0) || !(fs > 8000.0) || !std::isfinite(f) || !std::isfinite(fs)) return false;
  if (f > 0.45 * fs) return false;

  const double v = lowPassPole(f, static_cast<double>(brightness), fs);
  const double F = dispersionCoefficient(f, static_cast<double>(B), v, fs);
  double h[kMaxBaseTaps] = {};
  int count = 1;
  double dcDelay = 0.0;
  if (!baseFilter(F, v, fs / f, h, count, dcDelay)) return false;
  const double J = trimDelay(h, count, dcDelay, f, fs);

  // Step 5: the final filter at J, and the loop gain N that gives the decay
  // (10^(−3/(T60·f)) per period) without exceeding unity anywhere up to 0.45·fs (the filter's
  // largest magnitude there, on 721 frequencies, times N stays at 0.9985 or below).
  double filter[kAttackMaxTaps] = {};
  const int n = interpolate(h, count, J, filter);
  const int order = n - 1;
  const int spread = count - 1;  // nLp + nD, 0 for the unfiltered loop
  const int delay = std::clamp(static_cast<int>(std::trunc(J)), 2, 8186 - spread);
  double hMax = 1e-6;
  for (int k = 0; k <= 720; ++k) {
    const double w = kTwoPiPrecise * (k * 0.45 * fs / 720.0) / fs;
    hMax = std::max(hMax, firMagnitude(filter, n, w));
  }
  const double N = std::min(std::pow(10.0, -3.0 / (static_cast<double>(t60max) * f)), 0.9985 / hMax);
  if (!(N > 0.0 && N < 1.000001)) return false;
  for (int k = 0; k < n; ++k) s.taps[k] = static_cast<float>(filter[k] * N);
  s.order = order;
  s.delay = delay;

  // Step 6: the check of the finished loop. The search hands back its start frequency when its
  // first step leaves the band, so a result only counts where the loop phase really closes:
  // otherwise a loop with no resonance near f would pass as tuned. Within 150 cents it is valid.
  const double check = findLoopResonance(s.taps, order, delay, f, fs);
  const bool resonates = check > 0.0 && std::fabs(wrapPhase(loopPhase(s.taps, order, delay, check, fs))) < 1e-4;
  if (!resonates || std::fabs(1200.0 * std::log2(check / f)) > 150.0) {
    s = AttackLoopDesign{};
    return false;
  }
  s.frequency = fIn;
  s.valid = 1;
  return true;
}

bool designAttackNote(AttackNote& entry, float f0, float t60, float baseInharmonicity, float brightness,
                      float fs, float stringLength, float inharmonicityFactor, float unisonWidth) {
  entry = AttackNote{};
  static constexpr float kLowDetune[3] = {-4.5f, 4.5f, 0.0f};
  static constexpr float kLowGain[3] = {1.0f, 0.92f, 1.0f};
  static constexpr float kHighDetune[3] = {-6.0f, 0.0f, 6.0f};
  static constexpr float kHighGain[3] = {0.9f, 1.0f, 0.92f};
  const bool low = f0 < 250.0f;
  entry.loopCount = low ? 2 : 3;
  for (int i = 0; i < 3; ++i) {
    entry.detuneCents[i] = low ? kLowDetune[i] : kHighDetune[i];
    entry.gain[i] = low ? kLowGain[i] : kHighGain[i];
  }
  entry.lowBoost = f0 < 75.0f ? 1 : 0;

  const float B = std::clamp(baseInharmonicity * inharmonicityFactor, 5e-6f, 0.002f);
  const float t60max = std::max(0.25f, t60 * stringLength);
  bool any = false;
  for (int i = 0; i < entry.loopCount; ++i) {
    const double fi = static_cast<double>(f0) *
                      std::pow(2.0, static_cast<double>(unisonWidth) * entry.detuneCents[i] / 1200.0);
    const float fiF = static_cast<float>(fi);
    entry.offsetHz[i] = f0 - fiF;
    any = designAttackLoop(entry.loops[i], fiF, t60max, brightness, B, fs) || any;
  }
  return any && entry.loops[0].valid != 0;
}

int makeExcitationBurst(float* buffer, int capacity, float f, float burstMs, float fs, long long seed) noexcept {
  if (buffer == nullptr) return 0;
  NoiseBurst burst;
  const int n = burst.start(f, burstMs, fs, seed, 1.0f, capacity);
  for (int j = 0; j < n; ++j) buffer[j] = burst.next();
  return n;
}

void buildAttackBank(AttackBank& bank, const float params[4], float fs) {
  if (copyPreparedAttackBank(bank, params, fs)) return;
  designAttackBank(bank, params, fs);
}

void designAttackBank(AttackBank& bank, const float params[4], float fs) {
  for (int i = 0; i < 4; ++i) bank.designParams[i] = params[i];
  bank.sampleRate = fs;
  const float x = params[0], L = params[1], u = params[2], c = params[3];
  for (int note = kFirstKey; note <= kLastKey; ++note) {
    AttackNote& entry = bank.notes[note - kFirstKey];
    const float f0 = static_cast<float>(noteFrequencyPrecise(note));
    const float t60 = decayTime(static_cast<float>(note));
    const float b0 = static_cast<float>(baseInharmonicityPrecise(note));
    if (!designAttackNote(entry, f0, t60, b0, c, fs, L, x, u)) entry = AttackNote{};
  }
}

}  // namespace oblanto
