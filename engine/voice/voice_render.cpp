#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/dsp/dc_blocker.h"
#include "engine/dsp/float4.h"
#include "engine/dsp/math.h"
#include "engine/strings/string_lanes.h"
#include "engine/voice/voice.h"
#include "engine/dsp/one_pole.h"

// The per-sample sound of one voice. A render call runs in chunks of at most
// kVoiceChunkFrames: first the parts that nothing later feeds back into (the exciter feed and
// the damper, then the strings, the body and the attack layer) over the whole chunk, then the
// output stage sample by sample, which also decides when the voice ends.
namespace oblanto {
namespace {

// The angle of the attack layer's equal-power crossfade to the strings at a voice's age: 0
// while the layer sounds alone, a quarter turn at the end of its fade.
float attackCrossfadeAngle(float age, float fadeTime) noexcept {
  float t = (age - kAttackAloneSeconds) / (fadeTime - kAttackAloneSeconds);
  t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
  return t * 1.5707963f;
}

}  // namespace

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
  if (!(run.constantsRate == fs) || run.constantsNote != note) {
    run.invFs = 1.0f / fs;
    run.attackStep = 1.0f / (0.002f * fs);
    run.outDcCoef = dcBlockerPole(kOutputDcCornerHz, fs);
    run.loopDcCoef = dcBlockerPole(kLoopDcCornerHz, fs);
    run.pedalFadeStep = glideFactor(8.0f, fs);
    run.releaseGainDecay = glideFactor(0.005f, fs);
    run.peakDecay = glideFactor(0.05f, fs);
    run.noteHz = noteFrequency(static_cast<float>(note));
    run.constantsRate = fs;
    run.constantsNote = note;
  }
  const float f = run.noteHz;
  const float b = context_ != nullptr ? context_->brightness.load(std::memory_order_relaxed) : 1.0f;
  run.invGainDivisor = 1.0f / ((0.002f * f / 261.6f + 1.0f) * (0.3f * b + 0.7f));
  run.stringNorm = stringCount_ >= 2 ? 1.0f / std::sqrt(static_cast<float>(stringCount_)) : 1.0f;
  // The exciter enters the strings every sample, and a string sums what enters it over its
  // period: so that the exciter sounds as loud at every rate, it enters in 48 kHz's measure.
  run.fusionAmount = (context_ != nullptr ? context_->fusionAmount : kFusionAmount) * (kReferenceRate / fs);
  run.damperLifted = keyHeld != 0 || pedalDown;
  run.pedalHeld = pedalDown && !keyHeld;
  run.fadeInvLength = 1.0f / static_cast<float>(stealFadeLength_ > 0 ? stealFadeLength_ : 1);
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
  const ExciterFeedJob feed = feedJob(exciterSlice);
  exciterFeed_.process(feed.slice, feed.lifted, feed.amount, feed.injection, frames);
  return prepareStrings(jobs, frames);
}

ExciterFeedJob Voice::feedJob(const float* exciterSlice) noexcept {
  // What enters the strings besides the hammer: the key exciter through the damper.
  return ExciterFeedJob{&exciterFeed_, exciterSlice, run_.damperLifted, run_.fusionAmount, chunk_.injection};
}

int Voice::prepareStrings(StringJob* jobs, int frames) noexcept {
  // The end reflection as the damper lands. The landing takes a step with each sample of
  // string 0, after string 0 has used the value before it and before the other strings use it.
  const Run& run = run_;
  const int strings = stringCount_ < kStringsPerVoice ? stringCount_ : kStringsPerVoice;
  // Once the landing's last step is taken (or while it waits) the reflection stays where it
  // is, so the samples after the steps are filled with it, four to a register.
  const bool lands = strings >= 1 && strings_[0].sounding();
  const int steps = lands ? std::min(frames, static_cast<int>(std::max(damper_.rampLeft(), int32_t{0}))) : 0;
  for (int i = 0; i < steps; ++i) {
    chunk_.endBefore[i] = damper_.endReflection();
    damper_.advance();
    chunk_.endAfter[i] = damper_.endReflection();
  }
  const float still = damper_.endReflection();
  const Float4 stills = broadcast4(still);
  int i = steps;
  for (; i < frames && (i & 3) != 0; ++i) chunk_.endBefore[i] = chunk_.endAfter[i] = still;
  for (; i + 4 <= frames; i += 4) {
    store4(chunk_.endBefore + i, stills);
    store4(chunk_.endAfter + i, stills);
  }
  for (; i < frames; ++i) chunk_.endBefore[i] = chunk_.endAfter[i] = still;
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
  beginOutput(frames);
  return finishOutput(left, right, frames, nullptr, 0);
}

