// Cost of one voice's body modes per 64-frame block, as a voice runs them: beginRun, the saved
// memories and process. Early: the first 0.2 s of a note, every mode takes the input. Late:
// past the cap, the high modes have rung out and only the low ones run. Args: the rate, and
// 0 for early, 1 for late.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include "engine/body/body_mode_table.h"
#include "engine/body/body_resonator.h"

namespace {

using oblanto::BodyResonator;

constexpr int kFrames = 64;

void flushDenormals() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_setcsr(_mm_getcsr() | 0x8040u);
#endif
}

void BodyBlock(benchmark::State& state) {
  flushDenormals();
  const float fs = static_cast<float>(state.range(0));
  const bool late = state.range(1) != 0;
  const auto table = std::make_unique<oblanto::BodyModeTable>(oblanto::buildBodyModes(fs));
  auto body = std::make_unique<BodyResonator>();
  auto saved = std::make_unique<BodyResonator::Memories>();
  body->start(table.get(), fs, 220.0f);
  const float step = 1.0f / fs;
  // A decaying 220 Hz tone with some of its partials, the kind of sum a voice's strings give.
  // Two seconds of it, gone through again and again.
  const int blocksInInput = static_cast<int>(2.0f * fs) / kFrames;
  std::unique_ptr<float[]> input(new float[static_cast<size_t>(blocksInInput) * kFrames]);
  for (int i = 0; i < blocksInInput * kFrames; ++i) {
    const float t = static_cast<float>(i) * step;
    input[i] = 0.2f * std::exp(-t) *
               (std::sin(1382.3f * t) + 0.5f * std::sin(2764.6f * t) + 0.25f * std::sin(4146.9f * t));
  }
  float out[kFrames];
  float age = 0.0f;
  int pos = 0;
  auto block = [&] {
    body->beginRun(age);
    body->saveMemories(*saved);
    body->process(input.get() + pos * kFrames, out, kFrames, age, step);
    for (int i = 0; i < kFrames; ++i) age += step;
    if (++pos == blocksInInput) pos = 0;
  };
  if (late) {
    while (age < 0.5f) block();
  }
  const float restartAge = age;
  const int restartPos = pos;
  int blocks = 0;
  for (auto _ : state) {
    block();
    benchmark::DoNotOptimize(out[kFrames - 1]);
    // Early: stay inside the first 0.2 s (the same ages again; the memories keep ringing).
    if (!late && ++blocks == 100) {
      age = restartAge;
      pos = restartPos;
      blocks = 0;
    }
  }
}
BENCHMARK(BodyBlock)->Args({48000, 0})->Args({48000, 1})->Args({96000, 0})->Args({96000, 1});

}  // namespace
