#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/framework/imidi_msg.h"

namespace oblanto {

// Bounded single-producer, single-consumer ring. A push onto a full ring drops the new entry
// and reports false; nothing ever allocates. Capacity must be a power of two.
template <typename T, size_t Capacity>
class SpscRing {
  static_assert(Capacity >= 2 && (Capacity & (Capacity - 1)) == 0, "power of two");

 public:
  // Producer thread only.
  bool push(const T& item) noexcept {
    const size_t head = head_.load(std::memory_order_relaxed);
    const size_t tail = tail_.load(std::memory_order_acquire);
    if (head - tail >= Capacity) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    slots_[head & (Capacity - 1)] = item;
    head_.store(head + 1, std::memory_order_release);
    return true;
  }

  // Consumer thread only.
  bool pop(T& out) noexcept {
    const size_t tail = tail_.load(std::memory_order_relaxed);
    const size_t head = head_.load(std::memory_order_acquire);
    if (tail == head) return false;
    out = slots_[tail & (Capacity - 1)];
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }

  size_t size() const noexcept {
    return head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_acquire);
  }
  bool empty() const noexcept { return size() == 0; }
  static constexpr size_t capacity() noexcept { return Capacity; }
  uint64_t dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }

 private:
  std::array<T, Capacity> slots_{};
  alignas(64) std::atomic<size_t> head_{0};
  alignas(64) std::atomic<size_t> tail_{0};
  std::atomic<uint64_t> dropped_{0};
};

// A system-exclusive record: bytes carried by value so that the ring never allocates.
struct SysExRecord {
  static constexpr int32_t kMaxBytes = 512;
  int32_t offset = 0;
  int32_t size = 0;
  uint8_t data[kMaxBytes] = {};
};

// The rings of the framework layer.
using MidiRing = SpscRing<IMidiMsg, 1024>;   // editor -> processor, device -> processor, echo
using SysExRing = SpscRing<SysExRecord, 16>;

}  // namespace oblanto
