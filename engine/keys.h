// The program's own random generator, the position keys drawn from it, and the engine's start-up
// and teardown.
//
// The keys are part of the opening-book format: a book is found again only when every key is
// drawn bit for bit in the same order (piece tables in pieceType order, each over the 64 squares
// a1, b1, ... h8; then the side key; then the en-passant keys). A key is five 15-bit draws
// shifted together, the first keeping only its low 4 bits.
//
// Storage of the thirteen piece tables: one array of 7 blocks of 128 keys. The black kinds and
// Empty (codes 0 to 6) take blocks 0 to 6; the white kinds (7 to 12) take the off-board half of
// every rank of blocks 0 to 5, that is 8 entries further on. No two tables share an on-board
// square.
//
// Key of a position: XOR of the keys of every piece on its square, `colorHash` when Black is to
// move, and the en-passant key of the e.p. square only when a pawn of the side to move can take
// there. Castling rights and clocks are not part of it.
#pragma once

#include <cstdint>

namespace qv {

// The generator: 64-bit state, multiplier 214013, increment 2531011, draws (state >> 16) & 0x7FFF.
// These live in namespace qv; the C library's functions of the same names are never replaced.
void srand(unsigned seed);
int rand();

inline constexpr int hashSpaceSize = 896;
extern uint64_t hashSpace[hashSpaceSize];
extern uint64_t colorHash;
extern uint64_t enPassantHash[120];

// First entry of a pieceType's key table inside hashSpace.
inline constexpr int pieceKeyBase(int type) {
    return type < 7 ? 128 * type : 8 + 128 * (type - 7);
}
inline uint64_t* pieceKeys(int type) {
    return hashSpace + pieceKeyBase(type);
}
inline uint64_t pieceKey(int type, int sq) {
    return hashSpace[pieceKeyBase(type) + sq];
}

// Draws every key afresh; every call gives the same keys and leaves the generator in the same
// state. Points the descriptor templates' `keys` at their tables.
void generateKeys();

// Size of the transposition table in KB: the request of the last initEngine; the front end
// overwrites it with the size it obtained.
extern int64_t hashKB;

// Builds everything the engine needs before a position can be set up; returns the bytes of
// transposition table obtained (0 when none). The second argument is not used. A game already
// set up keeps its board; before the first set-up the game is the start position.
long initEngine(unsigned long hashBytes, int unused);
// Releases the transposition table; the engine's only teardown.
void closeEngine();

}  // namespace qv
