#pragma once

#include "engine/voice/voice.h"

namespace oblanto {

// Renders several voices over a run of frames, adding them into outputs[0] (and outputs[1]
// when channelCount is 2) in their order, as Voice::render of each in turn would (the same
// samples to the bit), but together a chunk at a time: the strings of all of them side by
// side, then the output stages of those that can run side by side in lanes, the others
// sample by sample. slices[v]: the key exciter's samples for voice v this run (nullptr:
// none). At most kVoiceCount + kStealFadeSlots voices. Audio thread; allocates nothing.
void renderTogether(Voice* const* voices, const float* const* slices, int count, float* const* outputs,
                    int channelCount, int frames) noexcept;

}  // namespace oblanto
