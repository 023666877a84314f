#pragma once

#include <cstdint>

#include "engine/attack/attack_layer.h"
#include "engine/body/body_resonator.h"
#include "engine/constants.h"
#include "engine/strings/damper.h"
#include "engine/strings/felt_hammer.h"
#include "engine/strings/string_lanes.h"
#include "engine/strings/string_loop.h"
#include "engine/voice/exciter_feed.h"
#include "engine/voice/voice_context.h"
#include "engine/voice/voice_output.h"
#include "engine/voice/voice_output_lanes.h"
#include "engine/voice/voicing_profile.h"

namespace oblanto {

// One sounding note: up to three waveguide strings struck by a felt hammer and damped by the
// key's damper, the key exciter fed into them, a bank of body modes that their sum drives, the
// attack layer crossfaded into the strings over the first tens of milliseconds, and the
// output stage. The voice pool chooses which voice a note gets; the engine renders it.
// Everything here runs on the audio thread, except prepare (the control thread, while no
// block renders).
class Voice {
 public:
  // ---- the note, as the voice pool keeps it (the pool and the voice write these) ----
  double startTimeMs = 0.0;    // sample-clock time of the start in ms (set by the pool)
  uint64_t startOrder = 0;     // the pool's count of starts: which of two equal times began first
  int32_t note = 0;            // MIDI note 0..127
  uint8_t active = 0;          // the voice sounds and is rendered
  uint8_t keyHeld = 0;         // the key is down
  uint8_t heldByPedal = 0;     // the key is up but the sustain pedal holds the note
  uint8_t released = 0;        // the release sequence ran
  uint8_t damperNoiseFired = 0;  // the damper noise of this note has been started
  float velocityCurve = 0.0f;  // clamp(velocity^1.2, 0, 1)
  float envelope = 0.0f;       // release envelope, 1 while playing
  float releaseDecay = 0.9997f;  // per-sample factor on the envelope while released

  // Control thread: shares the engine's context and makes room for every buffer at this
  // rate (rails, attack-layer rings), so that no start allocates. What sounds stays.
  void prepare(const VoiceContext& context, float sampleRate, int maxBlockFrames);
  // Inactive and at rest.
  void reset() noexcept;

  // A new note (velocity 0..1; level: the note's weight, 1 when played, more when strummed;
  // norm: 1/√(voices sounding + 1)). Takes the models of the string bank in use for its
  // strings and body and the attack-layer bank's design for its attack layer; designs nothing.
  void start(int note, float velocity, int modeSolo, float level, float norm) noexcept;
  // The key released: the damper lands (over 15 ms times the release factor), the attack
  // layer's loops start to die away.
  void beginRelease() noexcept;

  // Adds this voice's frames into outputs[0] (and outputs[1] when channelCount is 2), with
  // `exciterSlice` the key exciter's samples for its note this call (nullptr: none).
  void render(float* const* outputs, int channelCount, int frames, const float* exciterSlice) noexcept;

