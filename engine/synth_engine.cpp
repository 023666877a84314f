#include "engine/synth_engine.h"

#include <algorithm>
#include <cmath>

#include "engine/attack/attack_layer.h"
#include "engine/dsp/one_pole.h"
#include "stability/load_monitor.h"

namespace oblanto {
namespace {

// Rates the engine cannot use fall back to 44100 Hz.
float validatedRate(float fs) noexcept {
  if (!(fs > 0.0f) || std::isnan(fs) || fs < kMinSampleRate || fs > kMaxSampleRate) return kDefaultSampleRate;
  return fs;
}

}  // namespace

SynthEngine::SynthEngine(Threads threads) : threads_(threads) { startThreads(); }

SynthEngine::~SynthEngine() { stopThreads(); }

void SynthEngine::reset(float requestedRate, int maxBlockFrames) {
  const float fs = validatedRate(requestedRate);

  sampleRate.store(fs, std::memory_order_relaxed);
  pool.prepare(fs, maxBlockFrames > 0 ? maxBlockFrames : kMaxBlockFrames);

  keyExciters.prepare(fs);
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

  autoGainCoef = glideFactorPrecise(0.02, fs);  // velocity-auto's gain: 20 ms
  gainCoef = glideFactorPrecise(0.2, fs);       // the output gain: 200 ms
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

  strum.strumStepSamples = std::max(1, static_cast<int32_t>(fs * kStrumStepSeconds));
  strum.strumWindowSamples = static_cast<int32_t>(fs * kStrumWindowSeconds);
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

void SynthEngine::setFusionEnabled(bool on) noexcept { pool.context.fusionAmount = on ? kFusionAmount : 0.0f; }

void SynthEngine::noteOn(int note, float velocity, float weight) noexcept {
  const float exciterLevel = pool.NoteOn(note, velocity, weight);
  if (exciterLevel >= 0.0f) keyExciters.noteOn(note, exciterLevel);
}

void SynthEngine::noteOff(int note) noexcept {
  if (strum.strumEnabled) strum.purge(note);
  pool.NoteOff(note);
  keyExciters.noteOff(note);
  weighting.remove(note);
}

void SynthEngine::allNotesOff() noexcept {
  pool.AllNotesOff();
  keyExciters.allOff();
}

void SynthEngine::followChord(int root) noexcept {
  pool.chordRoot = root;
  pool.velocityAutoCopy = velocityAuto;
  pool.UpdateVoiceWeights();
}

void SynthEngine::setBrightness(float factor) noexcept {
  pool.context.brightness.store(factor, std::memory_order_relaxed);
  brightnessFactor.store(factor, std::memory_order_relaxed);
}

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
      for (Voice& v : pool.voices) v.setBodyModeLimit(-1);
      break;
    case 1:
      bus.setWet(0.0f);
      break;
    case 2:
      for (Voice& v : pool.voices) v.setBodyModeLimit(std::max(1, v.bodyModeCount() / 2));
      break;
    case 3:
      allNotesOff();
      bus.clearMemories();
      for (Voice& v : pool.voices) v.setBodyModeLimit(4);
      break;
  }
  recordDegradeLevelChange(loadState, previous, level);
}

void SynthEngine::applyVoicing() noexcept {
  const int solo = modeSolo.load(std::memory_order_relaxed);
  pool.modeSoloVoice = solo;
  const VoicingProfile& row = voicingProfile(solo);
  for (Voice& v : pool.voices) {
    if (v.active) v.applyVoicing(row);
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
  noteOn(n.note, n.velocity, n.weight);
  noteFiredThisBlock = 1;
  weighting.add(n.note, static_cast<int>(std::lround(n.velocity * 127.0f)));
}

void SynthEngine::renderRun(float* const* outputs, int channelCount, int firstFrame, int frames) noexcept {
  float* run[2] = {outputs[0] + firstFrame, channelCount >= 2 ? outputs[1] + firstFrame : nullptr};
  renderVoices(run, channelCount, frames);
}

}  // namespace oblanto
