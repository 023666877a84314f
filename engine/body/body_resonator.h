#pragma once

#include <cstdint>

#include "engine/body/body_lanes.h"
#include "engine/body/body_mode_table.h"
#include "engine/constants.h"

namespace oblanto {

// A voice's bank of body modes, driven by the sum of its strings: its own copy of the table
// of the bank in use and each mode's two memories. During the first 0.2 s of a note every
// mode takes the input; after that only the modes up to the cap (1500 Hz, or 2.5·f0 if
// higher) do, the input of the others fades out over 10 ms, they ring out and each leaves the
// bank once it has rung down to nothing, which is where the saving comes from. (Freezing them,
// or cutting their input in one sample, would step the bank's output while they still ring: a
// broadband tick 0.2 s into every note.)
class BodyResonator {
 public:
  // Memories at rest, the copy of the table kept.
  void reset() noexcept;
  // A new note: the table of the bank in use is copied if the voice has none for this rate
  // (its memories start from rest); otherwise the copy and its memories carry over from the
  // voice's previous note. No table (no bank): the copy stays as it is.
  void start(const BodyModeTable* table, float sampleRate, float fundamentalHz) noexcept;
  // The memories at rest (a note taken over from another one).
  void clearMemories() noexcept;

  // How many modes run at most: 0 or less, or the count or more, means all (the degrade
  // ladder sets it).
  void setModeLimit(int32_t limit) noexcept { modeLimit_ = limit; }
  int32_t modeLimit() const noexcept { return modeLimit_; }
  int32_t modeCount() const noexcept { return count_; }

  // At the start of a render call at `age` seconds into the note: which modes run during it.
  // Modes past the cap that have rung out leave the bank (their memories are cleared).
  void beginRun(float age) noexcept;
  // The process step over a run of frames of the call: out[i] is the bank's response to
  // in[i] at `age` + i·ageStep seconds (the age summed sample by sample, as the voice sums it).
  // The modes run side by side in SIMD lanes (BodyLanes).
  void process(const float* in, float* out, int frames, float age, float ageStep) noexcept;
  // One sample, the modes that run decided at this sample's age, summed one mode after
  // another in table order: the plain reference of the same bank.
  float processSample(float in, float age) noexcept;

  // The memories of the modes and of the input, to run part of a run again exactly: saved
  // before a process step and restored before it runs again within the same run. Only the
  // modes of the blocks the run goes through are kept (a run leaves the others as they are).
  struct Memories {
    float y1[kMaxBodyModes];
    float y2[kMaxBodyModes];
    float in1, in2;
    int32_t modes = 0;  // how many of y1 / y2 hold memories
  };
  void saveMemories(Memories& m) const noexcept;
  void restoreMemories(const Memories& m) noexcept;

  // The copy of the table and the memories, for inspection.
  float a1(int k) const noexcept { return lanes_.a1[k]; }
  float a2(int k) const noexcept { return lanes_.a2[k]; }
  float gain(int k) const noexcept { return gain_[k]; }
  float frequency(int k) const noexcept { return freq_[k]; }
  float y1(int k) const noexcept { return lanes_.y1[k]; }
  float y2(int k) const noexcept { return lanes_.y2[k]; }
  float capHz() const noexcept { return capHz_; }
  // The bank's input memories at rest (a test's way to a clean first sample).
  void clearInputForTesting() noexcept { in1_ = in2_ = 0.0f; }
  // Sets a mode's memories (a test's way into the middle of a note).
  void setMemories(int k, float y1, float y2) noexcept {
    lanes_.y1[k] = y1;
    lanes_.y2[k] = y2;
    layoutFresh_ = false;
  }

 private:
  // The table copy (its coefficients) and the memories, laid out for the SIMD step.
  BodyLanes lanes_;
  int32_t count_ = 0;
  int32_t modeLimit_ = -1;
  int32_t runModes_ = 0;  // the modes a run may touch (the limit); the later ones keep their memories
  // Whether the lanes' run layout holds for this note and runModes_: until the note ends or
  // the limit moves, it only changes where a high mode rings out after the cap.
  bool layoutFresh_ = false;
  // Whether every mode up to the limit takes input in this run (none has rung out and left).
  bool allTakeInput_ = false;
  // How many modes above the cap still run (they are looked at after the cap until none is left).
  int32_t highRunning_ = 0;
  float gain_[kMaxBodyModes] = {};
  float in1_ = 0.0f, in2_ = 0.0f;  // the bank's last two inputs (its zeros at DC and Nyquist)
  float freq_[kMaxBodyModes] = {};
  float rate_ = 0.0f;              // the rate the copy was made for
  float capHz_ = kBodyModeCapHz;
};

}  // namespace oblanto
