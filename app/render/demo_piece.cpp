/*
 * Hands the embedded bytes to the parser, labelled "demo piece" in messages.
 */
#include "app/render/demo_piece.h"

namespace oblanto {

MidiLoadResult loadDemoPiece() { return parseMidiFile(kDemoPieceMidi, kDemoPieceMidiSize, "demo piece"); }

}  // namespace oblanto
