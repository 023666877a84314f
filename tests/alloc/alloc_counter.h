#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>

// Counts heap allocations made by the calling thread while a scope is armed. The global
// operator new of this test program is replaced (alloc_counter.cpp) to feed it.
//
// The armed thread is kept as a thread id in an atomic rather than in a thread_local flag:
// built with ASan and UBSan together (GCC 12), a store to a thread_local defined in another
// file, made through GCC's access wrapper, is reported as a store to a null pointer and
// stops the program. One scope is armed at a time.
namespace oblanto::testing {

struct AllocationCount {
  static std::atomic<long> total;
  static std::atomic<bool> armed;
  static std::atomic<pthread_t> armedThread;  // meaningful while armed
};

class CountAllocations {
 public:
  CountAllocations() : start_(AllocationCount::total.load()) {
    AllocationCount::armedThread.store(pthread_self());
    AllocationCount::armed.store(true);
  }
  ~CountAllocations() { AllocationCount::armed.store(false); }
  long count() const { return AllocationCount::total.load() - start_; }

 private:
  long start_;
};

}  // namespace oblanto::testing
