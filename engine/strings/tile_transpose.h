#pragma once

// 16x16 tiles of floats transposed in AVX-512 registers, for the code built with AVX-512
// (the string lanes' staging and output, the voices' output lanes). Moves only, so every
// value keeps its bits.
#if defined(__AVX512F__)
#include <immintrin.h>

namespace oblanto {

// GCC 12's intrinsics start their results from a self-initialised "undefined" register,
// which -Wmaybe-uninitialized reports once inlined here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// Register i's lane k becomes register k's lane i.
[[gnu::always_inline]] inline void transposeRegisters(__m512 (&r)[16]) noexcept {
  __m512 t[16];
#pragma GCC unroll 16
  for (int i = 0; i < 8; ++i) {
    t[2 * i] = _mm512_unpacklo_ps(r[2 * i], r[2 * i + 1]);
    t[2 * i + 1] = _mm512_unpackhi_ps(r[2 * i], r[2 * i + 1]);
  }
#pragma GCC unroll 16
  for (int i = 0; i < 4; ++i) {
    r[4 * i] = _mm512_shuffle_ps(t[4 * i], t[4 * i + 2], _MM_SHUFFLE(1, 0, 1, 0));
    r[4 * i + 1] = _mm512_shuffle_ps(t[4 * i], t[4 * i + 2], _MM_SHUFFLE(3, 2, 3, 2));
    r[4 * i + 2] = _mm512_shuffle_ps(t[4 * i + 1], t[4 * i + 3], _MM_SHUFFLE(1, 0, 1, 0));
    r[4 * i + 3] = _mm512_shuffle_ps(t[4 * i + 1], t[4 * i + 3], _MM_SHUFFLE(3, 2, 3, 2));
  }
#pragma GCC unroll 16
  for (int i = 0; i < 2; ++i) {
#pragma GCC unroll 16
    for (int j = 0; j < 4; ++j) {
      t[8 * i + j] = _mm512_shuffle_f32x4(r[8 * i + j], r[8 * i + 4 + j], 0x88);
      t[8 * i + 4 + j] = _mm512_shuffle_f32x4(r[8 * i + j], r[8 * i + 4 + j], 0xDD);
    }
  }
#pragma GCC unroll 16
  for (int j = 0; j < 8; ++j) {
    r[j] = _mm512_shuffle_f32x4(t[j], t[8 + j], 0x88);
    r[8 + j] = _mm512_shuffle_f32x4(t[j], t[8 + j], 0xDD);
  }
}

// A tile: row i of src (16 floats at src + i·srcStride; zeros for i >= srcRows) becomes
// column i of the rows dst + k·dstStride, k < dstRows.
[[gnu::always_inline]] inline void transposeTile(const float* src, int srcStride, int srcRows, float* dst,
                                                 int dstStride, int dstRows) noexcept {
  __m512 r[16];
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) r[i] = i < srcRows ? _mm512_load_ps(src + i * srcStride) : _mm512_setzero_ps();
  transposeRegisters(r);
#pragma GCC unroll 16
  for (int k = 0; k < 16; ++k) {
    if (k < dstRows) _mm512_store_ps(dst + k * dstStride, r[k]);
  }
}

#pragma GCC diagnostic pop

}  // namespace oblanto
#endif
