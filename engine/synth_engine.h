#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/attack/attack_bank.h"
#include "engine/constants.h"
#include "engine/bus/output_bus.h"
#include "engine/strings/string_bank.h"
#include "engine/aids/strum_scheduler.h"
#include "engine/noise/key_exciter_bank.h"
#include "engine/aids/velocity_weighting.h"
#include "engine/voice/voice_pool.h"
#include "stability/audio_thread_placement.h"
#include "stability/clock.h"
#include "stability/load_monitor_state.h"
#include "stability/prep_worker.h"
#include "stability/watchdog.h"

namespace oblanto {

// Everything that makes sound: the voices and their pool, the output bus, the exciters and
// noises, the double-buffered banks, the stability guard and its two threads. Built once
// inside the instrument and never moved: its threads hold its address.
//
// Threads: renderBlock and the MIDI-side operations run on the audio thread; reset runs on
// the control thread while no block renders; the parameter path writes the atomic targets
// from the editor thread; the preparation worker writes the bank slot it builds and the
// published indices; the watchdog reads the load-monitor state and writes its stall flag.
class SynthEngine;

// What the preparation worker sees of the engine. Called on the worker thread only.
class EngineWorkerHost final : public PrepWorkerHost {
 public:
  explicit EngineWorkerHost(SynthEngine& e) : e_(e) {}
  float inharmonicity() noexcept override;
  float stringLength() noexcept override;
  float unisonWidth() noexcept override;
  float brightnessFactor() noexcept override;
  float sampleRate() noexcept override;
  uint32_t resetGeneration() noexcept override;
  void backgroundChores(uint64_t nowNs) noexcept override;  // the placement's second sample
  bool stringBankCurrent(const float ps[3]) noexcept override;
  bool attackBankCurrent(const float pf[4]) noexcept override;
  int stringBankPublished() noexcept override;
  int stringBankAdopted() noexcept override;
  void publishStringBank(int slot) noexcept override;  // release store, after the bank is complete
  float stringBankSampleRate(int slot) noexcept override;
  void buildStringBank(int target, const float ps[3], float fs, int sourceSlot) noexcept override;
  int attackBankPublished() noexcept override;
  int attackBankAdopted() noexcept override;
  void publishAttackBank(int slot) noexcept override;  // release store, after the bank is complete
  void buildAttackBank(int target, const float pf[4], float fs) noexcept override;

 private:
  SynthEngine& e_;
};

class SynthEngine final : private StrumSink {
 public:
  // Offline renders, and tests that drive the worker and the watchdog by hand, build an engine
  // without its threads.
  enum class Threads { Start, None };
  explicit SynthEngine(Threads threads = Threads::Start);
  ~SynthEngine() override;
  SynthEngine(const SynthEngine&) = delete;
  SynthEngine& operator=(const SynthEngine&) = delete;

  // Control thread, no block running. Leaves both banks current for the parameters in force
  // at the new rate (building them here unless they already are), so that every note 0..127
  // starts from prepared models from the first block on.
  void reset(float sampleRate, int maxBlockFrames);

  // ---- the bank exchange ----
  // The design parameters the banks are built for, derived from the controls in force
  // exactly as the worker derives them.
  void stringDesignParamsInForce(float out[3]) const noexcept;
  void attackDesignParamsInForce(float out[4]) const noexcept;
  // Whether the published string (attack-layer) bank was built for these parameters at the
  // engine's rate: the one rule by which the worker, renders and tests decide "current".
  // The worker asks it during its wakes; others use banksCurrent.
  bool stringBankCurrentFor(const float ps[3]) const noexcept;
  bool attackBankCurrentFor(const float pf[4]) const noexcept;
  // Control thread: both published banks are current for the parameters in force. Waits for
  // a worker wake in progress.
  bool banksCurrent();
  // Control thread, no block running: builds here, on the calling thread, whichever bank is
  // not current for the parameters in force, publishes it and puts it in use at once, as
  // the worker and the next block would. For offline renders and tests; waits for a worker
  // wake in progress.
  void buildBanksNow();

  // Whether both banks the worker publishes are published and in use by the voices (any
  // thread).
  bool banksInUse() const noexcept;
  // Whether everything that follows a reset or a parameter change has arrived: the banks the
  // parameters in force call for are published and in use, no voicing crossfade runs or
  // waits, no reverb setting waits for a block, and the output gain, the tone cutoff and the
  // reverb mix have glided to their targets (within 0.01 dB). The audio thread, or the control
  // thread while no block renders. Renders and hosts render silent blocks until it holds, so
  // that a first note sounds like any later one.
  bool settled() const noexcept;

  // Whether a voicing switch has been asked for that no block has taken yet (any thread): the
  // block that takes it fades the output out over its whole length.
  bool modeSwitchPending() const noexcept { return modeSwitchRequest.load(std::memory_order_acquire) != 0; }

