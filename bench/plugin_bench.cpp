#include <benchmark/benchmark.h>
#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

#include <memory>
#include <string>
#include <vector>

#include "bench_budget.h"
#include "core/oblanto_miravelle.h"
#include "plugin/lv2/lv2_instrument.h"
#include "stability/prep_worker.h"

// The plug-in's run with ten sounding voices at host blocks of 64 and 512 frames, beside the
// instrument's own RenderBlock at the same block lengths: the difference is what the LV2
// wrapper costs (event intake, the fixed 64-frame grid, the FIFO, the float conversion).
// Both strike the same ten-note chord every half second of audio, so every iteration averages
// over the same mix of attacks and sustained strings whatever the block length.
namespace {

constexpr int kChord[10] = {45, 52, 57, 60, 64, 67, 69, 72, 76, 81};  // three strings each
constexpr double kRate = 48000.0;
constexpr int kRestrikeFrames = 24000;

std::vector<std::string> gUris;
LV2_URID mapUri(LV2_URID_Map_Handle, const char* uri) {
  for (size_t i = 0; i < gUris.size(); ++i) {
    if (gUris[i] == uri) return static_cast<LV2_URID>(i + 1);
  }
  gUris.emplace_back(uri);
  return static_cast<LV2_URID>(gUris.size());
}

// A host for one plug-in instance: ports connected, free-wheeling (the degrade ladder stays
// at level 0 so every iteration does the same work), the chord held by the pedal.
struct PluginRig {
  explicit PluginRig(int frames) : frames(frames), left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames)) {
    map.map = mapUri;
    const LV2_Feature mapFeature{LV2_URID__map, &map};
    const LV2_Feature* features[] = {&mapFeature, nullptr};
    const LV2_Descriptor* d = oblanto::lv2::pluginDescriptor();
    handle = d->instantiate(d, kRate, "", features);
    for (int i = 0; i < oblanto::kNumParams; ++i) controls[i] = static_cast<float>(oblanto::kParamSpecs[i].defaultValue);
    freewheel = 1.0f;
    sequence.assign(8192, 0);
    d->connect_port(handle, oblanto::lv2::kPortMidiIn, sequence.data());
    d->connect_port(handle, oblanto::lv2::kPortOutLeft, left.data());
    d->connect_port(handle, oblanto::lv2::kPortOutRight, right.data());
    for (uint32_t i = 0; i < static_cast<uint32_t>(oblanto::kNumParams); ++i) {
      d->connect_port(handle, oblanto::lv2::kFirstParamPort + i, &controls[i]);
    }
    d->connect_port(handle, oblanto::lv2::kPortLatency, &latency);
    d->connect_port(handle, oblanto::lv2::kPortFreewheel, &freewheel);
    d->activate(handle);

    chord = {{0xB0, 64, 127}};
    for (int n : kChord) chord.push_back({0x90, static_cast<uint8_t>(n), 100});
    for (int n : kChord) chord.push_back({0x80, static_cast<uint8_t>(n), 0});
    for (int i = 0; i < kRestrikeFrames / frames; ++i) block();
  }
  // One host block; the chord is struck again in the block that starts each half second.
  void block() {
    writeEvents(played % kRestrikeFrames < frames ? chord : std::vector<std::vector<uint8_t>>{});
    run();
    played += frames;
  }
  ~PluginRig() {
    const LV2_Descriptor* d = oblanto::lv2::pluginDescriptor();
    d->deactivate(handle);
    d->cleanup(handle);
  }
  void writeEvents(const std::vector<std::vector<uint8_t>>& messages) {
    auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(sequence.data());
    seq->atom.type = mapUri(nullptr, LV2_ATOM__Sequence);
    seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
    seq->body.unit = 0;
    seq->body.pad = 0;
    auto* at = reinterpret_cast<uint8_t*>(seq + 1);
    for (const auto& m : messages) {
      auto* ev = reinterpret_cast<LV2_Atom_Event*>(at);
      ev->time.frames = 0;
      ev->body.type = mapUri(nullptr, "http://lv2plug.in/ns/ext/midi#MidiEvent");
      ev->body.size = static_cast<uint32_t>(m.size());
      std::copy(m.begin(), m.end(), reinterpret_cast<uint8_t*>(ev + 1));
      const uint32_t size = static_cast<uint32_t>(sizeof(LV2_Atom_Event) + ((m.size() + 7) & ~size_t{7}));
      at += size;
      seq->atom.size += size;
    }
  }
  void run() { oblanto::lv2::pluginDescriptor()->run(handle, static_cast<uint32_t>(frames)); }

  int frames;
  int64_t played = 0;
  std::vector<std::vector<uint8_t>> chord;
  LV2_URID_Map map{};
  LV2_Handle handle = nullptr;
  float controls[oblanto::kNumParams] = {};
  float latency = 0.0f, freewheel = 0.0f;
  std::vector<uint64_t> sequence;
  std::vector<float> left, right;
};

void PluginRunTenVoices(benchmark::State& state) {
  PluginRig rig(static_cast<int>(state.range(0)));
  const BudgetTimer timer;
  for (auto _ : state) {
    rig.block();
    benchmark::DoNotOptimize(rig.left.data());
  }
  timer.report(state, rig.frames, kRate);
}
BENCHMARK(PluginRunTenVoices)->Arg(64)->Arg(512);

// The instrument driven directly, as the standalone shell and the offline renderer drive it:
// one RenderBlock per host block of that length.
struct InstrumentRig {
  explicit InstrumentRig(int frames) : frames(frames), l(static_cast<size_t>(frames)), r(static_cast<size_t>(frames)) {
    plug = std::make_unique<oblanto::OblantoMiravelle>(oblanto::SynthEngine::Threads::None);
    plug->SetSampleRate(kRate);
    plug->SetBlockSize(frames);
    plug->SetChannelsConnected(2);
    plug->ResetProcessor();
    plug->engine().setDegradeAllowed(false);  // the reset left both banks in use
    double* outs[2] = {l.data(), r.data()};
    for (int i = 0; i < 200; ++i) plug->RenderBlock(nullptr, outs, 64);  // past the reset's fade and glide
    plug->OnMidiMessage(oblanto::IMidiMsg::ControlChange(64, 127));
    for (int i = 0; i < kRestrikeFrames / frames; ++i) block();
  }
  // One host block; the chord is struck again before the block that starts each half second.
  void block() {
    if (played % kRestrikeFrames < frames) {
      for (int n : kChord) plug->OnMidiMessage(oblanto::IMidiMsg::NoteOn(n, 100));
      for (int n : kChord) plug->OnMidiMessage(oblanto::IMidiMsg::NoteOff(n));
    }
    double* outs[2] = {l.data(), r.data()};
    plug->RenderBlock(nullptr, outs, frames);
    played += frames;
  }
  int frames;
  int64_t played = 0;
  std::vector<double> l, r;
  std::unique_ptr<oblanto::OblantoMiravelle> plug;
};

void InstrumentRenderBlockTenVoices(benchmark::State& state) {
  InstrumentRig rig(static_cast<int>(state.range(0)));
  const BudgetTimer timer;
  for (auto _ : state) {
    rig.block();
    benchmark::DoNotOptimize(rig.l.data());
  }
  timer.report(state, rig.frames, kRate);
}
BENCHMARK(InstrumentRenderBlockTenVoices)->Arg(64)->Arg(512);

}  // namespace
