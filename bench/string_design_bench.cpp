#include <benchmark/benchmark.h>

#include "engine/note_model_cache.h"
#include "engine/string_design.h"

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

// The engine reset's pre-warm on empty caches: 88 fits and 140 reuse designs.
void BM_PrewarmCold(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    clearNoteModelCachesForTesting();
    state.ResumeTiming();
    prewarmNoteModelCache(48000.0f);
  }
  clearNoteModelCachesForTesting();
}
BENCHMARK(BM_PrewarmCold)->Unit(benchmark::kMillisecond);

// The pre-warm of a reset at a rate already seen: 228 cache hits.
void BM_PrewarmWarm(benchmark::State& state) {
  clearNoteModelCachesForTesting();
  prewarmNoteModelCache(48000.0f);
  for (auto _ : state) prewarmNoteModelCache(48000.0f);
  clearNoteModelCachesForTesting();
}
BENCHMARK(BM_PrewarmWarm)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace oblanto
