// Cost of the attack layer: building a whole bank on the worker, starting a layer at a
// voice start, and rendering it on the audio thread.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>

#include "engine/strings/decay_time.h"
#include "engine/attack/design/attack_design.h"
#include "engine/attack/attack_layer.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace {

using namespace oblanto;

// The audio thread runs with flush-to-zero and denormals-are-zero; so does this bench.
void flushDenormals() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_setcsr(_mm_getcsr() | 0x8040);
#endif
}

AttackNote designKey(int note, float fs) {
  AttackNote e;
  const float f0 = static_cast<float>(440.0 * std::pow(2.0, (note - 69) / 12.0));
  const float b0 = static_cast<float>(4e-5 * std::pow(2.0, (note - 21) / 22.0));
  designAttackNote(e, f0, decayTime(static_cast<float>(note)), b0, 0.4f, fs, 1.0f, 1.0f, 1.0f);
  return e;
}

void BM_BuildAttackBank48k(benchmark::State& state) {
  auto bank = std::make_unique<AttackBank>();
  const float params[4] = {1.0f, 1.0f, 1.0f, 0.4f};
  for (auto _ : state) {
    buildAttackBank(*bank, params, 48000.0f);
    benchmark::DoNotOptimize(bank->notes[0].loops[0].taps[0]);
  }
}
BENCHMARK(BM_BuildAttackBank48k)->Unit(benchmark::kMillisecond);

void BM_StartAttackLayer(benchmark::State& state) {
  flushDenormals();
  const AttackNote note = designKey(static_cast<int>(state.range(0)), 48000.0f);
  AttackLayer layer;
  layer.prepare(48000.0f, kMaxBlockFrames);
  for (auto _ : state) {
    benchmark::DoNotOptimize(layer.start(note, 0.4f, 1.0f, 0.22f, 1.0f));
  }
}
BENCHMARK(BM_StartAttackLayer)->Arg(33)->Arg(69)->Unit(benchmark::kMicrosecond);

// One 64-frame block of a three-loop key; the label gives the loops' tap counts.
void BM_AttackLayerBlock64(benchmark::State& state) {
  flushDenormals();
  const AttackNote note = designKey(static_cast<int>(state.range(0)), 48000.0f);
  AttackLayer layer;
  layer.prepare(48000.0f, kMaxBlockFrames);
  layer.start(note, 0.4f, 1.0f, 0.22f, 1.0f);
  for (auto _ : state) {
    float acc = 0.0f;
    for (int i = 0; i < 64; ++i) acc += layer.nextSample();
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(state.iterations() * 64);
  state.SetLabel(std::to_string(layer.loopCount) + " loops, " + std::to_string(layer.loops[0].order + 1) + " taps");
}
BENCHMARK(BM_AttackLayerBlock64)->Arg(21)->Arg(60)->Arg(69)->Arg(96)->Unit(benchmark::kNanosecond);

// The same block as the voice renders it: the loops and then the fixed chain over the run.
void BM_AttackLayerProcess64(benchmark::State& state) {
  flushDenormals();
  const AttackNote note = designKey(static_cast<int>(state.range(0)), 48000.0f);
  AttackLayer layer;
  layer.prepare(48000.0f, kMaxBlockFrames);
  layer.start(note, 0.4f, 1.0f, 0.22f, 1.0f);
  float out[64];
  for (auto _ : state) {
    layer.process(out, 64);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * 64);
  state.SetLabel(std::to_string(layer.loopCount) + " loops, " + std::to_string(layer.loops[0].order + 1) + " taps");
}
BENCHMARK(BM_AttackLayerProcess64)->Arg(21)->Arg(60)->Arg(69)->Arg(96)->Unit(benchmark::kNanosecond);

}  // namespace
