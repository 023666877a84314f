#include "plugin/lv2/lv2_instrument.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/time/time.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/constants.h"
#include "stability/prep_worker.h"

namespace oblanto::lv2 {
namespace {

const LV2_Feature* findFeature(const LV2_Feature* const* features, const char* uri) noexcept {
  if (!features) return nullptr;
  for (int i = 0; features[i]; ++i) {
    if (features[i]->URI && std::strcmp(features[i]->URI, uri) == 0) return features[i];
  }
  return nullptr;
}

void hostLog(LV2_Log_Log* log, LV2_URID type, const char* text) noexcept {
  if (log && log->printf && type != 0) {
    log->printf(log->handle, type, "%s\n", text);
  } else {
    std::fprintf(stderr, "%s\n", text);
  }
}

// A port value as the parameter would hold it.
double clampedPlain(const IParam& p, float v) noexcept {
  return std::clamp(static_cast<double>(v), p.GetMin(), p.GetMax());
}

// Bytes a channel message of this status carries, status included; 0 for what the instrument
// does not take (system and real-time messages, stray data bytes).
int channelMessageSize(uint8_t status) noexcept {
  if (status < 0x80 || status >= 0xF0) return 0;
  const int type = status >> 4;
  return (type == 0xC || type == 0xD) ? 2 : 3;
}

}  // namespace

Lv2Instrument* Lv2Instrument::instantiate(double sampleRate, const LV2_Feature* const* features) {
  LV2_Log_Log* log = nullptr;
  if (const LV2_Feature* f = findFeature(features, LV2_LOG__log)) log = static_cast<LV2_Log_Log*>(f->data);
  LV2_URID_Map* map = nullptr;
  if (const LV2_Feature* f = findFeature(features, LV2_URID__map)) map = static_cast<LV2_URID_Map*>(f->data);

  LV2_URID errorType = 0;
  if (map && map->map) errorType = map->map(map->handle, LV2_LOG__Error);
  if (!map || !map->map) {
    hostLog(log, errorType, "Oblanto Miravelle: the host offers no urid:map, which the plug-in requires");
    return nullptr;
  }
  if (!(sampleRate >= kMinSampleRate && sampleRate <= kMaxSampleRate)) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "Oblanto Miravelle: cannot run at %.0f Hz; the instrument runs at 8000 to 384000 Hz", sampleRate);
    hostLog(log, errorType, text);
    return nullptr;
  }
  return new (std::nothrow) Lv2Instrument(sampleRate, map, log);
}

Lv2Instrument::Lv2Instrument(double sampleRate, LV2_URID_Map* map, LV2_Log_Log* log)
    : sampleRate_(sampleRate), map_(map), log_(log) {
  auto m = [this](const char* uri) { return map_->map(map_->handle, uri); };
  uris_.midiEvent = m(LV2_MIDI__MidiEvent);
  uris_.atomSequence = m(LV2_ATOM__Sequence);
  uris_.atomObject = m(LV2_ATOM__Object);
  uris_.atomBlank = m(LV2_ATOM__Blank);
  uris_.atomFloat = m(LV2_ATOM__Float);
  uris_.atomDouble = m(LV2_ATOM__Double);
  uris_.atomInt = m(LV2_ATOM__Int);
  uris_.atomLong = m(LV2_ATOM__Long);
  uris_.atomBeatTime = m(LV2_ATOM__beatTime);
  uris_.timePosition = m(LV2_TIME__Position);
  uris_.timeBeatsPerMinute = m(LV2_TIME__beatsPerMinute);
  uris_.logError = m(LV2_LOG__Error);
  uris_.logWarning = m(LV2_LOG__Warning);
  for (int i = 0; i < kNumParams; ++i) lastParam_[i] = static_cast<float>(kParamSpecs[i].defaultValue);
}

Lv2Instrument::~Lv2Instrument() { deactivate(); }

void Lv2Instrument::logMessage(LV2_URID type, const char* text) const noexcept { hostLog(log_, type, text); }

