#include "engine/strings/design/string_design.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "engine/dsp/math.h"
#include "engine/strings/decay_time.h"

// Everything here runs in single precision on the stack, on the control thread (a reset's
// banks) and on the preparation worker; it neither allocates nor takes locks.
namespace oblanto {
namespace {

std::atomic<long> gDesignsRun{0};  // bumped by every designString, on any thread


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

namespace {

// Step 1 of a fit: the partials f_n = n·f0·√(1 + B·n²) of the stiff string below the fit
// limit (at most 40), each with its frequency w_n = 2π·f_n/fs, sin w_n, cos w_n and its weight
// 1/√n, four times that for the fundamental, which counts most.
void collectPartials(PartialSet& p, float f0, float B, float fs) noexcept {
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
}

// Step 2: where the fit starts from, M coefficients each: three flat chains (−0.35, −0.65,
// −0.9), a linear ramp from −0.9 to −0.1 and a geometric one from −0.9 to −0.05, and a warm
// start (a previous fit) sixth, or alone when warmOnly. Returns how many.
int startingPoints(float (&starts)[kStartCount][kMaxFittedSections], int M, const float* warm, int warmCount,
                   bool warmOnly) noexcept {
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
  return startCount;
}

// A point of the fit: M allpass coefficients, the loop delay D and the cost there.
struct FitPoint {
  float a[kMaxFittedSections];
  float d;
  float cost;
};

// Step 3: Levenberg–Marquardt from one starting point. The unknowns are the M coefficients
// and D; the residuals (see residuals()) are the weighted phase errors of the loop at the
// partials, whose Jacobian is ∂r_n/∂a_k = weight_n·2·sin w_n/(1 + 2a_k·cos w_n + a_k²) (the
// derivative of an allpass's phase 2·atan2(a·sin w, 1 + a·cos w)) and ∂r_n/∂D = −weight_n·w_n.
// Each step solves (JᵀJ + λ·diag(JᵀJ))·δ = −Jᵀr; a step that lowers the cost is taken and λ
// shrinks (×0.3), else λ grows (×6); it ends after 60 iterations, at a step below 1e-7, or
// once the cost is negligible. D starts at the period less the chain's delay at DC,
// Σ(1 − a)/(1 + a), and half a sample.
FitPoint refineFrom(const PartialSet& p, int M, const float* start, float period) noexcept {
  const int P = p.count;
  const int unknowns = M + 1;
  const float Pf = static_cast<float>(P);
  FitPoint x;
  float cand[kMaxFittedSections];
  float r[kMaxPartials];
  float rc[kMaxPartials];

  float dcDelay = 0.0f;
  for (int l = 0; l < M; ++l) {
    x.a[l] = clampTo(start[l], -0.999f, 0.999f);
    dcDelay += (1.0f - x.a[l]) / (1.0f + x.a[l]);
  }
  x.d = std::max(0.3f, std::min(period - dcDelay - 0.5f, 4.0f * period - 0.1f));
  x.cost = residuals(p, x.a, M, x.d, r);
  float lambda = 0.001f;

  for (int it = 0; it < kMaxIterations; ++it) {
    // Normal equations J^T J and J^T r, with the damping added on the diagonal.
    float aug[kMaxUnknowns][kMaxUnknowns + 1] = {};
    float jac[kMaxUnknowns];
    for (int i = 0; i < P; ++i) {
      for (int k = 0; k < M; ++k) {
        const float den = 1.0f + 2.0f * x.a[k] * p.c[i] + x.a[k] * x.a[k];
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
      if (lambda > 1e7f || x.cost < Pf * 1e-8f) break;
      continue;
    }

    float maxStep = 0.0f;
    for (int k = 0; k < M; ++k) {
      cand[k] = clampTo(x.a[k] + delta[k], -0.9995f, 0.9995f);
      maxStep = std::max(maxStep, std::fabs(delta[k]));
    }
    const float candD = clampTo(x.d + delta[M], 0.2f, 4.0f * period);
    maxStep = std::max(maxStep, std::fabs(delta[M]));
    const float candCost = residuals(p, cand, M, candD, rc);
    if (candCost < x.cost) {
      std::copy(cand, cand + M, x.a);
      std::copy(rc, rc + P, r);
      x.d = candD;
      x.cost = candCost;
      lambda = std::max(0.3f * lambda, 1e-8f);
    } else {
      lambda = std::min(6.0f * lambda, 1e8f);
    }
    if (maxStep < 1e-7f || lambda > 1e7f || x.cost < Pf * 1e-8f) break;
  }
  return x;
}

}  // namespace

// The loop closes at a partial when its whole phase there is a whole number of cycles:
// 2π·n + (the phase of everything fixed: loss and decay filters, DC blocker, fixed sections)
// − w_n·D + Σ_k (2·atan2(a_k·sin w_n, 1 + a_k·cos w_n) − w_n) = 0. The fit chooses the
// coefficients and D that bring those phase errors, weighted, closest to zero; the best of
// the starting points wins, and a start that fits to 0.001 rad RMS ends the search.
StringDesign fitAllpassChain(float f0, float B, float lossPole, float fs, int maxSections,
                             const float* fixed, int fixedCount, const float* warm, int warmCount,
                             bool warmOnly, const LoopExtraFilters& extra) {
  StringDesign result;
  const float period = fs / f0;
  result.count = 0;
  result.delay = period;
  result.rmsError = 0.0f;
  if (!(f0 > 0.0f) || !(fs > 0.0f)) return result;

  PartialSet p;
  collectPartials(p, f0, B, fs);
  const int P = p.count;
  if (P < 2) return result;

  // As many sections as asked for, fewer than the partials, at most 23.
  const int M = std::min({P - 1, kMaxFittedSections, std::max(maxSections, 1)});
  for (int i = 0; i < P; ++i) {
    p.base[i] = kTwoPi * p.n[i] + loopPhase(p.w[i], lossPole, fixed, fixedCount, extra);
  }

  float starts[kStartCount][kMaxFittedSections];
  const int startCount = startingPoints(starts, M, warm, warmCount, warmOnly);

  float bestCost = 1e30f;
  float bestA[kMaxFittedSections] = {};
  float bestD = period;
  const float Pf = static_cast<float>(P);
  for (int st = 0; st < startCount; ++st) {
    const FitPoint x = refineFrom(p, M, starts[st], period);
    if (x.cost < bestCost) {
      bestCost = x.cost;
      std::copy(x.a, x.a + M, bestA);
      bestD = x.d;
    }
    if (std::sqrt(x.cost / Pf) < 0.001f) break;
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

namespace {

// What a string's design aims for, all in single precision: its fundamental f0 after the
// detune, its inharmonicity B, its decay time T60 at f0 and the shorter T60·(f0/fRef)^p at the
// reference frequency fRef = min(10·f0, 0.42·fs), with p from 1.3 in the bass to 1.7 above
// middle C; the per-period gain g0 = 10^(−3/(T60·f0)) that decays f0 by 60 dB in T60.
struct StringTargets {
  float fs, f0, B, t60, p, fRef, w0, wRef, s0, c0, g0;
};

StringTargets targetsOf(const StringDesignInputs& in) noexcept {
  StringTargets t;
  t.fs = in.sampleRate;
  const float noteF = static_cast<float>(in.note);
  t.f0 = noteFrequency(noteF) * std::pow(2.0f, in.cents / 1200.0f);
  t.B = baseInharmonicity(noteF) * in.inharmonicityScale;
  t.t60 = decayTime(noteF) * in.decayScale;
  t.p = in.note <= 45 ? 1.3f : (in.note <= 60 ? 1.3f + 0.4f * (noteF - 45.0f) / 15.0f : 1.7f);
  t.fRef = std::min(10.0f * t.f0, 0.42f * t.fs);
  t.w0 = kTwoPi * t.f0 / t.fs;
  t.wRef = kTwoPi * t.fRef / t.fs;
  t.s0 = std::sin(t.w0);
  t.c0 = std::cos(t.w0);
  t.g0 = std::pow(10.0f, -3.0f / (t.t60 * t.f0));
  return t;
}

// Step 1: the pole C of the loss filter g·(1 − C)/(1 − C·z⁻¹), from the ratio of the losses it
// must give at f0 and at fRef. Its squared magnitude is g²(1 − C)²/(1 − 2C·cos w + C²), so
// |H(w0)|/|H(wRef)| = g0/gRef asks (1 − 2C·cos wRef + C²) = U·(1 − 2C·cos w0 + C²) with
// U = (g0/gRef)², that is V·C² + W·C + V = 0 with V = 1 − U and W = −2(cos wRef − U·cos w0).
// Of its roots (−W ± √(W² − 4V²))/(2V) the first one in (0, 0.9995) is taken; 0.05 when the
// two losses are equal, 0.9 when no root fits.
float lossPoleFor(const StringTargets& t) noexcept {
  const float gRef = std::pow(10.0f, -3.0f / (t.t60 * std::pow(t.f0 / t.fRef, t.p) * t.f0));
  const float ratio = t.g0 / gRef;
  const float U = ratio * ratio;
  const float V = 1.0f - U;
  if (std::fabs(V) <= 1e-14f) return 0.05f;
  const float W = -2.0f * (std::cos(t.wRef) - U * t.c0);
  const float X = W * W - 4.0f * V * V;
  if (X < 0.0f) return 0.9f;
  const float root = std::sqrt(X);
  const float first = (root - W) / (2.0f * V);
  const float second = (-W - root) / (2.0f * V);
  if (first > 0.0f && first < 0.9995f) return first;
  if (second > 0.0f && second < 0.9995f) return second;
  return 0.9f;
}

// Step 2: the loss filter's gain, and the pole held where no gain can make up its loss. The
// loop as a whole loses g0 per period at f0: the gain makes up what the loss filter's pole,
// the decay low-pass and the DC blocker take there, so that the fundamental rings for T60. In
// the top octaves the pole that gives fRef its short decay already loses more than g0 at f0,
// more than any gain up to 0.99995 can make up; there the pole is lowered (40 halvings) to the
// largest one the gain can still make up, so the fundamental keeps its decay and the upper
// partials decay somewhat slower than the law asks. The phase model uses that pole.
void holdLossFilter(const StringTargets& t, const LoopExtraFilters& extra, float& pole, float& gain) noexcept {
  const float otherLoss = loopLossAtF0(extra, t.w0);
  auto gainFor = [&](float c) noexcept { return t.g0 / (onePoleMagnitude(c, t.w0) * otherLoss); };
  // (The pole stays at 0.001 or more: the loop DC blocker has a little gain above 1 high up,
  // which only a loss filter that still falls towards Nyquist keeps below unity there.)
  constexpr float kLowestHeldPole = 0.001f;
  if (pole > kLowestHeldPole && gainFor(pole) > kMaxLoopGain && gainFor(kLowestHeldPole) <= kMaxLoopGain) {
    float lo = kLowestHeldPole, hi = pole;
    for (int i = 0; i < 40; ++i) {
      const float mid = 0.5f * (lo + hi);
      if (gainFor(mid) > kMaxLoopGain) {
        hi = mid;
      } else {
        lo = mid;
      }
    }
    pole = lo;
  }
  gain = gainFor(pole);
  if (!(gain <= kMaxLoopGain)) gain = kMaxLoopGain;  // also catches a non-finite gain
  if (!(gain >= 0.0f)) gain = 0.0f;                 // a fundamental at or above Nyquist
}

// The dispersion chain as the design goes: its sections (without the tuning one), the integer
// loop delay D, and whether it was fitted here.
struct Chain {
  float coeffs[kMaxFittedSections] = {};
  int count = 0;
  long delay = 2;
  bool fitted = false;
  float rmsError = 0.0f;
};

// Step 3: the chain, reused outright from a fit of this note and rate (the unison strings
// share string 0's), or fitted to the partial series (warm-started when the warm start has the
// note's section count); a fit that fails gives one section of −0.5 and D = fs/f0.
Chain chainFor(const StringDesignInputs& in, const StringTargets& t, float lossPole,
               const LoopExtraFilters& extra) noexcept {
  Chain chain;
  if (in.reuse != nullptr && in.reuse->count > 0) {
    chain.count = std::min(static_cast<int>(in.reuse->count), kMaxFittedSections);
    std::copy(in.reuse->coeffs, in.reuse->coeffs + chain.count, chain.coeffs);
    chain.delay = roundedDelay(in.reuse->delay);
    return chain;
  }
  const int sections = allpassSectionCount(t.f0, t.fs);
  const bool useWarm = in.warm != nullptr && in.warmCount == sections;
  const StringDesign fit = fitAllpassChain(t.f0, t.B, lossPole, t.fs, sections, nullptr, 0,
                                           useWarm ? in.warm : nullptr, useWarm ? sections : 0, useWarm, extra);
  chain.fitted = true;
  if (fit.count >= 1) {
    chain.count = fit.count;
    std::copy(fit.coeffs, fit.coeffs + chain.count, chain.coeffs);
    chain.delay = roundedDelay(fit.delay);
    chain.rmsError = fit.rmsError;
  } else {
    chain.count = 1;
    chain.coeffs[0] = -0.5f;
    chain.delay = roundedDelay(t.fs / t.f0);
  }
  return chain;
}

// Step 4: the integer delay and the tuning allpass. The loop closes at f0 when its phase there
// is −2π: the phase still missing with the delay D, R(D) = phase(w0) + 2π − w0·D, must be a
// lag one allpass can add, within (0.02, φmax) where φmax is what a section of −0.999 adds at
// w0 less a 0.02 rad margin; D moves by whole samples until it is (at most 3000 steps, never
// below 2), then the section's coefficient is bisected to add exactly −R. Returns it; moves D.
float tuneLoop(Chain& chain, const StringTargets& t, float lossPole, const LoopExtraFilters& extra) noexcept {
  const float phiMax =
      std::min(kPi, t.w0 - 2.0f * std::atan2(-0.999f * t.s0, 1.0f - 0.999f * t.c0) - 0.02f);
  const float fixedPhase = loopPhase(t.w0, lossPole, chain.coeffs, chain.count, extra);
  auto missing = [&](long d) noexcept { return fixedPhase + kTwoPi - t.w0 * static_cast<float>(d); };
  float R = missing(chain.delay);
  for (int step = 0; step < 3000 && (R <= 0.02f || R >= phiMax); ++step) {
    if (R <= 0.02f) {
      if (chain.delay <= 2) break;  // D stays at 2: nothing further can change
      --chain.delay;
    } else {
      ++chain.delay;
    }
    R = missing(chain.delay);
  }
  return bisectTuning(R, t.s0, t.c0, t.w0);
}

}  // namespace

NoteModel designString(const StringDesignInputs& in) {
  gDesignsRun.fetch_add(1, std::memory_order_relaxed);
  NoteModel model{};
  const StringTargets t = targetsOf(in);
  model.f0 = t.f0;

  float lossPole = lossPoleFor(t);
  LoopExtraFilters extra;
  extra.sampleRate = t.fs;
  extra.dcCutoffHz = kLoopDcCornerHz;
  extra.decayPole = decayPoleFor(t.f0, t.t60, t.fs);
  float lossGain = 0.0f;
  holdLossFilter(t, extra, lossPole, lossGain);
  model.lossPole = lossPole;
  model.lossGain = lossGain;

  Chain chain = chainFor(in, t, lossPole, extra);
  float tuning = tuneLoop(chain, t, lossPole, extra);
  if (chain.fitted) {
    // Step 5: two refinement fits with the tuning section in the loop (the chain as it stands
    // the only start), each followed by a retune.
    for (int pass = 0; pass < 2; ++pass) {
      const StringDesign refit = fitAllpassChain(t.f0, t.B, lossPole, t.fs, allpassSectionCount(t.f0, t.fs), &tuning,
                                                 1, chain.coeffs, chain.count, true, extra);
      if (refit.count >= 1) {
        chain.count = refit.count;
        std::copy(refit.coeffs, refit.coeffs + chain.count, chain.coeffs);
        chain.delay = roundedDelay(refit.delay);
        chain.rmsError = refit.rmsError;
      }
      tuning = tuneLoop(chain, t, lossPole, extra);
    }
    if (in.save != nullptr) {
      *in.save = StringDesign{};
      in.save->count = chain.count;
      std::copy(chain.coeffs, chain.coeffs + chain.count, in.save->coeffs);
      in.save->delay = static_cast<float>(chain.delay);
      in.save->rmsError = chain.rmsError;
    }
  }

  // The model: the chain with the tuning section last, the delay split over the two rails,
  // the taps at the default strike point 0.12.
  std::copy(chain.coeffs, chain.coeffs + chain.count, model.allpass);
  model.allpass[chain.count] = tuning;
  model.allpassCount = chain.count + 1;
  model.loopDelay = static_cast<int32_t>(chain.delay);
  model.delayA = model.loopDelay / 2;
  model.delayB = model.loopDelay - model.delayA;
  model.tapA = std::max(1, static_cast<int>(std::lround(static_cast<float>(model.delayA) * 0.12f)));
  model.tapB = std::max(1, static_cast<int>(std::lround(static_cast<float>(model.delayB) * 0.88f)));
  return model;
}

}  // namespace oblanto
