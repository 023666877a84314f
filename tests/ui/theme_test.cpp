#include <QImage>
#include <QRawFont>

#include "ui/glass_keyboard_control.h"
#include "ui/styled_button.h"
#include "ui/theme_panel_control.h"
#include "ui/ui_tag.h"
#include "ui_fixture.h"

namespace oblanto::testing {
namespace {

using ThemeTest = EditorFixture;

// A point of the backdrop that no control covers while the panel is folded.
constexpr int kOpenX = 600, kOpenY = 250;
// Luminance steps between a white key's outline and the picture just inside the key.
constexpr double kMinimumOutlineContrast = 20.0;

TEST_F(ThemeTest, TheBackdropIsThePictureAndTheSoftenedOneWhenBlurred) {
  plug->editorUiState().panel = UiAnimation{0.0f, 0.0f, 0.0f, 0.0, false};
  Build();
  ASSERT_TRUE(editor->HeroImage().IsValid());
  ASSERT_TRUE(editor->BlurImage().IsValid());
  EXPECT_EQ(editor->HeroImage().W(), 920);
  EXPECT_EQ(editor->HeroImage().H(), 540);
  const QImage sharp = Render();
  for (auto [x, y] : {std::pair{kOpenX, kOpenY}, {300, 230}, {880, 300}}) {
    EXPECT_TRUE(Near(PixelAt(sharp, x, y), PixelAt(editor->HeroImage().image, x, y), 1)) << x << "," << y;
  }
  editor->ToggleBackgroundBlur();
  const QImage soft = Render();
  EXPECT_TRUE(Near(PixelAt(soft, kOpenX, kOpenY), PixelAt(editor->BlurImage().image, kOpenX, kOpenY), 1));
  auto* toggle = ControlAs<BarToggleButton>(kTagBlurToggle);
  EXPECT_EQ(toggle->GetLabel(), "还原背景");
  editor->ToggleBackgroundBlur();
  EXPECT_EQ(toggle->GetLabel(), "虚化背景");
}

TEST_F(ThemeTest, AMissingOrCorruptPictureFallsBackToThePaletteGradient) {
  plug->editorUiState().panel = UiAnimation{0.0f, 0.0f, 0.0f, 0.0, false};
  const unsigned char corrupt[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x02};
  struct Case {
    const char* what;
    const void* data;
    size_t size;
  };
  for (const Case& c : {Case{"missing", nullptr, 0}, Case{"corrupt", corrupt, sizeof corrupt}}) {
    SCOPED_TRACE(c.what);
    EditorAssets assets = EditorAssets::Embedded();
    assets.hero = c.data;
    assets.heroSize = c.size;
    assets.heroBlur = c.data;
    assets.heroBlurSize = c.size;
    ::testing::internal::CaptureStderr();
    Build(assets);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("\"hero.jpg\""), std::string::npos) << err;
    EXPECT_NE(err.find("\"hero_blur.jpg\""), std::string::npos) << err;
    const ThemePalette& p = *plug->editorUiState().palette;
    const QImage image = Render();
    const float t = kOpenY / 520.0f;
    const IColor top = PaletteColour(p, 0), bottom = PaletteColour(p, 1);
    const IColor expected(255, static_cast<int>(top.R + (bottom.R - top.R) * t), static_cast<int>(top.G + (bottom.G - top.G) * t),
                          static_cast<int>(top.B + (bottom.B - top.B) * t));
    EXPECT_TRUE(Near(PixelAt(image, kOpenX, kOpenY), expected, 2)) << ToString(PixelAt(image, kOpenX, kOpenY));
    // The blur toggle still flips caption and highlight; the gradient stays.
    editor->ToggleBackgroundBlur();
    EXPECT_TRUE(Near(PixelAt(Render(), kOpenX, kOpenY), expected, 2));
    editor->ToggleBackgroundBlur();
  }
}

double Luminance(const IColor& c) { return 0.2126 * c.R + 0.7152 * c.G + 0.0722 * c.B; }

// How far the outlines between neighbouring white keys stand out from the picture behind
// them: along each shared edge below the black keys and above the C labels, the luminance of
// the pixel column the thin stroke covers most, against the columns four pixels inside the
// two keys; the mean distance over all the edges, in 8-bit luminance steps.
double WhiteKeyOutlineContrast(const QImage& image, const GlassKeyboardControl& keyboard) {
  const IRECT& r = keyboard.GetRECT();
  const int top = static_cast<int>(std::ceil(r.T + 0.6f * r.H())) + 3, bottom = static_cast<int>(r.B) - 16;
  double sum = 0.0;
  int edges = 0;
  bool first = true;
  for (int k = 0; k < keyboard.NKeys(); ++k) {
    if (keyboard.IsBlack(k)) continue;
    if (first) {  // the keyboard's left end is no shared edge
      first = false;
      continue;
    }
    const float x = keyboard.KeyX(k);
    const int f = static_cast<int>(std::floor(x));
    // Coverage of the 0.8-unit stroke on the columns f - 1, f and f + 1.
    const float cover[3] = {std::max(0.0f, f - (x - 0.4f)),
                            std::min(x + 0.4f, f + 1.0f) - std::max(x - 0.4f, static_cast<float>(f)),
                            std::max(0.0f, x + 0.4f - (f + 1.0f))};
    const int stroke = f - 1 + static_cast<int>(std::max_element(cover, cover + 3) - cover);
    double onStroke = 0.0, inside = 0.0;
    for (int y = top; y < bottom; ++y) {
      onStroke += Luminance(PixelAt(image, stroke, y));
      inside += 0.5 * (Luminance(PixelAt(image, stroke - 4, y)) + Luminance(PixelAt(image, stroke + 4, y)));
    }
    sum += std::abs(onStroke - inside) / (bottom - top);
    ++edges;
  }
  return edges ? sum / edges : 0.0;
}

// The glass keys are outlines only: the picture has to be light and calm behind the keyboard
// for a musician to see where the white keys are, in either voicing's colours and with the
// softened copy too.
TEST_F(ThemeTest, WhiteKeyOutlinesStandOutFromTheBackdropInBothPalettesSharpAndSoft) {
  struct Case {
    const char* what;
    int preset;  // 0 plays the SOLO voicing, 1 the PAD one
    bool soft;
  };
  for (const Case& c : {Case{"SOLO", 0, false}, Case{"SOLO softened", 0, true}, Case{"PAD", 1, false},
                        Case{"PAD softened", 1, true}}) {
    SCOPED_TRACE(c.what);
    plug->RestorePreset(c.preset);
    plug->editorUiState().backgroundBlurred = c.soft;
    Build();
    Idle(120);  // the palette has glided to the voicing's colours
    const auto* keyboard = ControlAs<GlassKeyboardControl>(kTagKeyboard);
    ASSERT_NE(keyboard, nullptr);
    ASSERT_TRUE(editor->HeroImage().IsValid());
    ASSERT_TRUE(editor->BlurImage().IsValid());
    EXPECT_GT(WhiteKeyOutlineContrast(Render(), *keyboard), kMinimumOutlineContrast);
  }
}

TEST_F(ThemeTest, TwoHundredPercentIsTheSameLayoutAtTwiceTheSize) {
  Build();
  const QImage small = Render();
  plug->editorUiState().pendingScale = -1.0f;
  editor->RequestScale(3);
  Idle();
  const QImage large = Render();
  ASSERT_EQ(small.size(), QSize(920, 520));
  ASSERT_EQ(large.size(), QSize(1840, 1040));
  // Each 2 x 2 block of the large picture averages to the small picture's pixel, but for the
  // anti-aliased edges of text and outlines.
  long long total = 0;
  int far = 0;
  for (int y = 0; y < 520; ++y) {
    for (int x = 0; x < 920; ++x) {
      int sum[3] = {0, 0, 0};
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          const IColor c = PixelAt(large, 2 * x + dx, 2 * y + dy);
          sum[0] += c.R, sum[1] += c.G, sum[2] += c.B;
        }
      }
      const IColor s = PixelAt(small, x, y);
      const int d = std::abs(sum[0] / 4 - s.R) + std::abs(sum[1] / 4 - s.G) + std::abs(sum[2] / 4 - s.B);
      total += d;
      far += d > 90;
    }
  }
  EXPECT_LT(static_cast<double>(total) / (920.0 * 520.0), 6.0);
  EXPECT_LT(far, 920 * 520 / 100);
}

}  // namespace
}  // namespace oblanto::testing

namespace oblanto::testing {
namespace {

TEST_F(ThemeTest, TheEmbeddedFontHoldsEveryCharacterOfTheTooltipsAndCredits) {
  Build();
  const EditorAssets assets = EditorAssets::Embedded();
  const QRawFont raw(QByteArray(static_cast<const char*>(assets.font), static_cast<qsizetype>(assets.fontSize)), 14.0);
  ASSERT_TRUE(raw.isValid());
  std::vector<std::string> texts = {kFontCredit, kArtCredit, "霁岚月汐·流萤澄辉"};
  for (int i = 0; i < graphics->NControls(); ++i) texts.push_back(graphics->GetControl(i)->GetTooltip());
  int tooltips = 0;
  for (const std::string& t : texts) {
    tooltips += !t.empty();
    for (QChar ch : QString::fromStdString(t)) EXPECT_TRUE(raw.supportsCharacter(ch)) << t << " " << int(ch.unicode());
  }
  EXPECT_GE(tooltips, 3 + 25);
}

}  // namespace
}  // namespace oblanto::testing
