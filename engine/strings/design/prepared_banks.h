#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/attack/attack_bank.h"
#include "engine/strings/string_bank.h"

// String and attack-layer banks made at build time (tools/make_prepared_banks.cpp) for the
// default controls at the common sample rates, so that a reset at one of them designs nothing.
namespace oblanto {

struct PreparedBank {
  float sampleRate;
  const uint32_t* words;  // the StringBank's bytes
};

// The generated table (in the build folder).
extern const PreparedBank kPreparedBanks[];
extern const int kPreparedBankCount;
extern const size_t kPreparedBankWords;

// Copies the prepared bank for the design parameters `params` at rate fs into target, and
// returns true; false, leaving target alone, when there is none (parameters other than the
// defaults, or another rate).
bool copyPreparedBank(StringBank& target, const float params[3], float fs) noexcept;

// An attack-layer bank, stored with its runs of zero words left out: the table is a series of
// (zero words, literal words, the literals) groups covering the bank's bytes.
struct PreparedAttackBank {
  float sampleRate;
  float designParams[4];
  const uint32_t* packed;
  size_t packedWords;
};

extern const PreparedAttackBank kPreparedAttackBanks[];
extern const int kPreparedAttackBankCount;
extern const size_t kPreparedAttackBankWords;  // the AttackBank's size in words

// Unpacks the prepared attack-layer bank for the design parameters `params` at rate fs into
// target and returns true; false, leaving target alone, when there is none.
bool copyPreparedAttackBank(AttackBank& target, const float params[4], float fs) noexcept;

}  // namespace oblanto
