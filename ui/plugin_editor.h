#pragma once

#include <functional>
#include <memory>

class QWidget;

namespace oblanto {
class OblantoMiravelle;
}

namespace oblanto::ui {

// The instrument's editor as the window shell sees it: a widget that draws the 920 x 520
// logical surface at the chosen UI scale, and the calls the main window makes into it.
// Everything the editor changes reaches the instrument through the framework layer only
// (parameter values and SendMidiFromEditor).
class PluginEditor {
 public:
  // Creates the drawing context inside parent and lays the controls out.
  PluginEditor(OblantoMiravelle& plug, QWidget* parent);
  // Closes the editor: stops its timers and detaches every control.
  ~PluginEditor();
  PluginEditor(const PluginEditor&) = delete;
  PluginEditor& operator=(const PluginEditor&) = delete;

  // The editor's client area. It takes keyboard focus for the instrument's keys.
  QWidget* widget() const noexcept;
  // The editor's size in device-independent pixels: 920 x 520 times the UI scale.
  int width() const noexcept;
  int height() const noexcept;

  // The main window's client area is now width x height (restored or maximised); the editor
  // snaps the window back to the size of its scale.
  void OnHostWindowResize(int width, int height);
  // Set by the shell: called when the editor resizes itself (a new UI scale or a snap back),
  // with the size the host window's client area must take.
  std::function<void(int width, int height)> onResizeHostWindow;

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};

}  // namespace oblanto::ui