void Voice::beginOutput(int frames, bool attackChainLater) noexcept {
  const Run& run = run_;
  const int strings = stringCount_ < kStringsPerVoice ? stringCount_ : kStringsPerVoice;
  float* const sum = chunk_.sum;
  float* const bodyOut = chunk_.bodyOut;
  float* const attackOut = chunk_.attackOut;
  // The strings' sum, four samples to a register with the strings' samples added in turn to
  // it (from 0, in string order, as sample by sample) and then scaled: the compiler's own
  // vectoriser leaves loops of unknown length scalar at this optimisation level.
  const float norm = strings >= 2 ? run.stringNorm : 1.0f;
  const Float4 norms = broadcast4(norm);
  const float* const x0 = chunk_.stringOut[0];
  const float* const x1 = chunk_.stringOut[1];
  const float* const x2 = chunk_.stringOut[2];
  int i = 0;
  switch (strings) {
    case 1:
      for (; i + 4 <= frames; i += 4) store4(sum + i, broadcast4(0.0f) + load4(x0 + i));
      break;
    case 2:
      for (; i + 4 <= frames; i += 4) store4(sum + i, (broadcast4(0.0f) + load4(x0 + i) + load4(x1 + i)) * norms);
      break;
    case 3:
      for (; i + 4 <= frames; i += 4) {
        store4(sum + i, (broadcast4(0.0f) + load4(x0 + i) + load4(x1 + i) + load4(x2 + i)) * norms);
      }
      break;
    default:
      break;
  }
  for (; i < frames; ++i) {
    float acc = 0.0f;
    for (int s = 0; s < strings; ++s) acc += chunk_.stringOut[s][i];
    sum[i] = strings >= 2 ? acc * norm : acc;
  }

  // Only the body's response goes on; the string sum is its input. Its memories are kept
  // so that a voice that ends inside the chunk leaves them as its last sample left them. A
  // voice its key holds cannot end inside the chunk (the key is only let go between blocks),
  // so a held chord does not copy them.
  const float ageAtStart = ageSeconds_;
  chunk_.ageAtStart = ageAtStart;
  chunk_.bodySaved = !(run.path == Path::Held && keyHeld != 0);
  if (chunk_.bodySaved) body_.saveMemories(chunk_.bodyBefore);
  body_.process(sum, bodyOut, frames, ageAtStart, run.invFs);

  // The attack layer sounds until its fade time.
  int attackFrames = 0;
  if (attackActive_) {
    float age = ageAtStart;
    while (attackFrames < frames && attackFadeTime_ > age) {
      ++attackFrames;
      age += run.invFs;
    }
    if (attackChainLater) {
      chunk_.attackChainPending = attack_.processLoops(attackOut, attackFrames) && attackFrames > 0;
    } else {
      attack_.process(attackOut, attackFrames);
    }
  }
  chunk_.attackFrames = attackFrames;
}

AttackLayer* Voice::takeAttackChain(float*& out, int& frames) noexcept {
  if (!chunk_.attackChainPending) return nullptr;
  chunk_.attackChainPending = false;
  out = chunk_.attackOut;
  frames = chunk_.attackFrames;
  return &attack_;
}

bool Voice::outputLaneReady() const noexcept { return run_.path != Path::Fade; }

namespace {
// Where a lane that does not mix the attack layer in points for its mix (never used).
constexpr float kNoAttackMix[kVoiceChunkFrames] = {};
}  // namespace

// The attack layer's crossfade as outputSample makes it past the first 18 ms, sample by
// sample through the chunk's samples that mix the layer in, the age stepped as there. Before
// 18 ms its fraction comes out 0 or below and is held at 0 (the lanes see that themselves).
void Voice::prepareAttackMix() noexcept {
  const int frames = attackActive_ ? chunk_.attackFrames : 0;
  const float invFs = run_.invFs;
  chunk_.attackTurns = false;
  // Short of 18 ms at the chunk's last sample even with twice its steps: still throughout
  // (the age stepped a sample at a time cannot run that far ahead).
  if (frames == 0 || ageSeconds_ + 2.0f * static_cast<float>(frames) * invFs < kAttackAloneSeconds) return;
  chunk_.attackTurns = true;
  float age = ageSeconds_;
  for (int i = 0; i < frames; ++i) {
    const float theta = attackCrossfadeAngle(age, attackFadeTime_);
    chunk_.attackSin[i] = std::sin(theta);
    chunk_.attackCos[i] = std::cos(theta);
    age += invFs;
  }
}

