#pragma once

#include <array>

#include "ui/toolkit/icontrol.h"

namespace oblanto::ui {

// A piano keyboard from lowNote to highNote that plays with the mouse: key geometry, hit
// testing (black keys first, the point clamped into the keyboard so a press or drag always
// finds a key), velocity from the press height, note sending, and keys lit by device MIDI.
class IVKeyboardControl : public IControl {
 public:
  static constexpr int kMaxKeys = 128;
  static constexpr float kBlackWidthRatio = 0.6f;
  static constexpr float kBlackHeightRatio = 0.6f;

  IVKeyboardControl(const IRECT& bounds, int lowNote, int highNote);

  void OnMouseDown(float x, float y, const IMouseMod& mod) override;
  void OnMouseUp(float x, float y, const IMouseMod& mod) override;
  void OnMouseDrag(float x, float y, float dX, float dY, const IMouseMod& mod) override;
  void OnResize() override;
  void OnMidi(const IMidiMsg& msg) override;

  int LowNote() const noexcept { return mLowNote; }
  int HighNote() const noexcept { return mHighNote; }
  int NKeys() const noexcept { return mHighNote - mLowNote + 1; }
  bool IsBlack(int key) const noexcept { return key >= 0 && key < NKeys() && mIsBlack[static_cast<size_t>(key)]; }
  float KeyX(int key) const noexcept { return mKeyX[static_cast<size_t>(key)]; }
  float WhiteWidth() const noexcept { return mWhiteWidth; }
  float BlackWidth() const noexcept { return mWhiteWidth * kBlackWidthRatio; }
  bool IsPressed(int key) const noexcept { return key >= 0 && key < NKeys() && mPressed[static_cast<size_t>(key)]; }
  int LastTouched() const noexcept { return mLastTouched; }
  int HoverKey() const noexcept { return mHoverKey; }

  // The key under a point, after clamping it into the keyboard.
  int KeyAt(float x, float y) const noexcept;
  // The velocity byte (1..127) of a press at y on key.
  int VelocityAt(int key, float y) const noexcept;
  // Lights or unlights the key of a note; notes outside the keyboard are ignored.
  void SetNoteLit(int note, bool lit);

 protected:
  void SendNoteOn(int key, int velocity);
  void SendNoteOff(int key);

  int mLowNote, mHighNote;
  std::array<bool, kMaxKeys> mIsBlack{};
  std::array<float, kMaxKeys> mKeyX{};
  float mWhiteWidth = 0.0f;
  std::array<bool, kMaxKeys> mPressed{};
  int mLastTouched = -1;
  int mHoverKey = -1;
};

}  // namespace oblanto::ui
