#pragma once

#include <cstdint>

// Velocity-auto's per-note weighting: each tracked note's velocity wobbles at 12 Hz for half
// a second after it is added, weighted by its frequency. Fixed storage for the 128 notes.
namespace oblanto {

struct NoteWeight {
  int32_t note = 0;
  int32_t velocity = 0;         // 0..127
  double age = 0.0;             // seconds since added
  double ratio = 1.0;           // 2^((note − 69)/12)
  double weightedVelocity = 0.0;
};

class VelocityWeighting {
 public:
  void add(int note, int velocity) noexcept;
  void remove(int note) noexcept;
  void clear() noexcept;
  void setRate(double r) noexcept;
  void advanceOneSample() noexcept;

  // Automatic-gain target from the current entries: 1 when there are none.
  float gainTarget() const noexcept;

  int size() const noexcept { return count_; }
  bool contains(int note) const noexcept;
  const NoteWeight* find(int note) const noexcept;
  double rate() const noexcept { return rate_; }

 private:
  double rate_ = 44100.0;
  NoteWeight entries_[128];
  uint64_t present_[2] = {0, 0};  // notes 0..63, 64..127
  int count_ = 0;
};

}  // namespace oblanto
