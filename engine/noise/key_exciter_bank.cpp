#include "engine/noise/key_exciter_bank.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/dsp/float4.h"
#include "engine/dsp/math.h"
#include "engine/dsp/xorshift.h"
#include "engine/noise/exciter_lanes.h"
#include "engine/strings/string_lanes.h"

namespace oblanto {
namespace {


// Pulse length: 3 ms, at least one sample.
int32_t pulseSamples(double fs) noexcept {
  return std::max<int32_t>(1, static_cast<int32_t>(fs * 0.003 + 0.5));
}

// Linear interpolation D samples behind the write index of a power-of-two ring.
float readEcho(const EchoRing& ring, double delay) noexcept {
  const int32_t length = static_cast<int32_t>(ring.data.size());
  double p = static_cast<double>(ring.writeIndex) - delay;
  while (p < 0.0) p += static_cast<double>(length);
  const int32_t i = static_cast<int32_t>(p);
  const float frac = static_cast<float>(p - static_cast<double>(i));
  const float a = ring.data[static_cast<size_t>(i & (length - 1))];
  const float b = ring.data[static_cast<size_t>((i + 1) & (length - 1))];
  return a + (b - a) * frac;
}

// The same read where the delay is a whole number of samples (whole ≥ 0): the sample itself,
// as the interpolation gives it with no fraction.
float readEchoWhole(const EchoRing& ring, int32_t whole) noexcept {
  const int32_t length = static_cast<int32_t>(ring.data.size());
  return ring.data[static_cast<size_t>((ring.writeIndex - whole) & (length - 1))];
}

// A delay that is a whole number of samples within the ring, else -1.
int32_t wholeDelay(double delay, int32_t length) noexcept {
  if (!(delay >= 0.0 && delay < static_cast<double>(length))) return -1;
  const auto whole = static_cast<int32_t>(delay);
  return static_cast<double>(whole) == delay ? whole : -1;
}

void writeEcho(EchoRing& ring, float v) noexcept {
  const int32_t length = static_cast<int32_t>(ring.data.size());
  ring.data[static_cast<size_t>(ring.writeIndex)] = v;
  ring.writeIndex = (ring.writeIndex + 1) & (length - 1);
}

// A key exciter's per-sample state in locals for a run, so that the stores into the output
// and the echo rings do not make the compiler reload it every sample.
struct ExciterRun {
  double noiseStep, noisePhase;
  float noisePrev, noiseNext;
  uint32_t rngState;
  float modGain, modR, modA1, modA2, modX1, modX2, modY1, modY2;
  int32_t exciteCountdown;
  float exciteLevel;
  float smoothDirect, smoothEcho1, smoothEcho2;
  float coefDirect, coefEcho1, coefEcho2;

  explicit ExciterRun(const KeyExciter& k) noexcept
      : noiseStep(k.noiseStep), noisePhase(k.noisePhase), noisePrev(k.noisePrev), noiseNext(k.noiseNext),
        rngState(k.rngState), modGain(k.modGain), modR(k.modR), modA1(k.modA1), modA2(k.modA2), modX1(k.modX1),
        modX2(k.modX2), modY1(k.modY1), modY2(k.modY2), exciteCountdown(k.exciteCountdown),
        exciteLevel(k.exciteLevel), smoothDirect(k.smoothDirect), smoothEcho1(k.smoothEcho1),
        smoothEcho2(k.smoothEcho2), coefDirect(k.coefDirect), coefEcho1(k.coefEcho1), coefEcho2(k.coefEcho2) {}

