#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "bench_budget.h"
#include "core/oblanto_miravelle.h"
#include "engine/note_model_cache.h"
#include "engine/string_bank_builder.h"

// The whole block path through the instrument: its fixed cost, full polyphony with the bus,
// and full polyphony with every voice in its attack layer; the background banks; the idle
// cost of the two background threads.
namespace {

using oblanto::OblantoMiravelle;

struct Rig {
  explicit Rig(int frames, double rate = 48000.0)
      : frames(frames), l(static_cast<size_t>(frames)), r(static_cast<size_t>(frames)) {
    plug = std::make_unique<OblantoMiravelle>(oblanto::SynthEngine::Threads::None);
    plug->SetSampleRate(rate);
    plug->SetBlockSize(frames);
    plug->SetChannelsConnected(2);
    plug->ResetProcessor();  // leaves both banks in use
    for (int i = 0; i < 100; ++i) block();  // past the reset's mode fade
  }
  void block() {
    double* outs[2] = {l.data(), r.data()};
    plug->RenderBlock(nullptr, outs, frames);
  }
  int frames;
  std::vector<double> l, r;
  std::unique_ptr<OblantoMiravelle> plug;
};

constexpr int kChord[10] = {45, 52, 57, 60, 64, 67, 69, 72, 76, 81};  // three strings each

// The first 100 blocks after the first reset of the process, one every 1.33 ms as a device
// would ask for them (the waits between blocks are not timed): the slowest block, which
// places the audio thread, against the median. Registered first, because the placement runs
// once per process.
void FirstBlocksAfterReset(benchmark::State& state) {
  for (auto _ : state) {
    auto plug = std::make_unique<OblantoMiravelle>();
    plug->SetSampleRate(48000);
    plug->SetBlockSize(64);
    plug->SetChannelsConnected(2);
    plug->ResetProcessor();
    std::vector<double> l(64), r(64);
    double* outs[2] = {l.data(), r.data()};
    std::vector<double> us;
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_until(next);
      next += std::chrono::microseconds(1333);
      const auto t0 = std::chrono::steady_clock::now();
      plug->RenderBlock(nullptr, outs, 64);
      us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    std::vector<double> sorted = us;
    std::sort(sorted.begin(), sorted.end());
    const auto worst = std::max_element(us.begin(), us.end());
    state.SetIterationTime(*worst * 1e-6);
    state.counters["worst_us"] = *worst;
    state.counters["worst_block"] = static_cast<double>(worst - us.begin());
    state.counters["median_us"] = sorted[sorted.size() / 2];
  }
}
BENCHMARK(FirstBlocksAfterReset)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

void EmptyBlock(benchmark::State& state) {
  Rig rig(static_cast<int>(state.range(0)));
  const BudgetTimer timer;
  for (auto _ : state) {
    rig.block();
    benchmark::DoNotOptimize(rig.l.data());
  }
  timer.report(state, rig.frames, 48000.0);
}
BENCHMARK(EmptyBlock)->Arg(64)->Arg(512);

// Ten three-string voices held by the pedal, through the voices, the noise and the bus.
void FullPolyphonyWithBus(benchmark::State& state) {
  Rig rig(64);
  rig.plug->OnMidiMessage(oblanto::IMidiMsg::ControlChange(64, 127));
  for (int n : kChord) rig.plug->OnMidiMessage(oblanto::IMidiMsg::NoteOn(n, 100));
  for (int n : kChord) rig.plug->OnMidiMessage(oblanto::IMidiMsg::NoteOff(n));
  for (int i = 0; i < 400; ++i) rig.block();  // past the attacks
  const BudgetTimer timer;
  for (auto _ : state) {
    rig.block();
    benchmark::DoNotOptimize(rig.l.data());
  }
  timer.report(state, 64, 48000.0);
}
BENCHMARK(FullPolyphonyWithBus);

// Every voice sounding its attack layer: the ten notes are struck again every 40 blocks
// (53 ms), inside the layer's 60 ms, so the average includes one chord onset per 40 blocks.
void FullPolyphonyWithLayers(benchmark::State& state) {
  Rig rig(64);
  int k = 0;
  const BudgetTimer timer;
  for (auto _ : state) {
    if (k++ % 40 == 0) {
      for (int n : kChord) rig.plug->OnMidiMessage(oblanto::IMidiMsg::NoteOn(n, 100));
    }
    rig.block();
    benchmark::DoNotOptimize(rig.l.data());
  }
  timer.report(state, 64, 48000.0);
}
BENCHMARK(FullPolyphonyWithLayers);

void BuildStringBank48k(benchmark::State& state) {
  auto bank = std::make_unique<oblanto::StringBank>();
  const float params[3] = {1.5f, 1.0f, 1.0f};
  Rig warm(64);  // the reset fills the design cache the bank warm-starts from
  for (auto _ : state) {
    oblanto::buildStringBank(*bank, params, 48000.0f, nullptr);
    benchmark::DoNotOptimize(bank->models[0][0].lossGain);
  }
}
BENCHMARK(BuildStringBank48k)->Unit(benchmark::kMillisecond);

// The slowest single voice start among the notes 0..127, each struck once per iteration
// through the MIDI handler: right after a reset on empty caches (first arg 0), and right
// after the inharmonicity control moves to 150 % and the bank for it has been put in use
// (first arg 1); the second arg is the rate. Each note's start is taken as its fastest over
// the iterations, so that a preemption of this process does not pass for the code's cost;
// worst_us is the slowest note by that measure, worst_layer_us and worst_plain_us the
// slowest among the notes with and without the attack layer, raw_worst_us the slowest single
// start seen. The reported time is the mean over the iterations of each one's slowest start.
void WorstVoiceStart(benchmark::State& state) {
  const bool afterChange = state.range(0) != 0;
  const double rate = static_cast<double>(state.range(1));
  std::vector<double> fastest(128, 1e30);
  std::vector<bool> layer(128, false);
  double rawWorstUs = 0.0;
  for (auto _ : state) {
    oblanto::clearNoteModelCachesForTesting();
    Rig rig(64, rate);
    if (afterChange) {
      rig.plug->GetParam(oblanto::kInharmonicity)->Set(150.0);
      rig.plug->OnParamChange(oblanto::kInharmonicity);
      rig.plug->engine().buildBanksNow();  // what the worker does 300 ms later
      rig.block();
    }
    double iterationWorst = 0.0;
    for (int note = 0; note <= 127; ++note) {
      const auto t0 = std::chrono::steady_clock::now();
      rig.plug->OnMidiMessage(oblanto::IMidiMsg::NoteOn(note, 100));
      const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
      for (const oblanto::Voice& v : rig.plug->engine().pool.voices) {
        if (v.keyHeld && v.note == note && v.fusionActive) layer[note] = true;
      }
      rig.block();
      rig.plug->OnMidiMessage(oblanto::IMidiMsg::NoteOff(note));
      fastest[note] = std::min(fastest[note], us);
      iterationWorst = std::max(iterationWorst, us);
    }
    rawWorstUs = std::max(rawWorstUs, iterationWorst);
    state.SetIterationTime(iterationWorst * 1e-6);
  }
  double worstUs = 0.0, worstLayerUs = 0.0, worstPlainUs = 0.0;
  int worstNote = -1;
  for (int note = 0; note <= 127; ++note) {
    if (fastest[note] > worstUs) {
      worstUs = fastest[note];
      worstNote = note;
    }
    double& group = layer[note] ? worstLayerUs : worstPlainUs;
    group = std::max(group, fastest[note]);
  }
  state.counters["worst_us"] = worstUs;
  state.counters["worst_note"] = worstNote;
  state.counters["worst_layer_us"] = worstLayerUs;
  state.counters["worst_plain_us"] = worstPlainUs;
  state.counters["raw_worst_us"] = rawWorstUs;
}
BENCHMARK(WorstVoiceStart)
    ->Args({0, 48000})
    ->Args({1, 48000})
    ->Args({0, 96000})
    ->Args({1, 96000})
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMicrosecond);

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// CPU time the watchdog and the worker use while nothing changes, per second of wall time.
void IdleBackgroundThreads(benchmark::State& state) {
  auto plug = std::make_unique<OblantoMiravelle>();
  plug->SetSampleRate(48000);
  plug->ResetProcessor();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the first fusion bank
  for (auto _ : state) {
    const double before = processCpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    state.SetIterationTime(processCpuSeconds() - before);
  }
}
BENCHMARK(IdleBackgroundThreads)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);

}  // namespace
