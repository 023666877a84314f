#pragma once

#include <cstddef>
#include <cstdint>

// Asking the cache for memory ahead of the code that needs it (for example the lines a voice
// start will write, while they would otherwise sit unused long enough to fall out to main
// memory). A prefetch changes no value and never faults.
namespace oblanto {

inline constexpr std::size_t kCacheLine = 64;

// The cache line holding p. On x86 an instruction the compiler must keep: GCC drops a
// __builtin_prefetch loop whose addresses it works out from integers.
inline void prefetchLine(const void* p) noexcept {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
  __builtin_prefetch(p, 0, 3);
#endif
}

// Every cache line of [p, p + bytes), into every level of the cache. The read hint, also for
// lines about to be written: the x86-64 baseline has no write hint (the compiler drops it),
// and a line no other core holds arrives ready to be written anyway.
inline void prefetchLines(const void* p, std::size_t bytes) noexcept {
  if (bytes == 0) return;
  const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(p) & ~(kCacheLine - 1);
  const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(p) + bytes - 1;
  for (std::uintptr_t a = first; a <= last; a += kCacheLine) {
    prefetchLine(reinterpret_cast<const void*>(a));
  }
}

// The lines of samples from .. from + count - 1 of a ring of `length` floats, wrapping at
// its end (count at most length).
inline void prefetchRingSpan(const float* ring, int32_t length, int32_t from, int32_t count) noexcept {
  if (length <= 0 || count <= 0) return;
  if (count > length) count = length;
  from %= length;
  if (from < 0) from += length;
  const int32_t head = count < length - from ? count : length - from;
  prefetchLines(ring + from, sizeof(float) * static_cast<std::size_t>(head));
  if (head < count) prefetchLines(ring, sizeof(float) * static_cast<std::size_t>(count - head));
}

}  // namespace oblanto
