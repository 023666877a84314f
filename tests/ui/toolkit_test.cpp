/*
 * Tests the drawing surface under the editor with small controls of its own: which control gets
 * the mouse, when a repaint is due, and how pictures, text and window scale come out. Controls are
 * attached in order, later ones lying on top, and simulated mouse events or frame ticks then act
 * on them. Rendering clears the dirty state, so the repaint tests render once first to start from
 * a known point. The last two tests build their own surface, because they load fonts or resize the
 * window themselves.
 */
#include <QFontDatabase>
#include <QImage>
#include <QRawFont>

#include "ui/click_catcher_control.h"
#include "ui/styled_button.h"
#include "ui_fixture.h"

namespace oblanto::testing {
namespace {

// A control that counts what reaches it.
class Probe final : public IControl {
 public:
  explicit Probe(const IRECT& r) : IControl(r) {}
  void Draw(IGraphics&) override { ++draws; }
  void OnMouseDown(float, float, const IMouseMod&) override { ++downs; }
  void OnMouseUp(float, float, const IMouseMod&) override { ++ups; }
  void OnMouseDrag(float x, float, float, float, const IMouseMod&) override { lastDragX = x; }
  int draws = 0, downs = 0, ups = 0;
  // Starts at a value no drag in these tests delivers, so an untouched probe can be told from a
  // dragged one.
  float lastDragX = -1.0f;
};

using ToolkitTest = SurfaceFixture;

TEST_F(ToolkitTest, TheMouseGoesToTheTopmostVisibleControlThatTakesIt) {
  // The two rectangles overlap from 150 to 200 on both axes; the clicks at 160, 160 land in that
  // shared square.
  Probe* below = Attach<Probe>(1, IRECT(100, 100, 200, 200));
  Probe* above = Attach<Probe>(2, IRECT(150, 150, 250, 250));

  mouse.Click(160, 160);  // both are under the pointer: the later one gets it
  EXPECT_EQ(above->downs, 1);
  EXPECT_EQ(below->downs, 0);

  above->Hide(true);
  mouse.Click(160, 160);
  EXPECT_EQ(below->downs, 1);

  above->Hide(false);
  // A visible control that ignores the mouse must let the click through to the one below, just as
  // a hidden one does.
  above->SetIgnoreMouse(true);
  mouse.Click(160, 160);
  EXPECT_EQ(below->downs, 2);
  EXPECT_EQ(above->downs, 1);

  // Edges: left and top inside, right and bottom outside.
  mouse.Click(100, 100);
  EXPECT_EQ(below->downs, 3);
  mouse.Click(200, 120);
  mouse.Click(120, 200);
  EXPECT_EQ(below->downs, 3);
  EXPECT_EQ(graphics.GetControlWithTag(1), below);
  // An unknown tag yields null, so callers have to check the result before using it.
  EXPECT_EQ(graphics.GetControlWithTag(99), nullptr);
}

TEST_F(ToolkitTest, APressedControlGetsTheDragAndTheReleaseEvenOutsideIt) {
  Probe* probe = Attach<Probe>(1, IRECT(100, 100, 200, 200));
  mouse.Press(150, 150);
  mouse.Move(700, 400);
  // The press at 150, 150 captured the probe. Drag and release go to it until the button is up,
  // though 700, 400 lies far outside its rectangle.
  mouse.Release(700, 400);
  EXPECT_FLOAT_EQ(probe->lastDragX, 700.0f);
  EXPECT_EQ(probe->ups, 1);
  // Clicks and drags on nothing reach nobody and break nothing.
  mouse.Press(600, 300);
  // This move passes over the probe while the button is held, yet the press began on empty space,
  // so the probe must not pick up the gesture halfway.
  mouse.Move(150, 150);
  mouse.Release(150, 150);
  EXPECT_EQ(probe->downs, 1);
  EXPECT_EQ(probe->ups, 1);
}

TEST_F(ToolkitTest, HoverSetsTheFlagAndThePointerShapeAndMarksDirtyOnlyOnChange) {
  auto* button = Attach<StyledButton>(1, IRECT(100, 100, 240, 128), &palette, "延音踏板", 10.0f);
  // Drawing once clears the dirty state left by attaching the button; without it the hover check
  // below would pass for the wrong reason.
  graphics.RenderImage(1.0f);
  EXPECT_FALSE(graphics.IsDirty());

  mouse.Move(120, 110);
  EXPECT_TRUE(button->GetMouseIsOver());
  EXPECT_EQ(graphics.GetMouseCursor(), ECursor::Hand);
  EXPECT_TRUE(graphics.IsDirty());
  graphics.RenderImage(1.0f);
  mouse.Move(125, 112);  // still over it: nothing changes
  EXPECT_FALSE(graphics.IsDirty());

  mouse.Move(400, 300);
  EXPECT_FALSE(button->GetMouseIsOver());
  EXPECT_EQ(graphics.GetMouseCursor(), ECursor::Arrow);
  EXPECT_TRUE(graphics.IsDirty());

  mouse.Move(120, 110);
  // Leaving the window has to end the hover by itself, since no further move arrives to do it.
  mouse.Leave();
  EXPECT_FALSE(button->GetMouseIsOver());
}

TEST_F(ToolkitTest, AFrameWithNothingDirtyDrawsNothing) {
  Probe* probe = Attach<Probe>(1, IRECT(100, 100, 200, 200));
  view->show();
  QApplication::processEvents();  // the first paint of a shown window
  graphics.RenderImage(1.0f);
  // Both counters are read only after the window's first paint has been processed, as that paint
  // comes from showing the window and not from a dirty control.
  const uint64_t paints = graphics.PaintCount();
  const int draws = probe->draws;
  for (int i = 0; i < 50; ++i) EXPECT_FALSE(graphics.OnFrameTick());
  QApplication::processEvents();
  EXPECT_EQ(graphics.PaintCount(), paints);
  EXPECT_EQ(probe->draws, draws);

  // The argument false does not mean clean: the control is still marked for drawing, and the next
  // tick reports it.
  probe->SetDirty(false);
  EXPECT_TRUE(graphics.OnFrameTick());
  graphics.RenderImage(1.0f);
  EXPECT_EQ(probe->draws, draws + 1);
  // The render has used up the mark, so one SetDirty costs one redraw.
  EXPECT_FALSE(graphics.OnFrameTick());
  view->hide();
}

TEST_F(ToolkitTest, APictureIsDrawnOneToOneAndClippedToItsRectangle) {
  // Every pixel of the picture tells where it came from.
  QImage picture(300, 200, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < 200; ++y) {
    // Red holds the column modulo 256 and green the row, so each output pixel names its source
    // pixel.
    for (int x = 0; x < 300; ++x) picture.setPixelColor(x, y, QColor(x % 256, y, 200));
  }
  struct PictureControl final : IControl {
    PictureControl(const IRECT& r, IBitmap b) : IControl(r), bitmap(std::move(b)) {}
    void Draw(IGraphics& g) override { g.DrawBitmap(bitmap, GetRECT()); }
    IBitmap bitmap;
  };
  // The rectangle is 150 x 100 while the picture is 300 x 200. Drawn one to one, the corner 249,
  // 149 shows source pixel 149, 99; a picture scaled to fit would show one near 298, 198.
  Attach<PictureControl>(1, IRECT(100, 50, 250, 150), IBitmap{picture, "test"});
  const QImage out = graphics.RenderImage(1.0f);
  for (auto [x, y] : {std::pair{100, 50}, {101, 51}, {180, 120}, {249, 149}}) {
    const IColor c = PixelAt(out, x, y);
    EXPECT_TRUE(Near(c, IColor(255, (x - 100) % 256, y - 50, 200), 1)) << x << "," << y << " " << ToString(c);
  }
  // These points lie just outside the rectangle, or, like 300, 200, where the unclipped picture
  // would reach; all must keep the black ground.
  for (auto [x, y] : {std::pair{250, 100}, {180, 150}, {99, 100}, {300, 200}}) {
    EXPECT_TRUE(Near(PixelAt(out, x, y), IColor(255, 0, 0, 0), 0)) << x << "," << y;
  }
}

TEST_F(ToolkitTest, TheEmbeddedFontIsRegisteredAsYozaiAndInksTheCaptions) {
  ASSERT_TRUE(graphics.HasFont(kFontId));
  const EditorAssets assets = EditorAssets::Embedded();
  // The font is opened straight from its bytes, so a substitute from the system cannot supply the
  // missing characters.
  const QRawFont raw(QByteArray(static_cast<const char*>(assets.font), static_cast<qsizetype>(assets.fontSize)), 14.0);
  ASSERT_TRUE(raw.isValid());
  EXPECT_EQ(raw.familyName(), QString("Yozai"));
  for (QChar ch : QString::fromUtf8("延音踏板岚汐澄辉")) EXPECT_TRUE(raw.supportsCharacter(ch)) << int(ch.unicode());

  struct TextControl final : IControl {
    using IControl::IControl;
    void Draw(IGraphics& g) override {
      g.DrawText(IText(28.0f, IColor(255, 255, 255, 255), kFontId, EAlign::Near), "延", GetRECT());
    }
  };
  Attach<TextControl>(1, IRECT(100, 100, 140, 140));
  const QImage out = graphics.RenderImage(1.0f);
  int inked = 0;
  for (int y = 100; y < 140; ++y) {
    // Counts bright pixels among the 1600 of the box; the two bounds below reject both an empty
    // box and one that is mostly filled.
    for (int x = 100; x < 140; ++x) inked += PixelAt(out, x, y).R > 128;
  }
  EXPECT_GT(inked, 60);  // the strokes of one 28-unit glyph
  EXPECT_LT(inked, 900);
}

TEST(ToolkitFonts, AMissingFontFallsBackToTheSystemFontWithAWarning) {
  auto plug = std::make_unique<OblantoMiravelle>(SynthEngine::Threads::None);
  RecordingDelegate delegate(*plug);
  IGraphics graphics(delegate, 920, 520);
  ::testing::internal::CaptureStderr();
  const bool taken = graphics.LoadFont("Yozai", nullptr, 0);
  const char garbage[] = "not a font at all";
  const bool takenGarbage = graphics.LoadFont("Other", garbage, sizeof garbage);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(taken);
  EXPECT_FALSE(takenGarbage);
  EXPECT_NE(err.find("\"Yozai\" could not be loaded"), std::string::npos) << err;
  EXPECT_NE(err.find("\"Other\" could not be loaded"), std::string::npos) << err;
  // Text is still measured and drawn with the stand-in.
  EXPECT_GT(graphics.MeasureText(IText(14.0f, IColor(), "Yozai"), "Oblanto"), 20.0f);
}

TEST(ToolkitScale, ResizingKeepsTheLogicalSurfaceAndScalesTheWindow) {
  auto plug = std::make_unique<OblantoMiravelle>(SynthEngine::Threads::None);
  RecordingDelegate delegate(*plug);
  IGraphics graphics(delegate, 920, 520);
  std::vector<std::pair<int, int>> host;
  graphics.SetHostResizeCallback([&](int w, int h) { host.push_back({w, h}); });
  QWidget* view = graphics.OpenWindow(nullptr);
  // The last argument decides whether the host is told: with false the window grows to 920 * 1.25
  // = 1150 by 650 and the callback stays silent.
  graphics.Resize(920, 520, 1.25f, false);
  EXPECT_EQ(view->width(), 1150);
  EXPECT_EQ(view->height(), 650);
  EXPECT_TRUE(host.empty());
  graphics.Resize(920, 520, 2.0f, true);
  // The logical width stays 920 at every scale, so control rectangles need no change when the
  // window is resized.
  EXPECT_EQ(graphics.Width(), 920);
  EXPECT_EQ(view->size(), QSize(1840, 1040));
  ASSERT_EQ(host.size(), 1u);
  EXPECT_EQ(host[0], std::make_pair(1840, 1040));
  const QImage image = graphics.RenderImage(1.0f);
  EXPECT_EQ(image.size(), QSize(1840, 1040));
  // The window scale and the screen's pixel ratio multiply: 920 * 2 * 2 = 3680 and 520 * 2 * 2 =
  // 2080.
  EXPECT_EQ(graphics.RenderImage(2.0f).size(), QSize(3680, 2080));  // a 2x screen
}

}  // namespace
}  // namespace oblanto::testing
