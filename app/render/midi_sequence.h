#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A standard MIDI file flattened into what a render needs: every channel message of every
// track in time order, and the tempo map.
namespace oblanto {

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
  int lengthPulses = 0;                // time of the last channel message in pulses
};

struct MidiLoadResult {
  bool ok = false;
  MidiSequence sequence;
  std::string error;  // one line naming the file, set when !ok
};

// Parses a standard MIDI file held in memory; `name` is used in the error message.
MidiLoadResult parseMidiFile(const void* data, size_t size, const std::string& name);

// Reads and parses a file; a missing or unreadable file and one that is not a valid standard
// MIDI file both fail with a message naming it.
MidiLoadResult loadMidiFile(const std::string& path);

}  // namespace oblanto