void Voice::toOutputLane(VoiceOutputLanes& lanes, int l) const noexcept {
  const Run& run = run_;
  const VoiceOutput& out = output_;
  lanes.released[l] = run.path == Path::Released ? 1.0f : 0.0f;
  lanes.pedalHeld[l] = run.pedalHeld ? 1.0f : 0.0f;
  lanes.keyUp[l] = keyHeld ? 0.0f : 1.0f;
  lanes.filtered[l] = out.bypass_ ? 0.0f : 1.0f;
  lanes.pedalFadeStep[l] = run.pedalFadeStep;
  lanes.releaseGainDecay[l] = run.releaseGainDecay;
  lanes.releaseDecay[l] = releaseDecay;
  lanes.attackStep[l] = run.attackStep;
  lanes.velocityCurve[l] = velocityCurve;
  lanes.outputGain[l] = outputGain_;
  lanes.bodyLevel[l] = bodyLevel_;
  lanes.invGainDivisor[l] = run.invGainDivisor;
  lanes.outDcCoef[l] = run.outDcCoef;
  lanes.keyGain[l] = out.keyGain_;
  lanes.invFs[l] = run.invFs;
  lanes.invChannels[l] = run.invChannels;
  lanes.peakDecay[l] = run.peakDecay;
  lanes.weightSmoothCoef[l] = out.weightSmoothCoef_;
  lanes.registerGain[l] = out.registerGain_;
  lanes.chordWeight[l] = out.chordWeight_;
  lanes.b0L[l] = out.toneL_.b0;
  lanes.b1L[l] = out.toneL_.b1;
  lanes.b2L[l] = out.toneL_.b2;
  lanes.a1L[l] = out.toneL_.a1;
  lanes.a2L[l] = out.toneL_.a2;
  lanes.b0R[l] = out.toneR_.b0;
  lanes.b1R[l] = out.toneR_.b1;
  lanes.b2R[l] = out.toneR_.b2;
  lanes.a1R[l] = out.toneR_.a1;
  lanes.a2R[l] = out.toneR_.a2;
  lanes.pedalFade[l] = pedalFade_;
  lanes.releaseGain[l] = releaseGain_;
  lanes.envelope[l] = envelope;
  lanes.currentAmp[l] = currentAmp_;
  lanes.attackRamp[l] = attackRamp_;
  lanes.registerGainSmoothed[l] = out.registerGainSmoothed_;
  lanes.chordWeightSmoothed[l] = out.chordWeightSmoothed_;
  lanes.x1L[l] = out.toneL_.x1;
  lanes.x2L[l] = out.toneL_.x2;
  lanes.y1L[l] = out.toneL_.y1;
  lanes.y2L[l] = out.toneL_.y2;
  lanes.x1R[l] = out.toneR_.x1;
  lanes.x2R[l] = out.toneR_.x2;
  lanes.y1R[l] = out.toneR_.y1;
  lanes.y2R[l] = out.toneR_.y2;
  lanes.dcInL[l] = out.dcL_.x1;
  lanes.dcOutL[l] = out.dcL_.y1;
  lanes.dcInR[l] = out.dcR_.x1;
  lanes.dcOutR[l] = out.dcR_.y1;
  lanes.ageSeconds[l] = ageSeconds_;
  lanes.peakFollower[l] = peakFollower_;
  lanes.bodyOf[l] = chunk_.bodyOut;
  const bool mixes = attackActive_ && chunk_.attackFrames > 0;
  const bool turns = mixes && chunk_.attackTurns;
  lanes.attackFrames[l] = mixes ? static_cast<float>(chunk_.attackFrames) : 0.0f;
  lanes.attackGain[l] = attackGain_;
  lanes.attackOf[l] = mixes ? chunk_.attackOut : kNoAttackMix;
  lanes.attackSinOf[l] = turns ? chunk_.attackSin : kNoAttackMix;
  lanes.attackCosOf[l] = turns ? chunk_.attackCos : kNoAttackMix;
  if (mixes) lanes.attackMixed = true;
  if (turns) lanes.attackTurning = true;
}

