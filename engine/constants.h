#pragma once

#include <cstdint>

// The instrument's fixed sizes, limits and constants, in one place.
namespace oblanto {

// MIDI controllers of the instrument (the channel is ignored; a value of 64 or more is on).
inline constexpr int kCcSustain = 64;
inline constexpr int kCcVelocityAuto = 77;
inline constexpr int kCcAutoStrum = 78;
inline constexpr int kCcFusion = 79;  // KS fusion: the key exciters fed into the strings
inline constexpr int kCcAllNotesOff = 123;

// Performance aids.
inline constexpr float kStrumStepSeconds = 0.006f;    // between the notes of a strum
inline constexpr float kStrumWindowSeconds = 0.02f;   // note-ons this close together strum as one group
inline constexpr float kFusionAmount = 0.0002f;       // KS fusion on: the key exciter's share in the strings

// The voice: corners, time constants and its chunk of work.
inline constexpr float kOutputDcCornerHz = 20.0f;         // output DC blocker
inline constexpr float kLoopDcCornerHz = 1.0f;            // the string loop's DC blocker
inline constexpr float kExciterDcCornerHz = 220.0f;       // DC tracker of the key exciter's signal
inline constexpr float kDamperOpenSmoothingSeconds = 0.01f;  // the damper-lifted flag's smoothing
inline constexpr float kDamperLandingSeconds = 0.015f;    // the damper felt lands over this at release factor 1
inline constexpr float kDampedDecaySeconds = 0.22f;       // a damped string's 60 dB time at its fundamental
inline constexpr float kVoiceOutputScale = 0.0054f;       // from string velocity to output level
inline constexpr int kVoiceChunkFrames = 64;              // a voice renders its parts this many frames at a time

// The output bus.
inline constexpr float kSendCornerHz = 3500.0f;           // the reverb send's two low-passes
inline constexpr float kWetDcCornerHz = 140.0f;           // DC blockers on the reverb's outputs
inline constexpr float kMixGlideSeconds = 0.02f;          // the wet, width and dry gains' glide
inline constexpr float kLimiterAttackSeconds = 0.0004f;   // the limiter's gain falls this fast
inline constexpr float kLimiterReleaseSeconds = 0.12f;    // and rises back this slowly

inline constexpr int kMaxBlockFrames = 16384;    // frames rendered per block at most
inline constexpr int kVoiceCount = 10;           // polyphony
inline constexpr int kStealFadeSlots = 4;        // stolen notes fading out at once, at most
inline constexpr float kStealFadeSeconds = 0.005f;  // how long a stolen note takes to fade out
inline constexpr int kStringsPerVoice = 3;       // unison strings of one note at most
inline constexpr int kMaxAllpassSections = 24;   // dispersion chain plus tuning section
inline constexpr float kMaxLoopGain = 0.99995f;   // a string loop's loss filter gain at most
inline constexpr int kMaxFittedSections = 23;    // fitted sections (the tuning one comes on top)
inline constexpr int kFirstKey = 21;             // A0
inline constexpr int kLastKey = 108;             // C8
inline constexpr int kKeyCount = kLastKey - kFirstKey + 1;  // 88
inline constexpr int kMidiNoteCount = 128;       // every note a voice can be asked to play, 0..127
inline constexpr int kMaxBodyModes = 100;
inline constexpr float kBodyModePeak = 3.0f;  // peak response of a body mode of table gain 1
inline constexpr float kBodyModeTopFraction = 0.45f; // modes at or above this fraction of fs are left out
inline constexpr float kBodyModeCapHz = 1500.0f;     // from kBodyModeCapSeconds on, only modes up to here
inline constexpr float kBodyModeCapSeconds = 0.2f;   //   (or up to kBodyModeCapPartial·f0, if higher) take
inline constexpr float kBodyModeCapPartial = 2.5f;   //   input; the others ring out and leave
inline constexpr float kBodyModeCapFadeSeconds = 0.01f;  // their input fades out over this long
inline constexpr float kBodyModeNegligible = 1e-7f;  // |gain|·(|y1| + |y2|) below which a mode has rung out
// The body's gain (+13.5 dB) at which the per-key gain tables were voiced: each note's body
// output is levelled to what a body of this flat gain would give it (body_voicing.h).
inline constexpr double kBodyVoicingFlatGain = 4.7315;
inline constexpr int kRailReserve = 4096;        // delay-rail capacity reserved at construction
inline constexpr int kDesignCacheSize = 512;
inline constexpr int kModelCacheSize = 1024;
inline constexpr int kAttackRingSize = 8192;
inline constexpr int kAttackMaxTaps = 129;
inline constexpr int kAttackBurstCapacity = 648;
inline constexpr int kAttackBiquads = 9;
// A voice's attack layer sounds alone this long, then crossfades to the strings (equal power)
// at this level against them.
inline constexpr float kAttackAloneSeconds = 0.018f;
inline constexpr float kAttackMixLevel = 0.726f;
inline constexpr int kNoiseSlots = 8;
inline constexpr int kLimiterLookahead = 144;    // samples; also the declared latency
inline constexpr int kExciterScratch = kVoiceCount * kMaxBlockFrames;  // 163,840 floats
// The rate for which the per-sample amounts of the strings (hammer mass, exciter injection)
// are given; at other rates they are scaled so that the strings sound the same.
inline constexpr float kReferenceRate = 48000.0f;
inline constexpr float kDefaultSampleRate = 44100.0f;
inline constexpr float kMinSampleRate = 8000.0f;
inline constexpr float kMaxSampleRate = 384000.0f;

}  // namespace oblanto
