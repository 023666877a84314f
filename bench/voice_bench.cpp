#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

#include "engine/dsp/denormals.h"
#include "engine/attack/design/attack_design.h"
#include "engine/strings/design/string_bank_builder.h"
#include "engine/voice/voice_pool.h"

// The voices alone, as the engine renders them: 48 kHz, 64-frame blocks, stereo.
namespace oblanto {
namespace {

constexpr float kRate = 48000.0f;
constexpr int kBlock = 64;
constexpr double kBlockBudgetNs = 64.0 / 48000.0 * 1e9;  // 1.333 ms
constexpr int kChord[kVoiceCount] = {45, 50, 55, 60, 64, 67, 72, 76, 79, 84};  // three strings each

struct Rig {
  VoicePool pool;
  float designParams[3] = {1.0f, 1.0f, 1.0f};
  std::unique_ptr<StringBank> bank = std::make_unique<StringBank>();
  float left[kBlock] = {};
  float right[kBlock] = {};

  Rig() {
    buildStringBank(*bank, designParams, kRate, nullptr);  // the bank an engine reset builds
    pool.prepare(kRate, kBlock);
    pool.context.stringBank = bank.get();
  }

  void block() {
    float* outs[2] = {left, right};
    for (int i = 0; i < kBlock; ++i) left[i] = right[i] = 0.0f;
    for (Voice& v : pool.voices) v.render(outs, 2, kBlock, nullptr);
    benchmark::DoNotOptimize(left[0]);
  }

  void chord() {
    for (int n : kChord) pool.NoteOn(n, 0.8f, 1.0f);
  }
};

void budget(benchmark::State& state) {
  state.counters["ns_per_block"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate |
                                                                      benchmark::Counter::kInvert);
  state.counters["budget_fraction"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kBlockBudgetNs * 1e-9,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Ten sounding three-string voices with the pedal down, past the attack and the body cap.
void BM_FullPolyphonyBlock(benchmark::State& state) {
  enableFlushToZero();
  auto rig = std::make_unique<Rig>();
  rig->pool.SetSustain(true);
  rig->chord();
  for (int i = 0; i < 48000 / kBlock; ++i) rig->block();
  for (auto _ : state) rig->block();
  budget(state);
}
BENCHMARK(BM_FullPolyphonyBlock);

// The block right after ten note-ons: ten voice starts and the hammers in contact.
void BM_ChordOnsetBlock(benchmark::State& state) {
  enableFlushToZero();
  auto rig = std::make_unique<Rig>();
  rig->chord();
  for (auto _ : state) {
    rig->chord();
    rig->block();
  }
  budget(state);
}
BENCHMARK(BM_ChordOnsetBlock);

// The same onset with an adopted attack-layer bank: the attack layer sounds in every voice.
void BM_ChordOnsetBlockWithAttackLayer(benchmark::State& state) {
  enableFlushToZero();
  auto rig = std::make_unique<Rig>();
  auto bank = std::make_unique<AttackBank>();
  const float params[4] = {1.0f, 1.0f, 1.0f, 0.4f};
  buildAttackBank(*bank, params, kRate);
  rig->pool.context.attackBank = bank.get();
  rig->chord();
  for (auto _ : state) {
    rig->chord();
    rig->block();
  }
  budget(state);
}
BENCHMARK(BM_ChordOnsetBlockWithAttackLayer);

// One voice start, its models taken from the bank.
void BM_VoiceStartCached(benchmark::State& state) {
  enableFlushToZero();
  auto rig = std::make_unique<Rig>();
  Voice& v = rig->pool.voices[0];
  v.start(60, 0.8f, 1, 1.0f, 1.0f);
  for (auto _ : state) {
    v.start(60, 0.8f, 1, 1.0f, 1.0f);
    benchmark::DoNotOptimize(v.hammer().speed());
  }
}
BENCHMARK(BM_VoiceStartCached);

}  // namespace
}  // namespace oblanto
