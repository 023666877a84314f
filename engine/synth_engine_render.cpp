#include <algorithm>
#include <cmath>

#include "engine/dsp/denormals.h"
#include "engine/bus/soft_clip.h"
#include "engine/synth_engine.h"
#include "engine/voice/render_together.h"

// The block renderer: the order of everything that happens in one audio block.
namespace oblanto {

void SynthEngine::renderBlock(float* const* outputs, int channelCount, int frames) noexcept {
  const int n = frames;
  const int C = channelCount > 2 ? 2 : channelCount;
  const float fs = sampleRate.load(std::memory_order_relaxed);

  enableFlushToZero();
  const uint64_t t0 = clock_->nowNs();
  if (placementAllowed_.load(std::memory_order_relaxed)) placement_.pinWhenChosen();

  adoptBanks();
  applyPendingWet();

  if (velocityAuto) {
    barClockStep(n);
  } else {
    barClock = 0.0;
  }

  takeModeSwitchRequest(n);
  glideCutoff(n, fs);

  for (int c = 0; c < C; ++c) {
    for (int i = 0; i < n; ++i) outputs[c][i] = 0.0f;
  }

  const int64_t blockStart = strum.sampleClock;
  strum.sampleClock += n;
  noteFiredThisBlock = 0;

  if (strum.strumEnabled) strum.flushExpiredGroup(blockStart);
  if (strum.strumEnabled && !strum.scheduleEmpty()) {
    strum.renderSplit(*this, blockStart, outputs, C, n);
  } else {
    renderVoices(outputs, C, n);
  }

  if (C >= 1) pool.noise.renderNoise(outputs[0], C >= 2 ? outputs[1] : nullptr, n);

  if (C >= 2) {
    if (noteFiredThisBlock) {
      bus.network.bloom = 0.32f;
      noteFiredThisBlock = 0;
    }
    bus.processBus(outputs[0], outputs[1], n);
    outputGainChain(outputs[0], outputs[1], n);
    silenceWatch(outputs[0], outputs[1], n);
  } else if (C == 1) {
    outputGainChain(outputs[0], nullptr, n);
    silenceWatch(outputs[0], outputs[0], n);
  }

  // A NaN or a runaway value anywhere silences the whole block; the voices keep their state.
  // The bus does not: a NaN that reached it would stay in its filters' memories and silence
  // every block after this one, so it starts again from silence.
  if (silenceIfNonFinite(outputs, C, n) && C >= 2) bus.clearAfterNonFinite();

  // Notes that start before the next block (its MIDI messages) sound at its first frame.
  pool.noteClock = strum.sampleClock;

  measureCost(t0, n, fs);
}

void SynthEngine::takeModeSwitchRequest(int n) noexcept {
  const uint8_t request = modeSwitchRequest.exchange(0, std::memory_order_acq_rel);
  // A switch that a preset load asks for keeps the preset's own wet setting, which the load
  // set just before the mode.
  if (request == kModeSwitchKeepingWet) wetSettingWinsAtVoicing_.store(true, std::memory_order_relaxed);
  if (request != 0 && modeFadeState != 1) {
    if (modeFadeState == 3) {
      applyVoicing();
      modeFadeState = 2;
    } else {
      // The fade-out spans this block.
      modeFadeState = 1;
      modeFadeOutStep = 1.0f / static_cast<float>(n > 1 ? n : 1);
    }
  }
  if (modeFadeState == 3) {
    applyVoicing();
    modeFadeState = 2;
  }
  // A reset that no voicing crossfade follows leaves nothing for the setting to win over.
  if (modeFadeState == 0) wetSettingWinsAtVoicing_.store(false, std::memory_order_relaxed);
}

void SynthEngine::glideCutoff(int n, float fs) noexcept {
  if (n != cutoffCoefFrames) {
    cutoffCoefFrames = n;
    float coef = 0.05f;
    if (fs > 0.0f && n > 0) {
      const float c = static_cast<float>(1.0 - std::exp(-(static_cast<double>(n) / fs) / 0.02));
      if (c > 0.0f && c <= 1.0f) coef = c;
    }
    cutoffCoef = coef;
  }
  const float target = cutoffTarget.load(std::memory_order_relaxed);
  if (cutoffCurrent == target) return;  // a NaN never compares equal, so it glides
  cutoffCurrent += (target - cutoffCurrent) * cutoffCoef;
  if (std::fabs(cutoffCurrent - target) < 0.5f) cutoffCurrent = target;
  for (Voice& v : pool.voices) v.followCutoff(cutoffCurrent);
}

void SynthEngine::outputGainChain(float* left, float* right, int n) noexcept {
  const float target = gainTarget.load(std::memory_order_relaxed);
  for (int i = 0; i < n; ++i) {
    gainCurrent = target + (gainCurrent - target) * gainCoef;
    float g = gainCurrent;
    if (velocityAuto) {
      weighting.advanceOneSample();
      const float autoTarget = weighting.gainTarget();
      autoGainCurrent = autoTarget + (autoGainCurrent - autoTarget) * autoGainCoef;
      g *= autoGainCurrent;
    }
    switch (modeFadeState) {
      case 1:
        modeFadeGain -= modeFadeOutStep;
        if (modeFadeGain <= 0.0f) {
          modeFadeState = 3;
          modeFadeGain = 0.0f;
        }
        break;
      case 2:
        modeFadeGain += modeFadeInStep;
        if (modeFadeGain >= 1.0f) {
          modeFadeGain = 1.0f;
          modeFadeState = 0;
        }
        break;
      case 3:
        modeFadeGain = 0.0f;
        break;
      default:
        break;
    }
    g *= modeFadeGain;

    left[i] = softClip(left[i] * g);
    if (right) right[i] = softClip(right[i] * g);
  }
}

void SynthEngine::silenceWatch(const float* left, const float* right, int n) noexcept {
  float peak = 0.0f;
  for (int i = 0; i < n; ++i) {
    peak = std::max(peak, std::fabs(left[i]));
    peak = std::max(peak, std::fabs(right[i]));
  }
  if (peak < 1e-4f) {
    if (silentBlocks < 50) ++silentBlocks;
    if (silentBlocks == 50) {
      bus.clearMemories();  // the tail is wiped once, after 50 near-silent blocks
      silentBlocks = 51;
    }
  } else {
    silentBlocks = 0;
  }
}

void SynthEngine::renderVoices(float* const* outputs, int channelCount, int frames) noexcept {
  // The notes started since the last run seed their attack bursts side by side.
  pool.SeedStartedBursts();
  // Each sounding key's exciter for this run, a slice per voice. Two voices with the same
  // note each draw their own samples from that note's exciter, in voice order.
  const float* slices[kVoiceCount] = {};
  if (keyExcitersConnected_ && frames >= 1 && frames <= kMaxBlockFrames &&
      exciterScratch.size() >= static_cast<size_t>(kExciterScratch)) {
    int notes[kVoiceCount];
    float* dsts[kVoiceCount];
    int slot = 0;
    for (int v = 0; v < kVoiceCount; ++v) {
      const Voice& voice = pool.voices[v];
      if (!voice.active || voice.note < kFirstKey || voice.note > kLastKey) continue;
      float* dst = exciterScratch.data() + static_cast<size_t>(slot) * kMaxBlockFrames;
      notes[slot] = voice.note;
      dsts[slot] = dst;
      slices[v] = dst;
      ++slot;
    }
    keyExciters.renderExciters(notes, dsts, slot, frames);
  }
  // Every voice and fade slot together.
  constexpr int kAll = kVoiceCount + kStealFadeSlots;
  Voice* all[kAll];
  const float* allSlices[kAll];
  for (int v = 0; v < kVoiceCount; ++v) {
    all[v] = &pool.voices[v];
    allSlices[v] = slices[v];
  }
  for (int f = 0; f < kStealFadeSlots; ++f) {
    all[kVoiceCount + f] = &pool.stealFades[f];
    allSlices[kVoiceCount + f] = nullptr;
  }
  renderTogether(all, allSlices, kAll, outputs, channelCount, frames);
  pool.ClearStoppedVoices();
  pool.KeepStartsWarm();
}

}  // namespace oblanto
