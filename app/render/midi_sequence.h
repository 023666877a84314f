#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A standard MIDI file flattened into what a render needs: every channel message of every
// track in time order, and the tempo map. The reader is our own and checks every length
// against the bytes it has, so no file can make it read outside its buffer; it depends on
// nothing but the C++ and POSIX libraries, so the fuzz target builds it on its own.
namespace oblanto {

// The largest input accepted; larger files are refused before anything is read.
inline constexpr uint64_t kMaxMidiFileBytes = uint64_t{64} << 20;

struct TimedMidiEvent {
  double seconds = 0.0;  // from the start of the song, through the file's tempo map
  uint8_t status = 0;
  uint8_t data1 = 0;
  uint8_t data2 = 0;
};

struct TempoChange {
  double seconds = 0.0;
  double bpm = 120.0;  // quarter notes per minute
};

struct MidiSequence {
  std::vector<TimedMidiEvent> events;  // channel messages only, sorted by time (stable)
  std::vector<TempoChange> tempos;     // sorted by time; a file without tempo events has none
  double lengthSeconds = 0.0;          // time of the last channel message (0 when there is none)
  int ppqn = 0;                        // pulses per quarter note, 0 for SMPTE timing
  int64_t lengthPulses = 0;            // time of the last channel message in pulses (ticks)
};

struct MidiLoadResult {
  bool ok = false;
  bool cancelled = false;  // stopped through the cancel flag; `error` says so
  MidiSequence sequence;
  std::string error;                  // one line naming the file, set when !ok
  std::vector<std::string> warnings;  // one line each, naming the file; the file was still read
};

// Parses a standard MIDI file held in memory; `name` is used in messages. Running status,
// SysEx (F0 and F7 packets), meta events and unknown chunks are understood; tracks are merged
// in time order (equal times keep file order), and times are kept in 64-bit ticks. `cancel`,
// when given and set, stops the parse.
MidiLoadResult parseMidiFile(const void* data, size_t size, const std::string& name,
                             const std::atomic<bool>* cancel = nullptr);

// Reads and parses a file. Files larger than kMaxMidiFileBytes are refused before reading,
// and only the bytes that the header and the chunk lengths promise are read, so a device or a
// pipe that never ends costs nothing. A missing or unreadable file and one that is not a
// valid standard MIDI file both fail with a message naming it. A read interrupted by a signal
// with `cancel` set stops with `cancelled`.
MidiLoadResult loadMidiFile(const std::string& path, const std::atomic<bool>* cancel = nullptr);

}  // namespace oblanto
