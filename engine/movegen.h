// Move generation: the staged pseudo-legal generator of a Position and the attack finder.
//
// Stages (Position::genStage): 0 nothing generated; 1 the interesting moves (captures, en-passant
// captures, pawn steps onto the last two ranks) generated and sorted by a capture score; 3 the
// quiet moves generated piece by piece, in list order (pawns first, king last); 4 exhausted.
// Moves pushed ahead of the generator (hash move, killers, threat replies) come out first, and
// come again from their stage: the generator never removes duplicates.
//
// Legality is not tested, except that castling needs the king's square and the square it passes
// unattacked. A move that leaves the own king attacked is answered by the king's capture.
//
// Stack room. The generator only generates into an empty stack, and a position has at most
// maxPseudoLegalMoves pseudo-legal moves: a side has one king (8 steps and 2 castlings), one
// queen, two rooks, two bishops, two knights and eight pawn records, each of which is a pawn (at
// most 12 moves: 4 onto each of three squares) or a piece made by promotion (a queen's 27 at
// most). Every generating call checks that the stack has room for its bound before it pushes.
#pragma once

#include <cstdint>

#include "board.h"
#include "position.h"

namespace qv {

inline constexpr int maxPieceMoves = 27;  // a queen in the centre of an empty board
inline constexpr int maxPseudoLegalMoves = 10 + 27 + 2 * 14 + 2 * 13 + 2 * 8 + 8 * maxPieceMoves;
static_assert(maxPseudoLegalMoves == 323);
// The search pushes at most a handful of moves ahead of the generator; they are popped before it
// runs, but a caller that generates on top of them still finds this much room.
static_assert(moveStackSize - maxPseudoLegalMoves >= 32);

// The square of the first piece after `list` in its list that attacks `square` when the occupied
// squares are `occupancy`; noSquare when none. From a list head it yields the least valuable
// attacker, from a piece record the next attacker after it.
int squareGetMove(int square, const PTtype* list, uint64_t occupancy);

// Whether the king of the side to move on `from` may castle to `to`, two files along: the right
// is kept, the squares between king and rook are empty, the rook stands in its corner, and the
// king's square and the square it passes are not attacked.
bool castlingOpen(const Position& p, int from, int to);

}  // namespace qv
