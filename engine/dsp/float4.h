#pragma once

#include <cstring>

// Four floats side by side in one SSE register (GCC vector extensions on the x86-64
// baseline), and moving four rows of samples in and out of that layout. Each lane does what
// plain float code does (the build never contracts a multiply and an add), so code that runs
// four independent chains in lanes gives the same bits as running them one by one.
namespace oblanto {

using Float4 = float __attribute__((vector_size(16)));

inline Float4 load4(const float* p) noexcept {
  Float4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void store4(float* p, Float4 v) noexcept { std::memcpy(p, &v, sizeof v); }

inline Float4 broadcast4(float x) noexcept { return Float4{x, x, x, x}; }

// Four rows of four (a holds row 0, ...) turned into four columns.
inline void transpose4(Float4& a, Float4& b, Float4& c, Float4& d) noexcept {
  const Float4 t0 = __builtin_shufflevector(a, b, 0, 4, 1, 5);
  const Float4 t1 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
  const Float4 t2 = __builtin_shufflevector(c, d, 0, 4, 1, 5);
  const Float4 t3 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
  a = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
  b = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  c = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
  d = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

// Four rows of `frames` samples interleaved sample by sample: out[4j + l] = rows[l][j].
inline void interleave4(const float* const rows[4], int frames, float* out) noexcept {
  int j = 0;
  for (; j + 4 <= frames; j += 4) {
    Float4 a = load4(rows[0] + j), b = load4(rows[1] + j), c = load4(rows[2] + j), d = load4(rows[3] + j);
    transpose4(a, b, c, d);
    store4(out + 4 * j, a);
    store4(out + 4 * j + 4, b);
    store4(out + 4 * j + 8, c);
    store4(out + 4 * j + 12, d);
  }
  for (; j < frames; ++j) {
    for (int l = 0; l < 4; ++l) out[4 * j + l] = rows[l][j];
  }
}

// The other way: rows[l][j] = in[4j + l].
inline void deinterleave4(const float* in, int frames, float* const rows[4]) noexcept {
  int j = 0;
  for (; j + 4 <= frames; j += 4) {
    Float4 a = load4(in + 4 * j), b = load4(in + 4 * j + 4), c = load4(in + 4 * j + 8), d = load4(in + 4 * j + 12);
    transpose4(a, b, c, d);
    store4(rows[0] + j, a);
    store4(rows[1] + j, b);
    store4(rows[2] + j, c);
    store4(rows[3] + j, d);
  }
  for (; j < frames; ++j) {
    for (int l = 0; l < 4; ++l) rows[l][j] = in[4 * j + l];
  }
}

}  // namespace oblanto
