#pragma once

#include "engine/body/body_mode_table.h"
#include "engine/constants.h"

namespace oblanto {

// The body colours every note: a mode near a note's fundamental lifts it, a gap between modes
// leaves it thin. Like a technician voicing a piano key by key, each note gets a gain on its
// body's output that brings its loudness back to what a flat body of kBodyVoicingFlatGain
// would give it, while the colour within the note (partial against partial) stays.
//
// The level is the flat gain over the bank's gain for the note, in energy, taken over the
// spectrum that the struck strings feed the body (loudness-weighted as a listener hears it):
// the partials n·f0·√(1 + B·n²) of the stiff string, the fundamental strongest; during the
// first 0.2 s, when every mode takes input, and after it, when only the modes up to the cap
// do; and a share of broadband knock from the hammer, which meets the low modes. The shares
// were measured from the instrument's own strings at velocity 100.
//
// Fills levels[note] for every note 0..127 (keys outside 21..108 are voiced like the nearest
// key). inharmonicity is the bank's inharmonicity design parameter (1 at the default). Runs
// where the banks are built, never on the audio thread: about 10 ms at any rate.
void voiceBody(const BodyModeTable& modes, float sampleRate, float inharmonicity, float levels[kMidiNoteCount]);

}  // namespace oblanto