void Lv2Instrument::connectPort(uint32_t port, void* data) noexcept {
  switch (port) {
    case kPortMidiIn:
      midiIn_ = static_cast<const LV2_Atom_Sequence*>(data);
      return;
    case kPortOutLeft:
      out_[0] = static_cast<float*>(data);
      return;
    case kPortOutRight:
      out_[1] = static_cast<float*>(data);
      return;
    case kPortLatency:
      latencyPort_ = static_cast<float*>(data);
      return;
    case kPortFreewheel:
      freewheelPort_ = static_cast<const float*>(data);
      return;
    default:
      if (port >= kFirstParamPort && port < kFirstParamPort + kNumParams) {
        params_[port - kFirstParamPort] = static_cast<const float*>(data);
      }
      return;
  }
}

void Lv2Instrument::activate() {
  if (instrument_) return;
  try {
    instrument_ = std::make_unique<OblantoMiravelle>();
  } catch (const std::exception& e) {
    char text[200];
    std::snprintf(text, sizeof text, "Oblanto Miravelle: cannot start the instrument (%s); it stays silent",
                  e.what());
    logMessage(uris_.logError, text);
    return;
  }
  OblantoMiravelle& plug = *instrument_;
  plug.SetSampleRate(sampleRate_);
  plug.SetBlockSize(kGridFrames);
  plug.SetChannelsConnected(2);

  // Hosts usually write the session's control values before they activate: take them now, so
  // that the worker's first banks are built for them rather than for the defaults.
  for (int i = 0; i < kNumParams; ++i) {
    IParam* p = plug.GetParam(i);
    if (params_[i] && std::isfinite(*params_[i])) p->Set(*params_[i]);
    lastParam_[i] = params_[i] && std::isfinite(*params_[i]) ? *params_[i] : static_cast<float>(p->Value());
  }
  lastFreewheel_ = freewheelPort_ ? *freewheelPort_ : 0.0f;
  applyFreewheel();
  // The host's audio thread is the host's: the engine must not pin it to a CPU of its choice.
  plug.engine().setThreadPlacementAllowed(false);

  plug.ResetProcessor();
  latency_ = plug.GetLatency() + kWrapperLatency;

  prepareBanks();
  settle();

  midi_.clear();
  for (PendingValue& p : pendingParams_) p = PendingValue{};
  pendingTempo_ = PendingValue{};
  hostFrame_ = 0;
  engineFrame_ = 0;
  // The FIFO starts with one block of silence: the wrapper's latency.
  for (auto& channel : fifo_) std::fill(std::begin(channel), std::end(channel), 0.0);
  fifoRead_ = 0;
}

void Lv2Instrument::deactivate() {
  instrument_.reset();  // stops and joins the worker and the watchdog
}

// The reset prepares the banks for the parameters in force; should any still be missing,
// they are built here, on the host's activation thread, before the first run.
void Lv2Instrument::prepareBanks() {
  SynthEngine& engine = instrument_->engine();
  if (!engine.banksCurrent()) engine.buildBanksNow();
}

// Silent blocks, not heard, until the engine has settled: the published banks are in use
// (they are taken at block starts), the reset's voicing crossfade is over and the tone filter,
// the output gain and the reverb mix have glided to the controls' values, so the host's first
// note sounds in full.
void Lv2Instrument::settle() {
  SynthEngine& engine = instrument_->engine();
  double* outs[2] = {fifo_[0], fifo_[1]};
  for (int i = 0; i < kMaxSettleBlocks; ++i) {
    if (engine.settled() && i > 0) break;
    instrument_->RenderBlock(nullptr, outs, kGridFrames);
  }
}

void Lv2Instrument::applyFreewheel() noexcept {
  // Rendering faster than real time (an export): block costs say nothing about keeping up,
  // and the degrade ladder must not thin out the sound of the file being written.
  SynthEngine& engine = instrument_->engine();
  const bool freewheeling = lastFreewheel_ >= 0.5f;
  engine.setDegradeAllowed(!freewheeling);
  if (freewheeling) engine.setDegradeLevel(0);
}

