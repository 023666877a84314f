#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "engine/synth_engine.h"

namespace oblanto {
namespace {

struct EngineFixture {
  EngineFixture(float fs = 48000.0f, int block = 64) : engine(std::make_unique<SynthEngine>()) {
    engine->reset(fs, block);
  }
  // Renders one block of n frames (stereo unless channels says otherwise).
  void block(int n, int channels = 2) {
    left.assign(static_cast<size_t>(n), 0.0f);
    right.assign(static_cast<size_t>(n), 0.0f);
    float* outs[2] = {left.data(), right.data()};
    engine->renderBlock(outs, channels, n);
  }
  std::unique_ptr<SynthEngine> engine;
  std::vector<float> left, right;
};

TEST(SynthEngine, ResetFallsBackTo44100ForUnusableRates) {
  struct Case {
    float requested;
    float used;
  };
  const Case cases[] = {{0.0f, 44100.0f},      {std::numeric_limits<float>::quiet_NaN(), 44100.0f},
                        {4000.0f, 44100.0f},   {500000.0f, 44100.0f},
                        {-48000.0f, 44100.0f}, {8000.0f, 8000.0f},
                        {384000.0f, 384000.0f}, {96000.0f, 96000.0f}};
  SynthEngine e;
  for (const Case& c : cases) {
    e.reset(c.requested, 256);
    EXPECT_EQ(e.sampleRate.load(), c.used) << c.requested;
    EXPECT_EQ(e.pool.voices[3].sampleRate(), c.used);
    EXPECT_EQ(e.bus.sampleRate, c.used);
    EXPECT_FLOAT_EQ(e.gainCoef, static_cast<float>(std::exp(-1.0 / (c.used * 0.2))));
    EXPECT_FLOAT_EQ(e.modeFadeInStep, 1.0f / (c.used * 0.008f));
    EXPECT_EQ(e.strum.strumStepSamples, static_cast<int>(c.used * 0.006f));
  }
}

// A reset leaves both banks built for the parameters in force at the new rate, published and
// in use by every voice.
TEST(SynthEngine, ResetCoefficientsAndBanksInUse) {
  SynthEngine e;
  e.reset(48000.0f, 0);
  EXPECT_NEAR(e.cutoffCoef, 1.0 - std::exp(-(512.0 / 48000.0) / 0.02), 1e-6);
  EXPECT_NEAR(e.cutoffCoef, 0.4134f, 1e-4f);
  e.reset(48000.0f, 256);
  EXPECT_NEAR(e.cutoffCoef, 0.2340f, 1e-4f);
  EXPECT_TRUE(e.banksCurrent());
  const int stringSlot = e.stringBankPublished.load();
  const int attackSlot = e.attackBankPublished.load();
  ASSERT_GE(stringSlot, 0);
  ASSERT_GE(attackSlot, 0);
  EXPECT_EQ(e.stringBankAdopted.load(), stringSlot);
  EXPECT_EQ(e.attackBankAdopted.load(), attackSlot);
  EXPECT_EQ(e.stringBanks[stringSlot].sampleRate, 48000.0f);
  EXPECT_EQ(e.attackBanks[attackSlot].sampleRate, 48000.0f);
  EXPECT_EQ(e.cutoffCoefFrames, -1);
  EXPECT_EQ(e.strum.strumWindowSamples, 960);
  EXPECT_EQ(e.exciterScratch.size(), 163840u);
  // Every voice shares the pool's context, which holds both banks in use (and the strike
  // point the parameter path writes).
  EXPECT_EQ(e.pool.context.stringBank, &e.stringBanks[stringSlot]);
  EXPECT_EQ(e.pool.context.attackBank, &e.attackBanks[attackSlot]);
  for (const Voice& v : e.pool.voices) EXPECT_EQ(v.context(), &e.pool.context);
}

TEST(SynthEngine, ResetKeepsTheDegradeLevel) {
  SynthEngine e;
  e.reset(48000.0f, 64);
  e.setDegradeLevel(2);
  e.reset(44100.0f, 64);
  EXPECT_EQ(e.loadState.degradeLevel.load(), 2);
}

// The mode switch: fade out over the block in which it is taken, silent, voicing applied at
// the next block start, then an 8 ms fade in.
TEST(SynthEngine, ModeCrossfadeTiming) {
  struct Case {
    int block;
  };
  for (const Case c : {Case{64}, Case{1}, Case{256}}) {
    SCOPED_TRACE(c.block);
    EngineFixture f(48000.0f, c.block);
    SynthEngine& e = *f.engine;
    e.modeSolo.store(0);
    e.modeSwitchRequest.store(1);
    f.block(c.block);
    EXPECT_EQ(e.modeFadeState, 3);
    EXPECT_EQ(e.modeFadeGain, 0.0f);
    EXPECT_EQ(e.pool.modeSoloVoice, 1);  // not applied yet
    f.block(c.block);
    EXPECT_EQ(e.pool.modeSoloVoice, 0);  // applied at this block's start
    const int fadeIn = 384;              // 8 ms at 48 kHz
    int rendered = c.block;
    while (e.modeFadeState == 2 && rendered < 2 * fadeIn) {
      f.block(c.block);
      rendered += c.block;
    }
    EXPECT_EQ(e.modeFadeState, 0);
    EXPECT_EQ(e.modeFadeGain, 1.0f);
    EXPECT_GE(rendered, fadeIn - 2);
    EXPECT_LE(rendered, fadeIn + c.block + 1);
  }
}

TEST(SynthEngine, ModeRequestDuringFadeOutIsConsumed) {
  EngineFixture f(48000.0f, 64);
  SynthEngine& e = *f.engine;
  e.modeSwitchRequest.store(1);
  f.block(128);  // fade-out step 1/128
  e.modeSwitchRequest.store(1);
  f.block(64);   // state 3 -> applied, fade-in starts
  EXPECT_EQ(e.modeFadeState, 2);
  EXPECT_EQ(e.modeSwitchRequest.load(), 0);
}

TEST(SynthEngine, CutoffGlidesPerBlockAndSnaps) {
  EngineFixture f(48000.0f, 256);
  SynthEngine& e = *f.engine;
  e.cutoffTarget.store(3900.0f);
  e.cutoffCurrent = 3900.0f;
  e.cutoffTarget.store(-1100.0f);  // 5800 -> 800 Hz in PAD
  const float coef = static_cast<float>(1.0 - std::exp(-(256.0 / 48000.0) / 0.02));
  float expected = 3900.0f;
  int blocks = 0;
  while (e.cutoffCurrent != -1100.0f && blocks < 100) {
    f.block(256);
    ++blocks;
    expected += (-1100.0f - expected) * coef;
    if (std::fabs(expected + 1100.0f) < 0.5f) expected = -1100.0f;
    ASSERT_NEAR(e.cutoffCurrent, expected, 0.01f) << blocks;
  }
  EXPECT_NEAR(e.cutoffCoef, 0.234f, 0.001f);
  EXPECT_EQ(e.cutoffCurrent, -1100.0f);
  EXPECT_GT(blocks, 20);
  EXPECT_LT(blocks, 40);
  for (const Voice& v : e.pool.voices) EXPECT_EQ(v.cutoffBase(), -1100.0f);
}

TEST(SynthEngine, SilenceWatchWipesTheReverbOnceAfterFiftyBlocks) {
  EngineFixture f(48000.0f, 64);
  SynthEngine& e = *f.engine;
  for (int i = 0; i < 10; ++i) f.block(64);
  e.silentBlocks = 0;
  // A faint memory in a comb that stays far below the 1e-4 silence level.
  auto plant = [&] { e.bus.network.combs[3].buffer[1000] = 1e-7f; };
  plant();
  for (int i = 1; i < 50; ++i) {
    f.block(64);
    EXPECT_EQ(e.silentBlocks, i);
    plant();
  }
  f.block(64);
  EXPECT_EQ(e.silentBlocks, 51);
  for (float x : e.bus.network.combs[3].buffer) ASSERT_EQ(x, 0.0f);
  plant();
  f.block(64);
  EXPECT_EQ(e.silentBlocks, 51);
  EXPECT_EQ(e.bus.network.combs[3].buffer[1000], 1e-7f);  // wiped once only
}

TEST(SynthEngine, AdoptsPublishedBanksAtBlockStart) {
  EngineFixture f(48000.0f, 64);
  SynthEngine& e = *f.engine;
  e.stringBanks[1].designParams[0] = 1.5f;
  e.stringBanks[1].sampleRate = 48000.0f;
  e.stringBankPublished.store(1, std::memory_order_release);
  e.attackBankPublished.store(0, std::memory_order_release);
  EXPECT_EQ(e.pool.context.stringBank, &e.stringBanks[0]);  // the reset's bank
  f.block(64);
  EXPECT_EQ(e.stringBankAdopted.load(), 1);
  EXPECT_EQ(e.attackBankAdopted.load(), 0);
  EXPECT_EQ(e.pool.context.stringBank->designParams[0], 1.5f);
  EXPECT_EQ(e.pool.context.stringBank, &e.stringBanks[1]);
  EXPECT_EQ(e.pool.context.attackBank, &e.attackBanks[0]);
  e.stringBankPublished.store(-1, std::memory_order_release);
  f.block(64);
  EXPECT_EQ(e.pool.context.stringBank, nullptr);
}

TEST(SynthEngine, DegradeLevelEntryEffects) {
  EngineFixture f(48000.0f, 64);
  SynthEngine& e = *f.engine;
  e.noteOn(60, 0.8f, 1.0f);
  e.noteOn(64, 0.8f, 1.0f);
  e.setSustain(true);
  e.noteOff(64);  // held by the pedal
  e.setSustain(false);
  e.noteOn(67, 0.8f, 1.0f);
  e.setSustain(true);
  const uint32_t changes = e.loadState.degradeChanges.load();

  e.setDegradeLevel(1);
  EXPECT_EQ(e.bus.network.wet, 0.0f);
  EXPECT_EQ(e.bus.network.dryTarget, 2.0f);
  e.setDegradeLevel(2);
  EXPECT_EQ(e.pool.voices[0].bodyModeLimit(), std::max(1, e.pool.voices[0].bodyModeCount() / 2));
  EXPECT_EQ(e.pool.voices[9].bodyModeLimit(), 1);  // never played: count 0
  e.setDegradeLevel(3);
  EXPECT_EQ(e.pool.voices[0].bodyModeLimit(), 4);
  for (const Voice& v : e.pool.voices) {
    if (v.active) {
      EXPECT_TRUE(v.released || v.heldByPedal) << v.note;
    }
  }
  e.setDegradeLevel(7);  // clamped to 3: no change
  e.setDegradeLevel(0);
  EXPECT_EQ(e.pool.voices[0].bodyModeLimit(), -1);
  EXPECT_FLOAT_EQ(e.bus.network.wet, 0.35f * 3.0f);
  EXPECT_EQ(e.loadState.degradeChanges.load(), changes + 4);
}

TEST(SynthEngine, MonoBypassesTheBusAndStillSounds) {
  EngineFixture f(48000.0f, 64);
  SynthEngine& e = *f.engine;
  for (int i = 0; i < 4; ++i) f.block(64, 1);
  const float wet1 = e.bus.network.wet1;
  e.noteOn(57, 0.9f, 1.0f);
  float peak = 0.0f;
  for (int i = 0; i < 40; ++i) {
    f.block(64, 1);
    for (float y : f.left) peak = std::max(peak, std::fabs(y));
    for (float y : f.right) ASSERT_EQ(y, 0.0f);  // the right buffer is never touched
  }
  EXPECT_GT(peak, 1e-3f);
  EXPECT_EQ(e.bus.limDelayPos, 0);  // the limiter never ran
  EXPECT_EQ(e.bus.network.wet1, wet1);
}

// A non-finite sample that reaches the bus silences its block, and the instrument sounds again
// in the next one: the bus does not keep the NaN in its memories.
TEST(SynthEngine, ABlockWithANonFiniteSampleLeavesTheBusClean) {
  EngineFixture f(48000.0f, 64);
  SynthEngine& e = *f.engine;
  for (int i = 0; i < 4; ++i) f.block(64);
  e.noteOn(57, 0.9f, 1.0f);
  for (int i = 0; i < 10; ++i) f.block(64);
  // What a voice's NaN leaves in the bus after one sample of it.
  e.bus.eqLowL.y1 = std::numeric_limits<float>::quiet_NaN();
  e.bus.network.combs[5].buffer[17] = std::numeric_limits<float>::infinity();
  // It leaves the limiter's look-ahead line 144 samples later, in the third block.
  int silenced = -1;
  for (int i = 0; i < 5 && silenced < 0; ++i) {
    f.block(64);
    bool silent = true;
    for (float y : f.left) silent = silent && y == 0.0f;
    if (silent) silenced = i;
  }
  ASSERT_EQ(silenced, 2) << "the guard silenced the block the NaN reached";
  float peak = 0.0f;
  for (int i = 0; i < 40; ++i) {
    f.block(64);
    for (size_t k = 0; k < f.left.size(); ++k) {
      ASSERT_TRUE(std::isfinite(f.left[k]) && std::isfinite(f.right[k])) << "block " << i;
      peak = std::max(peak, std::fabs(f.left[k]));
    }
  }
  EXPECT_GT(peak, 1e-3f);  // the note sounds again
}

// A note that ends leaves its voice's rails and attack rings cleared in its last block, so
// that its next start (perhaps with a whole chord) need not clear them.
TEST(SynthEngine, AVoiceThatStopsIsClearedInItsLastBlock) {
  EngineFixture f(48000.0f, 64);
  SynthEngine& e = *f.engine;
  e.noteOn(57, 0.9f, 1.0f);
  const Voice& v = e.pool.voices[0];
  ASSERT_TRUE(v.attackSounding());
  for (int i = 0; i < 75; ++i) f.block(64);
  e.noteOff(57);
  for (int i = 0; i < 2500 && v.active; ++i) f.block(64);
  ASSERT_FALSE(v.active);
  ASSERT_GT(v.stringCount(), 0);
  for (int s = 0; s < v.stringCount(); ++s) {
    ASSERT_GT(v.string(s).railASize(), 0u);
    for (size_t i = 0; i < v.string(s).railASize(); ++i) ASSERT_EQ(v.string(s).railA()[i], 0.0f) << s;
  }
  for (const AttackLoop& loop : v.attack().loops) {
    EXPECT_EQ(loop.ringTopZeroed, kAttackRingTopReach);
    for (int i = kAttackRingSize - kAttackRingTopReach; i < kAttackRingSize; ++i) ASSERT_EQ(loop.ring[i], 0.0f) << i;
  }
}

}  // namespace
}  // namespace oblanto
