#pragma once

#include "engine/strings/string_bank.h"

namespace oblanto {

// Fills `target` with the models of every note 0..127 and the body-mode table for the design
// parameters params = (inharmonicity / length^4, string length, unison width) at rate fs.
// At the default parameters (1, 1, 1) the bank made at build time for fs is copied when there
// is one (engine/prepared_banks.h); otherwise it is designed, as designStringBank does.
// Runs on the control thread or the preparation worker, never at a voice start; a design may
// take a few hundred milliseconds. Returns false when `stop` ended it between two notes,
// leaving the bank incomplete.
bool buildStringBank(StringBank& target, const float params[3], float fs, const StringBank* source,
                     BankBuildStop stop = {});

// The same, always designing: at the default parameters string 0 of each note comes from the
// note-model cache (one unscaled fit per note) and its unison strings reuse its fit. Otherwise
// string 0 of each note gets a full fit, warm-started from `source` (the bank in use, may be
// nullptr) or else from the design cache, and the unison strings reuse string 0's fit; the
// model cache is bypassed.
bool designStringBank(StringBank& target, const float params[3], float fs, const StringBank* source,
                      BankBuildStop stop = {});

// One note's models, designed for the parameters and rate `target` is already tagged with.
void buildStringBankNote(StringBank& target, int note, const StringBank* source);

// The dispersion chain of a designed model (its sections without the tuning one, and its loop
// delay): what its design saved, and what its detuned unison strings reuse.
StringDesign dispersionChainOf(const NoteModel& model) noexcept;

}  // namespace oblanto
