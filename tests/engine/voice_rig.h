#pragma once

#include <array>
#include <atomic>
#include <cmath>
#include <complex>
#include <initializer_list>
#include <memory>
#include <vector>

#include "engine/attack/attack_bank.h"
#include "engine/strings/design/string_bank_builder.h"
#include "engine/voice/render_together.h"
#include "engine/voice/voice_pool.h"
#include "support/spectrum.h"

namespace oblanto::testing {

// A bank tagged for the design parameters at rate fs, with its body modes and no models yet;
// buildStringBankNote fills the notes a test plays.
inline std::unique_ptr<StringBank> emptyBank(float fs, std::array<float, 3> params = {1.0f, 1.0f, 1.0f}) {
  auto bank = std::make_unique<StringBank>();
  for (int k = 0; k < 3; ++k) bank->designParams[k] = params[k];
  bank->sampleRate = fs;
  bank->bodyModes = buildBodyModes(fs);
  return bank;
}

// A bank with the given notes prepared at the default parameters, as the engine has them.
inline std::unique_ptr<StringBank> bankWithNotes(float fs, std::initializer_list<int> notes) {
  auto bank = emptyBank(fs);
  for (int note : notes) buildStringBankNote(*bank, note, nullptr);
  return bank;
}

// An attack-layer bank whose every key has one simple valid loop at the key's pitch.
inline std::unique_ptr<AttackBank> simpleAttackBank(float fs) {
  auto bank = std::make_unique<AttackBank>();
  bank->sampleRate = fs;
  for (int k = 0; k < kKeyCount; ++k) {
    AttackNote& n = bank->notes[k];
    const float f = 440.0f * std::pow(2.0f, (k + kFirstKey - 69) / 12.0f);
    n.loopCount = 1;
    n.loops[0].valid = 1;
    n.loops[0].delay = std::max(2, static_cast<int>(std::lround(fs / f)));
    n.loops[0].order = 0;
    n.loops[0].taps[0] = 0.99f;
    n.loops[0].frequency = f;
  }
  return bank;
}

// A voice pool prepared the way the engine prepares it, rendering the voices alone into two
// buffers (or one, for mono renders at full voice amplitude). Its bank has the models of the
// notes the rig plays, prepared (before the voice starts, as the engine has them) the first
// time each note is played through noteOn or prepare.
struct VoiceRig {
  VoicePool pool;
  float fs;
  std::unique_ptr<StringBank> bank;
  bool prepared[kMidiNoteCount] = {};

  explicit VoiceRig(float rate = 48000.0f, std::array<float, 3> params = {1.0f, 1.0f, 1.0f})
      : fs(rate), bank(emptyBank(rate, params)) {
    pool.prepare(rate, 64);
    pool.context.stringBank = bank.get();
  }

  void prepare(int note) {
    if (note < 0 || note >= kMidiNoteCount || prepared[note]) return;
    buildStringBankNote(*bank, note, nullptr);
    prepared[note] = true;
  }
  void noteOn(int note, float velocity, float weight = 1.0f) {
    prepare(note);
    pool.NoteOn(note, velocity, weight);
  }

  // Renders frames in 64-frame blocks and appends them to left (and right when stereo).
  void render(int frames, std::vector<float>& left, std::vector<float>* right = nullptr) {
    const size_t start = left.size();
    left.resize(start + frames, 0.0f);
    if (right) right->resize(start + frames, 0.0f);
    for (int pos = 0; pos < frames; pos += 64) {
      const int n = frames - pos < 64 ? frames - pos : 64;
      float* outs[2] = {left.data() + start + pos, right ? right->data() + start + pos : nullptr};
      for (Voice& v : pool.voices) v.render(outs, right ? 2 : 1, n, nullptr);
      for (Voice& v : pool.stealFades) v.render(outs, right ? 2 : 1, n, nullptr);
    }
  }

  // The same through renderTogether, as the engine renders its voices (strings side by side,
  // output stages in lanes): it must give the same samples as render.
  void renderTogether(int frames, std::vector<float>& left, std::vector<float>* right = nullptr) {
    const size_t start = left.size();
    left.resize(start + frames, 0.0f);
    if (right) right->resize(start + frames, 0.0f);
    Voice* all[kVoiceCount + kStealFadeSlots];
    const float* slices[kVoiceCount + kStealFadeSlots] = {};
    for (int v = 0; v < kVoiceCount; ++v) all[v] = &pool.voices[v];
    for (int f = 0; f < kStealFadeSlots; ++f) all[kVoiceCount + f] = &pool.stealFades[f];
    for (int pos = 0; pos < frames; pos += 64) {
      const int n = frames - pos < 64 ? frames - pos : 64;
      float* outs[2] = {left.data() + start + pos, right ? right->data() + start + pos : nullptr};
      oblanto::renderTogether(all, slices, kVoiceCount + kStealFadeSlots, outs, right ? 2 : 1, n);
    }
  }

  std::vector<float> renderMono(int frames) {
    std::vector<float> out;
    render(frames, out);
    return out;
  }

  Voice* voiceFor(int note) {
    for (Voice& v : pool.voices)
      if (v.active && v.note == note) return &v;
    return nullptr;
  }
};

// Magnitude of the Hann-windowed spectrum of x at frequency f (a single DFT bin, any f).
inline double windowedMagnitude(const std::vector<float>& x, size_t from, size_t n, double f, double fs) {
  std::complex<double> acc = 0.0;
  const double w = 2.0 * M_PI * f / fs;
  for (size_t i = 0; i < n; ++i) {
    const double hann = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n - 1));
    acc += static_cast<double>(x[from + i]) * hann * std::polar(1.0, -w * static_cast<double>(i));
  }
  return std::abs(acc);
}

// The strongest peak within ±span Hz of guess: a fine grid search, refined by a parabola
// through the log magnitudes of the best point and its neighbours.
inline double peakFrequency(const std::vector<float>& x, size_t from, size_t n, double guess, double span,
                            double fs) {
  const double step = fs / static_cast<double>(n) / 4.0;
  double bestF = guess, bestM = -1.0;
  for (double f = guess - span; f <= guess + span; f += step) {
    const double m = windowedMagnitude(x, from, n, f, fs);
    if (m > bestM) {
      bestM = m;
      bestF = f;
    }
  }
  const double a = std::log(windowedMagnitude(x, from, n, bestF - step, fs) + 1e-30);
  const double b = std::log(bestM + 1e-30);
  const double c = std::log(windowedMagnitude(x, from, n, bestF + step, fs) + 1e-30);
  const double den = a - 2.0 * b + c;
  const double delta = den != 0.0 ? 0.5 * (a - c) / den : 0.0;
  return bestF + delta * step;
}

// Spectral centroid of a Hann-windowed stretch, from a radix-2 FFT of n (a power of two).
inline double spectralCentroid(const std::vector<float>& x, size_t from, size_t n, double fs) {
  std::vector<std::complex<double>> a(n);
  for (size_t i = 0; i < n; ++i) {
    const double hann = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n - 1));
    a[i] = static_cast<double>(x[from + i]) * hann;
  }
  fft(a);
  double num = 0.0, den = 0.0;
  for (size_t k = 1; k < n / 2; ++k) {
    const double m = std::abs(a[k]);
    num += m * static_cast<double>(k) * fs / static_cast<double>(n);
    den += m;
  }
  return den > 0.0 ? num / den : 0.0;
}

}  // namespace oblanto::testing
