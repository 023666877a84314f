// Cost of the output bus alone (tone EQ, compressor, reverb network, limiter) per 64-frame
// block, with the reverb tail running and a piano-like input: decaying partials restruck
// every 250 ms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include "engine/bus/output_bus.h"

namespace {

using oblanto::OutputBus;

constexpr int kFrames = 64;

// The audio thread runs with flush-to-zero and denormals-are-zero; so does the benchmark.
void flushDenormals() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_setcsr(_mm_getcsr() | 0x8040u);
#endif
}

// A few seconds of stereo input, looped by the benchmark.
struct Input {
  std::vector<float> left, right;
};

Input makeInput(float fs) {
  const int n = static_cast<int>(fs * 2.0f);
  Input in{std::vector<float>(static_cast<size_t>(n)), std::vector<float>(static_cast<size_t>(n))};
  const float partials[] = {220.0f, 440.5f, 661.8f, 884.0f, 1107.3f, 277.2f, 555.0f};
  const int strike = static_cast<int>(fs * 0.25f);
  for (int i = 0; i < n; ++i) {
    const float t = static_cast<float>(i % strike) / fs;
    const float env = 0.25f * std::exp(-t * 6.0f);
    float l = 0.0f, r = 0.0f;
    for (int p = 0; p < 7; ++p) {
      const float ph = 6.2831855f * partials[p] * static_cast<float>(i) / fs;
      const float s = std::sin(ph) / static_cast<float>(p + 1);
      l += s * (p % 2 == 0 ? 1.0f : 0.7f);
      r += s * (p % 2 == 0 ? 0.7f : 1.0f);
    }
    in.left[static_cast<size_t>(i)] = env * l;
    in.right[static_cast<size_t>(i)] = env * r;
  }
  return in;
}

void BM_ProcessBus(benchmark::State& state) {
  flushDenormals();
  const float fs = static_cast<float>(state.range(0));
  auto bus = std::make_unique<OutputBus>();
  bus->prepare(fs);
  bus->resetLimiter();
  bus->applyPreset(oblanto::kBusPresets[0]);
  bus->setWet(0.35f);
  const Input in = makeInput(fs);
  const int total = static_cast<int>(in.left.size()) / kFrames * kFrames;

  float l[kFrames], r[kFrames];
  int pos = 0;
  // Warm up one second so the tail is running from the first timed block.
  for (int w = 0; w < static_cast<int>(fs) / kFrames; ++w) {
    for (int i = 0; i < kFrames; ++i) {
      l[i] = in.left[static_cast<size_t>(pos + i)];
      r[i] = in.right[static_cast<size_t>(pos + i)];
    }
    bus->processBus(l, r, kFrames);
    pos = (pos + kFrames) % total;
  }
  for (auto _ : state) {
    for (int i = 0; i < kFrames; ++i) {
      l[i] = in.left[static_cast<size_t>(pos + i)];
      r[i] = in.right[static_cast<size_t>(pos + i)];
    }
    bus->processBus(l, r, kFrames);
    benchmark::DoNotOptimize(l);
    benchmark::DoNotOptimize(r);
    pos = (pos + kFrames) % total;
  }
  // Real time of one block in microseconds, to read the figures against.
  state.counters["block_us"] = benchmark::Counter(1e6 * kFrames / fs);
}

BENCHMARK(BM_ProcessBus)->Arg(48000)->Arg(96000);

}  // namespace
