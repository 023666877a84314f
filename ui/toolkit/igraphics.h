#pragma once

#include <QImage>
#include <QPainterPath>
#include <QTransform>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/framework/imidi_msg.h"
#include "ui/toolkit/editor_delegate.h"
#include "ui/toolkit/ibitmap.h"
#include "ui/toolkit/igraphics_view.h"
#include "ui/toolkit/icontrol.h"
#include "ui/toolkit/igraphics_types.h"
#include "ui/toolkit/ui_clock.h"

class QPainter;
class QImage;
class QWidget;

namespace oblanto::ui {


// The drawing context: a logical surface (920 x 520 for the editor) scaled as a whole by the
// UI scale (and by the screen's device-pixel ratio, which Qt applies). It owns the controls in
// attach order, which is drawing order; the mouse goes to the topmost visible control that
// takes it. It redraws at up to 60 frames per second, and only when a control is dirty, and
// runs the idle callback every 20 ms.
class IGraphics {
 public:
  static constexpr int kIdleIntervalMs = 20;
  static constexpr int kFrameIntervalMs = 16;  // about 60 frames per second

  IGraphics(EditorDelegate& delegate, int width, int height, float scale = 1.0f);
  ~IGraphics();
  IGraphics(const IGraphics&) = delete;
  IGraphics& operator=(const IGraphics&) = delete;

  // ---- controls ----
  // Takes ownership; the control then shows its parameter's current value.
  IControl* AttachControl(std::unique_ptr<IControl> control, int tag = kNoTag);
  void AttachPanelBackground(const IPattern& pattern);
  IControl* GetControlWithTag(int tag) const noexcept;
  int NControls() const noexcept { return static_cast<int>(mControls.size()); }
  IControl* GetControl(int index) const noexcept;
  void SetAllControlsDirty();
  bool IsDirty() const noexcept;

  // ---- surface ----
  int Width() const noexcept { return mWidth; }
  int Height() const noexcept { return mHeight; }
  float GetDrawScale() const noexcept { return mScale; }
  // The surface's size in device-independent pixels.
  int WindowWidth() const noexcept;
  int WindowHeight() const noexcept;
  // Logical size unchanged; the window takes width x height times scale, and with
  // resizeHost the host window is asked to take that size too.
  void Resize(int width, int height, float scale, bool resizeHost);
  void SetHostResizeCallback(std::function<void(int, int)> callback) { mHostResize = std::move(callback); }
  bool WindowIsOpen() const noexcept { return mView != nullptr; }

  // The widget that shows the surface, made on demand inside parent.
  QWidget* OpenWindow(QWidget* parent);
  QWidget* GetWindow() const noexcept;
  // The idle and frame timers run while the window is open; test hosts stop them and drive
  // OnIdleTick and OnFrameTick themselves.
  void SetTimersRunning(bool running);

  // ---- time and pointer ----
  void SetClock(UiClock* clock) noexcept { mClock = clock ? clock : &mSteadyClock; }
  double Now() noexcept { return mClock->nowSeconds(); }
  // The pointer's position in logical units (the window's own pointer unless a source is set).
  void GetMouse(float& x, float& y) const;
  void SetPointerSource(std::function<void(float&, float&)> source) { mPointerSource = std::move(source); }
  void SetMouseCursor(ECursor cursor);
  ECursor GetMouseCursor() const noexcept { return mCursor; }

  void EnableMouseOver(bool enable);
  void EnableTooltips(bool enable) noexcept { mTooltips = enable; }
  bool TooltipsEnabled() const noexcept { return mTooltips; }
  // The tooltip of the control under (x, y), or empty.
  std::string TooltipAt(float x, float y) const;

  // ---- resources ----
  // Registers a TrueType font held in memory under id; on failure the system font stands in
  // for id and a warning goes to the diagnostic output. Returns whether the font was taken.
  bool LoadFont(const char* id, const void* data, size_t size);
  bool HasFont(const char* id) const;
  IBitmap LoadBitmap(const void* data, size_t size, const char* name) const { return DecodeBitmap(data, size, name); }

  // ---- drawing, in logical units, valid inside a control's Draw ----
  void FillRect(const IColor& color, const IRECT& r);
  void FillRoundRect(const IColor& color, const IRECT& r, float radius);
  void DrawRoundRect(const IColor& color, const IRECT& r, float radius, float thickness);
  void DrawLine(const IColor& color, float x1, float y1, float x2, float y2, float thickness);
  void FillCircle(const IColor& color, float cx, float cy, float radius);
  // Vertically centred in r, aligned as the style says; an empty text draws nothing.
  void DrawText(const IText& style, const char* text, const IRECT& r);
  float MeasureText(const IText& style, const char* text) const;
  void PathMoveTo(float x, float y);
  void PathLineTo(float x, float y);
  void PathClose();
  void PathFill(const IColor& color);
  void PatternFill(const IPattern& pattern, const IRECT& r);
  // 1:1 from r's top-left corner, clipped to r.
  void DrawBitmap(const IBitmap& bitmap, const IRECT& r);

