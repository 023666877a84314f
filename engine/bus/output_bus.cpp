#include "engine/bus/output_bus.h"
#include "engine/dsp/float4.h"
#include "engine/dsp/one_pole.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

namespace {

// The bus works through a block this many frames at a time: a chunk is never longer than the
// shortest delay line, so within one no line reads a sample the same chunk wrote.
constexpr int kBusChunk = 64;
static_assert(kBusChunk <= RightChannelSmear::kMaxChunk);
constexpr int kCombsPerSide = 8;
constexpr int kAllpassesPerSide = 4;

// max(|a|, |b|) as std::fmax gives it (a NaN loses to a number), without the library call.
inline float largerMagnitude(float a, float b) noexcept {
  const float x = std::fabs(a);
  const float y = std::fabs(b);
  return (x < y || x != x) ? y : x;
}

// One tone-EQ band of both channels in two SSE lanes (left, right; the other two idle): each
// lane is that channel's section, coefficients and memories, stepped as the plain section.
struct StereoSection {
  Float4 b0, b1, b2, a1, a2, x1, x2, y1, y2;

  StereoSection(const Biquad& l, const Biquad& r) noexcept
      : b0{l.b0, r.b0, 0.0f, 0.0f}, b1{l.b1, r.b1, 0.0f, 0.0f}, b2{l.b2, r.b2, 0.0f, 0.0f},
        a1{l.a1, r.a1, 0.0f, 0.0f}, a2{l.a2, r.a2, 0.0f, 0.0f}, x1{l.x1, r.x1, 0.0f, 0.0f},
        x2{l.x2, r.x2, 0.0f, 0.0f}, y1{l.y1, r.y1, 0.0f, 0.0f}, y2{l.y2, r.y2, 0.0f, 0.0f} {}

  Float4 step(Float4 in) noexcept {
    const Float4 y = b0 * in + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = in;
    y2 = y1;
    y1 = y;
    return y;
  }

