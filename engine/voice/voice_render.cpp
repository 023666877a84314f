#include <cmath>
#include <cstdint>

#include "engine/attack/attack_layer.h"
#include "engine/voice/voice.h"

// The per-sample sound of one voice: waveguide strings struck by a felt hammer, the body
// modes they drive, the attack attack layer, tone filters, DC blocker and gains.
namespace oblanto {
namespace {

// Values that stay fixed over one render call, so that the sample loop multiplies instead
// of dividing and reads each shared field once.
struct RenderConstants {
  float invFs;          // 1/fs: age step
  float attackStep;     // 1/(0.002·fs): 2 ms attack ramp
  float outDcCoef;      // 20 Hz output DC blocker
  float loopDcCoef;     // 1 Hz loop DC blocker
  float invGainDivisor; // 1/((0.002·f/261.6 + 1)·(0.3·brightness + 0.7))
  float invHammerMass;
  float stringNorm;     // 1/√stringCount for two or three strings
  float fusionAmount;   // KS fusion amount applied to the exciter input
  bool pedalDown;
};

RenderConstants renderConstants(const Voice& v) noexcept {
  RenderConstants k;
  const float fs = v.renderRate;
  k.invFs = 1.0f / fs;
  k.attackStep = 1.0f / (0.002f * fs);
  k.outDcCoef = 1.0f - 125.66371f / fs;
  k.loopDcCoef = 1.0f - 6.2831855f * 1.0f / fs;
  const float f = 440.0f * std::pow(2.0f, (static_cast<float>(v.note) - 69.0f) / 12.0f);
  const float b = v.brightness.load(std::memory_order_relaxed);
  k.invGainDivisor = 1.0f / ((0.002f * f / 261.6f + 1.0f) * (0.3f * b + 0.7f));
  k.invHammerMass = 1.0f / v.hammerMass;
  k.stringNorm = v.stringCount >= 2 ? 1.0f / std::sqrt(static_cast<float>(v.stringCount)) : 1.0f;
  // The exciter enters the strings every sample, and a string sums what enters it over its
  // period: so that the exciter sounds as loud at every rate, it enters in 48 kHz's measure.
  k.fusionAmount = (v.fusionAmountPtr != nullptr ? *v.fusionAmountPtr : 0.0002f) * (kReferenceRate / fs);
  k.pedalDown = v.pedalDownPtr != nullptr && *v.pedalDownPtr != 0;
  return k;
}

// The body modes one sample runs, in table order, split at the voice's cap (1500 Hz, higher
// for high notes). During the first 0.2 s of a note every mode takes the string sum as input.
// After that only the modes up to the cap do; the input of the others fades out over 10 ms,
// they ring out, and each leaves the loop once it has rung down to nothing, which is where
// the saving comes from. (Freezing them, or cutting their input in one sample, would step the
// bank's output while they still ring: a broadband tick 0.2 s into every note.) Built once
// per render call so that the sample loop does not walk past the silent modes.
struct BodyModeLists {
  int16_t low[kMaxBodyModes];
  int16_t high[kMaxBodyModes];
  int lowCount = 0;
  int highCount = 0;
};

inline bool bodyModeRungOut(const Voice& v, int k) noexcept {
  return std::fabs(v.bodyGain[k]) * (std::fabs(v.bodyY1[k]) + std::fabs(v.bodyY2[k])) < kBodyModeNegligible;
}

void buildBodyModeLists(Voice& v, BodyModeLists& lists) noexcept {
  int m = v.bodyModeLimit;
  if (m <= 0 || m >= v.bodyModeCount) m = v.bodyModeCount;
  if (m > kMaxBodyModes) m = kMaxBodyModes;
  const bool capped = v.ageSeconds > kBodyModeCapSeconds + kBodyModeCapFadeSeconds;
  lists.lowCount = lists.highCount = 0;
  for (int k = 0; k < m; ++k) {
    if (!(v.bodyFreq[k] > v.bodyCapHz)) {
      lists.low[lists.lowCount++] = static_cast<int16_t>(k);
    } else if (!capped || !bodyModeRungOut(v, k)) {
      lists.high[lists.highCount++] = static_cast<int16_t>(k);
    } else {
      v.bodyY1[k] = v.bodyY2[k] = 0.0f;  // rung out: it stays silent until the next note
    }
  }
}

// Resonator k driven by the bank's differenced input x: y = x + a1·y1 − a2·y2, poles at r·e^{±jw}.
inline float bodyModeStep(Voice& v, int k, float x) noexcept {
  const float y = x + v.bodyA1[k] * v.bodyY1[k] - v.bodyA2[k] * v.bodyY2[k];
  v.bodyY2[k] = v.bodyY1[k];
  v.bodyY1[k] = y;
  return y * v.bodyGain[k];
}

// The share of the bank's input that the modes above the cap take at this age: 1 for the
// first 0.2 s, then a raised-cosine fade to 0 over 10 ms.
inline float highModeInputShare(float age) noexcept {
  if (!(age > kBodyModeCapSeconds)) return 1.0f;
  const float t = (age - kBodyModeCapSeconds) * (1.0f / kBodyModeCapFadeSeconds);
  return t >= 1.0f ? 0.0f : 0.5f + 0.5f * std::cos(3.14159265f * t);
}

inline float bodyStep(Voice& v, float input, const BodyModeLists& lists) noexcept {
  const float x = input - v.bodyIn2;  // zeros at DC and Nyquist, shared by every mode
  v.bodyIn2 = v.bodyIn1;
  v.bodyIn1 = input;
  float out = 0.0f;
  for (int j = 0; j < lists.lowCount; ++j) out += bodyModeStep(v, lists.low[j], x);
  const float highInput = highModeInputShare(v.ageSeconds) * x;
  for (int j = 0; j < lists.highCount; ++j) out += bodyModeStep(v, lists.high[j], highInput);
  return out;
}

inline float stringStep(Voice& v, int i, const RenderConstants& k) noexcept {
  StringLoop& s = v.stringLoops[i];
  const int32_t lenA = s.railALength;
  const int32_t lenB = s.railBLength;
  if (lenA <= 0 || lenB <= 0 || s.railA.size() < static_cast<size_t>(lenA) ||
      s.railB.size() < static_cast<size_t>(lenB)) {
    return 0.0f;
  }
  float* const railA = s.railA.data();
  float* const railB = s.railB.data();

  const float a = railA[s.railAPos];
  const float b = railB[s.railBPos];

  // Dispersion: a chain of first-order allpasses.
  float x = a;
  const int n = s.allpassCount;
  for (int j = 0; j < n; ++j) {
    const float c = s.allpass[j];
    const float y = c * x + s.allpassState[j];
    s.allpassState[j] = x - c * y;
    x = y;
  }

  // Brightness and decay low-passes, then the loop DC blocker.
  s.lossState1 = (1.0f - s.brightnessPole) * s.lossGain * x + s.brightnessPole * s.lossState1;
  s.lossState2 = (1.0f - s.decayPole) * s.lossState1 + s.decayPole * s.lossState2;
  const float d = s.lossState2 - s.dcIn + k.loopDcCoef * s.dcOut;
  s.dcIn = s.lossState2;
  s.dcOut = d;

  // Bridge end into rail B, far end back into rail A with the sign inverted.
  const float v0 = -v.nutReflection * d;
  railB[s.railBPos] = v0;
  if (++s.railBPos >= lenB) s.railBPos = 0;
  railA[s.railAPos] = -b;
  if (++s.railAPos >= lenA) s.railAPos = 0;

  const float out = a - v0;

  // String velocity at the strike point.
  int32_t ia = s.railAPos - s.tapA;
  if (ia < 0) ia += lenA;
  int32_t ib = s.railBPos - s.tapB;
  if (ib < 0) ib += lenB;
  const float vs = railA[ia] + railB[ib];

  // Felt hammer in eight sub-steps; the power laws run only while the felt is compressed.
  float forceSum = 0.0f;
  for (int step = 0; step < 8; ++step) {
    const float vh = s.hammerVelocity;
    s.compression += (vh - (0.5f * s.hammerForce + vs)) * 0.125f;
    float f;
    if (s.compression <= 0.0f) {
      s.maxCompression = 0.0f;
      s.forceAtMax = 0.0f;
      f = 0.0f;
    } else if (s.compression >= s.maxCompression) {
      s.maxCompression = s.compression;
      f = std::pow(s.compression, v.feltExponent) * v.feltStiffness;
      s.forceAtMax = f;
    } else if (s.maxCompression > 1e-12f) {
      // The felt relaxes along a steeper curve than it was loaded.
      f = std::pow(s.compression / s.maxCompression, v.feltUnloadExponent) * s.forceAtMax;
    } else {
      f = std::pow(s.compression, v.feltExponent) * v.feltStiffness;
    }
    s.hammerForce = f;
    forceSum += f;
    if (f != 0.0f) s.hammerVelocity = vh - 0.125f * f * k.invHammerMass;
  }

  // Hammer force and the key exciter both enter at the strike point, on both rails.
  const float e =
      v.sympatheticBlock != nullptr ? k.fusionAmount * v.exciterSample * v.damperOpen : 0.0f;
  const float inject = forceSum * 0.125f * 0.5f + e;
  railA[ia] += inject;
  railB[ib] += inject;

  // Damper landing, shared by all strings of the voice.
  if (i == 0 && v.damperRampLeft > 0) {
    v.nutReflection = v.dampedReflection + (v.nutReflection - v.dampedReflection) *
                                               static_cast<float>(v.damperRampLeft) /
                                               static_cast<float>(v.damperRampLength + 1);
    v.damperRampLeft -= 1;
    if (v.damperRampLeft <= 0) v.nutReflection = v.dampedReflection;
  }
  return out;
}

inline void sampleStep(Voice& v, const RenderConstants& k, const BodyModeLists& modes, float& left,
                       float& right) noexcept {
  const bool open = v.keyHeld != 0 || k.pedalDown;
  if (v.sympatheticBlock != nullptr) {
    const float s = v.sympatheticBlock[v.sympatheticReadPos];
    v.sympatheticReadPos += 1;
    v.damperOpen += ((open ? 1.0f : 0.0f) - v.damperOpen) * v.damperOpenCoef;
    v.exciterDc += (s - v.exciterDc) * v.exciterDcCoef;
    v.exciterSample = s - v.exciterDc;
  } else {
    v.exciterSample = 0.0f;
  }

  if (v.attackRamp < 1.0f) {
    v.attackRamp += k.attackStep;
    if (v.attackRamp > 1.0f) v.attackRamp = 1.0f;
  }
  const float u = v.attackRamp * v.velocityCurve * v.currentAmp;

  float sum = 0.0f;
  const int strings = v.stringCount < kStringsPerVoice ? v.stringCount : kStringsPerVoice;
  for (int i = 0; i < strings; ++i) sum += stringStep(v, i, k);
  if (strings >= 2) sum *= k.stringNorm;

  // Only the body's response goes on; the string sum is its input.
  const float body = bodyStep(v, sum, modes);

  const float w = v.registerGainSmoothed * v.outputGain * v.chordWeightSmoothed;
  float l = body * v.bodyLevel * v.outputScale * w * k.invGainDivisor;
  float r = 0.97f * l;

  if (v.fusionActive) {
    if (v.fusionFadeTime > v.ageSeconds) {
      // Attack layer alone for 18 ms, then an equal-power crossfade to the strings.
      const float o = v.fusion.nextSample();
      float t = (v.ageSeconds - 0.018f) / (v.fusionFadeTime - 0.018f);
      t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
      const float theta = t * 1.5707963f;
      const float fl = o * 0.726f * v.fusionGain * w;
      const float sn = std::sin(theta);
      const float cs = std::cos(theta);
      l = l * sn + fl * cs;
      r = r * sn + 0.97f * fl * cs;
    } else {
      v.fusionActive = 0;
      v.fusion.enabled = 0;
      v.fusion.loopCount = 0;
    }
  }

  float a = l * u;
  float b2 = r * u;
  if (!v.filterBypass) {
    a = processBiquad(v.toneFilterL, a);
    b2 = processBiquad(v.toneFilterR, b2);
  }
  v.sampleCounter += 1;

  const float yl = a - v.outDcInL + k.outDcCoef * v.outDcOutL;
  v.outDcInL = a;
  v.outDcOutL = yl;
  const float yr = b2 - v.outDcInR + k.outDcCoef * v.outDcOutR;
  v.outDcInR = b2;
  v.outDcOutR = yr;

  v.ageSeconds += k.invFs;

  v.registerGainSmoothed = v.registerGain + (v.registerGainSmoothed - v.registerGain) * v.weightSmoothCoef;
  v.chordWeightSmoothed = v.chordWeight + (v.chordWeightSmoothed - v.chordWeight) * v.weightSmoothCoef;

  v.outL = left = v.keyGain * yl;
  v.outR = right = v.keyGain * yr;
}

}  // namespace

float Voice::stringSample(int i) noexcept {
  if (i < 0 || i >= kStringsPerVoice) return 0.0f;
  return stringStep(*this, i, renderConstants(*this));
}

void Voice::voiceSample(float& left, float& right) noexcept {
  BodyModeLists modes;
  buildBodyModeLists(*this, modes);
  sampleStep(*this, renderConstants(*this), modes, left, right);
}

float Voice::bodyModesSample(float input) noexcept {
  const float x = input - bodyIn2;
  bodyIn2 = bodyIn1;
  bodyIn1 = input;
  const float share = highModeInputShare(ageSeconds);
  const bool capped = ageSeconds > kBodyModeCapSeconds + kBodyModeCapFadeSeconds;
  int m = bodyModeLimit;
  if (m <= 0 || m >= bodyModeCount) m = bodyModeCount;
  if (m > kMaxBodyModes) m = kMaxBodyModes;
  float out = 0.0f;
  for (int k = 0; k < m; ++k) {
    if (!(bodyFreq[k] > bodyCapHz)) {
      out += bodyModeStep(*this, k, x);
    } else if (!capped || !bodyModeRungOut(*this, k)) {
      out += bodyModeStep(*this, k, share * x);  // fades out, then rings out without input
    } else {
      bodyY1[k] = bodyY2[k] = 0.0f;
    }
  }
  return out;
}

void Voice::renderVoice(float* const* outputs, int channelCount, int frames) noexcept {
  sympatheticReadPos = 0;
  if (!active) return;
  const int c = channelCount > 1 ? channelCount : 1;
  const float invC = 1.0f / static_cast<float>(c);
  float* const outLeft = outputs[0];
  float* const outRight = c == 2 ? outputs[1] : nullptr;

  const RenderConstants k = renderConstants(*this);
  BodyModeLists modes;
  buildBodyModeLists(*this, modes);
  const float fs = renderRate;
  const float peakDecay = std::exp(-1.0f / (0.05f * fs));
  float l = 0.0f, r = 0.0f;

  if (stealFadeLeft > 0) {
    // A stolen note in a fade slot: a raised-cosine fade from where it was taken, whatever
    // the key or the pedal; then the slot is free again.
    const float invLength = 1.0f / static_cast<float>(stealFadeLength > 0 ? stealFadeLength : 1);
    for (int i = 0; i < frames && stealFadeLeft > 0; ++i) {
      const float t = static_cast<float>(stealFadeLeft) * invLength;  // 1 -> 0
      currentAmp = stealFadeFrom * (0.5f - 0.5f * std::cos(3.14159265f * t));
      sampleStep(*this, k, modes, l, r);
      outLeft[i] += l * invC;
      if (outRight != nullptr) outRight[i] += r * invC;
      --stealFadeLeft;
    }
    if (stealFadeLeft <= 0) {
      stealFadeLeft = 0;
      active = 0;
    }
    return;
  }

  if (keyHeld || k.pedalDown) {
    // Held: by the key, or by the pedal with an 8 s fade.
    const bool pedalHeld = k.pedalDown && !keyHeld;
    const float fade = std::exp(-1.0f / (8.0f * fs));
    if (pedalHeld) {
      pedalFade *= fade;
      currentAmp = pedalFade;
    } else {
      pedalFade = 1.0f;
      currentAmp = 1.0f;
    }
    for (int i = 0; i < frames; ++i) {
      if (pedalHeld) {
        pedalFade *= fade;
        currentAmp = pedalFade;
      }
      sampleStep(*this, k, modes, l, r);
      const float p = std::fabs(l) + std::fabs(r);
      if (p > peakFollower) {
        peakFollower = p;
      } else {
        peakFollower *= peakDecay;
      }
      if (!keyHeld && peakFollower < 1e-5f && ageSeconds > 0.5f) {
        active = 0;
        return;
      }
      outLeft[i] += l * invC;
      if (outRight != nullptr) outRight[i] += r * invC;
    }
    return;
  }

  // Released: the damper ends the note; the envelope only fades a stolen or exhausted one.
  if (envelope > 1e-4f) {
    const float releaseGainDecay = std::exp(-1.0f / (0.005f * fs));
    for (int i = 0; i < frames; ++i) {
      if (envelope < 0.01f && releaseGain > 0.0f) {
        releaseGain *= releaseGainDecay;
        if (releaseGain < 1e-4f) releaseGain = 0.0f;
      }
      currentAmp = envelope * releaseGain;
      sampleStep(*this, k, modes, l, r);
      outLeft[i] += l * invC;
      if (outRight != nullptr) outRight[i] += r * invC;
      const float p = std::fabs(l) + std::fabs(r);
      if (p > peakFollower) {
        peakFollower = p;
      } else {
        peakFollower *= peakDecay;
      }
      if (ageSeconds > 0.5f && peakFollower < 1e-5f) {
        active = 0;
        break;
      }
      envelope *= releaseDecay;
      if (envelope < 1e-4f || releaseGain <= 0.0f) {
        envelope = 0.0f;
        break;
      }
    }
  }
  if (envelope <= 0.001f) {
    envelope = 0.0f;
    active = 0;
  }
}

}  // namespace oblanto
