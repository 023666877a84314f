/*
 * Spreads the notes of a chord over time. The first note opens a group and is scheduled at once,
 * while those that follow within strumWindowSamples are held back. Once flushExpiredGroup or a
 * later intake finds the window passed, flushGroup orders the held notes and gives each a
 * velocity, a time and a weight. renderSplit then cuts the block at those times. Times are
 * absolute sample counts, and storage is fixed, so a full list drops new notes.
 */
#include "engine/aids/strum_scheduler.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace oblanto {

void StrumScheduler::setEnabled(bool on) noexcept {
  const uint8_t state = on ? 1 : 0;
  // Repeating the current state leaves waiting notes alone; switching off discards them.
  if (state == strumEnabled) return;
  strumEnabled = state;
  if (!on) clear();
}

void StrumScheduler::clear() noexcept {
  scheduleCount_ = 0;
  groupCount_ = 0;
  groupOpen_ = 0;
}

void StrumScheduler::appendScheduled(const ScheduledNote& n) noexcept {
  if (scheduleCount_ >= kScheduleCapacity) return;  // full: the new entry is dropped
  schedule_[scheduleCount_++] = n;
}

void StrumScheduler::openGroup(int note, float velocity, int64_t now) noexcept {
  groupOpen_ = 1;
  groupOpeningTime_ = now;
  groupCount_ = 0;
  // The group's first note sounds at the start of the next rendered block.
  appendScheduled(ScheduledNote{note, velocity, now, 1.0f});
}

void StrumScheduler::intake(int note, float velocity) noexcept {
  const int64_t now = sampleClock;
  if (!groupOpen_) {
    openGroup(note, velocity, now);
    return;
  }
  // A note exactly strumWindowSamples after the opening still joins the group; one sample later it
  // starts a new one.
  if (now - groupOpeningTime_ > strumWindowSamples) {
    flushGroup();
    openGroup(note, velocity, now);
    return;
  }
  if (groupCount_ >= kGroupCapacity) return;  // full: the new note is dropped
  group_[groupCount_++] = PendingNote{note, velocity};
}

void StrumScheduler::flushExpiredGroup(int64_t now) noexcept {
  if (groupOpen_ && now - groupOpeningTime_ > strumWindowSamples) flushGroup();
}

void StrumScheduler::flushGroup() noexcept {
  const int last = scheduleCount_ > 0 ? schedule_[scheduleCount_ - 1].note : 0;

  bool anyAbove = false;
  bool anyBelow = false;
  for (int i = 0; i < groupCount_; ++i) {
    anyAbove |= group_[i].note > last;
    anyBelow |= group_[i].note < last;
  }
  // Upward needs a note above the reference and none below. Against 60, the notes 64 and 67 run
  // upward, while 55 and 64 run downward, 64 first.
  const bool up = anyAbove && !anyBelow;

  // Insertion sort in place: a few notes, no allocation.
  for (int i = 1; i < groupCount_; ++i) {
    const PendingNote key = group_[i];
    int j = i - 1;
    // The strict comparison keeps equal notes in the order they arrived.
    while (j >= 0 && (up ? group_[j].note > key.note : group_[j].note < key.note)) {
      group_[j + 1] = group_[j];
      --j;
    }
    group_[j + 1] = key;
  }

  const int k = groupCount_ > 0 ? groupCount_ : 1;
  const double phase = up ? 0.0 : 1.1;
  // strumStepSamples spans 6 ms, so 288 samples mean 48 per millisecond.
  const double samplesPerMs = strumStepSamples / 6.0;
  for (int i = 0; i < groupCount_; ++i) {
    const int d = i + 1;
    const double e = static_cast<double>(d) / k;
    // A ripple on a falling line: two upward notes get factors of 0.925 and 0.85, so a velocity of
    // 0.8 becomes 0.74 and 0.68.
    const double shape = 0.09 * std::sin(6.0 * std::numbers::pi * e + phase) + 1.0 - 0.15 * e;
    const float velocity =
        std::clamp(static_cast<float>(shape * group_[i].velocity), 0.0f, 1.0f);

    randomState = randomState * 1664525u + 1013904223u;
    // The low 16 bits give a value from 0 to 1, with 0.5 meaning no jitter.
    const double u = static_cast<double>(randomState & 0xFFFFu) / 65535.0;
    // About d × 6 ms after the group opened, jittered by up to ±4 ms.
    const int64_t offset = static_cast<int64_t>(std::trunc(((u - 0.5) * 8.0 + 6.0 * d) * samplesPerMs));

    // Weights rise to 2.8 at the last note; three notes get 1.6, 2.2 and 2.8.
    const float weight = static_cast<float>(1.0 + 1.8 * e);
    // Jitter can swap neighbours, the first note landing as late as 10 ms and the second as early
    // as 8, so renderSplit must sort. A time already past sounds at the start of the next block
    // rendered.
    appendScheduled(ScheduledNote{group_[i].note, velocity, groupOpeningTime_ + offset, weight});
  }

  groupCount_ = 0;
  groupOpen_ = 0;
}

// Removes the note from both lists, closing the gaps in place and keeping the order. An open group
// stays open even when it becomes empty.
void StrumScheduler::purge(int note) noexcept {
  int kept = 0;
  for (int i = 0; i < scheduleCount_; ++i) {
    if (schedule_[i].note != note) schedule_[kept++] = schedule_[i];
  }
  scheduleCount_ = kept;
  kept = 0;
  for (int i = 0; i < groupCount_; ++i) {
    if (group_[i].note != note) group_[kept++] = group_[i];
  }
  groupCount_ = kept;
}

void StrumScheduler::sortSchedule() noexcept {
  for (int i = 1; i < scheduleCount_; ++i) {
    const ScheduledNote key = schedule_[i];
    int j = i - 1;
    while (j >= 0 && schedule_[j].time > key.time) {
      schedule_[j + 1] = schedule_[j];
      --j;
    }
    schedule_[j + 1] = key;
  }
}

void StrumScheduler::removeFront() noexcept {
  if (scheduleCount_ == 0) return;
  for (int i = 1; i < scheduleCount_; ++i) schedule_[i - 1] = schedule_[i];
  --scheduleCount_;
}

// t0 is the sample time of the block's first frame. Overdue notes sound first, then the runs
// between note times cover each frame once.
void StrumScheduler::renderSplit(StrumSink& sink, int64_t t0, float* const* outputs,
                                 int channelCount, int frames) noexcept {
  sortSchedule();

  // The entry is taken off the schedule before it sounds, so the sink may safely call back
  // into the scheduler (a purge, say) while sounding it.
  auto soundFront = [&]() noexcept {
    const ScheduledNote n = schedule_[0];
    removeFront();
    sink.soundScheduledNote(n);
  };

  while (scheduleCount_ > 0 && schedule_[0].time <= t0) soundFront();

  int pos = 0;
  while (scheduleCount_ > 0 && schedule_[0].time < t0 + frames) {
    const int64_t t = schedule_[0].time;
    const int at = static_cast<int>(t - t0);
    if (at > pos) {
      // The audio before the note is rendered first, so the note begins on its own frame. With t0
      // at 1000 and 64 frames, a note at 1010 gives runs of 10 and 54 frames.
      sink.renderRun(outputs, channelCount, pos, at - pos);
      while (scheduleCount_ > 0 && schedule_[0].time == t) soundFront();
      pos = at;
    } else {
      soundFront();
    }
  }
  // Renders what follows the last note, or the whole block when none is due.
  if (pos < frames) sink.renderRun(outputs, channelCount, pos, frames - pos);
}

}  // namespace oblanto
