/*
 * Qt delivers positions in widget pixels; the handlers divide them by the draw scale and pass them
 * to the drawing context, which does the hit testing and painting. Each handler checks mGraphics,
 * because Detach can clear it while the widget lives on. Press, double-click and move share
 * mLastDrag, from which drag deltas are taken. Keys that have no mapping or that the context
 * declines go to the QWidget handlers, so parent widgets can still use them.
 */
#include "ui/toolkit/igraphics_view.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QWheelEvent>

#include "ui/toolkit/igraphics.h"

namespace oblanto::ui {
namespace {

IMouseMod ModsOf(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods) {
  IMouseMod m;
  m.L = buttons & Qt::LeftButton;
  m.R = buttons & Qt::RightButton;
  m.S = mods & Qt::ShiftModifier;
  m.C = mods & Qt::ControlModifier;
  m.A = mods & Qt::AltModifier;
  return m;
}

}  // namespace

// Qt numbers its letter and digit keys in ASCII order, so an offset from the first is enough:
// Key_C gives 'A' + 2 = 67. The semicolon needs its own case because its code, 186, is not its
// ASCII value. The key handlers treat 0 as not ours.
int VirtualKeyForQtKey(int qtKey) noexcept {
  if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return 'A' + (qtKey - Qt::Key_A);
  if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return '0' + (qtKey - Qt::Key_0);
  switch (qtKey) {
    case Qt::Key_Semicolon:
      return 186;
    case Qt::Key_Space:
      return 32;
    default:
      return 0;
  }
}

GraphicsView::GraphicsView(IGraphics& graphics, QWidget* parent) : QWidget(parent), mGraphics(&graphics) {
  setFocusPolicy(Qt::StrongFocus);
  // Qt no longer clears the background before a paint, so paintEvent must cover the whole widget
  // itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFixedSize(graphics.WindowWidth(), graphics.WindowHeight());
  // Only the intervals are set here; neither timer ticks until SetTimersRunning(true).
  mIdleTimer.setInterval(IGraphics::kIdleIntervalMs);
  mFrameTimer.setInterval(IGraphics::kFrameIntervalMs);
  // Detach leaves the timers running, so a tick can still arrive with no context.
  connect(&mIdleTimer, &QTimer::timeout, this, [this] {
    if (mGraphics) mGraphics->OnIdleTick();
  });
  connect(&mFrameTimer, &QTimer::timeout, this, [this] {
    if (mGraphics) mGraphics->OnFrameTick();
  });
}

GraphicsView::~GraphicsView() = default;

void GraphicsView::SetTimersRunning(bool running) {
  if (running) {
    mIdleTimer.start();
    mFrameTimer.start();
  } else {
    mIdleTimer.stop();
    mFrameTimer.stop();
  }
}

// At a scale of 1.5 the pixel (300, 150) becomes (200, 100). A scale of zero or less returns the
// point unchanged instead of dividing by it.
QPointF GraphicsView::Logical(const QPointF& p) const {
  const float s = mGraphics ? mGraphics->GetDrawScale() : 1.0f;
  return s > 0.0f ? p / s : p;
}

void GraphicsView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (mGraphics) {
    mGraphics->Paint(painter);
  } else {
    // Without a context the opaque widget still has to fill its area.
    painter.fillRect(rect(), Qt::black);
  }
}

void GraphicsView::mousePressEvent(QMouseEvent* event) {
  // Comes before the button test, so a press of any button brings keyboard focus here.
  setFocus(Qt::MouseFocusReason);
  if (!mGraphics || event->button() != Qt::LeftButton) return;
  const QPointF p = Logical(event->position());
  // The first drag delta is measured from the press position.
  mLastDrag = p;
  mGraphics->OnMouseDown(float(p.x()), float(p.y()), ModsOf(event->buttons(), event->modifiers()));
}

void GraphicsView::mouseReleaseEvent(QMouseEvent* event) {
  if (!mGraphics || event->button() != Qt::LeftButton) return;
  const QPointF p = Logical(event->position());
  // Qt leaves the released button out of buttons(), so L would come out false without the next
  // step.
  IMouseMod mod = ModsOf(event->buttons(), event->modifiers());
  mod.L = true;  // the button that went up
  mGraphics->OnMouseUp(float(p.x()), float(p.y()), mod);
}