  // The same in steps, for the engine, which runs the strings of every voice together: a
  // render call begins (false: the voice renders nothing this call); per chunk of at most
  // kVoiceChunkFrames the voice hands over its strings' jobs (it returns how many), they run,
  // and the voice finishes the chunk into the buffers (false once it has stopped); the call
  // ends. Between beginRun and endRun nothing else may touch the voice.
  bool beginRun(int channelCount, int frames) noexcept;
  int prepareChunk(StringJob* jobs, int frames, const float* exciterSlice) noexcept;
  // prepareChunk in two halves, so that the engine can run the exciter feeds of several voices
  // side by side first: the feed's job for this chunk, then (after it ran) the strings' jobs.
  ExciterFeedJob feedJob(const float* exciterSlice) noexcept;
  int prepareStrings(StringJob* jobs, int frames) noexcept;
  bool finishChunk(float* left, float* right, int frames) noexcept;
  void endRun() noexcept;
  // finishChunk in two halves, so that the engine can run the output stages of several voices
  // side by side in between: the string sum, the body and the attack layer of the chunk; then,
  // after the output lanes ran (or with none), the output stage into the buffers.
  // outputLaneReady tells whether the voice's output stage may go into a lane this chunk
  // (not in a steal fade); prepareAttackMix works out the attack layer's crossfade over the
  // chunk for the lane; toOutputLane fills lane `lane`.
  // attackChainLater: the attack layer's fixed chain is left to the caller, who takes it
  // with takeAttackChain (to run several voices' side by side) before finishOutput.
  void beginOutput(int frames, bool attackChainLater = false) noexcept;
  // The attack layer whose fixed chain beginOutput left over `out`'s `frames` samples, or
  // nullptr (once taken, it is the caller's to run).
  AttackLayer* takeAttackChain(float*& out, int& frames) noexcept;
  bool outputLaneReady() const noexcept;
  void prepareAttackMix() noexcept;
  void toOutputLane(VoiceOutputLanes& lanes, int lane) const noexcept;
  // lanes: the lanes after their run with this voice's in `lane`, or nullptr for none; a lane
  // that would end the voice within the chunk counts as none.
  bool finishOutput(float* left, float* right, int frames, const VoiceOutputLanes* lanes, int lane) noexcept;
  bool running() const noexcept { return running_; }

  // The pool's two weights (targets; the output stage glides to them).
  void setWeights(float registerGain, float chordWeight) noexcept { output_.setWeights(registerGain, chordWeight); }
  float registerGain() const noexcept { return output_.registerGain(); }
  float chordWeight() const noexcept { return output_.chordWeight(); }
  // The new voicing reaches a sounding voice (the midpoint of a mode switch): its tone filters
  // and output gain; strings, hammer, body and attack layer go on as they were started.
  void applyVoicing(const VoicingProfile& row) noexcept;
  // The engine's cutoff glide reaches the voice: the corner sits at the cutoff plus the
  // voicing's reference, at least 100 Hz (no velocity term while it glides).
  void followCutoff(float cutoff) noexcept;
  // The degrade ladder's limit on the body modes (0 or less: all).
  void setBodyModeLimit(int32_t limit) noexcept { body_.setModeLimit(limit); }
  int32_t bodyModeLimit() const noexcept { return body_.modeLimit(); }
  int32_t bodyModeCount() const noexcept { return body_.modeCount(); }

  // A stolen note: everything that sounds moves to `slot` (a fade slot), which fades it out
  // over fadeSeconds from where it was; this voice keeps its links and settings and takes the
  // slot's old state, its body at rest, for the new note. Allocates nothing.
  void handTo(Voice& slot, float fadeSeconds) noexcept;
  // A fade slot's note: samples of its fade left (0: not fading).
  int32_t fadeLeft() const noexcept { return stealFadeLeft_; }

