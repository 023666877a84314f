#include <benchmark/benchmark.h>

#include "stability/clock.h"
#include "stability/load_monitor.h"

namespace {

using namespace oblanto;

// The end-of-block step with given times: the arithmetic and the atomic stores alone.
void BM_MeasureBlock(benchmark::State& state) {
  LoadMonitorState g;
  uint64_t start = 1000000000000ull;
  for (auto _ : state) {
    const uint64_t end = start + 700000u;
    const int level = measureBlock(g, start, end, end, 64, 48000.0f);
    applyDegradeLevelChange(g, level);
    benchmark::DoNotOptimize(level);
    start += 1333333u;
  }
}
BENCHMARK(BM_MeasureBlock);

// As the renderer runs it: the end time and the heartbeat read from the steady clock.
void BM_MeasureBlockWithClockReads(benchmark::State& state) {
  LoadMonitorState g;
  Clock& clock = systemClock();
  for (auto _ : state) {
    const uint64_t start = clock.nowNs();
    const int level = measureBlock(g, start, clock, 64, 48000.0f);
    applyDegradeLevelChange(g, level);
    benchmark::DoNotOptimize(level);
  }
}
BENCHMARK(BM_MeasureBlockWithClockReads);

}  // namespace
