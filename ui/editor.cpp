/*
 * Builds the instrument's window from tagged controls and animates it from the idle callback.
 * BuildEditor attaches the controls, then applies the stored EditorUiState, so a rebuilt window
 * comes up with the page, panel, keyboard and menus it had before. Clicks change that state and
 * start a UiAnimation; OnEditorIdle advances the running ones, lays their controls out again and
 * shows or hides them at the end. The status line, palette blend and requested window scale are
 * handled in the same idle pass, so without idle calls nothing moves. Several controls hold
 * pointers into the state or palette, which must therefore outlive them.
 */
#include "ui/editor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/oblanto_miravelle.h"
#include "core/param_table.h"
#include "ui/click_catcher_control.h"
#include "ui/dropdown_toggle_button.h"
#include "ui/embedded_assets.h"
#include "ui/glass_keyboard_control.h"
#include "ui/mode_switch_control.h"
#include "ui/page_tab_control.h"
#include "ui/performance_buttons.h"
#include "ui/scale_card_control.h"
#include "ui/settings_menu_control.h"
#include "ui/status_text_control.h"
#include "ui/styled_button.h"
#include "ui/styled_slider.h"
#include "ui/theme_palette.h"
#include "ui/theme_panel_control.h"
#include "ui/ui_tag.h"