  void storeTo(KeyExciter& k) const noexcept {
    k.noisePhase = noisePhase;
    k.noisePrev = noisePrev;
    k.noiseNext = noiseNext;
    k.rngState = rngState;
    k.modX1 = modX1;
    k.modX2 = modX2;
    k.modY1 = modY1;
    k.modY2 = modY2;
    k.exciteCountdown = exciteCountdown;
    k.smoothDirect = smoothDirect;
    k.smoothEcho1 = smoothEcho1;
    k.smoothEcho2 = smoothEcho2;
  }
};

float stepExciter(ExciterRun& k, KeyExciter& rings) noexcept {
  // Slow noise: a new random target 2000 times per second, linearly interpolated.
  k.noisePhase += k.noiseStep;
  if (k.noisePhase >= 1.0) {
    k.noisePrev = k.noiseNext;
    k.noisePhase -= 1.0;
    k.rngState = xorshift32(k.rngState);
    k.noiseNext = static_cast<float>(static_cast<int32_t>(k.rngState)) * 4.6566129e-10f;  // 2^-31
  }
  const float u = k.noisePrev + (k.noiseNext - k.noisePrev) * static_cast<float>(k.noisePhase);

  // Modulation resonator around 50 Hz.
  const float m = k.modGain * (u - k.modR * k.modX2) + k.modA1 * k.modY1 + k.modA2 * k.modY2;
  k.modX2 = k.modX1;
  k.modX1 = u;
  k.modY2 = k.modY1;
  k.modY1 = m;

  float e = 0.0f;
  if (k.exciteCountdown > 0) {
    e = k.exciteLevel;
    --k.exciteCountdown;
  }

  const float d1 = rings.echoWhole1 >= 0 ? readEchoWhole(rings.echo1, rings.echoWhole1)
                                         : readEcho(rings.echo1, rings.echoDelay1);
  writeEcho(rings.echo1, e);
  const float d2 = rings.echoWhole2 >= 0 ? readEchoWhole(rings.echo2, rings.echoWhole2)
                                         : readEcho(rings.echo2, rings.echoDelay2);
  writeEcho(rings.echo2, d1);

  k.smoothEcho2 += (d2 - k.smoothEcho2) * k.coefEcho2;
  k.smoothEcho1 += (d1 - k.smoothEcho1) * k.coefEcho1;
  k.smoothDirect += (e - k.smoothDirect) * k.coefDirect;
  return (k.smoothDirect + k.smoothEcho1 + k.smoothEcho2) * m;
}

}  // namespace

void KeyExciterBank::prepare(double fs) {
  sampleRate = std::max(8000.0, fs);  // a non-number rate also ends up at 8000
  const double sr = sampleRate;

  const double fm = std::min(sr / 2.0, 50.0);
  const double r = std::exp(-kPiPrecise * fm / sr);
  const int32_t minLength = 6 + static_cast<int32_t>(0.05 * sr);
  int32_t ringLength = 4;
  while (ringLength < minLength) ringLength *= 2;
  const auto smoothing = [sr](double f) {
    return static_cast<float>(std::sin(2.0 * kPiPrecise * std::min(sr / 4.0, f) / sr));
  };

  for (int i = 0; i < kKeyCount; ++i) {
    KeyExciter& k = exciters[i];
    k = KeyExciter{};
    k.noiseStep = 2000.0 / sr;
    k.rngState = (static_cast<uint32_t>(i) * 0x9E3779B1u) ^ 0x9E3779B9u;
    k.modR = static_cast<float>(r);
    k.modA1 = static_cast<float>(2.0 * r * std::cos(2.0 * kPiPrecise * fm / sr));
    k.modA2 = static_cast<float>(-r * r);
    k.echo1.data.assign(static_cast<size_t>(ringLength), 0.0f);
    k.echo2.data.assign(static_cast<size_t>(ringLength), 0.0f);
    k.echoDelay1 = 0.05 * sr;
    k.echoDelay2 = 0.05 * sr;
    k.echoWhole1 = wholeDelay(k.echoDelay1, ringLength);
    k.echoWhole2 = wholeDelay(k.echoDelay2, ringLength);
    k.coefDirect = smoothing(16.0);
    k.coefEcho1 = smoothing(8.0);
    k.coefEcho2 = smoothing(4.0);
  }
}

void KeyExciterBank::noteOn(int note, float x) noexcept {
  if (note < kFirstKey || note > kLastKey) return;
  const float level = x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;  // a non-number counts as 0
  const int v = std::clamp(static_cast<int>(level * 127.0f + 0.5f), 1, 127);
  KeyExciter& k = exciters[note - kFirstKey];
  k.exciteLevel = static_cast<float>(v) / 127.0f;
  k.exciteCountdown = pulseSamples(sampleRate);
}

void KeyExciterBank::noteOff(int note) noexcept {
  if (note < kFirstKey || note > kLastKey) return;
  KeyExciter& k = exciters[note - kFirstKey];
  k.exciteLevel = 0.0f;
  k.exciteCountdown = pulseSamples(sampleRate);
}

void KeyExciterBank::allOff() noexcept {
  const int32_t samples = pulseSamples(sampleRate);
  for (KeyExciter& k : exciters) {
    k.exciteLevel = 0.0f;
    k.exciteCountdown = samples;
  }
}

void KeyExciterBank::renderExciter(int note, float* dst, int n) noexcept {
  if (dst == nullptr || n <= 0) return;
  if (note < kFirstKey || note > kLastKey) {
    std::fill(dst, dst + n, 0.0f);
    return;
  }
  KeyExciter& k = exciters[note - kFirstKey];
  if (k.echo1.data.empty() || k.echo2.data.empty()) {  // not prepared yet
    std::fill(dst, dst + n, 0.0f);
    return;
  }
  ExciterRun run(k);
  for (int i = 0; i < n; ++i) dst[i] = stepExciter(run, k);
  run.storeTo(k);
}

namespace {

// ---- Several keys side by side ------------------------------------------------------------
//
// The keys of one pass run in lanes of four: each lane does, operation for operation, what
// stepExciter does for its key, so the samples are the same to the bit. The echo lines are
// read and written a chunk at a time (a chunk is shorter than the echo delay, so it never
// reads what it writes), and the per-sample part runs across the lanes.

using Float2 = float __attribute__((vector_size(8)));
using Double2 = double __attribute__((vector_size(16)));
using Int4 = int32_t __attribute__((vector_size(16)));

constexpr int kExciterChunk = kExciterChunkFrames;

// Four keys' per-sample state, one key to a lane.
struct ExciterLanes {
  Double2 noisePhase[2], noiseStep[2];
  Float4 noisePrev, noiseNext;
  uint32_t rngState[4];
  Float4 modGain, modR, modA1, modA2, modX1, modX2, modY1, modY2;
  Int4 exciteCountdown;
  Float4 exciteLevel;
  Float4 smoothDirect, smoothEcho1, smoothEcho2;
  Float4 coefDirect, coefEcho1, coefEcho2;

