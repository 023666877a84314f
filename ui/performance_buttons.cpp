/*
 * Sends a switch's state through the control's graphics context, or nothing when it has none.
 */
#include "ui/performance_buttons.h"

#include "ui/toolkit/igraphics.h"

namespace oblanto::ui {

void SendSwitchController(IControl& control, int controller, bool on) {
  if (IGraphics* g = control.GetUI()) g->SendMidiFromUI(IMidiMsg::ControlChange(controller, on ? 127 : 0));
}

}  // namespace oblanto::ui
