#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

// Measures the wall time of a benchmark loop and reports "budget_fraction": the time one
// iteration took over the real-time duration of the audio it rendered (1.0 = the whole budget).
class BudgetTimer {
 public:
  BudgetTimer() : start_(std::chrono::steady_clock::now()) {}
  void report(benchmark::State& state, int frames, double sampleRate) const {
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double perIteration = total / static_cast<double>(state.iterations() > 0 ? state.iterations() : 1);
    state.counters["budget_fraction"] = perIteration / (frames / sampleRate);
  }

 private:
  std::chrono::steady_clock::time_point start_;
};