  void load(int l, const KeyExciter& k) noexcept {
    noisePhase[l / 2][l % 2] = k.noisePhase;
    noiseStep[l / 2][l % 2] = k.noiseStep;
    noisePrev[l] = k.noisePrev;
    noiseNext[l] = k.noiseNext;
    rngState[l] = k.rngState;
    modGain[l] = k.modGain;
    modR[l] = k.modR;
    modA1[l] = k.modA1;
    modA2[l] = k.modA2;
    modX1[l] = k.modX1;
    modX2[l] = k.modX2;
    modY1[l] = k.modY1;
    modY2[l] = k.modY2;
    exciteCountdown[l] = k.exciteCountdown;
    exciteLevel[l] = k.exciteLevel;
    smoothDirect[l] = k.smoothDirect;
    smoothEcho1[l] = k.smoothEcho1;
    smoothEcho2[l] = k.smoothEcho2;
    coefDirect[l] = k.coefDirect;
    coefEcho1[l] = k.coefEcho1;
    coefEcho2[l] = k.coefEcho2;
  }

  // A lane without a key: silent and finite.
  void clear(int l) noexcept {
    noisePhase[l / 2][l % 2] = 0.0;
    noiseStep[l / 2][l % 2] = 0.0;
    noisePrev[l] = noiseNext[l] = 0.0f;
    rngState[l] = 1;
    modGain[l] = modR[l] = modA1[l] = modA2[l] = 0.0f;
    modX1[l] = modX2[l] = modY1[l] = modY2[l] = 0.0f;
    exciteCountdown[l] = 0;
    exciteLevel[l] = 0.0f;
    smoothDirect[l] = smoothEcho1[l] = smoothEcho2[l] = 0.0f;
    coefDirect[l] = coefEcho1[l] = coefEcho2[l] = 0.0f;
  }