  // ---- what the voice is doing, for the pool, the engine and tests ----
  const VoiceContext* context() const noexcept { return context_; }
  float sampleRate() const noexcept { return sampleRate_; }
  float noteRate() const noexcept { return renderRate_; }
  float fundamentalHz() const noexcept { return fundamentalHz_; }
  float cutoffBase() const noexcept { return cutoffBase_; }
  float ageSeconds() const noexcept { return ageSeconds_; }
  int32_t samplesRendered() const noexcept { return sampleCounter_; }
  float peakFollower() const noexcept { return peakFollower_; }
  float pedalFade() const noexcept { return pedalFade_; }
  float outputGain() const noexcept { return outputGain_; }
  float bodyLevel() const noexcept { return bodyLevel_; }
  const VoicingProfile* profile() const noexcept { return profile_; }
  int32_t stringCount() const noexcept { return stringCount_; }
  const StringLoop& string(int i) const noexcept { return strings_[i]; }
  const FeltHammer& hammer() const noexcept { return hammer_; }
  const Damper& damper() const noexcept { return damper_; }
  const ExciterFeed& exciterFeed() const noexcept { return exciterFeed_; }
  const BodyResonator& body() const noexcept { return body_; }
  const AttackLayer& attack() const noexcept { return attack_; }
  bool attackSounding() const noexcept { return attackActive_ != 0; }
  // The attack layer's burst generators that its start left unseeded (at most 3), so that
  // the pool can seed those of all the notes of an instant side by side.
  int freshAttackGenerators(LazyMt19937** out) noexcept { return attackActive_ ? attack_.freshGenerators(out) : 0; }
  // Once the voice has stopped (nothing while it sounds): clears its strings' rails and the
  // tops of its attack rings, which its next start then finds clear. A note that ends does
  // this in its last block, so that a chord started later does not clear ten voices at once.
  void clearForNextStart() noexcept {
    if (active) return;
    for (StringLoop& s : strings_) s.clearForNextStart();
    attack_.clearForNextStart();
  }
  // While the attack layer is silent: asks the cache for what its next start and first chunk
  // take (see VoicePool::KeepStartsWarm). Changes nothing.
  void prefetchAttackStart() const noexcept {
    if (!attackActive_) attack_.prefetchForStart(kVoiceChunkFrames);
  }
  float attackGain() const noexcept { return attackGain_; }
  float attackFadeTime() const noexcept { return attackFadeTime_; }
  const VoiceOutput& output() const noexcept { return output_; }

  // Test hooks into the parts, to set up a situation a note would take long to reach.
  FeltHammer& hammerForTesting() noexcept { return hammer_; }
  Damper& damperForTesting() noexcept { return damper_; }
  BodyResonator& bodyForTesting() noexcept { return body_; }
  VoiceOutput& outputForTesting() noexcept { return output_; }
  void setStringCountForTesting(int32_t count) noexcept { stringCount_ = count; }
  void setAgeForTesting(float seconds) noexcept { ageSeconds_ = seconds; }

 private:
  enum class Path { Fade, Held, Released };
  // What stays fixed over one render call, so that the sample loops multiply instead of
  // dividing and read each shared field once.
  struct Run {
    Path path = Path::Held;
    bool stereo = true;          // two channels (else the left one alone)
    float invChannels = 0.5f;    // 1/channels: a stereo render carries each voice at half amplitude
    float invFs = 0.0f;          // 1/fs: the age step
    float attackStep = 0.0f;     // 1/(0.002·fs): the 2 ms attack ramp
    float outDcCoef = 0.0f;      // 20 Hz output DC blocker
    float loopDcCoef = 0.0f;     // 1 Hz loop DC blocker
    float invGainDivisor = 0.0f; // 1/((0.002·f/261.6 + 1)·(0.3·brightness + 0.7))
    float stringNorm = 1.0f;     // 1/√stringCount for two or three strings
    float fusionAmount = 0.0f;   // KS fusion amount on the exciter, in this rate's measure
    bool damperLifted = true;    // the key or the pedal holds the damper up
    bool pedalHeld = false;      // the pedal alone holds the note: it fades
    float pedalFadeStep = 1.0f;  // exp(−1/(8·fs)): the pedal-held fade's 8 s time constant
    float releaseGainDecay = 1.0f;  // exp(−1/(0.005·fs)): the last 40 dB of an exhausted envelope
    float fadeInvLength = 1.0f;  // 1/(samples of a steal fade)
    float peakDecay = 1.0f;      // the peak follower's 50 ms fall
    // The rate and the key the constants above that follow from them alone were worked out
    // for (the rate's: the age step, ramp, DC blockers, fades, fall; the key's frequency):
    // a run works them out again only when one of the two has changed.
    float constantsRate = 0.0f;
    int constantsNote = -1;
    float noteHz = 0.0f;         // the key's frequency
  };
  // One chunk's signals between the parts.
  struct Chunk {
    float injection[kVoiceChunkFrames];  // the key exciter into the strings
    float endBefore[kVoiceChunkFrames];  // the end reflection before the landing's step (string 0)
    float endAfter[kVoiceChunkFrames];   // and after it (the other strings)
    float stringOut[kStringsPerVoice][kVoiceChunkFrames];
    float sum[kVoiceChunkFrames];
    float bodyOut[kVoiceChunkFrames];
    float attackOut[kVoiceChunkFrames];
    // The attack layer's crossfade while it turns within the chunk's first attackFrames
    // samples (attackTurns): its sines and cosines past the first 18 ms.
    float attackSin[kVoiceChunkFrames];
    float attackCos[kVoiceChunkFrames];
    bool attackTurns = false;
    float outL[kVoiceChunkFrames];  // the output stage's samples, divided by the channels
    float outR[kVoiceChunkFrames];
    float ageAtStart = 0.0f;        // the voice's age as the chunk began
    int attackFrames = 0;           // the chunk's frames with the attack layer sounding
    bool attackChainPending = false;  // the attack layer's fixed chain is still to run
    BodyResonator::Memories bodyBefore;  // the body's memories as the chunk began
    bool bodySaved = false;              // bodyBefore holds them (the voice may end inside the chunk)
  };

