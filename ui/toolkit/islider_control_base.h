#pragma once

#include "ui/toolkit/icontrol.h"

namespace oblanto::ui {

// A horizontal slider bound to a parameter: a press sets the value from the press position on
// the track (unless the parameter is stepped), the wheel moves it by 0.01 per notch (0.001
// with Shift or Ctrl); a double-click resets the parameter to its default.
class ISliderControlBase : public IControl {
 public:
  ISliderControlBase(const IRECT& bounds, int paramIdx, double gearing = 4.0, float handleSize = 12.0f);

  void OnMouseDown(float x, float y, const IMouseMod& mod) override;
  void OnMouseDrag(float x, float y, float dX, float dY, const IMouseMod& mod) override;
  void OnMouseWheel(float x, float y, const IMouseMod& mod, float d) override;
  void OnResize() override;

  const IRECT& GetTrack() const noexcept { return mTrack; }
  bool IsStepped() const;

 protected:
  // The value at x on the track, 0..1.
  double ValueAtX(float x) const noexcept;
  IRECT mTrack;
  double mGearing;
  float mHandleSize;
};

}  // namespace oblanto::ui
