#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "core/param_table.h"
#include "plugin/lv2_test_host.h"
#include "support/golden.h"
#include "support/spectrum.h"

// The plug-in as a host loads it from the build tree: what the host reads of its description,
// and what comes out of its outputs.
namespace oblanto::testing {
namespace {

constexpr int kLatency = 144 + 64;  // the limiter's look-ahead and the wrapper's one-block FIFO

std::vector<uint8_t> noteOn(int note, int velocity = 100) {
  return {0x90, static_cast<uint8_t>(note), static_cast<uint8_t>(velocity)};
}
std::vector<uint8_t> noteOff(int note) { return {0x80, static_cast<uint8_t>(note), 0}; }
std::vector<uint8_t> cc(int controller, int value) {
  return {0xB0, static_cast<uint8_t>(controller), static_cast<uint8_t>(value)};
}

// The first frame at which either output is not exactly zero, or -1.
int64_t firstSound(const Lv2TestHost& h) {
  for (size_t i = 0; i < h.left.size(); ++i) {
    if (h.left[i] != 0.0f || h.right[i] != 0.0f) return static_cast<int64_t>(i);
  }
  return -1;
}

float peak(const std::vector<float>& x) {
  float p = 0.0f;
  for (float v : x) p = std::max(p, std::fabs(v));
  return p;
}

std::string nodeText(const LilvNode* n) { return n ? lilv_node_as_string(n) : ""; }

// ---- the description ----

class Description : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(host.ok()) << host.error(); }
  const LilvPort* port(const char* symbol) {
    LilvNode* s = lilv_new_string(host.world(), symbol);
    const LilvPort* p = lilv_plugin_get_port_by_symbol(host.plugin(), s);
    lilv_node_free(s);
    return p;
  }
  bool is(const LilvPort* p, const char* classUri) {
    LilvNode* c = lilv_new_uri(host.world(), classUri);
    const bool r = lilv_port_is_a(host.plugin(), p, c);
    lilv_node_free(c);
    return r;
  }
  Lv2TestHost host{48000.0};
};

TEST_F(Description, AnInstrumentNamedOblantoMiravelleThatNeedsOnlyUridMap) {
  const LilvPlugin* plugin = host.plugin();
  LilvNode* name = lilv_plugin_get_name(plugin);
  EXPECT_EQ(nodeText(name), "Oblanto Miravelle");
  lilv_node_free(name);

  LilvNode* type = lilv_new_uri(host.world(), "http://www.w3.org/1999/02/22-rdf-syntax-ns#type");
  LilvNodes* types = lilv_plugin_get_value(plugin, type);
  std::set<std::string> typeUris;
  LILV_FOREACH(nodes, i, types) typeUris.insert(nodeText(lilv_nodes_get(types, i)));
  lilv_nodes_free(types);
  lilv_node_free(type);
  EXPECT_TRUE(typeUris.count(LV2_CORE__InstrumentPlugin));

  LilvNodes* required = lilv_plugin_get_required_features(plugin);
  std::set<std::string> features;
  LILV_FOREACH(nodes, i, required) features.insert(nodeText(lilv_nodes_get(required, i)));
  lilv_nodes_free(required);
  EXPECT_EQ(features, std::set<std::string>{LV2_URID__map});
}

TEST_F(Description, MidiInTwoAudioOutsAndTheLatencyReport) {
  EXPECT_EQ(lilv_plugin_get_num_ports(host.plugin()), 3u + kNumParams + 2u);

  const LilvPort* midi = port("midi_in");
  ASSERT_TRUE(midi);
  EXPECT_TRUE(is(midi, LV2_ATOM__AtomPort) && is(midi, LV2_CORE__InputPort));
  LilvNode* midiEvent = lilv_new_uri(host.world(), LV2_MIDI__MidiEvent);
  EXPECT_TRUE(lilv_port_supports_event(host.plugin(), midi, midiEvent));
  lilv_node_free(midiEvent);

  for (const char* symbol : {"out_l", "out_r"}) {
    const LilvPort* p = port(symbol);
    ASSERT_TRUE(p) << symbol;
    EXPECT_TRUE(is(p, LV2_CORE__AudioPort) && is(p, LV2_CORE__OutputPort)) << symbol;
  }
  EXPECT_EQ(lilv_plugin_get_latency_port_index(host.plugin()), lilv_port_get_index(host.plugin(), port("latency")));
}