void Lv2Instrument::readControls(int64_t runStart) noexcept {
  if (freewheelPort_ && *freewheelPort_ != lastFreewheel_ && std::isfinite(*freewheelPort_)) {
    lastFreewheel_ = *freewheelPort_;
    applyFreewheel();
  }
  for (int i = 0; i < kNumParams; ++i) {
    if (!params_[i]) continue;
    const float v = *params_[i];
    if (v == lastParam_[i] || !std::isfinite(v)) continue;
    lastParam_[i] = v;
    pendingParams_[i].set(runStart, v);
  }
}

void Lv2Instrument::readEvents(int64_t runStart, uint32_t frames) noexcept {
  if (!midiIn_ || midiIn_->atom.type != uris_.atomSequence) return;
  const bool beatTime = midiIn_->body.unit == uris_.atomBeatTime;
  int64_t previous = 0;
  LV2_ATOM_SEQUENCE_FOREACH(midiIn_, ev) {
    // Times are frames in [0, frames), in order; anything else is pulled into the run.
    int64_t offset = beatTime ? 0 : ev->time.frames;
    offset = std::clamp<int64_t>(offset, previous, frames > 0 ? frames - 1 : 0);
    previous = offset;
    const int64_t frame = runStart + offset;

    if (ev->body.type == uris_.midiEvent) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(ev + 1);
      const uint32_t size = ev->body.size;
      if (size < 1) continue;
      const int expected = channelMessageSize(bytes[0]);
      if (expected == 0 || size < static_cast<uint32_t>(expected)) continue;
      bool valid = true;
      for (int k = 1; k < expected; ++k) valid = valid && bytes[k] < 0x80;
      if (!valid) continue;
      QueuedMidi m;
      m.frame = frame;
      m.bytes[0] = bytes[0];
      m.bytes[1] = bytes[1];
      m.bytes[2] = expected == 3 ? bytes[2] : 0;
      midi_.push(m);
    } else if (ev->body.type == uris_.atomObject || ev->body.type == uris_.atomBlank) {
      const auto* obj = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
      if (obj->body.otype != uris_.timePosition) continue;
      const LV2_Atom* bpm = nullptr;
      lv2_atom_object_get(obj, uris_.timeBeatsPerMinute, &bpm, 0);
      if (!bpm) continue;
      double tempo = 0.0;
      if (bpm->type == uris_.atomFloat && bpm->size >= sizeof(float)) {
        tempo = reinterpret_cast<const LV2_Atom_Float*>(bpm)->body;
      } else if (bpm->type == uris_.atomDouble && bpm->size >= sizeof(double)) {
        tempo = reinterpret_cast<const LV2_Atom_Double*>(bpm)->body;
      } else if (bpm->type == uris_.atomInt && bpm->size >= sizeof(int32_t)) {
        tempo = reinterpret_cast<const LV2_Atom_Int*>(bpm)->body;
      } else if (bpm->type == uris_.atomLong && bpm->size >= sizeof(int64_t)) {
        tempo = static_cast<double>(reinterpret_cast<const LV2_Atom_Long*>(bpm)->body);
      }
      if (!(std::isfinite(tempo) && tempo >= 1.0)) continue;
      pendingTempo_.set(frame, tempo);
    }
  }
}

