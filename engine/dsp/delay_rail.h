#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>

namespace oblanto {

// One delay rail of a string loop: a buffer whose capacity is set on the control thread and
// whose length a voice start sets within that capacity without allocating.
class DelayRail {
 public:
  // Control thread: makes room for at least n samples, keeping the samples in use. May allocate.
  void reserve(std::size_t n) {
    if (n <= capacity_) return;
    std::unique_ptr<float[]> grown(new float[n]());
    if (data_) std::copy(data_.get(), data_.get() + size_, grown.get());
    data_ = std::move(grown);
    capacity_ = n;
  }

  // Audio thread: n zeroed samples in use. Returns false, leaving the rail empty, when n does
  // not fit the capacity. Only the samples past those clearAhead zeroed are written; the
  // loop then writes the rail, so nothing counts as zeroed any more.
  bool clearTo(std::size_t n) noexcept {
    if (n > capacity_) {
      size_ = 0;
      return false;
    }
    size_ = n;
    if (n > zeroed_) std::fill(data_.get() + zeroed_, data_.get() + n, 0.0f);
    zeroed_ = 0;
    return true;
  }

  // Audio thread, once the loop has stopped: zeroes the samples in use now, so that the next
  // clearTo need not (a voice that ends clears its rails in that block rather than at the
  // start of its next note, which may come with many others).
  void clearAhead() noexcept {
    if (zeroed_ >= size_) return;
    std::fill(data_.get() + zeroed_, data_.get() + size_, 0.0f);
    zeroed_ = size_;
  }

  // How many leading samples are known to be zero until the next clearTo.
  std::size_t zeroedAhead() const noexcept { return zeroed_; }

  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  float* data() noexcept { return data_.get(); }
  const float* data() const noexcept { return data_.get(); }
  float& operator[](std::size_t i) noexcept { return data_[i]; }
  float operator[](std::size_t i) const noexcept { return data_[i]; }

 private:
  std::unique_ptr<float[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t zeroed_ = 0;  // leading samples zeroed by clearAhead and not used since
};

}  // namespace oblanto
