#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/attack/design/attack_design.h"
#include "engine/strings/design/note_model_cache.h"
#include "engine/strings/design/string_design.h"
#include "stability/audio_thread_placement.h"
#include "stability/prep_worker.h"
#include "support/fake_host.h"

// What the audio thread never does, seen through the whole instrument: design a model or
// touch the process-wide caches at a voice start, or wait in a block.
namespace oblanto {
namespace {

using testing::FakeHost;

// Everything slow a voice start could run into: string and attack-layer designs, and the model
// cache, whose mutex the worker takes too.
struct SlowWork {
  long stringDesigns = stringDesignsRun();
  long attackDesigns = attackDesignsRun();
  long cacheCalls = noteModelCacheStats().calls;
  bool operator==(const SlowWork&) const = default;
};

enum class Moment { AfterReset, RightAfterAParameterChange, WithTheNewBankInUse, Strummed };

const char* name(Moment m) {
  switch (m) {
    case Moment::AfterReset: return "after the reset";
    case Moment::RightAfterAParameterChange: return "right after a parameter change";
    case Moment::WithTheNewBankInUse: return "with the new bank in use";
    case Moment::Strummed: return "strummed inside a block";
  }
  return "";
}

// The notes outside the 88 keys (and the last ones inside), struck one after another.
constexpr int kNotes[] = {0, 10, 20, 109, 127};

// Plays every note of kNotes once at the given moment and checks that no voice start ran
// slow work; returns what the host rendered.
std::vector<float> playNotes(Moment moment) {
  FakeHost host(48000.0);
  host.engine().setDegradeAllowed(false);  // the sound must not depend on this machine's speed
  if (moment != Moment::AfterReset && moment != Moment::Strummed) {
    host.plug->SetParameterValue(kInharmonicity, 150.0);
    if (moment == Moment::WithTheNewBankInUse) host.publishStringBank();
  }
  if (moment == Moment::Strummed) host.controller(78, 127);  // notes start inside the render
  host.render(64 * 8);
  host.left.clear();
  for (const int note : kNotes) {
    SCOPED_TRACE(::testing::Message() << name(moment) << ", note " << note);
    const SlowWork before;
    host.noteOn(note, 100);
    host.render(64 * 40);  // the strum window is 20 ms: the note has started by now
    EXPECT_EQ(SlowWork(), before) << "a voice start designed or used the model cache";
    bool sounding = false;
    for (const Voice& v : host.engine().pool.voices) sounding = sounding || (v.active && v.note == note);
    EXPECT_TRUE(sounding);
    host.noteOff(note);
    host.render(64 * 8);
  }
  return host.left;
}

double peak(const std::vector<float>& x) {
  double p = 0.0;
  for (float s : x) p = std::max(p, static_cast<double>(std::fabs(s)));
  return p;
}

TEST(AudioThread, AVoiceStartDesignsNothingForAnyNote) {
  const std::vector<float> afterReset = playNotes(Moment::AfterReset);
  const std::vector<float> rightAfterChange = playNotes(Moment::RightAfterAParameterChange);
  const std::vector<float> newBank = playNotes(Moment::WithTheNewBankInUse);
  const std::vector<float> strummed = playNotes(Moment::Strummed);
  for (const std::vector<float>* x : {&afterReset, &rightAfterChange, &newBank, &strummed}) {
    EXPECT_GT(peak(*x), 1e-3);
    for (float s : *x) ASSERT_TRUE(std::isfinite(s));
  }
  // Until the bank for the new value is in use, a voice plays the bank it has: exactly the
  // sound of the parameters before the change. The new bank then changes it.
  EXPECT_EQ(rightAfterChange, afterReset);
  EXPECT_NE(newBank, afterReset);
}

// A clock that moves by 0.1 ms at every read, by the time slept on it, and when the test
// moves it between blocks. A block reads it at its start, its end and for the heartbeat, so
// every block costs 0.1 ms unless something in it sleeps on the clock.
class SteppingClock final : public Clock {
 public:
  uint64_t nowNs() noexcept override {
    const uint64_t t = now_;
    now_ += kStepNs;
    return t;
  }
  void sleepMs(int ms) noexcept override { now_ += static_cast<uint64_t>(ms) * 1000000u; }
  void advanceMs(double ms) noexcept { now_ += static_cast<uint64_t>(ms * 1e6); }
  uint64_t peek() const noexcept { return now_; }

 private:
  static constexpr uint64_t kStepNs = 100000;
  uint64_t now_ = 3600ull * 1000000000ull;  // an hour after boot
};

// The audio thread's placement on a quiet CPU starts at the reset; the worker takes the
// second interrupt sample at its first wake 12 ms or more later, and the first block after
// that wake pins the thread. No block waits for any of it: none of the first 100 costs more
// than twice the median on the engine's clock.
TEST(AudioThread, TheFirstBlocksNeverWaitForThePlacement) {
  allowAnotherPlacementForTesting();
  FakeHost host(48000.0);
  SteppingClock clock;
  host.engine().setClock(&clock);
  const uint64_t resetNs = clock.peek();
  host.plug->ResetProcessor();  // the first interrupt sample, read on this clock
  ASSERT_EQ(host.engine().placement().stage(), AudioThreadPlacement::Stage::Sampled);

  // The worker's wakes, every 100 ms from 5 ms after the reset, on the same clock.
  PrepWorkerState worker;
  uint64_t nextWakeNs = resetNs + 5000000u;
  std::vector<double> costMs;
  int expected = -1;
  int finished = -1;
  for (int i = 0; i < 100; ++i) {
    if (clock.peek() >= nextWakeNs) {
      const bool due = clock.peek() - resetNs >= 12000000u;
      prepWorkerWake(worker, host.engine().workerHost(), clock);
      EXPECT_EQ(host.engine().placement().stage(),
                due ? AudioThreadPlacement::Stage::Chosen : AudioThreadPlacement::Stage::Sampled);
      if (due && expected < 0) expected = i;
      nextWakeNs += 100000000u;
    }
    host.renderBlock(64);
    costMs.push_back(host.engine().loadState.lastBlockMs.load());
    if (finished < 0 && host.engine().placement().stage() == AudioThreadPlacement::Stage::Finished) finished = i;
    clock.advanceMs(64.0 / 48.0);  // the device asks for the next block 1.33 ms later
  }
  EXPECT_GT(expected, 0);
  EXPECT_EQ(finished, expected) << "the placement must end in the first block after the worker's due wake";

  std::vector<double> sorted = costMs;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted[sorted.size() / 2];
  EXPECT_GT(median, 0.0);
  for (size_t i = 0; i < costMs.size(); ++i) EXPECT_LE(costMs[i], 2.0 * median) << "block " << i;
}

}  // namespace
}  // namespace oblanto
