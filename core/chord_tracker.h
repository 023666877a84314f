#pragma once

#include <cstdint>

// Follows the held keys, recognises the chord their pitch classes form and names it
// ("Cm7", "G/B", "Cdim7/F#"). A value object used on the audio thread only.
namespace oblanto {

struct ChordResult {
  int32_t root = -1;
  int32_t count = 0;
  uint8_t found = 0;
  int32_t templateIndex = -1;  // -1 when no template matched
  int32_t kind = 0;            // fallback quality: 1 plain, 2 major third, 3 minor third
  uint8_t hasBass = 0;
  int32_t bass = -1;
};

struct ChordTemplate {
  const char* suffix;
  uint16_t mask;  // bit i set for interval i above the root
  int32_t noteCount;
};

inline constexpr int kChordTemplateCount = 24;
extern const ChordTemplate kChordTemplates[kChordTemplateCount];

// "C", "C#", ... "B"; "?" outside 0..11.
const char* pitchClassName(int pc) noexcept;

class ChordTracker {
 public:
  void press(int note) noexcept;
  void release(int note) noexcept;
  void reset() noexcept;

  int currentRoot() const noexcept { return current_.root; }
  const ChordResult& current() const noexcept { return current_; }
  int heldCount() const noexcept { return heldCount_; }
  bool isHeld(int note) const noexcept;

  // Whether the name differs from the one at the previous call; records the current result.
  bool changed() noexcept;

  // Writes the name truncated to capacity − 1 bytes and NUL-terminated; capacity 0 writes nothing.
  static void name(const ChordResult& result, char* buffer, int capacity) noexcept;

 private:
  void recompute() noexcept;

  uint64_t held_[2] = {0, 0};  // notes 0..63, 64..127
  int32_t heldCount_ = 0;
  ChordResult current_;
  ChordResult previous_;
};

}  // namespace oblanto