// Every parameter of the instrument is a control input with its plain range, default, unit and
// the name the instrument registers (the Chinese caption with the English name beside it).
TEST_F(Description, OneControlInputPerParameter) {
  const std::string units = "http://lv2plug.in/ns/extensions/units#";
  const struct {
    const char* symbol;
    const char* unit;  // empty: none
  } expected[kNumParams] = {
      {"Volume", "db"},         {"ReverbWet", "pc"},    {"FilterCutoff", "hz"}, {"Attack", "ms"},
      {"Release", "ms"},        {"Brightness", "pc"},   {"DamperNoise", "pc"},  {"PedalNoise", "pc"},
      {"Mode", ""},             {"Inharmonicity", "pc"}, {"StringLength", "pc"}, {"StrikePoint", "pc"},
      {"UnisonWidth", "pc"},
  };
  LilvNode* unitKey = lilv_new_uri(host.world(), (units + "unit").c_str());
  for (int i = 0; i < kNumParams; ++i) {
    const ParamSpec& row = kParamSpecs[i];
    const LilvPort* p = port(expected[i].symbol);
    ASSERT_TRUE(p) << expected[i].symbol;
    EXPECT_TRUE(is(p, LV2_CORE__ControlPort) && is(p, LV2_CORE__InputPort)) << row.identifier;
    LilvNode* name = lilv_port_get_name(host.plugin(), p);
    EXPECT_EQ(nodeText(name), row.fullName);
    lilv_node_free(name);

    LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
    lilv_port_get_range(host.plugin(), p, &def, &min, &max);
    ASSERT_TRUE(def && min && max) << row.identifier;
    EXPECT_DOUBLE_EQ(lilv_node_as_float(def), static_cast<float>(row.defaultValue)) << row.identifier;
    EXPECT_DOUBLE_EQ(lilv_node_as_float(min), static_cast<float>(row.minValue)) << row.identifier;
    EXPECT_DOUBLE_EQ(lilv_node_as_float(max), static_cast<float>(row.maxValue)) << row.identifier;
    lilv_node_free(def);
    lilv_node_free(min);
    lilv_node_free(max);

    LilvNodes* unit = lilv_port_get_value(host.plugin(), p, unitKey);
    const std::string want = expected[i].unit[0] ? units + expected[i].unit : "";
    EXPECT_EQ(unit ? nodeText(lilv_nodes_get_first(unit)) : "", want) << row.identifier;
    lilv_nodes_free(unit);
  }
  lilv_node_free(unitKey);
}

TEST_F(Description, ModeIsAnEnumerationOfPadAndSolo) {
  const LilvPort* mode = port("Mode");
  ASSERT_TRUE(mode);
  LilvScalePoints* points = lilv_port_get_scale_points(host.plugin(), mode);
  std::set<std::pair<float, std::string>> got;
  LILV_FOREACH(scale_points, i, points) {
    const LilvScalePoint* sp = lilv_scale_points_get(points, i);
    got.insert({lilv_node_as_float(lilv_scale_point_get_value(sp)), nodeText(lilv_scale_point_get_label(sp))});
  }
  lilv_scale_points_free(points);
  EXPECT_EQ(got, (std::set<std::pair<float, std::string>>{{0.0f, "PAD"}, {1.0f, "SOLO"}}));
  for (const char* property : {LV2_CORE__enumeration, LV2_CORE__integer}) {
    LilvNode* prop = lilv_new_uri(host.world(), property);
    EXPECT_TRUE(lilv_port_has_property(host.plugin(), mode, prop)) << property;
    lilv_node_free(prop);
  }
}

// ---- sound, at the three common rates ----

class AtRate : public ::testing::TestWithParam<double> {
 protected:
  double rate() const { return GetParam(); }
};

