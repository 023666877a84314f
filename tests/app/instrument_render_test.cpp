#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "app/render/offline_instrument.h"
#include "app/render/render_loop.h"

namespace oblanto {
namespace {

// A short phrase under the pedal: a chord, a melody note and the release.
MidiSequence phrase() {
  MidiSequence s;
  s.events = {{0.0, 0xB0, 64, 127}, {0.01, 0x90, 48, 90}, {0.01, 0x90, 55, 80}, {0.01, 0x90, 64, 85},
              {0.4, 0x90, 72, 100}, {0.8, 0x80, 72, 0},   {0.9, 0x80, 48, 0},   {0.9, 0x80, 55, 0},
              {0.9, 0x80, 64, 0},   {1.0, 0xB0, 64, 0}};
  s.lengthSeconds = 1.0;
  return s;
}

std::vector<float> renderOnce(const RenderSettings& settings, bool& banksReady) {
  const std::unique_ptr<OblantoMiravelle> made = makeOfflineInstrument();
  OblantoMiravelle& instrument = *made;
  prepareInstrumentForRender(instrument, settings);
  banksReady = prepareOfflineInstrument(instrument).banksReady;
  std::vector<float> out;
  renderSequence(instrument, phrase(), settings, [&](const double* const* ch, int frames) {
    for (int i = 0; i < frames; ++i) {
      out.push_back(static_cast<float>(ch[0][i]));
      out.push_back(static_cast<float>(ch[1][i]));
    }
    return true;
  });
  return out;
}

TEST(InstrumentRender, TheInstrumentRendersFiniteRepeatableSound) {
  // Changed string parameters, so that both the string bank and the attack-layer bank are waited for.
  const std::vector<std::pair<int, std::vector<std::pair<int, double>>>> cases = {
      {44100, {{kInharmonicity, 150.0}, {kStringLength, 90.0}}},
  };
  for (const auto& [rate, values] : cases) {
    SCOPED_TRACE(rate);
    RenderSettings settings;
    settings.sampleRate = rate;
    settings.parameterValues = values;
    settings.tailSeconds = 0.5;
    bool readyA = false, readyB = false;
    const std::vector<float> a = renderOnce(settings, readyA);
    const std::vector<float> b = renderOnce(settings, readyB);
    EXPECT_TRUE(readyA);
    EXPECT_TRUE(readyB);
    ASSERT_EQ(a.size(), static_cast<size_t>(2 * std::llround(1.5 * rate)));
    float peak = 0.0f;
    for (float v : a) {
      ASSERT_TRUE(std::isfinite(v));
      peak = std::max(peak, std::fabs(v));
    }
    EXPECT_GT(peak, 0.01f) << "the notes sound";
    EXPECT_LE(peak, 1.0f);
    EXPECT_TRUE(a == b) << "two renders with the same options are identical";
  }
}

// The render's instrument runs no background thread: neither the watchdog, which would log a
// stall when the render is paused (Ctrl-Z) for more than 3 s, nor the worker, whose banks the
// render builds itself; and it still renders with every bank in use and settled.
TEST(InstrumentRender, TheRenderRunsNoBackgroundThread) {
  const std::unique_ptr<OblantoMiravelle> instrument = makeOfflineInstrument();
  RenderSettings settings;
  settings.sampleRate = 48000;
  settings.parameterValues = {{kInharmonicity, 150.0}};
  prepareInstrumentForRender(*instrument, settings);
  const OfflinePreparation prep = prepareOfflineInstrument(*instrument);
  EXPECT_TRUE(prep.banksReady);
  EXPECT_TRUE(prep.settled);
  EXPECT_FALSE(instrument->engine().watchdogRunning());
  EXPECT_FALSE(instrument->engine().workerRunning());
  EXPECT_TRUE(instrument->engine().banksInUse());
}

}  // namespace
}  // namespace oblanto

