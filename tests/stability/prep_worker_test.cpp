#include "stability/prep_worker.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

#include "stability/fake_clock.h"

namespace oblanto {
namespace {

struct StringBuild {
  int target;
  std::array<float, 3> ps;
  float fs;
  int source;
  double atMs;
};

struct AttackBuild {
  int target;
  std::array<float, 4> pf;
  float fs;
  double atMs;
};

// The engine side of the exchange, single-threaded: the test adopts publications itself, as
// the audio thread would at its next block. Like the engine, it starts as a reset leaves it:
// both banks built for the parameters in force, in slot 0, published and adopted.
class FakeHost final : public PrepWorkerHost {
 public:
  explicit FakeHost(FakeClock& clock) : clock_(clock) { reset(48000.0f); }

  float inharmonicity() noexcept override { return inh; }
  float stringLength() noexcept override { return length; }
  float unisonWidth() noexcept override { return width; }
  float brightnessFactor() noexcept override { return brightness; }
  float sampleRate() noexcept override { return fs; }
  uint32_t resetGeneration() noexcept override { return generation; }

  bool stringBankCurrent(const float ps[3]) noexcept override {
    return stringPublished >= 0 && slotRate[stringPublished] == fs &&
           stringSlotParams[stringPublished] == std::array<float, 3>{ps[0], ps[1], ps[2]};
  }
  bool attackBankCurrent(const float pf[4]) noexcept override {
    return attackPublished >= 0 && attackSlotRate[attackPublished] == fs &&
           attackSlotParams[attackPublished] == std::array<float, 4>{pf[0], pf[1], pf[2], pf[3]};
  }

  int stringBankPublished() noexcept override { return stringPublished; }
  int stringBankAdopted() noexcept override { return stringAdopted; }
  void publishStringBank(int slot) noexcept override { stringPublished = slot; }
  float stringBankSampleRate(int slot) noexcept override { return slotRate[slot]; }
  void buildStringBank(int target, const float ps[3], float rate, int source) noexcept override {
    EXPECT_NE(target, stringAdopted) << "built into the adopted slot";
    EXPECT_NE(target, stringPublished) << "built into the published slot";
    stringBuilds.push_back({target, {ps[0], ps[1], ps[2]}, rate, source, clock_.nowMs()});
    slotRate[target] = rate;
    stringSlotParams[target] = {ps[0], ps[1], ps[2]};
    if (duringBuild) duringBuild();
  }

  int attackBankPublished() noexcept override { return attackPublished; }
  int attackBankAdopted() noexcept override { return attackAdopted; }
  void publishAttackBank(int slot) noexcept override { attackPublished = slot; }
  void buildAttackBank(int target, const float pf[4], float rate) noexcept override {
    EXPECT_NE(target, attackAdopted) << "built into the adopted slot";
    attackBuilds.push_back({target, {pf[0], pf[1], pf[2], pf[3]}, rate, clock_.nowMs()});
    attackSlotRate[target] = rate;
    attackSlotParams[target] = {pf[0], pf[1], pf[2], pf[3]};
    if (duringBuild) duringBuild();
  }

  // What the engine's reset does to the exchange: a new rate and generation, and both banks
  // for the parameters in force built into slot 0, published and adopted.
  void reset(float rate) {
    fs = rate;
    ++generation;
    float ps[3];
    float pf[4];
    stringDesignParams(inh, length, width, ps);
    attackDesignParams(inh, length, width, brightness, pf);
    slotRate[0] = attackSlotRate[0] = rate;
    stringSlotParams[0] = {ps[0], ps[1], ps[2]};
    attackSlotParams[0] = {pf[0], pf[1], pf[2], pf[3]};
    stringPublished = stringAdopted = 0;
    attackPublished = attackAdopted = 0;
  }
  void adopt() {
    stringAdopted = stringPublished;
    attackAdopted = attackPublished;
  }
  // The string bank in use, as a voice starting now would find it.
  std::array<float, 3> stringParamsInUse() const { return stringSlotParams[stringAdopted]; }

  float inh = 1.0f, length = 1.0f, width = 1.0f, brightness = 1.0f, fs = 48000.0f;
  uint32_t generation = 0;
  int stringPublished = -1, stringAdopted = -1, attackPublished = -1, attackAdopted = -1;
  float slotRate[2] = {0.0f, 0.0f};
  float attackSlotRate[2] = {0.0f, 0.0f};
  std::array<float, 3> stringSlotParams[2] = {};
  std::array<float, 4> attackSlotParams[2] = {};
  std::vector<StringBuild> stringBuilds;
  std::vector<AttackBuild> attackBuilds;
  std::function<void()> duringBuild;

