// Board geometry: conversions between the 0x88 board and 64-bit bitboards, step and difference
// tables, per-square bitboards and the sliding-piece attack tables.
//
// Numbering. A 0x88 square is 16 * rank + file; a bitboard square (sq64) is 8 * rank + file, its
// bit number (a1 = 0, h8 = 63). Direction numbers 0..15 index `direction`, `diffDir` and
// `rayByDir`: 0..7 are the lines (E, W, N, S, NE, SW, NW, SE), 8..15 the knight jumps; the
// opposite of direction d is d ^ 1.
//
// Difference tables. `distance`, `diffx88Step`, `diffDir` and `diffPiece` are indexed by the
// difference to - from of two on-board 0x88 squares, -119..+120. Each is a 240-byte array reached
// through a constant pointer to its entry for difference 0, so a negative difference indexes it
// directly; entries no pair of on-board squares can produce carry no meaning. `boardEdgeByStep`
// works the same way for 64-square steps -17..+18.
//
// Attack tables. The attack sets of a rook on every square under every occupancy sit in
// `rookAtts`: one block of 2^rookBits[sq] entries per square, blocks in square order starting at
// `rookSqOrg[sq]`. The entry is found by multiplying the occupancy of the relevant squares
// (`rookMask`: the ray squares short of the board edge) by the square's magic multiplier and
// keeping the top rookBits[sq] bits. Bishops the same in `bishopAtts`. The multipliers come from
// tools/magicgen.cpp.
//
// Constant tables are fixed data; the others are filled by `initBitBoards` while no search runs
// and are read-only afterwards, shared by all threads without locks.
#pragma once

#include <cstdint>

#include "check.h"

namespace qv {

// ---- Constant tables ----

// The sixteen 0x88 steps in direction order, then four zeros.
extern const int direction[20];

extern const int8_t x88to64[120];  // -1 for off-board numbers
extern const uint8_t x64to88[64];

// Storage of the tables indexed by a signed difference; use the pointers below.
struct DiffTable {
    int8_t entry[240];  // difference -119..+120
};
struct StepEdgeTable {
    uint64_t entry[36];  // 64-square step -17..+18
};
extern const DiffTable distanceTable, diffx88StepTable, diffDirTable, diffPieceTable;
extern const StepEdgeTable boardEdgeByStepTable;

// King distance of the two squares.
inline constexpr const int8_t* distance = distanceTable.entry + 119;
// Unit step along a shared line (+-1, +-16, +-17, +-15), the jump itself for a knight jump, else 0.
inline constexpr const int8_t* diffx88Step = diffx88StepTable.entry + 119;
// Direction number of the line (0..7) or knight jump (8..15); -1 for none.
inline constexpr const int8_t* diffDir = diffDirTable.entry + 119;
// Attack bits (ab...) of the kinds that attack along difference target - attacker.
inline constexpr const int8_t* diffPiece = diffPieceTable.entry + 119;
// Squares from which the 64-square step leaves the board or wraps round an edge.
inline constexpr const uint64_t* boardEdgeByStep = boardEdgeByStepTable.entry + 17;

extern const int rookBits[64];
extern const int bishopBits[64];
extern const uint64_t rookMagic[64];
extern const uint64_t bishopMagic[64];

inline constexpr int rookAttsSize = 102400;
inline constexpr int bishopAttsSize = 5248;

// ---- Tables filled by initBitBoards ----

extern uint64_t bitMX[120];  // by 0x88 square: its bit; 0 off the board
extern uint64_t bitCX[120];  // complement of bitMX; all ones off the board
extern uint64_t rookMask[64];
extern uint64_t bishopMask[64];
extern int rookSqOrg[64];
extern int bishopSqOrg[64];
extern uint64_t rookAtts[rookAttsSize];
extern uint64_t bishopAtts[bishopAttsSize];
extern uint64_t rayByDir[8][64];  // squares up to the edge, the start excluded
extern uint64_t knightMask[64];
extern uint64_t kingMask[64];

// Fills the computed tables; writes the same values every time it runs.
void initBitBoards();

// ---- Lookups ----

inline uint64_t rookAttacks(int sq64, uint64_t occupancy) {
    const uint64_t index =
        ((occupancy & rookMask[sq64]) * rookMagic[sq64]) >> (64 - rookBits[sq64]);
    return rookAtts[rookSqOrg[sq64] + index];
}

inline uint64_t bishopAttacks(int sq64, uint64_t occupancy) {
    const uint64_t index =
        ((occupancy & bishopMask[sq64]) * bishopMagic[sq64]) >> (64 - bishopBits[sq64]);
    return bishopAtts[bishopSqOrg[sq64] + index];
}

inline uint64_t queenAttacks(int sq64, uint64_t occupancy) {
    return rookAttacks(sq64, occupancy) | bishopAttacks(sq64, occupancy);
}

// Squares strictly between two distinct 0x88 squares on one rank, file or diagonal. Any other
// pair is a caller's bug and ends the process before a table is read out of range.
inline uint64_t squaresBetween(int from88, int to88) {
    QV_CHECK(((from88 | to88) & ~0x77) == 0);
    const int d = diffDir[to88 - from88];
    QV_CHECK(d >= 0 && d < 8);
    return rayByDir[d][x88to64[from88]] & rayByDir[d ^ 1][x88to64[to88]];
}

}  // namespace qv