namespace oblanto {
namespace {

// The offline render waits for the worker's attack-layer bank, so the very first note of a render
// already sounds its attack layer.
TEST(InstrumentRender, TheFirstNoteOfARenderHasItsAttackLayer) {
  OblantoMiravelle instrument;
  RenderSettings settings;
  settings.sampleRate = 48000;
  prepareInstrumentForRender(instrument, settings);
  ASSERT_TRUE(prepareOfflineInstrument(instrument).banksReady);
  instrument.OnMidiMessage(IMidiMsg::NoteOn(60, 100));
  double l[64], r[64];
  double* outs[2] = {l, r};
  instrument.RenderBlock(nullptr, outs, 64);
  const Voice* voice = nullptr;
  for (const Voice& v : instrument.engine().pool.voices) {
    if (v.active && v.note == 60) voice = &v;
  }
  ASSERT_NE(voice, nullptr);
  EXPECT_TRUE(voice->attackSounding());
  EXPECT_GE(voice->attack().loopCount, 2);
}

}  // namespace
}  // namespace oblanto

namespace oblanto {
namespace {

// One note of C4 at `at` seconds and its first second, through a freshly prepared instrument.
std::vector<float> noteAt(double at, const std::vector<std::pair<int, double>>& values) {
  OblantoMiravelle instrument;
  RenderSettings settings;
  settings.sampleRate = 48000;
  settings.parameterValues = values;
  settings.tailSeconds = 1.0;
  prepareInstrumentForRender(instrument, settings);
  EXPECT_TRUE(prepareOfflineInstrument(instrument).settled);
  MidiSequence s;
  s.events = {{at, 0x90, 60, 100}, {at + 0.6, 0x80, 60, 0}};
  s.lengthSeconds = at + 0.6;
  std::vector<float> left;
  renderSequence(instrument, s, settings, [&](const double* const* ch, int frames) {
    left.insert(left.end(), ch[0], ch[0] + frames);
    return true;
  });
  const size_t from = static_cast<size_t>(std::llround(at * settings.sampleRate));
  return std::vector<float>(left.begin() + static_cast<long>(from), left.begin() + static_cast<long>(from) + 48000);
}

// RMS level in dB, floored at -120 dB: below that a window is silence, and the dB of two
// near-silent windows (a slow PAD attack in its first 5 ms) differ by hundreds of dB.
double rmsDb(const std::vector<float>& x, size_t frames) {
  double energy = 0.0;
  for (size_t i = 0; i < frames; ++i) energy += static_cast<double>(x[i]) * x[i];
  return std::max(-120.0, 10.0 * std::log10(energy / static_cast<double>(frames) + 1e-300));
}

// The silent start lasts until the output gain, the cutoff and the reverb mix have reached
// what the --set values ask for: a note at time 0 sounds like the same note three seconds
// in. (It used to come out 25 dB hot with Volume=-24, 3 dB hot in its first 5 ms with
// FilterCutoff=800, and 1.9 dB hot at the defaults.)
TEST(InstrumentRender, ANoteAtTimeZeroSoundsLikeTheSameNoteLater) {
  const std::vector<std::pair<std::string, std::vector<std::pair<int, double>>>> cases = {
      {"defaults", {}},
      {"Volume=-24", {{kVolume, -24.0}}},
      {"Volume=12", {{kVolume, 12.0}}},
      {"FilterCutoff=800", {{kFilterCutoff, 800.0}}},
      {"Mode=0 ReverbWet=100", {{kMode, 0.0}, {kReverbWet, 100.0}}},
  };
  for (const auto& [name, values] : cases) {
    SCOPED_TRACE(name);
    const std::vector<float> first = noteAt(0.0, values);
    const std::vector<float> later = noteAt(3.0, values);
    for (size_t frames : {240u, 2400u, 48000u}) {  // 5 ms, 50 ms, 1 s
      EXPECT_NEAR(rmsDb(first, frames), rmsDb(later, frames), 0.02) << frames << " frames";
    }
    float peak = 0.0f, worst = 0.0f;
    for (size_t i = 0; i < first.size(); ++i) {
      peak = std::max(peak, std::fabs(later[i]));
      worst = std::max(worst, std::fabs(first[i] - later[i]));
    }
    EXPECT_LT(worst, peak * 0.003f) << "largest difference " << 20.0 * std::log10(worst / peak) << " dB";
  }
}

}  // namespace
}  // namespace oblanto