  // ---- what the window (or a test host) delivers, in logical units ----
  void OnMouseDown(float x, float y, const IMouseMod& mod);
  void OnMouseUp(float x, float y, const IMouseMod& mod);
  void OnMouseDrag(float x, float y, float dX, float dY, const IMouseMod& mod);
  void OnMouseDblClick(float x, float y, const IMouseMod& mod);
  // The pointer moved with no button held.
  void OnMouseOver(float x, float y, const IMouseMod& mod);
  void OnMouseOut();
  void OnMouseWheel(float x, float y, const IMouseMod& mod, float delta);
  bool OnKeyDown(const IKeyPress& key);
  bool OnKeyUp(const IKeyPress& key);
  // The window lost the keyboard: every key still held is released.
  void OnFocusLost();

  // Every 20 ms: the echoed device MIDI goes to the controls, parameter values that changed
  // elsewhere are shown, then the idle callback runs.
  void OnIdleTick();
  void SetIdleCallback(std::function<void()> callback) { mIdle = std::move(callback); }
  // Every frame: asks the window to redraw if a control is dirty. Returns whether it did.
  bool OnFrameTick();

  // Draws every visible control in attach order and clears the dirty flags.
  void Paint(QPainter& painter);
  // A full redraw into an image of the window's size in device pixels.
  QImage RenderImage(float devicePixelRatio = 0.0f);
  uint64_t PaintCount() const noexcept { return mPaintCount; }

  // ---- the computer-keyboard note handler ----
  // Letters of the two rows play notes (A is C of the current octave, Z and X shift it);
  // each message is sent to the instrument and handed to the callback.
  void SetKeyboardNoteCallback(std::function<void(const IMidiMsg&)> callback) { mKeyNote = std::move(callback); }
  int KeyboardOctaveBase() const noexcept { return mKeyOctaveBase; }

  // ---- the instrument ----
  EditorDelegate& Delegate() noexcept { return mDelegate; }
  const IParam* GetDelegateParam(int paramIdx) const { return mDelegate.GetParam(paramIdx); }
  void SendParameterValueFromUI(int paramIdx, double normalized) {
    mDelegate.SendParameterValueFromUI(paramIdx, normalized);
  }
  void SendMidiFromUI(const IMidiMsg& msg) { mDelegate.SendMidiFromEditor(msg); }

 private:
  IControl* GetMouseControl(float x, float y) const;
  void SyncParameterValues();
  QString FontFamily(const char* id) const;
  bool KeyboardNoteDown(int vk);
  bool KeyboardNoteUp(int vk);

  EditorDelegate& mDelegate;
  int mWidth, mHeight;
  float mScale;
  std::vector<std::unique_ptr<IControl>> mControls;
  IControl* mCapture = nullptr;    // the control pressed, until the release
  IControl* mMouseOver = nullptr;  // the control under the pointer
  bool mMouseOverEnabled = false;
  bool mTooltips = false;
  ECursor mCursor = ECursor::Arrow;
  std::function<void(int, int)> mHostResize;
  std::function<void()> mIdle;
  std::function<void(float&, float&)> mPointerSource;
  std::function<void(const IMidiMsg&)> mKeyNote;
  SteadyUiClock mSteadyClock;
  UiClock* mClock = &mSteadyClock;
  QPointer<GraphicsView> mView;  // deleted with this context (or earlier by its Qt parent)
  struct Layer {
    QImage image;
    IRECT rect;
    float pixelsPerUnit = 0.0f;
    int originX = 0, originY = 0;  // device pixel of the layer's top-left corner
  };
  void DrawLayered(QPainter& painter, IControl& c, bool dirty, float pixelsPerUnit);
  std::map<const IControl*, Layer> mLayers;
  QTransform mBaseTransform;  // the painter's own transform, under the scale
  QPainter* mPainter = nullptr;   // set while painting
  QPainterPath mPath;
  std::map<std::string, QString> mFonts;
  uint64_t mPaintCount = 0;
  // Computer keyboard: the note each held key started (0 none), the keys the instrument took.
  int mKeyOctaveBase = 60;
  int mKeyHeldNote[256] = {};
  bool mKeyHeldByDelegate[256] = {};
};

}  // namespace oblanto::ui
