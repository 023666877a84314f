#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Events the host has delivered and the grid block they fall in has not yet consumed.
namespace oblanto::lv2 {

struct HostEvent {
  enum class Kind : uint8_t { Midi, Param, Tempo };
  int64_t frame = 0;  // on the engine's frame count since activate
  Kind kind = Kind::Midi;
  uint8_t bytes[3] = {};  // Midi: status, data 1, data 2
  int32_t param = -1;     // Param: the parameter index
  double value = 0.0;     // Param: the plain value; Tempo: beats per minute
};

// A bounded first-in, first-out queue used by one thread only. A push onto a full queue
// drops the new event and counts it; nothing allocates.
template <size_t Capacity>
class EventQueue {
 public:
  bool push(const HostEvent& e) noexcept {
    if (size_ == Capacity) {
      ++dropped_;
      return false;
    }
    slots_[(head_ + size_) % Capacity] = e;
    ++size_;
    return true;
  }
  bool empty() const noexcept { return size_ == 0; }
  size_t size() const noexcept { return size_; }
  const HostEvent& front() const noexcept { return slots_[head_]; }
  void pop() noexcept {
    if (size_ == 0) return;
    head_ = (head_ + 1) % Capacity;
    --size_;
  }
  void clear() noexcept { head_ = size_ = 0; }
  uint64_t dropped() const noexcept { return dropped_; }

 private:
  std::array<HostEvent, Capacity> slots_{};
  size_t head_ = 0;
  size_t size_ = 0;
  uint64_t dropped_ = 0;
};

}  // namespace oblanto::lv2
