#pragma once

#include "core/framework/imidi_msg.h"
#include "core/framework/iparam.h"

namespace oblanto {
class IPlugAPP;
}

// What the toolkit needs of the instrument, on the user-interface thread: parameter values
// (read, and written as user input), MIDI to the processor, the processor-to-editor echo of
// device MIDI, the computer-keyboard handlers and the sample rate.
namespace oblanto::ui {

class EditorDelegate {
 public:
  virtual ~EditorDelegate() = default;
  virtual const IParam* GetParam(int paramIdx) const = 0;
  // A value set by the user: the parameter takes it and the instrument hears of the change.
  virtual void SendParameterValueFromUI(int paramIdx, double normalized) = 0;
  virtual void SendMidiFromEditor(const IMidiMsg& msg) = 0;
  // The next device message echoed to the editor; false when there is none.
  virtual bool PopEchoMidi(IMidiMsg& msg) = 0;
  // Device system-exclusive messages echoed to the editor: the editor shows none, so they
  // are taken off their queue and let go.
  virtual void DiscardEchoSysEx() {}
  virtual bool OnKeyDown(const IKeyPress& key) = 0;
  virtual bool OnKeyUp(const IKeyPress& key) = 0;
  virtual double GetSampleRate() const = 0;
};

// The delegate for the instrument object itself.
class PlugEditorDelegate final : public EditorDelegate {
 public:
  explicit PlugEditorDelegate(IPlugAPP& plug) : mPlug(plug) {}
  const IParam* GetParam(int paramIdx) const override;
  void SendParameterValueFromUI(int paramIdx, double normalized) override;
  void SendMidiFromEditor(const IMidiMsg& msg) override;
  bool PopEchoMidi(IMidiMsg& msg) override;
  void DiscardEchoSysEx() override;
  bool OnKeyDown(const IKeyPress& key) override;
  bool OnKeyUp(const IKeyPress& key) override;
  double GetSampleRate() const override;

 private:
  IPlugAPP& mPlug;
};

}  // namespace oblanto::ui
