#include "engine/voice/voice.h"

#include <algorithm>
#include <cmath>

#include "engine/attack/attack_bank.h"
#include "engine/dsp/math.h"
#include "engine/strings/decay_time.h"
#include "engine/strings/string_bank.h"
#include "engine/strings/unison_layout.h"

namespace oblanto {
namespace {

// The per-key gain: the soft and loud tables blended by velocity (soft alone up to 0.3, loud
// alone from 0.8), with a lift in the bass: 1.8 dB at A0 falling to 0 at C5.
float keyGainFor(int note, float velocity) noexcept {
  const int ki = std::clamp(note, kFirstKey, kLastKey);
  const float w = clampf((velocity - 0.3f) * 2.0f, 0.0f, 1.0f);
  const float soft = keyGainSoft(ki);
  const float c = soft + (keyGainLoud(ki) - soft) * w;
  const float k = static_cast<float>(ki);
  float liftDb;
  if (k <= 21.0f) {
    liftDb = 1.8f;
  } else if (k <= 45.0f) {
    liftDb = 1.8f - (k - 21.0f) / 24.0f * 0.3f;
  } else if (k <= 60.0f) {
    liftDb = 1.5f - (k - 45.0f) / 15.0f * 0.7f;
  } else if (k <= 72.0f) {
    liftDb = 0.8f - (k - 60.0f) / 12.0f * 0.8f;
  } else {
    liftDb = 0.0f;
  }
  return std::pow(10.0f, liftDb / 20.0f) * c;
}

// How hard the attack layer's burst is: longer (softer) in the bass and for soft notes,
// shorter above 250 Hz, in milliseconds, 0.15..3.
float attackBurstMs(float f, float velocityCurve) noexcept {
  const float h = (std::pow(std::max(1.0f - f / 120.0f, 0.0f), 1.2f) * 3.5f + 1.0f +
                   1.4f * std::pow(std::max((f - 250.0f) / 450.0f, 0.0f), 1.2f)) *
                  0.66f * (1.25f - 0.4f * velocityCurve);
  return clampf(h, 0.15f, 3.0f);
}

}  // namespace

void Voice::prepare(const VoiceContext& context, float sampleRate, int maxBlockFrames) {
  context_ = &context;
  sampleRate_ = sampleRate;
  for (StringLoop& s : strings_) s.prepare(sampleRate, maxBlockFrames);
  attack_.prepare(sampleRate, maxBlockFrames);
  output_.prepare(sampleRate);
}

void Voice::reset() noexcept {
  active = 0;
  clearPlayingState();
  envelope = 0.0f;
  releaseDecay = 0.9997f;
  velocityCurve = 0.0f;
  peakFollower_ = 0.0f;
  exciterFeed_.reset();
  damper_.reset();
  hammer_.reset();
  for (StringLoop& s : strings_) s.reset();
  stringCount_ = 0;
  body_.reset();
  attack_.reset();
  attackActive_ = 0;
  output_.reset();
}

// What a note's playing leaves behind: the key and pedal flags, its age, the release and
// pedal gains and the steal fade.
void Voice::clearPlayingState() noexcept {
  keyHeld = heldByPedal = released = damperNoiseFired = 0;
  ageSeconds_ = 0.0f;
  sampleCounter_ = 0;
  releaseGain_ = 1.0f;
  attackRamp_ = 0.0f;
  currentAmp_ = 1.0f;
  pedalFade_ = 1.0f;
  stealFadeLeft_ = stealFadeLength_ = 0;
  stealFadeFrom_ = 1.0f;
}

void Voice::start(int noteIn, float velocity, int modeSolo, float levelIn, float norm) noexcept {
  renderRate_ = sampleRate_;
  note = noteIn;
  profile_ = &voicingProfile(modeSolo);

  active = 1;
  clearPlayingState();
  keyHeld = 1;
  level_ = levelIn;
  velocityCurve = std::min(1.0f, std::max(0.0f, std::pow(velocity, 1.2f)));
  output_.start(renderRate_, keyGainFor(note, velocity));

  startTimeMs = 0.0;  // the pool stamps the start with the sample clock
  envelope = 1.0f;
  releaseDecay = profile_->sustainDecay;
  fundamentalHz_ = noteFrequency(static_cast<float>(noteIn));

  // A longer attack setting, or a heavier strummed weight, gives a softer hammer.
  const float attackFactor = context_ != nullptr ? context_->attackFactor.load(std::memory_order_relaxed) : 1.0f;
  const float a = std::min(5.0f, std::max(0.6f, level_ * attackFactor));
  const float hammerSpeed = std::pow(std::max(1.0f, velocity * 127.0f) / 127.0f, 1.7f) * 3.2f / a * norm;
  const float attackStrength = std::pow(velocityCurve, 1.53f) * 0.49f * norm / a;

  startAttackLayer(attackStrength);
  setupStrings(hammerSpeed);

  output_.startTone(velocityCurve * profile_->velocityCutoff + (cutoffBase_ + profile_->cutoffRef), profile_->filterQ);
  outputGain_ = profile_->outputGain;
}

void Voice::startAttackLayer(float strength) noexcept {
  attackActive_ = 0;
  const AttackBank* bank = context_ != nullptr ? context_->attackBank : nullptr;
  // Only when the bank in use is at this rate and has a design for the key.
  if (bank == nullptr || bank->sampleRate != sampleRate_ || note < kFirstKey || note > kLastKey) return;
  const float db = attackLevelDb(note);
  const AttackNote& design = bank->notes[note - kFirstKey];
  if (!(db < 99.0f) || design.loops[0].valid == 0) return;
  if (attack_.rate != renderRate_) attack_.prepareFilters(renderRate_);
  attackActive_ = 1;
  attackGain_ = std::pow(10.0f, db * 0.05f);
  const float f = noteFrequency(static_cast<float>(note));
  // At least four periods of the key, and 60 ms.
  attackFadeTime_ = std::max(4.0f / std::max(1.0f, f), 0.06f);
  // A layer that loaded no loop would hold the first 18 ms silent: fall back to the strings.
  if (!attack_.start(design, strength, attackBurstMs(f, velocityCurve), 0.22f, 1.0f)) attackActive_ = 0;
}

void Voice::setupStrings(float hammerSpeed) noexcept {
  const float fs = renderRate_;
  // Everything the strings and the body take comes prepared in the bank for this rate.
  const StringBank* candidate = context_ != nullptr ? context_->stringBank : nullptr;
  const StringBank* bank = (candidate != nullptr && candidate->sampleRate == renderRate_) ? candidate : nullptr;

  body_.start(bank != nullptr ? &bank->bodyModes : nullptr, renderRate_, fundamentalHz_);
  bodyLevel_ = bank != nullptr && note >= 0 && note < kMidiNoteCount ? bank->bodyLevel[note] : 1.0f;

  stringCount_ = stringCountForNote(note);
  const float length = bank != nullptr ? bank->designParams[1] : 1.0f;
  const float width = bank != nullptr ? bank->designParams[2] : 1.0f;
  const float beta =
      context_ != nullptr ? clampf(context_->strikePoint.load(std::memory_order_relaxed), 0.06f, 0.22f) : 0.12f;
  const UnisonLayout layout = unisonLayout(note, width);
  const float brightness = context_ != nullptr ? context_->brightness.load(std::memory_order_relaxed) : 1.0f;
  const float noteDecay = decayTime(static_cast<float>(note));
  const bool prepared = bank != nullptr && note >= 0 && note < kMidiNoteCount;

  StringLoopSetup setup;
  setup.strikePosition = beta;
  setup.brightnessScale = std::pow(0.5f, brightness - 1.0f);
  setup.sampleRate = fs;
  for (int i = 0; i < stringCount_; ++i) {
    setup.model = prepared ? &bank->models[note][i] : nullptr;
    setup.decayTime = noteDecay * length * layout.weight[i];
    strings_[i].start(setup);  // without a model (no bank at this rate) the string stays silent
  }
  hammer_.start(note, fundamentalHz_, beta, hammerSpeed, fs);
  damper_.start(fundamentalHz_, fs);
  exciterFeed_.start(fs);
}

void Voice::beginRelease() noexcept {
  const float rf = context_ != nullptr ? context_->releaseFactor.load(std::memory_order_relaxed) : 1.0f;
  if (attackActive_) attack_.release(clampf(0.25f / std::max(0.1f, rf), 0.02f, 1.0f));
  // The release setting decides how fast the damper felt lands: 15 ms at factor 1.
  damper_.release(fundamentalHz_, rf, renderRate_);
}

void Voice::applyVoicing(const VoicingProfile& row) noexcept {
  profile_ = &row;
  output_.moveTone(velocityCurve * row.velocityCutoff + (cutoffBase_ + row.cutoffRef), row.filterQ);
  outputGain_ = row.outputGain;
}

void Voice::followCutoff(float cutoff) noexcept {
  cutoffBase_ = cutoff;
  if (profile_ != nullptr && renderRate_ > 0.0f) {
    output_.moveTone(std::max(cutoff + profile_->cutoffRef, 100.0f), profile_->filterQ);
  }
}

void Voice::handTo(Voice& slot, float fadeSeconds) noexcept {
  using std::swap;
  // Stay with each voice: its context and rate, the body-mode limit and the cutoff.
  swap(startTimeMs, slot.startTimeMs);
  swap(startOrder, slot.startOrder);
  swap(note, slot.note);
  swap(active, slot.active);
  swap(keyHeld, slot.keyHeld);
  swap(heldByPedal, slot.heldByPedal);
  swap(released, slot.released);
  swap(damperNoiseFired, slot.damperNoiseFired);
  swap(velocityCurve, slot.velocityCurve);
  swap(envelope, slot.envelope);
  swap(releaseDecay, slot.releaseDecay);
  swap(renderRate_, slot.renderRate_);
  swap(fundamentalHz_, slot.fundamentalHz_);
  swap(level_, slot.level_);
  swap(profile_, slot.profile_);
  swap(outputGain_, slot.outputGain_);
  swap(bodyLevel_, slot.bodyLevel_);
  swap(releaseGain_, slot.releaseGain_);
  swap(attackRamp_, slot.attackRamp_);
  swap(currentAmp_, slot.currentAmp_);
  swap(pedalFade_, slot.pedalFade_);
  swap(peakFollower_, slot.peakFollower_);
  swap(ageSeconds_, slot.ageSeconds_);
  swap(sampleCounter_, slot.sampleCounter_);
  swap(stealFadeLeft_, slot.stealFadeLeft_);
  swap(stealFadeLength_, slot.stealFadeLength_);
  swap(stealFadeFrom_, slot.stealFadeFrom_);
  swap(exciterFeed_, slot.exciterFeed_);
  swap(damper_, slot.damper_);
  swap(hammer_, slot.hammer_);
  for (int i = 0; i < kStringsPerVoice; ++i) swap(strings_[i], slot.strings_[i]);
  swap(stringCount_, slot.stringCount_);
  const int32_t limit = body_.modeLimit();
  swap(body_, slot.body_);
  body_.setModeLimit(limit);
  slot.body_.setModeLimit(limit);  // the fade runs with the limit the note was playing with
  swap(attack_, slot.attack_);
  swap(attackActive_, slot.attackActive_);
  swap(attackGain_, slot.attackGain_);
  swap(attackFadeTime_, slot.attackFadeTime_);
  swap(output_, slot.output_);

  // A raised-cosine fade from where the note was taken, whatever the key or the pedal.
  slot.stealFadeFrom_ = slot.currentAmp_;
  slot.stealFadeLength_ = slot.stealFadeLeft_ = std::max(1, static_cast<int32_t>(std::lround(fadeSeconds * slot.renderRate_)));
  // The voice takes the slot's old state for the new note; its body memories are another
  // note's, so they start from rest.
  body_.clearMemories();
}

}  // namespace oblanto
