#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "support/fake_host.h"
#include "support/golden.h"
#include "support/spectrum.h"

// The whole instrument's sound, pinned: a two-second phrase per voicing (a chord under the
// pedal, a run that steals voices, the pedal lifted, the tail), through the fake host at
// 48 kHz. Its 20 ms RMS envelope is held to ±0.1 dB and its long-term spectrum in seven
// bands to ±0.5 dB: loose enough for a change of float rounding (a faster engine, another
// compiler), tight enough that any change of the sound shows. Run with --print-golden for
// fresh values after a change that is meant to change the sound.
namespace oblanto {
namespace {

using testing::FakeHost;

constexpr double kFs = 48000.0;
constexpr int kEnvelopeSteps = 100;  // 20 ms each
constexpr int kBands = 7;
constexpr double kBandEdges[kBands + 1] = {20, 200, 500, 1000, 2000, 4000, 8000, 16000};

struct Fingerprint {
  double envelopeDb[kEnvelopeSteps];
  double bandDb[kBands];
};

struct Event {
  double seconds;
  int status, data1, data2;
};

// Chord, pedal, a run of eight notes (twelve notes in all, so the run steals voices), pedal up.
const Event kPhrase[] = {
    {0.00, 0xB0, 64, 127}, {0.00, 0x90, 48, 96},  {0.00, 0x90, 55, 90},  {0.00, 0x90, 60, 92},
    {0.00, 0x90, 64, 88},  {0.50, 0x80, 48, 0},   {0.50, 0x80, 55, 0},   {0.50, 0x80, 60, 0},
    {0.50, 0x80, 64, 0},   {0.60, 0x90, 67, 70},  {0.66, 0x80, 67, 0},   {0.675, 0x90, 69, 78},
    {0.735, 0x80, 69, 0},  {0.75, 0x90, 71, 86},  {0.81, 0x80, 71, 0},   {0.825, 0x90, 72, 94},
    {0.885, 0x80, 72, 0},  {0.90, 0x90, 74, 102}, {0.96, 0x80, 74, 0},   {0.975, 0x90, 76, 110},
    {1.035, 0x80, 76, 0},  {1.05, 0x90, 77, 100}, {1.11, 0x80, 77, 0},   {1.125, 0x90, 79, 96},
    {1.185, 0x80, 79, 0},  {1.40, 0xB0, 64, 0},
};

Fingerprint renderPhrase(int mode) {
  FakeHost host(kFs);
  host.engine().setDegradeAllowed(false);  // a slow (sanitised) build must not degrade
  host.plug->SetParameterValue(kMode, mode);
  host.render(64 * 16);  // the banks are adopted and the voicing crossfade is over
  host.left.clear();
  host.right.clear();
  const size_t total = static_cast<size_t>(2.0 * kFs);
  size_t next = 0;
  while (host.left.size() < total) {
    const double now = static_cast<double>(host.left.size()) / kFs;
    while (next < std::size(kPhrase) && kPhrase[next].seconds <= now + 1e-9) {
      const Event& e = kPhrase[next++];
      host.send(IMidiMsg(0, static_cast<uint8_t>(e.status), static_cast<uint8_t>(e.data1), static_cast<uint8_t>(e.data2)));
    }
    host.render(64);
  }

  Fingerprint f{};
  const size_t step = static_cast<size_t>(0.02 * kFs);
  for (int i = 0; i < kEnvelopeSteps; ++i) {
    double e = 0.0;
    for (size_t s = i * step; s < (i + 1) * step; ++s) e += double(host.left[s]) * host.left[s] + double(host.right[s]) * host.right[s];
    f.envelopeDb[i] = 10.0 * std::log10(e / double(2 * step) + 1e-20);
  }
  // Long-term spectrum: Hann-windowed 4096-point frames, half overlapping, both channels.
  constexpr size_t n = 4096;
  double band[kBands] = {};
  for (const std::vector<float>* channel : {&host.left, &host.right}) {
    for (size_t start = 0; start + n <= total; start += n / 2) {
      std::vector<std::complex<double>> a(n);
      for (size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(n - 1));
        a[i] = w * double((*channel)[start + i]);
      }
      testing::fft(a);
      for (size_t k = 1; k < n / 2; ++k) {
        const double hz = double(k) * kFs / double(n);
        for (int b = 0; b < kBands; ++b) {
          if (hz >= kBandEdges[b] && hz < kBandEdges[b + 1]) band[b] += std::norm(a[k]);
        }
      }
    }
  }
  for (int b = 0; b < kBands; ++b) f.bandDb[b] = 10.0 * std::log10(band[b] + 1e-30);
  return f;
}

void printGolden(const char* name, const Fingerprint& f) {
  std::printf("const Fingerprint %s = {\n    {", name);
  for (int i = 0; i < kEnvelopeSteps; ++i) std::printf("%s%.2f", i == 0 ? "" : (i % 10 == 0 ? ",\n     " : ", "), f.envelopeDb[i]);
  std::printf("},\n    {");
  for (int b = 0; b < kBands; ++b) std::printf("%s%.2f", b == 0 ? "" : ", ", f.bandDb[b]);
  std::printf("}};\n");
}

// Below −70 dB the tail meets the silence watch, which wipes the reverb once the peak has
// stayed under −80 dBFS for 50 blocks: there the envelope only has to stay quiet, since a
// change of rounding may move that moment by a block.
void expectMatches(const Fingerprint& golden, const Fingerprint& f) {
  for (int i = 0; i < kEnvelopeSteps; ++i) {
    if (golden.envelopeDb[i] >= -70.0) {
      EXPECT_NEAR(f.envelopeDb[i], golden.envelopeDb[i], 0.1) << "envelope at " << 20 * i << " ms";
    } else {
      EXPECT_LT(f.envelopeDb[i], -60.0) << "envelope at " << 20 * i << " ms";
    }
  }
  for (int b = 0; b < kBands; ++b) {
    EXPECT_NEAR(f.bandDb[b], golden.bandDb[b], 0.5) << "band " << kBandEdges[b] << ".." << kBandEdges[b + 1] << " Hz";
  }
}

// clang-format off
const Fingerprint kSoloGolden = {
    {-18.15, -20.02, -22.23, -23.33, -23.49, -25.37, -25.95, -24.82, -26.94, -27.13,
     -26.71, -28.08, -28.46, -28.04, -29.27, -30.08, -30.33, -29.68, -31.34, -31.93,
     -30.48, -32.70, -33.31, -31.90, -33.49, -34.26, -33.22, -34.58, -35.14, -34.96,
     -32.07, -32.46, -33.40, -33.44, -31.66, -32.18, -33.42, -31.83, -30.49, -31.57,
     -33.53, -29.54, -29.86, -31.61, -33.13, -29.80, -27.87, -30.33, -32.57, -27.56,
     -29.85, -32.08, -30.91, -28.17, -29.05, -30.37, -30.56, -33.35, -33.50, -37.01,
     -36.48, -38.94, -37.51, -38.92, -41.64, -42.01, -42.13, -42.16, -42.16, -43.31,
     -45.18, -48.74, -51.00, -53.67, -56.82, -57.58, -59.84, -60.55, -62.60, -63.76,
     -65.98, -67.04, -70.08, -71.54, -74.17, -75.24, -75.72, -78.10, -78.78, -81.27,
     -82.24, -84.86, -86.48, -88.65, -88.91, -90.53, -92.26, -94.59, -156.58, -200.00},
    {49.24, 47.40, 48.12, 45.40, 26.18, -8.51, -48.32}};
const Fingerprint kPadGolden = {
    {-16.16, -17.88, -19.83, -19.93, -20.36, -21.88, -22.68, -21.92, -23.48, -23.78,
     -23.47, -24.62, -24.86, -24.49, -25.81, -26.33, -26.55, -26.39, -27.49, -27.96,
     -27.40, -28.57, -29.28, -28.71, -29.46, -30.03, -29.58, -30.59, -30.94, -31.08,
     -29.11, -29.54, -30.44, -30.63, -29.16, -29.68, -30.56, -29.65, -28.28, -29.46,
     -31.18, -27.40, -27.95, -29.40, -30.62, -27.72, -25.91, -28.41, -30.24, -25.22,
     -27.36, -29.17, -28.09, -25.82, -26.27, -27.80, -27.77, -30.73, -31.41, -34.13,
     -33.69, -35.47, -35.11, -36.65, -39.88, -39.94, -39.66, -39.82, -39.69, -41.11,
     -43.28, -46.49, -48.32, -50.04, -53.40, -54.27, -57.39, -57.83, -60.35, -60.59,
     -62.66, -62.99, -66.50, -67.35, -69.48, -69.67, -70.81, -72.83, -73.15, -75.37,
     -76.22, -78.97, -80.67, -83.31, -83.55, -84.05, -85.40, -86.09, -87.96, -87.86},
    {53.99, 47.31, 50.38, 46.86, 27.08, -13.52, -56.88}};
// clang-format on

TEST(InstrumentGolden, TheSoloPhraseSoundsAsBefore) {
  const Fingerprint f = renderPhrase(1);
  if (gPrintGolden) {
    printGolden("kSoloGolden", f);
    return;
  }
  expectMatches(kSoloGolden, f);
}

TEST(InstrumentGolden, ThePadPhraseSoundsAsBefore) {
  const Fingerprint f = renderPhrase(0);
  if (gPrintGolden) {
    printGolden("kPadGolden", f);
    return;
  }
  expectMatches(kPadGolden, f);
}

}  // namespace
}  // namespace oblanto
