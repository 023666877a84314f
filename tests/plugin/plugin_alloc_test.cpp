#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <vector>

#include "alloc/alloc_counter.h"
#include "core/param_table.h"
#include "plugin/lv2_test_host.h"

// The plug-in's run allocates nothing: not the event intake, the FIFO, the control-port
// changes, nor the instrument behind them. (This program replaces the global operator new,
// which the plug-in's shared object calls too.)
namespace oblanto::testing {
namespace {

// Random playing in runs of random length: notes, pedal, the performance-aid controllers, and
// moves of the control ports that do not redesign strings (those are prepared by the worker,
// and a note struck before it is done may design its model where it is struck).
void playPassage(Lv2TestHost& host, std::mt19937& rng, int runs) {
  std::uniform_int_distribution<int> note(21, 108), vel(1, 127), action(0, 15), lengthPick(0, 4);
  const int lengths[] = {1, 64, 100, 512, 2048};
  const char* controls[] = {"ReverbWet", "Volume", "FilterCutoff", "Brightness", "Attack", "Release", "Mode"};
  for (int r = 0; r < runs; ++r) {
    const int n = lengths[lengthPick(rng)];
    std::vector<TimedMidi> events;
    std::uniform_int_distribution<int> at(0, n - 1);
    for (int k = 0; k < 4; ++k) {
      const int a = action(rng);
      const int64_t f = at(rng);
      if (a < 5) events.push_back({f, {0x90, static_cast<uint8_t>(note(rng)), static_cast<uint8_t>(vel(rng))}});
      if (a >= 5 && a < 8) events.push_back({f, {0x80, static_cast<uint8_t>(note(rng)), 0}});
      if (a == 8) events.push_back({f, {0xB0, 64, static_cast<uint8_t>(r % 3 ? 127 : 0)}});
      if (a == 9 && r % 20 == 0) events.push_back({f, {0xB0, 78, static_cast<uint8_t>(r % 40 ? 0 : 127)}});
      if (a == 10 && r % 30 == 0) events.push_back({f, {0xB0, 77, static_cast<uint8_t>(r % 60 ? 0 : 127)}});
      if (a == 11) events.push_back({f, {0xB0, 79, static_cast<uint8_t>(vel(rng))}});
      if (a == 12) events.push_back(tempoChange(f, 60 + vel(rng)));
    }
    std::sort(events.begin(), events.end(), [](const TimedMidi& x, const TimedMidi& y) { return x.frame < y.frame; });
    if (r % 25 == 0) {
      const char* c = controls[(r / 25) % 7];
      const int i = paramIndexForIdentifier(c);
      std::uniform_real_distribution<float> v(static_cast<float>(kParamSpecs[i].minValue),
                                              static_cast<float>(kParamSpecs[i].maxValue));
      host.setControl(c, kParamSpecs[i].kind == kKindChoice ? static_cast<float>(r / 25 % 2) : v(rng));
    }
    host.run(n, events);
  }
}

TEST(PluginAllocation, RunAllocatesNothing) {
  Lv2TestHost host(48000);
  ASSERT_TRUE(host.ok()) << host.error();
  host.setControl("DamperNoise", 100);
  host.setControl("PedalNoise", 100);
  {
    // The hook sees what the plug-in's shared object allocates: activate builds the instrument.
    CountAllocations c;
    host.activate();
    EXPECT_GT(c.count(), 0);
  }
  std::mt19937 warm(7);
  playPassage(host, warm, 300);  // every voice grows whatever it grows once

  long allocations = 0;
  std::optional<CountAllocations> counting;
  host.setRunScope([&] { counting.emplace(); },
                   [&] {
                     allocations += counting->count();
                     counting.reset();
                   });
  host.left.reserve(host.left.size() + 500 * 2048);
  host.right.reserve(host.right.size() + 500 * 2048);
  std::mt19937 rng(1234);
  playPassage(host, rng, 500);
  EXPECT_EQ(allocations, 0);
}

}  // namespace
}  // namespace oblanto::testing
