#pragma once

#include <string>

#include "core/framework/imidi_msg.h"
#include "core/framework/iparam.h"
#include "ui/toolkit/igraphics_types.h"

namespace oblanto::ui {

class IGraphics;

// Base of every control on the drawing surface: a drawing and hit rectangle (always set
// together here), a tag, hidden and ignore-mouse flags, a hover flag, a dirty flag, a
// normalized value 0..1 and, optionally, the parameter it is bound to.
class IControl {
 public:
  explicit IControl(const IRECT& bounds, int paramIdx = kNoParameter);
  virtual ~IControl() = default;
  IControl(const IControl&) = delete;
  IControl& operator=(const IControl&) = delete;

  // Hooks.
  virtual void Draw(IGraphics& g) = 0;
  virtual void OnMouseDown(float x, float y, const IMouseMod& mod) { (void)x, (void)y, (void)mod; }
  virtual void OnMouseUp(float x, float y, const IMouseMod& mod) { (void)x, (void)y, (void)mod; }
  virtual void OnMouseDrag(float x, float y, float dX, float dY, const IMouseMod& mod) {
    (void)x, (void)y, (void)dX, (void)dY, (void)mod;
  }
  // A control bound to a parameter resets it to its default; any other control takes the
  // second click of a double-click as a press.
  virtual void OnMouseDblClick(float x, float y, const IMouseMod& mod);
  // Sets the hover flag (marking dirty when it changes) and, for a control that asks for it,
  // the hand pointer.
  virtual void OnMouseOver(float x, float y, const IMouseMod& mod);
  // Clears the hover flag (marking dirty when it changes); the hand pointer goes back to the arrow.
  virtual void OnMouseOut();
  virtual void OnMouseWheel(float x, float y, const IMouseMod& mod, float d) { (void)x, (void)y, (void)mod, (void)d; }
  virtual void OnResize() {}
  // A device MIDI message echoed to the editor.
  virtual void OnMidi(const IMidiMsg& msg) { (void)msg; }

  const IRECT& GetRECT() const noexcept { return mRECT; }
  const IRECT& GetTargetRECT() const noexcept { return mTargetRECT; }
  // Moves the control: drawing and hit rectangle together; clears the hover flag and calls
  // the resize hook.
  void SetTargetAndDrawRECTs(const IRECT& r);
  // Inside the hit rectangle: left and top edges included, right and bottom excluded.
  bool IsHit(float x, float y) const noexcept { return mTargetRECT.Contains(x, y); }

  int GetTag() const noexcept { return mTag; }
  bool IsHidden() const noexcept { return mHidden; }
  void Hide(bool hide);
  bool GetIgnoreMouse() const noexcept { return mIgnoreMouse; }
  void SetIgnoreMouse(bool ignore) noexcept { mIgnoreMouse = ignore; }
  bool GetMouseIsOver() const noexcept { return mMouseIsOver; }
  // The pointer becomes a hand while it is over the control.
  void SetHandCursorOnHover(bool hand) noexcept { mHandOnHover = hand; }
  // A costly control that changes seldom is drawn once into a layer of its own and the layer
  // is reused until the control is marked dirty (or moved, or the scale changes).
  void SetDrawCached(bool cached) noexcept { mDrawCached = cached; }
  bool IsDrawCached() const noexcept { return mDrawCached; }

  // Marks the control for the next frame; with notify, a control bound to a parameter sends
  // its value to the instrument.
  void SetDirty(bool notify);
  bool IsDirty() const noexcept { return mDirty; }
  void ClearDirty() noexcept { mDirty = false; }

  double GetValue() const noexcept { return mValue; }
  // Clamped to 0..1; no notification.
  void SetValue(double value) noexcept;
  // Set, then mark dirty with notification.
  void SetValueFromUserInput(double value);
  // A value that changed elsewhere (a preset, the host): shown, not sent back.
  void SetValueFromDelegate(double value);
  int GetParamIdx() const noexcept { return mParamIdx; }
  // The bound parameter, or null (also before the control is attached).
  const IParam* GetParam() const;

  void SetTooltip(const char* text) { mTooltip = text ? text : ""; }
  const std::string& GetTooltip() const noexcept { return mTooltip; }

  IGraphics* GetUI() const noexcept { return mGraphics; }

 private:
  friend class IGraphics;
  IRECT mRECT, mTargetRECT;
  int mTag = kNoTag;
  int mParamIdx = kNoParameter;
  bool mHidden = false;
  bool mIgnoreMouse = false;
  bool mMouseIsOver = false;
  bool mHandOnHover = false;
  bool mDrawCached = false;
  bool mDirty = true;
  double mValue = 0.0;
  std::string mTooltip;
  IGraphics* mGraphics = nullptr;
};

// A full-surface background filled with a pattern; takes no mouse.
class IPanelControl final : public IControl {
 public:
  IPanelControl(const IRECT& bounds, const IPattern& pattern);
  void Draw(IGraphics& g) override;

 private:
  IPattern mPattern;
};

}  // namespace oblanto::ui
