#pragma once

#include <cstdint>
#include <memory>

// The editor's state that outlives every editor: the instrument holds it, so that an editor
// built again (the window closed and opened, a new scale) comes back as the user left it.
// Touched only on the user-interface thread. Nothing of it is saved between runs.
namespace oblanto {

// One colour of the editor's palette: alpha, red, green, blue, each 0..255.
struct PaletteColor {
  int32_t a = 255, r = 0, g = 0, b = 0;
};

// The editor's colour table; every control draws from the one the instrument holds.
struct ThemePalette {
  static constexpr int kCount = 13;
  PaletteColor colors[kCount] = {};
};

// One eased transition of a progress value between 0 (folded, closed) and 1 (shown, open).
struct UiAnimation {
  float value = 0.0f;
  float from = 0.0f;
  float to = 0.0f;           // always exactly 0 or 1
  double startTime = 0.0;    // seconds of the editor's monotonic clock
  bool running = false;
};

struct EditorUiState {
  int32_t page = 0;  // shown parameter page, 0 or 1
  UiAnimation panel{1.0f, 1.0f, 1.0f, 0.0, false};
  UiAnimation keyboard{1.0f, 1.0f, 1.0f, 0.0, false};
  UiAnimation settingsMenu{};
  UiAnimation functionMenu{};
  bool backgroundBlurred = false;
  float uiScale = 1.0f;
  float pendingScale = -1.0f;  // a chosen scale waiting for the next idle tick; -1 none
  int32_t scaleIndex = 0;      // 0..3: 100, 125, 150, 200 %
  bool inScaleResize = false;
  std::unique_ptr<ThemePalette> palette;  // made by the first editor, freed with the instrument
  float themeBlend = 1.0f;                // 0 PAD colours .. 1 SOLO colours
  int32_t idleTicks = 0;
  char chordText[32] = {};                // the last chord name taken from the processor
};

}  // namespace oblanto
