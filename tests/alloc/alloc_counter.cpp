/*
 * Replaces the program's global operator new and delete so that heap allocations can be counted.
 * Plain and aligned requests go through two helpers, which add to a shared total only while a
 * scope is armed and the caller is the thread that armed it. Memory comes from the C heap, and
 * every delete form returns it there.
 */
#include "alloc/alloc_counter.h"

#include <cstdlib>
#include <new>

namespace oblanto::testing {
std::atomic<long> AllocationCount::total{0};
std::atomic<bool> AllocationCount::armed{false};
std::atomic<pthread_t> AllocationCount::armedThread{};
}  // namespace oblanto::testing

namespace {
// Called on every allocation of the program: two relaxed loads and no allocation of its own.
bool counting() noexcept {
  using oblanto::testing::AllocationCount;
  // Relaxed order is enough: the only thread that can match is the one that armed the scope, and
  // it sees its own stores in order.
  return AllocationCount::armed.load(std::memory_order_relaxed) &&
         pthread_equal(AllocationCount::armedThread.load(std::memory_order_relaxed), pthread_self());
}
void* countedAlloc(std::size_t n) {
  if (counting()) oblanto::testing::AllocationCount::total.fetch_add(1);
  // malloc(0) may return null, which would look like a failure, so an empty request takes one
  // byte.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* countedAlignedAlloc(std::size_t n, std::size_t align) {
  if (counting()) oblanto::testing::AllocationCount::total.fetch_add(1);
  // The size is rounded up to a multiple of the alignment: 100 bytes at 64 become 128.
  if (void* p = std::aligned_alloc(align, (n + align - 1) / align * align)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t n) { return countedAlloc(n); }
void* operator new[](std::size_t n) { return countedAlloc(n); }
void* operator new(std::size_t n, std::align_val_t a) { return countedAlignedAlloc(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return countedAlignedAlloc(n, static_cast<std::size_t>(a)); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
