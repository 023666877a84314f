#pragma once

#include <cstdint>

// Time for the stability guard. The monitor, the watchdog and the worker take their clock
// and their sleep from a Clock, so that tests can drive hours of logic without sleeping.
namespace oblanto {

// Monotonic nanoseconds from the steady clock.
uint64_t steadyNowNs() noexcept;
// Returns once the steady clock has advanced by at least ms milliseconds.
void sleepFor(int ms) noexcept;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint64_t nowNs() noexcept = 0;
  virtual void sleepMs(int ms) noexcept = 0;
};

// The program's clock: steadyNowNs and sleepFor.
Clock& systemClock() noexcept;

}  // namespace oblanto
