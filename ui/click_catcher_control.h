#pragma once

#include <functional>

#include "ui/toolkit/icontrol.h"

namespace oblanto::ui {

// Invisible; a press anywhere on it calls its action (closing the open menus).
class ClickCatcherControl final : public IControl {
 public:
  ClickCatcherControl(const IRECT& bounds, std::function<void()> action) : IControl(bounds), mAction(std::move(action)) {}
  void OnMouseDown(float, float, const IMouseMod&) override {
    if (mAction) mAction();
  }
  void Draw(IGraphics&) override {}

 private:
  std::function<void()> mAction;
};

}  // namespace oblanto::ui
