#pragma once

#include <chrono>

// The editor's time: animations read seconds from a UiClock, so that tests can step them
// without waiting.
namespace oblanto::ui {

class UiClock {
 public:
  virtual ~UiClock() = default;
  virtual double nowSeconds() noexcept = 0;
};

// Seconds of the steady clock.
class SteadyUiClock final : public UiClock {
 public:
  double nowSeconds() noexcept override {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
  }
};

// A clock that moves only when told to.
class ManualUiClock final : public UiClock {
 public:
  double nowSeconds() noexcept override { return mNow; }
  void advance(double seconds) noexcept { mNow += seconds; }
  void set(double seconds) noexcept { mNow = seconds; }

 private:
  double mNow = 100.0;
};

}  // namespace oblanto::ui
