#include "ui/plugin_editor.h"

#include <QWidget>

#include "core/oblanto_miravelle.h"

namespace oblanto::ui {

// Until the editor's controls exist, the editor is an empty surface of the right size.
struct PluginEditor::Impl {
  QWidget* view = nullptr;
};

PluginEditor::PluginEditor(OblantoMiravelle& plug, QWidget* parent) : mImpl(std::make_unique<Impl>()) {
  (void)plug;
  mImpl->view = new QWidget(parent);
  mImpl->view->setFixedSize(920, 520);
  mImpl->view->setFocusPolicy(Qt::StrongFocus);
}

PluginEditor::~PluginEditor() { delete mImpl->view; }

QWidget* PluginEditor::widget() const noexcept { return mImpl->view; }
int PluginEditor::width() const noexcept { return 920; }
int PluginEditor::height() const noexcept { return 520; }

void PluginEditor::OnHostWindowResize(int width, int height) {
  if ((width != 920 || height != 520) && onResizeHostWindow) onResizeHostWindow(920, 520);
}

}  // namespace oblanto::ui
