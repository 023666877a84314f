#pragma once

#include "engine/string_bank.h"

namespace oblanto {

// Fills `target` with the models of every key (notes 21..108) for the design parameters
// params = (inharmonicity / length^4, string length, unison width) at rate fs. String 0 of
// each note gets a full fit, warm-started from `source` (the bank in use, may be nullptr)
// or else from the design cache; the unison strings reuse string 0's fit. The note-model
// cache is bypassed. Runs on the preparation worker; it may take a while.
void buildStringBank(StringBank& target, const float params[3], float fs, const StringBank* source);

}  // namespace oblanto
