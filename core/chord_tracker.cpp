#include "core/chord_tracker.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace oblanto {

// Suffix, interval mask (bit i = i semitones above the root) and number of intervals.
// Evaluation prefers the larger template and, among equals, the earlier row, so the order matters.
const ChordTemplate kChordTemplates[kChordTemplateCount] = {
    {"", 145, 3},       // 0 4 7
    {"m", 137, 3},      // 0 3 7
    {"5", 129, 2},      // 0 7
    {"sus4", 161, 3},   // 0 5 7
    {"sus2", 133, 3},   // 0 2 7
    {"aug", 273, 3},    // 0 4 8
    {"dim", 73, 3},     // 0 3 6
    {"6", 657, 4},      // 0 4 7 9
    {"m6", 649, 4},     // 0 3 7 9
    {"7", 1169, 4},     // 0 4 7 10
    {"maj7", 2193, 4},  // 0 4 7 11
    {"m7", 1161, 4},    // 0 3 7 10
    {"mmaj7", 2185, 4}, // 0 3 7 11
    {"7b5", 1105, 4},   // 0 4 6 10
    {"aug7", 1297, 4},  // 0 4 8 10
    {"dim7", 585, 4},   // 0 3 6 9
    {"m7b5", 1097, 4},  // 0 3 6 10
    {"7sus4", 1185, 4}, // 0 5 7 10
    {"add9", 149, 4},   // 0 2 4 7
    {"madd9", 141, 4},  // 0 2 3 7
    {"6/9", 661, 5},    // 0 2 4 7 9
    {"9", 1173, 5},     // 0 2 4 7 10
    {"maj9", 2197, 5},  // 0 2 4 7 11
    {"m9", 1165, 5},    // 0 2 3 7 10
};

namespace {

constexpr const char* kPitchClassNames[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                              "F#", "G",  "G#", "A",  "A#", "B"};

bool validNote(int note) noexcept { return note >= 0 && note <= 127; }

// The 12-bit mask rotated so that pitch class r becomes interval 0.
unsigned rotateToRoot(unsigned mask, int r) noexcept {
  if (r == 0) return mask;
  return ((mask >> r) | (mask << (12 - r))) & 0xfffu;
}

// Largest template whose intervals are all present; the earlier row wins a tie. -1 when none fits.
int matchTemplate(unsigned rotated) noexcept {
  int best = -1;
  for (int t = 0; t < kChordTemplateCount; ++t) {
    const unsigned m = kChordTemplates[t].mask;
    if ((rotated & m) != m) continue;
    if (best < 0 || kChordTemplates[t].noteCount > kChordTemplates[best].noteCount) best = t;
  }
  return best;
}

}  // namespace

const char* pitchClassName(int pc) noexcept {
  if (pc < 0 || pc > 11) return "?";
  return kPitchClassNames[pc];
}

bool ChordTracker::isHeld(int note) const noexcept {
  if (!validNote(note)) return false;
  return (held_[note >> 6] >> (note & 63)) & 1u;
}

void ChordTracker::press(int note) noexcept {
  if (!validNote(note)) return;
  const uint64_t bit = uint64_t{1} << (note & 63);
  if (!(held_[note >> 6] & bit)) {
    held_[note >> 6] |= bit;
    ++heldCount_;
  }
  recompute();
}

void ChordTracker::release(int note) noexcept {
  if (!validNote(note)) return;
  const uint64_t bit = uint64_t{1} << (note & 63);
  if (held_[note >> 6] & bit) {
    held_[note >> 6] &= ~bit;
    --heldCount_;
  }
  recompute();
}

void ChordTracker::reset() noexcept {
  if (heldCount_ == 0) return;
  held_[0] = held_[1] = 0;
  heldCount_ = 0;
  recompute();
}

