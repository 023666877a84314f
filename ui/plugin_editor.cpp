/*
 * Wires the instrument, the drawing context and the control layout into one editor, and forwards
 * the shell's size and resize calls to them. The constructor installs both callbacks before it
 * opens the window, builds the controls once the window exists, and starts the timers last, so
 * idle ticks find a finished layout.
 */
#include "ui/plugin_editor.h"

#include <QWidget>

#include "core/oblanto_miravelle.h"
#include "ui/editor.h"
#include "ui/toolkit/editor_delegate.h"
#include "ui/toolkit/igraphics.h"

namespace oblanto::ui {

struct PluginEditor::Impl {
  Impl(OblantoMiravelle& plug)
      : delegate(plug), graphics(delegate, Editor::kWidth, Editor::kHeight, plug.editorUiState().uiScale),
        editor(plug, graphics) {}
  // Declaration order matters: graphics is constructed from delegate and editor from graphics, and
  // destruction runs the other way.
  PlugEditorDelegate delegate;
  IGraphics graphics;
  Editor editor;
};

PluginEditor::PluginEditor(OblantoMiravelle& plug, QWidget* parent) : mImpl(std::make_unique<Impl>(plug)) {
  mImpl->graphics.SetHostResizeCallback([this](int w, int h) {
    if (onResizeHostWindow) onResizeHostWindow(w, h);
  });
  mImpl->graphics.SetIdleCallback([this] { mImpl->editor.OnEditorIdle(); });
  mImpl->graphics.OpenWindow(parent);
  mImpl->editor.BuildEditor();
  mImpl->graphics.SetTimersRunning(true);
}

// The idle callback reaches the editor through this object, so the timers stop before the members
// are destroyed.
PluginEditor::~PluginEditor() { mImpl->graphics.SetTimersRunning(false); }

QWidget* PluginEditor::widget() const noexcept { return mImpl->graphics.GetWindow(); }
int PluginEditor::width() const noexcept { return mImpl->graphics.WindowWidth(); }
int PluginEditor::height() const noexcept { return mImpl->graphics.WindowHeight(); }

void PluginEditor::OnHostWindowResize(int width, int height) { mImpl->editor.OnHostWindowResize(width, height); }

}  // namespace oblanto::ui
