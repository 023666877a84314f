#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>

#include "core/editor_ui_state.h"
#include "ui/toolkit/igraphics.h"

namespace oblanto {
class OblantoMiravelle;
}

namespace oblanto::ui {

// The font and pictures the editor loads; the embedded ones unless a test gives others.
struct EditorAssets {
  const void* font = nullptr;
  size_t fontSize = 0;
  const void* hero = nullptr;
  size_t heroSize = 0;
  const void* heroBlur = nullptr;
  size_t heroBlurSize = 0;

  static EditorAssets Embedded() noexcept;
};

// The instrument's editor on a drawing context: builds every control, keeps the layout in
// the instrument's EditorUiState and runs the idle steps.
class Editor {
 public:
  static constexpr int kWidth = 920;
  static constexpr int kHeight = 520;

  Editor(OblantoMiravelle& plug, IGraphics& graphics, const EditorAssets& assets = EditorAssets::Embedded());

  // Creates and attaches every control and brings the layout into the kept state.
  void BuildEditor();
  // Every 20 ms on the user-interface thread.
  void OnEditorIdle();

  // The 14 rectangles of the parameter panel for a surface of width w: 0..5 page 0,
  // 6..11 page 1, 12 and 13 the two tabs.
  static std::array<IRECT, 14> ParameterPanelRects(float w);

  void ShowPage(int index);
  void ToggleParameterPanel();
  void ToggleKeyboard();
  void SetSettingsMenuOpen(bool open);
  void SetFunctionMenuOpen(bool open);
  void CloseMenus();
  void LayoutParameterPanel(float p);
  void LayoutKeyboard(float p);
  void LayoutSettingsMenu(float p);
  void LayoutFunctionMenu(float p);
  void ToggleBackgroundBlur();
  void RequestScale(int index);
  // The host window's client area is now width x height: anything but the size of the
  // chosen scale is snapped back.
  void OnHostWindowResize(int width, int height);

  // The process's working set in bytes, or -1 when it cannot be read (tests give their own).
  void SetWorkingSetQuery(std::function<int64_t()> query) { mWorkingSet = std::move(query); }

  EditorUiState& State() noexcept { return mState; }
  IGraphics& Graphics() noexcept { return mGraphics; }
  const IBitmap& HeroImage() const noexcept { return mHero; }
  const IBitmap& BlurImage() const noexcept { return mBlur; }

 private:
  void LayoutMenu(bool settings, float p);
  void SetMenuOpen(bool settings, bool open);
  void StartTransition(UiAnimation& a, float to);
  // Eases a running transition; true at the tick that ends it.
  bool Ease(UiAnimation& a);
  void SetPanelControlsHidden(bool hidden);
  void SetPanelControlsIgnoreMouse(bool ignore);
  void SetMenuHidden(bool settings, bool hidden);
  void StepStatus();
  void PollSliders();
  void StepPanel();
  void StepKeyboard();
  void StepMenu(bool settings);
  void StepPaletteBlend();
  void StepPendingScale();
  template <typename T>
  T* Find(int tag) const {
    return dynamic_cast<T*>(mGraphics.GetControlWithTag(tag));
  }

  OblantoMiravelle& mPlug;
  IGraphics& mGraphics;
  EditorAssets mAssets;
  EditorUiState& mState;
  IBitmap mHero, mBlur;
  std::function<int64_t()> mWorkingSet;
};

// VmRSS of /proc/self/status in bytes, or -1.
int64_t ReadWorkingSetBytes();

}  // namespace oblanto::ui
