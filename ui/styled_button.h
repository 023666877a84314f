#pragma once

#include <functional>
#include <string>

#include "core/editor_ui_state.h"
#include "ui/toolkit/icontrol.h"

namespace oblanto::ui {

// A rounded toggle button: a click (press, then release inside) flips its on state and
// calls OnToggled; the fill shows the state, a held press shows an overlay.
class StyledButton : public IControl {
 public:
  StyledButton(const IRECT& bounds, const ThemePalette* palette, const char* label, float cornerRadius);

  void OnMouseDown(float x, float y, const IMouseMod& mod) override;
  void OnMouseUp(float x, float y, const IMouseMod& mod) override;
  void Draw(IGraphics& g) override;
  // Called after a click has flipped the state.
  virtual void OnToggled(bool on) { (void)on; }

  bool IsOn() const noexcept { return mOn; }
  void SetOn(bool on);
  bool IsPressed() const noexcept { return mPressed; }
  const std::string& GetLabel() const noexcept { return mLabel; }
  void SetLabel(const char* label);

 protected:
  const ThemePalette* mPalette;
  std::string mLabel;
  bool mOn = false;
  bool mPressed = false;
  float mCornerRadius;
};

// A button with two captions and an action; its caption is changed by the action's owner.
class BarToggleButton final : public StyledButton {
 public:
  BarToggleButton(const IRECT& bounds, const ThemePalette* palette, const char* firstLabel, const char* secondLabel,
                  std::function<void()> action);
  void OnToggled(bool on) override;
  void ShowFirstLabel() { SetLabel(mFirstLabel.c_str()); }
  void ShowSecondLabel() { SetLabel(mSecondLabel.c_str()); }
  void ShowLabel(bool first) { SetLabel(first ? mFirstLabel.c_str() : mSecondLabel.c_str()); }

 private:
  std::string mFirstLabel, mSecondLabel;
  std::function<void()> mAction;
};

}  // namespace oblanto::ui