  void store(int l, KeyExciter& k) const noexcept {
    k.noisePhase = noisePhase[l / 2][l % 2];
    k.noisePrev = noisePrev[l];
    k.noiseNext = noiseNext[l];
    k.rngState = rngState[l];
    k.modX1 = modX1[l];
    k.modX2 = modX2[l];
    k.modY1 = modY1[l];
    k.modY2 = modY2[l];
    k.exciteCountdown = exciteCountdown[l];
    k.smoothDirect = smoothDirect[l];
    k.smoothEcho1 = smoothEcho1[l];
    k.smoothEcho2 = smoothEcho2[l];
  }
};

// `frames` samples of a power-of-two ring from index `from` on: a pointer into the ring where
// they lie in one piece, else copied into scratch.
const float* ringSpan(const float* ring, int32_t mask, int32_t from, int frames, float* scratch) noexcept {
  const int32_t start = from & mask;
  const int first = mask + 1 - start;
  if (frames <= first) return ring + start;
  std::memcpy(scratch, ring + start, sizeof(float) * static_cast<size_t>(first));
  std::memcpy(scratch + first, ring, sizeof(float) * static_cast<size_t>(frames - first));
  return scratch;
}

void writeRing(float* ring, int32_t mask, int32_t from, int frames, const float* in) noexcept {
  const int32_t start = from & mask;
  const int first = std::min(frames, mask + 1 - start);
  std::memcpy(ring + start, in, sizeof(float) * static_cast<size_t>(first));
  if (first < frames) std::memcpy(ring, in + first, sizeof(float) * static_cast<size_t>(frames - first));
}

void fillRing(float* ring, int32_t mask, int32_t from, int frames, float value) noexcept {
  const int32_t start = from & mask;
  const int first = std::min(frames, mask + 1 - start);
  std::fill(ring + start, ring + start + first, value);
  if (first < frames) std::fill(ring, ring + (frames - first), value);
}

// The same with zeros (most of the time: the pulse lasts 3 ms of every key's 50 ms line).
void clearRing(float* ring, int32_t mask, int32_t from, int frames) noexcept {
  const int32_t start = from & mask;
  const int first = std::min(frames, mask + 1 - start);
  std::memset(ring + start, 0, sizeof(float) * static_cast<size_t>(first));
  if (first < frames) std::memset(ring, 0, sizeof(float) * static_cast<size_t>(frames - first));
}

// One key's echo lines over a chunk: d1 and d2 are what the two lines give (pointers into
// the lines, or into the scratch rows), while the pulse (its level for the countdown's
// samples, then 0) goes into the first and d1 into the second. The chunk is shorter than the
// delays, so what it writes is not what it reads.
void runEchoLines(KeyExciter& k, int frames, float* scratch1, float* scratch2, const float*& d1,
                  const float*& d2) noexcept {
  const int32_t mask = static_cast<int32_t>(k.echo1.data.size()) - 1;
  float* ring1 = k.echo1.data.data();
  float* ring2 = k.echo2.data.data();
  const int32_t w1 = k.echo1.writeIndex;
  const int32_t w2 = k.echo2.writeIndex;
  if (k.echoWhole1 >= 0) {
    d1 = ringSpan(ring1, mask, w1 - k.echoWhole1, frames, scratch1);
  } else {
    EchoRing& ring = k.echo1;
    for (int j = 0; j < frames; ++j) {
      ring.writeIndex = (w1 + j) & mask;
      scratch1[j] = readEcho(ring, k.echoDelay1);
    }
    d1 = scratch1;
  }
  if (k.echoWhole2 >= 0) {
    d2 = ringSpan(ring2, mask, w2 - k.echoWhole2, frames, scratch2);
  } else {
    EchoRing& ring = k.echo2;
    for (int j = 0; j < frames; ++j) {
      ring.writeIndex = (w2 + j) & mask;
      scratch2[j] = readEcho(ring, k.echoDelay2);
    }
    d2 = scratch2;
  }
  const int on = std::clamp<int32_t>(k.exciteCountdown, 0, frames);
  if (on > 0) fillRing(ring1, mask, w1, on, k.exciteLevel);
  clearRing(ring1, mask, w1 + on, frames - on);
  writeRing(ring2, mask, w2, frames, d1);
  k.echo1.writeIndex = (w1 + frames) & mask;
  k.echo2.writeIndex = (w2 + frames) & mask;
  k.exciteCountdown -= on;
}

// The per-sample part of V groups of four lanes over a chunk: slow noise, modulation
// resonator, pulse, smoothing. d1, d2 and out hold, for each group, four lanes to a sample.
template <int V>
void runExciterLanes(ExciterLanes* s, int frames, const float* d1, const float* d2, float* out) noexcept {
  Double2 phase0[V], phase1[V], step0[V], step1[V];
  Float4 prev[V], next[V], modX1[V], modX2[V], modY1[V], modY2[V];
  Int4 countdown[V];
  Float4 smoothDirect[V], smoothEcho1[V], smoothEcho2[V];
  for (int v = 0; v < V; ++v) {
    phase0[v] = s[v].noisePhase[0];
    phase1[v] = s[v].noisePhase[1];
    step0[v] = s[v].noiseStep[0];
    step1[v] = s[v].noiseStep[1];
    prev[v] = s[v].noisePrev;
    next[v] = s[v].noiseNext;
    modX1[v] = s[v].modX1;
    modX2[v] = s[v].modX2;
    modY1[v] = s[v].modY1;
    modY2[v] = s[v].modY2;
    countdown[v] = s[v].exciteCountdown;
    smoothDirect[v] = s[v].smoothDirect;
    smoothEcho1[v] = s[v].smoothEcho1;
    smoothEcho2[v] = s[v].smoothEcho2;
  }
  const Int4 zero = {0, 0, 0, 0};
  const Float4 zeros = {0.0f, 0.0f, 0.0f, 0.0f};
  for (int j = 0; j < frames; ++j) {
    for (int v = 0; v < V; ++v) {
      // Slow noise: a new random target 2000 times per second, linearly interpolated.
      phase0[v] += step0[v];
      phase1[v] += step1[v];
      const auto wrap0 = phase0[v] >= 1.0;
      const auto wrap1 = phase1[v] >= 1.0;
      if ((wrap0[0] | wrap0[1] | wrap1[0] | wrap1[1]) != 0) {
        for (int l = 0; l < 4; ++l) {
          double& p = l < 2 ? phase0[v][l] : phase1[v][l - 2];
          if (p >= 1.0) {
            prev[v][l] = next[v][l];
            p -= 1.0;
            s[v].rngState[l] = xorshift32(s[v].rngState[l]);
            next[v][l] = static_cast<float>(static_cast<int32_t>(s[v].rngState[l])) * 4.6566129e-10f;  // 2^-31
          }
        }
      }
      const Float2 low = __builtin_convertvector(phase0[v], Float2);
      const Float2 high = __builtin_convertvector(phase1[v], Float2);
      const Float4 phase = __builtin_shufflevector(low, high, 0, 1, 2, 3);
      const Float4 u = prev[v] + (next[v] - prev[v]) * phase;

      // Modulation resonator around 50 Hz.
      const Float4 m = s[v].modGain * (u - s[v].modR * modX2[v]) + s[v].modA1 * modY1[v] + s[v].modA2 * modY2[v];
      modX2[v] = modX1[v];
      modX1[v] = u;
      modY2[v] = modY1[v];
      modY1[v] = m;

      const Int4 pulsing = countdown[v] > zero;
      const Float4 e = pulsing ? s[v].exciteLevel : zeros;
      countdown[v] = pulsing ? countdown[v] - 1 : countdown[v];

      const int at = (v * kExciterChunk + j) * 4;
      smoothEcho2[v] += (load4(d2 + at) - smoothEcho2[v]) * s[v].coefEcho2;
      smoothEcho1[v] += (load4(d1 + at) - smoothEcho1[v]) * s[v].coefEcho1;
      smoothDirect[v] += (e - smoothDirect[v]) * s[v].coefDirect;
      store4(out + at, (smoothDirect[v] + smoothEcho1[v] + smoothEcho2[v]) * m);
    }
  }
  for (int v = 0; v < V; ++v) {
    s[v].noisePhase[0] = phase0[v];
    s[v].noisePhase[1] = phase1[v];
    s[v].noisePrev = prev[v];
    s[v].noiseNext = next[v];
    s[v].modX1 = modX1[v];
    s[v].modX2 = modX2[v];
    s[v].modY1 = modY1[v];
    s[v].modY2 = modY2[v];
    s[v].exciteCountdown = countdown[v];
    s[v].smoothDirect = smoothDirect[v];
    s[v].smoothEcho1 = smoothEcho1[v];
    s[v].smoothEcho2 = smoothEcho2[v];
  }
}

// Up to 4·V different keys side by side over n samples.
template <int V>
void renderKeys(KeyExciter* const* keys, float* const* dsts, int count, int n) noexcept {
  constexpr int kLanes = 4 * V;
  ExciterLanes s[V];
  for (int l = 0; l < kLanes; ++l) {
    if (l < count) {
      s[l / 4].load(l % 4, *keys[l]);
    } else {
      s[l / 4].clear(l % 4);
    }
  }
  // The chunk is shorter than either echo delay (at least 400 samples at 8 kHz), so its reads
  // come from before it.
  int chunk = kExciterChunk;
  for (int l = 0; l < count; ++l) {
    const double delay = std::min(keys[l]->echoDelay1, keys[l]->echoDelay2);
    if (delay - 1.0 < chunk) chunk = static_cast<int>(std::max(1.0, std::floor(delay) - 1.0));
  }
  alignas(16) float scratch1[kLanes][kExciterChunk];
  alignas(16) float scratch2[kLanes][kExciterChunk];
  alignas(16) float silence[kExciterChunk] = {};
  alignas(16) float unused[kExciterChunk];
  alignas(16) float d1[kLanes * kExciterChunk], d2[kLanes * kExciterChunk], out[kLanes * kExciterChunk];
  const float* in1[kLanes];
  const float* in2[kLanes];
  float* outs[kLanes];
  for (int l = 0; l < kLanes; ++l) {
    in1[l] = in2[l] = silence;
    outs[l] = unused;
  }
  for (int pos = 0; pos < n; pos += chunk) {
    const int frames = std::min(chunk, n - pos);
    for (int l = 0; l < count; ++l) {
      runEchoLines(*keys[l], frames, scratch1[l], scratch2[l], in1[l], in2[l]);
      outs[l] = dsts[l] + pos;
    }
    for (int v = 0; v < V; ++v) {
      interleave4(in1 + 4 * v, frames, d1 + v * 4 * kExciterChunk);
      interleave4(in2 + 4 * v, frames, d2 + v * 4 * kExciterChunk);
    }
    runExciterLanes<V>(s, frames, d1, d2, out);
    for (int v = 0; v < V; ++v) deinterleave4(out + v * 4 * kExciterChunk, frames, outs + 4 * v);
  }
  for (int l = 0; l < count; ++l) s[l / 4].store(l % 4, *keys[l]);
}

// Up to `width` (8 or 16) different keys side by side over n samples in the wide registers
// that `step` runs on: the echo lines as above, the per-sample part in step.
void renderKeysWide(KeyExciter* const* keys, float* const* dsts, int count, int n, int width,
                    ExciterLanesRun step) noexcept {
  alignas(64) ExciterLaneState s;
  for (int l = 0; l < width; ++l) {
    if (l < count) {
      const KeyExciter& k = *keys[l];
      s.noisePhase[l] = k.noisePhase;
      s.noiseStep[l] = k.noiseStep;
      s.noisePrev[l] = k.noisePrev;
      s.noiseNext[l] = k.noiseNext;
      s.rngState[l] = k.rngState;
      s.modGain[l] = k.modGain;
      s.modR[l] = k.modR;
      s.modA1[l] = k.modA1;
      s.modA2[l] = k.modA2;
      s.modX1[l] = k.modX1;
      s.modX2[l] = k.modX2;
      s.modY1[l] = k.modY1;
      s.modY2[l] = k.modY2;
      s.exciteCountdown[l] = k.exciteCountdown;
      s.exciteLevel[l] = k.exciteLevel;
      s.smoothDirect[l] = k.smoothDirect;
      s.smoothEcho1[l] = k.smoothEcho1;
      s.smoothEcho2[l] = k.smoothEcho2;
      s.coefDirect[l] = k.coefDirect;
      s.coefEcho1[l] = k.coefEcho1;
      s.coefEcho2[l] = k.coefEcho2;
    } else {
      // A lane without a key: silent and finite, its noise never wraps.
      s.noisePhase[l] = s.noiseStep[l] = 0.0;
      s.noisePrev[l] = s.noiseNext[l] = 0.0f;
      s.rngState[l] = 1;
      s.modGain[l] = s.modR[l] = s.modA1[l] = s.modA2[l] = 0.0f;
      s.modX1[l] = s.modX2[l] = s.modY1[l] = s.modY2[l] = 0.0f;
      s.exciteCountdown[l] = 0;
      s.exciteLevel[l] = 0.0f;
      s.smoothDirect[l] = s.smoothEcho1[l] = s.smoothEcho2[l] = 0.0f;
      s.coefDirect[l] = s.coefEcho1[l] = s.coefEcho2[l] = 0.0f;
    }
  }
  int chunk = kExciterChunkFrames;
  for (int l = 0; l < count; ++l) {
    const double delay = std::min(keys[l]->echoDelay1, keys[l]->echoDelay2);
    if (delay - 1.0 < chunk) chunk = static_cast<int>(std::max(1.0, std::floor(delay) - 1.0));
  }
  alignas(16) float scratch1[kExciterMaxLanes][kExciterChunkFrames];
  alignas(16) float scratch2[kExciterMaxLanes][kExciterChunkFrames];
  alignas(16) float silence[kExciterChunkFrames] = {};
  alignas(16) float unused[kExciterChunkFrames];
  const float* in1[kExciterMaxLanes];
  const float* in2[kExciterMaxLanes];
  float* outs[kExciterMaxLanes];
  for (int l = 0; l < kExciterMaxLanes; ++l) {
    in1[l] = in2[l] = silence;
    outs[l] = unused;
  }
  for (int pos = 0; pos < n; pos += chunk) {
    const int frames = std::min(chunk, n - pos);
    for (int l = 0; l < count; ++l) {
      runEchoLines(*keys[l], frames, scratch1[l], scratch2[l], in1[l], in2[l]);
      outs[l] = dsts[l] + pos;
    }
    step(s, frames, in1, in2, outs);
  }
  for (int l = 0; l < count; ++l) {
    KeyExciter& k = *keys[l];
    k.noisePhase = s.noisePhase[l];
    k.noisePrev = s.noisePrev[l];
    k.noiseNext = s.noiseNext[l];
    k.rngState = s.rngState[l];
    k.modX1 = s.modX1[l];
    k.modX2 = s.modX2[l];
    k.modY1 = s.modY1[l];
    k.modY2 = s.modY2[l];
    k.exciteCountdown = s.exciteCountdown[l];
    k.smoothDirect = s.smoothDirect[l];
    k.smoothEcho1 = s.smoothEcho1[l];
    k.smoothEcho2 = s.smoothEcho2[l];
  }
}

// Renders a pass's keys: eight or sixteen to a wide register where the CPU has AVX2 or
// AVX-512 (and more than four keys are left), four to an SSE register otherwise.
void renderPass(KeyExciter* const* keys, float* const* dsts, int count, int n) noexcept {
  int first = 0;
#if defined(__x86_64__)
  const StringLanes::InstructionSet set = StringLanes::instructionSet();
  while (count - first > 4) {
    const int left = count - first;
    if (set == StringLanes::InstructionSet::Avx512) {
      const int width = left > 8 ? 16 : 8;
      renderKeysWide(keys + first, dsts + first, std::min(width, left), n, width,
                     width == 16 ? runExciterLanesAvx512x16 : runExciterLanesAvx512x8);
      first += std::min(width, left);
    } else if (set == StringLanes::InstructionSet::Avx2) {
      renderKeysWide(keys + first, dsts + first, std::min(8, left), n, 8, runExciterLanesAvx2x8);
      first += std::min(8, left);
    } else {
      break;
    }
  }
#endif
  // Four keys at a time: two groups of four side by side measured no faster than one
  // after the other (the loop is bound by its work, not by its chains' latency).
  for (; first < count; first += 4) renderKeys<1>(keys + first, dsts + first, std::min(4, count - first), n);
}

}  // namespace

void KeyExciterBank::renderExciters(const int* notes, float* const* dsts, int count, int n) noexcept {
  if (notes == nullptr || dsts == nullptr || count <= 0 || n <= 0) return;
  count = std::min(count, kMaxExcitersAtOnce);
  // Passes of different keys: a key that several voices draw on gives them its samples one
  // pass after the other, in their order, as one call after another would.
  bool done[kMaxExcitersAtOnce] = {};
  int left = count;
  while (left > 0) {
    KeyExciter* keys[kMaxExcitersAtOnce];
    float* out[kMaxExcitersAtOnce];
    int lanes = 0;
    bool taken[kKeyCount] = {};
    for (int i = 0; i < count; ++i) {
      if (done[i]) continue;
      const int note = notes[i];
      KeyExciter* k = note >= kFirstKey && note <= kLastKey ? &exciters[note - kFirstKey] : nullptr;
      if (dsts[i] == nullptr || k == nullptr || k->echo1.data.empty() || k->echo2.data.empty()) {
        renderExciter(note, dsts[i], n);  // nothing, or silence
        done[i] = true;
        --left;
        continue;
      }
      if (taken[note - kFirstKey]) continue;  // its next samples, in a later pass
      taken[note - kFirstKey] = true;
      keys[lanes] = k;
      out[lanes] = dsts[i];
      ++lanes;
      done[i] = true;
      --left;
    }
    renderPass(keys, out, lanes, n);
  }
}

}  // namespace oblanto
