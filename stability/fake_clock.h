#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "stability/clock.h"

namespace oblanto {

// A clock for tests: time moves only when a test sets or advances it, or when someone
// sleeps on it, and a sleep returns at once after moving the time forward. A background
// thread sleeping on it therefore runs its wakes back to back, with no real waiting.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(uint64_t startNs = 0) : now_(startNs) {}

  uint64_t nowNs() noexcept override { return now_.load(std::memory_order_relaxed); }

  void sleepMs(int ms) noexcept override {
    if (ms > 0) now_.fetch_add(static_cast<uint64_t>(ms) * 1000000u, std::memory_order_relaxed);
    sleeps_.fetch_add(1, std::memory_order_relaxed);
    std::this_thread::yield();  // let a test thread that polls this clock get a turn
  }

  void setNs(uint64_t ns) noexcept { now_.store(ns, std::memory_order_relaxed); }
  void advanceMs(double ms) noexcept {
    now_.fetch_add(static_cast<uint64_t>(ms * 1e6), std::memory_order_relaxed);
  }
  double nowMs() noexcept { return static_cast<double>(nowNs()) / 1e6; }
  // How many times sleepMs has been called (a background thread's wake count).
  uint64_t sleepCount() const noexcept { return sleeps_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> now_;
  std::atomic<uint64_t> sleeps_{0};
};

}  // namespace oblanto
