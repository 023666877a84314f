#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench_budget.h"
#include "core/oblanto_miravelle.h"

// The fixed cost of the block path: an instrument with nothing sounding.
namespace {

void EmptyBlock(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  auto plug = std::make_unique<oblanto::OblantoMiravelle>();
  plug->SetSampleRate(48000);
  plug->SetBlockSize(frames);
  plug->SetChannelsConnected(2);
  plug->ResetProcessor();
  std::vector<double> l(static_cast<size_t>(frames)), r(static_cast<size_t>(frames));
  double* outs[2] = {l.data(), r.data()};
  for (int i = 0; i < 100; ++i) plug->RenderBlock(nullptr, outs, frames);  // past the reset's mode fade
  for (auto _ : state) {
    plug->RenderBlock(nullptr, outs, frames);
    benchmark::DoNotOptimize(l.data());
  }
  reportBudgetFraction(state, frames, 48000.0);
}
BENCHMARK(EmptyBlock)->Arg(64)->Arg(512);

}  // namespace
