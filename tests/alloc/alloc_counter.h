#pragma once

#include <atomic>
#include <cstddef>

// Counts heap allocations made by the calling thread while a scope is armed. The global
// operator new of this test program is replaced (alloc_counter.cpp) to feed it.
namespace oblanto::testing {

struct AllocationCount {
  static std::atomic<long> total;
  static thread_local bool armed;
};

class CountAllocations {
 public:
  CountAllocations() : start_(AllocationCount::total.load()) { AllocationCount::armed = true; }
  ~CountAllocations() { AllocationCount::armed = false; }
  long count() const { return AllocationCount::total.load() - start_; }

 private:
  long start_;
};

}  // namespace oblanto::testing
