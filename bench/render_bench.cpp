// The offline renderer's own costs: reading MIDI files (the merge of many tracks, long
// tracks) and measuring loudness and true peak.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "app/render/loudness_meter.h"
#include "app/render/midi_sequence.h"

namespace {

void appendVarLen(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t buf[5];
  int n = 0;
  buf[n++] = v & 0x7F;
  while (v >>= 7) buf[n++] = 0x80 | (v & 0x7F);
  while (n) out.push_back(buf[--n]);
}

void appendBe(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}

// `tracks` tracks of `notes` note-on/note-off pairs each, with running status.
std::vector<uint8_t> midiFile(int tracks, int notes) {
  std::vector<uint8_t> out = {'M', 'T', 'h', 'd'};
  appendBe(out, 6, 4);
  appendBe(out, 1, 2);
  appendBe(out, static_cast<uint32_t>(tracks), 2);
  appendBe(out, 480, 2);
  for (int t = 0; t < tracks; ++t) {
    std::vector<uint8_t> track;
    for (int n = 0; n < notes; ++n) {
      appendVarLen(track, static_cast<uint32_t>(t % 7));
      if (n == 0) track.push_back(0x90);
      track.insert(track.end(), {uint8_t(21 + (n + t) % 88), 64});
      appendVarLen(track, 120);
      track.insert(track.end(), {uint8_t(21 + (n + t) % 88), 0});
    }
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
    out.insert(out.end(), {'M', 'T', 'r', 'k'});
    appendBe(out, static_cast<uint32_t>(track.size()), 4);
    out.insert(out.end(), track.begin(), track.end());
  }
  return out;
}

void BM_ReadMidiFile(benchmark::State& state) {
  const std::vector<uint8_t> file = midiFile(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  size_t events = 0;
  for (auto _ : state) {
    const oblanto::MidiLoadResult r = oblanto::parseMidiFile(file.data(), file.size(), "bench.mid");
    events = r.sequence.events.size();
    benchmark::DoNotOptimize(r.sequence.events.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
  state.counters["events"] = static_cast<double>(events);
}
// 65,535 one-note tracks (the file that took libsmf 170 s), and one track of a million notes.
BENCHMARK(BM_ReadMidiFile)->Args({65535, 1})->Args({1, 1000000})->Args({16, 20000})->Unit(benchmark::kMillisecond);

// One second of stereo sound at 48 kHz through the loudness and true-peak meter, in 64-frame
// blocks as the renderer hands them over.
void BM_LoudnessMeterSecond(benchmark::State& state) {
  std::vector<double> left(64), right(64);
  oblanto::LoudnessMeter meter;
  meter.prepare(48000, 2);
  int64_t frame = 0;
  for (auto _ : state) {
    for (int block = 0; block < 750; ++block) {
      for (int i = 0; i < 64; ++i, ++frame) {
        left[static_cast<size_t>(i)] = 0.3 * std::sin(0.0575 * static_cast<double>(frame));
        right[static_cast<size_t>(i)] = -left[static_cast<size_t>(i)];
      }
      const double* channels[2] = {left.data(), right.data()};
      meter.add(channels, 64);
    }
  }
  benchmark::DoNotOptimize(meter.integratedLufs());
}
BENCHMARK(BM_LoudnessMeterSecond)->Unit(benchmark::kMillisecond);

}  // namespace
