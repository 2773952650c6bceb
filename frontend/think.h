// The search commands: `go` with its "think" on the engine thread, `stop`, `ponderhit`,
// `ucinewgame`, the learning flush of `quit`, and the best-move line.
//
// A search runs on the engine thread from cmdThink to its `bestmove`; the main thread reaches it
// only through the engine's control words (abortEngine, the ponderhit operation), so `stop` and
// `ponderhit` are answered while the engine thread is busy.
//
// A ponderhit is never lost. The engine word `thinking` says whether the search is pondering, and
// the engine thread writes it at the start of every search, so a ponderhit that comes between the
// post and that write would be overwritten, leaving a ponder search with no alarm. Every
// ponderhit is therefore latched: the engine thread looks at the latch after each write of
// `thinking`, and the first report of the running search carries out a ponderhit that the search
// did not take up (its word still says pondering, or no alarm was armed since). A stop that
// comes that early leaves the engine's stop flag raised, which the engine thread reads in the
// same place. A ponderhit reaches only a search started with ponder.
//
// Learning: the record of the game's book moves is written by the engine thread (after a book
// move, after a search) and by the main thread (ucinewgame, quit). One lock keeps those apart,
// and after quit no record is written any more, so the process never ends in the middle of an
// append.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine.h"
#include "enginethread.h"

namespace qv {

// The numbers of a `go` line (its first token is "go"); writes the error lines of missing
// arguments and unsupported keywords. Numbers saturate at the limits of their type; a move time
// of 0 or less counts as 1 ms, a depth of 0 or less as 1, negative moves to go and increments
// as 0.
ThinkArgs parseGo(const char* line, char** tokens, int count);

bool cmdGo(char* line, char** tokens, int count);
bool cmdStop(char* line, char** tokens, int count);
bool cmdPonderHit(char* line, char** tokens, int count);
bool cmdUCINewGame(char* line, char** tokens, int count);

// The search road on the engine thread: time control, book, search, best move, learning. time and
// increment are the side to move's.
void think(int ponder, TimeMode mode, long time, long movesToGo, long increment, long last);

// Writes the best-move line. While `thinking` is 2 (a book answer to go ponder) it first waits,
// about 10 ms a turn, for ponderhit or stop.
void sendMove(Move best, Move ponder);

// --- The ponderhit latch ---

// A ponderhit has come since the search was posted.
extern std::atomic<bool> ponderHitCame;
// The running search has still to check that it took that ponderhit up.
extern std::atomic<bool> ponderHitToCheck;

// Writes `thinking` for a search with this ponder flag (2 when pondering or analysing, else 1),
// unless a ponderhit or a stop has already come for it.
void setThinking(int ponder);
// Called by every report of a running search: carries out a ponderhit that the search did not
// take up, once per ponderhit.
void recheckPonderHit();

// --- Learning ---

// The end of a game (ucinewgame): a long undecided game is written as a draw, then forgotten.
void learningGameEnds();
// quit: the end of the game as above, and no learning record is written after it.
void learningCloses();

}  // namespace qv
