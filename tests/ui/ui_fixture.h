#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>
#include <cmath>
#include <memory>
#include <vector>

#include "core/oblanto_miravelle.h"
#include "ui/editor.h"
#include "ui/theme_palette.h"
#include "ui/toolkit/editor_delegate.h"
#include "ui/toolkit/igraphics.h"

// Test hosts for the editor: an instrument without background threads, a delegate that
// forwards to it and records every parameter value the editor sends, a manual clock, a
// pointer the test moves, and real Qt mouse events delivered to the drawing widget.
namespace oblanto::testing {

using namespace oblanto::ui;

// Forwards everything to the instrument and records the parameter sends, in order, with the
// plain value the parameter took.
class RecordingDelegate final : public EditorDelegate {
 public:
  explicit RecordingDelegate(OblantoMiravelle& plug) : mPlug(plug), mInner(plug) {}
  struct Send {
    int paramIdx;
    double plain;
  };
  const IParam* GetParam(int paramIdx) const override { return mInner.GetParam(paramIdx); }
  void SendParameterValueFromUI(int paramIdx, double normalized) override {
    mInner.SendParameterValueFromUI(paramIdx, normalized);
    if (const IParam* p = mInner.GetParam(paramIdx)) sends.push_back({paramIdx, p->Value()});
  }
  void SendMidiFromEditor(const IMidiMsg& msg) override { mInner.SendMidiFromEditor(msg); }
  bool PopEchoMidi(IMidiMsg& msg) override { return mInner.PopEchoMidi(msg); }
  void DiscardEchoSysEx() override { mInner.DiscardEchoSysEx(); }
  bool OnKeyDown(const IKeyPress& key) override { return mInner.OnKeyDown(key); }
  bool OnKeyUp(const IKeyPress& key) override { return mInner.OnKeyUp(key); }
  double GetSampleRate() const override { return mInner.GetSampleRate(); }

  std::vector<Send> sends;

 private:
  OblantoMiravelle& mPlug;
  PlugEditorDelegate mInner;
};

// Real mouse events for a widget showing a surface at `scale`; positions in logical units.
class MouseDriver {
 public:
  void Attach(QWidget* widget, float scale) {
    mWidget = widget;
    mScale = scale;
  }
  void Press(float x, float y, Qt::KeyboardModifiers mods = {}) {
    mButtons = Qt::LeftButton;
    Send(QEvent::MouseButtonPress, x, y, Qt::LeftButton, mods);
  }
  void Release(float x, float y, Qt::KeyboardModifiers mods = {}) {
    mButtons = Qt::NoButton;
    Send(QEvent::MouseButtonRelease, x, y, Qt::LeftButton, mods);
  }
  // A drag while the button is held, a hover otherwise.
  void Move(float x, float y, Qt::KeyboardModifiers mods = {}) { Send(QEvent::MouseMove, x, y, Qt::NoButton, mods); }
  void Click(float x, float y) {
    Press(x, y);
    Release(x, y);
  }
  void DoubleClick(float x, float y) {
    Press(x, y);
    Release(x, y);
    mButtons = Qt::LeftButton;
    Send(QEvent::MouseButtonDblClick, x, y, Qt::LeftButton, {});
    Release(x, y);
  }
  void Wheel(float x, float y, int notches, Qt::KeyboardModifiers mods = {}) {
    const QPointF p(x * mScale, y * mScale);
    QWheelEvent e(p, mWidget->mapToGlobal(p), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, mods,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(mWidget, &e);
  }
  void Leave() {
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(mWidget, &e);
  }

 private:
  void Send(QEvent::Type type, float x, float y, Qt::MouseButton button, Qt::KeyboardModifiers mods) {
    const QPointF p(x * mScale, y * mScale);
    QMouseEvent e(type, p, mWidget->mapToGlobal(p), button, mButtons, mods);
    QApplication::sendEvent(mWidget, &e);
  }
  QWidget* mWidget = nullptr;
  float mScale = 1.0f;
  Qt::MouseButtons mButtons = Qt::NoButton;
};

// A premultiplied pixel of an image as (a, r, g, b) of the un-premultiplied colour.
inline IColor PixelAt(const QImage& image, int x, int y) {
  const QColor c = image.pixelColor(x, y);
  return {c.alpha(), c.red(), c.green(), c.blue()};
}

// c drawn with its alpha over an opaque background.
inline IColor Over(const IColor& c, const IColor& bg) {
  auto ch = [&](int s, int d) { return static_cast<int>(std::lround(s * c.A / 255.0 + d * (1.0 - c.A / 255.0))); };
  return {255, ch(c.R, bg.R), ch(c.G, bg.G), ch(c.B, bg.B)};
}

inline bool Near(const IColor& a, const IColor& b, int tolerance) {
  return std::abs(a.R - b.R) <= tolerance && std::abs(a.G - b.G) <= tolerance && std::abs(a.B - b.B) <= tolerance;
}

inline std::string ToString(const IColor& c) {
  return "(" + std::to_string(c.A) + ", " + std::to_string(c.R) + ", " + std::to_string(c.G) + ", " +
         std::to_string(c.B) + ")";
}

// The whole editor on an instrument.
class EditorFixture : public ::testing::Test {
 protected:
  EditorFixture() : plug(std::make_unique<OblantoMiravelle>(SynthEngine::Threads::None)), delegate(*plug) {}

