// The game: the set-up text parsed into `gc`, the game position `orgPosition` built from it, and
// the moves of the game played on it.
//
// A set-up runs in two steps: `setupPosition` parses the text into `gc` (side, castling, en
// passant; the placement stays in `gc.fen`), then `orgPosition.setup(gc, 0)` builds the board.
// The placement is checked in full before anything of the game changes, so a refused set-up
// leaves the previous game position as it was.
#pragma once

#include <cstdint>

#include "board.h"
#include "clock.h"
#include "position.h"

namespace qv {

// Time control of a search: the meaning of GameContext::tcArg depends on it.
enum TimeMode : int32_t {
    tmDepth = 0,           // fixed depth
    tmInfinite = 1,        // seconds per move; open-ended analysis
    tmSuddenDeath = 2,     // seconds for the whole game
    tmSuddenDeathInc = 3,  // seconds for the whole game, increment per move
    tmMoveTime = 4,        // fixed time per move, milliseconds
    tmTournament = 5,      // periods of moves
    tmClock = 6,           // own remaining time with moves to go
};

// Room for any FEN a front end passes, clock fields and trailing blanks included.
inline constexpr int gcFenSize = 256;

struct GameContext {
    char fen[gcFenSize];  // after a set-up, the placement field alone
    int32_t side;         // +1 white, -1 black
    int32_t castling;     // posFlags castling bits
    int32_t epSquare;     // 0x88 square of the text, noSquare for none
    int32_t halfMoveClock;
    int32_t moveNumber;
    TimeMode tcMode;  // written by the time-control operation
    int64_t tcArg[4];
    int32_t result;  // 3 = game undecided
};

inline constexpr int gameUndecided = 3;
inline constexpr int mmOk = 0;

extern GameContext gc;
// The game's full-move number.
extern int32_t moveCount;
// The game clocks: each accumulates the time its side was to move.
extern Clock wClock, bClock;

// The standard start position, used when no text is given.
extern const char startPositionFen[];

// Parses a FEN text into gc; null selects the start position. 0 = accepted, -1 = refused.
int setupPosition(const char* fen);

// In orgContext's descriptor chain: the knight, bishop, rook or queen of the colour whose letter
// is `letter` (either case); null when there is none.
PieceDesc* findPiece(char letter, int colour);

// Plays m, a move the generator produces in the game position, as the next game move.
// Returns mmOk. The first and third arguments are not used.
int engineMakeMove(int unused1, Move m, int unused3);

// The key of p computed from its board, side and en-passant state alone; the incrementally kept
// p.hashKey must always equal it.
uint64_t computeKey(const Position& p);

}  // namespace qv
