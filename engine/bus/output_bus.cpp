#include "engine/bus/output_bus.h"
#include "engine/dsp/one_pole.h"

#include <algorithm>
#include <cmath>

namespace oblanto {
namespace {

// Freeverb tunings in samples at 44.1 kHz; the second side adds a fixed spread.
constexpr int kCombTuning[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr int kAllpassTuning[4] = {556, 441, 341, 225};
constexpr float kStereoSpread = 23.0f;
constexpr float kAllpassFeedback = 0.5f;

// A delay line never shorter than one sample, so a degenerate rate cannot index an empty line.
int lineLength(float samples) noexcept {
  const int len = static_cast<int>(samples);
  return len < 1 ? 1 : len;
}

void resizeCleared(std::vector<float>& buffer, int length) {
  buffer.assign(static_cast<size_t>(length), 0.0f);
}

}  // namespace

void RightChannelSmear::prepare(float fs) noexcept {
  // 1/48000 s in samples at fs, within what the history holds.
  double d = fs > 0.0f ? static_cast<double>(fs) / 48000.0 : 1.0;
  d = std::clamp(d, 0.0, static_cast<double>(kHistory - 2));
  whole_ = static_cast<int>(d);
  frac_ = static_cast<float>(d - whole_);
  clear();
}

void RightChannelSmear::clear() noexcept {
  for (float& h : history_) h = 0.0f;
  pos_ = 0;
}

float RightChannelSmear::process(float x) noexcept {
  history_[pos_] = x;
  const int a = (pos_ - whole_ + kHistory) % kHistory;
  float delayed = history_[a];
  if (frac_ != 0.0f) {
    const float b = history_[(a - 1 + kHistory) % kHistory];
    delayed += (b - delayed) * frac_;
  }
  pos_ = (pos_ + 1) % kHistory;
  return 0.15f * delayed + 0.85f * x;
}

void OutputBus::prepare(float fs) {
  sampleRate = fs;
  ReverbNetwork& net = network;

  net.dcCoef = cornerPole(kWetDcCornerHz, fs);
  net.sendCoef = cornerFollowFactor(kSendCornerHz, fs);
  net.mixCoef = followFactor(kMixGlideSeconds, fs);
  net.bloomDecay = static_cast<float>(std::pow(0.9993, 48000.0 / static_cast<double>(fs)));
  rightSmear.prepare(fs);
  net.send1 = net.send2 = 0.0f;
  net.dcInA = net.dcInB = net.dcOutA = net.dcOutB = 0.0f;

  const float a = fs * 2.2675737e-5f;  // fs / 44100
  for (int i = 0; i < 8; ++i) {
    const float t = static_cast<float>(kCombTuning[i]) * a;
    resizeCleared(net.combs[i].buffer, lineLength(t));
    resizeCleared(net.combs[i + 8].buffer, lineLength(t + kStereoSpread));
  }
  for (int j = 0; j < 4; ++j) {
    const float u = static_cast<float>(kAllpassTuning[j]) * a;
    resizeCleared(net.allpasses[j].buffer, lineLength(u));
    resizeCleared(net.allpasses[j + 4].buffer, lineLength(u + kStereoSpread));
  }

  update();
  net.wet1 = net.wet1Target;
  net.wet2 = net.wet2Target;
  net.dry = net.dryTarget;
  clearMemories();
  resetLimiter();
}

void OutputBus::resetLimiter() noexcept {
  const float fs = sampleRate;
  limAttack = glideFactor(kLimiterAttackSeconds, fs);
  limRelease = glideFactor(kLimiterReleaseSeconds, fs);
  limHoldLength = 0.12f * fs;
  limEnvelope = 0.0f;
  limHold = 0.0f;
  limGain = 1.0f;
  for (int i = 0; i < kLimiterLookahead; ++i) limDelayL[i] = limDelayR[i] = 0.0f;
  limDelayPos = 0;
}

void OutputBus::update() noexcept {
  ReverbNetwork& net = network;
  net.wet1Target = net.wet * (net.width * 0.5f + 0.5f);
  net.wet2Target = (1.0f - net.width) * 0.5f * net.wet;
  const float feedback = clampf(net.roomSize * 0.28f + 0.7f, 0.0f, 1.0f);
  const float damp1 = net.damp * 0.4f;
  const float damp2 = 1.0f - net.damp * 0.4f;
  for (ReverbComb& c : net.combs) {
    c.feedback = feedback;
    c.damp1 = damp1;
    c.damp2 = damp2;
  }
}

void OutputBus::setWet(float x) noexcept {
  // A non-number setting would poison the gliding mix gains for good; keep the mix as it is.
  if (std::isnan(x)) return;
  network.wet = clampf(x, 0.0f, 1.0f) * 3.0f;
  update();
  network.dryTarget = clampf(1.0f - x, 0.0f, 1.0f) * 2.0f;
  update();
}

void OutputBus::applyPreset(const BusPreset& row) noexcept {
  const float fs = sampleRate;

  if (row.lowGainDb > 0.0f) {
    designLowShelf(eqLowL, fs, row.lowFreq, row.lowGainDb);
    designLowShelf(eqLowR, fs, row.lowFreq, row.lowGainDb);
  } else {
    designHighPass(eqLowL, fs, row.lowFreq, 0.707f);
    designHighPass(eqLowR, fs, row.lowFreq, 0.707f);
  }
  designPeak(eqMidL, fs, row.midFreq, row.midGainDb, 1.0f);
  designPeak(eqMidR, fs, row.midFreq, row.midGainDb, 1.0f);
  if (row.highGainDb > 0.0f) {
    designHighShelf(eqHighL, fs, row.highFreq, row.highGainDb);
    designHighShelf(eqHighR, fs, row.highFreq, row.highGainDb);
  } else {
    designLowPass(eqHighL, fs, row.highFreq, 0.707f);
    designLowPass(eqHighR, fs, row.highFreq, 0.707f);
  }

  compRatio = row.compRatio;
  compThreshold = std::pow(10.0f, row.compThresholdDb / 20.0f);
  compAttack = std::exp(-1.0f / (row.compAttackMs * 0.001f * fs));
  compRelease = std::exp(-1.0f / (row.compReleaseMs * 0.001f * fs));

  ReverbNetwork& net = network;
  net.roomSize = clampf(clampf(row.room / 10.0f, 0.1f, 1.0f), 0.0f, 1.0f);
  update();
  net.damp = clampf(row.damp, 0.0f, 1.0f);
  update();
  net.wet = clampf(row.wet, 0.0f, 1.0f) * 3.0f;
  update();
  net.dryTarget = clampf(1.0f - row.wet, 0.0f, 1.0f) * 2.0f;
  update();
  net.width = clampf(row.width, 0.0f, 1.0f);
  update();
  rightSmooth = row.rightSmooth;
}

void OutputBus::clearMemories() noexcept {
  ReverbNetwork& net = network;
  for (ReverbComb& c : net.combs) {
    for (float& v : c.buffer) v = 0.0f;
    c.pos = 0;
    c.filterState = 0.0f;
  }
  for (ReverbAllpass& ap : net.allpasses) {
    for (float& v : ap.buffer) v = 0.0f;
    ap.pos = 0;
  }
  net.send1 = net.send2 = 0.0f;
}

void OutputBus::clearToneAndDynamics() noexcept {
  eqLowL.clearMemories();
  eqLowR.clearMemories();
  eqMidL.clearMemories();
  eqMidR.clearMemories();
  eqHighL.clearMemories();
  eqHighR.clearMemories();
  compGain = 1.0f;
  limGain = 1.0f;
  for (int i = 0; i < kLimiterLookahead; ++i) limDelayL[i] = limDelayR[i] = 0.0f;
}

void OutputBus::processBus(float* left, float* right, int n) noexcept {
  if (left == nullptr || right == nullptr || n <= 0) return;

  // Pass 1: tone EQ and peak compressor.
  // The tone EQ, each section over the whole block in turn.
  for (Biquad* section : {&eqLowL, &eqMidL, &eqHighL}) processBiquadRun(*section, left, n);
  for (Biquad* section : {&eqLowR, &eqMidR, &eqHighR}) processBiquadRun(*section, right, n);
  for (int i = 0; i < n; ++i) {
    const float l = left[i];
    const float r = right[i];
    const float p = std::fmax(std::fabs(l), std::fabs(r));
    float target = 1.0f;
    float k = compRelease;
    if (p > compThreshold) {
      const float overDb = 20.0f * std::log10(p / compThreshold);
      target = std::pow(10.0f, -(overDb * (1.0f - 1.0f / compRatio)) / 20.0f);
      k = compAttack;
    }
    compGain = target + (compGain - target) * k;
    left[i] = compGain * l;
    const float rc = compGain * r;
    if (rightSmooth > 0.0f) {
      right[i] = rightSmear.process(rc);
    } else {
      right[i] = rc;
    }
  }

  // Pass 2: reverb network and dry/wet mix.
  ReverbNetwork& net = network;
  for (int i = 0; i < n; ++i) {
    const float x = (left[i] + right[i]) * 0.015f;
    net.send1 += (x - net.send1) * net.sendCoef;
    net.send2 += (net.send1 - net.send2) * net.sendCoef;
    const float s = net.send2;

    float sideA = 0.0f;
    float sideB = 0.0f;
    for (int c = 0; c < 16; ++c) {
      ReverbComb& comb = net.combs[c];
      const float o = comb.buffer[comb.pos];
      float state = comb.damp1 * comb.filterState + comb.damp2 * o;
      if (std::fabs(state) < 1e-20f) state = 0.0f;
      comb.filterState = state;
      comb.buffer[comb.pos] = state * comb.feedback + s;
      if (++comb.pos >= static_cast<int32_t>(comb.buffer.size())) comb.pos = 0;
      if (c < 8) {
        sideA += o;
      } else {
        sideB += o;
      }
    }

    for (int a = 0; a < 8; ++a) {
      ReverbAllpass& ap = net.allpasses[a];
      float& v = a < 4 ? sideA : sideB;
      const float o = ap.buffer[ap.pos];
      ap.buffer[ap.pos] = v + kAllpassFeedback * o;
      v = o - v;
      if (++ap.pos >= static_cast<int32_t>(ap.buffer.size())) ap.pos = 0;
    }

    const float yA = sideA - net.dcInA + net.dcCoef * net.dcOutA;
    net.dcInA = sideA;
    net.dcOutA = yA;
    const float yB = sideB - net.dcInB + net.dcCoef * net.dcOutB;
    net.dcInB = sideB;
    net.dcOutB = yB;

    const float beta = net.bloom;
    net.bloom *= net.bloomDecay;
    if (net.bloom < 0.001f) net.bloom = 0.0f;

    net.wet1 += (net.wet1Target - net.wet1) * net.mixCoef;
    net.wet2 += (net.wet2Target - net.wet2) * net.mixCoef;
    net.dry += (net.dryTarget - net.dry) * net.mixCoef;

    const float boost = 1.0f + beta;
    left[i] = boost * (net.wet1 * yA + net.wet2 * yB) + net.dry * left[i];
    right[i] = boost * (net.wet1 * yB + net.wet2 * yA) + net.dry * right[i];
  }

  // Pass 3: look-ahead peak limiter; the output is the input of 144 samples ago.
  for (int i = 0; i < n; ++i) {
    const float p = std::fmax(std::fabs(left[i]), std::fabs(right[i]));
    if (p >= limEnvelope) {
      limHold = limHoldLength;
      limEnvelope = p;
    } else if (limHold > 0.0f) {
      limHold -= 1.0f;
    } else {
      limEnvelope += (p - limEnvelope) * limRelease;
    }
    const float target = limEnvelope > limCeiling ? limCeiling / limEnvelope : 1.0f;
    limGain = target + (limGain - target) * (limGain > target ? limAttack : limRelease);

    const float dL = limDelayL[limDelayPos];
    const float dR = limDelayR[limDelayPos];
    limDelayL[limDelayPos] = left[i];
    limDelayR[limDelayPos] = right[i];
    limDelayPos = limDelayPos + 1 >= kLimiterLookahead ? 0 : limDelayPos + 1;
    left[i] = dL * limGain;
    right[i] = dR * limGain;
  }
}

}  // namespace oblanto
