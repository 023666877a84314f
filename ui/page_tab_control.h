#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/editor_ui_state.h"
#include "ui/toolkit/icontrol.h"

namespace oblanto::ui {

// The tab of one parameter page: a release inside on the tab that is not shown selects its
// page; the tab fades with the parameter panel.
class PageTabControl final : public IControl {
 public:
  PageTabControl(const IRECT& bounds, const ThemePalette* palette, const int32_t* page, int pageIndex,
                 const char* label, std::function<void(int)> select);

  void OnMouseUp(float x, float y, const IMouseMod& mod) override;
  void Draw(IGraphics& g) override;

  void SetFade(float fade);
  float GetFade() const noexcept { return mFade; }

 private:
  const ThemePalette* mPalette;
  const int32_t* mPage;
  int mPageIndex;
  std::string mLabel;
  float mFade = 1.0f;
  std::function<void(int)> mSelect;
};

}  // namespace oblanto::ui
