#pragma once

#include <QPointF>
#include <QTimer>
#include <QWidget>

namespace oblanto::ui {

class IGraphics;

// The Qt widget under a drawing context: paints it, turns Qt's mouse, wheel and key events
// into the context's logical-unit events and runs its idle and frame timers.
class GraphicsView final : public QWidget {
 public:
  GraphicsView(IGraphics& graphics, QWidget* parent);
  ~GraphicsView() override;

  void SetTimersRunning(bool running);
  // Called by the context when it goes away first.
  void Detach() noexcept { mGraphics = nullptr; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QPointF Logical(const QPointF& p) const;

  IGraphics* mGraphics;
  QTimer mIdleTimer;
  QTimer mFrameTimer;
  QPointF mLastDrag;
};

// The virtual-key code of a Qt key (letters and digits as their upper-case ASCII codes,
// ';' as 186), or 0 for keys the instrument has no use for.
int VirtualKeyForQtKey(int qtKey) noexcept;

}  // namespace oblanto::ui
