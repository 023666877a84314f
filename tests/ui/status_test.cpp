/*
 * Checks the text of the status line against state that the test writes where the engine and audio
 * side would put it: load figures, guard level and chord name, all held in atomics of the plug-in.
 * Nothing reaches the control by itself; idle ticks carry it over, the chord at the next tick and
 * the load figures at each sixtieth. A test therefore writes the state, runs enough ticks and then
 * reads the composed line.
 */
#include "ui/status_text_control.h"
#include "ui/ui_tag.h"
#include "ui_fixture.h"

namespace oblanto::testing {
namespace {

class StatusTest : public EditorFixture {
 protected:
  void SetUp() override {
    plug->SetSampleRate(48000.0);
    Build();
    // The memory figure comes through this callback, so a test sets it by changing the member
    // instead of depending on the real process.
    editor->SetWorkingSetQuery([this] { return workingSet; });
    status = ControlAs<StatusTextControl>(kTagStatus);
    ASSERT_NE(status, nullptr);
  }
  void SetGuard(float load, int level, int stalled) {
    LoadMonitorState& g = plug->engine().loadState;
    g.loadPercent.store(load);
    g.degradeLevel.store(level);
    g.audioStalled.store(stalled);
  }
  // The audio thread's side of a chord change.
  void PublishChord(const char* bytes, size_t n) {
    StatusSnapshot& s = plug->status();
    // Two text slots take turns: with index 0 in use, the new name goes into slot 1. The index
    // flips only after all 32 bytes are stored and the ready flag is raised last, so a reader that
    // sees the flag finds a complete name.
    const int next = 1 - s.chordIndex.load();
    for (size_t i = 0; i < 32; ++i) s.chordShort[next][i].store(i < n ? bytes[i] : '\0');
    s.chordIndex.store(next);
    s.chordTextReady.store(1);
  }

