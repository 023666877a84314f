#pragma once

#include <cstdint>

// Auto-strum: note-ons that arrive together are collected into a group and sounded one after
// another, about 6 ms apart, at sample-exact times inside the blocks. The lists are fixed
// arrays; when full, new entries are dropped.
namespace oblanto {

struct ScheduledNote {
  int32_t note = 0;
  float velocity = 0.0f;
  int64_t time = 0;     // sampleClock value at which it sounds
  float weight = 1.0f;  // passed to NoteOn
};

struct PendingNote {
  int32_t note = 0;
  float velocity = 0.0f;
};

// What the splitter drives: the engine sounds notes and renders runs of frames.
class StrumSink {
 public:
  virtual ~StrumSink() = default;
  virtual void soundScheduledNote(const ScheduledNote& n) noexcept = 0;
  virtual void renderRun(float* const* outputs, int channelCount, int firstFrame,
                         int frames) noexcept = 0;
};

class StrumScheduler {
 public:
  static constexpr int kScheduleCapacity = 256;
  static constexpr int kGroupCapacity = 128;

  uint8_t strumEnabled = 0;
  int32_t strumStepSamples = 264;
  int32_t strumWindowSamples = 882;
  int64_t sampleClock = 0;        // frames rendered since construction; never reset
  uint32_t randomState = 0x4e595847u;

  // Switches auto-strum; switching off drops every waiting and collected note.
  void setEnabled(bool on) noexcept;
  void intake(int note, float velocity) noexcept;
  void flushGroup() noexcept;
  void purge(int note) noexcept;
  void clear() noexcept;

  // Flushes an open group once the clock has passed the end of its window.
  void flushExpiredGroup(int64_t now) noexcept;

  // Renders m frames starting at clock t0, sounding each scheduled note at its frame.
  void renderSplit(StrumSink& sink, int64_t t0, float* const* outputs, int channelCount,
                   int frames) noexcept;

  bool scheduleEmpty() const noexcept { return scheduleCount_ == 0; }
  int scheduleCount() const noexcept { return scheduleCount_; }
  const ScheduledNote& scheduled(int i) const noexcept { return schedule_[i]; }
  int groupCount() const noexcept { return groupCount_; }
  bool groupOpen() const noexcept { return groupOpen_ != 0; }
  int64_t groupOpeningTime() const noexcept { return groupOpeningTime_; }

 private:
  void appendScheduled(const ScheduledNote& n) noexcept;
  void openGroup(int note, float velocity, int64_t now) noexcept;
  void sortSchedule() noexcept;
  void removeFront() noexcept;

  ScheduledNote schedule_[kScheduleCapacity];
  int scheduleCount_ = 0;
  PendingNote group_[kGroupCapacity];
  int groupCount_ = 0;
  uint8_t groupOpen_ = 0;
  int64_t groupOpeningTime_ = 0;
};

}  // namespace oblanto
