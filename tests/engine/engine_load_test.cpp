#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "engine/attack/design/attack_design.h"
#include "engine/strings/design/note_model_cache.h"
#include "engine/strings/design/string_design.h"
#include "engine/strings/unison_layout.h"
#include "engine/synth_engine.h"
#include "stability/fake_clock.h"

// The stability guard as the engine runs it: block costs injected through the engine's clock
// drive the degrade ladder; the preparation worker's wakes are driven by hand with a fake
// clock against the engine's real banks.
namespace oblanto {
namespace {

// Each block reads the clock three times: at its start, at its end (the cost) and for the
// heartbeat. This clock makes every block cost `costMs` and start `periodMs` after the last.
class BlockCostClock final : public Clock {
 public:
  uint64_t nowNs() noexcept override {
    const uint64_t t = blockStartNs_ + (reads_ % 3 == 0 ? 0 : static_cast<uint64_t>(costMs * 1e6));
    if (++reads_ % 3 == 0) blockStartNs_ += static_cast<uint64_t>(periodMs * 1e6);
    return t;
  }
  void sleepMs(int) noexcept override {}
  double costMs = 0.1;
  double periodMs = 1.3333;

 private:
  uint64_t blockStartNs_ = 3600ull * 1000000000ull;  // an hour after boot
  uint64_t reads_ = 0;
};

struct LadderRig {
  LadderRig() : engine(std::make_unique<SynthEngine>(SynthEngine::Threads::None)) {
    engine->reset(48000.0f, 64);
    engine->setClock(&clock);
    left.resize(64);
    right.resize(64);
  }
  void blocks(int count, double costMs) {
    clock.costMs = costMs;
    for (int i = 0; i < count; ++i) {
      float* outs[2] = {left.data(), right.data()};
      engine->renderBlock(outs, 2, 64);
    }
  }
  int level() const { return engine->loadState.degradeLevel.load(); }
  BlockCostClock clock;
  std::unique_ptr<SynthEngine> engine;
  std::vector<float> left, right;
};

TEST(EngineGuard, OverrunsClimbTheLadderAndQuietTimeBringsItBack) {
  LadderRig rig;
  rig.blocks(5, 4.0);  // 64 frames: the threshold is the 3 ms floor
  rig.blocks(1, 0.2);
  EXPECT_EQ(rig.level(), 0);
  rig.blocks(6, 4.0);
  EXPECT_EQ(rig.level(), 1);
  EXPECT_EQ(rig.engine->bus.network.wet, 0.0f);
  rig.blocks(6, 4.0);  // within 2 s of the last climb
  EXPECT_EQ(rig.level(), 1);
  rig.blocks(3100, 4.0);  // sustained overload: one climb per 2 s
  EXPECT_EQ(rig.level(), 3);
  const uint32_t changes = rig.engine->loadState.degradeChanges.load();
  int calm = 0;
  while (rig.level() == 3 && calm < 10000) {
    rig.blocks(1, 0.2);
    ++calm;
  }
  // The first step down comes 8 s after the last over-budget block...
  EXPECT_NEAR(calm * 1.3333, 8000.0, 6.0);  // heartbeats are whole milliseconds
  EXPECT_EQ(rig.level(), 2);
  // ...and then one level per block.
  rig.blocks(1, 0.2);
  EXPECT_EQ(rig.level(), 1);
  rig.blocks(1, 0.2);
  EXPECT_EQ(rig.level(), 0);
  EXPECT_FLOAT_EQ(rig.engine->bus.network.wet, 0.35f * 3.0f);
  EXPECT_EQ(rig.engine->loadState.degradeChanges.load(), changes + 3);
  EXPECT_NEAR(rig.engine->loadState.lastBlockMs.load(), 0.2f, 1e-3f);
  EXPECT_NEAR(rig.engine->loadState.loadPercent.load(), 0.2 / 1.3333 * 100.0, 0.5);
}

TEST(EngineGuard, LevelThreeReleasesEveryVoiceThePedalDoesNotHold) {
  LadderRig rig;
  SynthEngine& e = *rig.engine;
  e.noteOn(48, 0.8f, 1.0f);
  e.setSustain(true);
  e.noteOn(60, 0.8f, 1.0f);
  e.noteOff(60);  // held by the pedal
  e.noteOn(64, 0.8f, 1.0f);
  rig.blocks(6, 4.0);
  rig.clock.periodMs = 2100.0;  // let the 2 s spacing pass between climbs
  rig.blocks(6, 4.0);
  rig.blocks(6, 4.0);
  ASSERT_EQ(rig.level(), 3);
  for (const Voice& v : e.pool.voices) {
    if (!v.active) continue;
    EXPECT_FALSE(v.keyHeld) << v.note;
    EXPECT_TRUE(v.heldByPedal) << v.note;  // the pedal is down: every voice stays pedal-held
    EXPECT_EQ(v.bodyModeLimit(), 4);
  }
}

TEST(EngineGuard, OfflineRendersNeverDegrade) {
  LadderRig rig;
  rig.engine->setDegradeAllowed(false);
  rig.blocks(50, 10.0);
  EXPECT_EQ(rig.level(), 0);
  EXPECT_NEAR(rig.engine->loadState.lastBlockMs.load(), 10.0f, 1e-3f);
}

// The worker against the engine's real banks, one wake at a time, counting the builds.
class CountingHost final : public PrepWorkerHost {
 public:
  explicit CountingHost(PrepWorkerHost& inner) : inner_(inner) {}
  float inharmonicity() noexcept override { return inner_.inharmonicity(); }
  float stringLength() noexcept override { return inner_.stringLength(); }
  float unisonWidth() noexcept override { return inner_.unisonWidth(); }
  float brightnessFactor() noexcept override { return inner_.brightnessFactor(); }
  float sampleRate() noexcept override { return inner_.sampleRate(); }
  uint32_t resetGeneration() noexcept override { return inner_.resetGeneration(); }
  bool stringBankCurrent(const float ps[3]) noexcept override { return inner_.stringBankCurrent(ps); }
  bool attackBankCurrent(const float pf[4]) noexcept override { return inner_.attackBankCurrent(pf); }
  int stringBankPublished() noexcept override { return inner_.stringBankPublished(); }
  int stringBankAdopted() noexcept override { return inner_.stringBankAdopted(); }
  void publishStringBank(int slot) noexcept override { inner_.publishStringBank(slot); }
  float stringBankSampleRate(int slot) noexcept override { return inner_.stringBankSampleRate(slot); }
  void buildStringBank(int target, const float ps[3], float fs, int source) noexcept override {
    ++stringBuilds;
    inner_.buildStringBank(target, ps, fs, source);
    if (duringStringBuild) duringStringBuild();
  }
  int attackBankPublished() noexcept override { return inner_.attackBankPublished(); }
  int attackBankAdopted() noexcept override { return inner_.attackBankAdopted(); }
  void publishAttackBank(int slot) noexcept override { inner_.publishAttackBank(slot); }
  void buildAttackBank(int target, const float pf[4], float fs) noexcept override {
    ++attackBuilds;
    inner_.buildAttackBank(target, pf, fs);
  }
  int stringBuilds = 0;
  int attackBuilds = 0;
  std::function<void()> duringStringBuild;