// A note sounds from its own frame in the run, plus the latency the plug-in reports; nothing
// comes out before it.
TEST_P(AtRate, ANoteSoundsFromItsFramePlusTheReportedLatency) {
  const struct {
    int runLength;
    int64_t noteFrame;
  } cases[] = {{100, 37}, {100, 137}, {64, 63}, {4096, 4000}};
  for (const auto& c : cases) {
    Lv2TestHost host(rate());
    ASSERT_TRUE(host.ok()) << host.error();
    host.activate();
    host.render(c.noteFrame + 2000, c.runLength, {{c.noteFrame, noteOn(69)}});
    EXPECT_EQ(host.latency(), kLatency);
    EXPECT_EQ(firstSound(host), c.noteFrame + kLatency) << "note at frame " << c.noteFrame << " of "
                                                         << c.runLength << "-frame runs";
  }
}

// A4 with one string pitch per note (no unison detuning, whose beats move a short window's
// spectral peak by a fraction of a cent).
TEST_P(AtRate, A4SoundsAt440Hz) {
  Lv2TestHost host(rate());
  ASSERT_TRUE(host.ok()) << host.error();
  host.setControl("UnisonWidth", 0.0f);
  host.activate();
  host.render(static_cast<int64_t>(1.3 * rate()), 256, {{0, noteOn(69)}});
  const double f = peakFrequency(host.left, rate(), 430.0, 450.0, static_cast<size_t>(0.3 * rate()),
                                 static_cast<size_t>(rate()));
  if (gPrintGolden) std::printf("%.0f Hz: A4 at %+.4f cents\n", rate(), cents(f, 440.0));
  EXPECT_LT(std::fabs(cents(f, 440.0)), 0.1) << f << " Hz";
}