namespace oblanto::ui {
namespace {

// The slider tags of each page, in panel order, and the parameter each one shows.
constexpr int kPageSliderTags[2][6] = {
    {kTagVolume, kTagReverbWet, kTagFilterCutoff, kTagAttack, kTagRelease, kTagBrightness},
    {kTagInharmonicity, kTagStringLength, kTagStrikePoint, kTagUnisonWidth, kTagDamperNoise, kTagPedalNoise},
};
// The panel controls in panel order: twelve sliders and the two tabs.
constexpr int kPanelTags[14] = {kTagVolume,       kTagReverbWet,      kTagFilterCutoff, kTagAttack,
                                kTagRelease,      kTagBrightness,     kTagInharmonicity, kTagStringLength,
                                kTagStrikePoint,  kTagUnisonWidth,    kTagDamperNoise,  kTagPedalNoise,
                                kTagPageTab1,     kTagPageTab2};
// The items of each menu without its card: the card is visible while the menu moves, the items
// once it is fully open.
constexpr int kSettingsItems[4] = {kTagScaleCard, kTagPanelToggle, kTagKeyboardToggle, kTagBlurToggle};
constexpr int kFunctionItems[4] = {kTagSustain, kTagVelocityAuto, kTagStrum, kTagKsFusion};
// Sliders polled at idle, in this order.
constexpr int kPolledSliders[12] = {kTagVolume,      kTagReverbWet,     kTagFilterCutoff, kTagAttack,
                                    kTagRelease,     kTagBrightness,    kTagDamperNoise,  kTagPedalNoise,
                                    kTagInharmonicity, kTagStringLength, kTagStrikePoint, kTagUnisonWidth};
// At 20 ms per idle tick a transition takes about 13 ticks.
constexpr double kAnimationSeconds = 0.26;
// The height must stay equal to bottom minus top (476 - 308 = 168): BuildEditor places the
// keyboard by top and bottom, while LayoutKeyboard works out the top from the height.
constexpr float kKeyboardTop = 308.0f, kKeyboardBottom = 476.0f, kKeyboardHeight = 168.0f;
constexpr float kMenuBottom = 480.0f, kMenuHeight = 150.0f;

// Has to match kPageSliderTags position by position, since BuildEditor takes a slider's parameter
// from here and its tag from there.
constexpr int kPageSliderParams[2][6] = {
    {kVolume, kReverbWet, kFilterCutoff, kAttack, kRelease, kBrightness},
    {kInharmonicity, kStringLength, kStrikePoint, kUnisonWidth, kDamperNoise, kPedalNoise},
};

// The tooltip of each tag, or null.
const char* TooltipFor(int tag) {
  // The backdrop, keyboard, status line, click catcher and menu cards have no case, so they get
  // null and BuildEditor leaves them without a tooltip.
  switch (tag) {
    case kTagVolume: return "音量 (dB)：整体输出电平";
    case kTagReverbWet: return "混响量 (%)：空间残响湿度，0 = 全干";
    case kTagFilterCutoff: return "低通截止 (Hz)：滤波器截止频率（作用在整体音色上），越低越闷";
    case kTagAttack: return "起音时间 (ms)：琴槌击弦速度，越短音头越清脆、越长越柔和";
    case kTagRelease: return "释放时间 (ms)：松键后制音毡落弦的快慢";
    case kTagBrightness: return "泛音亮度 (%)：弦损耗决定的泛音衰减（作用在泛音本身，与低通截止不同层）";
    case kTagDamperNoise: return "制音器噪声 (%)：离键/踏板抬起时制音毡落弦的机械声，0 = 关闭";
    case kTagPedalNoise: return "踏板噪声 (%)：踏板踩下/抬起的机械撞击声，0 = 关闭";
    case kTagInharmonicity: return "泛音拉伸 (%)：泛音偏离整数倍的幅度（100 = 出厂），越大越亮、金属感越强";
    case kTagStringLength: return "弦长 (%)：有效弦长（100 = 出厂）。变短会同时加强泛音拉伸与衰减（音色更紧更短）";
    case kTagStrikePoint: return "击弦位置 (%)：琴槌击弦点（12 = 出厂）。改变各次泛音的强弱配比，立即生效";
    case kTagUnisonWidth:
      return "弦组失谐 (%)：同音多弦之间的失谐量（100 = 出厂）。0 = 完全同频（无拍频），越大拍频越快";
    case kTagPageTab1: return "第 1 页：电平与空间 / 琴槌与音色";
    case kTagPageTab2: return "第 2 页：弦体 / 弦组与机械声";
    case kTagMode: return "模式：岚汐 (垫音) / 澄辉 (独奏)";
    case kTagSustain: return "延音踏板 (CC64)";
    case kTagVelocityAuto: return "力度自动 (CC77)：开启后按音符频率权重自动调制力度起伏";
    case kTagStrum: return "自动扫弦 (CC78)：开启后把同时按下的和弦按低→高依次错峰拨响";
    case kTagKsFusion:
      return "融合激励 (CC79)：叠加 Tessalune 的锤击激励层；关掉即回到原自研引擎（逐位一致）。"
             "与「WG 音头」无关——后者已并入默认音色，不再是开关";
    case kTagScaleCard: return "界面缩放：100% / 125% / 150% / 200%（窗口等比放大，布局不变形）";
    case kTagPanelToggle: return "收起 / 呼出参数面板（键盘与状态栏位置不变）";
    case kTagKeyboardToggle: return "收起 / 呼出键盘（腾出的区域露出背景，状态栏与按钮位置不变）";
    case kTagBlurToggle: return "一键背景虚化：把背景插画做柔化处理，关掉即恢复原图";
    case kTagSettingsButton: return "界面设置：下拉展开 / 收起（缩放卡 / 两枚视图开关 / 背景虚化）";
    case kTagFunctionButton: return "功能：下拉展开 / 收起（延音踏板 / 力度自动 / 自动扫弦 / 融合激励）";
    default: return nullptr;
  }
}

}  // namespace

EditorAssets EditorAssets::Embedded() noexcept {
  EditorAssets a;
  a.font = kYozaiFont;
  a.fontSize = kYozaiFontSize;
  a.hero = kHeroJpeg;
  a.heroSize = kHeroJpegSize;
  a.heroBlur = kHeroBlurJpeg;
  a.heroBlurSize = kHeroBlurJpegSize;
  return a;
}

// Attaches nothing; no control exists until BuildEditor has run.
Editor::Editor(OblantoMiravelle& plug, IGraphics& graphics, const EditorAssets& assets)
    : mPlug(plug), mGraphics(graphics), mAssets(assets), mState(plug.editorUiState()) {}

void Editor::BuildEditor() {
  // The palette is allocated once and from then on overwritten in place, because the controls keep
  // the raw pointer taken below. Putting a new object here while they exist would leave them with
  // a dangling pointer.
  if (!mState.palette) mState.palette = std::make_unique<ThemePalette>(kSoloPalette);
  *mState.palette = BlendPalette(kPadPalette, kSoloPalette, mState.themeBlend);
  const ThemePalette* palette = mState.palette.get();

  mGraphics.LoadFont(kFontId, mAssets.font, mAssets.fontSize);
  // Both bitmaps live in members because the backdrop control receives their addresses, not
  // copies.
  mHero = mGraphics.LoadBitmap(mAssets.hero, mAssets.heroSize, "hero.jpg");
  mBlur = mGraphics.LoadBitmap(mAssets.heroBlur, mAssets.heroBlurSize, "hero_blur.jpg");

  IPattern gradient = IPattern::CreateLinearGradient(0, 0, 0, kHeight);
  gradient.AddStop(IColor(255, 26, 37, 64), 0.0f);
  gradient.AddStop(IColor(255, 10, 15, 30), 1.0f);
  mGraphics.AttachPanelBackground(gradient);
  mGraphics.EnableMouseOver(true);
  mGraphics.EnableTooltips(true);

  // The backdrop gets pointers to the page, the panel value and the blur flag. That is why
  // ToggleBackgroundBlur can simply flip the flag and mark everything dirty.
  mGraphics.AttachControl(std::make_unique<ThemePanelControl>(IRECT(0, 0, kWidth, kHeight), palette, &mHero, &mBlur,
                                                              &mState.page, &mState.panel.value,
                                                              &mState.backgroundBlurred),
                          kTagTheme);

  // Rects 0 to 5 belong to the first page's sliders, 6 to 11 to the second page's, 12 and 13 to
  // the tabs. Slider 2 of page 1, for example, takes rect 1 * 6 + 2 = 8.
  const std::array<IRECT, 14> rects = ParameterPanelRects(static_cast<float>(kWidth));
  for (int page = 0; page < 2; ++page) {
    for (int i = 0; i < 6; ++i) {
      const int paramIdx = kPageSliderParams[page][i];
      const ParamSpec& row = kParamSpecs[paramIdx];
      mGraphics.AttachControl(std::make_unique<StyledSlider>(rects[static_cast<size_t>(page * 6 + i)], palette,
                                                             paramIdx, row.shortName, row.unit),
                              kPageSliderTags[page][i]);
    }
  }
  auto select = [this](int index) { ShowPage(index); };
  mGraphics.AttachControl(std::make_unique<PageTabControl>(rects[12], palette, &mState.page, 0,
                                                           kParamSpecs[kVolume].group, select),
                          kTagPageTab1);
  mGraphics.AttachControl(std::make_unique<PageTabControl>(rects[13], palette, &mState.page, 1,
                                                           kParamSpecs[kInharmonicity].group, select),
                          kTagPageTab2);
  mGraphics.AttachControl(std::make_unique<ModeSwitchControl>(IRECT(760, 16, 900, 44), palette, kMode, "岚汐", "澄辉"),
                          kTagMode);
  auto* keyboard = static_cast<GlassKeyboardControl*>(mGraphics.AttachControl(
      std::make_unique<GlassKeyboardControl>(IRECT(16, kKeyboardTop, 904, kKeyboardBottom), palette), kTagKeyboard));
  mGraphics.AttachControl(std::make_unique<StatusTextControl>(IRECT(208, 490, 900, 512), palette), kTagStatus);
  // Covers the whole window. It is attached after the panel, keyboard and status controls and
  // before the menus and the two bar buttons, which places it between the two groups; keep new
  // controls on the proper side of it.
  mGraphics.AttachControl(std::make_unique<ClickCatcherControl>(IRECT(0, 0, kWidth, kHeight), [this] { CloseMenus(); }),
                          kTagClickCatcher);
  mGraphics.AttachControl(std::make_unique<SettingsMenuControl>(IRECT(104, 330, 260, 480), palette), kTagSettingsCard);
  mGraphics.AttachControl(std::make_unique<ScaleCardControl>(IRECT(112, 340, 252, 368), palette, &mState.scaleIndex,
                                                             [this](int index) { RequestScale(index); }),
                          kTagScaleCard);
  mGraphics.AttachControl(
      std::make_unique<BarToggleButton>(IRECT(112, 374, 252, 402), palette, "收起参数", "呼出参数",
                                        [this] { ToggleParameterPanel(); }),
      kTagPanelToggle);
  mGraphics.AttachControl(
      std::make_unique<BarToggleButton>(IRECT(112, 408, 252, 436), palette, "收起键盘", "呼出键盘",
                                        [this] { ToggleKeyboard(); }),
      kTagKeyboardToggle);
  mGraphics.AttachControl(std::make_unique<BarToggleButton>(IRECT(112, 442, 252, 470), palette, "虚化背景", "还原背景",
                                                            [this] { ToggleBackgroundBlur(); }),
                          kTagBlurToggle);
  mGraphics.AttachControl(std::make_unique<SettingsMenuControl>(IRECT(6, 330, 162, 480), palette), kTagFunctionCard);
  mGraphics.AttachControl(std::make_unique<SustainButtonControl>(IRECT(14, 340, 154, 368), palette), kTagSustain);
  mGraphics.AttachControl(std::make_unique<VelocityAutoButtonControl>(IRECT(14, 374, 154, 402), palette),
                          kTagVelocityAuto);
  mGraphics.AttachControl(std::make_unique<StrumButtonControl>(IRECT(14, 408, 154, 436), palette), kTagStrum);
  mGraphics.AttachControl(std::make_unique<KsFusionButtonControl>(IRECT(14, 442, 154, 470), palette), kTagKsFusion);
  // Both bar buttons test the target of the animation, not its current value, so a click while the
  // menu is still opening closes it again.
  mGraphics.AttachControl(
      std::make_unique<DropdownToggleButton>(IRECT(104, 488, 196, 516), palette, "界面设置",
                                             [this] { SetSettingsMenuOpen(mState.settingsMenu.to < 0.5f); }),
      kTagSettingsButton);
  mGraphics.AttachControl(std::make_unique<DropdownToggleButton>(IRECT(6, 488, 98, 516), palette, "功能",
                                             [this] { SetFunctionMenuOpen(mState.functionMenu.to < 0.5f); }),
                          kTagFunctionButton);

  // These buttons start from the state the engine reports, not from a default. Each flag is read
  // on its own and orders no other data, so relaxed loads are enough.
  const StatusSnapshot& status = mPlug.status();
  if (auto* b = Find<StyledButton>(kTagVelocityAuto)) b->SetOn(status.velocityAutoOn.load(std::memory_order_relaxed));
  if (auto* b = Find<StyledButton>(kTagStrum)) b->SetOn(status.strumOn.load(std::memory_order_relaxed));
  if (auto* b = Find<StyledButton>(kTagKsFusion)) b->SetOn(status.ksFusionOn.load(std::memory_order_relaxed));
  if (auto* b = Find<BarToggleButton>(kTagBlurToggle)) {
    b->SetOn(mState.backgroundBlurred);
    if (mState.backgroundBlurred) b->ShowSecondLabel();
  }

  // The callback captures a raw pointer to a control that was handed over to the graphics object,
  // so the keyboard must stay attached for as long as this callback is set.
  mGraphics.SetKeyboardNoteCallback([keyboard](const IMidiMsg& msg) { keyboard->OnComputerKeyboardNote(msg); });

  // Covers tags 0 to 31. A control with a tag of 32 or more would get no tooltip unless this bound
  // is raised.
  for (int i = 0; i < 32; ++i) {
    if (IControl* c = mGraphics.GetControlWithTag(i)) {
      if (const char* tip = TooltipFor(i)) c->SetTooltip(tip);
    }
  }

  // Has to come before the panel check: ShowPage unhides the sliders of the chosen page even when
  // the panel is folded away, and the check then hides them again.
  ShowPage(mState.page);
  LayoutParameterPanel(mState.panel.value);
  if (mState.panel.value < 0.5f) {
    SetPanelControlsHidden(true);
    if (auto* b = Find<BarToggleButton>(kTagPanelToggle)) b->ShowSecondLabel();
  }
  LayoutKeyboard(mState.keyboard.value);
  if (mState.keyboard.value < 0.5f) {
    if (IControl* k = mGraphics.GetControlWithTag(kTagKeyboard)) k->Hide(true);
    if (auto* b = Find<BarToggleButton>(kTagKeyboardToggle)) b->ShowSecondLabel();
  }
  // Both menu layouts also set the click catcher's visibility from the state of the two menus, so
  // a window built with both closed starts with the catcher hidden.
  LayoutSettingsMenu(mState.settingsMenu.value);
  if (mState.settingsMenu.value < 0.5f) SetMenuHidden(true, true);
  LayoutFunctionMenu(mState.functionMenu.value);
  if (mState.functionMenu.value < 0.5f) SetMenuHidden(false, true);
}

// Two columns of three sliders, with the tabs above the right column. For w = 920 the columns span
// 36 to 444 and 476 to 884, and the tabs 730 to 810 and 816 to 896. Slider 4 falls in the right
// column, second row: 476, 132 to 884, 164. The second page reuses the rects of the first.
std::array<IRECT, 14> Editor::ParameterPanelRects(float w) {
  const float c = w / 2.0f, e = w - 24.0f;
  const float left[2] = {36.0f, c - 16.0f}, right[2] = {c + 16.0f, w - 36.0f};
  const float rows[3][2] = {{94, 126}, {132, 164}, {170, 202}};
  std::array<IRECT, 14> r{};
  for (int i = 0; i < 6; ++i) {
    const float* col = i < 3 ? left : right;
    const float* row = rows[i % 3];
    r[static_cast<size_t>(i)] = IRECT(col[0], row[0], col[1], row[1]);
    r[static_cast<size_t>(i + 6)] = r[static_cast<size_t>(i)];
  }
  r[12] = IRECT(e - 166.0f, 76.0f, e - 86.0f, 93.0f);
  r[13] = IRECT(e - 80.0f, 76.0f, e, 93.0f);
  return r;
}

// An index other than 1 selects page 0, so a stray stored value still gives a valid page. The
// pages occupy the same rects, so the sliders of one must be hidden when those of the other are
// shown.
void Editor::ShowPage(int index) {
  mState.page = index == 1 ? 1 : 0;
  for (int page = 0; page < 2; ++page) {
    for (int tag : kPageSliderTags[page]) {
      if (IControl* c = mGraphics.GetControlWithTag(tag)) c->Hide(page != mState.page);
    }
  }
  mGraphics.SetAllControlsDirty();
}

// Covers the sliders of both pages. Passing false would show two overlapping sets, so showing is
// left to ShowPage.
void Editor::SetPanelControlsHidden(bool hidden) {
  for (int tag : kPanelTags) {
    if (IControl* c = mGraphics.GetControlWithTag(tag)) c->Hide(hidden);
  }
}

void Editor::SetPanelControlsIgnoreMouse(bool ignore) {
  for (int tag : kPanelTags) {
    if (IControl* c = mGraphics.GetControlWithTag(tag)) c->SetIgnoreMouse(ignore);
  }
}

// Switches the items and the card together, for a menu that is built closed. In a moving menu they
// change at different times, which SetMenuOpen and StepMenu take care of.
void Editor::SetMenuHidden(bool settings, bool hidden) {
  for (int tag : settings ? kSettingsItems : kFunctionItems) {
    if (IControl* c = mGraphics.GetControlWithTag(tag)) c->Hide(hidden);
  }
  if (IControl* card = mGraphics.GetControlWithTag(settings ? kTagSettingsCard : kTagFunctionCard)) card->Hide(hidden);
}

void Editor::LayoutParameterPanel(float p) {
  const float q = std::clamp(p, 0.0f, 1.0f);
  // The controls appear in the last fifth of the travel while sliding down 10 units. At q = 0.8
  // the fade is 0 and the shift -10, at 0.9 they are 0.5 and -5, and at 1 the controls are opaque
  // and in place.
  const float fade = std::clamp((q - 0.8f) / 0.2f, 0.0f, 1.0f);
  const float shift = -10.0f * (1.0f - fade);
  const std::array<IRECT, 14> rects = ParameterPanelRects(static_cast<float>(kWidth));
  for (int i = 0; i < 12; ++i) {
    if (auto* slider = Find<StyledSlider>(kPanelTags[i])) {
      slider->SetTargetAndDrawRECTs(rects[static_cast<size_t>(i)].GetVShifted(shift));
      slider->SetFade(fade);
    }
  }
  for (int i = 12; i < 14; ++i) {
    if (auto* tab = Find<PageTabControl>(kPanelTags[i])) {
      tab->SetTargetAndDrawRECTs(rects[static_cast<size_t>(i)].GetVShifted(shift));
      tab->SetFade(fade);
    }
  }
}

void Editor::LayoutKeyboard(float p) {
  if (IControl* k = mGraphics.GetControlWithTag(kTagKeyboard)) {
    // The bottom edge stays put and the top moves: p = 0.5 gives a top of 476 - 84 = 392, and p =
    // 0 a rect without height.
    k->SetTargetAndDrawRECTs(IRECT(16.0f, kKeyboardBottom - kKeyboardHeight * std::clamp(p, 0.0f, 1.0f), 904.0f,
                                   kKeyboardBottom));
  }
}

void Editor::LayoutSettingsMenu(float p) { LayoutMenu(true, p); }
void Editor::LayoutFunctionMenu(float p) { LayoutMenu(false, p); }

void Editor::LayoutMenu(bool settings, float p) {
  const float q = std::clamp(p, 0.0f, 1.0f);
  const UiAnimation& self = settings ? mState.settingsMenu : mState.functionMenu;
  const UiAnimation& other = settings ? mState.functionMenu : mState.settingsMenu;
  if (IControl* card = mGraphics.GetControlWithTag(settings ? kTagSettingsCard : kTagFunctionCard)) {
    const float left = settings ? 104.0f : 6.0f;
    // Grows upward from a fixed bottom edge: q = 0.5 puts the top at 405, q = 1 at 330, the
    // position used in BuildEditor.
    card->SetTargetAndDrawRECTs(IRECT(left, kMenuBottom - kMenuHeight * q, left + 156.0f, kMenuBottom));
  }
  if (IControl* catcher = mGraphics.GetControlWithTag(kTagClickCatcher)) {
    // One catcher serves both menus, so both are checked; otherwise closing one could hide it
    // while the other opens. The running flags matter at the start of an opening, when the value
    // is still 0.
    const bool needed = q > 0.001f || self.running || other.value > 0.001f || other.running;
    catcher->Hide(!needed);
  }
}

// Starts from the current value, so reversing a half-finished transition causes no jump. The
// reversed move still takes the full duration, even over a shorter distance.
void Editor::StartTransition(UiAnimation& a, float to) {
  a.from = a.value;
  a.to = to;
  a.startTime = mGraphics.Now();
  a.running = true;
}

// Cubic ease-out: fast at first, slow towards the end. Halfway through the time, u = 0.5 gives 1 -
// 0.125 = 0.875 of the distance. Returns true once the time is up; clearing the running flag is
// left to the caller.
bool Editor::Ease(UiAnimation& a) {
  const double u = std::clamp((mGraphics.Now() - a.startTime) / kAnimationSeconds, 0.0, 1.0);
  const double eased = 1.0 - (1.0 - u) * (1.0 - u) * (1.0 - u);
  a.value = static_cast<float>(a.from + (a.to - a.from) * eased);
  return u >= 1.0;
}

void Editor::ToggleParameterPanel() {
  const bool opening = !(mState.panel.to > 0.5f);
  StartTransition(mState.panel, opening ? 1.0f : 0.0f);
  // Controls must be visible before they can fade in, and ShowPage does not touch the tabs. When
  // closing, nothing is hidden yet; StepPanel does that after the fade-out.
  if (opening) {
    ShowPage(mState.page);
    for (int tag : {kTagPageTab1, kTagPageTab2}) {
      if (IControl* c = mGraphics.GetControlWithTag(tag)) c->Hide(false);
    }
  }
  // Presses are ignored while the panel moves, until StepPanel finishes and turns the mouse back
  // on.
  SetPanelControlsIgnoreMouse(true);
  if (auto* b = Find<BarToggleButton>(kTagPanelToggle)) {
    b->ShowLabel(opening);
  }
  LayoutParameterPanel(mState.panel.value);
  mGraphics.SetAllControlsDirty();
}

void Editor::ToggleKeyboard() {
  const bool opening = !(mState.keyboard.to > 0.5f);
  StartTransition(mState.keyboard, opening ? 1.0f : 0.0f);
  // Shown before it starts to grow. For closing, StepKeyboard hides it at the end.
  if (opening) {
    if (IControl* k = mGraphics.GetControlWithTag(kTagKeyboard)) k->Hide(false);
  }
  if (auto* b = Find<BarToggleButton>(kTagKeyboardToggle)) {
    b->ShowLabel(opening);
  }
  LayoutKeyboard(mState.keyboard.value);
  mGraphics.SetAllControlsDirty();
}

void Editor::SetSettingsMenuOpen(bool open) { SetMenuOpen(true, open); }
void Editor::SetFunctionMenuOpen(bool open) { SetMenuOpen(false, open); }

void Editor::SetMenuOpen(bool settings, bool open) {
  UiAnimation& self = settings ? mState.settingsMenu : mState.functionMenu;
  const UiAnimation& other = settings ? mState.functionMenu : mState.settingsMenu;
  // At most one menu is meant to be open. The value test also catches a menu that is already
  // closing, whose transition then restarts from where it is. The recursion ends after one level
  // because the nested call passes false.
  if (open && (other.to > 0.5f || other.value > 0.02f)) SetMenuOpen(!settings, false);
  StartTransition(self, open ? 1.0f : 0.0f);
  // Opening shows the card at once and leaves the items to StepMenu, which reveals them at full
  // height. Closing works the other way round: the items vanish first, then the empty card
  // shrinks.
  if (open) {
    if (IControl* c = mGraphics.GetControlWithTag(kTagClickCatcher)) c->Hide(false);
    if (IControl* c = mGraphics.GetControlWithTag(settings ? kTagSettingsCard : kTagFunctionCard)) c->Hide(false);
  } else {
    for (int tag : settings ? kSettingsItems : kFunctionItems) {
      if (IControl* c = mGraphics.GetControlWithTag(tag)) c->Hide(true);
    }
  }
  LayoutMenu(settings, self.value);
  mGraphics.SetAllControlsDirty();
}

void Editor::CloseMenus() {
  // A menu whose value is still below 0.02 has barely begun to open and is left to go on. One that
  // is already closing has target 0, so another press does not restart its transition.
  if (mState.settingsMenu.to == 1.0f && mState.settingsMenu.value >= 0.02f) SetSettingsMenuOpen(false);
  if (mState.functionMenu.to == 1.0f && mState.functionMenu.value > 0.02f) SetFunctionMenuOpen(false);
}

void Editor::ToggleBackgroundBlur() {
  mState.backgroundBlurred = !mState.backgroundBlurred;
  if (auto* b = Find<BarToggleButton>(kTagBlurToggle)) {
    // The flag is inverted because the first label offers blurring and the second offers the
    // original picture, matching what BuildEditor shows.
    b->ShowLabel(!mState.backgroundBlurred);
    b->SetDirty(false);
  }
  mGraphics.SetAllControlsDirty();
}

// Just records the choice; StepPendingScale resizes the window on the next idle tick, outside the
// control's callback. An index out of range changes nothing.
void Editor::RequestScale(int index) {
  if (index < 0 || index >= kScaleCount) return;
  mState.scaleIndex = index;
  mState.pendingScale = kScales[index];
}

void Editor::OnHostWindowResize(int width, int height) {
  // Resize below may make the host report a new size and call back in here; the flag stops that
  // from recursing.
  if (mState.inScaleResize || !mGraphics.WindowIsOpen()) return;
  // The size in pixels that belongs to the current scale, rounded to the nearest integer: a 920 by
  // 520 editor at 1.25 is 1150 by 650. Any other size from the host is answered by resizing back
  // to this one.
  const int w = static_cast<int>(std::trunc(mState.uiScale * kWidth + 0.5f));
  const int h = static_cast<int>(std::trunc(mState.uiScale * kHeight + 0.5f));
  if (width == w && height == h) return;
  mState.inScaleResize = true;
  mGraphics.Resize(kWidth, kHeight, mState.uiScale, true);
  mState.inScaleResize = false;
}

void Editor::OnEditorIdle() {
  if (!mGraphics.WindowIsOpen()) return;
  StepStatus();
  PollSliders();
  // Without a palette BuildEditor has not run yet. The two steps above cope with missing controls,
  // but StepPaletteBlend writes through the palette pointer.
  if (!mState.palette) return;
  StepPaletteBlend();
  StepPendingScale();
  StepPanel();
  StepKeyboard();
  StepMenu(true);
  StepMenu(false);
}

// Resident memory of this process from the Linux proc file system, which gives it in kB: a VmRSS
// of 20480 becomes 20971520 bytes. Returns -1 if the file cannot be opened or has no readable
// VmRSS line.
int64_t ReadWorkingSetBytes() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  int64_t bytes = -1;
  while (std::fgets(line, sizeof line, f)) {
    long long kb = 0;
    if (std::strncmp(line, "VmRSS:", 6) == 0 && std::sscanf(line + 6, "%lld", &kb) == 1 && kb >= 0) {
      bytes = static_cast<int64_t>(kb) * 1024;
      break;
    }
  }
  std::fclose(f);
  return bytes;
}