void ChordTracker::recompute() noexcept {
  current_ = ChordResult{};

  // The held keys' pitch classes, walking the set bits only; the lowest key is the first.
  unsigned mask = 0;
  int lowest = -1;
  for (int word = 0; word < 2; ++word) {
    for (uint64_t bits = held_[word]; bits != 0; bits &= bits - 1) {
      const int note = word * 64 + std::countr_zero(bits);
      if (lowest < 0) lowest = note;
      mask |= 1u << (note % 12);
    }
  }
  const int distinct = std::popcount(mask);
  const int bassPc = (heldCount_ > 0 && lowest >= 0) ? lowest % 12 : -1;

  if (distinct >= 2) {
    int bestRoot = -1;
    int bestTemplate = -1;
    int bestCount = 0;
    // Every template holds its root, so only held pitch classes can be roots.
    for (unsigned roots = mask; roots != 0; roots &= roots - 1) {
      const int r = std::countr_zero(roots);
      const int t = matchTemplate(rotateToRoot(mask, r));
      if (t < 0) continue;
      if (kChordTemplates[t].noteCount > bestCount) {
        bestRoot = r;
        bestTemplate = t;
        bestCount = kChordTemplates[t].noteCount;
      }
    }
    if (bestRoot >= 0) {
      current_.root = bestRoot;
      current_.count = bestCount;
      current_.found = 1;
      current_.templateIndex = bestTemplate;
      current_.kind = 0;
    } else {
      // No template at any root: name the lowest pitch class, with a third's quality when
      // exactly two classes a minor or major third apart are held.
      const int k = std::countr_zero(mask);
      int kind = 1;
      int count = 1;
      if (distinct == 2) {
        const int other = 31 - std::countl_zero(mask);
        const int interval = (other - k + 12) % 12;
        if (interval == 3) {
          kind = 3;
          count = 2;
        } else if (interval == 4) {
          kind = 2;
          count = 2;
        }
      }
      current_.root = k;
      current_.count = count;
      current_.found = 1;
      current_.templateIndex = -1;
      current_.kind = kind;
    }
  } else if (distinct == 1) {
    current_.root = std::countr_zero(mask);
    current_.count = 1;
    current_.found = 1;
    current_.templateIndex = -1;
    current_.kind = 1;
  }

  if (current_.found && distinct >= 2 && bassPc >= 0 && bassPc != current_.root) {
    current_.hasBass = 1;
    current_.bass = bassPc;
  }
}

namespace {

bool sameResult(const ChordResult& a, const ChordResult& b) noexcept {
  return a.root == b.root && a.count == b.count && a.found == b.found && a.templateIndex == b.templateIndex &&
         a.kind == b.kind && a.hasBass == b.hasBass && a.bass == b.bass;
}

}  // namespace

bool ChordTracker::changed() noexcept {
  // The same result gives the same name; only a different one is worth naming (twice a block,
  // on the audio thread).
  if (sameResult(current_, previous_)) return false;
  char now[64];
  char before[64];
  name(current_, now, sizeof now);
  name(previous_, before, sizeof before);
  const bool differs = std::strcmp(now, before) != 0;
  previous_ = current_;
  return differs;
}

namespace {

// Appends text to work (which holds len characters), keeping room for the terminating NUL.
int append(char* work, int len, int room, const char* text) noexcept {
  while (*text != '\0' && len < room - 1) work[len++] = *text++;
  work[len] = '\0';
  return len;
}

}  // namespace

void ChordTracker::name(const ChordResult& result, char* buffer, int capacity) noexcept {
  if (capacity <= 0 || buffer == nullptr) return;

  // Root, the template's suffix (or "m" for a minor third), then "/bass": put together by
  // hand, since this runs on the audio thread twice a block whenever the chord changes.
  constexpr int kRoom = 64;
  char work[kRoom];
  work[0] = '\0';
  int len = 0;
  if (result.found) {
    len = append(work, len, kRoom, pitchClassName(result.root));
    if (result.templateIndex >= 0 && result.templateIndex < kChordTemplateCount) {
      len = append(work, len, kRoom, kChordTemplates[result.templateIndex].suffix);
    } else if (result.kind == 3) {
      len = append(work, len, kRoom, "m");
    }
    if (result.hasBass && result.bass >= 0) {
      len = append(work, len, kRoom, "/");
      len = append(work, len, kRoom, pitchClassName(result.bass));
    }
  }

  const int n = std::min(len, capacity - 1);
  std::memcpy(buffer, work, static_cast<size_t>(n));
  buffer[n] = '\0';
}

}  // namespace oblanto