  void setupStrings(float hammerSpeed) noexcept;
  void startAttackLayer(float strength) noexcept;
  void clearPlayingState() noexcept;
  // One stereo sample of the output stage, from the body's and the attack layer's samples.
  [[gnu::always_inline]] inline void outputSample(const Run& run, float body, float attack, float& left, float& right) noexcept;
  // The output stage sample by sample into chunk_.outL/outR: how many samples it wrote, and
  // in stoppedAt the sample the voice ended at (−1: it did not).
  int outputLoop(int frames, int& stoppedAt) noexcept;
  void fromOutputLane(const VoiceOutputLanes& lanes, int lane, int frames) noexcept;

  Run run_;
  Chunk chunk_;
  bool running_ = false;   // between beginRun and the chunk it stops in (or endRun)
  bool runBegun_ = false;  // between a beginRun that set up a call and its endRun
  const VoiceContext* context_ = nullptr;
  float sampleRate_ = kDefaultSampleRate;  // written by prepare
  float renderRate_ = kDefaultSampleRate;  // the rate of the note, taken at its start
  float fundamentalHz_ = 0.0f;
  float level_ = 1.0f;
  float cutoffBase_ = 0.0f;                // the engine's cutoff, as the glide left it
  const VoicingProfile* profile_ = nullptr;
  float outputGain_ = 1.0f;
  float bodyLevel_ = 1.0f;                 // the note's gain on the body's output, from the bank (its voicing)

  // Lifecycle of the sound.
  float releaseGain_ = 1.0f;   // 1 until the envelope is nearly gone
  float attackRamp_ = 0.0f;    // 0 → 1 over the first 2 ms
  float currentAmp_ = 1.0f;    // amplitude factor of the current sample
  float pedalFade_ = 1.0f;     // fade of a pedal-held note (8 s time constant)
  float peakFollower_ = 0.0f;  // output peak, for the end-of-note test
  float ageSeconds_ = 0.0f;
  int32_t sampleCounter_ = 0;
  int32_t stealFadeLeft_ = 0;  // > 0: a stolen note fading out in a fade slot, samples left
  int32_t stealFadeLength_ = 0;
  float stealFadeFrom_ = 1.0f; // the amplitude factor it was stolen at

  // The parts.
  ExciterFeed exciterFeed_;
  Damper damper_;
  FeltHammer hammer_;
  StringLoop strings_[kStringsPerVoice];
  int32_t stringCount_ = 0;
  BodyResonator body_;
  AttackLayer attack_;
  uint8_t attackActive_ = 0;
  float attackGain_ = 1.0f;      // 10^(dB/20) of the key's attack-layer level
  float attackFadeTime_ = 0.06f; // seconds until the attack layer is switched off
  VoiceOutput output_;
};

// Per-key voicing tables, indexed by the note clamped to 21..108.
float keyGainSoft(int note) noexcept;
float keyGainLoud(int note) noexcept;
float attackLevelDb(int note) noexcept;  // 99: no attack layer

}  // namespace oblanto