void Editor::StepStatus() {
  StatusSnapshot& snapshot = mPlug.status();
  // The flag guards the text. It is cleared after the copy and with release order, so a thread
  // that sees the 0 through an acquire load knows the copy is finished.
  if (snapshot.chordTextReady.load(std::memory_order_acquire)) {
    mPlug.ReadChordText(mState.chordText, sizeof mState.chordText);
    snapshot.chordTextReady.store(0, std::memory_order_release);
  }
  auto* status = Find<StatusTextControl>(kTagStatus);
  if (!status) return;
  status->SetChordText(mState.chordText);
  status->SetSampleRate(mGraphics.Delegate().GetSampleRate());
  // The chord and sample rate are passed on at each tick, the figures below at every 60th, which
  // is 1.2 s at 20 ms per tick. This keeps the file read in ReadWorkingSetBytes off the other
  // ticks.
  if (++mState.idleTicks < 60) return;
  mState.idleTicks = 0;
  const int64_t bytes = mWorkingSet ? mWorkingSet() : ReadWorkingSetBytes();
  // Whole MiB, fraction dropped; -1 stands for an unknown amount.
  const float ram = bytes >= 0 ? static_cast<float>(bytes >> 20) : -1.0f;
  const SynthEngine& engine = mPlug.engine();
  status->SetLoad(engine.loadPercent(), ram);
  status->SetGuard(engine.degradeLevel(), engine.audioStalled() ? 1 : 0);
}

