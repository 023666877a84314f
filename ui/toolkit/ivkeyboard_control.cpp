/*
 * Lays out piano keys, turns mouse gestures into note messages for the drawing context and tracks
 * which keys are lit. Keys are indices counted from 0 at mLowNote; MIDI note numbers appear only
 * when messages are sent or received. mPressed is written by both the mouse and incoming MIDI,
 * while mLastTouched holds the one key the mouse is playing, or -1.
 */
#include "ui/toolkit/ivkeyboard_control.h"

#include <algorithm>
#include <cmath>

#include "ui/toolkit/igraphics.h"

namespace oblanto::ui {
namespace {

bool IsBlackPitch(int note) {
  switch (note % 12) {
    case 1: case 3: case 6: case 8: case 10: return true;
    default: return false;
  }
}

// How far left of the white keys' boundary a black key starts, in black-key widths.
float BlackOffset(int note) {
  switch (note % 12) {
    case 1: return 7.0f / 12.0f;   // C#
    case 3: return 5.0f / 12.0f;   // D#
    case 6: return 2.0f / 3.0f;    // F#
    case 8: return 0.5f;           // G#
    case 10: return 1.0f / 3.0f;   // A#
    default: return 0.0f;
  }
}

}  // namespace

// The high note is clamped from the low note up, so there is at least one key and at most 128,
// which fits the arrays. A reversed range such as 60 to 48 becomes the single key 60.
IVKeyboardControl::IVKeyboardControl(const IRECT& bounds, int lowNote, int highNote)
    : IControl(bounds), mLowNote(std::clamp(lowNote, 0, 127)), mHighNote(std::clamp(highNote, mLowNote, 127)) {
  OnResize();
}

void IVKeyboardControl::OnResize() {
  const IRECT& r = GetRECT();
  int whites = 0;
  for (int k = 0; k < NKeys(); ++k) whites += !IsBlackPitch(mLowNote + k);
  // Six octaves from C: the width of one white key is the width over the white keys.
  mWhiteWidth = whites > 0 ? r.W() / static_cast<float>(whites) : 0.0f;
  float edge = r.L;  // right edge of the last white key so far
  for (int k = 0; k < NKeys(); ++k) {
    const int note = mLowNote + k;
    const bool black = IsBlackPitch(note);
    mIsBlack[static_cast<size_t>(k)] = black;
    if (black) {
      // With white keys 20 wide, black keys are 12 wide. After a C starting at 0 the edge is 20,
      // so C# starts at 20 - 7 = 13 and ends at 25, overlapping both neighbours.
      mKeyX[static_cast<size_t>(k)] = edge - BlackOffset(note) * BlackWidth();
    } else {
      mKeyX[static_cast<size_t>(k)] = edge;
      edge += mWhiteWidth;
    }
  }
  SetDirty(false);
}

int IVKeyboardControl::KeyAt(float x, float y) const noexcept {
  const IRECT& r = GetRECT();
  // The clamps below take 2 units off each side; in a smaller rectangle their lower limit would
  // pass the upper one, which std::clamp does not allow.
  if (NKeys() <= 0 || !(r.W() > 4.0f) || !(r.H() > 4.0f)) return -1;
  x = std::clamp(x, r.L + 2.0f, r.R - 2.0f);
  y = std::clamp(y, r.T + 2.0f, r.B - 2.0f);
  const float blackBottom = r.T + kBlackHeightRatio * r.H();
  for (int k = 0; k < NKeys(); ++k) {
    if (mIsBlack[static_cast<size_t>(k)] && KeyX(k) <= x && x < KeyX(k) + BlackWidth() && r.T <= y && y < blackBottom)
      return k;
  }
  for (int k = 0; k < NKeys(); ++k) {
    if (!mIsBlack[static_cast<size_t>(k)] && KeyX(k) <= x && x < KeyX(k) + mWhiteWidth) return k;
  }
  return -1;
}

// Lower on the key is louder, with the full 127 reached at 95% of the key's height. On a white key
// 100 high, a press 47.5 below the top gives 0.5 * 127 = 63.5, cut to 63. The final max keeps
// rounding from turning the minimum into 0.
int IVKeyboardControl::VelocityAt(int key, float y) const noexcept {
  const IRECT& r = GetRECT();
  const double kh = (IsBlack(key) ? kBlackHeightRatio : 1.0) * static_cast<double>(r.H());
  if (!(kh > 0.0)) return 1;
  const double v = std::clamp((static_cast<double>(y) - r.T) / (0.95 * kh), 1.0 / 127.0, 1.0);
  return std::max(1, static_cast<int>(std::trunc(v * 127.0)));
}

void IVKeyboardControl::SendNoteOn(int key, int velocity) {
  // The lower limit is 1 because MIDI reads a note-on with velocity 0 as a note-off.
  if (IGraphics* g = GetUI()) g->SendMidiFromUI(IMidiMsg::NoteOn(mLowNote + key, std::clamp(velocity, 1, 127)));
}

void IVKeyboardControl::SendNoteOff(int key) {
  if (IGraphics* g = GetUI()) g->SendMidiFromUI(IMidiMsg::NoteOff(mLowNote + key));
}

void IVKeyboardControl::OnMouseDown(float x, float y, const IMouseMod&) {
  const int key = KeyAt(x, y);
  if (key < 0) return;
  const int before = mLastTouched;
  mLastTouched = key;
  mPressed[static_cast<size_t>(key)] = true;
  mHoverKey = key;
  // A further press on the key already held by the mouse does not strike it again.
  if (key != before) SendNoteOn(key, VelocityAt(key, y));
  SetDirty(false);
}

void IVKeyboardControl::OnMouseDrag(float x, float y, float, float, const IMouseMod&) {
  const int key = KeyAt(x, y);
  if (key < 0 || key == mLastTouched) return;
  // The new note starts before the old one stops, so a glide across keys leaves no gap. Movement
  // within one key has already returned above.
  SendNoteOn(key, VelocityAt(key, y));
  if (mLastTouched >= 0) {
    SendNoteOff(mLastTouched);
    mPressed[static_cast<size_t>(mLastTouched)] = false;
  }
  mPressed[static_cast<size_t>(key)] = true;
  mLastTouched = key;
  mHoverKey = key;
  SetDirty(false);
}

// Releases the remembered key rather than the one under the pointer, so the note-off matches the
// note that was started.
void IVKeyboardControl::OnMouseUp(float, float, const IMouseMod&) {
  if (mLastTouched < 0) return;
  mPressed[static_cast<size_t>(mLastTouched)] = false;
  SendNoteOff(mLastTouched);
  mLastTouched = -1;
  mHoverKey = -1;
  SetDirty(false);
}

// Changes only the display and sends nothing, so incoming MIDI is not echoed.
void IVKeyboardControl::SetNoteLit(int note, bool lit) {
  if (note < mLowNote || note > mHighNote) return;
  mPressed[static_cast<size_t>(note - mLowNote)] = lit;
  SetDirty(false);
}

void IVKeyboardControl::OnMidi(const IMidiMsg& msg) {
  switch (msg.Type()) {
    case 0x8:
      SetNoteLit(msg.mData1, false);
      break;
    case 0x9:
      // A note-on with velocity 0 counts as a release.
      SetNoteLit(msg.mData1, msg.mData2 != 0);
      break;
    case 0xB:
      // Controller 123 is All Notes Off. It clears the lights but keeps mLastTouched, so a key
      // held by the mouse still gets its note-off on release.
      if (msg.mData1 == 123) {
        mPressed.fill(false);
        SetDirty(false);
      }
      break;
    default:
      break;
  }
}

}  // namespace oblanto::ui
