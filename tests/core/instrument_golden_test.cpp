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
    {-18.15, -20.64, -24.93, -27.18, -27.36, -29.38, -30.79, -29.70, -31.40, -31.60,
     -31.62, -33.08, -33.15, -33.08, -34.30, -34.76, -34.99, -34.88, -35.91, -36.36,
     -35.60, -36.97, -37.57, -37.02, -37.71, -38.26, -38.01, -38.86, -39.15, -39.31,
     -33.63, -34.24, -38.08, -39.21, -33.35, -34.86, -39.13, -35.31, -31.61, -34.55,
     -39.82, -31.04, -30.44, -33.83, -38.73, -30.30, -29.50, -33.42, -36.65, -28.24,
     -31.34, -28.49, -28.46, -26.90, -26.29, -26.68, -27.77, -30.88, -31.49, -34.84,
     -35.14, -36.95, -35.49, -37.63, -41.89, -41.82, -41.44, -41.54, -41.95, -42.69,
     -44.56, -47.84, -51.01, -53.27, -56.61, -58.59, -61.89, -63.71, -68.04, -66.29,
     -67.14, -67.82, -71.57, -72.93, -75.19, -75.66, -77.33, -80.91, -81.64, -83.90,
     -85.58, -89.27, -91.08, -93.73, -94.12, -106.74, -200.00, -200.00, -200.00, -200.00},
    {45.60, 40.84, 48.83, 44.33, 25.67, -11.76, -51.71}};
const Fingerprint kPadGolden = {
    {-16.16, -18.43, -22.03, -23.18, -23.59, -24.88, -26.19, -25.67, -26.69, -27.01,
     -27.12, -28.09, -28.23, -28.23, -29.35, -29.81, -30.03, -30.18, -30.92, -31.33,
     -31.19, -31.86, -32.52, -32.51, -32.81, -33.19, -33.19, -33.93, -34.18, -34.39,
     -30.89, -31.48, -34.33, -35.02, -30.80, -32.18, -35.32, -32.55, -29.35, -32.12,
     -36.20, -28.78, -28.49, -31.63, -35.29, -28.22, -27.50, -31.28, -33.55, -25.80,
     -28.29, -25.70, -25.49, -24.32, -23.54, -24.02, -24.84, -28.17, -29.12, -31.67,
     -31.69, -33.08, -32.66, -34.96, -39.37, -39.30, -38.62, -38.75, -39.02, -40.18,
     -42.18, -45.56, -48.48, -50.03, -52.71, -53.92, -57.76, -59.20, -63.19, -61.64,
     -62.33, -62.93, -66.86, -67.24, -68.68, -69.10, -71.67, -74.58, -74.59, -76.67,
     -78.41, -82.41, -84.29, -87.51, -87.47, -88.21, -89.19, -89.86, -92.08, -91.21},
    {50.90, 41.51, 51.38, 46.01, 26.38, -16.18, -59.55}};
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