  void Build(const EditorAssets& assets = EditorAssets::Embedded()) {
    editor.reset();
    graphics.reset();
    graphics = std::make_unique<IGraphics>(delegate, Editor::kWidth, Editor::kHeight, plug->editorUiState().uiScale);
    graphics->SetClock(&clock);
    graphics->SetPointerSource([this](float& x, float& y) {
      x = pointerX;
      y = pointerY;
    });
    graphics->SetHostResizeCallback([this](int w, int h) { hostResizes.push_back({w, h}); });
    editor = std::make_unique<Editor>(*plug, *graphics, assets);
    graphics->SetIdleCallback([this] { editor->OnEditorIdle(); });
    view = graphics->OpenWindow(nullptr);
    editor->BuildEditor();
    mouse.Attach(view, graphics->GetDrawScale());
  }

  // Idle ticks 20 ms apart on the manual clock.
  void Idle(int ticks = 1) {
    for (int i = 0; i < ticks; ++i) {
      clock.advance(0.02);
      graphics->OnIdleTick();
    }
  }

  std::vector<IMidiMsg> DrainMidi() {
    std::vector<IMidiMsg> out;
    IMidiMsg m;
    while (plug->EditorMidiQueue().pop(m)) out.push_back(m);
    return out;
  }

  // Brings the items of a drop-up menu on screen, as a user would before using them.
  void OpenFunctionMenu() { OpenMenu(plug->editorUiState().functionMenu, 28); }
  void OpenSettingsMenu() { OpenMenu(plug->editorUiState().settingsMenu, 25); }
  void OpenMenu(const UiAnimation& menu, int buttonTag) {
    if (menu.to > 0.5f && !menu.running) return;
    const IRECT r = Control(buttonTag)->GetRECT();
    mouse.Click(r.MW(), r.MH());
    Idle(14);
    ASSERT_FALSE(menu.running);
    ASSERT_FLOAT_EQ(menu.value, 1.0f);  // 0.28 s: the menu has opened and shows its items
  }

  IControl* Control(int tag) const { return graphics->GetControlWithTag(tag); }
  template <typename T>
  T* ControlAs(int tag) const {
    return dynamic_cast<T*>(graphics->GetControlWithTag(tag));
  }
  double PlainValue(int paramIdx) const { return plug->GetParam(paramIdx)->Value(); }
  QImage Render() { return graphics->RenderImage(1.0f); }

  std::unique_ptr<OblantoMiravelle> plug;
  RecordingDelegate delegate;
  ManualUiClock clock;
  float pointerX = 0.0f, pointerY = 0.0f;
  std::vector<std::pair<int, int>> hostResizes;
  std::unique_ptr<IGraphics> graphics;
  std::unique_ptr<Editor> editor;
  QWidget* view = nullptr;
  MouseDriver mouse;
};

// A bare drawing surface with a few controls on a black background.
class SurfaceFixture : public ::testing::Test {
 protected:
  SurfaceFixture()
      : plug(std::make_unique<OblantoMiravelle>(SynthEngine::Threads::None)), delegate(*plug),
        graphics(delegate, 920, 520, 1.0f) {
    graphics.LoadFont(kFontId, EditorAssets::Embedded().font, EditorAssets::Embedded().fontSize);
    IPattern black = IPattern::CreateLinearGradient(0, 0, 0, 520);
    black.AddStop(IColor(255, 0, 0, 0), 0.0f);
    black.AddStop(IColor(255, 0, 0, 0), 1.0f);
    graphics.AttachPanelBackground(black);
    graphics.EnableMouseOver(true);
    view = graphics.OpenWindow(nullptr);
    mouse.Attach(view, 1.0f);
  }

  template <typename T, typename... Args>
  T* Attach(int tag, Args&&... args) {
    return static_cast<T*>(graphics.AttachControl(std::make_unique<T>(std::forward<Args>(args)...), tag));
  }
  std::vector<IMidiMsg> DrainMidi() {
    std::vector<IMidiMsg> out;
    IMidiMsg m;
    while (plug->EditorMidiQueue().pop(m)) out.push_back(m);
    return out;
  }

  ThemePalette palette = kSoloPalette;
  std::unique_ptr<OblantoMiravelle> plug;
  RecordingDelegate delegate;
  IGraphics graphics;
  QWidget* view = nullptr;
  MouseDriver mouse;
};

}  // namespace oblanto::testing
