/*
 * Passes the toolkit's requests on to the instrument, adding a unit conversion for parameter
 * values and a drain loop for echoed system-exclusive messages.
 */
#include "ui/toolkit/editor_delegate.h"

#include "core/framework/iplug_app.h"

namespace oblanto::ui {

const IParam* PlugEditorDelegate::GetParam(int paramIdx) const { return mPlug.GetParam(paramIdx); }

void PlugEditorDelegate::SendParameterValueFromUI(int paramIdx, double normalized) {
  const IParam* param = mPlug.GetParam(paramIdx);
  if (!param) return;
  // Controls work in 0..1 while the instrument is given the plain value, so it is converted
  // through the parameter; an index without a parameter was dropped above.
  mPlug.SetParameterValue(paramIdx, param->FromNormalized(normalized));
}

void PlugEditorDelegate::SendMidiFromEditor(const IMidiMsg& msg) { mPlug.SendMidiFromEditor(msg); }

bool PlugEditorDelegate::PopEchoMidi(IMidiMsg& msg) { return mPlug.EchoMidiQueue().pop(msg); }

void PlugEditorDelegate::DiscardEchoSysEx() {
  SysExRecord record;
  // Pops until the queue reports empty, overwriting one record each time.
  while (mPlug.EchoSysExQueue().pop(record)) {
  }
}

bool PlugEditorDelegate::OnKeyDown(const IKeyPress& key) { return mPlug.OnKeyDown(key); }

bool PlugEditorDelegate::OnKeyUp(const IKeyPress& key) { return mPlug.OnKeyUp(key); }

double PlugEditorDelegate::GetSampleRate() const { return mPlug.GetSampleRate(); }

}  // namespace oblanto::ui
