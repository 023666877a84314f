#include "engine/attack/noise_burst.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/attack/generator_seeding.h"
#include "engine/dsp/float4.h"
#include "engine/dsp/math.h"

namespace oblanto {

int NoiseBurst::start(float f, float burstMs, float fs, long long seed, float level, int capacity) noexcept {
  length_ = pos_ = 0;
  if (capacity < 8 || !(f > 12.0f) || !(burstMs > 0.0f)) return 0;
  // A burst at no or a broken rate would fill the loop with NaN.
  if (!(fs > 0.0f) || !std::isfinite(fs) || !std::isfinite(f)) return 0;

  const double wanted = std::min(512.0, std::trunc(static_cast<double>(burstMs) * fs / 1000.0));
  const int n = std::min({capacity, kMaxSamples, std::max(6, static_cast<int>(wanted))});

  // Gaussian deviates from a private generator, so the burst depends only on the seed.
  const unsigned long long magnitude =
      seed < 0 ? 0ULL - static_cast<unsigned long long>(seed) : static_cast<unsigned long long>(seed);
  gen_.seed(static_cast<uint32_t>(magnitude & 0x7fffffffULL));
  // The polar method keeps about 0.785 of its candidate pairs and the runs draw some ahead:
  // a burst of n samples takes about 1.3 n outputs, seldom more than 4 n / 3 + 16.
  gen_.planAhead(n + n / 3 + 15);
  generated_ = 0;
  shapedStart_ = shapedEnd_ = 0;
  rawPos_ = rawCount_ = 0;
  haveSpare_ = false;
  spare_ = 0.0;
  twoPiOverN_ = static_cast<float>(kTwoPiPrecise / n);
  level_ = level;

  // Second-order Butterworth high-pass at the loop's pitch removes what the loop cannot carry.
  const double W = std::tan(kPiPrecise * std::max(20.0, static_cast<double>(f)) / fs);
  const double norm = 1.0 / (1.0 + std::sqrt(2.0) * W + W * W);
  b0_ = static_cast<float>(norm);
  b1_ = static_cast<float>(-2.0 * norm);
  a1_ = static_cast<float>(2.0 * (W * W - 1.0) * norm);
  a2_ = static_cast<float>((1.0 - std::sqrt(2.0) * W + W * W) * norm);
  x1_ = x2_ = y1_ = y2_ = 0.0f;
  length_ = n;
  return n;
}

void NoiseBurst::seedTogether(NoiseBurst* bursts, int count) noexcept {
  LazyMt19937* gens[3];
  int n = 0;
  for (int i = 0; i < count && n < 3; ++i) {
    if (LazyMt19937* gen = bursts[i].freshGenerator()) gens[n++] = gen;
  }
  seedGeneratorsTogether(gens, n, kSeedAhead);
}

// The polar method, a pair of deviates at a time, the second kept for the next sample. The
// pairs of a batch are drawn first (the generator and the rejections, in the generator's
// order), then their logarithms, then their radii and deviates: each pass has no branch that
// waits on the one before, so the pairs' logarithms, divisions and roots overlap. The
// generator's outputs come a run at a time, and every candidate pair is written down and
// kept or overwritten by the next without a branch on the rejection.
void NoiseBurst::generateUpTo(int end) noexcept {
  if (generated_ < end && haveSpare_) {
    noise_[generated_++] = static_cast<float>(spare_);
    haveSpare_ = false;
  }
  auto uniform = [](uint32_t word) { return static_cast<double>(word >> 8) * (1.0 / 16777216.0); };
  constexpr int kBatch = 32;
  while (generated_ < end) {
    const int pairs = std::min(kBatch, (end - generated_ + 1) / 2);
    double as[kBatch], bs[kBatch], ss[kBatch], logs[kBatch];
    int kept = 0;
    while (kept < pairs) {
      if (rawPos_ >= rawCount_) {
        // About 1.27 candidate pairs make a kept one; a few more spare a second run.
        const int wanted = 2 * (pairs - kept) + (pairs - kept) / 2 + 4;
        rawCount_ = std::min(kRawAhead, wanted + (wanted & 1));
        rawPos_ = 0;
        gen_.generate(raw_, rawCount_);
      }
      for (; kept < pairs && rawPos_ < rawCount_; rawPos_ += 2) {
        const double a = 2.0 * uniform(raw_[rawPos_]) - 1.0;
        const double b = 2.0 * uniform(raw_[rawPos_ + 1]) - 1.0;
        const double s = a * a + b * b;
        as[kept] = a;
        bs[kept] = b;
        ss[kept] = s;
        kept += (s < 1.0 && a != 0.0 && b != 0.0) ? 1 : 0;
      }
    }
    for (int p = 0; p < pairs; ++p) {
      const double a = as[p], b = bs[p], s = ss[p];
      if (s <= 1e-4) {
        // Tiny radius: scale both coordinates up by the same power of two first.
        int e = 0;
        std::frexp(std::max(std::fabs(a), std::fabs(b)), &e);
        const double as2 = std::ldexp(a, -e), bs2 = std::ldexp(b, -e);
        logs[p] = std::log(as2 * as2 + bs2 * bs2) + 2.0 * e * std::log(2.0);
      } else {
        logs[p] = std::log(s);
      }
    }
    // The radii two pairs at a time in one register of the x86-64 baseline (division and
    // root are exact in every lane, so they give the scalar operations' bits).
    double radii[kBatch];
    int p = 0;
#if defined(__SSE2__)
    for (; p + 2 <= pairs; p += 2) {
      _mm_storeu_pd(radii + p, _mm_sqrt_pd(_mm_div_pd(_mm_mul_pd(_mm_set1_pd(-2.0), _mm_loadu_pd(logs + p)),
                                                      _mm_loadu_pd(ss + p))));
    }
#endif
    for (; p < pairs; ++p) radii[p] = std::sqrt(-2.0 * logs[p] / ss[p]);
    for (p = 0; p < pairs; ++p) {
      const double r = radii[p];
      noise_[generated_++] = static_cast<float>(as[p] * r);
      const double second = bs[p] * r;
      if (generated_ < end) {
        noise_[generated_++] = static_cast<float>(second);
      } else {
        spare_ = second;
        haveSpare_ = true;
      }
    }
  }
}

// Six-point smoothing (two samples back, three ahead), then a raised-cosine body with a little
// of the noise on top, through the high-pass, a run of samples at a time: the run's window
// cosines first (independent calls, none waiting on the filter), then the filter with its
// memories in registers. Each sample is worked out as it would be alone.
void NoiseBurst::shapeRun(SharedWindow* shared) noexcept {
  const int j0 = pos_;
  const int n = length_;
  const int count = std::min(kRun, n - j0);
  // The deviates a run of samples ahead at a time: the pairs are independent of one another,
  // so a batch overlaps where one at a time waits on each one's logarithm, division and
  // root. The generator's sequence, and so the burst, is the same however far ahead.
  const int needed = std::min(n, j0 + count + 3);
  if (generated_ < needed) generateUpTo(std::min(n, needed + kDeviatesAhead));
  // The cosines depend on the length and the sample only, so a run's are the same for every
  // burst of this length.
  float local[kRun];
  const float* window = local;
  if (shared != nullptr && shared->length == n && shared->start == j0) {
    window = shared->cosines;
  } else {
    float* cosines = shared != nullptr ? shared->cosines : local;
    for (int i = 0; i < count; ++i) {
      cosines[i] = std::cos(twoPiOverN_ * (static_cast<float>(j0 + i) + 0.5f));
    }
    if (shared != nullptr) {
      shared->length = n;
      shared->start = j0;
    }
    window = cosines;
  }
  // The filter's inputs first: where all six points lie inside the burst, four samples to a
  // register (each lane the plain sum, from 0 in the same order); at its ends, a sample at a
  // time with the points outside left out.
  float xs[kRun];
  auto input = [&](int i) noexcept {
    const int j = j0 + i;
    float m = 0.0f;
    for (int k = j - 2; k <= j + 3; ++k) {
      if (k >= 0 && k < n) m += noise_[k];
    }
    m /= 6.0f;
    const float body = (1.0f - window[i]) * 0.5f;
    xs[i] = 0.9f * body + 0.1f * m;
  };
  const int innerBegin = std::min(count, std::max(0, 2 - j0));
  const int innerEnd = std::max(innerBegin, std::min(count, n - 3 - j0));
  int i = 0;
  for (; i < innerBegin; ++i) input(i);
  for (; i + 4 <= innerEnd; i += 4) {
    const float* p = noise_ + (j0 + i - 2);
    Float4 m = broadcast4(0.0f) + load4(p);
    m += load4(p + 1);
    m += load4(p + 2);
    m += load4(p + 3);
    m += load4(p + 4);
    m += load4(p + 5);
    m /= broadcast4(6.0f);
    const Float4 body = (broadcast4(1.0f) - load4(window + i)) * broadcast4(0.5f);
    store4(xs + i, broadcast4(0.9f) * body + broadcast4(0.1f) * m);
  }
  for (; i < count; ++i) input(i);
  float x1 = x1_, x2 = x2_, y1 = y1_, y2 = y2_;
  for (i = 0; i < count; ++i) {
    const float x = xs[i];
    const float y = b0_ * x + b1_ * x1 + b0_ * x2 - a1_ * y1 - a2_ * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    shaped_[i] = y * level_;
  }
  x1_ = x1;
  x2_ = x2;
  y1_ = y1;
  y2_ = y2;
  shapedStart_ = j0;
  shapedEnd_ = j0 + count;
}

}  // namespace oblanto
