#pragma once

#include <cstddef>

#include "app/render/midi_sequence.h"

// The built-in demo piece: a standard MIDI file compiled into the program. It is written by
// resources/demo/make_demo.py and embedded by the build (app/CMakeLists.txt).
namespace oblanto {

extern const unsigned char kDemoPieceMidi[];
extern const size_t kDemoPieceMidiSize;

// Parses the embedded file through the same path as a file on disk.
MidiLoadResult loadDemoPiece();

}  // namespace oblanto
