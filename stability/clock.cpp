/*
 * Reads the steady clock and sleeps against it, and offers both through one shared, stateless
 * Clock object.
 */
#include "stability/clock.h"

#include <chrono>
#include <thread>

namespace oblanto {

uint64_t steadyNowNs() noexcept {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<uint64_t>(ns.count());
}

void sleepFor(int ms) noexcept {
  if (ms <= 0) return;
  // The deadline is fixed once, so waking 3 ms into a 10 ms sleep leaves only the other 7 ms to
  // wait.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // sleep_for may return early on a signal; keep sleeping until the deadline has passed.
  for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
    std::this_thread::sleep_for(until - now);
  }
}

namespace {

class SystemClock final : public Clock {
 public:
  uint64_t nowNs() noexcept override { return steadyNowNs(); }
  void sleepMs(int ms) noexcept override { sleepFor(ms); }
};

}  // namespace

Clock& systemClock() noexcept {
  // Built on the first call, even when threads race to make it; the reference stays valid until
  // static destruction at exit.
  static SystemClock clock;
  return clock;
}

}  // namespace oblanto