  int64_t workingSet = int64_t{85} << 20;
  StatusTextControl* status = nullptr;
};

TEST_F(StatusTest, TheLineShowsLoadMemoryAndGuardOnlyFromTheSixtiethTick) {
  SetGuard(12.2f, 0, 0);
  Idle(59);
  EXPECT_EQ(status->ComposeLine(), "复音 10 | 48 kHz | 澄辉·流萤");
  Idle();
  EXPECT_EQ(status->ComposeLine(), "复音 10 | 48 kHz | 澄辉·流萤 | CPU 12% RAM 85MB | [保险就绪]");
  // Changes show up at the next sixtieth tick, not before.
  SetGuard(40.0f, 2, 0);
  Idle(59);
  EXPECT_EQ(status->CpuPercent(), 12.2f);
  Idle();
  EXPECT_EQ(status->ComposeLine(), "复音 10 | 48 kHz | 澄辉·流萤 | CPU 40% RAM 85MB | [降级L2 减模态]");
}

TEST_F(StatusTest, TheComposedLineForEachState) {
  struct Case {
    double rate;
    float cpu;
    int64_t ram;
    int level, stalled;
    bool pad;
    const char* line;
  };
  // The rate is shown in kHz with at most one decimal: 47999 rounds to 48 and 22050 to 22.1, while
  // a rate of 0 drops the field. A stall outranks any degrade level, as the row with level 2 and
  // stalled 1 shows.
  const Case cases[] = {
      {48000, 12, 85, 0, 0, false, "复音 10 | 48 kHz | 澄辉·流萤 | CPU 12% RAM 85MB | [保险就绪]"},
      {44100, 3.4f, 120, 1, 0, true, "复音 10 | 44.1 kHz | 岚汐·漫雾 | CPU 3% RAM 120MB | [降级L1 关混响]"},
      {96000, 70, 90, 3, 0, false, "复音 10 | 96 kHz | 澄辉·流萤 | CPU 70% RAM 90MB | [降级L3 已净音]"},
      {88200, 99, 90, 2, 1, false, "复音 10 | 88.2 kHz | 澄辉·流萤 | CPU 99% RAM 90MB | [音频卡死!]"},
      {0, 12, 85, 0, 0, false, "复音 10 | 澄辉·流萤 | CPU 12% RAM 85MB | [保险就绪]"},
      {48000, 12, -1, 0, 0, false, "复音 10 | 48 kHz | 澄辉·流萤 | [保险就绪]"},
      {48000, 12, 85, 0, 1, false, "复音 10 | 48 kHz | 澄辉·流萤 | CPU 12% RAM 85MB | [音频卡死!]"},
      {47999.0, 12, 85, 0, 0, false, "复音 10 | 48 kHz | 澄辉·流萤 | CPU 12% RAM 85MB | [保险就绪]"},
      {22050, 12, 85, 0, 0, false, "复音 10 | 22.1 kHz | 澄辉·流萤 | CPU 12% RAM 85MB | [保险就绪]"},
  };
  for (const Case& c : cases) {
    plug->SetSampleRate(c.rate);
    plug->GetParam(kMode)->Set(c.pad ? 0.0 : 1.0);
    // Mebibytes become bytes, 85 << 20 for 85MB; -1 is passed on unshifted and makes the line
    // leave out both CPU and RAM.
    workingSet = c.ram < 0 ? -1 : c.ram << 20;
    SetGuard(c.cpu, c.level, c.stalled);
    // Sixty ticks in a row contain exactly one sixtieth tick, wherever the count stands.
    Idle(60);
    EXPECT_EQ(status->ComposeLine(), c.line);
  }
}

TEST_F(StatusTest, TheLineShrinksToFitDownToElevenPoints) {
  const std::string line = "复音 10 | 44.1 kHz | 岚汐·漫雾 | CPU 100% RAM 1234MB | [降级L3 已净音]";
  auto width = [&](float size) { return graphics->MeasureText(IText(size, IColor(), kFontId), line.c_str()); };
  ASSERT_GT(width(14.5f), width(12.0f));
  struct Case {
    float room;  // width left for the line: R - 172 - L
    float size;
  };
  const Case cases[] = {{width(14.5f) + 1, 14.5f}, {width(14.5f) - 0.01f, 14.0f}, {width(12.5f), 12.5f},
                        {width(11.5f) + 0.01f, 11.5f}, {width(11.5f) - 0.01f, 11.0f}, {1.0f, 11.0f}};
  for (const Case& c : cases) {
    status->SetTargetAndDrawRECTs(IRECT(208, 490, 208 + StatusTextControl::kChordRoom + c.room, 512));
    EXPECT_FLOAT_EQ(status->FittedSize(*graphics, line), c.size) << c.room;
  }
  Render();  // and it draws at 11 even when the line still overflows
}

TEST_F(StatusTest, TheChordShowsAfterItIsPublishedAndStaysUntilTheNextOne) {
  Idle();
  EXPECT_EQ(status->ChordLine(), "");
  PublishChord("Cmaj7", 5);
  Idle();
  EXPECT_EQ(status->ChordLine(), "Chord: Cmaj7");
  EXPECT_EQ(plug->status().chordTextReady.load(), 0);
  EXPECT_STREQ(plug->editorUiState().chordText, "Cmaj7");
  Idle(5);
  EXPECT_EQ(status->ChordLine(), "Chord: Cmaj7");

  const std::string longest(31, 'X');
  PublishChord(longest.c_str(), 31);
  Idle();
  EXPECT_EQ(status->ChordLine(), "Chord: " + longest);
  const std::string unterminated(32, 'Y');  // a full buffer without its terminator
  PublishChord(unterminated.c_str(), 32);
  Idle();
  EXPECT_EQ(status->ChordLine(), "Chord: " + std::string(31, 'Y'));
  Render();

  PublishChord("", 0);  // an empty name removes it
  Idle();
  EXPECT_EQ(status->ChordLine(), "");
  // A rebuilt editor shows the last chord it took.
  PublishChord("G/B", 3);
  Idle();
  Build();
  Idle();
  EXPECT_EQ(ControlAs<StatusTextControl>(kTagStatus)->ChordLine(), "Chord: G/B");
}

}  // namespace
}  // namespace oblanto::testing
