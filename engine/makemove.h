// Making and unmaking moves, and the from-scratch consistency check of a position.
//
// A move is made from a parent Position into a child Position while the thread's Context changes
// in place; the parent is only read, so it needs no undo. Unmaking is called on the child.
//
// Captured records. A captured record leaves its list with its own links kept, so that unmaking
// relinks it in place, and its square is raised by 8: the off-board twin of its square, which
// matches no board square and no file while it is off the board.
//
// Early stops. A move that takes the king, and the eighth move of a shuffle of moves taken back
// and forth, end the line: the child is terminal (pfTerminal) and is only unmade. Such a child
// still gets its allPieces and half-move clock; what follows in the make code (the castling rook,
// the promotion, the pawn bitboards, the en-passant square) is left out.
//
// Nesting. Makes and unmakes on one Context nest strictly: a child is unmade before its parent
// makes another move.
#pragma once

#include <cstdint>

#include "board.h"
#include "check.h"
#include "position.h"

namespace qv {

// What checkConsistency compares. Debug builds run ccStructure after every make and unmake
// (ccMaterial too on orgContext, whose piece values never change under a split copy).
inline constexpr int ccStructure = 0x01;  // board, lists, records, counts, nPieces, pawn files,
                                          // bitboards, side
inline constexpr int ccMaterial = 0x02;   // Context::material
inline constexpr int ccKey = 0x04;        // hashKey and epSquare against the key rule
inline constexpr int ccValues = 0x08;     // every record's value against the prepared tables
inline constexpr int ccScore = 0x10;      // score against scratchScore + scoreOffset
inline constexpr int ccDefault = ccStructure | ccMaterial | ccKey;
inline constexpr int ccAll = ccDefault | ccValues | ccScore;

// Recomputes what `checks` names from the board alone and compares it with what the make and
// unmake code keep. Returns null when everything agrees, else a short text naming the first
// difference (valid until the next call on this thread). A terminal position is only checked for
// what its early stop keeps.
const char* checkConsistency(const Position& pos, int checks = ccDefault, int scoreOffset = 0);

// The score of pos from the values of its pieces and the isolated-pawn penalties, in the side to
// move's view; Position::score differs from it by the terms a preparation keeps outside the piece
// values and by the initiative of every move. The isolated-pawn part follows the hooks: a file of
// one isolated pawn is charged isolatedPenalty, a file of several isolatedSeveralPenalty. The hooks
// charge one isolatedPenalty per pawn as pawns arrive, so the two agree while no isolated file
// holds three or more pawns of a side and isolatedSeveralPenalty is twice isolatedPenalty.
int32_t scratchScore(const Position& pos);

}  // namespace qv