  // The load monitor's figures, for the status line (any thread).
  float loadPercent() const noexcept { return loadState.loadPercent.load(std::memory_order_relaxed); }
  int degradeLevel() const noexcept { return loadState.degradeLevel.load(std::memory_order_relaxed); }
  bool audioStalled() const noexcept { return loadState.audioStalled.load(std::memory_order_relaxed) != 0; }

  // Audio thread. outputs[0] left, outputs[1] right; channelCount above 2 counts as 2.
  void renderBlock(float* const* outputs, int channelCount, int frames) noexcept;
  // Adds the voices' frames into the buffers.
  void renderVoices(float* const* outputs, int channelCount, int frames) noexcept;
  // The midpoint of a mode switch (output silent): the new voicing reaches the sounding voices.
  void applyVoicing() noexcept;
  void setDegradeLevel(int level) noexcept;

  // Notes, on the audio thread (the MIDI handler, the strum splitter, the degrade ladder): the
  // voice pool's operations and what else a note touches (its key exciter, the strum queues,
  // the velocity weighting).
  void noteOn(int note, float velocity, float weight) noexcept;
  void noteOff(int note) noexcept;
  void setSustain(bool down) noexcept { pool.SetSustain(down); }
  void allNotesOff() noexcept;
  // After every MIDI message: the chord's root (−1: none) and whether velocity-auto is on reach
  // the voices' chord weighting.
  void followChord(int root) noexcept;

  // Voice parameters, from the parameter path (editor or control thread); voices take them at
  // their next start (the brightness also at every render, the release factor at a release).
  void setStrikePoint(float beta) noexcept { pool.context.strikePoint.store(beta, std::memory_order_relaxed); }
  void setBrightness(float factor) noexcept;  // kBrightness/100·1.9 + 0.1; the worker reads it too
  void setAttackFactor(float f) noexcept { pool.context.attackFactor.store(f, std::memory_order_relaxed); }
  void setReleaseFactor(float f) noexcept { pool.context.releaseFactor.store(f, std::memory_order_relaxed); }
  void setDamperNoiseLevel(float level) noexcept { pool.noise.damperLevel.store(level, std::memory_order_relaxed); }
  void setPedalNoiseLevel(float level) noexcept { pool.noise.pedalLevel.store(level, std::memory_order_relaxed); }
  // Tests that compare the strings with and without the key exciters disconnect them.
  void setKeyExcitersConnectedForTesting(bool connected) noexcept { keyExcitersConnected_ = connected; }
  // Tests that measure the strings and the body alone take the attack-layer bank away (the
  // next block adopts none; an engine without threads has no worker to build it again).
  void withdrawAttackBankForTesting() noexcept { attackBankPublished.store(-1, std::memory_order_release); }

  // Performance aids, on the audio thread (the MIDI handler).
  void setStrumEnabled(bool on) noexcept;
  void setVelocityAuto(bool on) noexcept;
  void setFusionEnabled(bool on) noexcept;
  void strumIntake(int note, float velocity) noexcept { strum.intake(note, velocity); }
  bool strumEnabled() const noexcept { return strum.strumEnabled != 0; }
  void barClockStep(int frames) noexcept;

  // Parameter path (editor or control thread): remembered always, heard at once only while
  // the degrade level is 0.
  void setReverbWetFromParam(float wet) noexcept;
  // Applies a remembered wet change now; the control thread calls it while no block runs.
  void applyPendingWet() noexcept;

  // Time source of the cost measurement (tests inject block costs through it).
  void setClock(Clock* clock) noexcept { clock_ = clock ? clock : &systemClock(); }
  // Offline renders never degrade: every block renders at level 0.
  void setDegradeAllowed(bool allowed) noexcept { degradeAllowed_.store(allowed, std::memory_order_relaxed); }
  // A host that owns its audio thread (a plug-in host) keeps the engine from pinning it to a
  // CPU. Set before the reset.
  void setThreadPlacementAllowed(bool allowed) noexcept {
    placementAllowed_.store(allowed, std::memory_order_relaxed);
  }

  float currentSampleRate() const noexcept { return sampleRate.load(std::memory_order_relaxed); }
  // The audio thread's placement on a quiet CPU: sampled at reset and by the worker, applied
  // by the first block after that.
  const AudioThreadPlacement& placement() const noexcept { return placement_; }
  // What the preparation worker sees of the engine (tests drive its wakes through it).
  PrepWorkerHost& workerHost() noexcept { return workerHost_; }
  bool workerRunning() const noexcept { return worker.running(); }
  bool watchdogRunning() const noexcept { return watchdog.running(); }

  // ---- members, in construction order ----
  VoicePool pool;                          // the voices, their bookkeeping and the mechanical noise
  std::vector<float> exciterScratch;   // 10 slices of 16384; sized at reset
  OutputBus bus;
  KeyExciterBank keyExciters;

