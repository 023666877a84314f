#pragma once

#include <cstdint>
#include <cstring>

namespace oblanto {

// x = 2^e · m with m in [√½, √2), for a positive normal x: returns m and sets e.
[[gnu::always_inline]] inline float splitPowerOfTwo(float x, int32_t& e) noexcept {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  e = static_cast<int32_t>((bits >> 23) & 0xffu) - 127;
  uint32_t mantissa = (bits & 0x007fffffu) | 0x3f800000u;
  const uint32_t high = static_cast<uint32_t>(mantissa > 0x3fb504f3u);  // m above √2: halve it
  mantissa -= high << 23;
  e += static_cast<int32_t>(high);
  float m;
  std::memcpy(&m, &mantissa, sizeof m);
  return m;
}

// x^y for x > 0 (a normal float) in plain double arithmetic, rounded to float once at the
// end: the logarithm from the series of atanh around the mantissa, the exponential from its
// Taylor series around the nearest power of two, each good to about 1e-12, so the result is
// the correctly rounded power but in the rarest ties. Branch-free and written only with
// operations that every instruction set performs to the bit alike, so that a loop over SIMD
// lanes of it vectorises and gives the same results as one lane at a time; where x is not a
// positive normal the result is meaningless (the caller selects it away) but harmless. Good
// for |y·ln x| up to about 1400 (beyond, 2^n no longer splits into two normal doubles).
[[gnu::always_inline]] inline float positivePow(float x, float y) noexcept {
  int32_t e;
  const double m = static_cast<double>(splitPowerOfTwo(x, e));
  // ln m = 2·atanh(s) = 2s·(1 + s²/3 + s⁴/5 + ...), s = (m − 1)/(m + 1), |s| ≤ 0.1716.
  const double s = (m - 1.0) / (m + 1.0);
  const double s2 = s * s;
  double series = 1.0 / 13.0;
  series = series * s2 + 1.0 / 11.0;
  series = series * s2 + 1.0 / 9.0;
  series = series * s2 + 1.0 / 7.0;
  series = series * s2 + 1.0 / 5.0;
  series = series * s2 + 1.0 / 3.0;
  series = series * s2 + 1.0;
  constexpr double kLn2 = 0.6931471805599453094;
  const double lnX = static_cast<double>(e) * kLn2 + 2.0 * s * series;
  // e^t = 2^n · e^r, n the nearest integer to t/ln 2, |r| ≤ ln 2 / 2.
  const double t = static_cast<double>(y) * lnX;
  constexpr double kRound = 6755399441055744.0;  // 1.5·2^52: adding it rounds to an integer
  const double shifted = t * (1.0 / kLn2) + kRound;
  const double n = shifted - kRound;
  const double r = t - n * kLn2;
  double p = 1.0 / 3628800.0;  // 1/10!
  p = p * r + 1.0 / 362880.0;
  p = p * r + 1.0 / 40320.0;
  p = p * r + 1.0 / 5040.0;
  p = p * r + 1.0 / 720.0;
  p = p * r + 1.0 / 120.0;
  p = p * r + 1.0 / 24.0;
  p = p * r + 1.0 / 6.0;
  p = p * r + 0.5;
  p = p * r + 1.0;
  p = p * r + 1.0;
  // 2^n from the integer in the low bits of `shifted`, in two halves so that every n in
  // range keeps a normal double.
  int64_t ni;
  std::memcpy(&ni, &shifted, sizeof ni);
  ni -= INT64_C(0x4338000000000000);
  const int64_t half = ni >> 1;
  const uint64_t scale1Bits = static_cast<uint64_t>(half + 1023) << 52;
  const uint64_t scale2Bits = static_cast<uint64_t>(ni - half + 1023) << 52;
  double scale1, scale2;
  std::memcpy(&scale1, &scale1Bits, sizeof scale1);
  std::memcpy(&scale2, &scale2Bits, sizeof scale2);
  return static_cast<float>(p * scale1 * scale2);
}

}  // namespace oblanto

