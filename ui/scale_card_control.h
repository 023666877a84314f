/*
 * Holds the table of UI scales and the control that offers them as segments.
 */
#pragma once

#include <cstdint>
#include <functional>

#include "core/editor_ui_state.h"
#include "ui/toolkit/icontrol.h"

namespace oblanto::ui {

inline constexpr int kScaleCount = 4;
// An entry's position here is the index passed to the action and compared with the chosen scale,
// so reordering changes what an index means.
inline constexpr float kScales[kScaleCount] = {1.0f, 1.25f, 1.5f, 2.0f};

// Four segments 100 / 125 / 150 / 200 %; a release inside picks the segment under it.
class ScaleCardControl final : public IControl {
 public:
  ScaleCardControl(const IRECT& bounds, const ThemePalette* palette, const int32_t* scaleIndex,
                   std::function<void(int)> action);

  void OnMouseUp(float x, float y, const IMouseMod& mod) override;
  void Draw(IGraphics& g) override;

 private:
  const ThemePalette* mPalette;
  // Read at each paint, so it must outlive the control; null highlights no segment.
  const int32_t* mScaleIndex;
  std::function<void(int)> mAction;
};

}  // namespace oblanto::ui
