/*
 * Presses, drags and wheel turns become values passed to SetValueFromUserInput. Pointer positions
 * are measured against mTrack, which starts as the full bounds and is set back to them on each
 * OnResize.
 */
#include "ui/toolkit/islider_control_base.h"

#include <algorithm>

namespace oblanto::ui {

ISliderControlBase::ISliderControlBase(const IRECT& bounds, int paramIdx, double gearing, float handleSize)
    : IControl(bounds, paramIdx), mTrack(bounds), mGearing(gearing), mHandleSize(handleSize) {}

bool ISliderControlBase::IsStepped() const {
  const IParam* param = GetParam();
  return param && param->GetType() == IParam::Type::Enum;
}

// On a track from 100 to 300, x = 150 gives 0.25 and x = 350 is held at 1. A track without width
// returns the current value, which also avoids dividing by zero.
double ISliderControlBase::ValueAtX(float x) const noexcept {
  if (!(mTrack.W() > 0.0f)) return GetValue();
  return std::clamp(static_cast<double>(x - mTrack.L) / static_cast<double>(mTrack.W()), 0.0, 1.0);
}

void ISliderControlBase::OnMouseDown(float x, float y, const IMouseMod& mod) {
  (void)y, (void)mod;
  if (!IsStepped()) SetValueFromUserInput(ValueAtX(x));
}

void ISliderControlBase::OnMouseDrag(float x, float y, float dX, float dY, const IMouseMod& mod) {
  (void)y, (void)dX, (void)dY, (void)mod;
  SetValueFromUserInput(ValueAtX(x));
}

void ISliderControlBase::OnMouseWheel(float x, float y, const IMouseMod& mod, float d) {
  (void)x, (void)y;
  // The notch count may be fractional: half a notch with Shift moves the value by 0.0005.
  const double step = (mod.S || mod.C) ? 0.001 : 0.01;
  SetValueFromUserInput(GetValue() + step * d);
}

void ISliderControlBase::OnResize() { mTrack = GetRECT(); }

}  // namespace oblanto::ui
