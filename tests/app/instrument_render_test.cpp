#include <gtest/gtest.h>

#include <cmath>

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
  OblantoMiravelle instrument;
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
  // Changed string parameters, so that both the string bank and the fusion bank are waited for.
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

}  // namespace
}  // namespace oblanto

namespace oblanto {
namespace {

// The offline render waits for the worker's fusion bank, so the very first note of a render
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
  EXPECT_EQ(voice->fusionActive, 1);
  EXPECT_GE(voice->fusion.loopCount, 2);
}

}  // namespace
}  // namespace oblanto
