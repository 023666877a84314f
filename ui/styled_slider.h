#pragma once

#include <string>

#include "core/editor_ui_state.h"
#include "ui/toolkit/islider_control_base.h"

namespace oblanto::ui {

// One parameter row on the panel card: caption, track with its filled part and knob, and the
// value text. A press jumps to the position, a drag follows the pointer's absolute x.
class StyledSlider final : public ISliderControlBase {
 public:
  StyledSlider(const IRECT& bounds, const ThemePalette* palette, int paramIdx, const char* caption, const char* unit);

  void OnMouseDown(float x, float y, const IMouseMod& mod) override;
  void OnMouseUp(float x, float y, const IMouseMod& mod) override;
  void OnMouseDrag(float x, float y, float dX, float dY, const IMouseMod& mod) override;
  void OnResize() override;
  void Draw(IGraphics& g) override;

  // The value at x on the track, sent to the instrument.
  void SetValueFromX(float x);
  // Idle polling: a pressed slider that has had no drag event follows the pointer.
  void PollPointer();

  void SetFade(float fade);
  float GetFade() const noexcept { return mFade; }
  bool IsPressed() const noexcept { return mPressed; }

 private:
  const ThemePalette* mPalette;
  std::string mCaption;
  std::string mUnit;
  bool mPressed = false;
  bool mMoved = false;
  float mPressX = 0.0f;
  float mFade = 1.0f;
};

}  // namespace oblanto::ui