void Editor::PollSliders() {
  // Includes the sliders of the page that is not showing.
  for (int tag : kPolledSliders) {
    if (auto* slider = Find<StyledSlider>(tag)) slider->PollPointer();
  }
}

void Editor::StepPanel() {
  UiAnimation& a = mState.panel;
  if (!a.running) return;
  const bool done = Ease(a);
  LayoutParameterPanel(a.value);
  mGraphics.SetAllControlsDirty();
  if (!done) return;
  a.running = false;
  // Sets the exact end value, free of any rounding left by the easing arithmetic.
  a.value = a.to;
  // A closed panel is hidden only now, so its fade-out could be seen. An opened one goes through
  // ShowPage, which leaves the other page's sliders hidden.
  if (a.to < 0.5f) {
    SetPanelControlsHidden(true);
  } else {
    ShowPage(mState.page);
  }
  SetPanelControlsIgnoreMouse(false);
  mGraphics.SetAllControlsDirty();
}

void Editor::StepKeyboard() {
  UiAnimation& a = mState.keyboard;
  if (!a.running) return;
  const bool done = Ease(a);
  LayoutKeyboard(a.value);
  mGraphics.SetAllControlsDirty();
  if (!done) return;
  a.value = a.to;
  a.running = false;
  // Kept visible until now so that it can be seen shrinking.
  if (a.to < 0.5f) {
    if (IControl* k = mGraphics.GetControlWithTag(kTagKeyboard)) k->Hide(true);
  }
  mGraphics.SetAllControlsDirty();
}

