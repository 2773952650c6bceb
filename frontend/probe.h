// Endgame tablebases: the glue between the engine's probe hook and the tablebase layer.
#pragma once

#include "tablebases.h"

namespace qv {

// The engine's tablebase callback (slot egtbProbe): side 1 white to move, -1 black; ep64 the
// e.p. target square, 0 when none. Returns 1 with the distance in *out (positive: the side to
// move wins, negative: it loses, 0: a draw; larger the farther the end), 0 and *out untouched
// when the tables give no value.
int dllEGTBProbe(char* board64, int side, int ep64, int* out);

}  // namespace qv
