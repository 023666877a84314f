#include "engine/voice/render_together.h"

#include "engine/strings/string_lanes.h"
#include "engine/voice/voice_output_lanes.h"

namespace oblanto {

void renderTogether(Voice* const* voices, const float* const* slices, int count, float* const* outputs,
                    int channelCount, int frames) noexcept {
  constexpr int kMax = kVoiceCount + kStealFadeSlots;
  static_assert(kMax <= VoiceOutputLanes::W);
  if (count > kMax) {
    // More than the lanes hold: the voices are independent, so a group at a time.
    renderTogether(voices, slices, kMax, outputs, channelCount, frames);
    renderTogether(voices + kMax, slices + kMax, count - kMax, outputs, channelCount, frames);
    return;
  }
  bool any = false;
  for (int v = 0; v < count; ++v) any = voices[v]->beginRun(channelCount, frames) || any;
  const bool stereo = channelCount >= 2;
  for (int pos = 0; any && pos < frames; pos += kVoiceChunkFrames) {
    const int n = frames - pos < kVoiceChunkFrames ? frames - pos : kVoiceChunkFrames;
    // The exciter feeds side by side, then the strings.
    ExciterFeedJob feeds[kMax];
    int feedCount = 0;
    for (int v = 0; v < count; ++v) {
      if (voices[v]->running()) feeds[feedCount++] = voices[v]->feedJob(slices[v] != nullptr ? slices[v] + pos : nullptr);
    }
    ExciterFeed::processTogether(feeds, feedCount, n);
    StringJob jobs[kMax * kStringsPerVoice];
    int jobCount = 0;
    for (int v = 0; v < count; ++v) {
      if (voices[v]->running()) jobCount += voices[v]->prepareStrings(jobs + jobCount, n);
    }
    StringLanes::process(jobs, jobCount, n);

    // The output stages of the voices that can run side by side, in lanes; the others (and a
    // lane's voice that ends within the chunk) sample by sample. Added in voice order.
    VoiceOutputLanes lanes;
    int laneOf[kMax];
    const Voice* first = nullptr;
    lanes.lanes = 0;
    lanes.attackMixed = false;
    lanes.attackTurning = false;
    for (int v = 0; v < count; ++v) {
      laneOf[v] = -1;
      if (!voices[v]->running()) continue;
      voices[v]->beginOutput(n, true);
      if (voices[v]->outputLaneReady()) {
        if (first == nullptr) first = voices[v];
        laneOf[v] = lanes.lanes;
        voices[v]->prepareAttackMix();
        voices[v]->toOutputLane(lanes, lanes.lanes++);
      }
    }
    // The attack layers' fixed chains side by side.
    AttackLayer* chains[kMax];
    float* chainOut[kMax];
    int chainFrames[kMax];
    int chainCount = 0;
    for (int v = 0; v < count; ++v) {
      if (!voices[v]->running()) continue;
      if (AttackLayer* layer = voices[v]->takeAttackChain(chainOut[chainCount], chainFrames[chainCount])) {
        chains[chainCount++] = layer;
      }
    }
    AttackLayer::processChainsTogether(chains, chainOut, chainFrames, chainCount);
    if (first != nullptr) {
      // Spare lanes of the last register run a copy of a voice; their results are not used.
      const int width = VoiceOutputLanes::groupWidth();
      int filled = lanes.lanes;
      while (filled % width != 0 && filled < VoiceOutputLanes::W) first->toOutputLane(lanes, filled++);
      lanes.process(n);
    }
    any = false;
    for (int v = 0; v < count; ++v) {
      if (voices[v]->running()) {
        any = voices[v]->finishOutput(outputs[0] + pos, stereo ? outputs[1] + pos : nullptr, n,
                                      laneOf[v] >= 0 ? &lanes : nullptr, laneOf[v]) || any;
      }
    }
  }
  for (int v = 0; v < count; ++v) voices[v]->endRun();
}

}  // namespace oblanto