void Lv2Instrument::applyDueControls(int64_t blockStart) noexcept {
  OblantoMiravelle& plug = *instrument_;
  // The plug-in's sound follows its ports alone, so a host that saves and restores the ports
  // gets the same sound back: the ports' values are applied as one set, and the reverb
  // setting holds across a mode switch instead of giving way to the voicing's own wet.
  const IPlugAPP::ValueSetScope set(plug);
  for (int i = 0; i < kNumParams; ++i) {
    PendingValue& p = pendingParams_[i];
    if (!p.pending || p.frame > blockStart) continue;
    p.pending = false;
    // An unchanged value is not applied again: a repeated mode value would restart the
    // voicing crossfade.
    const IParam* param = plug.GetParam(i);
    if (clampedPlain(*param, static_cast<float>(p.value)) != param->Value()) plug.SetParameterValue(i, p.value);
  }
  if (pendingTempo_.pending && pendingTempo_.frame <= blockStart) {
    pendingTempo_.pending = false;
    plug.SetTempo(pendingTempo_.value);
  }
}

void Lv2Instrument::renderGridBlock() noexcept {
  const int64_t start = engineFrame_;
  const int64_t end = start + kGridFrames;

  // Control changes and tempo take effect at the first block that starts at or after them.
  applyDueControls(start);
  // A mode switch fades the output out over the first piece it renders: that piece is the
  // whole block, as in the standalone, and the block's notes wait for the next one.
  const bool whole = instrument_->engine().modeSwitchPending();

  int64_t pos = start;
  while (pos < end) {
    while (!midi_.empty() && midi_.front().frame <= pos) {
      const QueuedMidi& m = midi_.front();
      instrument_->OnMidiMessage(IMidiMsg(0, m.bytes[0], m.bytes[1], m.bytes[2]));
      midi_.pop();
    }
    int64_t next = end;
    if (!whole && !midi_.empty() && midi_.front().frame < end) next = midi_.front().frame;
    const int offset = static_cast<int>(pos - start);
    double* outs[2] = {fifo_[0] + offset, fifo_[1] + offset};
    instrument_->RenderBlock(nullptr, outs, static_cast<int>(next - pos));
    pos = next;
  }
  engineFrame_ = end;
  fifoRead_ = 0;
}

void Lv2Instrument::run(uint32_t frames) noexcept {
  if (latencyPort_) *latencyPort_ = static_cast<float>(latency_);
  if (!instrument_) {
    for (float* out : out_) {
      if (out) std::fill(out, out + frames, 0.0f);
    }
    return;
  }

  const int64_t runStart = hostFrame_;
  readControls(runStart);
  readEvents(runStart, frames);

  uint32_t done = 0;
  while (done < frames) {
    if (fifoRead_ == kGridFrames) renderGridBlock();
    const int take = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(kGridFrames - fifoRead_), frames - done));
    for (int c = 0; c < 2; ++c) {
      if (!out_[c]) continue;
      const double* src = fifo_[c] + fifoRead_;
      float* dst = out_[c] + done;
      for (int i = 0; i < take; ++i) dst[i] = static_cast<float>(src[i]);
    }
    fifoRead_ += take;
    done += static_cast<uint32_t>(take);
  }
  hostFrame_ += frames;
}

// ---- the LV2 entry points ----

namespace {

LV2_Handle instantiateEntry(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) {
  return Lv2Instrument::instantiate(rate, features);
}
void connectPortEntry(LV2_Handle h, uint32_t port, void* data) { static_cast<Lv2Instrument*>(h)->connectPort(port, data); }
void activateEntry(LV2_Handle h) { static_cast<Lv2Instrument*>(h)->activate(); }
void runEntry(LV2_Handle h, uint32_t frames) { static_cast<Lv2Instrument*>(h)->run(frames); }
void deactivateEntry(LV2_Handle h) { static_cast<Lv2Instrument*>(h)->deactivate(); }
void cleanupEntry(LV2_Handle h) { delete static_cast<Lv2Instrument*>(h); }
const void* extensionDataEntry(const char*) { return nullptr; }  // no state beyond the ports

const LV2_Descriptor kDescriptor = {
    kPluginUri, instantiateEntry, connectPortEntry, activateEntry, runEntry, deactivateEntry, cleanupEntry,
    extensionDataEntry,
};

}  // namespace

const LV2_Descriptor* pluginDescriptor() noexcept { return &kDescriptor; }

}  // namespace oblanto::lv2
