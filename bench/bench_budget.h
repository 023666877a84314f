#pragma once

#include <benchmark/benchmark.h>

// Adds a "budget_fraction" counter: time per iteration over the real-time duration of the
// audio one iteration renders.
inline void reportBudgetFraction(benchmark::State& state, int frames, double sampleRate) {
  state.counters["budget_fraction"] = benchmark::Counter(
      frames / sampleRate, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
