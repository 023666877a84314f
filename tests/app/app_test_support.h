#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/framework/iplug_app.h"
#include "core/param_table.h"

// Shared by the renderer tests: a standard MIDI file builder, a scratch folder and a fake
// instrument that records what the render loop hands it.
namespace oblanto::test {

using Bytes = std::vector<uint8_t>;

inline void appendVarLen(Bytes& out, uint32_t v) {
  uint8_t buf[5];
  int n = 0;
  buf[n++] = v & 0x7F;
  while (v >>= 7) buf[n++] = 0x80 | (v & 0x7F);
  while (n) out.push_back(buf[--n]);
}

// One track: append raw event bytes after a delta time; end() adds End of Track.
struct TrackBuilder {
  Bytes data;
  TrackBuilder& event(uint32_t delta, std::initializer_list<uint8_t> bytes) {
    appendVarLen(data, delta);
    data.insert(data.end(), bytes);
    return *this;
  }
  TrackBuilder& tempo(uint32_t delta, double bpm) {
    const auto us = static_cast<uint32_t>(60.0e6 / bpm + 0.5);
    return event(delta, {0xFF, 0x51, 0x03, uint8_t(us >> 16), uint8_t(us >> 8), uint8_t(us)});
  }
  TrackBuilder& end(uint32_t delta = 0) { return event(delta, {0xFF, 0x2F, 0x00}); }
};

inline void appendBe(Bytes& out, uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}

inline Bytes buildSmf(const std::vector<TrackBuilder>& tracks, int ppqn = 480, int format = 1) {
  Bytes out = {'M', 'T', 'h', 'd'};
  appendBe(out, 6, 4);
  appendBe(out, uint32_t(format), 2);
  appendBe(out, uint32_t(tracks.size()), 2);
  appendBe(out, uint32_t(ppqn), 2);
  for (const TrackBuilder& t : tracks) {
    out.insert(out.end(), {'M', 'T', 'r', 'k'});
    appendBe(out, uint32_t(t.data.size()), 4);
    out.insert(out.end(), t.data.begin(), t.data.end());
  }
  return out;
}

// A scratch folder removed with everything in it when the test ends.
struct ScratchDir {
  std::filesystem::path path;
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "oblanto-render-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string file(const std::string& name) const { return (path / name).string(); }
  std::string write(const std::string& name, const Bytes& bytes) const {
    std::ofstream out(file(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return file(name);
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path)) names.push_back(e.path().filename().string());
    return names;
  }
};

inline PluginConfig fakeConfig() {
  PluginConfig c;
  c.nParams = kNumParams;
  c.nPresets = kNumPresets;
  return c;
}

// Records every message with the block it arrived before, the tempo seen by each block, and
// writes a known signal: left = frame index / 1e6, right = -left (or `signal`).
class FakeInstrument : public IPlugAPP {
 public:
  struct Received {
    int block;
    IMidiMsg msg;
  };

  FakeInstrument() : IPlugAPP(fakeConfig()) {
    for (int i = 0; i < kNumParams; ++i) {
      const ParamSpec& s = kParamSpecs[i];
      GetParam(i)->InitDouble(s.identifier, s.defaultValue, s.minValue, s.maxValue, 0.0, s.unit, s.group,
                              IParamShape::ShapeLinear());
    }
    for (const FactoryPreset& p : kFactoryPresets)
      MakePreset(p.name, std::vector<double>(std::begin(p.values), std::end(p.values)));
  }

  void RenderBlock(double**, double** outputs, int nFrames) override {
    blockSizes.push_back(nFrames);
    blockTempos.push_back(GetTempo());
    for (int i = 0; i < nFrames; ++i) {
      if (signal) {
        outputs[0][i] = signal(framesRendered + i, 0);
        outputs[1][i] = signal(framesRendered + i, 1);
        continue;
      }
      const double v = static_cast<double>(framesRendered + i) * 1e-6;
      outputs[0][i] = v;
      outputs[1][i] = -v;
    }
    framesRendered += nFrames;
    ++blocks;
  }
  void OnMidiMessage(const IMidiMsg& msg) override { received.push_back({blocks, msg}); }
  void OnAudioReset() override {
    resets.push_back({GetSampleRate(), GetBlockSize(), NOutChansConnected()});
    events.push_back("reset");
  }
  void OnParamChange(int idx) override {
    events.push_back(std::string(kParamSpecs[idx].identifier) + "=" + std::to_string(GetParam(idx)->Value()));
  }

  struct Reset {
    double rate;
    int blockSize;
    int channels;
  };
  std::vector<Received> received;
  std::vector<int> blockSizes;
  std::vector<double> blockTempos;
  std::vector<Reset> resets;
  std::vector<std::string> events;  // resets and parameter changes, in order
  // When set, the sound written instead of the ramp: (frame, channel) -> sample.
  std::function<double(int64_t, int)> signal;
  int blocks = 0;
  int64_t framesRendered = 0;
};

}  // namespace oblanto::test
