/*
 * Stores the parameters and presets and carries device messages to the instrument. A new value
 * goes through IParam::Set, and OnParamChange hears of it only when Set returns true. On the MIDI
 * thread, messages are split by size into two rings. ProcessHostBlock empties both before it
 * renders, so a queued message takes effect before the block's first frame.
 */
#include "core/framework/iplug_app.h"

#include <cstring>

namespace oblanto {

IPluginBase::IPluginBase(const PluginConfig& config) : mPresetCapacity(config.nPresets) {
  // Both counts must be zero or more, since a negative one would become a huge size_t and make
  // reserve throw.
  mParams.reserve(static_cast<size_t>(config.nParams));
  for (int i = 0; i < config.nParams; ++i) mParams.push_back(std::make_unique<IParam>());
  // With every slot reserved here, MakePreset never reallocates, so pointers handed out by
  // GetPreset stay valid.
  mPresets.reserve(static_cast<size_t>(config.nPresets));
}

IParam* IPluginBase::GetParam(int idx) noexcept {
  return idx >= 0 && idx < NParams() ? mParams[static_cast<size_t>(idx)].get() : nullptr;
}

const IParam* IPluginBase::GetParam(int idx) const noexcept {
  return idx >= 0 && idx < NParams() ? mParams[static_cast<size_t>(idx)].get() : nullptr;
}

bool IPluginBase::MakePreset(const char* name, const std::vector<double>& values) {
  if (NPresets() >= mPresetCapacity) return false;
  mPresets.push_back({name ? name : "", values});
  return true;
}

const IPreset* IPluginBase::GetPreset(int idx) const noexcept {
  return idx >= 0 && idx < NPresets() ? &mPresets[static_cast<size_t>(idx)] : nullptr;
}

IPlugAPP::IPlugAPP(const PluginConfig& config) : IPluginBase(config), IPlugProcessor(config) {}

void IPlugAPP::SetParameterValue(int idx, double plain) {
  IParam* p = GetParam(idx);
  if (!p || !p->Set(plain)) return;
  OnParamChange(idx);
}

bool IPlugAPP::RestorePreset(int idx) {
  const IPreset* preset = GetPreset(idx);
  if (!preset) return false;
  // Keeps IsApplyingValueSet() true for each OnParamChange below and puts the former state back on
  // every way out, so scopes can nest.
  const ValueSetScope set(*this);
  // A preset with fewer values than parameters leaves the remaining parameters as they are;
  // surplus values are ignored.
  for (int i = 0; i < NParams() && i < static_cast<int>(preset->values.size()); ++i) {
    if (IParam* p = GetParam(i); p && p->Set(preset->values[static_cast<size_t>(i)])) OnParamChange(i);
  }
  return true;
}

void IPlugAPP::ReceiveDeviceMidi(const uint8_t* bytes, size_t size) noexcept {
  if (!bytes || size == 0) return;
  if (size <= 3) {
    mDeviceMidi.push(IMidiMsg(0, bytes[0], size > 1 ? bytes[1] : 0, size > 2 ? bytes[2] : 0));
    return;
  }
  if (size > static_cast<size_t>(SysExRecord::kMaxBytes)) return;
  // Built in place on the MIDI thread's stack: the record is too big to copy around twice.
  SysExRecord record;
  record.offset = 0;
  record.size = static_cast<int32_t>(size);
  std::memcpy(record.data, bytes, size);
  mDeviceSysEx.push(record);
}

void IPlugAPP::ProcessHostBlock(double** outputs, int nFrames) {
  IMidiMsg msg;
  while (mDeviceMidi.pop(msg)) {
    OnMidiMessage(msg);
    EchoMidiQueue().push(msg);
  }
  // A system-exclusive message that arrived between two short ones is handled after both, since
  // the rings are drained one after the other.
  while (mDeviceSysEx.pop(mSysExScratch)) {
    ProcessSysEx(mSysExScratch);
    mEchoSysEx.push(mSysExScratch);
  }
  while (EditorMidiQueue().pop(msg)) OnMidiMessage(msg);
  RenderBlock(nullptr, outputs, nFrames);
}

}  // namespace oblanto
