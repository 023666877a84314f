#include "engine/synth_engine.h"

#include <algorithm>
#include <cmath>

#include "engine/attack/attack_layer.h"
#include "stability/load_monitor.h"

namespace oblanto {
namespace {

// Rates the engine cannot use fall back to 44100 Hz.
float validatedRate(float fs) noexcept {
  if (!(fs > 0.0f) || std::isnan(fs) || fs < kMinSampleRate || fs > kMaxSampleRate) return kDefaultSampleRate;
  return fs;
}

}  // namespace

SynthEngine::SynthEngine(Threads threads) : threads_(threads) {
  pool.strum = &strum;
  pool.weighting = &weighting;
  for (Voice& v : pool.voices) v.sampleRate = kDefaultSampleRate;
  startThreads();
}

SynthEngine::~SynthEngine() { stopThreads(); }

void SynthEngine::reset(float requestedRate, int maxBlockFrames) {
  const float fs = validatedRate(requestedRate);

  sampleRate.store(fs, std::memory_order_relaxed);
  for (Voice& v : pool.voices) {
    v.sampleRate = fs;
    v.reserveRails(fs);
  }
  // A steal swaps a voice's buffers with a fade slot's, so the slots are sized alike.
  for (Voice& v : pool.stealFades) {
    v.sampleRate = fs;
    v.reserveRails(fs);
  }
  pool.noise.sampleRate = fs;
  pool.noise.clearSlots();

  for (Voice& v : pool.voices) v.fusion.prepare(fs, kMaxBlockFrames);
  for (Voice& v : pool.stealFades) v.fusion.prepare(fs, kMaxBlockFrames);

  keyExciters.prepare(fs);
  pool.keyExciters = &keyExciters;
  exciterScratch.assign(static_cast<size_t>(kExciterScratch), 0.0f);

  // A worker build that began before this point is abandoned between two notes and never
  // published; the worker is then held while the banks for the new rate are made here.
  resetGeneration.fetch_add(1, std::memory_order_acq_rel);
  {
    const std::unique_lock<std::mutex> held = worker.holdBetweenWakes();
    makeBanksCurrentHeld();
    adoptPublishedBanksNow();
    // The audio thread's placement: the first interrupt sample now (with the worker held, as
    // its wakes take the second), the second at a worker wake 12 ms or more later, the
    // pinning in the block after that.
    if (placementAllowed_.load(std::memory_order_relaxed)) placement_.takeFirstSample(clock_->nowNs());
  }
  startWorker();

  bus.sampleRate = fs;
  bus.prepare(fs);
  bus.resetLimiter();
  bus.applyPreset(kBusPresets[modeParam.load(std::memory_order_relaxed) == 1 ? 1 : 0]);
  wetSettingWinsAtVoicing_.store(true, std::memory_order_relaxed);

  weighting.setRate(fs);

  autoGainCoef = static_cast<float>(std::exp(-1.0 / (static_cast<double>(fs) * 0.02)));
  gainCoef = static_cast<float>(std::exp(-1.0 / (static_cast<double>(fs) * 0.2)));
  cutoffCoefFrames = -1;

  const int n = maxBlockFrames > 0 ? maxBlockFrames : 512;
  const float coef = static_cast<float>(1.0 - std::exp(-(static_cast<double>(n) / fs) / 0.02));
  cutoffCoef = (coef > 0.0f && coef <= 1.0f) ? coef : 0.05f;

  modeFadeState = 0;
  modeFadeGain = 1.0f;
  modeFadeOutStep = 1.0f / std::max(1.0f, fs * 0.004f);
  modeFadeInStep = 1.0f / std::max(1.0f, fs * 0.008f);
  modeSwitchRequest.store(0, std::memory_order_relaxed);

  cutoffCurrent = cutoffTarget.load(std::memory_order_relaxed);

  strum.strumStepSamples = std::max(1, static_cast<int32_t>(fs * 0.006f));
  strum.strumWindowSamples = static_cast<int32_t>(fs * 0.02f);
}

void SynthEngine::setStrumEnabled(bool on) noexcept { strum.setEnabled(on); }

void SynthEngine::setVelocityAuto(bool on) noexcept {
  const uint8_t state = on ? 1 : 0;
  if (state == velocityAuto) return;
  velocityAuto = state;
  weighting.clear();
  autoGainCurrent = 1.0f;
  pool.velocityAutoCopy = state;
  pool.UpdateVoiceWeights();
}

void SynthEngine::setFusionEnabled(bool on) noexcept { pool.fusionAmount = on ? 0.0002f : 0.0f; }

void SynthEngine::barClockStep(int frames) noexcept {
  if (!velocityAuto) {
    barClock = 0.0;
    return;
  }
  const float fs = sampleRate.load(std::memory_order_relaxed);
  if (fs > 0.0f) barClock += static_cast<double>(frames) / fs;
  const double bar = 240.0 / tempoBpm;
  if (bar > 0.0 && barClock >= bar) {
    barClock = 0.0;
    for (Voice& v : pool.voices) {
      if (v.heldByPedal && !v.keyHeld) {
        v.heldByPedal = 0;
        pool.ReleaseVoice(v, 0.85f);
      }
    }
  }
}

void SynthEngine::setReverbWetFromParam(float wet) noexcept {
  reverbWetSetting.store(wet, std::memory_order_relaxed);
  if (loadState.degradeLevel.load(std::memory_order_relaxed) <= 0) pendingWet_.store(wet, std::memory_order_release);
}

void SynthEngine::applyPendingWet() noexcept {
  const float wet = pendingWet_.exchange(-1.0f, std::memory_order_acq_rel);
  if (wet >= 0.0f && loadState.degradeLevel.load(std::memory_order_relaxed) <= 0) bus.setWet(wet);
}

void SynthEngine::setDegradeLevel(int level) noexcept {
  level = std::clamp(level, 0, 3);
  const int previous = loadState.degradeLevel.load(std::memory_order_relaxed);
  if (level == previous) return;
  switch (level) {
    case 0:
      bus.setWet(reverbWetSetting.load(std::memory_order_relaxed));
      for (Voice& v : pool.voices) v.bodyModeLimit = -1;
      break;
    case 1:
      bus.setWet(0.0f);
      break;
    case 2:
      for (Voice& v : pool.voices) v.bodyModeLimit = std::max(1, v.bodyModeCount / 2);
      break;
    case 3:
      pool.AllNotesOff();
      bus.clearMemories();
      for (Voice& v : pool.voices) v.bodyModeLimit = 4;
      break;
  }
  recordDegradeLevelChange(loadState, previous, level);
}

void SynthEngine::applyVoicing() noexcept {
  const int solo = modeSolo.load(std::memory_order_relaxed);
  pool.modeSoloVoice = solo;
  const VoicingProfile& row = voicingProfile(solo);
  for (Voice& v : pool.voices) {
    if (!v.active) continue;
    v.profile = &row;
    const float fc = v.velocityCurve * row.velocityCutoff + (v.cutoffBase + row.cutoffRef);
    designLowPass(v.toneFilterL, v.renderRate, fc, row.filterQ);
    designLowPass(v.toneFilterR, v.renderRate, fc, row.filterQ);
    v.updateToneBypass(fc);
    v.outputGain = row.outputGain;
  }
  bus.applyPreset(kBusPresets[solo != 0 ? 1 : 0]);
  // A mode switch by the player runs at the preset's wet until the setting moves again; the
  // switch that follows a reset (the parameters are applied anew, the mode among them) keeps
  // the setting, as the parameters applied at that reset say.
  const bool afterReset = wetSettingWinsAtVoicing_.exchange(false, std::memory_order_relaxed);
  if (loadState.degradeLevel.load(std::memory_order_relaxed) > 0) {
    bus.setWet(0.0f);
  } else if (afterReset) {
    bus.setWet(reverbWetSetting.load(std::memory_order_relaxed));
  }
  pool.UpdateVoiceWeights();
  bus.clearToneAndDynamics();
  bus.clearMemories();
}

void SynthEngine::soundScheduledNote(const ScheduledNote& n) noexcept {
  pool.noteClock = n.time;
  pool.NoteOn(n.note, n.velocity, n.weight);
  noteFiredThisBlock = 1;
  weighting.add(n.note, static_cast<int>(std::lround(n.velocity * 127.0f)));
}

void SynthEngine::renderRun(float* const* outputs, int channelCount, int firstFrame, int frames) noexcept {
  float* run[2] = {outputs[0] + firstFrame, channelCount >= 2 ? outputs[1] + firstFrame : nullptr};
  renderVoices(run, channelCount, frames);
}

}  // namespace oblanto
