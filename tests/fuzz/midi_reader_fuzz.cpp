// libFuzzer target for the MIDI file reader (app/render/midi_sequence.cpp). scripts/test builds
// it with clang on its own (the reader needs nothing else) and runs it for a bounded time,
// starting from the seed files in tests/data/midi. Besides crashes and sanitizer reports it
// stops on any result a render could not use.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/render/midi_sequence.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

bool oneLine(const std::string& text) { return !text.empty() && text.find('\n') == std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const oblanto::MidiLoadResult r = oblanto::parseMidiFile(data, size, "fuzz.mid");
  for (const std::string& w : r.warnings) require(oneLine(w));
  if (!r.ok) {
    require(oneLine(r.error));
    return 0;
  }
  const oblanto::MidiSequence& s = r.sequence;
  double previous = 0.0;
  for (const oblanto::TimedMidiEvent& e : s.events) {
    require(std::isfinite(e.seconds) && e.seconds >= previous);  // merged in time order
    require(e.status >= 0x80 && e.status < 0xF0);                 // channel messages only
    require(e.data1 < 0x80 && e.data2 < 0x80);
    previous = e.seconds;
  }
  require(s.events.empty() ? s.lengthSeconds == 0.0 : s.lengthSeconds == s.events.back().seconds);
  previous = 0.0;
  for (const oblanto::TempoChange& t : s.tempos) {
    require(std::isfinite(t.seconds) && t.seconds >= previous && t.bpm > 0.0 && std::isfinite(t.bpm));
    previous = t.seconds;
  }
  return 0;
}