void Voice::fromOutputLane(const VoiceOutputLanes& lanes, int l, int frames) noexcept {
  VoiceOutput& out = output_;
  pedalFade_ = lanes.pedalFade[l];
  releaseGain_ = lanes.releaseGain[l];
  envelope = lanes.envelope[l];
  currentAmp_ = lanes.currentAmp[l];
  attackRamp_ = lanes.attackRamp[l];
  out.registerGainSmoothed_ = lanes.registerGainSmoothed[l];
  out.chordWeightSmoothed_ = lanes.chordWeightSmoothed[l];
  out.toneL_.x1 = lanes.x1L[l];
  out.toneL_.x2 = lanes.x2L[l];
  out.toneL_.y1 = lanes.y1L[l];
  out.toneL_.y2 = lanes.y2L[l];
  out.toneR_.x1 = lanes.x1R[l];
  out.toneR_.x2 = lanes.x2R[l];
  out.toneR_.y1 = lanes.y1R[l];
  out.toneR_.y2 = lanes.y2R[l];
  out.dcL_.x1 = lanes.dcInL[l];
  out.dcL_.y1 = lanes.dcOutL[l];
  out.dcR_.x1 = lanes.dcInR[l];
  out.dcR_.y1 = lanes.dcOutR[l];
  ageSeconds_ = lanes.ageSeconds[l];
  peakFollower_ = lanes.peakFollower[l];
  sampleCounter_ += frames;
  // The layer is switched off at the first sample past its fade time, as outputSample does.
  if (attackActive_ && chunk_.attackFrames < frames) {
    attackActive_ = 0;
    attack_.disable();
  }
}

namespace {

// A voice's samples added into the outputs four to a register, one addition per sample as
// the plain loops make them (the compiler keeps those scalar at this optimisation level).
// out[i] += rows[i][lane] over `frames` samples: the lane's column gathered from four rows.
inline void addLane(float* out, const float (*rows)[VoiceOutputLanes::W], int lane, int frames) noexcept {
  int i = 0;
  for (; i + 4 <= frames; i += 4) {
    const Float4 column = {rows[i][lane], rows[i + 1][lane], rows[i + 2][lane], rows[i + 3][lane]};
    store4(out + i, load4(out + i) + column);
  }
  for (; i < frames; ++i) out[i] += rows[i][lane];
}

// out[i] += x[i] over `frames` samples.
inline void addSamples(float* out, const float* x, int frames) noexcept {
  int i = 0;
  for (; i + 4 <= frames; i += 4) store4(out + i, load4(out + i) + load4(x + i));
  for (; i < frames; ++i) out[i] += x[i];
}

}  // namespace

bool Voice::finishOutput(float* left, float* right, int frames, const VoiceOutputLanes* lanes, int lane) noexcept {
  int stoppedAt = -1;
  int written = 0;
  if (lanes != nullptr && lane >= 0 && lane < lanes->lanes && lanes->ends[lane] == 0.0f) {
    // The lane's samples go straight into the outputs.
    fromOutputLane(*lanes, lane, frames);
    addLane(left, lanes->left, lane, frames);
    if (right != nullptr) addLane(right, lanes->right, lane, frames);
  } else {
    written = outputLoop(frames, stoppedAt);
    addSamples(left, chunk_.outL, written);
    if (right != nullptr) addSamples(right, chunk_.outR, written);
  }
  if (stoppedAt >= 0 && stoppedAt + 1 < frames && chunk_.bodySaved) {
    // The body ran on past the voice's last sample: run it again to just there, so that its
    // memories, which the voice's next note takes over, are as that sample left them.
    body_.restoreMemories(chunk_.bodyBefore);
    body_.process(chunk_.sum, chunk_.bodyOut, stoppedAt + 1, chunk_.ageAtStart, run_.invFs);
  }
  if (stoppedAt >= 0) running_ = false;
  return stoppedAt < 0;
}

// The output stage, sample by sample, with the end of the note. The samples go to the chunk's
// own buffers first and are added to the outputs after the loop, so that the loop's stores
// cannot touch the voice's state and the compiler may keep it in registers.
int Voice::outputLoop(int frames, int& stoppedAt) noexcept {
  const Run& run = run_;
  const float* const bodyOut = chunk_.bodyOut;
  const float* const attackOut = chunk_.attackOut;
  const int attackFrames = chunk_.attackFrames;
  const float invC = run.invChannels;
  stoppedAt = -1;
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
  for (int i = 0; i < written; ++i) {
    chunk_.outL[i] = outL[i];
    chunk_.outR[i] = outR[i];
  }
  return written;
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
      const float theta = attackCrossfadeAngle(ageSeconds_, attackFadeTime_);
      const float fl = attack * kAttackMixLevel * attackGain_ * w;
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
