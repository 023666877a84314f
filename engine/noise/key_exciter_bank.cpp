#include "engine/noise/key_exciter_bank.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/math.h"
#include "engine/dsp/xorshift.h"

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

}  // namespace oblanto