namespace oblanto {

// x^y for x > 0 (a normal float) in float arithmetic: the felt's power law, where it runs
// eight times a sample for every string in contact and one sub-step waits on the one before.
// x^y = 2^(y·e) · 2^(y·log2 m) for x = 2^e·m: y·e is split exactly into an integer and a
// small remainder (so that the float rounding of a large y·log2 x never enters), log2 m comes
// from the series of atanh, and 2^f for the fraction left from the Taylor series of e^r;
// both series are evaluated as short trees of products (Estrin's scheme) rather than one long
// chain, so that a sub-step waits less on its power. Within a few float steps of the exact
// power (most results are the rounded power) for the felt's compressions and exponents.
// Branch-free and written with operations that every instruction set performs to the bit
// alike, like positivePow; where x is not a positive normal the result is meaningless but
// harmless. Results below 2^-149 come out 0, above the float range infinite.
[[gnu::always_inline]] inline float positivePowFloat(float x, float y) noexcept {
  int32_t e;
  const float m = splitPowerOfTwo(x, e);
  constexpr float kRound = 12582912.0f;  // 1.5·2^23: adding it rounds to an integer
  // y·e = k + rest exactly: y's upper 12 significant bits times e (at most 8 bits) and its
  // lower 12 bits times e are exact products; k is the integer nearest the first.
  uint32_t yBits;
  std::memcpy(&yBits, &y, sizeof yBits);
  yBits &= 0xfffff000u;
  float yHigh;
  std::memcpy(&yHigh, &yBits, sizeof yHigh);
  const float yLow = y - yHigh;
  const float ef = static_cast<float>(e);
  const float highProduct = yHigh * ef;
  const float k = (highProduct + kRound) - kRound;
  const float rest = (highProduct - k) + yLow * ef;
  // log2 m = (2/ln 2)·atanh(s) = (2/ln 2)·s·(1 + s²/3 + s⁴/5 + s⁶/7 + s⁸/9),
  // s = (m − 1)/(m + 1), |s| ≤ 0.1716: the first term left out is below 2e-9 of the sum.
  constexpr float kC = 2.88539008177792681f;  // 2/ln 2
  const float s = (m - 1.0f) / (m + 1.0f);
  const float s2 = s * s;
  const float s4 = s2 * s2;
  const float series = (kC + s2 * (kC / 3.0f)) + s4 * ((kC / 5.0f + s2 * (kC / 7.0f)) + s4 * (kC / 9.0f));
  // 2^(rest + y·log2 m) = 2^n · e^r, n the nearest integer, r = (fraction)·ln 2, |r| ≤ ln 2 / 2.
  const float fraction = rest + y * (s * series);
  const float n = (fraction + kRound) - kRound;
  constexpr float kLn2 = 0.693147180559945309f;
  const float r = (fraction - n) * kLn2;
  // e^r to r⁷/7! (the first term left out is below 6e-9).
  const float r2 = r * r;
  const float r4 = r2 * r2;
  const float low = (1.0f + r) + r2 * (0.5f + r * (1.0f / 6.0f));
  const float top = (1.0f / 24.0f + r * (1.0f / 120.0f)) + r2 * (1.0f / 720.0f + r * (1.0f / 5040.0f));
  const float p = low + r4 * top;
  // 2^(k + n) in two halves, each a normal float for every power from −252 to 254 (beyond,
  // the result is 0 or infinite either way).
  const float power = k + n;
  const float clamped = power < -252.0f ? -252.0f : (power > 254.0f ? 254.0f : power);
  const int32_t ni = static_cast<int32_t>(clamped);
  const int32_t half = ni >> 1;
  const uint32_t scale1Bits = static_cast<uint32_t>(half + 127) << 23;
  const uint32_t scale2Bits = static_cast<uint32_t>(ni - half + 127) << 23;
  float scale1, scale2;
  std::memcpy(&scale1, &scale1Bits, sizeof scale1);
  std::memcpy(&scale2, &scale2Bits, sizeof scale2);
  return p * scale1 * scale2;
}

}  // namespace oblanto
