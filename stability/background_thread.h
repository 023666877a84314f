#pragma once

#include <atomic>
#include <cstdint>
#include <system_error>
#include <thread>
#include <utility>

namespace oblanto {

// A background thread that polls a stop byte on each wake. start() runs the body unless the
// thread already runs; stop() sets the byte and joins, so it waits for the body's current wake.
class BackgroundThread {
 public:
  BackgroundThread() = default;
  ~BackgroundThread() { stop(); }
  BackgroundThread(const BackgroundThread&) = delete;
  BackgroundThread& operator=(const BackgroundThread&) = delete;

  // Returns false when the thread could not be created; nothing runs then.
  template <typename Body>
  bool start(Body&& body) noexcept {
    if (thread_.joinable()) return true;
    stop_.store(0, std::memory_order_relaxed);
    try {
      thread_ = std::thread(std::forward<Body>(body));
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  void stop() noexcept {
    if (!thread_.joinable()) return;
    stop_.store(1, std::memory_order_relaxed);
    try {
      thread_.join();
    } catch (const std::system_error&) {
      thread_.detach();
    }
  }

  bool running() const noexcept { return thread_.joinable(); }
  // Polled by the body after each wake.
  bool stopRequested() const noexcept { return stop_.load(std::memory_order_relaxed) != 0; }

 private:
  std::thread thread_;
  std::atomic<uint8_t> stop_{0};  // written by the owner's thread, polled by the body
};

}  // namespace oblanto
