#include <benchmark/benchmark.h>

#include <memory>

#include "engine/strings/design/note_model_cache.h"
#include "engine/strings/design/string_bank_builder.h"
#include "engine/strings/design/string_design.h"

namespace oblanto {
namespace {

// One full design with a cold fit (five starting points, two refinement fits).
void BM_ColdDesign(benchmark::State& state) {
  StringDesignInputs in;
  in.note = static_cast<int>(state.range(0));
  in.sampleRate = 48000.0f;
  for (auto _ : state) {
    NoteModel m = designString(in);
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_ColdDesign)->Arg(21)->Arg(60)->Arg(100)->Unit(benchmark::kMillisecond);

// The bank a reset builds at the default parameters, on empty caches: one fit per note 0..127
// and reuse designs for the unison strings.
void BM_DefaultBankCold(benchmark::State& state) {
  auto bank = std::make_unique<StringBank>();
  const float params[3] = {1.0f, 1.0f, 1.0f};
  for (auto _ : state) {
    state.PauseTiming();
    clearNoteModelCachesForTesting();
    state.ResumeTiming();
    buildStringBank(*bank, params, 48000.0f, nullptr);
  }
  clearNoteModelCachesForTesting();
}
BENCHMARK(BM_DefaultBankCold)->Unit(benchmark::kMillisecond);

// The same bank at a rate already seen: every model a cache hit.
void BM_DefaultBankWarm(benchmark::State& state) {
  auto bank = std::make_unique<StringBank>();
  const float params[3] = {1.0f, 1.0f, 1.0f};
  clearNoteModelCachesForTesting();
  buildStringBank(*bank, params, 48000.0f, nullptr);
  for (auto _ : state) buildStringBank(*bank, params, 48000.0f, nullptr);
  clearNoteModelCachesForTesting();
}
BENCHMARK(BM_DefaultBankWarm)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace oblanto
