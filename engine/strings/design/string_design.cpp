#include "engine/strings/design/string_design.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "engine/strings/decay_time.h"

// Everything here runs in single precision on the stack, on the control thread (a reset's
// banks) and on the preparation worker; it neither allocates nor takes locks.
namespace oblanto {
namespace {

std::atomic<long> gDesignsRun{0};  // bumped by every designString, on any thread

constexpr float kPi = 3.14159265358979f;
constexpr float kTwoPi = 6.28318530717959f;

constexpr int kMaxPartials = 40;
constexpr int kMaxUnknowns = kMaxFittedSections + 1;  // sections plus the loop delay
constexpr int kStartCount = 6;                         // five fixed starting points and a warm one
constexpr int kMaxIterations = 60;

inline float clampTo(float v, float lo, float hi) noexcept { return v < lo ? lo : (v > hi ? hi : v); }

// The gain at w0 of the loop's decay low-pass and DC blocker together.
inline float loopLossAtF0(const LoopExtraFilters& extra, float w0) noexcept {
  float g = extra.decayPole > 0.0f ? onePoleMagnitude(extra.decayPole, w0) : 1.0f;
  if (extra.dcCutoffHz > 0.0f && extra.sampleRate > 0.0f) {
    // |1 − e^{−jw}| / |1 − q·e^{−jw}|, q = 1 − 2π·fc/fs.
    const float q = 1.0f - kTwoPi * extra.dcCutoffHz / extra.sampleRate;
    const float s = std::fabs(std::sin(0.5f * w0));
    g *= 2.0f * s / std::sqrt((1.0f - q) * (1.0f - q) + 4.0f * q * s * s);
  }
  return g;
}

// Partials are fitted up to this frequency: well under Nyquist, and no higher than the
// range where a piano string's partials still matter.
inline float fitLimitHz(float fs) noexcept { return std::min(0.42f * fs, 9500.0f); }

inline long roundedDelay(float d) noexcept {
  const long r = std::lround(d);
  return r < 2 ? 2 : r;
}

// The partials a fit works on: number n, frequency w_n, weight, sin and cos of w_n.
struct PartialSet {
  int count = 0;
  float n[kMaxPartials];
  float w[kMaxPartials];
  float s[kMaxPartials];
  float c[kMaxPartials];
  float weight[kMaxPartials];
  float base[kMaxPartials];  // 2πn plus the phase of everything not being fitted
};

// Weighted phase residuals of the loop at each partial and their sum of squares.
float residuals(const PartialSet& p, const float* a, int m, float d, float* r) noexcept {
  float cost = 0.0f;
  for (int i = 0; i < p.count; ++i) {
    float phase = p.base[i] - p.w[i] * d;
    for (int k = 0; k < m; ++k) phase += allpassPhase(a[k], p.s[i], p.c[i], p.w[i]);
    r[i] = p.weight[i] * phase;
    cost += r[i] * r[i];
  }
  return cost;
}

// Solves the n x n system held in the first n columns of aug, right-hand side in column n,
// by Gaussian elimination with partial pivoting. False when a pivot is below 1e-18.
bool solveInPlace(float (&aug)[kMaxUnknowns][kMaxUnknowns + 1], int n, float* x) noexcept {
  for (int col = 0; col < n; ++col) {
    int pivot = col;
    float best = std::fabs(aug[col][col]);
    for (int row = col + 1; row < n; ++row) {
      const float v = std::fabs(aug[row][col]);
      if (v > best) {
        best = v;
        pivot = row;
      }
    }
    if (!(best >= 1e-18f)) return false;
    if (pivot != col) {
      for (int j = col; j <= n; ++j) std::swap(aug[col][j], aug[pivot][j]);
    }
    for (int row = col + 1; row < n; ++row) {
      const float f = aug[row][col] / aug[col][col];
      if (f == 0.0f) continue;
      for (int j = col; j <= n; ++j) aug[row][j] -= f * aug[col][j];
    }
  }
  for (int row = n - 1; row >= 0; --row) {
    float v = aug[row][n];
    for (int j = row + 1; j < n; ++j) v -= aug[row][j] * x[j];
    x[row] = v / aug[row][row];
  }
  return true;
}

}  // namespace

float loopPhase(float w, float lossPole, const float* sections, int sectionCount,
                const LoopExtraFilters& extra) {
  const float s = std::sin(w);
  const float c = std::cos(w);
  float phase = -std::atan2(lossPole * s, 1.0f - lossPole * c);
  for (int k = 0; k < sectionCount; ++k) phase += allpassPhase(sections[k], s, c, w);
  const float z = extra.decayPole;
  if (z > 0.0f) phase -= std::atan2(z * s, 1.0f - z * c);
  if (extra.dcCutoffHz > 0.0f && extra.sampleRate > 0.0f) {
    const float q = 1.0f - kTwoPi * extra.dcCutoffHz / extra.sampleRate;
    phase += std::atan2(s, 1.0f - c) - std::atan2(q * s, 1.0f - q * c);
  }
  return phase;
}

int allpassSectionCount(float f0, float fs) {
  const float limit = fitLimitHz(fs);
  int harmonics = 0;
  for (int k = 1; k <= kMaxPartials; ++k) {
    if (static_cast<float>(k) * f0 < limit) ++harmonics;
  }
  const long n = std::lround(1.3f * std::pow(static_cast<float>(harmonics), 0.72f));
  return static_cast<int>(std::clamp(n, 2L, 22L));
}

StringDesign fitAllpassChain(float f0, float B, float lossPole, float fs, int maxSections,
                             const float* fixed, int fixedCount, const float* warm, int warmCount,
                             bool warmOnly, const LoopExtraFilters& extra) {
  StringDesign result;
  const float period = fs / f0;
  result.count = 0;
  result.delay = period;
  result.rmsError = 0.0f;
  if (!(f0 > 0.0f) || !(fs > 0.0f)) return result;

  // Partials of the stiff string under the fit limit, each with its weight: the
  // fundamental counts most, higher partials progressively less.
  PartialSet p;
  const float limit = fitLimitHz(fs);
  for (int n = 1; n <= kMaxPartials; ++n) {
    const float nf = static_cast<float>(n);
    const float fn = nf * f0 * std::sqrt(1.0f + B * nf * nf);
    if (!(fn < limit)) break;
    const int i = p.count++;
    p.n[i] = nf;
    p.w[i] = kTwoPi * fn / fs;
    p.s[i] = std::sin(p.w[i]);
    p.c[i] = std::cos(p.w[i]);
    p.weight[i] = (n == 1 ? 4.0f : 1.0f) / std::sqrt(nf);
  }
  const int P = p.count;
  if (P < 2) return result;

  const int M = std::min({P - 1, kMaxFittedSections, std::max(maxSections, 1)});
  const int unknowns = M + 1;
  for (int i = 0; i < P; ++i) {
    p.base[i] = kTwoPi * p.n[i] + loopPhase(p.w[i], lossPole, fixed, fixedCount, extra);
  }

  // Starting points.
  float starts[kStartCount][kMaxFittedSections];
  int startCount = 0;
  const bool haveWarm = warm != nullptr && warmCount > 0;
  if (!(haveWarm && warmOnly)) {
    for (const float v : {-0.35f, -0.65f, -0.9f}) {
      for (int l = 0; l < M; ++l) starts[startCount][l] = v;
      ++startCount;
    }
    for (int l = 0; l < M; ++l) {
      const float t = M < 2 ? 0.0f : static_cast<float>(l) / static_cast<float>(M - 1);
      starts[startCount][l] = M < 2 ? -0.9f : -(0.9f - 0.8f * t);
      starts[startCount + 1][l] = M < 2 ? -0.9f : -0.9f * std::pow(1.0f / 18.0f, t);
    }
    startCount += 2;
  }
  if (haveWarm) {
    // A warm start shorter than the chain keeps its last coefficient for the rest.
    for (int l = 0; l < M; ++l) starts[startCount][l] = warm[std::min(l, warmCount - 1)];
    ++startCount;
  }

  float bestCost = 1e30f;
  float bestA[kMaxFittedSections] = {};
  float bestD = period;
  float a[kMaxFittedSections];
  float cand[kMaxFittedSections];
  float r[kMaxPartials];
  float rc[kMaxPartials];
  const float Pf = static_cast<float>(P);

  for (int st = 0; st < startCount; ++st) {
    float dcDelay = 0.0f;
    for (int l = 0; l < M; ++l) {
      a[l] = clampTo(starts[st][l], -0.999f, 0.999f);
      dcDelay += (1.0f - a[l]) / (1.0f + a[l]);
    }
    float d = std::max(0.3f, std::min(period - dcDelay - 0.5f, 4.0f * period - 0.1f));
    float cost = residuals(p, a, M, d, r);
    float lambda = 0.001f;

    for (int it = 0; it < kMaxIterations; ++it) {
      // Normal equations J^T J and J^T r, with the damping added on the diagonal.
      float aug[kMaxUnknowns][kMaxUnknowns + 1] = {};
      float jac[kMaxUnknowns];
      for (int i = 0; i < P; ++i) {
        for (int k = 0; k < M; ++k) {
          const float den = 1.0f + 2.0f * a[k] * p.c[i] + a[k] * a[k];
          jac[k] = den > 1e-12f ? p.weight[i] * 2.0f * p.s[i] / den : 0.0f;
        }
        jac[M] = -p.weight[i] * p.w[i];
        for (int j = 0; j < unknowns; ++j) {
          for (int k = j; k < unknowns; ++k) aug[j][k] += jac[j] * jac[k];
          aug[j][unknowns] -= jac[j] * r[i];
        }
      }
      for (int j = 0; j < unknowns; ++j) {
        for (int k = 0; k < j; ++k) aug[j][k] = aug[k][j];
        aug[j][j] += lambda * std::max(aug[j][j], 1e-12f);
      }
      float delta[kMaxUnknowns];
      if (!solveInPlace(aug, unknowns, delta)) {
        lambda = std::min(8.0f * lambda, 1e8f);
        if (lambda > 1e7f || cost < Pf * 1e-8f) break;
        continue;
      }

      float maxStep = 0.0f;
      for (int k = 0; k < M; ++k) {
        cand[k] = clampTo(a[k] + delta[k], -0.9995f, 0.9995f);
        maxStep = std::max(maxStep, std::fabs(delta[k]));
      }
      const float candD = clampTo(d + delta[M], 0.2f, 4.0f * period);
      maxStep = std::max(maxStep, std::fabs(delta[M]));
      const float candCost = residuals(p, cand, M, candD, rc);
      if (candCost < cost) {
        std::copy(cand, cand + M, a);
        std::copy(rc, rc + P, r);
        d = candD;
        cost = candCost;
        lambda = std::max(0.3f * lambda, 1e-8f);
      } else {
        lambda = std::min(6.0f * lambda, 1e8f);
      }
      if (maxStep < 1e-7f || lambda > 1e7f || cost < Pf * 1e-8f) break;
    }

    if (cost < bestCost) {
      bestCost = cost;
      std::copy(a, a + M, bestA);
      bestD = d;
    }
    if (std::sqrt(cost / Pf) < 0.001f) break;
  }

  if (bestCost < 1e30f) {
    result.count = M;
    std::copy(bestA, bestA + M, result.coeffs);
    result.delay = bestD;
    result.rmsError = std::sqrt(bestCost / Pf);
  }
  return result;
}

long stringDesignsRun() noexcept { return gDesignsRun.load(std::memory_order_relaxed); }

NoteModel designString(const StringDesignInputs& in) {
  gDesignsRun.fetch_add(1, std::memory_order_relaxed);
  NoteModel model{};
  const float fs = in.sampleRate;
  const float noteF = static_cast<float>(in.note);
  const float f0 = 440.0f * std::pow(2.0f, (noteF - 69.0f) / 12.0f) * std::pow(2.0f, in.cents / 1200.0f);
  model.f0 = f0;

  const float B = 4e-5f * std::pow(2.0f, (noteF - 21.0f) / 22.0f) * in.inharmonicityScale;
  const float t60 = decayTime(noteF) * in.decayScale;
  const float p = in.note <= 45 ? 1.3f : (in.note <= 60 ? 1.3f + 0.4f * (noteF - 45.0f) / 15.0f : 1.7f);
  const float fRef = std::min(10.0f * f0, 0.42f * fs);
  const float w0 = kTwoPi * f0 / fs;
  const float wRef = kTwoPi * fRef / fs;
  const float s0 = std::sin(w0);
  const float c0 = std::cos(w0);

  // Loss filter gain·(1 − C)/(1 − C z^-1): the right per-period loss at f0 and the shorter
  // decay time T60·(f0/fRef)^p at fRef. C is a root of V·C² + W·C + V = 0.
  const float g0 = std::pow(10.0f, -3.0f / (t60 * f0));
  const float gRef = std::pow(10.0f, -3.0f / (t60 * std::pow(f0 / fRef, p) * f0));
  const float ratio = g0 / gRef;
  const float U = ratio * ratio;
  const float V = 1.0f - U;
  float C;
  if (std::fabs(V) <= 1e-14f) {
    C = 0.05f;
  } else {
    const float W = -2.0f * (std::cos(wRef) - U * c0);
    const float X = W * W - 4.0f * V * V;
    if (X < 0.0f) {
      C = 0.9f;
    } else {
      const float root = std::sqrt(X);
      const float first = (root - W) / (2.0f * V);
      const float second = (-W - root) / (2.0f * V);
      if (first > 0.0f && first < 0.9995f) {
        C = first;
      } else if (second > 0.0f && second < 0.9995f) {
        C = second;
      } else {
        C = 0.9f;
      }
    }
  }

  LoopExtraFilters extra;
  extra.sampleRate = fs;
  extra.dcCutoffHz = 1.0f;
  extra.decayPole = decayPoleFor(f0, t60, fs);

  // The loop as a whole loses g0 per period at f0: the loss filter's gain makes up what the
  // decay low-pass and the DC blocker take there, so that the fundamental rings for T60.
  // In the top octaves the pole that gives fRef its short decay already loses more than g0
  // at f0, more than any gain up to 0.99995 can make up; there the pole is lowered to the
  // largest one the gain can still make up, so the fundamental keeps its decay and the upper
  // partials decay somewhat slower than the law asks. The phase model below uses that pole.
  const float otherLoss = loopLossAtF0(extra, w0);
  auto gainFor = [&](float pole) noexcept { return g0 / (onePoleMagnitude(pole, w0) * otherLoss); };
  // (The pole stays at 0.001 or more: the loop DC blocker has a little gain above 1 high up,
  // which only a loss filter that still falls towards Nyquist keeps below unity there.)
  constexpr float kLowestHeldPole = 0.001f;
  if (C > kLowestHeldPole && gainFor(C) > kMaxLoopGain && gainFor(kLowestHeldPole) <= kMaxLoopGain) {
    float lo = kLowestHeldPole, hi = C;
    for (int i = 0; i < 40; ++i) {
      const float mid = 0.5f * (lo + hi);
      if (gainFor(mid) > kMaxLoopGain) {
        hi = mid;
      } else {
        lo = mid;
      }
    }
    C = lo;
  }
  model.lossPole = C;
  float gain = gainFor(C);
  if (!(gain <= kMaxLoopGain)) gain = kMaxLoopGain;  // also catches a non-finite gain
  if (!(gain >= 0.0f)) gain = 0.0f;                 // a fundamental at or above Nyquist
  model.lossGain = gain;

  // Dispersion chain: reused outright, or fitted to the partial series.
  float coeffs[kMaxFittedSections] = {};
  int count = 0;
  long delay = 2;
  bool fitted = false;
  float rmsError = 0.0f;
  if (in.reuse != nullptr && in.reuse->count > 0) {
    count = std::min(static_cast<int>(in.reuse->count), kMaxFittedSections);
    std::copy(in.reuse->coeffs, in.reuse->coeffs + count, coeffs);
    delay = roundedDelay(in.reuse->delay);
  } else {
    const int sections = allpassSectionCount(f0, fs);
    const bool useWarm = in.warm != nullptr && in.warmCount == sections;
    const StringDesign fit = fitAllpassChain(f0, B, C, fs, sections, nullptr, 0,
                                             useWarm ? in.warm : nullptr, useWarm ? sections : 0,
                                             useWarm, extra);
    fitted = true;
    if (fit.count >= 1) {
      count = fit.count;
      std::copy(fit.coeffs, fit.coeffs + count, coeffs);
      delay = roundedDelay(fit.delay);
      rmsError = fit.rmsError;
    } else {
      count = 1;
      coeffs[0] = -0.5f;
      delay = roundedDelay(fs / f0);
    }
  }

  // Integer delay and tuning allpass: choose D so that the phase still missing at f0 lies
  // in what one allpass can add, then bisect its coefficient to close the loop at f0.
  const float phiMax = std::min(kPi, w0 - 2.0f * std::atan2(-0.999f * s0, 1.0f - 0.999f * c0) - 0.02f);
  float tuning = 0.0f;
  auto tune = [&]() noexcept {
    const float fixedPhase = loopPhase(w0, C, coeffs, count, extra);
    auto missing = [&](long d) noexcept { return fixedPhase + kTwoPi - w0 * static_cast<float>(d); };
    float R = missing(delay);
    for (int step = 0; step < 3000 && (R <= 0.02f || R >= phiMax); ++step) {
      if (R <= 0.02f) {
        if (delay <= 2) break;  // D stays at 2: nothing further can change
        --delay;
      } else {
        ++delay;
      }
      R = missing(delay);
    }
    tuning = bisectTuning(R, s0, c0, w0);
  };

  tune();
  if (fitted) {
    // Two refinement fits with the tuning section in the loop, each followed by a retune.
    for (int pass = 0; pass < 2; ++pass) {
      const StringDesign refit = fitAllpassChain(f0, B, C, fs, allpassSectionCount(f0, fs), &tuning, 1,
                                                 coeffs, count, true, extra);
      if (refit.count >= 1) {
        count = refit.count;
        std::copy(refit.coeffs, refit.coeffs + count, coeffs);
        delay = roundedDelay(refit.delay);
        rmsError = refit.rmsError;
      }
      tune();
    }
    if (in.save != nullptr) {
      *in.save = StringDesign{};
      in.save->count = count;
      std::copy(coeffs, coeffs + count, in.save->coeffs);
      in.save->delay = static_cast<float>(delay);
      in.save->rmsError = rmsError;
    }
  }

  std::copy(coeffs, coeffs + count, model.allpass);
  model.allpass[count] = tuning;
  model.allpassCount = count + 1;
  model.loopDelay = static_cast<int32_t>(delay);
  model.delayA = model.loopDelay / 2;
  model.delayB = model.loopDelay - model.delayA;
  model.tapA = std::max(1, static_cast<int>(std::lround(static_cast<float>(model.delayA) * 0.12f)));
  model.tapB = std::max(1, static_cast<int>(std::lround(static_cast<float>(model.delayB) * 0.88f)));
  return model;
}

}  // namespace oblanto
