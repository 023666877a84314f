#pragma once

#include <cstdint>
#include <vector>

#include "engine/constants.h"

// One exciter per key: a short pulse with two echoes 50 ms apart, modulated by a slow
// noise. The voices feed it into their strings while the fusion switch is on.
namespace oblanto {

struct EchoRing {
  std::vector<float> data;  // power-of-two length
  int32_t writeIndex = 0;
};

struct KeyExciter {
  double noiseStep = 0.0;
  double noisePhase = 0.0;
  float noisePrev = 0.0f, noiseNext = 0.0f;
  uint32_t rngState = 0;
  float modGain = 250.0f;
  float modR = 0.0f, modA1 = 0.0f, modA2 = 0.0f;
  float modX1 = 0.0f, modX2 = 0.0f, modY1 = 0.0f, modY2 = 0.0f;
  int32_t exciteCountdown = 0;
  float exciteLevel = 0.0f;
  EchoRing echo1, echo2;
  double echoDelay1 = 0.0, echoDelay2 = 0.0;
  // The delays in whole samples where they are whole (at 48 and 44.1 kHz, say), else -1.
  int32_t echoWhole1 = -1, echoWhole2 = -1;
  float smoothDirect = 0.0f, smoothEcho1 = 0.0f, smoothEcho2 = 0.0f;
  float coefDirect = 0.0f, coefEcho1 = 0.0f, coefEcho2 = 0.0f;
};

class KeyExciterBank {
 public:
  double sampleRate = kDefaultSampleRate;
  KeyExciter exciters[kKeyCount];

  void prepare(double fs);
  void noteOn(int note, float x) noexcept;
  void noteOff(int note) noexcept;
  void allOff() noexcept;
  void renderExciter(int note, float* dst, int n) noexcept;
  // The exciters of several voices' keys, count of them (at most kMaxExcitersAtOnce), each
  // into its own dsts[i][0..n-1]: the same samples as renderExciter called for each in turn,
  // with different keys run side by side.
  static constexpr int kMaxExcitersAtOnce = kVoiceCount;
  void renderExciters(const int* notes, float* const* dsts, int count, int n) noexcept;
  // The exciter of a key 21..108 (its index is the note less 21).
  const KeyExciter& exciterFor(int note) const noexcept { return exciters[note - kFirstKey]; }
};

}  // namespace oblanto
