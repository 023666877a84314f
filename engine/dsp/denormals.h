#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace oblanto {

// Turns on flush-to-zero and denormals-are-zero for the calling thread if either is off,
// so that decaying feedback loops never run in denormal range. Left on afterwards.
inline void enableFlushToZero() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  constexpr unsigned kFtz = 1u << 15;  // MXCSR flush-to-zero
  constexpr unsigned kDaz = 1u << 6;   // MXCSR denormals-are-zero
  const unsigned csr = _mm_getcsr();
  if ((csr & (kFtz | kDaz)) != (kFtz | kDaz)) _mm_setcsr(csr | kFtz | kDaz);
#elif defined(__aarch64__)
  unsigned long fpcr;
  __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr));
  constexpr unsigned long kFz = 1ul << 24;
  if ((fpcr & kFz) == 0) __asm__ __volatile__("msr fpcr, %0" : : "r"(fpcr | kFz));
#endif
}

inline bool flushToZeroEnabled() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  return (_mm_getcsr() & ((1u << 15) | (1u << 6))) == ((1u << 15) | (1u << 6));
#elif defined(__aarch64__)
  unsigned long fpcr;
  __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr));
  return (fpcr & (1ul << 24)) != 0;
#else
  return true;
#endif
}

}  // namespace oblanto
