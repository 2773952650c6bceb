// Static exchange and threat detection: what a capture or a threat is worth without a search.
// The Position members (squareMinMax, searchThreat, verifyThreat) are declared in position.h.
//
// Everything here runs in the search's inner loop on the Position's own Context: moves are
// played and taken back in place, the attacker lists live in the caller's frame, and nothing
// is allocated or written to the transposition table. The exchange keeps one occupancy mask of
// the attackers not used yet; an attacker behind another piece on its line waits until that
// piece's bit has left the mask.
#pragma once

#include <cstdint>

#include "board.h"
#include "position.h"

namespace qv {

// The square of what piece, standing on square, threatens under occupancy; noSquare when
// nothing. limit is a colourless kind: 11 checks only, 7 any non-pawn piece, 6 the piece's own
// class.
int threatening(int square, PTtype* piece, uint64_t occupancy, int limit);

// The two halves of Position::searchThreat around its search, apart so that each can be checked
// without one. threatChild plays node's null move into child, ready for the opponent's search at
// depth, and returns the alpha that search must beat. noteThreat records reply, the opponent's
// best answer with its score s, as node's known threat, or clears the known threat when there is
// no reply it can name.
int threatChild(Position& node, Position& child, int alpha, int depth);
void noteThreat(Position& node, Move reply, int s);

}  // namespace qv