 private:
  FakeClock& clock_;
};

class PrepWorkerTest : public ::testing::Test {
 protected:
  // One worker period: the sleep, the wake, then (if the audio thread runs) a block that
  // adopts whatever was published.
  void wake(int n = 1) {
    for (int i = 0; i < n; ++i) {
      clock.sleepMs(kPrepWorkerSleepMs);
      prepWorkerWake(state, host, clock);
      if (audioRunning) host.adopt();
    }
  }
  // Lets the worker run until both banks are settled at the current parameters.
  void settle() { wake(10); }

  FakeClock clock{3600000ull * 1000000ull};  // an hour after boot
  FakeHost host{clock};
  PrepWorkerState state;
  bool audioRunning = true;
};

TEST_F(PrepWorkerTest, BuildsNothingWhileTheBanksAreCurrentAndAMissingBankAtOnce) {
  const PrepWorkerState fresh;
  EXPECT_EQ(fresh.stringPending, 0);
  EXPECT_EQ(fresh.attackPending, 0);

  settle();  // the reset left both banks current
  EXPECT_TRUE(host.stringBuilds.empty());
  EXPECT_TRUE(host.attackBuilds.empty());
  EXPECT_EQ(state.stringPending, 0);
  EXPECT_EQ(state.attackPending, 0);

  // A bank that is not there at all is built at the next wake, without the debounce.
  host.attackPublished = host.attackAdopted = -1;
  const double t0 = clock.nowMs();
  wake();
  ASSERT_EQ(host.attackBuilds.size(), 1u);
  EXPECT_EQ(host.attackBuilds[0].atMs, t0 + 100.0);
  EXPECT_EQ(host.attackBuilds[0].target, 1);
  EXPECT_EQ(host.attackBuilds[0].fs, 48000.0f);
  const std::array<float, 4> expected = {1.0f, 1.0f, 1.0f, static_cast<float>((1.0 - 0.1) / 1.9)};
  EXPECT_EQ(host.attackBuilds[0].pf, expected);
  EXPECT_EQ(host.attackPublished, 1);
  settle();
  EXPECT_EQ(host.attackBuilds.size(), 1u);
  EXPECT_TRUE(host.stringBuilds.empty());  // the string bank stayed current throughout
  EXPECT_EQ(host.stringPublished, 0);
}

TEST_F(PrepWorkerTest, ASweepOfTheStringControlsBuildsOnceAfterItSettles) {
  settle();
  const size_t attackBuildsBefore = host.attackBuilds.size();
  // The inharmonicity control moves from 100 % to 150 % in steps 150 ms apart, at times that
  // fall between the worker's wakes; the wakes keep their 100 ms rhythm throughout.
  const double t0 = clock.nowMs() + 37.0;
  const float steps[] = {1.1f, 1.2f, 1.3f, 1.4f, 1.5f};
  const double lastChangeMs = t0 + 150.0 * 4;
  size_t applied = 0;
  for (int i = 0; i < 25; ++i) {
    const double nextWakeMs = clock.nowMs() + kPrepWorkerSleepMs;
    while (applied < 5 && t0 + 150.0 * static_cast<double>(applied) < nextWakeMs) host.inh = steps[applied++];
    wake();
  }

  ASSERT_EQ(host.stringBuilds.size(), 1u);
  const StringBuild& b = host.stringBuilds[0];
  EXPECT_GE(b.atMs - lastChangeMs, 300.0);
  EXPECT_LE(b.atMs - lastChangeMs, 400.0);
  const std::array<float, 3> expected = {1.5f, 1.0f, 1.0f};
  EXPECT_EQ(b.ps, expected);
  EXPECT_EQ(b.target, 1);
  EXPECT_EQ(b.source, 0);  // the reset's bank at the same rate gives the warm start
  EXPECT_EQ(b.fs, 48000.0f);
  EXPECT_EQ(host.stringPublished, 1);
  EXPECT_EQ(host.stringAdopted, 1);
  // Inharmonicity is an attack-layer parameter too: one attack-layer rebuild, also after the settle.
  ASSERT_EQ(host.attackBuilds.size(), attackBuildsBefore + 1);
  EXPECT_EQ(host.attackBuilds.back().pf[0], 1.5f);
  EXPECT_GE(host.attackBuilds.back().atMs - lastChangeMs, 300.0);
}

// The defaults have no special standing: a voice takes every model from a bank, so returning
// to them builds their bank after the same debounce as any other change.
TEST_F(PrepWorkerTest, ReturningToTheDefaultsBuildsTheirBankAfterTheDebounce) {
  host.inh = 1.5f;
  settle();
  ASSERT_EQ(host.stringBuilds.size(), 1u);
  ASSERT_EQ(host.stringAdopted, 1);

  host.inh = 1.0f;
  wake(3);
  EXPECT_EQ(host.stringPublished, 1);  // still debouncing; voices keep the 150 % bank
  wake();
  ASSERT_EQ(host.stringBuilds.size(), 2u);
  EXPECT_EQ(host.stringBuilds[1].ps, (std::array<float, 3>{1.0f, 1.0f, 1.0f}));
  EXPECT_EQ(host.stringBuilds[1].target, 0);
  EXPECT_EQ(host.stringParamsInUse(), (std::array<float, 3>{1.0f, 1.0f, 1.0f}));
  settle();
  EXPECT_EQ(host.stringBuilds.size(), 2u);
}

TEST_F(PrepWorkerTest, OnlyTheBanksWhoseParametersChangedAreRebuilt) {
  struct Case {
    const char* what;
    float brightness;
    float length;
    size_t stringBuilds;
    size_t attackBuilds;
  };
  const Case cases[] = {
      {"brightness only", 1.5f, 1.0f, 0, 1},
      {"string length", 1.0f, 1.2f, 1, 1},
  };
  for (const Case& c : cases) {
    FakeClock caseClock(3600000ull * 1000000ull);
    FakeHost caseHost(caseClock);
    PrepWorkerState caseState;
    auto run = [&](int n) {
      for (int i = 0; i < n; ++i) {
        caseClock.sleepMs(kPrepWorkerSleepMs);
        prepWorkerWake(caseState, caseHost, caseClock);
        caseHost.adopt();
      }
    };
    run(5);
    caseHost.stringBuilds.clear();
    caseHost.attackBuilds.clear();
    caseHost.brightness = c.brightness;
    caseHost.length = c.length;
    run(10);
    EXPECT_EQ(caseHost.stringBuilds.size(), c.stringBuilds) << c.what;
    ASSERT_EQ(caseHost.attackBuilds.size(), c.attackBuilds) << c.what;
    const float L = c.length;
    const float x = 1.0f / (L * L * L * L);
    const std::array<float, 4> pf = {x, L, 1.0f, static_cast<float>((c.brightness - 0.1) / 1.9)};
    EXPECT_EQ(caseHost.attackBuilds[0].pf, pf) << c.what;
    EXPECT_EQ(caseHost.attackBuilds[0].target, 1) << c.what;  // the other slot than the adopted 0
    if (c.stringBuilds > 0) {
      const std::array<float, 3> ps = {x, L, 1.0f};
      EXPECT_EQ(caseHost.stringBuilds[0].ps, ps) << c.what;
    }
  }
}

TEST_F(PrepWorkerTest, BrightnessIsClampedToTheUnitRange) {
  float pf[4];
  attackDesignParams(1.0f, 1.0f, 1.0f, 5.0f, pf);
  EXPECT_EQ(pf[3], 1.0f);
  attackDesignParams(1.0f, 1.0f, 1.0f, 0.0f, pf);
  EXPECT_EQ(pf[3], 0.0f);
  attackDesignParams(1.0f, 1.0f, 1.0f, 0.1f + 0.4f * 1.9f, pf);
  EXPECT_NEAR(pf[3], 0.4f, 1e-6f);
}

TEST_F(PrepWorkerTest, LaterBuildsWarmStartFromTheAdoptedBankAtTheSameRate) {
  host.inh = 1.5f;
  settle();
  host.inh = 1.7f;
  settle();
  ASSERT_EQ(host.stringBuilds.size(), 2u);
  EXPECT_EQ(host.stringBuilds[1].target, 0);
  EXPECT_EQ(host.stringBuilds[1].source, 1);
  EXPECT_EQ(host.stringPublished, 0);

  // At another rate the adopted bank is no use as a warm start.
  host.fs = 96000.0f;
  host.inh = 1.9f;
  settle();
  ASSERT_EQ(host.stringBuilds.size(), 3u);
  EXPECT_EQ(host.stringBuilds[2].target, 1);
  EXPECT_EQ(host.stringBuilds[2].source, -1);
  EXPECT_EQ(host.stringBuilds[2].fs, 96000.0f);
}

// A reset during a build: the build's bank is never published. The reset leaves banks for the
// parameters in force at the new rate, so nothing is left to build.
TEST_F(PrepWorkerTest, AResetDuringABuildDropsThatBank) {
  settle();
  host.inh = 1.5f;
  bool resetDone = false;
  host.duringBuild = [&] {
    if (!resetDone && !host.stringBuilds.empty()) {
      resetDone = true;
      host.reset(44100.0f);  // the rate changes while the first string bank is being built
    }
  };
  wake(4);  // sighting, then 300 ms of debounce, then the build
  ASSERT_EQ(host.stringBuilds.size(), 1u);
  EXPECT_TRUE(resetDone);
  EXPECT_EQ(host.stringPublished, 0);  // the reset's bank, not the one built at 48 kHz
  EXPECT_EQ(host.slotRate[0], 44100.0f);
  EXPECT_EQ(host.stringParamsInUse(), (std::array<float, 3>{1.5f, 1.0f, 1.0f}));

  const size_t attackBuildsBefore = host.attackBuilds.size();
  settle();
  EXPECT_EQ(host.stringBuilds.size(), 1u);
  EXPECT_EQ(host.attackBuilds.size(), attackBuildsBefore);
  EXPECT_EQ(state.stringPending, 0);
}

// A bank can stop being current without a control moving: here the rate changes under it.
// The worker notices on its own and builds for the new rate after the debounce.
TEST_F(PrepWorkerTest, ABankLeftAtAnotherRateIsRebuilt) {
  host.inh = 1.5f;
  settle();
  ASSERT_EQ(host.stringBuilds.size(), 1u);
  host.fs = 44100.0f;  // as if a reset had changed the rate and left the old banks
  wake();
  EXPECT_EQ(host.stringBuilds.size(), 1u);  // first sighting: the debounce starts
  settle();
  ASSERT_EQ(host.stringBuilds.size(), 2u);
  EXPECT_EQ(host.stringBuilds[1].fs, 44100.0f);
  EXPECT_EQ(host.stringBuilds[1].source, -1);  // a bank at another rate is no warm start
  EXPECT_EQ(host.attackBuilds.back().fs, 44100.0f);
}

TEST_F(PrepWorkerTest, AResetWhileIdleLeavesNothingToBuild) {
  host.inh = 1.5f;
  settle();
  const size_t strings = host.stringBuilds.size();
  const size_t attackBuildsBefore = host.attackBuilds.size();

  audioRunning = false;  // a reset runs while the audio thread is stopped
  host.reset(44100.0f);
  wake(10);
  EXPECT_EQ(host.stringBuilds.size(), strings);
  EXPECT_EQ(host.attackBuilds.size(), attackBuildsBefore);
  EXPECT_EQ(host.stringParamsInUse(), (std::array<float, 3>{1.5f, 1.0f, 1.0f}));
  EXPECT_EQ(host.slotRate[host.stringAdopted], 44100.0f);
  EXPECT_EQ(host.attackSlotRate[host.attackAdopted], 44100.0f);
}

TEST_F(PrepWorkerTest, WithoutAdoptionNoSecondBankIsPublished) {
  audioRunning = false;
  host.inh = 1.5f;
  wake(10);
  ASSERT_EQ(host.stringBuilds.size(), 1u);  // published, never adopted
  ASSERT_EQ(host.attackBuilds.size(), 1u);
  EXPECT_EQ(host.stringPublished, 1);
  EXPECT_EQ(host.attackPublished, 1);

  host.inh = 1.8f;
  host.brightness = 1.6f;
  wake(30);
  EXPECT_EQ(host.stringBuilds.size(), 1u);
  EXPECT_EQ(host.attackBuilds.size(), 1u);
  EXPECT_EQ(host.stringPublished, 1);
  EXPECT_EQ(host.attackPublished, 1);

  audioRunning = true;  // once blocks run again, the waiting values are built at once
  host.adopt();
  wake();
  EXPECT_EQ(host.stringBuilds.size(), 2u);
  EXPECT_EQ(host.attackBuilds.size(), 2u);
}

TEST(PrepWorkerThread, StartsWakesAndJoins) {
  FakeClock clock(1000000000ull);  // sleeps return at once
  FakeHost host(clock);
  host.attackPublished = host.attackAdopted = -1;  // no attack-layer bank yet
  PrepWorker worker;
  ASSERT_TRUE(worker.start(host, clock));
  EXPECT_TRUE(worker.running());
  EXPECT_TRUE(worker.start(host, clock));  // already running
  worker.stop();
  EXPECT_FALSE(worker.running());
  // The thread always completes a wake before it looks at the stop byte; the first wake
  // builds the missing attack-layer bank.
  EXPECT_GE(clock.sleepCount(), 1u);
  EXPECT_EQ(host.attackBuilds.size(), 1u);
  EXPECT_EQ(host.attackPublished, 1);
  float pf[4];
  attackDesignParams(host.inh, host.length, host.width, host.brightness, pf);
  EXPECT_TRUE(host.attackBankCurrent(pf));

  // A stopped worker can be started again.
  const uint64_t wakes = clock.sleepCount();
  ASSERT_TRUE(worker.start(host, clock));
  worker.stop();
  EXPECT_GT(clock.sleepCount(), wakes);
}

}  // namespace
}  // namespace oblanto