// Qt sends this event in place of the second press, so the drag origin has to be set here as well.
void GraphicsView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (!mGraphics || event->button() != Qt::LeftButton) return;
  const QPointF p = Logical(event->position());
  mLastDrag = p;
  mGraphics->OnMouseDblClick(float(p.x()), float(p.y()), ModsOf(event->buttons(), event->modifiers()));
}

void GraphicsView::mouseMoveEvent(QMouseEvent* event) {
  if (!mGraphics) return;
  const QPointF p = Logical(event->position());
  const IMouseMod mod = ModsOf(event->buttons(), event->modifiers());
  if (event->buttons() & Qt::LeftButton) {
    // The delta covers the way since the previous event, not since the press: moving from x = 200
    // to 204 and then 207 gives 4 and then 3.
    const QPointF d = p - mLastDrag;
    mLastDrag = p;
    mGraphics->OnMouseDrag(float(p.x()), float(p.y()), float(d.x()), float(d.y()), mod);
  } else {
    mGraphics->OnMouseOver(float(p.x()), float(p.y()), mod);
  }
}

void GraphicsView::leaveEvent(QEvent*) {
  if (mGraphics) mGraphics->OnMouseOut();
}

void GraphicsView::wheelEvent(QWheelEvent* event) {
  if (!mGraphics) return;
  // One notch is 120; some systems turn Shift + wheel into a horizontal turn.
  const QPoint a = event->angleDelta();
  // The vertical turn wins if both are present. Fine-grained devices give fractions: an angle of
  // -60 is passed on as -0.5.
  const float d = float(a.y() != 0 ? a.y() : a.x()) / 120.0f;
  const QPointF p = Logical(event->position());
  mGraphics->OnMouseWheel(float(p.x()), float(p.y()), ModsOf(event->buttons(), event->modifiers()), d);
  event->accept();
}

void GraphicsView::keyPressEvent(QKeyEvent* event) {
  const int vk = VirtualKeyForQtKey(event->key());
  // Combinations with Ctrl, Alt or Meta are left to the parents, for example as shortcuts. Shift
  // is not in the mask; it travels with the key.
  if (!mGraphics || vk == 0 || (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
    QWidget::keyPressEvent(event);
    return;
  }
  if (event->isAutoRepeat()) {  // a held key plays its note once
    event->accept();
    return;
  }
  IKeyPress key(vk);
  key.shift = event->modifiers() & Qt::ShiftModifier;
  if (mGraphics->OnKeyDown(key)) {
    event->accept();
  } else {
    QWidget::keyPressEvent(event);
  }
}

// Unlike a press, a release is not filtered by modifiers: a key pressed alone and let go while
// Ctrl is down must still reach OnKeyUp, or its note would have no end.
void GraphicsView::keyReleaseEvent(QKeyEvent* event) {
  const int vk = VirtualKeyForQtKey(event->key());
  if (!mGraphics || vk == 0) {
    QWidget::keyReleaseEvent(event);
    return;
  }
  // Auto-repeat can produce releases while the key is still down; passing them on would end the
  // held note early.
  if (event->isAutoRepeat()) {
    event->accept();
    return;
  }
  if (mGraphics->OnKeyUp(IKeyPress(vk))) {
    event->accept();
  } else {
    QWidget::keyReleaseEvent(event);
  }
}

// Once focus is gone, key releases go to another widget, so the context is told here that it may
// not see them.
void GraphicsView::focusOutEvent(QFocusEvent* event) {
  if (mGraphics) mGraphics->OnFocusLost();
  QWidget::focusOutEvent(event);
}

bool GraphicsView::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip && mGraphics) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QPointF p = Logical(help->pos());
    const std::string tip = mGraphics->TooltipAt(float(p.x()), float(p.y()));
    // Nothing to show at this point: a tip still open from another control is hidden. Both
    // branches return true, so QWidget's own tooltip handling does not run.
    if (tip.empty()) {
      QToolTip::hideText();
      event->ignore();
    } else {
      QToolTip::showText(help->globalPos(), QString::fromStdString(tip), this);
    }
    return true;
  }
  return QWidget::event(event);
}

}  // namespace oblanto::ui
