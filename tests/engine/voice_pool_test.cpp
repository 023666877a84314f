#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

#include "engine/aids/strum_scheduler.h"
#include "engine/aids/velocity_weighting.h"
#include "engine/synth_engine.h"
#include "engine/voice/voice_pool.h"
#include "tests/engine/voice_rig.h"

namespace oblanto {
namespace {

using testing::VoiceRig;

constexpr float kFs = 48000.0f;

float slotLevel(const NoiseEvent& e) { return e.gainL + e.gainR; }
float svfFor(float hz) { return 2.0f * std::sin(std::min(0.22f * kFs, hz) * 3.14159265f / kFs); }
float decayFor(float seconds) { return std::exp(-6.9077554f / (std::max(seconds, 0.004f) * kFs)); }
float lowpassFor(float hz) { return 1.0f - std::exp(-6.2831855f * std::min(0.35f * kFs, hz) / kFs); }

TEST(VoicePool, FirstFreeVoiceAndLoudnessNormalisation) {
  VoiceRig rig;
  rig.noteOn(60, 1.0f, 1.0f);
  rig.noteOn(64, 1.0f, 1.0f);
  rig.noteOn(67, 1.0f, 1.0f);
  EXPECT_EQ(rig.pool.voices[0].note, 60);
  EXPECT_EQ(rig.pool.voices[1].note, 64);
  EXPECT_EQ(rig.pool.voices[2].note, 67);
  // SOLO at the default attack: divisor 1, so the hammer speed is 3.2 · 1/√(a + 1).
  EXPECT_NEAR(rig.pool.voices[0].hammer().speed(), 3.2f, 1e-5f);
  EXPECT_NEAR(rig.pool.voices[1].hammer().speed(), 3.2f / std::sqrt(2.0f), 1e-5f);
  EXPECT_NEAR(rig.pool.voices[2].hammer().speed(), 3.2f / std::sqrt(3.0f), 1e-5f);
  // Every voice shares the pool's context (the pedal, the fusion amount, the banks).
  for (const Voice& v : rig.pool.voices) EXPECT_EQ(v.context(), &rig.pool.context);

  rig.noteOn(128, 1.0f, 1.0f);
  rig.noteOn(-1, 1.0f, 1.0f);
  EXPECT_EQ(rig.pool.activeCount(), 3);
}

TEST(VoicePool, EleventhNoteStealsTheEarliestVoice) {
  for (bool pedal : {false, true}) {
    VoiceRig rig;
    rig.pool.noise.damperLevel = 1.0f;
    rig.pool.SetSustain(pedal);  // pedal noise is off: no slot used
    for (int i = 0; i < 10; ++i) rig.noteOn(50 + i, 0.7f, 1.0f);
    ASSERT_EQ(rig.pool.activeCount(), 10);
    rig.pool.voices[3].startTimeMs = rig.pool.voices[0].startTimeMs - 1.0;  // voice 3 began first
    rig.noteOn(80, 0.7f, 1.0f);
    EXPECT_EQ(rig.pool.voices[3].note, 80);
    EXPECT_EQ(rig.pool.voices[3].keyHeld, 1);
    EXPECT_EQ(rig.pool.voices[3].released, 0);
    EXPECT_EQ(rig.pool.voices[0].note, 50);
    EXPECT_EQ(rig.pool.activeCount(), 10);
    // The stolen note's damper noise sounds with the pedal up, not with it down.
    EXPECT_EQ(rig.pool.noise.nextSlot, pedal ? 0 : 1) << "pedal " << pedal;
  }
}

// Starts are stamped with the engine's sample clock; notes that start at the same sample are
// told apart by the order they started in, so a burst of notes in one block steals the
// oldest first, and never the note that has just taken a voice.
TEST(VoicePool, StealsGoByTheSampleClock) {
  VoiceRig rig;
  rig.pool.noteClock = 4800;
  rig.pool.NoteOn(60, 0.7f, 1.0f);
  EXPECT_DOUBLE_EQ(rig.pool.voices[0].startTimeMs, 100.0);
  rig.pool.noteClock = 9600;
  for (int i = 1; i < 10; ++i) rig.pool.NoteOn(60 + i, 0.7f, 1.0f);
  EXPECT_DOUBLE_EQ(rig.pool.voices[9].startTimeMs, 200.0);
  rig.pool.NoteOn(80, 0.7f, 1.0f);  // the note at 100 ms goes first
  EXPECT_EQ(rig.pool.voices[0].note, 80);
  rig.pool.NoteOn(81, 0.7f, 1.0f);  // then the first of the nine that began together
  rig.pool.NoteOn(82, 0.7f, 1.0f);
  EXPECT_EQ(rig.pool.voices[1].note, 81);
  EXPECT_EQ(rig.pool.voices[2].note, 82);
  EXPECT_EQ(rig.pool.voices[0].note, 80);
}

// A stolen note is not cut: it fades out in a fade slot over 5 ms, beside the ten voices,
// while its voice plays the new note at once. More steals than slots cut the fade nearest
// its end.
TEST(VoicePool, AStolenNoteFadesOutBesideTheTenVoices) {
  VoiceRig rig;
  std::vector<float> out;
  for (int i = 0; i < 10; ++i) rig.pool.NoteOn(40 + 3 * i, 1.0f, 1.0f);
  rig.render(4800, out);
  rig.pool.NoteOn(90, 0.8f, 1.0f);
  EXPECT_EQ(rig.pool.activeCount(), 10);
  EXPECT_EQ(rig.pool.voices[0].note, 90);
  EXPECT_EQ(rig.pool.voices[0].samplesRendered(), 0);
  int fading = 0;
  for (const Voice& f : rig.pool.stealFades) {
    if (!f.active) continue;
    ++fading;
    EXPECT_EQ(f.note, 40);
    EXPECT_GT(f.samplesRendered(), 4000);  // it carries on where the note was
  }
  EXPECT_EQ(fading, 1);

  // It is gone after 5 ms.
  std::vector<float> fade;
  rig.render(64, fade);
  EXPECT_EQ(rig.pool.voices[0].samplesRendered(), 64);
  rig.render(240 - 64, fade);
  for (const Voice& f : rig.pool.stealFades) EXPECT_EQ(f.active, 0);

  for (int i = 0; i < 6; ++i) rig.pool.NoteOn(95 + i, 0.8f, 1.0f);
  EXPECT_EQ(rig.pool.activeCount(), 10);
  fading = 0;
  for (const Voice& f : rig.pool.stealFades) fading += f.active;
  EXPECT_EQ(fading, kStealFadeSlots);
  rig.render(480, fade);
  for (const Voice& f : rig.pool.stealFades) EXPECT_EQ(f.active, 0);
  for (float x : fade) ASSERT_TRUE(std::isfinite(x));
}

TEST(VoicePool, SameNoteTwiceTakesTwoVoicesAndOneNoteOffReleasesBoth) {
  VoiceRig rig;
  rig.noteOn(62, 0.5f, 1.0f);
  rig.noteOn(62, 0.6f, 1.0f);
  rig.noteOn(65, 0.6f, 1.0f);
  EXPECT_EQ(rig.pool.activeCount(), 3);
  rig.pool.NoteOff(62);
  EXPECT_EQ(rig.pool.voices[0].released, 1);
  EXPECT_EQ(rig.pool.voices[1].released, 1);
  EXPECT_EQ(rig.pool.voices[2].released, 0);
  EXPECT_EQ(rig.pool.voices[0].envelope, 1.0f);
  EXPECT_EQ(rig.pool.voices[0].releaseDecay, 1.0f);
}

// Damper noise of the lowest and highest keys: centre, decay and low-pass corner move with
// the key, the level with velocity, damper setting and key; a pan of at most ±0.25.
TEST(VoicePool, DamperNoiseEventsAcrossTheKeyboard) {
  const struct { int note; float e; } cases[] = {{21, 0.0f}, {108, 1.0f}, {64, 43.0f / 87.0f}};
  for (const auto& c : cases) {
    VoiceRig rig;
    rig.pool.noise.damperLevel = 0.6f;
    rig.noteOn(c.note, 1.0f, 1.0f);
    rig.pool.NoteOff(c.note);
    ASSERT_EQ(rig.pool.noise.nextSlot, 1);
    const NoiseEvent& ev = rig.pool.noise.slots[0];
    EXPECT_EQ(ev.active, 1);
    EXPECT_NEAR(ev.svfF, svfFor(2800.0f * c.e + 900.0f), 1e-6f) << c.note;
    EXPECT_NEAR(ev.svfDamp, 1.0f / 0.9f, 1e-6f);
    EXPECT_NEAR(ev.decay, decayFor(0.05f - 0.026f * c.e), 1e-7f) << c.note;
    EXPECT_NEAR(ev.lpCoef, lowpassFor(3000.0f * c.e + 5000.0f), 1e-6f) << c.note;
    const float level = (1.0f * 0.55f + 0.45f) * (0.6f * 0.85f) * 1.0f * (1.0f - 0.3f * c.e);
    EXPECT_NEAR(slotLevel(ev), level, 1e-6f) << c.note;
    EXPECT_LE(std::fabs(ev.gainL - ev.gainR), 0.5f * level + 1e-6f);
  }
}

// Keys lifted under the pedal are held; lifting the pedal releases them with damper
// strength 0.85 against 1.0 for a plain key-up.
TEST(VoicePool, PedalHoldsLiftedKeysAndReleasesThemAtPedalUp) {
  VoiceRig plain, pedal;
  for (VoiceRig* r : {&plain, &pedal}) r->pool.noise.damperLevel = 1.0f;
  plain.noteOn(60, 0.8f, 1.0f);
  plain.pool.NoteOff(60);

  pedal.pool.SetSustain(true);
  pedal.noteOn(60, 0.8f, 1.0f);
  pedal.noteOn(67, 0.8f, 1.0f);
  pedal.pool.NoteOff(60);
  pedal.pool.NoteOff(60);  // a repeated key-up keeps it pedal-held
  const Voice& v = pedal.pool.voices[0];
  EXPECT_EQ(v.heldByPedal, 1);
  EXPECT_EQ(v.released, 0);
  EXPECT_EQ(pedal.pool.noise.nextSlot, 0);

  pedal.pool.SetSustain(false);
  EXPECT_EQ(v.heldByPedal, 0);
  EXPECT_EQ(v.released, 1);
  EXPECT_EQ(pedal.pool.voices[1].released, 0);  // its key is still down
  ASSERT_EQ(pedal.pool.noise.nextSlot, 1);
  EXPECT_NEAR(slotLevel(pedal.pool.noise.slots[0]) / slotLevel(plain.pool.noise.slots[0]), 0.85f, 1e-5f);
}

TEST(VoicePool, AllNotesOffUnderThePedalLeavesVoicesPedalHeld) {
  VoiceRig rig;
  rig.noteOn(60, 0.8f, 1.0f);
  rig.noteOn(64, 0.8f, 1.0f);
  rig.pool.SetSustain(true);
  rig.pool.AllNotesOff();
  EXPECT_EQ(rig.pool.voices[0].heldByPedal, 1);
  EXPECT_EQ(rig.pool.voices[1].released, 0);
  rig.pool.SetSustain(false);
  EXPECT_EQ(rig.pool.voices[0].released, 1);
  EXPECT_EQ(rig.pool.voices[1].released, 1);

  VoiceRig up;
  up.noteOn(60, 0.8f, 1.0f);
  up.pool.AllNotesOff();
  EXPECT_EQ(up.pool.voices[0].released, 1);
}

TEST(VoicePool, PedalNoiseUsesPressedAndLiftedSettings) {
  VoiceRig rig;
  rig.pool.noise.pedalLevel = 0.5f;
  rig.pool.SetSustain(true);
  rig.pool.SetSustain(false);
  ASSERT_EQ(rig.pool.noise.nextSlot, 2);
  const struct { float centre, q, decay, lowpass, toneLevel, toneInc, toneDecay, gainL, gainR; } want[2] = {
      {780.0f, 1.1f, 0.055f, 3200.0f, 0.3f, 389.5575f / kFs, std::exp(-1.0f / (kFs * 0.07f)),
       0.5f * 0.16f * 0.6f, 0.5f * 0.16f * 0.55f},
      {1300.0f, 1.0f, 0.03f, 4200.0f, 0.15f, 464.95572f / kFs, std::exp(-1.0f / (kFs * 0.045f)),
       0.5f * 0.112f * 0.62f, 0.5f * 0.112f * 0.55f},
  };
  for (int s = 0; s < 2; ++s) {
    const NoiseEvent& ev = rig.pool.noise.slots[s];
    const auto& w = want[s];
    EXPECT_NEAR(ev.svfF, svfFor(w.centre), 1e-6f) << s;
    EXPECT_NEAR(ev.svfDamp, 1.0f / w.q, 1e-6f) << s;
    EXPECT_NEAR(ev.decay, decayFor(w.decay), 1e-7f) << s;
    EXPECT_NEAR(ev.lpCoef, lowpassFor(w.lowpass), 1e-6f) << s;
    EXPECT_FLOAT_EQ(ev.toneLevel, w.toneLevel) << s;
    EXPECT_FLOAT_EQ(ev.toneInc, w.toneInc) << s;
    EXPECT_FLOAT_EQ(ev.toneDecay, w.toneDecay) << s;
    EXPECT_FLOAT_EQ(ev.toneAmp, 1.0f) << s;
    EXPECT_FLOAT_EQ(ev.gainL, w.gainL) << s;
    EXPECT_FLOAT_EQ(ev.gainR, w.gainR) << s;
  }
}

TEST(VoicePool, RepeatedSustainStatesFireAndReleaseNothing) {
  VoiceRig rig;
  rig.pool.noise.pedalLevel = 1.0f;
  rig.pool.noise.damperLevel = 1.0f;
  rig.pool.SetSustain(false);
  EXPECT_EQ(rig.pool.noise.nextSlot, 0);
  rig.pool.SetSustain(true);
  rig.noteOn(60, 0.8f, 1.0f);
  rig.pool.NoteOff(60);
  rig.pool.SetSustain(true);
  rig.pool.SetSustain(true);
  EXPECT_EQ(rig.pool.noise.nextSlot, 1);
  EXPECT_EQ(rig.pool.voices[0].heldByPedal, 1);
  EXPECT_EQ(rig.pool.voices[0].released, 0);
}

// A key lifted while the damper-noise setting is 0 never makes a damper noise for that note,
// even if the setting is raised before the note has died away.
TEST(VoicePool, DamperLevelZeroAtKeyUpFiresNothingLater) {
  VoiceRig rig;
  rig.noteOn(60, 0.8f, 1.0f);
  rig.pool.NoteOff(60);
  EXPECT_EQ(rig.pool.voices[0].damperNoiseFired, 1);
  rig.pool.noise.damperLevel = 1.0f;
  rig.pool.NoteOff(60);
  rig.pool.AllNotesOff();
  EXPECT_EQ(rig.pool.noise.nextSlot, 0);
  EXPECT_EQ(rig.pool.noise.slots[0].active, 0);
}

TEST(VoicePool, RegisterEmphasisByVoicing) {
  const struct { int mode; int note; float gain; } cases[] = {
      {0, 40, 1.0f}, {0, 62, 1.0f}, {0, 90, 1.0f},
      {1, 62, 1.4f}, {1, 52, 1.0f + 0.4f * std::exp(-0.5f)}, {1, 72, 1.0f + 0.4f * std::exp(-0.5f)},
  };
  for (const auto& c : cases) {
    VoiceRig rig;
    rig.pool.modeSoloVoice = c.mode;
    rig.noteOn(c.note, 0.8f, 1.0f);
    EXPECT_NEAR(rig.pool.voices[0].registerGain(), c.gain, 1e-6f) << c.mode << " " << c.note;
  }
}

TEST(VoicePool, ChordWeightsFollowTheRootWhenVelocityAutoIsOn) {
  for (bool autoOn : {true, false}) {
    VoiceRig rig;
    rig.pool.velocityAutoCopy = autoOn ? 1 : 0;
    rig.pool.chordRoot = 0;  // C major
    rig.noteOn(60, 0.8f, 1.0f);
    rig.noteOn(64, 0.8f, 1.0f);
    rig.noteOn(67, 0.8f, 1.0f);
    rig.noteOn(66, 0.8f, 1.0f);
    EXPECT_FLOAT_EQ(rig.pool.voices[0].chordWeight(), autoOn ? 1.08f : 1.0f);
    EXPECT_FLOAT_EQ(rig.pool.voices[1].chordWeight(), autoOn ? 1.15f : 1.0f);
    EXPECT_FLOAT_EQ(rig.pool.voices[2].chordWeight(), 1.0f);
    EXPECT_FLOAT_EQ(rig.pool.voices[3].chordWeight(), autoOn ? 0.9f : 1.0f);
  }
  VoiceRig none;
  none.pool.velocityAutoCopy = 1;
  none.pool.chordRoot = -1;
  none.noteOn(64, 0.8f, 1.0f);
  EXPECT_FLOAT_EQ(none.pool.voices[0].chordWeight(), 1.0f);
}

// A note-off, through the engine, also takes the note out of the strum queues (while
// auto-strum is on) and out of the velocity weighting.
TEST(VoicePool, NoteOffPurgesStrumsAndTheVelocityWeighting) {
  SynthEngine e(SynthEngine::Threads::None);
  e.reset(kFs, 64);
  StrumScheduler& strum = e.strum;
  VelocityWeighting& weighting = e.weighting;
  strum.setEnabled(true);
  strum.intake(60, 0.8f);
  strum.intake(64, 0.8f);
  strum.intake(67, 0.8f);
  ASSERT_EQ(strum.groupCount(), 2);
  weighting.add(64, 100);
  weighting.add(67, 100);
  e.noteOff(64);
  EXPECT_EQ(strum.groupCount(), 1);
  EXPECT_FALSE(weighting.contains(64));
  EXPECT_TRUE(weighting.contains(67));

  // With auto-strum off the collected notes are left alone.
  strum.strumEnabled = 0;
  e.noteOff(67);
  EXPECT_EQ(strum.groupCount(), 1);
}

// Plays a note on the rig's first voice until it has stopped (key up after 0.1 s), then lets
// the pool clear the stopped voices or not.
void playToItsEnd(VoiceRig& rig, int note, bool clearAfter) {
  std::vector<float> out;
  rig.noteOn(note, 0.9f);
  ASSERT_EQ(rig.pool.voices[0].note, note);
  rig.render(4800, out);
  rig.pool.NoteOff(note);
  for (int i = 0; i < 2500 && rig.pool.voices[0].active; ++i) rig.render(64, out);
  ASSERT_FALSE(rig.pool.voices[0].active) << note;
  if (clearAfter) rig.pool.ClearStoppedVoices();
}

// A stopped voice cleared once the voices have rendered holds silent rails, and a note it
// starts afterwards sounds, to the bit, as on the same voice left as it stopped (whose start
// clears the rails itself): a low note after a high one whose rails were cleared (and whose
// memory past them holds an earlier low note that was not), a high note after a low one, and
// the same note again.
TEST(VoicePool, ANoteOnAClearedVoiceSoundsAsOnAnUnclearedOne) {
  struct Played {
    int note;
    bool clearAfter;
  };
  struct Case {
    std::vector<Played> before;
    int next;
  };
  const Case cases[] = {{{{33, false}, {84, true}}, 33}, {{{84, true}}, 33}, {{{33, true}}, 84}, {{{60, true}}, 60}};
  for (size_t c = 0; c < std::size(cases); ++c) {
    VoiceRig cleared, plain;
    for (const Played& p : cases[c].before) {
      playToItsEnd(cleared, p.note, p.clearAfter);
      playToItsEnd(plain, p.note, false);
    }
    const Voice& v = cleared.pool.voices[0];
    for (int s = 0; s < v.stringCount(); ++s) {
      const StringLoop& loop = v.string(s);
      for (size_t i = 0; i < loop.railASize(); ++i) ASSERT_EQ(loop.railA()[i], 0.0f) << "case " << c << ", string " << s;
    }
    cleared.noteOn(cases[c].next, 0.9f);
    plain.noteOn(cases[c].next, 0.9f);
    ASSERT_EQ(cleared.pool.voices[0].note, cases[c].next);
    std::vector<float> a, b;
    cleared.render(9600, a);
    plain.render(9600, b);
    float peak = 0.0f;
    for (size_t i = 0; i < a.size(); ++i) {
      peak = std::max(peak, std::fabs(b[i]));
      ASSERT_EQ(a[i], b[i]) << "case " << c << ", sample " << i;
    }
    EXPECT_GT(peak, 1e-3f) << c;
  }
}

}  // namespace
}  // namespace oblanto
