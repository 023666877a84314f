/*
 * Keeps the last reported status values and composes them into text when painting. The setters
 * filter out unchanged input, store the rest and mark the control dirty without sending a
 * parameter value. Draw then composes the line, finds a size that fits left of the space kept for
 * the chord, and draws the chord separately. The voicing is not stored: it is read from the mode
 * control each time the line is composed.
 */
#include "ui/status_text_control.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/constants.h"
#include "ui/theme_palette.h"
#include "ui/toolkit/igraphics.h"
#include "ui/ui_tag.h"

namespace oblanto::ui {
namespace {

// Appends piece to a 160-byte line while the line is shorter than 159 bytes, cut to the room
// left (never inside a UTF-8 character).
void Append(char (&line)[160], const char* piece) {
  size_t len = std::strlen(line);
  if (len >= 159) return;
  size_t room = sizeof line - 1 - len;
  size_t n = std::strlen(piece);
  if (n > room) {
    // The cut steps back while it would land on a continuation byte. With room for 4 bytes and two
    // three-byte characters, byte 4 lies inside the second one, so n drops to 3 and one whole
    // character is copied.
    n = room;
    while (n > 0 && (static_cast<unsigned char>(piece[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(line + len, piece, n);
  line[len + n] = '\0';
}

}  // namespace

StatusTextControl::StatusTextControl(const IRECT& bounds, const ThemePalette* palette)
    : IControl(bounds), mPalette(palette) {
  SetIgnoreMouse(true);
}

bool StatusTextControl::SetSampleRate(double sampleRate) {
  // NaN and infinity are refused, so the stored rate is always finite.
  if (!std::isfinite(sampleRate) || sampleRate == mSampleRate) return false;
  mSampleRate = sampleRate;
  SetDirty(false);
  return true;
}

bool StatusTextControl::SetChordText(const char* text) {
  char next[32] = {};
  // At most 31 bytes are kept and the last stays zero. The comparison uses the shortened text, so
  // a difference beyond byte 31 counts as no change.
  if (text) std::strncpy(next, text, sizeof next - 1);
  if (std::strcmp(next, mChordText) == 0) return false;
  std::memcpy(mChordText, next, sizeof next);
  SetDirty(false);
  return true;
}

bool StatusTextControl::SetLoad(float cpuPercent, float ramMB) {
  // The thresholds are measured from the last stored pair, so slow drift still shows in the end:
  // from a stored 10.0 % CPU, 10.4 is ignored and 10.6 is taken. Passing either threshold stores
  // both values.
  if (!(std::fabs(cpuPercent - mCpuPercent) > 0.5f || std::fabs(ramMB - mRamMB) > 1.0f)) return false;
  mCpuPercent = cpuPercent;
  mRamMB = ramMB;
  SetDirty(false);
  return true;
}

bool StatusTextControl::SetGuard(int32_t degradeLevel, int32_t audioStalled) {
  if (degradeLevel == mDegradeLevel && audioStalled == mAudioStalled) return false;
  mDegradeLevel = degradeLevel;
  mAudioStalled = audioStalled;
  SetDirty(false);
  return true;
}

std::string StatusTextControl::ComposeLine() const {
  const IControl* mode = GetUI() ? GetUI()->GetControlWithTag(kTagMode) : nullptr;
  const bool solo = !mode || mode->GetValue() > 0.5;
  char line[160] = {};
  char piece[96];
  std::snprintf(piece, sizeof piece, "复音 %d", kVoiceCount);
  Append(line, piece);
  if (mSampleRate > 0.0) {
    const double k = mSampleRate / 1000.0;
    const double n = std::trunc(k + 0.5);
    // Rates within 0.05 of a whole kHz print without a decimal: 48000 gives "48 kHz", while 44100
    // is 0.1 away from 44 and gives "44.1 kHz".
    if (std::fabs(k - n) < 0.05) {
      std::snprintf(piece, sizeof piece, " | %d kHz", static_cast<int>(n));
    } else {
      std::snprintf(piece, sizeof piece, " | %.1f kHz", k);
    }
    Append(line, piece);
  }
  Append(line, solo ? " | 澄辉·流萤" : " | 岚汐·漫雾");
  // Both values start at -1, which leaves this part out until real readings arrive.
  if (mCpuPercent >= 0.0f && mRamMB >= 0.0f) {
    std::snprintf(piece, sizeof piece, " | CPU %.0f%% RAM %.0fMB", mCpuPercent, mRamMB);
    Append(line, piece);
  }
  // A stall hides the degrade level. A negative level, as at the start, adds no guard text, and
  // levels of 3 and above share the last wording.
  if (mAudioStalled != 0) {
    Append(line, " | [音频卡死!]");
  } else if (mDegradeLevel > 0) {
    const char* what = mDegradeLevel == 1 ? " 关混响" : mDegradeLevel == 2 ? " 减模态" : " 已净音";
    std::snprintf(piece, sizeof piece, " | [降级L%d%s]", static_cast<int>(mDegradeLevel), what);
    Append(line, piece);
  } else if (mDegradeLevel == 0) {
    Append(line, " | [保险就绪]");
  }
  return line;
}

std::string StatusTextControl::ChordLine() const {
  if (mChordText[0] == '\0') return {};
  char text[96];
  std::snprintf(text, sizeof text, "Chord: %s", mChordText);
  return text;
}

float StatusTextControl::FittedSize(IGraphics& g, const std::string& line) const {
  const IRECT& r = GetRECT();
  const float room = r.R - kChordRoom - r.L;
  // There are seven half steps from 14.5 to 11, so a paint measures the text at most seven times;
  // 11 itself is accepted unmeasured.
  float size = 14.5f;
  while (size > 11.0f && g.MeasureText(IText(size, IColor(), kFontId), line.c_str()) > room) size -= 0.5f;
  return size;
}

void StatusTextControl::Draw(IGraphics& g) {
  if (!mPalette) return;
  const IRECT& r = GetRECT();
  const std::string line = ComposeLine();
  g.DrawText(IText(FittedSize(g, line), PaletteColour(*mPalette, 5), kFontId, EAlign::Near), line.c_str(),
             IRECT(r.L, r.T, r.R - kChordRoom, r.B));
  const std::string chord = ChordLine();
  if (!chord.empty()) {
    g.DrawText(IText(16.0f, PaletteColour(*mPalette, 6), kFontId, EAlign::Far), chord.c_str(),
               IRECT(r.R - 16.0f, r.T, r.R, r.B));
  }
}

}  // namespace oblanto::ui