  void storeTo(Biquad& l, Biquad& r) const noexcept {
    l.x1 = x1[0];
    l.x2 = x2[0];
    l.y1 = y1[0];
    l.y2 = y2[0];
    r.x1 = x1[1];
    r.x2 = x2[1];
    r.y1 = y1[1];
    r.y2 = y2[1];
  }
};

// `frames` samples of a line from pos on: a pointer into the line where they lie in one
// piece, else copied into scratch.
const float* lineSpan(const std::vector<float>& line, int32_t pos, int frames, float* scratch) noexcept {
  const int32_t length = static_cast<int32_t>(line.size());
  const int first = length - pos;
  if (frames <= first) return line.data() + pos;
  std::memcpy(scratch, line.data() + pos, sizeof(float) * static_cast<size_t>(first));
  std::memcpy(scratch + first, line.data(), sizeof(float) * static_cast<size_t>(frames - first));
  return scratch;
}

// The sixteen combs over a chunk, four to a group of SSE lanes: each comb's damping filter
// (its own chain, a lane of one of four chains that run side by side), its line's writes, and
// each side's sum of what its combs read, comb after comb as the plain loop adds them.
void runCombs(ReverbComb* combs, const float* send, float* sideA, float* sideB, int frames) noexcept {
  constexpr int kCombs = 2 * kCombsPerSide;
  constexpr int kGroups = kCombs / 4;
  alignas(16) float scratch[kCombs][kBusChunk];
  alignas(16) float written[kCombs][kBusChunk];
  alignas(16) float lanesIn[kGroups][4 * kBusChunk];
  alignas(16) float lanesOut[kGroups][4 * kBusChunk];
  const float* read[kCombs];
  Float4 state[kGroups], damp1[kGroups], damp2[kGroups], feedback[kGroups];
  for (int c = 0; c < kCombs; ++c) {
    read[c] = lineSpan(combs[c].buffer, combs[c].pos, frames, scratch[c]);
    state[c / 4][c % 4] = combs[c].filterState;
    damp1[c / 4][c % 4] = combs[c].damp1;
    damp2[c / 4][c % 4] = combs[c].damp2;
    feedback[c / 4][c % 4] = combs[c].feedback;
  }
  for (int g = 0; g < kGroups; ++g) interleave4(read + 4 * g, frames, lanesIn[g]);

  using Int4 = int32_t __attribute__((vector_size(16)));
  const Int4 magnitude = {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
  const Float4 floor = broadcast4(1e-20f);
  for (int j = 0; j < frames; ++j) {
    const Float4 s = broadcast4(send[j]);
#pragma GCC unroll 4
    for (int g = 0; g < kGroups; ++g) {
      Float4 st = damp1[g] * state[g] + damp2[g] * load4(lanesIn[g] + 4 * j);
      const Float4 size = reinterpret_cast<Float4>(reinterpret_cast<Int4>(st) & magnitude);
      const Int4 tiny = size < floor;  // a NaN stays
      st = reinterpret_cast<Float4>(reinterpret_cast<Int4>(st) & ~tiny);
      state[g] = st;
      store4(lanesOut[g] + 4 * j, st * feedback[g] + s);
    }
  }

  // The sums before the writes: a comb writes where it read.
  for (int side = 0; side < 2; ++side) {
    const float* const* r = read + side * kCombsPerSide;
    float* out = side == 0 ? sideA : sideB;
    int j = 0;
    for (; j + 4 <= frames; j += 4) {
      Float4 acc = broadcast4(0.0f);
      for (int k = 0; k < kCombsPerSide; ++k) acc += load4(r[k] + j);
      store4(out + j, acc);
    }
    for (; j < frames; ++j) {
      float acc = 0.0f;
      for (int k = 0; k < kCombsPerSide; ++k) acc += r[k][j];
      out[j] = acc;
    }
  }

  float* rows[kCombs];
  for (int c = 0; c < kCombs; ++c) {
    ReverbComb& comb = combs[c];
    comb.filterState = state[c / 4][c % 4];
    const int32_t length = static_cast<int32_t>(comb.buffer.size());
    rows[c] = frames <= length - comb.pos ? comb.buffer.data() + comb.pos : written[c];
  }
  for (int g = 0; g < kGroups; ++g) deinterleave4(lanesOut[g], frames, rows + 4 * g);
  for (int c = 0; c < kCombs; ++c) {
    ReverbComb& comb = combs[c];
    const int32_t length = static_cast<int32_t>(comb.buffer.size());
    if (rows[c] == written[c]) {
      const int first = length - comb.pos;
      std::memcpy(comb.buffer.data() + comb.pos, written[c], sizeof(float) * static_cast<size_t>(first));
      std::memcpy(comb.buffer.data(), written[c] + first, sizeof(float) * static_cast<size_t>(frames - first));
    }
    comb.pos += frames;
    if (comb.pos >= length) comb.pos -= length;
  }
}

// One all-pass over a chunk, in place on v.
void runAllpass(ReverbAllpass& ap, float* v, int frames) noexcept {
  const Float4 half = {kAllpassFeedback, kAllpassFeedback, kAllpassFeedback, kAllpassFeedback};
  const int32_t length = static_cast<int32_t>(ap.buffer.size());
  int32_t pos = ap.pos;
  int j = 0;
  while (j < frames) {
    const int run = std::min(frames - j, length - pos);
    float* line = ap.buffer.data() + pos;
    float* x = v + j;
    int t = 0;
    for (; t + 4 <= run; t += 4) {
      const Float4 o = load4(line + t);
      const Float4 in = load4(x + t);
      store4(line + t, in + half * o);
      store4(x + t, o - in);
    }
    for (; t < run; ++t) {
      const float o = line[t];
      const float in = x[t];
      line[t] = in + kAllpassFeedback * o;
      x[t] = o - in;
    }
    pos += run;
    if (pos >= length) pos = 0;
    j += run;
  }
  ap.pos = pos;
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

void RightChannelSmear::processChunk(float* x, int n) noexcept {
  // row[0..kHistory-1]: the inputs before the chunk, oldest first (the ring from pos_ on);
  // row[kHistory + i]: x[i].
  float row[kHistory + kMaxChunk];
  for (int j = 0; j < kHistory; ++j) row[j] = history_[(pos_ + j) % kHistory];
  for (int i = 0; i < n; ++i) row[kHistory + i] = x[i];
  const int whole = whole_;
  const float frac = frac_;
  if (frac != 0.0f) {
    for (int i = 0; i < n; ++i) {
      const int a = kHistory + i - whole;
      float delayed = row[a];
      delayed += (row[a - 1] - delayed) * frac;
      x[i] = 0.15f * delayed + 0.85f * row[kHistory + i];
    }
  } else {
    for (int i = 0; i < n; ++i) x[i] = 0.15f * row[kHistory + i - whole] + 0.85f * row[kHistory + i];
  }
  // The last kHistory inputs back into the ring, oldest at pos_ = 0.
  for (int j = 0; j < kHistory; ++j) history_[j] = row[n + j];
  pos_ = 0;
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

void OutputBus::clearAfterNonFinite() noexcept {
  clearMemories();
  clearToneAndDynamics();
  network.dcInA = network.dcInB = network.dcOutA = network.dcOutB = 0.0f;
  rightSmear.clear();
  limEnvelope = 0.0f;
  limHold = 0.0f;
  limDelayPos = 0;
}

void OutputBus::processBus(float* left, float* right, int n) noexcept {
  if (left == nullptr || right == nullptr || n <= 0) return;

  // The chunk: at most kBusChunk frames and never longer than the shortest delay line.
  ReverbNetwork& net = network;
  int chunk = kBusChunk;
  for (const ReverbComb& c : net.combs) chunk = std::min(chunk, static_cast<int>(c.buffer.size()));
  for (const ReverbAllpass& ap : net.allpasses) chunk = std::min(chunk, static_cast<int>(ap.buffer.size()));
  if (chunk < 1) return;  // not prepared

  for (int start = 0; start < n; start += chunk) {
    const int m = std::min(chunk, n - start);
    processChunk(left + start, right + start, m);
  }
}

void OutputBus::processChunk(float* left, float* right, int n) noexcept {
  // Pass 1: tone EQ and peak compressor. The three bands sample by sample, both channels of a
  // band in one register, their memories in locals (the bands' chains overlap from one
  // sample to the next).
  {
    StereoSection low(eqLowL, eqLowR), mid(eqMidL, eqMidR), high(eqHighL, eqHighR);
    for (int i = 0; i < n; ++i) {
      const Float4 y = high.step(mid.step(low.step(Float4{left[i], right[i], 0.0f, 0.0f})));
      left[i] = y[0];
      right[i] = y[1];
    }
    low.storeTo(eqLowL, eqLowR);
    mid.storeTo(eqMidL, eqMidR);
    high.storeTo(eqHighL, eqHighR);
  }
  {
    float gain = compGain;
    const float threshold = compThreshold, ratio = compRatio, attack = compAttack, release = compRelease;
    const bool smear = rightSmooth > 0.0f;
    for (int i = 0; i < n; ++i) {
      const float l = left[i];
      const float r = right[i];
      const float p = largerMagnitude(l, r);
      float target = 1.0f;
      float k = release;
      if (p > threshold) {
        const float overDb = 20.0f * std::log10(p / threshold);
        target = std::pow(10.0f, -(overDb * (1.0f - 1.0f / ratio)) / 20.0f);
        k = attack;
      }
      gain = target + (gain - target) * k;
      left[i] = gain * l;
      right[i] = gain * r;
    }
    compGain = gain;
    if (smear) rightSmear.processChunk(right, n);
  }

  // Pass 2: reverb network and dry/wet mix.
  ReverbNetwork& net = network;
  float send[kBusChunk];
  {
    float send1 = net.send1, send2 = net.send2;
    const float sendCoef = net.sendCoef;
    for (int i = 0; i < n; ++i) {
      const float x = (left[i] + right[i]) * 0.015f;
      send1 += (x - send1) * sendCoef;
      send2 += (send1 - send2) * sendCoef;
      send[i] = send2;
    }
    net.send1 = send1;
    net.send2 = send2;
  }

  float sideA[kBusChunk], sideB[kBusChunk];
  runCombs(net.combs, send, sideA, sideB, n);
  for (int a = 0; a < kAllpassesPerSide; ++a) runAllpass(net.allpasses[a], sideA, n);
  for (int a = 0; a < kAllpassesPerSide; ++a) runAllpass(net.allpasses[kAllpassesPerSide + a], sideB, n);

  {
    float dcInA = net.dcInA, dcOutA = net.dcOutA, dcInB = net.dcInB, dcOutB = net.dcOutB;
    float bloom = net.bloom, wet1 = net.wet1, wet2 = net.wet2, dry = net.dry;
    const float dcCoef = net.dcCoef, bloomDecay = net.bloomDecay, mixCoef = net.mixCoef;
    const float wet1Target = net.wet1Target, wet2Target = net.wet2Target, dryTarget = net.dryTarget;
    for (int i = 0; i < n; ++i) {
      const float a = sideA[i];
      const float b = sideB[i];
      const float yA = a - dcInA + dcCoef * dcOutA;
      dcInA = a;
      dcOutA = yA;
      const float yB = b - dcInB + dcCoef * dcOutB;
      dcInB = b;
      dcOutB = yB;

      const float beta = bloom;
      bloom *= bloomDecay;
      if (bloom < 0.001f) bloom = 0.0f;

      wet1 += (wet1Target - wet1) * mixCoef;
      wet2 += (wet2Target - wet2) * mixCoef;
      dry += (dryTarget - dry) * mixCoef;

      const float boost = 1.0f + beta;
      left[i] = boost * (wet1 * yA + wet2 * yB) + dry * left[i];
      right[i] = boost * (wet1 * yB + wet2 * yA) + dry * right[i];
    }
    net.dcInA = dcInA;
    net.dcOutA = dcOutA;
    net.dcInB = dcInB;
    net.dcOutB = dcOutB;
    net.bloom = bloom;
    net.wet1 = wet1;
    net.wet2 = wet2;
    net.dry = dry;
  }

  // Pass 3: look-ahead peak limiter; the output is the input of 144 samples ago.
  float envelope = limEnvelope, hold = limHold, gain = limGain;
  const float ceiling = limCeiling, holdLength = limHoldLength, attack = limAttack, release = limRelease;
  int32_t pos = limDelayPos;
  for (int i = 0; i < n; ++i) {
    const float p = largerMagnitude(left[i], right[i]);
    if (p >= envelope) {
      hold = holdLength;
      envelope = p;
    } else if (hold > 0.0f) {
      hold -= 1.0f;
    } else {
      envelope += (p - envelope) * release;
    }
    const float target = envelope > ceiling ? ceiling / envelope : 1.0f;
    gain = target + (gain - target) * (gain > target ? attack : release);

    const float dL = limDelayL[pos];
    const float dR = limDelayR[pos];
    limDelayL[pos] = left[i];
    limDelayR[pos] = right[i];
    pos = pos + 1 >= kLimiterLookahead ? 0 : pos + 1;
    left[i] = dL * gain;
    right[i] = dR * gain;
  }
  limEnvelope = envelope;
  limHold = hold;
  limGain = gain;
  limDelayPos = pos;
}

}  // namespace oblanto
