#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/strings/string_bank.h"

// String banks made at build time (tools/make_prepared_banks.cpp) for the default string
// controls at the common sample rates, so that a reset at one of them designs nothing.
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

}  // namespace oblanto
