/*
 * Tracks up to 128 notes in slots indexed by note number, with a two-word bit set marking the live
 * slots. Adding starts a note's age at zero, each advance ages the live notes and recomputes their
 * weighted velocities, and the gain target compares the sums of weighted and plain velocity. A
 * weighted velocity stays 0 until the first advance after the add, which pulls the target down if
 * it is read before then.
 */
#include "engine/aids/velocity_weighting.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace oblanto {

namespace {

bool trackable(int note) noexcept { return note >= 0 && note <= 127; }

}  // namespace

bool VelocityWeighting::contains(int note) const noexcept {
  if (!trackable(note)) return false;
  return (present_[note >> 6] >> (note & 63)) & 1u;
}

const NoteWeight* VelocityWeighting::find(int note) const noexcept {
  return contains(note) ? &entries_[note] : nullptr;
}

void VelocityWeighting::add(int note, int velocity) noexcept {
  // Notes above 127 are ignored; negative ones too, as they have no slot.
  if (!trackable(note)) return;
  const uint64_t bit = uint64_t{1} << (note & 63);
  // Adding a live note again restarts its wobble but does not count it twice.
  if (!(present_[note >> 6] & bit)) {
    present_[note >> 6] |= bit;
    ++count_;
  }
  NoteWeight& e = entries_[note];
  e.note = note;
  e.velocity = std::clamp(velocity, 0, 127);
  e.age = 0.0;
  e.ratio = std::exp2((note - 69) / 12.0);
  e.weightedVelocity = 0.0;
}

void VelocityWeighting::remove(int note) noexcept {
  if (!trackable(note)) return;
  const uint64_t bit = uint64_t{1} << (note & 63);
  if (present_[note >> 6] & bit) {
    // The entry keeps its old values; the cleared bit alone hides it.
    present_[note >> 6] &= ~bit;
    --count_;
  }
}

void VelocityWeighting::clear() noexcept {
  present_[0] = present_[1] = 0;
  count_ = 0;
}

void VelocityWeighting::setRate(double r) noexcept {
  // Zero, negative and NaN rates leave the previous one in place.
  if (r > 0.0) rate_ = r;
}

void VelocityWeighting::advanceOneSample() noexcept {
  if (count_ == 0 || !(rate_ > 0.0)) return;
  const double step = 1.0 / rate_;
  for (int word = 0; word < 2; ++word) {
    uint64_t bits = present_[word];
    while (bits) {
      const int note = word * 64 + std::countr_zero(bits);
      // Clears the lowest set bit, so the loop visits live notes only.
      bits &= bits - 1;
      NoteWeight& e = entries_[note];
      e.age += step;
      // A 12 Hz wobble that decays with 40 ms and stops after half a second.
      const double w = e.age < 0.5
                           ? std::exp(-e.age / 0.04) * std::sin(24.0 * std::numbers::pi * e.age)
                           : 0.0;
      const double v = e.velocity;
      e.weightedVelocity = std::clamp(v / 100.0 * 10.0 * e.ratio * w + v + 5.0 * e.ratio, 0.0, 127.0);
    }
  }
}

float VelocityWeighting::gainTarget() const noexcept {
  if (count_ == 0) return 1.0f;
  double velocitySum = 0.0;
  double weightedSum = 0.0;
  for (int word = 0; word < 2; ++word) {
    uint64_t bits = present_[word];
    while (bits) {
      const int note = word * 64 + std::countr_zero(bits);
      bits &= bits - 1;
      velocitySum += entries_[note].velocity;
      weightedSum += entries_[note].weightedVelocity;
    }
  }
  // Notes all at velocity 0 would otherwise divide by zero.
  if (!(velocitySum > 0.0)) return 1.0f;
  const double ratio = weightedSum / velocitySum;
  // Velocity 100 on note 69 settles at 105: ratio 1.05, target 1.04.
  return static_cast<float>(std::clamp((ratio - 1.0) * 0.8 + 1.0, 0.55, 1.3));
}

}  // namespace oblanto
