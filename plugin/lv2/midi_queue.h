#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// MIDI messages the host has delivered and the grid block they fall in has not yet consumed.
namespace oblanto::lv2 {

struct QueuedMidi {
  int64_t frame = 0;      // on the engine's frame count since activate
  uint8_t bytes[3] = {};  // status, data 1, data 2
};

// A bounded first-in, first-out queue used by the audio thread only. A push onto a full queue
// drops the new message and counts it; nothing allocates.
template <size_t Capacity>
class MidiQueue {
 public:
  bool push(const QueuedMidi& m) noexcept {
    if (size_ == Capacity) {
      ++dropped_;
      return false;
    }
    slots_[(head_ + size_) % Capacity] = m;
    ++size_;
    return true;
  }
  bool empty() const noexcept { return size_ == 0; }
  size_t size() const noexcept { return size_; }
  const QueuedMidi& front() const noexcept { return slots_[head_]; }
  void pop() noexcept {
    if (size_ == 0) return;
    head_ = (head_ + 1) % Capacity;
    --size_;
  }
  void clear() noexcept { head_ = size_ = 0; }
  uint64_t dropped() const noexcept { return dropped_; }

 private:
  std::array<QueuedMidi, Capacity> slots_{};
  size_t head_ = 0;
  size_t size_ = 0;
  uint64_t dropped_ = 0;
};

}  // namespace oblanto::lv2
