#include "engine/attack/noise_burst.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "engine/dsp/math.h"

namespace oblanto {
namespace {

// The burst made the plain way, a sample at a time from the whole noise: std::mt19937's
// words, the polar method's deviates in double (the second of a pair the next sample's),
// the six-point smoothing with the points outside the burst left out, the raised-cosine
// body, the high-pass.
std::vector<float> plainBurst(float f, float burstMs, float fs, uint32_t seed, float level) {
  const double wanted = std::min(512.0, std::trunc(static_cast<double>(burstMs) * fs / 1000.0));
  const int n = std::min(NoiseBurst::kMaxSamples, std::max(6, static_cast<int>(wanted)));
  std::mt19937 gen(seed);
  auto uniform = [&gen] { return static_cast<double>(gen() >> 8) * (1.0 / 16777216.0); };
  std::vector<float> noise;
  while (static_cast<int>(noise.size()) < n) {
    double a, b, s;
    do {
      a = 2.0 * uniform() - 1.0;
      b = 2.0 * uniform() - 1.0;
      s = a * a + b * b;
    } while (!(s < 1.0 && a != 0.0 && b != 0.0));
    double logS;
    if (s <= 1e-4) {
      int e = 0;
      std::frexp(std::max(std::fabs(a), std::fabs(b)), &e);
      const double as2 = std::ldexp(a, -e), bs2 = std::ldexp(b, -e);
      logS = std::log(as2 * as2 + bs2 * bs2) + 2.0 * e * std::log(2.0);
    } else {
      logS = std::log(s);
    }
    const double r = std::sqrt(-2.0 * logS / s);
    noise.push_back(static_cast<float>(a * r));
    noise.push_back(static_cast<float>(b * r));
  }
  const float twoPiOverN = static_cast<float>(kTwoPiPrecise / n);
  const double W = std::tan(kPiPrecise * std::max(20.0, static_cast<double>(f)) / fs);
  const double norm = 1.0 / (1.0 + std::sqrt(2.0) * W + W * W);
  const float b0 = static_cast<float>(norm), b1 = static_cast<float>(-2.0 * norm);
  const float a1 = static_cast<float>(2.0 * (W * W - 1.0) * norm);
  const float a2 = static_cast<float>((1.0 - std::sqrt(2.0) * W + W * W) * norm);
  float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
  std::vector<float> out;
  for (int j = 0; j < n; ++j) {
    float m = 0.0f;
    for (int k = j - 2; k <= j + 3; ++k) {
      if (k >= 0 && k < n) m += noise[static_cast<std::size_t>(k)];
    }
    m /= 6.0f;
    const float body = (1.0f - std::cos(twoPiOverN * (static_cast<float>(j) + 0.5f))) * 0.5f;
    const float x = 0.9f * body + 0.1f * m;
    const float y = b0 * x + b1 * x1 + b0 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    out.push_back(y * level);
  }
  return out;
}

// A burst gives the plain burst's samples to the bit, taken one at a time or in pieces of
// many lengths (across its runs of shaping), alone or seeded together with others: lengths
// from the shortest to the longest (at the ends of a burst the smoothing has fewer points;
// lengths that leave 1 to 3 samples of a run past a whole register), and after it 0, on
// burst objects that have played a long burst before.
TEST(NoiseBurst, SoundsAsThePlainBurstToTheBit) {
  const int lengths[] = {6, 7, 8, 9, 10, 11, 12, 31, 48, 63, 64, 65, 66, 67, 68, 69, 70, 71, 99, 127, 128, 130, 131, 200, 257, 511, 512};
  const int pieces[] = {1, 64, 3, 17, 64, 5, 100, 2, 63};
  int checked = 0;
  for (int length : lengths) {
    for (int variant = 0; variant < 3; ++variant) {
      const float fs = 48000.0f;
      const float burstMs = (static_cast<float>(length) + 0.5f) * 1000.0f / fs;
      const float f = variant == 0 ? 27.5f : (variant == 1 ? 440.0f : 3520.0f);
      const uint32_t seed = 1000u * static_cast<uint32_t>(length) + static_cast<uint32_t>(variant);
      const std::vector<float> plain = plainBurst(f, burstMs, fs, seed, 0.7f);
      ASSERT_EQ(static_cast<int>(plain.size()), length);
      // Each burst object first plays a whole long burst, so that what lies past the new
      // one's noise is not silence.
      std::vector<NoiseBurst> bursts(3);
      for (NoiseBurst& b : bursts) {
        ASSERT_EQ(b.start(30.0f, 20.0f, fs, seed + 7u, 1.0f), NoiseBurst::kMaxSamples);
        for (int j = 0; j < NoiseBurst::kMaxSamples; ++j) b.next();
        ASSERT_EQ(b.start(f, burstMs, fs, seed, 0.7f), length);
      }
      if (variant == 1) NoiseBurst::seedTogether(bursts.data(), 3);
      NoiseBurst::SharedWindow window;
      std::vector<float> oneByOne, inPieces, shared;
      for (int j = 0; j < length + 5; ++j) oneByOne.push_back(bursts[0].next());
      int p = 0;
      while (static_cast<int>(inPieces.size()) < length + 5) {
        float piece[100];
        const int count = pieces[p++ % std::size(pieces)];
        bursts[1].take(piece, count, nullptr);
        inPieces.insert(inPieces.end(), piece, piece + count);
      }
      for (int j = 0; j < length + 5; ++j) shared.push_back(bursts[2].next(&window));
      for (const std::vector<float>* got : {&oneByOne, &inPieces, &shared}) {
        ASSERT_EQ(std::memcmp(got->data(), plain.data(), sizeof(float) * plain.size()), 0)
            << "length " << length << ", variant " << variant;
        for (int j = length; j < length + 5; ++j) EXPECT_EQ((*got)[static_cast<std::size_t>(j)], 0.0f);
      }
      ++checked;
    }
  }
  EXPECT_EQ(checked, 3 * static_cast<int>(std::size(lengths)));
}

}  // namespace
}  // namespace oblanto
