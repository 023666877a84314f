// Cost of the key exciters of ten sounding keys per 64-frame block, as the block renderer asks
// for them: all ten together (renderExciters), and one key after another (renderExciter), which
// gives the same samples. Keys restruck every 250 ms so that pulses, echoes and smoothing run.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include "engine/noise/key_exciter_bank.h"

namespace {

using oblanto::KeyExciterBank;

constexpr int kFrames = 64;
constexpr int kKeys = 10;
constexpr int kNotes[kKeys] = {36, 43, 48, 52, 55, 60, 64, 67, 72, 76};

// The audio thread runs with flush-to-zero and denormals-are-zero; so does the benchmark.
void flushDenormals() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_setcsr(_mm_getcsr() | 0x8040u);
#endif
}

template <bool kTogether>
void run(benchmark::State& state) {
  flushDenormals();
  const double fs = static_cast<double>(state.range(0));
  auto bank = std::make_unique<KeyExciterBank>();
  bank->prepare(fs);
  std::vector<float> scratch(static_cast<size_t>(kKeys * kFrames));
  float* dsts[kKeys];
  for (int k = 0; k < kKeys; ++k) dsts[k] = scratch.data() + k * kFrames;
  const int restrike = static_cast<int>(0.25 * fs / kFrames);
  int block = 0;
  for (auto _ : state) {
    if (block++ % restrike == 0) {
      for (int note : kNotes) bank->noteOn(note, 0.7f);
    }
    if constexpr (kTogether) {
      bank->renderExciters(kNotes, dsts, kKeys, kFrames);
    } else {
      for (int k = 0; k < kKeys; ++k) bank->renderExciter(kNotes[k], dsts[k], kFrames);
    }
    benchmark::DoNotOptimize(scratch.data());
  }
  state.counters["block_us"] = 1e6 * kFrames / fs;
}

void BM_TenKeysTogether(benchmark::State& state) { run<true>(state); }
void BM_TenKeysOneAfterAnother(benchmark::State& state) { run<false>(state); }

BENCHMARK(BM_TenKeysTogether)->Arg(48000)->Arg(22050);
BENCHMARK(BM_TenKeysOneAfterAnother)->Arg(48000)->Arg(22050);

}  // namespace
