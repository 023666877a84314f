#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/framework/imidi_msg.h"
#include "core/framework/iparam.h"
#include "core/framework/iplug_processor.h"
#include "core/framework/spsc_ring.h"

namespace oblanto {

// A factory preset: a name and one plain value per parameter, in index order.
struct IPreset {
  std::string name;
  std::vector<double> values;
};

// Parameters and presets.
class IPluginBase {
 public:
  explicit IPluginBase(const PluginConfig& config);
  virtual ~IPluginBase() = default;

  int NParams() const noexcept { return static_cast<int>(mParams.size()); }
  IParam* GetParam(int idx) noexcept;
  const IParam* GetParam(int idx) const noexcept;

  // Stores a preset in the next free slot; false when every slot is taken.
  bool MakePreset(const char* name, const std::vector<double>& values);
  int NPresets() const noexcept { return static_cast<int>(mPresets.size()); }
  int PresetCapacity() const noexcept { return mPresetCapacity; }
  const IPreset* GetPreset(int idx) const noexcept;

 protected:
  std::vector<std::unique_ptr<IParam>> mParams;
  std::vector<IPreset> mPresets;
  int mPresetCapacity = 0;
};

// What the editor and the host call on the thread that changes a value.
class IEditorDelegate {
 public:
  virtual ~IEditorDelegate() = default;
  virtual void OnParamChange(int paramIdx) { (void)paramIdx; }
  virtual bool OnKeyDown(const IKeyPress& key) { (void)key; return false; }
  virtual bool OnKeyUp(const IKeyPress& key) { (void)key; return false; }
  // Queued for the audio thread; dropped when the queue is full.
  void SendMidiFromEditor(const IMidiMsg& msg) noexcept { mEditorMidi.push(msg); }
  // Run by the editor's timer after it has drained the processor-to-editor queue.
  virtual void OnEditorIdle() {}

  MidiRing& EditorMidiQueue() noexcept { return mEditorMidi; }
  MidiRing& EchoMidiQueue() noexcept { return mEchoMidi; }

 private:
  MidiRing mEditorMidi;  // editor -> processor
  MidiRing mEchoMidi;    // processor -> editor (device notes for the keyboard display)
};

// The standalone wrapper: parameters, presets, processor and editor delegate in one object.
class IPlugAPP : public IPluginBase, public IPlugProcessor, public IEditorDelegate {
 public:
  explicit IPlugAPP(const PluginConfig& config);

  // Sets a parameter's plain value and reports the change through OnParamChange.
  void SetParameterValue(int idx, double plain);
  // Loads a preset: every value set, each change reported in index order.
  bool RestorePreset(int idx);
  // True while a set of values that belong together is being applied (a preset load, or a
  // host restoring several values at once): each of them holds, none is overridden by a
  // change that another one of the set causes. Read on the thread that applies the values.
  bool IsApplyingValueSet() const noexcept { return mApplyingValueSet; }
  // Marks the values applied while it lives as one set.
  class ValueSetScope {
   public:
    explicit ValueSetScope(IPlugAPP& plug) noexcept : mPlug(plug), mOuter(plug.mApplyingValueSet) {
      plug.mApplyingValueSet = true;
    }
    ~ValueSetScope() { mPlug.mApplyingValueSet = mOuter; }
    ValueSetScope(const ValueSetScope&) = delete;
    ValueSetScope& operator=(const ValueSetScope&) = delete;

   private:
    IPlugAPP& mPlug;
    bool mOuter;
  };

  // Device MIDI rings, filled by the MIDI input thread.
  MidiRing& DeviceMidiQueue() noexcept { return mDeviceMidi; }
  SysExRing& DeviceSysExQueue() noexcept { return mDeviceSysEx; }
  // System-exclusive messages the audio thread passed on, for the editor.
  SysExRing& EchoSysExQueue() noexcept { return mEchoSysEx; }

  // MIDI input thread: one message as the device delivered it. 1 to 3 bytes become an
  // IMidiMsg at offset 0 (missing bytes 0), 4 to 512 bytes a system-exclusive record; an
  // empty or longer message, or one that finds its ring full, is dropped.
  void ReceiveDeviceMidi(const uint8_t* bytes, size_t size) noexcept;

  // Audio thread: a system-exclusive message from the device. The instrument ignores them.
  virtual void ProcessSysEx(const SysExRecord& msg) { (void)msg; }

  // One host block on the audio thread: the device's messages in arrival order (each also
  // echoed to the editor), its system-exclusive messages (echoed likewise), then the
  // editor's queued messages, then RenderBlock.
  void ProcessHostBlock(double** outputs, int nFrames);

 private:
  bool mApplyingValueSet = false;  // only the thread that applies values touches it
  MidiRing mDeviceMidi;
  SysExRing mDeviceSysEx;
  SysExRing mEchoSysEx;
  SysExRecord mSysExScratch;  // audio thread: the record being passed on
};

}  // namespace oblanto
