#include <cmath>
#include <cstdint>

#include "engine/dsp/dc_blocker.h"
#include "engine/dsp/math.h"
#include "engine/strings/string_lanes.h"
#include "engine/voice/voice.h"
#include "engine/dsp/one_pole.h"

// The per-sample sound of one voice. A render call runs in chunks of at most
// kVoiceChunkFrames: first the parts that nothing later feeds back into (the exciter feed and
// the damper, then the strings, the body and the attack layer) over the whole chunk, then the
// output stage sample by sample, which also decides when the voice ends.
namespace oblanto {

bool Voice::beginRun(int channelCount, int frames) noexcept {
  running_ = false;
  runBegun_ = active != 0 && frames > 0;
  if (!runBegun_) return false;
  const int c = channelCount > 1 ? channelCount : 1;
  const float fs = renderRate_;
  const bool pedalDown = context_ != nullptr && context_->pedalDown != 0;

  Run& run = run_;
  run.path = stealFadeLeft_ > 0 ? Path::Fade : ((keyHeld || pedalDown) ? Path::Held : Path::Released);
  run.stereo = c == 2;
  run.invChannels = 1.0f / static_cast<float>(c);
  run.invFs = 1.0f / fs;
  run.attackStep = 1.0f / (0.002f * fs);
  run.outDcCoef = dcBlockerPole(kOutputDcCornerHz, fs);
  run.loopDcCoef = dcBlockerPole(kLoopDcCornerHz, fs);
  const float f = noteFrequency(static_cast<float>(note));
  const float b = context_ != nullptr ? context_->brightness.load(std::memory_order_relaxed) : 1.0f;
  run.invGainDivisor = 1.0f / ((0.002f * f / 261.6f + 1.0f) * (0.3f * b + 0.7f));
  run.stringNorm = stringCount_ >= 2 ? 1.0f / std::sqrt(static_cast<float>(stringCount_)) : 1.0f;
  // The exciter enters the strings every sample, and a string sums what enters it over its
  // period: so that the exciter sounds as loud at every rate, it enters in 48 kHz's measure.
  run.fusionAmount = (context_ != nullptr ? context_->fusionAmount : kFusionAmount) * (kReferenceRate / fs);
  run.damperLifted = keyHeld != 0 || pedalDown;
  run.pedalHeld = pedalDown && !keyHeld;
  run.pedalFadeStep = glideFactor(8.0f, fs);
  run.releaseGainDecay = glideFactor(0.005f, fs);
  run.fadeInvLength = 1.0f / static_cast<float>(stealFadeLength_ > 0 ? stealFadeLength_ : 1);
  run.peakDecay = glideFactor(0.05f, fs);
  body_.beginRun(ageSeconds_);

  if (run.path == Path::Held) {
    // Held by the key, or by the pedal with an 8 s fade (which takes one extra step here,
    // at the start of every call).
    if (run.pedalHeld) {
      pedalFade_ *= run.pedalFadeStep;
      currentAmp_ = pedalFade_;
    } else {
      pedalFade_ = 1.0f;
      currentAmp_ = 1.0f;
    }
  }
  // Released: the damper ends the note; the envelope only fades a stolen or exhausted one.
  running_ = run.path != Path::Released || envelope > 1e-4f;
  return running_;
}

void Voice::endRun() noexcept {
  running_ = false;
  if (!runBegun_) return;
  runBegun_ = false;
  if (!active) return;
  if (run_.path == Path::Fade && stealFadeLeft_ <= 0) {
    stealFadeLeft_ = 0;
    active = 0;
  }
  if (run_.path == Path::Released && envelope <= 0.001f) {
    envelope = 0.0f;
    active = 0;
  }
}

void Voice::render(float* const* outputs, int channelCount, int frames, const float* exciterSlice) noexcept {
  if (!active || frames <= 0) return;
  if (beginRun(channelCount, frames)) {
    for (int pos = 0; pos < frames; pos += kVoiceChunkFrames) {
      const int n = frames - pos < kVoiceChunkFrames ? frames - pos : kVoiceChunkFrames;
      StringJob jobs[kStringsPerVoice];
      const int count = prepareChunk(jobs, n, exciterSlice != nullptr ? exciterSlice + pos : nullptr);
      StringLanes::process(jobs, count, n);
      float* left = outputs[0] + pos;
      float* right = run_.stereo ? outputs[1] + pos : nullptr;
      if (!finishChunk(left, right, n)) break;
    }
  }
  endRun();
}

int Voice::prepareChunk(StringJob* jobs, int frames, const float* exciterSlice) noexcept {
  // What enters the strings besides the hammer: the key exciter through the damper, and the
  // end reflection as the damper lands. The landing takes a step with each sample of string
  // 0, after string 0 has used the value before it and before the other strings use it.
  const Run& run = run_;
  exciterFeed_.process(exciterSlice, run.damperLifted, run.fusionAmount, chunk_.injection, frames);
  const int strings = stringCount_ < kStringsPerVoice ? stringCount_ : kStringsPerVoice;
  const bool lands = strings >= 1 && strings_[0].sounding();
  for (int i = 0; i < frames; ++i) {
    chunk_.endBefore[i] = damper_.endReflection();
    if (lands) damper_.advance();
    chunk_.endAfter[i] = damper_.endReflection();
  }
  for (int s = 0; s < strings; ++s) {
    jobs[s].loop = &strings_[s];
    jobs[s].contact = &hammer_.contact(s);
    jobs[s].felt = &hammer_.felt();
    jobs[s].endReflection = s == 0 ? chunk_.endBefore : chunk_.endAfter;
    jobs[s].injection = chunk_.injection;
    jobs[s].out = chunk_.stringOut[s];
    jobs[s].loopDcCoef = run.loopDcCoef;
  }
  return strings;
}

bool Voice::finishChunk(float* left, float* right, int frames) noexcept {
  const Run& run = run_;
  const int strings = stringCount_ < kStringsPerVoice ? stringCount_ : kStringsPerVoice;
  float* const sum = chunk_.sum;
  float* const bodyOut = chunk_.bodyOut;
  float* const attackOut = chunk_.attackOut;
  for (int i = 0; i < frames; ++i) {
    float x = 0.0f;
    for (int s = 0; s < strings; ++s) x += chunk_.stringOut[s][i];
    if (strings >= 2) x *= run.stringNorm;
    sum[i] = x;
  }

  // Only the body's response goes on; the string sum is its input. Its memories are kept
  // so that a voice that ends inside the chunk leaves them as its last sample left them.
  const float ageAtStart = ageSeconds_;
  BodyResonator::Memories bodyBefore;
  body_.saveMemories(bodyBefore);
  body_.process(sum, bodyOut, frames, ageAtStart, run.invFs);

  // The attack layer sounds until its fade time.
  int attackFrames = 0;
  if (attackActive_) {
    float age = ageAtStart;
    while (attackFrames < frames && attackFadeTime_ > age) {
      ++attackFrames;
      age += run.invFs;
    }
    attack_.process(attackOut, attackFrames);
  }

  // The output stage, sample by sample, with the end of the note. The samples go to a buffer
  // of the chunk's own first and are added to the outputs after the loop, so that the loop's
  // stores cannot touch the voice's state and the compiler may keep it in registers.
  const float invC = run.invChannels;
  int stoppedAt = -1;
  int written = 0;
  float outL[kVoiceChunkFrames], outR[kVoiceChunkFrames];
  for (int i = 0; i < frames; ++i) {
    float l, r;
    if (run.path == Path::Fade) {
      // A stolen note in a fade slot: a raised-cosine fade from where it was taken.
      const float t = static_cast<float>(stealFadeLeft_) * run.fadeInvLength;  // 1 -> 0
      currentAmp_ = stealFadeFrom_ * (0.5f - 0.5f * std::cos(kPi * t));
      outputSample(run, bodyOut[i], i < attackFrames ? attackOut[i] : 0.0f, l, r);
      outL[i] = l * invC;
      outR[i] = r * invC;
      written = i + 1;
      if (--stealFadeLeft_ <= 0) {
        stoppedAt = i;
        break;
      }
    } else if (run.path == Path::Held) {
      if (run.pedalHeld) {
        pedalFade_ *= run.pedalFadeStep;
        currentAmp_ = pedalFade_;
      }
      outputSample(run, bodyOut[i], i < attackFrames ? attackOut[i] : 0.0f, l, r);
      const float p = std::fabs(l) + std::fabs(r);
      peakFollower_ = p > peakFollower_ ? p : peakFollower_ * run.peakDecay;
      if (!keyHeld && peakFollower_ < 1e-5f && ageSeconds_ > 0.5f) {
        active = 0;
        stoppedAt = i;
        break;
      }
      outL[i] = l * invC;
      outR[i] = r * invC;
      written = i + 1;
    } else {
      if (envelope < 0.01f && releaseGain_ > 0.0f) {
        releaseGain_ *= run.releaseGainDecay;
        if (releaseGain_ < 1e-4f) releaseGain_ = 0.0f;
      }
      currentAmp_ = envelope * releaseGain_;
      outputSample(run, bodyOut[i], i < attackFrames ? attackOut[i] : 0.0f, l, r);
      outL[i] = l * invC;
      outR[i] = r * invC;
      written = i + 1;
      const float p = std::fabs(l) + std::fabs(r);
      peakFollower_ = p > peakFollower_ ? p : peakFollower_ * run.peakDecay;
      if (ageSeconds_ > 0.5f && peakFollower_ < 1e-5f) {
        active = 0;
        stoppedAt = i;
        break;
      }
      envelope *= releaseDecay;
      if (envelope < 1e-4f || releaseGain_ <= 0.0f) {
        envelope = 0.0f;
        stoppedAt = i;
        break;
      }
    }
  }
  for (int i = 0; i < written; ++i) left[i] += outL[i];
  if (right != nullptr) {
    for (int i = 0; i < written; ++i) right[i] += outR[i];
  }
  if (stoppedAt >= 0 && stoppedAt + 1 < frames) {
    // The body ran on past the voice's last sample: run it again to just there, so that its
    // memories, which the voice's next note takes over, are as that sample left them.
    body_.restoreMemories(bodyBefore);
    body_.process(sum, bodyOut, stoppedAt + 1, ageAtStart, run.invFs);
  }
  if (stoppedAt >= 0) running_ = false;
  return stoppedAt < 0;
}

inline void Voice::outputSample(const Run& run, float body, float attack, float& left, float& right) noexcept {
  if (attackRamp_ < 1.0f) {
    attackRamp_ += run.attackStep;
    if (attackRamp_ > 1.0f) attackRamp_ = 1.0f;
  }
  const float u = attackRamp_ * velocityCurve * currentAmp_;

  const float w = output_.weight(outputGain_);
  float l = body * bodyLevel_ * kVoiceOutputScale * w * run.invGainDivisor;
  float r = 0.97f * l;

  if (attackActive_) {
    if (attackFadeTime_ > ageSeconds_) {
      // The attack layer alone for 18 ms, then an equal-power crossfade to the strings.
      float t = (ageSeconds_ - 0.018f) / (attackFadeTime_ - 0.018f);
      t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
      const float theta = t * 1.5707963f;
      const float fl = attack * 0.726f * attackGain_ * w;
      const float sn = std::sin(theta);
      const float cs = std::cos(theta);
      l = l * sn + fl * cs;
      r = r * sn + 0.97f * fl * cs;
    } else {
      attackActive_ = 0;
      attack_.disable();
    }
  }

  sampleCounter_ += 1;
  output_.process(l * u, r * u, left, right, run.outDcCoef);
  ageSeconds_ += run.invFs;
}

}  // namespace oblanto
