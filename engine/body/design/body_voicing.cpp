#include "engine/body/design/body_voicing.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "engine/constants.h"
#include "engine/dsp/math.h"

namespace oblanto {
namespace {

constexpr int kMaxPartials = 40;

// The spectrum the strings feed the body, as a share of their loudness-weighted energy, by
// register (anchors at these keys, linear between them, held beyond the ends).
constexpr int kAnchorCount = 8;
constexpr double kAnchorKey[kAnchorCount] = {21, 33, 45, 60, 72, 84, 96, 108};
// Broadband knock of the hammer: strong at both ends of the keyboard, where the felt is
// heaviest or the string shortest.
constexpr double kKnockShare[kAnchorCount] = {0.14, 0.0, 0.01, 0.01, 0.0, 0.18, 0.11, 0.47};
// Share of the partials' energy that sounds in the first kBodyModeCapSeconds: about half in
// the bass, nearly all in the treble, where the strings decay fastest.
constexpr int kEarlyAnchorCount = 4;
constexpr double kEarlyKey[kEarlyAnchorCount] = {21, 30, 48, 80};
constexpr double kEarlyShare[kEarlyAnchorCount] = {0.62, 0.45, 0.5, 0.93};
// Partial n ≥ 2 against the fundamental, in dB: level − slope·log2(n); early and late.
constexpr double kEarlyPartialDb = -1.0, kEarlyPartialSlopeDb = 18.8;
constexpr double kLatePartialDb = -18.8, kLatePartialSlopeDb = 1.7;
// The knock meets the body between these frequencies.
constexpr double kKnockLowHz = 50.0, kKnockHighHz = 2000.0, kKnockStepHz = 2.0;

double interpolate(const double* keys, const double* values, int count, double key) noexcept {
  if (key <= keys[0]) return values[0];
  for (int i = 1; i < count; ++i) {
    if (key <= keys[i]) {
      const double t = (key - keys[i - 1]) / (keys[i] - keys[i - 1]);
      return values[i - 1] + (values[i] - values[i - 1]) * t;
    }
  }
  return values[count - 1];
}

// |H(f)|² of the bank as a voice runs it: the shared zeros at DC and Nyquist, then each mode
// (only those up to capHz when capHz > 0) at its output gain.
double bankPower(const BodyModeTable& t, double f, double fs, double capHz) noexcept {
  const double w = 2.0 * kPiPrecise * f / fs;
  const std::complex<double> z1 = std::polar(1.0, -w);
  const std::complex<double> z2 = z1 * z1;
  std::complex<double> sum = 0.0;
  const int count = std::clamp(t.count, 0, kMaxBodyModes);
  for (int k = 0; k < count; ++k) {
    if (capHz > 0.0 && static_cast<double>(t.freq[k]) > capHz) continue;
    sum += static_cast<double>(t.outputGain[k]) /
           (1.0 - static_cast<double>(t.a1[k]) * z1 + static_cast<double>(t.a2[k]) * z2);
  }
  return std::norm(sum * (1.0 - z2));
}

// The note's level against a knock power the caller worked out once for the whole bank.
float noteLevel(const BodyModeTable& modes, int note, double fs, double inharmonicity, double knock) noexcept {
  const double key = std::clamp(static_cast<double>(note), static_cast<double>(kFirstKey), static_cast<double>(kLastKey));
  const double f0 = noteFrequencyPrecise(static_cast<double>(note));
  const double b = baseInharmonicityPrecise(key) * std::max(0.0, inharmonicity);
  const double capHz = std::max(static_cast<double>(kBodyModeCapHz), static_cast<double>(kBodyModeCapPartial) * f0);
  const double top = static_cast<double>(kBodyModeTopFraction) * fs;

  // The partials, early and late, each weighted by its share.
  double early = 0.0, earlyWeight = 0.0, late = 0.0, lateWeight = 0.0;
  for (int n = 1; n <= kMaxPartials; ++n) {
    const double dn = static_cast<double>(n);
    const double f = dn * f0 * std::sqrt(1.0 + b * dn * dn);
    if (!(f < top)) break;
    const double octaves = std::log2(dn);
    const double we = n == 1 ? 1.0 : std::pow(10.0, (kEarlyPartialDb - kEarlyPartialSlopeDb * octaves) / 10.0);
    const double wl = n == 1 ? 1.0 : std::pow(10.0, (kLatePartialDb - kLatePartialSlopeDb * octaves) / 10.0);
    early += we * bankPower(modes, f, fs, 0.0);
    earlyWeight += we;
    late += wl * bankPower(modes, f, fs, capHz);
    lateWeight += wl;
  }
  if (earlyWeight <= 0.0) return 1.0f;  // not even the fundamental lies below the top mode
  const double earlyShare = interpolate(kEarlyKey, kEarlyShare, kEarlyAnchorCount, key);
  const double partials = earlyShare * early / earlyWeight + (1.0 - earlyShare) * late / lateWeight;

  const double knockShare = interpolate(kAnchorKey, kKnockShare, kAnchorCount, key);

  const double power = (1.0 - knockShare) * partials + knockShare * knock;
  if (!(power > 0.0) || !std::isfinite(power)) return 1.0f;
  return static_cast<float>(kBodyVoicingFlatGain / std::sqrt(power));
}

}  // namespace

void voiceBody(const BodyModeTable& modes, float sampleRate, float inharmonicity, float levels[kMidiNoteCount]) {
  const double fs = sampleRate;
  if (!(fs > 0.0) || modes.count <= 0) {
    for (int note = 0; note < kMidiNoteCount; ++note) levels[note] = 1.0f;
    return;
  }
  // The knock's power: the bank's mean power over its band, the same for every note.
  const double top = static_cast<double>(kBodyModeTopFraction) * fs;
  double knock = 0.0;
  int points = 0;
  for (double f = kKnockLowHz; f < kKnockHighHz && f < top; f += kKnockStepHz, ++points) knock += bankPower(modes, f, fs, 0.0);
  if (points > 0) knock /= points;
  for (int note = 0; note < kMidiNoteCount; ++note) levels[note] = noteLevel(modes, note, fs, inharmonicity, knock);
}

}  // namespace oblanto
