// Static exchange and threat detection: what a capture or a threat is worth without a search.
// The Position members (squareMinMax, searchThreat, verifyThreat) are declared in position.h.
#pragma once

#include <cstdint>

#include "board.h"
#include "position.h"

namespace qv {

// The square of what piece, standing on square, threatens under occupancy; noSquare when
// nothing. limit is a colourless kind: 11 checks only, 7 any non-pawn piece, 6 the piece's own
// class.
int threatening(int square, PTtype* piece, uint64_t occupancy, int limit);

}  // namespace qv
