#pragma once

namespace oblanto {

// How many strings a key has, and each string's detune (cents) and decay weight,
// for the unison-width design parameter u.
struct UnisonLayout {
  int count = 1;
  float cents[3] = {0.0f, 0.0f, 0.0f};
  float weight[3] = {1.0f, 1.0f, 1.0f};
};

inline int stringCountForNote(int note) noexcept { return note <= 32 ? 1 : (note <= 44 ? 2 : 3); }

inline UnisonLayout unisonLayout(int note, float u) noexcept {
  UnisonLayout l;
  l.count = stringCountForNote(note);
  if (l.count == 2) {
    l.cents[1] = 2.5f * u;
    l.weight[1] = 0.5f;
  } else if (l.count == 3) {
    l.cents[1] = 3.0f * u;
    l.cents[2] = -2.0f * u;
    l.weight[1] = 0.45f;
    l.weight[2] = 0.45f;
  }
  return l;
}

}  // namespace oblanto