 private:
  PrepWorkerHost& inner_;
};

struct WorkerRig {
  WorkerRig() : engine(std::make_unique<SynthEngine>(SynthEngine::Threads::None)), host(engine->workerHost()) {
    engine->reset(48000.0f, 64);
    left.resize(64);
    right.resize(64);
  }
  // n wakes 100 ms apart.
  void wakes(int n) {
    for (int i = 0; i < n; ++i) {
      clock.sleepMs(100);
      prepWorkerWake(state, host, clock);
    }
  }
  void block() {
    float* outs[2] = {left.data(), right.data()};
    engine->renderBlock(outs, 2, 64);
  }
  FakeClock clock{1000000000ull};
  std::unique_ptr<SynthEngine> engine;
  CountingHost host;
  PrepWorkerState state;
  std::vector<float> left, right;
};

// The voice whose key is down on the note.
const Voice* voiceFor(const SynthEngine& e, int note) {
  for (const Voice& voice : e.pool.voices) {
    if (voice.active && voice.keyHeld && voice.note == note) return &voice;
  }
  return nullptr;
}

TEST(EngineWorker, InharmonicityChangeBuildsOneBankThatNewVoicesUse) {
  WorkerRig rig;
  SynthEngine& e = *rig.engine;
  rig.wakes(3);  // the reset left both banks current: nothing to build
  EXPECT_EQ(rig.host.attackBuilds, 0);
  EXPECT_EQ(rig.host.stringBuilds, 0);
  EXPECT_TRUE(e.banksCurrent());

  e.inharmonicity.store(1.5f);
  EXPECT_FALSE(e.banksCurrent());
  rig.wakes(3);  // first sighting, then 100 and 200 ms: still debouncing
  EXPECT_EQ(rig.host.stringBuilds, 0);
  rig.wakes(1);  // 300 ms after the first sighting
  EXPECT_EQ(rig.host.stringBuilds, 1);
  EXPECT_TRUE(e.banksCurrent());
  rig.wakes(10);
  EXPECT_EQ(rig.host.stringBuilds, 1);
  const int slot = e.stringBankPublished.load();
  ASSERT_GE(slot, 0);

  // Until the next block adopts the new bank, a voice starts from the one in use.
  e.noteOn(60, 0.8f, 1.0f);
  const NoteModel plain = prepareNoteModel(60, 0.0f, 48000.0f, 1.0f, 1.0f);
  ASSERT_NE(voiceFor(e, 60), nullptr);
  EXPECT_EQ(voiceFor(e, 60)->string(0).allpass()[0], plain.allpass[0]);
  e.allNotesOff();
  rig.block();  // adoption

  e.noteOn(60, 0.8f, 1.0f);
  const Voice* v = voiceFor(e, 60);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(e.pool.context.stringBank, &e.stringBanks[slot]);
  // The bank's string 0 equals a direct design of the same string (both warm-start from the
  // default fit of the note).
  const NoteModel direct = prepareNoteModel(60, 0.0f, 48000.0f, 1.0f, 1.5f);
  EXPECT_EQ(v->string(0).allpassCount(), direct.allpassCount);
  EXPECT_EQ(v->string(0).railALength(), direct.delayA);
  EXPECT_EQ(v->string(0).railBLength(), direct.delayB);
  EXPECT_EQ(v->string(0).lossGain(), direct.lossGain);
  for (int k = 0; k + 1 < direct.allpassCount; ++k) EXPECT_EQ(v->string(0).allpass()[k], direct.allpass[k]) << k;
  EXPECT_NE(v->string(0).allpass()[0], plain.allpass[0]);

  // Back to 100 %: the defaults' bank is built again from the note-model cache, without a
  // single design, and holds exactly the models the cache gives.
  e.inharmonicity.store(1.0f);
  const long designs = stringDesignsRun();
  rig.wakes(5);
  EXPECT_EQ(rig.host.stringBuilds, 2);
  EXPECT_EQ(stringDesignsRun(), designs);
  EXPECT_TRUE(e.banksCurrent());
  rig.block();
  e.noteOn(20, 0.8f, 1.0f);
  ASSERT_NE(voiceFor(e, 20), nullptr);
  const NoteModel low = prepareNoteModel(20, 0.0f, 48000.0f, 1.0f, 1.0f);
  EXPECT_EQ(voiceFor(e, 20)->string(0).allpass()[0], low.allpass[0]);
}

TEST(EngineWorker, BrightnessRebuildsOnlyTheAttackBankAndLengthBoth) {
  WorkerRig rig;
  SynthEngine& e = *rig.engine;
  rig.wakes(1);
  rig.block();
  e.brightnessFactor.store(0.29f);
  rig.wakes(6);
  EXPECT_EQ(rig.host.attackBuilds, 1);
  EXPECT_EQ(rig.host.stringBuilds, 0);
  rig.block();
  e.stringLength.store(1.2f);  // the length shapes both kinds of bank
  rig.wakes(6);
  EXPECT_EQ(rig.host.stringBuilds, 1);
  EXPECT_EQ(rig.host.attackBuilds, 2);
}

// A reset while the worker builds: that bank is dropped, and the reset itself leaves banks
// for the parameters in force at the new rate, so the worker has nothing left to do.
TEST(EngineWorker, AResetDuringABuildDropsThatBank) {
  WorkerRig rig;
  SynthEngine& e = *rig.engine;
  rig.wakes(1);
  rig.block();
  e.inharmonicity.store(1.5f);
  bool resetDone = false;
  rig.host.duringStringBuild = [&] {
    if (!resetDone) {
      resetDone = true;
      e.reset(44100.0f, 64);  // the rate changes while the worker builds
    }
  };
  while (rig.host.stringBuilds == 0 && rig.clock.sleepCount() < 50) rig.wakes(1);
  ASSERT_EQ(rig.host.stringBuilds, 1);
  const int slot = e.stringBankPublished.load();
  ASSERT_GE(slot, 0);
  EXPECT_EQ(e.stringBanks[slot].sampleRate, 44100.0f);
  EXPECT_EQ(e.stringBanks[slot].designParams[0], 1.5f);
  EXPECT_TRUE(e.banksCurrent());
  rig.wakes(10);
  EXPECT_EQ(rig.host.stringBuilds, 1);
  EXPECT_EQ(rig.host.attackBuilds, 0);
}

// The banks cover every note at the parameters in force from the reset on: a reset at a new
// rate with the inharmonicity at 150 % needs no worker, and a second reset at the same rate
// designs nothing.
TEST(EngineBanks, AResetPreparesEveryNoteForTheParametersInForce) {
  auto e = std::make_unique<SynthEngine>(SynthEngine::Threads::None);
  e->reset(48000.0f, 64);
  e->inharmonicity.store(1.5f);
  e->reset(44100.0f, 64);
  EXPECT_TRUE(e->banksCurrent());
  const int slot = e->stringBankAdopted.load();
  ASSERT_GE(slot, 0);
  const StringBank& bank = e->stringBanks[slot];
  EXPECT_EQ(bank.sampleRate, 44100.0f);
  EXPECT_EQ(bank.designParams[0], 1.5f);
  EXPECT_EQ(bank.bodyModes.count, 98);
  for (int note = 0; note < kMidiNoteCount; ++note) {
    for (int i = 0; i < stringCountForNote(note); ++i) {
      const double f0 = 440.0 * std::pow(2.0, (note - 69) / 12.0 + unisonLayout(note, 1.0f).cents[i] / 1200.0);
      ASSERT_NEAR(bank.models[note][i].f0, f0, f0 * 1e-5) << note << " string " << i;
      ASSERT_GE(bank.models[note][i].allpassCount, 1) << note;
    }
  }
  EXPECT_EQ(e->pool.context.stringBank, &bank);
  for (const Voice& v : e->pool.voices) EXPECT_EQ(v.context(), &e->pool.context);

  const long designs = stringDesignsRun();
  const long attackDesigns = attackDesignsRun();
  e->reset(44100.0f, 256);
  EXPECT_EQ(stringDesignsRun(), designs);
  EXPECT_EQ(attackDesignsRun(), attackDesigns);
  EXPECT_TRUE(e->banksCurrent());
}

// The synchronous build of offline renders and tests: it brings both banks to the
// parameters in force and puts them in use before the next block, with the same models the
// worker would have built.
TEST(EngineBanks, BuildBanksNowMatchesTheWorkersBank) {
  WorkerRig viaWorker;
  auto direct = std::make_unique<SynthEngine>(SynthEngine::Threads::None);
  direct->reset(48000.0f, 64);
  for (SynthEngine* e : {viaWorker.engine.get(), direct.get()}) {
    e->unisonWidth.store(0.5f);
    e->brightnessFactor.store(1.5f);
  }
  viaWorker.wakes(5);
  viaWorker.block();
  EXPECT_TRUE(viaWorker.engine->banksCurrent());
  EXPECT_FALSE(direct->banksCurrent());
  direct->buildBanksNow();
  EXPECT_TRUE(direct->banksCurrent());

  const StringBank& a = viaWorker.engine->stringBanks[viaWorker.engine->stringBankAdopted.load()];
  const StringBank& b = direct->stringBanks[direct->stringBankAdopted.load()];
  EXPECT_EQ(direct->pool.context.stringBank, &b);
  for (const Voice& v : direct->pool.voices) EXPECT_EQ(v.context(), &direct->pool.context);
  for (const int note : {0, 21, 60, 108, 127}) {
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(std::memcmp(&a.models[note][i], &b.models[note][i], sizeof(NoteModel)), 0) << note << " " << i;
    }
  }
  const AttackBank& fa = viaWorker.engine->attackBanks[viaWorker.engine->attackBankAdopted.load()];
  const AttackBank& fb = direct->attackBanks[direct->attackBankAdopted.load()];
  EXPECT_EQ(direct->pool.context.attackBank, &fb);
  EXPECT_EQ(std::memcmp(&fa.notes[60 - kFirstKey], &fb.notes[60 - kFirstKey], sizeof(AttackNote)), 0);
  EXPECT_EQ(fb.designParams[3], fa.designParams[3]);
}

TEST(EngineThreads, StartAtResetAndStopCleanly) {
  auto e = std::make_unique<SynthEngine>();
  EXPECT_TRUE(e->watchdogRunning());
  EXPECT_FALSE(e->workerRunning());
  e->reset(48000.0f, 64);
  EXPECT_TRUE(e->workerRunning());
  e.reset();  // joins both
}

}  // namespace
}  // namespace oblanto
