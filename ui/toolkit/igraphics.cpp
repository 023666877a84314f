/*
 * Runs the drawing surface: it routes input to controls, keeps them in step with the instrument's
 * parameters and paints them through a QPainter. Pointer events go to the topmost control hit, and
 * a press captures its control until the release. Keys are offered to the delegate first and
 * otherwise may play notes. The idle tick passes on MIDI and parameter changes, which can mark
 * controls dirty; the frame tick then requests a repaint. Paint sets the current painter that the
 * drawing calls use, so outside it they put nothing on screen.
 */
#include "ui/toolkit/igraphics.h"

#include <QByteArray>
#include <QCursor>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QStringList>
#include <QToolTip>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/toolkit/igraphics_view.h"

namespace oblanto::ui {
namespace {

// Fonts are laid out at this pixel size and scaled to the size asked for, so that sizes
// such as 12.5 or 14.5 are exact and measured widths scale linearly.
constexpr double kFontLayoutPx = 100.0;

// Rows per band when a layer is copied back (see DrawLayered).
constexpr int kBandRows = 88;

// Components are clamped because QColor treats values outside 0..255 as an invalid colour.
QColor ToQColor(const IColor& c) {
  return QColor(std::clamp(c.R, 0, 255), std::clamp(c.G, 0, 255), std::clamp(c.B, 0, 255), std::clamp(c.A, 0, 255));
}

QRectF ToQRect(const IRECT& r) { return QRectF(r.L, r.T, r.W(), r.H()); }

QPainterPath RoundRectPath(const IRECT& r, float radius) {
  QPainterPath path;
  // The radius is limited to half the shorter side: a 40 x 10 rectangle asked for radius 20 gets
  // 5.
  const double rr = std::clamp<double>(radius, 0.0, 0.5 * std::min(std::fabs(r.W()), std::fabs(r.H())));
  path.addRoundedRect(ToQRect(r), rr, rr);
  return path;
}

// The computer-keyboard note map: virtual-key code -> semitones above the octave's C.
int KeySemitone(int vk) {
  switch (vk) {
    case 'A': return 0;
    case 'W': return 1;
    case 'S': return 2;
    case 'E': return 3;
    case 'D': return 4;
    case 'F': return 5;
    case 'T': return 6;
    case 'G': return 7;
    case 'Y': return 8;
    case 'H': return 9;
    case 'U': return 10;
    case 'J': return 11;
    case 'K': return 12;
    case 'O': return 13;
    case 'L': return 14;
    case 'P': return 15;
    case 186: return 16;  // ;
    default: return -1;
  }
}

// With KeySemitone adding 0 to 16, the notes played run from 24 to 112. They stay inside MIDI's
// 0..127 and are never 0, which mKeyHeldNote relies on to mean that no note is held.
constexpr int kKeyOctaveLowest = 24;   // A plays C1 at the lowest octave
constexpr int kKeyOctaveHighest = 96;  // and C7 at the highest
constexpr int kKeyVelocity = 100;

}  // namespace

IGraphics::IGraphics(EditorDelegate& delegate, int width, int height, float scale)
    : mDelegate(delegate), mWidth(width), mHeight(height), mScale(scale > 0.0f ? scale : 1.0f) {}

IGraphics::~IGraphics() {
  // Closing in the middle of playing leaves no note hanging: a held press ends outside every
  // control, and held computer keys are let go.
  if (IControl* c = mCapture) {
    mCapture = nullptr;
    c->OnMouseUp(-1.0e6f, -1.0e6f, IMouseMod{});
  }
  // Releases go out through mDelegate, so the delegate must still be alive when this context is
  // destroyed.
  OnFocusLost();
  // The QPointer is already null if the Qt parent deleted the view first, which prevents a second
  // delete.
  if (mView) {
    mView->SetTimersRunning(false);
    mView->Detach();
    delete mView.data();
  }
}

// ---------------------------------------------------------------- controls

IControl* IGraphics::AttachControl(std::unique_ptr<IControl> control, int tag) {
  if (!control) return nullptr;
  IControl* c = control.get();
  // The back pointer has to be set before GetParam below, which returns null without it, and the
  // control would then start at 0 instead of at its parameter's value.
  c->mGraphics = this;
  c->mTag = tag;
  mControls.push_back(std::move(control));
  // The delegate setter is used so that showing the initial value does not send it back to the
  // instrument.
  if (const IParam* param = c->GetParam()) c->SetValueFromDelegate(param->GetNormalized());
  c->OnResize();
  c->SetDirty(false);
  return c;
}

void IGraphics::AttachPanelBackground(const IPattern& pattern) {
  AttachControl(std::make_unique<IPanelControl>(IRECT(0, 0, float(mWidth), float(mHeight)), pattern));
}

IControl* IGraphics::GetControlWithTag(int tag) const noexcept {
  // kNoTag is the tag of every control attached without one, so it identifies none. If a tag is
  // used twice, the control attached first is found.
  if (tag == kNoTag) return nullptr;
  for (const auto& c : mControls) {
    if (c->mTag == tag) return c.get();
  }
  return nullptr;
}

IControl* IGraphics::GetControl(int index) const noexcept {
  return index >= 0 && index < NControls() ? mControls[static_cast<size_t>(index)].get() : nullptr;
}

void IGraphics::SetAllControlsDirty() {
  for (auto& c : mControls) c->SetDirty(false);
}

bool IGraphics::IsDirty() const noexcept {
  for (const auto& c : mControls) {
    if (c->mDirty) return true;
  }
  return false;
}

// ---------------------------------------------------------------- surface

int IGraphics::WindowWidth() const noexcept { return static_cast<int>(std::trunc(mWidth * mScale + 0.5f)); }
// Adding a half before truncating rounds to the nearest pixel: 333 units at scale 1.5 are 499.5,
// which becomes 500.
int IGraphics::WindowHeight() const noexcept { return static_cast<int>(std::trunc(mHeight * mScale + 0.5f)); }

// A size or scale that is not positive keeps the current value, so a caller can change just one of
// them. The control rectangles are not touched, since they are in logical units. The view is
// resized before the host is told.
void IGraphics::Resize(int width, int height, float scale, bool resizeHost) {
  if (width > 0) mWidth = width;
  if (height > 0) mHeight = height;
  if (scale > 0.0f && std::isfinite(scale)) mScale = scale;
  if (mView) mView->setFixedSize(WindowWidth(), WindowHeight());
  if (resizeHost && mHostResize) mHostResize(WindowWidth(), WindowHeight());
  SetAllControlsDirty();
}

QWidget* IGraphics::OpenWindow(QWidget* parent) {
  // While a view exists, later calls return it and ignore their parent argument. Once Qt has
  // deleted it, the next call builds a new one.
  if (!mView) {
    mView = new GraphicsView(*this, parent);
    mView->setMouseTracking(mMouseOverEnabled);
  }
  return mView;
}

QWidget* IGraphics::GetWindow() const noexcept { return mView; }

void IGraphics::SetTimersRunning(bool running) {
  if (mView) mView->SetTimersRunning(running);
}

// ---------------------------------------------------------------- pointer

void IGraphics::GetMouse(float& x, float& y) const {
  if (mPointerSource) {
    mPointerSource(x, y);
    return;
  }
  // Without a window the answer is (-1, -1), a point outside the surface.
  x = y = -1.0f;
  if (!mView) return;
  // Widget coordinates are divided by the scale to give logical units: 300 at scale 1.5 becomes
  // 200.
  const QPointF p = QPointF(mView->mapFromGlobal(QCursor::pos())) / (mScale > 0.0f ? mScale : 1.0f);
  x = float(p.x());
  y = float(p.y());
}

void IGraphics::SetMouseCursor(ECursor cursor) {
  if (cursor == mCursor) return;
  mCursor = cursor;
  if (mView) mView->setCursor(cursor == ECursor::Hand ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void IGraphics::EnableMouseOver(bool enable) {
  mMouseOverEnabled = enable;
  if (mView) mView->setMouseTracking(enable);
}

std::string IGraphics::TooltipAt(float x, float y) const {
  if (!mTooltips) return {};
  const IControl* c = GetMouseControl(x, y);
  return c ? c->GetTooltip() : std::string();
}

IControl* IGraphics::GetMouseControl(float x, float y) const {
  // The search runs backwards because the control attached last is drawn on top and must be hit
  // first.
  for (auto it = mControls.rbegin(); it != mControls.rend(); ++it) {
    IControl* c = it->get();
    if (!c->mHidden && !c->mIgnoreMouse && c->IsHit(x, y)) return c;
  }
  return nullptr;
}

// ---------------------------------------------------------------- fonts

bool IGraphics::LoadFont(const char* id, const void* data, size_t size) {
  if (!id) return false;
  // The same bytes are registered with Qt once per process, however often an editor is built.
  static std::map<const void*, QString> registered;
  QString family;
  if (data && size > 0) {
    // The key is the address of the bytes, not their content, so the same font at another address
    // is registered again.
    if (auto it = registered.find(data); it != registered.end()) {
      family = it->second;
    } else {
      const int fontId = QFontDatabase::addApplicationFontFromData(
          QByteArray(static_cast<const char*>(data), static_cast<qsizetype>(size)));
      if (fontId >= 0) {
        const QStringList families = QFontDatabase::applicationFontFamilies(fontId);
        if (!families.isEmpty()) family = families.front();
      }
      // Only a success is remembered; a font that failed is tried again on the next call.
      if (!family.isEmpty()) registered[data] = family;
    }
  }
  if (family.isEmpty()) {
    const QString fallback = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    std::fprintf(stderr, "oblanto: the font \"%s\" could not be loaded; using the system font \"%s\" instead\n", id,
                 fallback.toUtf8().constData());
    // The fallback is stored under the id as well, so HasFont answers true even though this call
    // returns false.
    mFonts[id] = fallback;
    return false;
  }
  mFonts[id] = family;
  QFont tooltipFont(family);
  tooltipFont.setPixelSize(13);
  // The tooltip font is shared by the whole application, so the font loaded last is the one
  // tooltips use.
  QToolTip::setFont(tooltipFont);
  return true;
}

bool IGraphics::HasFont(const char* id) const { return id && mFonts.count(id) != 0; }

QString IGraphics::FontFamily(const char* id) const {
  if (id) {
    if (auto it = mFonts.find(id); it != mFonts.end()) return it->second;
  }
  return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

// ---------------------------------------------------------------- drawing

void IGraphics::FillRect(const IColor& color, const IRECT& r) {
  if (mPainter) mPainter->fillRect(ToQRect(r), ToQColor(color));
}

void IGraphics::FillRoundRect(const IColor& color, const IRECT& r, float radius) {
  if (mPainter) mPainter->fillPath(RoundRectPath(r, radius), ToQColor(color));
}

void IGraphics::DrawRoundRect(const IColor& color, const IRECT& r, float radius, float thickness) {
  if (!mPainter) return;
  QPen pen(ToQColor(color));
  pen.setWidthF(thickness);
  mPainter->strokePath(RoundRectPath(r, radius), pen);
}

void IGraphics::DrawLine(const IColor& color, float x1, float y1, float x2, float y2, float thickness) {
  if (!mPainter) return;
  QPen pen(ToQColor(color));
  pen.setWidthF(thickness);
  // Flat caps end the stroke exactly at the two points; Qt's default square cap would lengthen it
  // by half the thickness at each end.
  pen.setCapStyle(Qt::FlatCap);
  mPainter->setPen(pen);
  mPainter->drawLine(QPointF(x1, y1), QPointF(x2, y2));
}

void IGraphics::FillCircle(const IColor& color, float cx, float cy, float radius) {
  // The negated comparison also turns away a NaN radius.
  if (!mPainter || !(radius > 0.0f)) return;
  mPainter->setPen(Qt::NoPen);
  mPainter->setBrush(ToQColor(color));
  mPainter->drawEllipse(QPointF(cx, cy), radius, radius);
  mPainter->setBrush(Qt::NoBrush);
}

void IGraphics::DrawText(const IText& style, const char* text, const IRECT& r) {
  // A size of zero would make k zero and the divisions by k below meaningless, so it is rejected
  // here.
  if (!mPainter || !text || !*text || !(style.size > 0.0f)) return;
  QFont font(FontFamily(style.font));
  font.setPixelSize(static_cast<int>(kFontLayoutPx));
  font.setHintingPreference(QFont::PreferNoHinting);
  // Size 12.5 gives k = 0.125, so a rectangle 80 units wide is laid out as 640 and shrunk back by
  // the painter's scale.
  const double k = style.size / kFontLayoutPx;
  int flags = Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip;
  flags |= style.align == EAlign::Near ? Qt::AlignLeft : style.align == EAlign::Far ? Qt::AlignRight : Qt::AlignHCenter;
  mPainter->save();
  mPainter->translate(r.L, r.T);
  mPainter->scale(k, k);
  mPainter->setFont(font);
  mPainter->setPen(ToQColor(style.color));
  mPainter->drawText(QRectF(0.0, 0.0, r.W() / k, r.H() / k), flags, QString::fromUtf8(text));
  mPainter->restore();
}

float IGraphics::MeasureText(const IText& style, const char* text) const {
  if (!text || !*text || !(style.size > 0.0f)) return 0.0f;
  QFont font(FontFamily(style.font));
  font.setPixelSize(static_cast<int>(kFontLayoutPx));
  font.setHintingPreference(QFont::PreferNoHinting);
  const QFontMetricsF metrics(font);
  // Uses the same layout size and hinting as DrawText, so measured and drawn widths agree: an
  // advance of 500 at size 12.5 gives 62.5.
  return static_cast<float>(metrics.horizontalAdvance(QString::fromUtf8(text)) * style.size / kFontLayoutPx);
}

void IGraphics::PathMoveTo(float x, float y) { mPath.moveTo(x, y); }
void IGraphics::PathLineTo(float x, float y) { mPath.lineTo(x, y); }
void IGraphics::PathClose() { mPath.closeSubpath(); }

void IGraphics::PathFill(const IColor& color) {
  if (mPainter) mPainter->fillPath(mPath, ToQColor(color));
  // The path is emptied even when there is no painter, so that its points do not join the next
  // shape.
  mPath = QPainterPath();
}

void IGraphics::PatternFill(const IPattern& pattern, const IRECT& r) {
  if (!mPainter) return;
  // The gradient's end points are in surface coordinates, not relative to r. Rectangles filled
  // with the same pattern therefore show parts of one continuous gradient.
  QLinearGradient gradient(QPointF(pattern.x1, pattern.y1), QPointF(pattern.x2, pattern.y2));
  for (int i = 0; i < pattern.nStops; ++i) {
    gradient.setColorAt(pattern.stops[static_cast<size_t>(i)].offset, ToQColor(pattern.stops[static_cast<size_t>(i)].color));
  }
  mPainter->fillRect(ToQRect(r), QBrush(gradient));
}

void IGraphics::DrawBitmap(const IBitmap& bitmap, const IRECT& r) {
  if (!mPainter || !bitmap.IsValid()) return;
  // Source and target take the same smaller size, so the picture is cropped and not stretched: a
  // 300-wide bitmap in a 200-wide rectangle shows its left 200 columns.
  const double w = std::min<double>(r.W(), bitmap.W());
  const double h = std::min<double>(r.H(), bitmap.H());
  if (!(w > 0.0) || !(h > 0.0)) return;
  mPainter->drawImage(QRectF(r.L, r.T, w, h), bitmap.image, QRectF(0.0, 0.0, w, h));
}

// ---------------------------------------------------------------- events

void IGraphics::OnMouseDown(float x, float y, const IMouseMod& mod) {
  // A press on empty ground leaves the capture null, so the drags and the release that follow
  // reach no control.
  mCapture = GetMouseControl(x, y);
  if (mCapture) mCapture->OnMouseDown(x, y, mod);
}

void IGraphics::OnMouseUp(float x, float y, const IMouseMod& mod) {
  IControl* c = mCapture;
  // The capture must be cleared before the OnMouseOver call below, which returns at once while a
  // control is held. That call brings the hover up to date, since hover is frozen during a drag.
  mCapture = nullptr;
  if (c) c->OnMouseUp(x, y, mod);
  if (mMouseOverEnabled) OnMouseOver(x, y, IMouseMod{});
}

void IGraphics::OnMouseDrag(float x, float y, float dX, float dY, const IMouseMod& mod) {
  if (mCapture) mCapture->OnMouseDrag(x, y, dX, dY, mod);
}

void IGraphics::OnMouseDblClick(float x, float y, const IMouseMod& mod) {
  // The second press captures too, so its drags and release reach the same control.
  mCapture = GetMouseControl(x, y);
  if (mCapture) mCapture->OnMouseDblClick(x, y, mod);
}

void IGraphics::OnMouseOver(float x, float y, const IMouseMod& mod) {
  if (!mMouseOverEnabled || mCapture) return;
  IControl* c = GetMouseControl(x, y);
  if (c != mMouseOver) {
    // The old control is left before the new one is entered. In the other order its arrow cursor
    // would overwrite the hand set by the new one.
    if (mMouseOver) mMouseOver->OnMouseOut();
    mMouseOver = c;
  }
  if (c) c->OnMouseOver(x, y, mod);
}

void IGraphics::OnMouseOut() {
  if (mMouseOver) mMouseOver->OnMouseOut();
  mMouseOver = nullptr;
}

void IGraphics::OnMouseWheel(float x, float y, const IMouseMod& mod, float delta) {
  if (IControl* c = GetMouseControl(x, y)) c->OnMouseWheel(x, y, mod, delta);
}

bool IGraphics::OnKeyDown(const IKeyPress& key) {
  const int vk = key.VK;
  if (vk <= 0 || vk >= 256) return false;
  // A repeated down event for a held key is swallowed, so it neither reaches the delegate nor
  // restarts the note. Z and X are not recorded by the note handler, so each further down event
  // shifts again.
  if (mKeyHeldByDelegate[vk] || mKeyHeldNote[vk]) return true;  // already down
  if (mDelegate.OnKeyDown(key)) {
    mKeyHeldByDelegate[vk] = true;
    return true;
  }
  return KeyboardNoteDown(vk);
}

bool IGraphics::OnKeyUp(const IKeyPress& key) {
  const int vk = key.VK;
  if (vk <= 0 || vk >= 256) return false;
  // The release goes to whichever side took the press, whatever the delegate would now say about
  // the key.
  if (mKeyHeldByDelegate[vk]) {
    mKeyHeldByDelegate[vk] = false;
    return mDelegate.OnKeyUp(key);
  }
  return KeyboardNoteUp(vk);
}

void IGraphics::OnFocusLost() {
  for (int vk = 1; vk < 256; ++vk) {
    if (mKeyHeldByDelegate[vk]) {
      mKeyHeldByDelegate[vk] = false;
      mDelegate.OnKeyUp(IKeyPress(vk));
    }
    if (mKeyHeldNote[vk]) KeyboardNoteUp(vk);
  }
}

bool IGraphics::KeyboardNoteDown(int vk) {
  if (vk == 'Z' || vk == 'X') {
    // From base 60, Z gives 48 and X gives 72. At either limit the key is still consumed but the
    // base stays put.
    mKeyOctaveBase = std::clamp(mKeyOctaveBase + (vk == 'Z' ? -12 : 12), kKeyOctaveLowest, kKeyOctaveHighest);
    return true;
  }
  const int semitone = KeySemitone(vk);
  if (semitone < 0) return false;
  const int note = mKeyOctaveBase + semitone;
  // The note itself is stored, not the key's semitone, so that an octave shift while the key is
  // down cannot strand it: A pressed at base 60 and released at base 72 still ends note 60.
  mKeyHeldNote[vk] = note;
  const IMidiMsg msg = IMidiMsg::NoteOn(note, kKeyVelocity);
  mDelegate.SendMidiFromEditor(msg);
  if (mKeyNote) mKeyNote(msg);
  return true;
}

bool IGraphics::KeyboardNoteUp(int vk) {
  if (vk == 'Z' || vk == 'X') return true;
  const int note = mKeyHeldNote[vk];
  // A release with no matching press sends nothing, but a note key still counts as handled.
  if (note == 0) return KeySemitone(vk) >= 0;
  mKeyHeldNote[vk] = 0;
  const IMidiMsg msg = IMidiMsg::NoteOff(note);
  mDelegate.SendMidiFromEditor(msg);
  if (mKeyNote) mKeyNote(msg);
  return true;
}

// ---------------------------------------------------------------- time

void IGraphics::OnIdleTick() {
  IMidiMsg msg;
  // The queue is drained completely on each tick, and every control, hidden ones included, sees
  // each message in arrival order.
  while (mDelegate.PopEchoMidi(msg)) {
    for (auto& c : mControls) c->OnMidi(msg);
  }
  mDelegate.DiscardEchoSysEx();
  // Values are synchronised before the idle callback, so the callback finds the controls up to
  // date.
  SyncParameterValues();
  if (mIdle) mIdle();
}

void IGraphics::SyncParameterValues() {
  for (auto& c : mControls) {
    if (c->mParamIdx == kNoParameter) continue;
    const IParam* param = mDelegate.GetParam(c->mParamIdx);
    if (!param) continue;
    const double v = param->GetNormalized();
    // The small tolerance keeps unchanged values from marking controls dirty, which would cause a
    // repaint after every idle tick.
    if (std::fabs(v - c->mValue) > 1e-9) c->SetValueFromDelegate(v);
  }
}

bool IGraphics::OnFrameTick() {
  if (!mView || !IsDirty()) return false;
  mView->update();
  return true;
}

void IGraphics::Paint(QPainter& painter) {
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter.save();
  // Taken before the UI scale is applied, so that DrawLayered can return to it and place its copy
  // in device pixels.
  mBaseTransform = painter.worldTransform();
  painter.scale(mScale, mScale);
  mPainter = &painter;
  mPath = QPainterPath();
  // A UI scale of 1.5 on a screen with ratio 2 gives 3 device pixels per logical unit.
  const float pixelsPerUnit = mScale * static_cast<float>(painter.device() ? painter.device()->devicePixelRatioF() : 1.0);
  // Flags are cleared first: a control that animates marks itself again while drawing.
  std::vector<char> dirty(mControls.size());
  for (size_t i = 0; i < mControls.size(); ++i) {
    dirty[i] = mControls[i]->mDirty;
    // Hidden controls are cleared too; otherwise they would keep IsDirty true and force endless
    // repaints. Hide(false) marks a control again, so a cached layer is redrawn when its control
    // comes back.
    mControls[i]->mDirty = false;
  }
  for (size_t i = 0; i < mControls.size(); ++i) {
    IControl& c = *mControls[i];
    if (c.mHidden) continue;
    if (c.mDrawCached) {
      DrawLayered(painter, c, dirty[i] != 0, pixelsPerUnit);
    } else {
      c.Draw(*this);
    }
  }
  // From here on the drawing calls find no painter and return, so none can reach one that has
  // ended.
  mPainter = nullptr;
  painter.restore();
  ++mPaintCount;
}

void IGraphics::DrawLayered(QPainter& painter, IControl& c, bool dirty, float pixelsPerUnit) {
  const IRECT r = c.GetRECT();
  Layer& layer = mLayers[&c];
  if (dirty || layer.image.isNull() || !(layer.rect == r) || layer.pixelsPerUnit != pixelsPerUnit) {
    // The layer covers the control's rectangle and a margin for strokes on its edges, and
    // starts on a whole device pixel so that it is copied back without resampling.
    constexpr float kMargin = 2.0f;
    // Rounding outwards keeps the whole margin. At 1.5 pixels per unit, a left edge of 10.5 gives
    // 12.75 and so x0 = 12, and a right edge of 50.5 gives 78.75 and so x1 = 79, for a layer 67
    // pixels wide.
    const int x0 = static_cast<int>(std::floor((r.L - kMargin) * pixelsPerUnit));
    const int y0 = static_cast<int>(std::floor((r.T - kMargin) * pixelsPerUnit));
    const int x1 = static_cast<int>(std::ceil((r.R + kMargin) * pixelsPerUnit));
    const int y1 = static_cast<int>(std::ceil((r.B + kMargin) * pixelsPerUnit));
    if (layer.image.width() != x1 - x0 || layer.image.height() != y1 - y0) {
      layer.image = QImage(std::max(1, x1 - x0), std::max(1, y1 - y0), QImage::Format_ARGB32_Premultiplied);
    }
    // The copy below leaves the screen's ratio on the image. It must be 1 again before painting,
    // or Qt would apply that ratio on top of pixelsPerUnit.
    layer.image.setDevicePixelRatio(1.0);
    // A reused image still holds the previous drawing, which would show through transparent areas.
    layer.image.fill(Qt::transparent);
    QPainter lp(&layer.image);
    lp.setRenderHint(QPainter::Antialiasing, true);
    lp.setRenderHint(QPainter::TextAntialiasing, true);
    lp.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // The shift is set before the scale and so counts in whole device pixels: with x0 = 12, the
    // edge at 10.5 units lands at 15.75 - 12 = 3.75.
    lp.translate(-x0, -y0);
    lp.scale(pixelsPerUnit, pixelsPerUnit);
    // The control draws through this context, so exchanging the painter sends its calls into the
    // layer. The window's painter must be back before the next control draws.
    mPainter = &lp;
    c.Draw(*this);
    mPainter = &painter;
    lp.end();
    layer.rect = r;
    layer.pixelsPerUnit = pixelsPerUnit;
    layer.originX = x0;
    layer.originY = y0;
  }
  // Back in device pixels for a 1:1 copy.
  painter.save();
  painter.setWorldTransform(mBaseTransform);
  const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  // With the screen's ratio on the image, one layer pixel covers one device pixel; at ratio 2, an
  // origin of 25 is drawn at 12.5.
  layer.image.setDevicePixelRatio(dpr);
  // In bands of rows: Qt hands every fill taller than about a hundred rows to its thread
  // pool, which on a busy machine costs more than the copy itself; the pixels are the same.
  for (int y = 0; y < layer.image.height(); y += kBandRows) {
    // The last band takes what is left: 200 rows are copied as 88, 88 and 24.
    const int rows = std::min(kBandRows, layer.image.height() - y);
    painter.drawImage(QPointF(layer.originX / dpr, (layer.originY + y) / dpr), layer.image,
                      QRectF(0, y, layer.image.width(), rows));
  }
  painter.restore();
}

QImage IGraphics::RenderImage(float devicePixelRatio) {
  float dpr = devicePixelRatio;
  // Zero, negative and NaN ratios fall back to the view's own ratio, or to 1 without a window.
  if (!(dpr > 0.0f)) dpr = mView ? float(mView->devicePixelRatioF()) : 1.0f;
  QImage image(static_cast<int>(std::lround(WindowWidth() * dpr)), static_cast<int>(std::lround(WindowHeight() * dpr)),
               QImage::Format_ARGB32_Premultiplied);
  // Paint reads this ratio back from the image when it works out the layers' resolution. A 920 x
  // 520 window at ratio 2 gives 1840 x 1040 pixels.
  image.setDevicePixelRatio(dpr);
  image.fill(Qt::black);
  QPainter painter(&image);
  // This is the same path the window uses, so it also clears the dirty flags and advances the
  // paint count.
  Paint(painter);
  painter.end();
  return image;
}

}  // namespace oblanto::ui
