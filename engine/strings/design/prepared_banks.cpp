/*
 * Looks up ready-made banks by exact sample rate and design parameters and copies them into the
 * caller's bank. String banks are stored whole and copied in one go; attack banks are checked in
 * one pass over their groups and unpacked in a second. A false return leaves the target untouched.
 */
#include "engine/strings/design/prepared_banks.h"

#include <cstring>
#include <type_traits>

namespace oblanto {

bool copyPreparedBank(StringBank& target, const float params[3], float fs) noexcept {
  static_assert(std::is_trivially_copyable_v<StringBank>);
  if (params[0] != 1.0f || params[1] != 1.0f || params[2] != 1.0f) return false;
  if (kPreparedBankWords * sizeof(uint32_t) != sizeof(StringBank)) return false;  // made for another layout
  for (int i = 0; i < kPreparedBankCount; ++i) {
    if (kPreparedBanks[i].sampleRate == fs) {
      std::memcpy(static_cast<void*>(&target), kPreparedBanks[i].words, sizeof(StringBank));
      return true;
    }
  }
  return false;
}

bool copyPreparedAttackBank(AttackBank& target, const float params[4], float fs) noexcept {
  static_assert(std::is_trivially_copyable_v<AttackBank>);
  if (kPreparedAttackBankWords * sizeof(uint32_t) != sizeof(AttackBank)) return false;  // another layout
  for (int i = 0; i < kPreparedAttackBankCount; ++i) {
    const PreparedAttackBank& p = kPreparedAttackBanks[i];
    // The parameters are compared bit for bit, so 0.0 and -0.0 do not match.
    if (p.sampleRate != fs || std::memcmp(p.designParams, params, sizeof p.designParams) != 0) continue;
    // Unpack into a whole copy first, so that a malformed table leaves target alone.
    auto* bytes = reinterpret_cast<unsigned char*>(&target);
    size_t word = 0;
    size_t at = 0;
    // This pass only adds up the groups and writes nothing: a group (3, 2, a, b) moves word on by
    // 5 and at by 4.
    while (at + 2 <= p.packedWords) {
      const size_t zeros = p.packed[at];
      const size_t literals = p.packed[at + 1];
      at += 2;
      if (word + zeros + literals > kPreparedAttackBankWords || at + literals > p.packedWords) return false;
      word += zeros;
      at += literals;
      word += literals;
    }
    // Both totals must come out exact: a bank left short or a stray last word is refused before
    // target is written.
    if (word != kPreparedAttackBankWords || at != p.packedWords) return false;
    word = 0;
    at = 0;
    while (at < p.packedWords) {
      const size_t zeros = p.packed[at];
      const size_t literals = p.packed[at + 1];
      at += 2;
      std::memset(bytes + word * sizeof(uint32_t), 0, zeros * sizeof(uint32_t));
      word += zeros;
      std::memcpy(bytes + word * sizeof(uint32_t), p.packed + at, literals * sizeof(uint32_t));
      word += literals;
      at += literals;
    }
    return true;
  }
  return false;
}

}  // namespace oblanto