// The engine renders the same grid of blocks whatever the host's run length, so the output is
// the same sample for sample: events on, just before and just after run and block edges,
// the pedal, auto-strum (whose scheduled notes fall inside blocks) and velocity-auto.
TEST_P(AtRate, AnyRunLengthGivesTheSameSound) {
  const std::vector<TimedMidi> events = {
      {37, noteOn(60, 90)},   {63, noteOn(64, 70)},    {64, noteOn(67, 80)},    {99, cc(64, 127)},
      {100, noteOff(60)},     {4095, noteOn(72, 110)}, {4096, noteOff(64)},     {8191, cc(78, 127)},
      {8200, noteOn(48, 100)}, {8201, noteOn(52, 100)}, {8203, noteOn(55, 100)}, {12000, cc(78, 0)},
      {12001, cc(77, 127)},   {19999, noteOn(76, 60)}, {20000, noteOff(72)},    {20001, noteOn(79, 127)},
      {30000, cc(64, 0)},     {30001, noteOff(76)},    {40000, cc(123, 0)},     {40001, noteOn(84, 100)},
  };
  const int64_t total = 48000;
  auto renderWith = [&](int runLength) {
    auto host = std::make_unique<Lv2TestHost>(rate());
    host->activate();
    host->render(total, runLength, events);
    return host;
  };
  const auto reference = renderWith(64);
  ASSERT_TRUE(reference->ok()) << reference->error();
  ASSERT_GT(peak(reference->left), 0.05f);
  for (int runLength : {1, 100, 4096, 20000}) {
    const auto host = renderWith(runLength);
    ASSERT_EQ(host->left.size(), reference->left.size());
    int64_t firstDiff = -1;
    for (size_t i = 0; i < host->left.size() && firstDiff < 0; ++i) {
      if (host->left[i] != reference->left[i] || host->right[i] != reference->right[i]) {
        firstDiff = static_cast<int64_t>(i);
      }
    }
    EXPECT_EQ(firstDiff, -1) << runLength << "-frame runs differ from 64-frame runs from frame " << firstDiff;
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, AtRate, ::testing::Values(44100.0, 48000.0, 96000.0),
                         [](const auto& info) { return std::to_string(static_cast<int>(info.param)); });

// ---- control ports and presets ----

// The reverb tail after a short note, with the wet level set on its port while the plug-in runs.
double tailAfterShortNote(float reverbWet) {
  Lv2TestHost host(48000);
  host.activate();
  host.render(4800, 64);
  host.setControl("ReverbWet", reverbWet);
  host.left.clear();
  host.right.clear();
  host.render(48000, 64, {{4800 + 100, noteOn(60)}, {4800 + 4800, noteOff(60)}});
  return rms(host.left, 4800 + 14400, 24000);  // 0.3 to 0.8 s after the key went up
}

TEST(ControlPorts, ReverbWetReachesTheSound) {
  const double dry = tailAfterShortNote(0.0f);
  const double wet = tailAfterShortNote(100.0f);
  if (gPrintGolden) std::printf("tail rms: wet 0 %%: %.3g, wet 100 %%: %.3g\n", dry, wet);
  EXPECT_GT(wet, 100.0 * dry);
  EXPECT_GT(wet, 1e-4);
}

// Volume moved on its port during a held note: the level follows by the same number of dB
// (the instrument smooths the gain over a fifth of a second).
TEST(ControlPorts, VolumeReachesTheSound) {
  auto play = [](float volumeAfter) {
    auto host = std::make_unique<Lv2TestHost>(48000);
    host->activate();
    host->render(24000, 64, {{0, cc(64, 127)}, {100, noteOn(60)}});
    host->setControl("Volume", volumeAfter);
    host->render(2 * 48000, 64);
    return host;
  };
  const auto steady = play(0.0f);
  const auto quieter = play(-24.0f);
  const double before = rms(quieter->left, 4800, 19200) / rms(steady->left, 4800, 19200);
  const double after = rms(quieter->left, 72000, 48000) / rms(steady->left, 72000, 48000);
  EXPECT_DOUBLE_EQ(before, 1.0);
  EXPECT_NEAR(toDb(after), -24.0, 1.0);
}

// A host that automates many controls in one-frame runs: the values pile up faster than grid
// blocks take them, and the last value of each must still arrive.
TEST(ControlPorts, AutomationInOneFrameRunsEndsAtTheLastValues) {
  const char* wiggled[] = {"ReverbWet", "FilterCutoff", "Attack", "Release", "Brightness", "DamperNoise", "PedalNoise"};
  auto noteLevel = [&](bool automate) {
    Lv2TestHost host(48000);
    host.activate();
    if (automate) {
      for (int r = 0; r < 4096; ++r) {
        const float t = static_cast<float>(r % 64) / 64.0f;
        host.setControl("Volume", r == 4095 ? -24.0f : -6.0f * t);
        for (const char* c : wiggled) {
          const int i = paramIndexForIdentifier(c);
          const float def = static_cast<float>(kParamSpecs[i].defaultValue);
          const float lo = static_cast<float>(kParamSpecs[i].minValue);
          host.setControl(c, r == 4095 ? def : lo + t * (def - lo));
        }
        host.run(1);
      }
    } else {
      host.setControl("Volume", -24.0f);
      host.render(4096, 64);
    }
    host.render(96000, 64);  // the gain smoothing (0.2 s time constant) settles
    host.left.clear();
    host.right.clear();
    host.render(24000, 64, {{host.framesRendered() + 10, noteOn(60)}});
    return rms(host.left, 2400, 19200);
  };
  const double automated = noteLevel(true);
  const double direct = noteLevel(false);
  EXPECT_NEAR(toDb(automated / direct), 0.0, 0.5) << "automated " << automated << ", set once " << direct;
}

// A transport tempo reaches the velocity-auto bar clock: at 240 bpm a bar is one second, and
// notes held only by the pedal are released at its end instead of after two seconds.
TEST(ControlPorts, TheHostTempoSetsTheBarLength) {
  auto levelAt1p5s = [](double bpm) {
    Lv2TestHost host(48000);
    host.activate();
    std::vector<TimedMidi> events = {{0, cc(77, 127)}, {0, cc(64, 127)}, {10, noteOn(60)}, {4800, noteOff(60)}};
    if (bpm > 0.0) events.insert(events.begin(), tempoChange(0, bpm));
    host.render(96000, 256, events);
    return rms(host.left, 72000, 9600);
  };
  const double defaultTempo = levelAt1p5s(0.0);  // 120 bpm: still held at 1.5 s
  const double fast = levelAt1p5s(240.0);
  if (gPrintGolden) std::printf("level at 1.5 s: 120 bpm %.3g, 240 bpm %.3g\n", defaultTempo, fast);
  EXPECT_LT(fast, 0.5 * defaultTempo) << "240 bpm " << fast << ", 120 bpm " << defaultTempo;
}

TEST(Presets, BothFactoryPresetsAreListedAndRestoreTheirValues) {
  Lv2TestHost host(48000);
  ASSERT_TRUE(host.ok()) << host.error();
  const std::vector<std::string> labels = host.presetLabels();
  EXPECT_EQ(std::set<std::string>(labels.begin(), labels.end()),
            (std::set<std::string>{kFactoryPresets[0].name, kFactoryPresets[1].name}));
  for (const FactoryPreset& preset : kFactoryPresets) {
    // Start from values that differ from every preset's.
    for (int i = 0; i < kNumParams; ++i) host.setControl(kParamSpecs[i].identifier, static_cast<float>(kParamSpecs[i].minValue));
    ASSERT_TRUE(host.restorePreset(preset.name)) << preset.name;
    for (int i = 0; i < kNumParams; ++i) {
      EXPECT_EQ(host.control(kParamSpecs[i].identifier), static_cast<float>(preset.values[i]))
          << preset.name << " " << kParamSpecs[i].identifier;
    }
  }
}

// Spring switches to the PAD voicing, whose reverb has the larger room (1.8 against 1.1),
// and brings its own 62 % wet, which holds across that switch: after restoring it a short
// note leaves a reverb tail about 7.6 dB louder than after restoring Ember (35 %, SOLO).
TEST(Presets, ARestoredPresetIsHeard) {
  auto tail = [](const char* preset) {
    Lv2TestHost host(48000);
    host.activate();
    host.render(4800, 64);
    EXPECT_TRUE(host.restorePreset(preset));
    host.render(9600, 64);  // the voicing crossfade of the mode switch
    host.left.clear();
    host.right.clear();
    host.render(48000, 64, {{host.framesRendered() + 100, noteOn(60)}, {host.framesRendered() + 4800, noteOff(60)}});
    return rms(host.left, 14400 + 4800, 24000);
  };
  const double ember = tail(kFactoryPresets[0].name);
  const double spring = tail(kFactoryPresets[1].name);
  if (gPrintGolden) std::printf("tail rms: Ember %.3g, Spring %.3g\n", ember, spring);
  EXPECT_GT(spring, 2.0 * ember) << "Spring " << spring << ", Ember " << ember;
}

// ---- life cycle ----

TEST(Instantiate, RefusesRatesOutsideTheInstrumentsRangeAndSaysWhy) {
  for (double rate : {4000.0, 7999.0, 384001.0, 768000.0}) {
    Lv2TestHost host(rate);
    EXPECT_FALSE(host.ok()) << rate;
    ASSERT_EQ(host.log().size(), 1u) << rate;
    char expected[96];
    std::snprintf(expected, sizeof expected, "cannot run at %.0f Hz", rate);
    EXPECT_NE(host.log()[0].find(expected), std::string::npos) << host.log()[0];
  }
}

TEST(Instantiate, PlaysAtTheEdgesOfTheRange) {
  for (double rate : {8000.0, 384000.0}) {
    Lv2TestHost host(rate);
    ASSERT_TRUE(host.ok()) << host.error();
    host.activate();
    host.render(static_cast<int64_t>(rate / 4), 512, {{0, noteOn(57)}});
    // Nothing before the latency; the note within 2 ms of it (the instrument's own onset at
    // 8 kHz is 12 frames after the note).
    EXPECT_GE(firstSound(host), kLatency) << rate;
    EXPECT_LT(firstSound(host), kLatency + static_cast<int64_t>(0.002 * rate)) << rate;
    EXPECT_GT(peak(host.left), 0.01f) << rate;
    bool finite = true;
    for (float v : host.left) finite = finite && std::isfinite(v);
    EXPECT_TRUE(finite) << rate;
  }
}

// Without urid:map the host's log cannot be addressed either (its message types are URIDs),
// so the refusal goes to stderr.
TEST(Instantiate, RefusesAHostWithoutUridMap) {
  ::testing::internal::CaptureStderr();
  Lv2TestHost host(48000, true, Lv2TestHost::Features::WithoutUridMap);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(host.ok());
  EXPECT_NE(err.find("Oblanto Miravelle: the host offers no urid:map"), std::string::npos) << err;
}

int threadCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The thread count once it has settled at `expected`, or the last count after five seconds: a
// joined thread can stay listed in /proc for a moment after the join has returned.
int threadCountSettlingAt(int expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int n = threadCount();
  while (n != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
    n = threadCount();
  }
  return n;
}

// Deactivating stops the engine's two threads and forgets what was playing; activating again
// starts from scratch, so a note then sounds exactly as in a fresh instance.
TEST(Activate, DeactivateStopsTheThreadsAndActivateStartsAfresh) {
  const int before = threadCount();
  Lv2TestHost host(48000);
  ASSERT_TRUE(host.ok()) << host.error();
  EXPECT_EQ(threadCountSettlingAt(before), before);
  host.activate();
  EXPECT_EQ(threadCountSettlingAt(before + 2), before + 2);  // the preparation worker and the watchdog
  host.render(9600, 64, {{0, cc(64, 127)}, {10, noteOn(48)}});
  host.deactivate();
  EXPECT_EQ(threadCountSettlingAt(before), before);

  host.activate();
  host.left.clear();
  host.right.clear();
  host.render(9600, 64, {{500, noteOn(72)}});
  Lv2TestHost fresh(48000);
  fresh.activate();
  fresh.render(9600, 64, {{500, noteOn(72)}});
  EXPECT_EQ(firstSound(host), 500 + kLatency);
  EXPECT_EQ(host.left, fresh.left);
  EXPECT_EQ(host.right, fresh.right);
}

// The first note after activation sounds as a note played after a while of silence: the
// instrument has settled (banks adopted, voicing crossfade and tone-filter glide over) before
// the host's first run.
TEST(Activate, TheFirstNoteSoundsAsALaterOne) {
  Lv2TestHost first(48000), later(48000);
  first.activate();
  later.activate();
  first.render(24000, 64, {{0, noteOn(60)}, {0, noteOn(67)}});
  later.render(48000 + 24000, 64, {{48000, noteOn(60)}, {48000, noteOn(67)}});
  float maxDiff = 0.0f;
  for (size_t i = 0; i < first.left.size(); ++i) maxDiff = std::max(maxDiff, std::fabs(first.left[i] - later.left[48000 + i]));
  ASSERT_GT(peak(first.left), 0.1f);
  EXPECT_LT(maxDiff, 1e-4f * peak(first.left));
}

// What the instrument does not take stays silent: system and real-time messages, messages cut
// short, stray data bytes, a status byte where a data byte belongs.
TEST(MidiInput, MalformedAndSystemMessagesAreIgnored) {
  const std::vector<std::vector<uint8_t>> messages = {
      {0xF8}, {0xFA}, {0xF0, 0x7E, 0x7F, 0xF7}, {0x90, 69}, {0x90}, {0x45, 100}, {0x90, 0x85, 100}, {0x90, 69, 0xC0},
  };
  Lv2TestHost host(48000);
  host.activate();
  std::vector<TimedMidi> events;
  for (size_t i = 0; i < messages.size(); ++i) events.push_back({static_cast<int64_t>(10 + 600 * i), messages[i]});
  host.render(9600, 64, events);
  const int64_t first = firstSound(host);
  EXPECT_EQ(first, -1) << "sound after the message at frame " << (first - kLatency);
}

}  // namespace
}  // namespace oblanto::testing