  // Block state.
  std::atomic<float> gainTarget{1.0f};    // written by the parameter path
  float gainCurrent = 1.0f;
  float gainCoef = 0.999f;
  std::atomic<float> sampleRate{kDefaultSampleRate};  // written by reset; read by the worker
  std::atomic<float> cutoffTarget{0.0f};  // written by the parameter path
  float cutoffCurrent = 0.0f;
  float cutoffCoef = 0.05f;
  int32_t cutoffCoefFrames = -1;
  std::atomic<int32_t> modeSolo{1};       // written by the parameter path
  // A PAD/SOLO switch for the next block: kModeSwitchByPlayer runs the reverb at the bus
  // preset's wet until the setting moves; kModeSwitchKeepingWet (a preset load) keeps the setting.
  static constexpr uint8_t kModeSwitchByPlayer = 1;
  static constexpr uint8_t kModeSwitchKeepingWet = 2;
  std::atomic<uint8_t> modeSwitchRequest{0};  // set by the parameter path, taken by exchange
  int32_t modeFadeState = 0;              // 0 idle, 1 fading out, 2 fading in, 3 silent
  float modeFadeGain = 1.0f;
  float modeFadeOutStep = 0.01f;
  float modeFadeInStep = 0.01f;

  // String parameters, written by the parameter path, read by the worker and the bank
  // builds (the strike point, read at voice start, lives in the voices' context).
  std::atomic<float> inharmonicity{1.0f};
  std::atomic<float> stringLength{1.0f};
  std::atomic<float> unisonWidth{1.0f};

  // The two slots of each bank kind. A slot is written only by the worker during a wake, or by
  // the control thread (reset, buildBanksNow) while it holds the worker and no block runs;
  // the audio thread reads the slots it has adopted.
  StringBank stringBanks[2];
  std::atomic<int32_t> stringBankPublished{-1};  // written by the worker or the holding control thread (release)
  std::atomic<int32_t> stringBankAdopted{-1};    // written by the audio thread, or the control thread while no block runs
  std::atomic<uint32_t> resetGeneration{0};
  PrepWorker worker;  // started by the first reset
  std::atomic<float> brightnessFactor{1.0f};     // written by the parameter path, read by the worker
  AttackBank attackBanks[2];
  std::atomic<int32_t> attackBankPublished{-1};  // written by the worker or the holding control thread (release)
  std::atomic<int32_t> attackBankAdopted{-1};    // written by the audio thread, or the control thread while no block runs

  LoadMonitorState loadState;
  std::atomic<float> reverbWetSetting{0.35f};    // written by the parameter path
  StabilityWatchdog watchdog;                    // started at the end of construction

  VelocityWeighting weighting;
  std::atomic<int32_t> modeParam{1};             // written by the parameter path (0 PAD, 1 SOLO)

  // Performance aids (audio thread).
  uint8_t velocityAuto = 0;
  double tempoBpm = 120.0;
  double barClock = 0.0;
  float autoGainCurrent = 1.0f;
  float autoGainCoef = 0.999f;
  StrumScheduler strum;

  uint8_t noteFiredThisBlock = 0;
  int32_t silentBlocks = 0;

 private:
  friend class EngineWorkerHost;  // the worker builds into the slots through the engine's builds

  // StrumSink: the splitter sounds notes and renders runs through these.
  void soundScheduledNote(const ScheduledNote& n) noexcept override;
  void renderRun(float* const* outputs, int channelCount, int firstFrame, int frames) noexcept override;

  void adoptBanks() noexcept;
  void adoptStringBank(int32_t slot) noexcept;
  void adoptAttackBank(int32_t slot) noexcept;
  // Points every voice at the published banks and records them as adopted: what a block
  // start does, done by the control thread while no block runs.
  void adoptPublishedBanksNow() noexcept;
  // With the worker held: builds and publishes whichever bank is not current.
  void makeBanksCurrentHeld();
  // Builds slot `target`, stopping early once a reset happens; false then.
  bool buildStringBankSlot(int target, const float ps[3], float fs, int sourceSlot) noexcept;
  bool buildAttackBankSlot(int target, const float pf[4], float fs) noexcept;
  void takeModeSwitchRequest(int frames) noexcept;
  void glideCutoff(int frames, float fs) noexcept;
  void outputGainChain(float* left, float* right, int frames) noexcept;
  void silenceWatch(const float* left, const float* right, int frames) noexcept;
  void measureCost(uint64_t t0, int frames, float fs) noexcept;
  void startThreads();  // the watchdog, at the end of construction
  void startWorker();   // the preparation worker, at reset if not running
  void stopThreads();   // worker first, then the watchdog; both joined

  Threads threads_;
  EngineWorkerHost workerHost_{*this};
  AudioThreadPlacement placement_;
  Clock* clock_ = &systemClock();
  std::atomic<bool> degradeAllowed_{true};
  bool keyExcitersConnected_ = true;
  std::atomic<bool> placementAllowed_{true};  // written by the control thread before a reset
  std::atomic<float> pendingWet_{-1.0f};  // a wet change waiting for the next block start
  // Set by reset (control thread, no block running), cleared by the audio thread: the voicing
  // crossfade that follows a reset keeps the kReverbWet setting instead of the preset's wet.
  std::atomic<bool> wetSettingWinsAtVoicing_{false};
};

}  // namespace oblanto
