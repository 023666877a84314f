/*
 * Holds the state changes shared by the controls: hover, visibility, position and value. A change
 * ends in the dirty flag, which the surface reads to decide on a repaint. User input also sends
 * the value out through the surface, while values arriving from the delegate are only shown, so
 * they do not echo back.
 */
#include "ui/toolkit/icontrol.h"

#include <algorithm>
#include <cmath>

#include "ui/toolkit/igraphics.h"

namespace oblanto::ui {

IControl::IControl(const IRECT& bounds, int paramIdx) : mRECT(bounds), mTargetRECT(bounds), mParamIdx(paramIdx) {}

void IControl::OnMouseDblClick(float x, float y, const IMouseMod& mod) {
  if (const IParam* param = GetParam()) {
    SetValueFromUserInput(param->ToNormalized(param->GetDefault()));
    return;
  }
  OnMouseDown(x, y, mod);
}

void IControl::OnMouseOver(float x, float y, const IMouseMod& mod) {
  (void)x, (void)y, (void)mod;
  if (mHandOnHover && mGraphics) mGraphics->SetMouseCursor(ECursor::Hand);
  if (!mMouseIsOver) {
    mMouseIsOver = true;
    SetDirty(false);
  }
}

void IControl::OnMouseOut() {
  if (mHandOnHover && mGraphics) mGraphics->SetMouseCursor(ECursor::Arrow);
  if (mMouseIsOver) {
    mMouseIsOver = false;
    SetDirty(false);
  }
}

void IControl::SetTargetAndDrawRECTs(const IRECT& r) {
  mRECT = r;
  mTargetRECT = r;
  // The hover flag is dropped because the pointer may no longer be over the new rectangle; the
  // next OnMouseOver sets it again.
  mMouseIsOver = false;
  OnResize();
}

void IControl::Hide(bool hide) {
  if (mHidden == hide) return;
  mHidden = hide;
  if (hide) mMouseIsOver = false;
  SetDirty(false);
}

void IControl::SetDirty(bool notify) {
  mDirty = true;
  if (notify && mParamIdx != kNoParameter && mGraphics) mGraphics->SendParameterValueFromUI(mParamIdx, mValue);
}

void IControl::SetValue(double value) noexcept {
  // A NaN would pass through std::clamp unchanged, so non-finite input leaves the old value
  // standing.
  if (!std::isfinite(value)) return;
  mValue = std::clamp(value, 0.0, 1.0);
}

void IControl::SetValueFromUserInput(double value) {
  SetValue(value);
  SetDirty(true);
}

void IControl::SetValueFromDelegate(double value) {
  SetValue(value);
  SetDirty(false);
}

const IParam* IControl::GetParam() const {
  // mGraphics is null until AttachControl sets it.
  if (mParamIdx == kNoParameter || !mGraphics) return nullptr;
  return mGraphics->GetDelegateParam(mParamIdx);
}

IPanelControl::IPanelControl(const IRECT& bounds, const IPattern& pattern) : IControl(bounds), mPattern(pattern) {
  SetIgnoreMouse(true);
}

void IPanelControl::Draw(IGraphics& g) { g.PatternFill(mPattern, GetRECT()); }

}  // namespace oblanto::ui
