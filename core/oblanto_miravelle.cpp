/*
 * Connects the framework to the synthesis engine. Parameter changes arrive in OnParamChange, and
 * ApplyParam converts them to engine units, partly relative to the current mode's voicing profile.
 * MIDI messages drive both the engine and the chord tracker, whose root is passed back to the
 * engine after each message. RenderBlock copies the engine's float buffers into the host's double
 * buffers and publishes chord names through mStatus, where the editor reads them without a lock.
 * OnAudioReset needs the sample rate and block size to be set beforehand.
 */
#include "core/oblanto_miravelle.h"

#include <algorithm>
#include <cmath>

#include "engine/voice/voicing_profile.h"

namespace oblanto {
namespace {

PluginConfig instrumentConfig() {
  PluginConfig c;
  c.nParams = kNumParams;
  c.nPresets = kNumPresets;
  c.channelIO = "0-2";
  c.pluginName = "Oblanto Miravelle";
  c.productName = "Oblanto Miravelle";
  c.mfrName = "Oblanto";
  c.versionMajor = 1;
  c.versionMinor = 0;
  c.versionPatch = 0;
  c.uniqueId = 0x4F626C4D;  // 'OblM'
  c.mfrId = 0x4F626C6E;     // 'Obln'
  c.latency = 0;
  c.midiIn = true;
  c.midiOut = false;
  c.isInstrument = true;
  c.hasEditor = true;
  return c;
}

}  // namespace

OblantoMiravelle::OblantoMiravelle(SynthEngine::Threads threads) : IPlugAPP(instrumentConfig()), mEngine(threads) {
  mStatus.chordIndex.store(0, std::memory_order_relaxed);
  mStatus.chordTextReady.store(0, std::memory_order_relaxed);
  mStatus.velocityAutoOn.store(0, std::memory_order_relaxed);
  mStatus.strumOn.store(0, std::memory_order_relaxed);
  mStatus.ksFusionOn.store(1, std::memory_order_relaxed);

  // Row i of kParamSpecs describes parameter i, so table order and EParams must agree. The
  // parameters exist already, made by the base constructor; here they get their names, ranges and
  // defaults.
  for (int i = 0; i < kNumParams; ++i) {
    const ParamSpec& p = kParamSpecs[i];
    IParam* param = GetParam(i);
    switch (p.kind) {
      case kKindContinuous:
        param->InitDouble(p.fullName, p.defaultValue, p.minValue, p.maxValue, p.step, p.unit, p.group,
                          p.shape == 3 ? IParamShape::ShapePowCurve(3.0) : IParamShape::ShapeLinear());
        break;
      case kKindPercentage:
        param->InitPercentage(p.fullName, p.defaultValue, p.minValue, p.maxValue, p.group);
        break;
      case kKindFrequency:
        param->InitFrequency(p.fullName, p.defaultValue, p.minValue, p.maxValue, 10.0, p.group);
        break;
      case kKindChoice:
      default:
        // The default is an index into the two labels, so the table's value of 1 selects "SOLO".
        param->InitEnum(p.fullName, static_cast<int>(std::trunc(p.defaultValue)), {"PAD", "SOLO"}, p.group);
        break;
    }
  }
  for (const FactoryPreset& preset : kFactoryPresets) {
    MakePreset(preset.name, std::vector<double>(std::begin(preset.values), std::end(preset.values)));
  }
}

OblantoMiravelle::~OblantoMiravelle() = default;

void OblantoMiravelle::RenderBlock(double** /*inputs*/, double** outputs, int nFrames) {
  const int n = NOutChansConnected();
  const double tempo = GetTempo();
  // A tempo below 1 is ignored and the engine keeps the last usable one.
  if (tempo >= 1.0) mEngine.tempoBpm = tempo;

  // Runs before the early return, so chord names keep reaching the editor even when no output is
  // connected.
  PublishChordText();

  if (n <= 0 || !outputs) return;
  const int frames = std::max(0, nFrames);
  // Clears every connected channel first; a null channel pointer is skipped here and again when
  // copying.
  for (int c = 0; c < n; ++c) {
    if (outputs[c]) std::fill(outputs[c], outputs[c] + frames, 0.0);
  }
  // The engine renders at most kMaxBlockFrames at a time; a longer host block is rendered
  // in consecutive pieces so that every frame sounds.
  float* render[2] = {mRenderLeft, mRenderRight};
  // For a limit of M frames, a block of 2M + 10 is rendered as M, M and 10 frames.
  for (int start = 0; start < frames; start += kMaxBlockFrames) {
    const int m = std::min(frames - start, kMaxBlockFrames);
    mEngine.renderBlock(render, n, m);
    for (int c = 0; c < n; ++c) {
      if (!outputs[c]) continue;
      // Channel 1 takes the right buffer; channel 0 and those above 1 take the left.
      const float* src = c == 1 ? mRenderRight : mRenderLeft;
      double* dst = outputs[c] + start;
      for (int i = 0; i < m; ++i) dst[i] = static_cast<double>(src[i]);
    }
  }

  PublishChordText();
}

void OblantoMiravelle::PublishChordText() noexcept {
  if (!mChord.changed()) return;
  // Writes into the buffer the editor is not being pointed to: index 0 gives 1, and 1 gives 0.
  const int next = 1 - mStatus.chordIndex.load(std::memory_order_relaxed);
  char name[32];
  ChordTracker::name(mChord.current(), name, sizeof name);
  for (int i = 0; i < 32; ++i) mStatus.chordShort[next][i].store(name[i], std::memory_order_relaxed);
  // The release store comes after the characters and pairs with the acquire load in ReadChordText,
  // so a reader that sees the new index also sees the text written before it.
  mStatus.chordIndex.store(next, std::memory_order_release);
  // Set last, so an editor that acquires this flag finds the index already switched.
  mStatus.chordTextReady.store(1, std::memory_order_release);
}

// Copies up to the terminator, at most 31 characters, and ends the result with NUL; a capacity of
// 8 leaves room for 7. A null buffer or a capacity below 1 writes nothing.
void OblantoMiravelle::ReadChordText(char* out, int capacity) const noexcept {
  if (!out || capacity <= 0) return;
  const int index = mStatus.chordIndex.load(std::memory_order_acquire);
  int i = 0;
  for (; i < capacity - 1 && i < 31; ++i) {
    out[i] = mStatus.chordShort[index][i].load(std::memory_order_relaxed);
    if (out[i] == '\0') return;
  }
  out[i] = '\0';
}

void OblantoMiravelle::OnMidiMessage(const IMidiMsg& msg) {
  // Dropping the low four bits removes the channel, so 0x90 and 0x93 are both handled as 0x9.
  const int type = msg.mStatus >> 4;
  const int note = msg.mData1;
  const int v = msg.mData2;
  // Controllers act as switches with the threshold between 63 (0.496, off) and 64 (0.504, on).
  const bool on = v / 127.0 >= 0.5;

  auto noteOff = [&] {
    mEngine.noteOff(note);
    mChord.release(note);
  };

  switch (type) {
    case 0x8:
      noteOff();
      break;
    case 0x9:
      // By MIDI convention a note-on with velocity 0 is a note-off.
      if (v == 0) {
        noteOff();
      } else {
        const float velocity = static_cast<float>(v) / 127.0f;
        if (!mEngine.strumEnabled()) {
          mEngine.noteOn(note, velocity, 1.0f);
          // Rounding undoes the division by 127, so a velocity of 100 is added as 100 again.
          mEngine.weighting.add(note, static_cast<int>(std::lround(velocity * 127.0f)));
        } else {
          mEngine.strumIntake(note, velocity);
        }
        // The tracker hears of the key at once, even when strumming lets the note sound later.
        mChord.press(note);
      }
      break;
    case 0xB:
      // For a control change the first data byte, held in note, is the controller number.
      switch (note) {
        case kCcSustain:
          mEngine.setSustain(on);
          break;
        case kCcVelocityAuto:
          mEngine.setVelocityAuto(on);
          mStatus.velocityAutoOn.store(on ? 1 : 0, std::memory_order_relaxed);
          break;
        case kCcAutoStrum:
          mEngine.setStrumEnabled(on);
          mStatus.strumOn.store(on ? 1 : 0, std::memory_order_relaxed);
          break;
        case kCcFusion:
          mEngine.setFusionEnabled(on);
          mStatus.ksFusionOn.store(on ? 1 : 0, std::memory_order_relaxed);
          break;
        case kCcAllNotesOff:
          mEngine.allNotesOff();
          mEngine.weighting.clear();
          break;
        default:
          break;
      }
      break;
    default:
      break;
  }

  // After every message, whatever it was.
  mEngine.followChord(mChord.currentRoot());
}

// The host calls this while no block runs. The order matters: bank controls, engine reset, tracker
// reset, then all parameters again so that the engine holds their current values after its reset.
void OblantoMiravelle::OnAudioReset() {
  // The controls the banks are built for reach the engine first, so that its reset builds
  // the banks they call for.
  for (int idx : {kInharmonicity, kStringLength, kUnisonWidth, kBrightness}) OnParamChange(idx);
  mEngine.reset(static_cast<float>(GetSampleRate()), GetBlockSize());
  mChord.reset();
  SetLatency(kLimiterLookahead);
  // Fifteen seconds of tail in samples: 661500 at 44100 Hz.
  SetTailSize(static_cast<int>(std::trunc(15.0 * GetSampleRate())));
  for (int i = 0; i < kNumParams; ++i) OnParamChange(i);
  mEngine.applyPendingWet();  // no block runs during a reset: the wet setting applies now
}

void OblantoMiravelle::OnParamChange(int paramIdx) {
  // The range check also guards the line below, since GetParam returns null for a bad index.
  if (paramIdx < 0 || paramIdx >= kNumParams) return;
  ApplyParam(paramIdx, GetParam(paramIdx)->Value());
}

void OblantoMiravelle::ApplyParam(int idx, double v) {
  SynthEngine& e = mEngine;
  // Looked up on each call, so the conversions below use the references of whichever mode is
  // stored at that moment.
  const VoicingProfile& profile = voicingProfile(e.modeParam.load(std::memory_order_relaxed));
  switch (idx) {
    case kVolume:
      // Decibels to linear gain: 0 dB gives 1.0, -24 dB about 0.063 and 18 dB about 7.94.
      e.gainTarget.store(static_cast<float>(std::pow(10.0, v / 20.0)), std::memory_order_relaxed);
      break;
    case kReverbWet:
      e.setReverbWetFromParam(static_cast<float>(v / 100.0));
      break;
    case kFilterCutoff:
      // The engine gets the distance from the voicing's own cutoff, so a setting equal to
      // cutoffRef gives 0.
      e.cutoffTarget.store(static_cast<float>(v - profile.cutoffRef), std::memory_order_relaxed);
      break;
    case kAttack: {
      // The factor is 1 at the voicing's reference time. The lower bound of 1 on the divisor
      // prevents a division by zero; release works the same way.
      const float f = static_cast<float>(v / std::max(1.0, static_cast<double>(profile.attackRef)));
      e.setAttackFactor(f);
      break;
    }
    case kRelease: {
      const float f = static_cast<float>(v / std::max(1.0, static_cast<double>(profile.releaseRef)));
      e.setReleaseFactor(f);
      break;
    }
    case kBrightness: {
      // Maps 0 to 100 % onto 0.1 to 2.0; the default of 40 % becomes 0.86.
      const float b = static_cast<float>(v / 100.0 * 1.9 + 0.1);
      e.setBrightness(b);
      break;
    }
    case kDamperNoise:
      e.setDamperNoiseLevel(static_cast<float>(std::clamp(v / 100.0, 0.0, 1.0)));
      break;
    case kPedalNoise:
      e.setPedalNoiseLevel(static_cast<float>(std::clamp(v / 100.0, 0.0, 1.0)));
      break;
    case kMode: {
      const int solo = std::trunc(v) == 1.0 ? 1 : 0;
      // Must be stored before the dependent parameters are applied, because each nested ApplyParam
      // call picks its profile from modeParam.
      e.modeParam.store(solo, std::memory_order_relaxed);
      e.modeSolo.store(solo, std::memory_order_relaxed);
      // Tells a mode change made inside a value set, such as a preset load, from one made alone.
      // The release order makes the two mode stores above visible to a reader that acquires the
      // request.
      e.modeSwitchRequest.store(IsApplyingValueSet() ? SynthEngine::kModeSwitchKeepingWet
                                                    : SynthEngine::kModeSwitchByPlayer,
                                std::memory_order_release);
      // The mode-dependent conversions follow the new voicing's references.
      for (int dep : {kVolume, kReverbWet, kFilterCutoff, kAttack, kRelease, kBrightness}) {
        // The recursion goes one level deep, since kMode is not among the dependents.
        ApplyParam(dep, GetParam(dep)->Value());
      }
      break;
    }
    case kInharmonicity:
      // Percent becomes a factor, with 100 % as 1.0; the clamp repeats the table's range in engine
      // units.
      e.inharmonicity.store(static_cast<float>(std::clamp(v / 100.0, 0.0, 2.0)), std::memory_order_relaxed);
      break;
    case kStringLength:
      e.stringLength.store(static_cast<float>(std::clamp(v / 100.0, 0.6, 1.4)), std::memory_order_relaxed);
      break;
    case kStrikePoint:
      e.setStrikePoint(static_cast<float>(std::clamp(v / 100.0, 0.06, 0.22)));
      break;
    case kUnisonWidth:
      e.unisonWidth.store(static_cast<float>(std::clamp(v / 100.0, 0.0, 3.0)), std::memory_order_relaxed);
      break;
    default:
      break;
  }
}

// The T key plays note 60 at velocity 100. It takes the editor queue, so the note reaches
// OnMidiMessage on the audio thread instead of touching the engine from here.
bool OblantoMiravelle::OnKeyDown(const IKeyPress& key) {
  if (key.VK != kVK_T) return false;
  SendMidiFromEditor(IMidiMsg(0, 0x90, 60, 100));
  return true;
}

bool OblantoMiravelle::OnKeyUp(const IKeyPress& key) {
  if (key.VK != kVK_T) return false;
  SendMidiFromEditor(IMidiMsg(0, 0x80, 60, 0));
  return true;
}

}  // namespace oblanto
