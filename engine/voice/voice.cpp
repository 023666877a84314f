#include "engine/voice/voice.h"

#include <algorithm>
#include <cmath>

#include "engine/strings/decay_time.h"
#include "engine/strings/design/string_design.h"
#include "engine/strings/unison_layout.h"

namespace oblanto {
namespace {

float clampf(float v, float lo, float hi) noexcept { return v < lo ? lo : (v > hi ? hi : v); }

// Longest rail any voice start can ask for at rate fs: note 0 at the lowest unison detune
// (−2 cents × the widest unison setting of 3) gives a loop of about fs/f samples, split in
// two rails. The string design may move the loop delay a little above fs/f, so a quarter
// is added on top, plus a few samples.
size_t longestRail(float fs) noexcept {
  if (!(fs > 0.0f)) return static_cast<size_t>(kRailReserve);
  const double f = 440.0 * std::pow(2.0, (0.0 - 69.0) / 12.0) * std::pow(2.0, -6.0 / 1200.0);
  const double loop = static_cast<double>(fs) / f;
  const double rail = std::ceil(loop * 0.5 * 1.25) + 16.0;
  return std::max(static_cast<size_t>(rail), static_cast<size_t>(kRailReserve));
}

// A string with no prepared model: empty rails, which the renderer treats as silence.
void silenceString(StringLoop& s) noexcept {
  s.railA.clearTo(0);
  s.railB.clearTo(0);
  s.railALength = 0;
  s.railBLength = 0;
  s.allpassCount = 0;
  s.lossGain = 0.0f;
}

}  // namespace

Voice::Voice() {
  for (StringLoop& s : stringLoops) {
    s.railA.reserve(kRailReserve);
    s.railB.reserve(kRailReserve);
  }
  // The attack layer's buffers, so that no voice start allocates them.
  fusion.prepare(sampleRate, kMaxBlockFrames);
}

void Voice::reserveRails(float fs) {
  const size_t cap = longestRail(fs);
  for (StringLoop& s : stringLoops) {
    if (s.railA.capacity() < cap) s.railA.reserve(cap);
    if (s.railB.capacity() < cap) s.railB.reserve(cap);
  }
}

void Voice::exchangeSound(Voice& o) noexcept {
  using std::swap;
  // Stay with each voice: sampleRate, the links (pedal, banks, design parameters, strike
  // point, fusion amount, noise), bodyModeLimit, the three parameter-derived factors,
  // cutoffBase and the per-block exciter slice.
  swap(startTimeMs, o.startTimeMs);
  swap(startOrder, o.startOrder);
  swap(releaseDecay, o.releaseDecay);
  swap(note, o.note);
  swap(exciterSample, o.exciterSample);
  swap(damperOpen, o.damperOpen);
  swap(damperOpenCoef, o.damperOpenCoef);
  swap(exciterDc, o.exciterDc);
  swap(exciterDcCoef, o.exciterDcCoef);
  swap(envelope, o.envelope);
  swap(active, o.active);
  swap(keyHeld, o.keyHeld);
  swap(heldByPedal, o.heldByPedal);
  swap(velocityCurve, o.velocityCurve);
  swap(noteNumber, o.noteNumber);
  swap(renderRate, o.renderRate);
  swap(fundamentalHz, o.fundamentalHz);
  swap(outL, o.outL);
  swap(outR, o.outR);
  swap(sampleCounter, o.sampleCounter);
  swap(ageSeconds, o.ageSeconds);
  swap(released, o.released);
  swap(releaseGain, o.releaseGain);
  swap(attackRamp, o.attackRamp);
  swap(outDcInL, o.outDcInL);
  swap(outDcInR, o.outDcInR);
  swap(outDcOutL, o.outDcOutL);
  swap(outDcOutR, o.outDcOutR);
  swap(currentAmp, o.currentAmp);
  swap(registerGainSmoothed, o.registerGainSmoothed);
  swap(registerGain, o.registerGain);
  swap(chordWeightSmoothed, o.chordWeightSmoothed);
  swap(chordWeight, o.chordWeight);
  swap(weightSmoothCoef, o.weightSmoothCoef);
  swap(damperNoiseFired, o.damperNoiseFired);
  swap(pedalFade, o.pedalFade);
  swap(stealFadeLeft, o.stealFadeLeft);
  swap(stealFadeLength, o.stealFadeLength);
  swap(stealFadeFrom, o.stealFadeFrom);
  for (int i = 0; i < kStringsPerVoice; ++i) swap(stringLoops[i], o.stringLoops[i]);
  swap(stringCount, o.stringCount);
  swap(hammerMass, o.hammerMass);
  swap(feltStiffness, o.feltStiffness);
  swap(feltExponent, o.feltExponent);
  swap(feltUnloadExponent, o.feltUnloadExponent);
  swap(hammerSpeed, o.hammerSpeed);
  swap(dampedReflection, o.dampedReflection);
  swap(nutReflection, o.nutReflection);
  swap(damperRampLeft, o.damperRampLeft);
  swap(damperRampLength, o.damperRampLength);
  swap(bodyModeCount, o.bodyModeCount);
  swap(bodyA1, o.bodyA1);
  swap(bodyA2, o.bodyA2);
  swap(bodyGain, o.bodyGain);
  swap(bodyY1, o.bodyY1);
  swap(bodyY2, o.bodyY2);
  swap(bodyIn1, o.bodyIn1);
  swap(bodyIn2, o.bodyIn2);
  swap(bodyFreq, o.bodyFreq);
  swap(bodyModesRate, o.bodyModesRate);
  swap(bodyLevel, o.bodyLevel);
  swap(bodyCapHz, o.bodyCapHz);
  swap(outputScale, o.outputScale);
  swap(keyGain, o.keyGain);
  swap(peakFollower, o.peakFollower);
  swap(fusion, o.fusion);
  swap(fusionActive, o.fusionActive);
  swap(fusionLevel, o.fusionLevel);
  swap(fusionGain, o.fusionGain);
  swap(fusionFadeTime, o.fusionFadeTime);
  swap(outputGain, o.outputGain);
  swap(profile, o.profile);
  swap(level, o.level);
  swap(filterBypass, o.filterBypass);
  swap(toneFilterL, o.toneFilterL);
  swap(toneFilterR, o.toneFilterR);
}

void Voice::startVoice(int noteIn, float velocity, int modeSolo, float levelIn, float norm) noexcept {
  renderRate = sampleRate;
  weightSmoothCoef = std::exp(-1.0f / (0.2f * renderRate));

  note = noteIn;
  noteNumber = static_cast<float>(noteIn);
  profile = &voicingProfile(modeSolo);

  active = 1;
  keyHeld = 1;
  heldByPedal = 0;
  damperNoiseFired = 0;
  released = 0;
  ageSeconds = 0.0f;
  sampleCounter = 0;
  outL = outR = 0.0f;
  toneFilterL.clearMemories();
  toneFilterR.clearMemories();
  level = levelIn;
  releaseGain = 1.0f;
  attackRamp = 0.0f;
  outDcInL = outDcInR = outDcOutL = outDcOutR = 0.0f;
  currentAmp = 1.0f;
  pedalFade = 1.0f;
  stealFadeLeft = stealFadeLength = 0;
  stealFadeFrom = 1.0f;
  registerGainSmoothed = registerGain = chordWeightSmoothed = chordWeight = 1.0f;

  velocityCurve = std::min(1.0f, std::max(0.0f, std::pow(velocity, 1.2f)));

  startTimeMs = 0.0;  // the pool stamps the start with the sample clock
  envelope = 1.0f;
  releaseDecay = profile->sustainDecay;

  fundamentalHz = 440.0f * std::pow(2.0f, (noteNumber - 69.0f) / 12.0f);

  // A longer attack setting, or a heavier strummed weight, gives a softer hammer.
  const float a = std::min(5.0f, std::max(0.6f, level * attackFactor.load(std::memory_order_relaxed)));
  hammerSpeed = std::pow(std::max(1.0f, velocity * 127.0f) / 127.0f, 1.7f) * 3.2f / a * norm;
  fusionLevel = std::pow(velocityCurve, 1.53f) * 0.49f * norm / a;

  // Per-key gain: soft and loud tables blended by velocity, with a lift in the bass.
  {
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
    keyGain = std::pow(10.0f, liftDb / 20.0f) * c;
  }

  setupStrings();

  const float fc = velocityCurve * profile->velocityCutoff + (cutoffBase + profile->cutoffRef);
  designLowPass(toneFilterL, renderRate, fc, profile->filterQ);
  designLowPass(toneFilterR, renderRate, fc, profile->filterQ);
  filterBypass = (renderRate > 0.0f && fc >= renderRate * 0.5f * 0.99f) ? 1 : 0;

  outputGain = profile->outputGain;
}

void Voice::setupStrings() noexcept {
  renderRate = sampleRate;
  fusionActive = 0;
  const float fs = renderRate;

  // Attack layer, only when an adopted attack-layer bank at this rate has a design for the key.
  if (fusionBank != nullptr && fusionBank->sampleRate == sampleRate && note >= kFirstKey &&
      note <= kLastKey) {
    const float d = attackLevelDb(note);
    const AttackNote& fn = fusionBank->notes[note - kFirstKey];
    if (d < 99.0f && fn.loops[0].valid != 0) {
      if (fusion.rate != renderRate) fusion.prepareFilters(renderRate);
      fusionActive = 1;
      fusionGain = std::pow(10.0f, d * 0.05f);
      const float f = 440.0f * std::pow(2.0f, (static_cast<float>(note) - 69.0f) / 12.0f);
      fusionFadeTime = std::max(4.0f / std::max(1.0f, f), 0.06f);
      float h = (std::pow(std::max(1.0f - f / 120.0f, 0.0f), 1.2f) * 3.5f + 1.0f +
                 1.4f * std::pow(std::max((f - 250.0f) / 450.0f, 0.0f), 1.2f)) *
                0.66f * (1.25f - 0.4f * velocityCurve);
      h = clampf(h, 0.15f, 3.0f);
      // A layer that loaded no loop would hold the first 18 ms silent: fall back to the strings.
      if (!fusion.start(fn, fusionLevel, h, 0.22f, 1.0f)) fusionActive = 0;
    }
  }

  // Everything the strings and the body take comes prepared in the bank for this rate.
  const StringBank* bank =
      (stringBank != nullptr && stringBank->sampleRate == renderRate) ? stringBank : nullptr;

  // Body modes: the copy is taken again only for a new rate; otherwise its memories carry
  // over from the previous note of this voice.
  if (bank != nullptr && (bodyModesRate != renderRate || bodyModeCount == 0)) {
    const BodyModeTable& t = bank->bodyModes;
    bodyModeCount = std::clamp(t.count, 0, kMaxBodyModes);
    for (int k = 0; k < bodyModeCount; ++k) {
      bodyA1[k] = t.a1[k];
      bodyA2[k] = t.a2[k];
      bodyGain[k] = t.outputGain[k];
      bodyFreq[k] = t.freq[k];
    }
    std::fill(std::begin(bodyY1), std::end(bodyY1), 0.0f);
    std::fill(std::begin(bodyY2), std::end(bodyY2), 0.0f);
    bodyIn1 = bodyIn2 = 0.0f;
    bodyModesRate = renderRate;
  }

  // From 0.2 s on the modes above 1500 Hz take no new input: by then a low note's partials
  // up there have died away. A high note's fundamental and second partial still ring there,
  // so its cap is raised above them.
  bodyCapHz = std::max(kBodyModeCapHz, kBodyModeCapPartial * fundamentalHz);
  bodyLevel = bank != nullptr && note >= 0 && note < kMidiNoteCount ? bank->bodyLevel[note] : 1.0f;

  stringCount = stringCountForNote(note);

  float y = 1.0f, z = 1.0f;  // string length, unison width
  if (bank != nullptr) {
    y = bank->designParams[1];
    z = bank->designParams[2];
  } else if (designParamsPtr != nullptr) {
    y = designParamsPtr[1];
    z = designParamsPtr[2];
  }

  const float beta =
      strikePointPtr != nullptr
          ? clampf(strikePointPtr->load(std::memory_order_relaxed), 0.06f, 0.22f)
          : 0.12f;

  const UnisonLayout layout = unisonLayout(note, z);
  const float brightnessNow = brightness.load(std::memory_order_relaxed);
  const float brightnessScale = std::pow(0.5f, brightnessNow - 1.0f);
  const float noteDecay = decayTime(static_cast<float>(note));
  const bool prepared = bank != nullptr && note >= 0 && note < kMidiNoteCount;

  for (int i = 0; i < stringCount; ++i) {
    StringLoop& s = stringLoops[i];
    std::fill(std::begin(s.allpassState), std::end(s.allpassState), 0.0f);
    s.railAPos = 0;
    s.railBPos = 0;
    s.lossState1 = s.lossState2 = 0.0f;
    s.dcIn = s.dcOut = 0.0f;
    s.compression = 0.0f;
    s.hammerForce = 0.0f;
    s.maxCompression = 0.0f;
    s.forceAtMax = 0.0f;
    s.hammerVelocity = i == 0 ? hammerSpeed : 0.96f * hammerSpeed;
    if (!prepared) {
      silenceString(s);
      continue;
    }
    const NoteModel& m = bank->models[note][i];

    s.allpassCount = std::clamp(m.allpassCount, 0, kMaxAllpassSections);
    for (int j = 0; j < s.allpassCount; ++j) s.allpass[j] = m.allpass[j];
    // The brightness pole is not the pole the loop was designed for: keep the fundamental's
    // decay and retune, so that the brightness control changes the tone, not the sustain or
    // the pitch.
    const LoopLoss loss = brightnessLossFilter(m, clampf(brightnessScale * m.lossPole, 0.0f, 0.999f), renderRate);
    s.brightnessPole = loss.pole;
    s.lossGain = loss.gain;
    const LoopRetune tuned = retuneForLossPole(m, s.brightnessPole, renderRate);
    if (s.allpassCount > 0) s.allpass[s.allpassCount - 1] = tuned.tuning;
    const int32_t delayA = tuned.loopDelay / 2;
    const int32_t delayB = tuned.loopDelay - delayA;
    s.railALength = delayA;
    s.railBLength = delayB;
    // The taps follow the live strike point, not the model's default ones.
    s.tapA = std::max(1, static_cast<int32_t>(std::lround(static_cast<float>(delayA) * beta)));
    s.tapB = std::max(1, static_cast<int32_t>(std::lround(static_cast<float>(delayB) * (1.0f - beta))));
    // The same quarter-of-the-period-loss pole the string design assumes for this decay.
    s.decayPole = decayPoleFor(m.f0, noteDecay * y * layout.weight[i], renderRate);

    // Rails longer than the capacity reserved at reset cannot be played without allocating.
    if (!s.railA.clearTo(static_cast<size_t>(std::max(0, delayA))) ||
        !s.railB.clearTo(static_cast<size_t>(std::max(0, delayB)))) {
      silenceString(s);
    }
  }

  // Felt hammer: heavier and softer in the bass, stiffer (lower exponent) in the treble.
  // The hammer runs in per-sample steps, so its mass is in per-sample units too: it grows
  // with the rate. Then the hammer's momentum, the contact time in seconds and the
  // stiffness below come out the same at every rate, and so do the note's level and tone
  // (with a fixed mass a note lost 6 dB per doubling of the rate). The figures are 48 kHz's.
  const float n = static_cast<float>(note);
  hammerMass = ((n - 21.0f) * 320.0f / 87.0f + 280.0f) / 3.0f * (fs / kReferenceRate);
  feltExponent = clampf((69.0f - n) * 1.3f / 48.0f + 2.2f, 2.2f, 3.5f);
  feltUnloadExponent = 2.5f * feltExponent;
  {
    const float p = feltExponent;
    const float mass = hammerMass;
    const float xc = std::sqrt(p * (p + 1.0f) * mass * (fs / fundamentalHz) * beta * (1.0f - beta) / 32.0f);
    feltStiffness = (p + 1.0f) * mass / (2.0f * std::pow(xc, p + 1.0f));
  }

  dampedReflection = std::pow(10.0f, -3.0f / (fundamentalHz * 0.22f));
  nutReflection = 1.0f;
  damperRampLeft = 0;
  damperRampLength = static_cast<int32_t>(fs * 0.015f);

  damperOpen = 1.0f;
  exciterDc = 0.0f;
  damperOpenCoef = 1.0f - std::exp(-1.0f / (0.01f * fs));
  exciterDcCoef = 1.0f - std::exp(-6.2831855f * 220.0f / fs);
}

void Voice::beginRelease() noexcept {
  const float rf = releaseFactor.load(std::memory_order_relaxed);
  if (fusionActive) {
    const float r = clampf(0.25f / std::max(0.1f, rf), 0.02f, 1.0f);
    fusion.release(r);
  }
  dampedReflection = std::pow(10.0f, -3.0f / (fundamentalHz * 0.22f));
  // The release setting decides how fast the damper felt lands: 15 ms at factor 1.
  damperRampLength = damperRampLeft =
      std::max(1, static_cast<int32_t>(renderRate * 0.015f * rf));
}

void Voice::updateToneBypass(float fc) noexcept {
  const float fs = renderRate;
  const float h = fs * 0.5f;
  if (fs <= 0.0f) {
    filterBypass = 0;
  } else if (fc >= 0.99f * h) {
    filterBypass = 1;
  } else if (fc < 0.95f * h) {
    if (filterBypass) {
      // Stale state from before the bypass would click when the filters come back.
      toneFilterL.clearMemories();
      toneFilterR.clearMemories();
    }
    filterBypass = 0;
  }
}

}  // namespace oblanto
