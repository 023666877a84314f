#pragma once

#include <cstdint>

namespace oblanto {

// The 32-bit xorshift step (13, 17, 5) shared by the noise sources.
inline uint32_t xorshift32(uint32_t x) noexcept {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

}  // namespace oblanto