void Editor::StepMenu(bool settings) {
  UiAnimation& a = settings ? mState.settingsMenu : mState.functionMenu;
  if (!a.running) return;
  const bool done = Ease(a);
  LayoutMenu(settings, a.value);
  mGraphics.SetAllControlsDirty();
  if (!done) return;
  a.running = false;
  a.value = a.to;
  if (a.to > 0.5f) {
    for (int tag : settings ? kSettingsItems : kFunctionItems) {
      if (IControl* c = mGraphics.GetControlWithTag(tag)) c->Hide(false);
    }
  } else if (IControl* card = mGraphics.GetControlWithTag(settings ? kTagSettingsCard : kTagFunctionCard)) {
    card->Hide(true);
  }
  // A second layout is needed because the first ran with the running flag still set, which kept
  // the click catcher up. With the flag cleared and the value at 0, the catcher is hidden, unless
  // the other menu needs it.
  LayoutMenu(settings, a.value);
  mGraphics.SetAllControlsDirty();
}

void Editor::StepPaletteBlend() {
  const IControl* mode = mGraphics.GetControlWithTag(kTagMode);
  // Without a mode control the target is 0, the kPadPalette end of the blend.
  const float target = mode && mode->GetValue() > 0.5 ? 1.0f : 0.0f;
  if (std::fabs(target - mState.themeBlend) <= 0.001f) return;
  // Covers 8 % of the remaining distance per tick, so the change slows down as it nears the
  // target. A full switch goes 0.08, 0.154, 0.221 and so on, and comes within 0.001 after about 83
  // ticks, or 1.7 s at 20 ms each.
  mState.themeBlend += (target - mState.themeBlend) * 0.08f;
  *mState.palette = BlendPalette(kPadPalette, kSoloPalette, mState.themeBlend);
  mGraphics.SetAllControlsDirty();
}

void Editor::StepPendingScale() {
  if (!(mState.pendingScale > 0.0f) || !mGraphics.WindowIsOpen()) return;
  // The new scale is stored before Resize because OnHostWindowResize compares sizes against it.
  // The request is cleared first as well, so it is carried out once even if Resize leads back to
  // the idle callback.
  mState.uiScale = mState.pendingScale;
  mState.pendingScale = -1.0f;
  mState.inScaleResize = true;
  mGraphics.Resize(kWidth, kHeight, mState.uiScale, true);
  mState.inScaleResize = false;
  if (IControl* card = mGraphics.GetControlWithTag(kTagScaleCard)) card->SetDirty(false);
  mGraphics.SetAllControlsDirty();
}

}  // namespace oblanto::ui
