// The search reports: the engine's callbacks that turn main lines, root moves and node counts
// into UCI `info` lines, and the once-a-second progress line.
//
// Scores arrive from the side to move's view at the root. 9000 or more is a mate for the side to
// move, written as mate in (9999 - score) / 2 moves; -9000 or less a mate against it, written as
// (-9999 - score) / 2; both divisions truncate toward zero. Scores between are centipawns, less
// the contempt that the engine adds for its own side (mate scores and 0 are not corrected).
//
// Principal variations are replayed for their text on a private copy of the root (its own
// Context), taken when a search starts: the game position is the engine thread's, and it changes
// while the search runs. A line is cut at its first move that is not legal on that copy, so
// neither a `pv` nor the `bestmove` taken from it can name an impossible move.
//
// Threads: the handlers run on whichever search thread reports (root reports can come from a
// worker at a root split). The main-line and current-move handlers, the root copy and the best
// move all share one report lock; the progress line has a lock of its own that it only tries,
// so a search thread never waits for it.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine.h"

namespace qv {

// Most principal variations, and the room of each one's text.
inline constexpr int maxBestLines = 50;
inline constexpr int pvTextSize = 500;
// Room for every root move of a position (218 at most) in the current-move numbering.
inline constexpr int maxRootMoves = 256;

// Number of principal variations of the current search (set by think, at least 1).
extern std::atomic<int32_t> kBest;
// The node count last reported.
extern std::atomic<int64_t> nodesReported;
// The corrected score of the last main line of index 0: what learning judges a search by.
extern std::atomic<int32_t> mainLineScore;
// The score as shown: less the contempt of the search (the contempt word of eParms, which go sets
// before it posts the search), unless it is 0 or a mate score.
int correctedScore(int score);
// The score part of an info line: "cp <n>" or "mate <n>".
void scoreText(char* out, size_t size, int score);

// Copies the game position and its Context as the root that the reports replay lines on, and
// forgets the lines of the last search. The engine thread calls it before each search.
void takeRootCopy();
// The root copy (valid after the first takeRootCopy); read only under the report lock.
const Position& rootCopy();

// preferred when it is a legal move of the root copy, else other (unchecked).
Move legalAtRootOr(Move preferred, Move other);

// The best-move line: best when it is a legal move of the root copy, else its first legal move,
// else "0000"; the ponder move only when it is legal after the move named.
void bestMoveText(char* out, size_t size, Move best, Move ponder);

// --- The engine's callbacks ---

void uciMainLineHandler(int pvIndex, int depth, int score, long timeMs, int hashfull, Move* line,
                        int flag);
void uciCurrentMoveHandler(int depth, Move m, unsigned flags);
void uciNodeHandler(long long nodes);
// The progress line, at most once a second (by the output clock tClock).
void uciIntervalRoutine();

}  // namespace qv
