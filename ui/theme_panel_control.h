#pragma once

#include <cstdint>

#include "core/editor_ui_state.h"
#include "ui/toolkit/ibitmap.h"
#include "ui/toolkit/icontrol.h"

namespace oblanto::ui {

// The full-window backdrop: the picture (sharp or softened, else the palette's gradient),
// the header and footer bands with the title, native name and credits, and the white card
// behind the parameter panel, which grows and fades with the panel's progress.
class ThemePanelControl final : public IControl {
 public:
  ThemePanelControl(const IRECT& bounds, const ThemePalette* palette, const IBitmap* heroImage,
                    const IBitmap* blurImage, const int32_t* page, const float* panel, const bool* blurred);
  void Draw(IGraphics& g) override;

 private:
  void DrawBackground(IGraphics& g, const IRECT& r);
  void DrawPanelCard(IGraphics& g, const IRECT& r);

  const ThemePalette* mPalette;
  const IBitmap* mHero;
  const IBitmap* mBlur;
  const int32_t* mPage;
  const float* mPanel;
  const bool* mBlurred;
};

// The header's credit lines.
inline constexpr const char* kFontCredit = "字体：Yozai（霞鹜文楷子集）· OFL-1.1";
inline constexpr const char* kArtCredit = "画师：Oblanto 程序绘制";

}  // namespace oblanto::ui
