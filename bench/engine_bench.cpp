#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "bench_budget.h"
#include "core/oblanto_miravelle.h"
#include "engine/strings/design/note_model_cache.h"
#include "engine/strings/design/string_bank_builder.h"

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

// Seconds one call of f takes on the steady clock.
template <typename F>
double timed(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Lifts every key and the pedal and renders until no voice sounds (at most 3 s of audio).
void silence(Rig& rig) {
  rig.plug->OnMidiMessage(oblanto::IMidiMsg::ControlChange(64, 0));
  for (int n = 0; n < 128; ++n) rig.plug->OnMidiMessage(oblanto::IMidiMsg::NoteOff(n));
  const int maxBlocks = static_cast<int>(3.0 * rig.plug->GetSampleRate() / rig.frames);
  for (int i = 0; i < maxBlocks; ++i) {
    rig.block();
    bool any = false;
    for (const oblanto::Voice& v : rig.plug->engine().pool.voices) any = any || v.active;
    for (const oblanto::Voice& v : rig.plug->engine().pool.stealFades) any = any || v.active;
    if (!any) break;
  }
}

// A ten-note fortissimo chord struck from silence through the whole instrument, every voice
// with its attack layer: the block it starts in, its ten note-on messages handled in the same
// timed stretch as a device callback would, and then the slowest of the 40 blocks after it.
// Both as shares of the 64-frame block's real-time budget, the median over the iterations
// (onset_fraction, after_fraction); the reported time is the onset's. Arg: the rate.
void ChordOnset(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));
  Rig rig(64, rate);
  const double budget = 64.0 / rate;
  std::vector<double> onset, after;
  for (auto _ : state) {
    silence(rig);
    const double t = timed([&] {
      for (int n : kChord) rig.plug->OnMidiMessage(oblanto::IMidiMsg::NoteOn(n, 127));
      rig.block();
    });
    double worstAfter = 0.0;
    for (int i = 0; i < 40; ++i) worstAfter = std::max(worstAfter, timed([&] { rig.block(); }));
    onset.push_back(t / budget);
    after.push_back(worstAfter / budget);
    state.SetIterationTime(t);
  }
  state.counters["onset_fraction"] = median(onset);
  state.counters["after_fraction"] = median(after);
}
BENCHMARK(ChordOnset)->Arg(48000)->Arg(96000)->UseManualTime()->Iterations(30)->Unit(benchmark::kMicrosecond);

// Ten three-string voices held by the pedal past their attacks, through the voices, the
// noise and the bus: the share of the block budget, the median of 2000 blocks. Arg: the rate.
void SteadyFullPolyphony(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));
  Rig rig(64, rate);
  rig.plug->OnMidiMessage(oblanto::IMidiMsg::ControlChange(64, 127));
  for (int n : kChord) rig.plug->OnMidiMessage(oblanto::IMidiMsg::NoteOn(n, 100));
  for (int n : kChord) rig.plug->OnMidiMessage(oblanto::IMidiMsg::NoteOff(n));
  for (int i = 0; i < static_cast<int>(0.5 * rate / 64); ++i) rig.block();  // past the attacks and the body cap
  const double budget = 64.0 / rate;
  std::vector<double> shares;
  for (auto _ : state) {
    for (int i = 0; i < 2000; ++i) shares.push_back(timed([&] { rig.block(); }) / budget);
    state.SetIterationTime(median(shares) * budget);
  }
  state.counters["budget_fraction"] = median(shares);
}
BENCHMARK(SteadyFullPolyphony)->Arg(48000)->Arg(96000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);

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
        if (v.keyHeld && v.note == note && v.attackSounding()) layer[note] = true;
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
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the first attack-layer bank
  for (auto _ : state) {
    const double before = processCpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    state.SetIterationTime(processCpuSeconds() - before);
  }
}
BENCHMARK(IdleBackgroundThreads)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);

}  // namespace
