// Iterative deepening and time management: the driver Position::computerMove, its state, and the
// time rules it applies after each iteration.
//
// The rules are pure functions of their inputs (the budget, the time ratio, the easy-move factor,
// the ratio adjustment, the next depth), so that each is checked by a table of cases and the
// driver only strings them together.
//
// Time values are microseconds in 64 bits. The budget bounds its inputs before it multiplies
// (the k... constants below), so no product can leave 64 bits whatever the host passes; the
// bounds lie far beyond any game. A moves-to-go above kMaxMovesToGo counts as that many.
//
// Threads: the driver runs on the engine thread, which alone writes these globals; worker threads
// read actualMoves and lastLevelScore, which change only between root searches, before any worker
// is handed a move of the next one.
#pragma once

#include <cstdint>
#include <type_traits>

#include "board.h"
#include "edition.h"
#include "game.h"
#include "position.h"

namespace qv {

// Depth of the iteration being searched; the root move search and the main node read it.
extern int32_t actualMoves;
// Root score of the last completed iteration (-9999 at the start of a search).
extern int32_t lastLevelScore;
// The time the search aims to use, microseconds (at least 1 once a search has started).
extern int64_t wantedTime;
// Factor of the time ratio in tenths, set by the easy-move probe; 10 is neutral.
extern int64_t timeMul;

// Most principal variations one search reports.
inline constexpr int maxPrincipalVariations = 50;

// --- The budget ---

inline constexpr int64_t oneSecond = 1000000;
inline constexpr int64_t kMaxBudgetSeconds = 100000000;    // about three years
inline constexpr int64_t kMaxIncrementSeconds = 10000000;  // about four months
inline constexpr int64_t kMaxBudgetMoves = 100000;         // full-move number
inline constexpr int64_t kMaxMovesToGo = 10000;            // a moves-to-go of 1 or more
inline constexpr int64_t kMaxPeriodMoves = kMaxBudgetMoves + kMaxMovesToGo;  // tournament periods

// Every product the budget forms stays inside 64 bits at the bounds: a remainder times the moves
// to go (clock and tournament), the increments of all moves played (sudden death, where a
// remainder is then doubled), the limits of open-ended analysis, and the tournament's periods.
static_assert(kMaxBudgetSeconds * oneSecond * (kMaxMovesToGo + 2) < INT64_MAX / 2);
static_assert(2 * (kMaxBudgetMoves * kMaxIncrementSeconds + 4 * kMaxBudgetSeconds) * oneSecond <
              INT64_MAX / 2);
static_assert(8 * kMaxBudgetSeconds * oneSecond < INT64_MAX / 2);
static_assert((kMaxBudgetMoves + kMaxPeriodMoves) * kMaxBudgetSeconds < INT64_MAX / 2);

struct TimeBudget {
    int64_t wanted;    // the time to aim at, at least 1
    int64_t maximum;   // the soft limit: the alarm fires here (0 or less: no alarm)
    int64_t absolute;  // the hard limit
};

// The budget of a search under time control `mode` with its four arguments, at full-move number
// `moveNumber`, when the side to move has used `used` microseconds of its game clock.
TimeBudget timeBudget(TimeMode mode, const int64_t arg[4], int64_t moveNumber, int64_t used);

// --- The time rules of one iteration ---

// Per cent of the wanted time used; a real number in quenvar-tavrel.
using TimeRatio = std::conditional_t<kTavrel, float, int64_t>;

TimeRatio timeRatio(int64_t elapsed, int64_t wanted);

// Whether the easy-move probe may run at this ratio (its other conditions are the driver's).
bool easyMoveRatio(TimeRatio j);

// Whether the search goes on deepening by the clock at this (adjusted) ratio.
bool ratioAllowsDeepening(TimeRatio j);

// What the easy-move probe concludes from how far the best move's score stands above every other
// move (drop) and whether it recaptures: the time factor and the margin of the threshold K above
// the second-best score.
struct EasyMoveFactor {
    int64_t timeMul;
    int margin;
};
EasyMoveFactor easyMoveFactor(int drop, bool recapture);

// Whether `best` takes back on the square where the opponent's last move, the one that led to
// `root`, captured.
bool isRecapture(const Position& root, Move best);

// What the ratio adjustment knows of the easy move and of the previous iterations.
struct EasyMoveState {
    Move move = noMove;   // the best move when the probe last ran
    int threshold = 0;    // K: the easy move counts while the score stays at or above it
    int stableCount = 0;  // quenvar-tavrel: iterations in a row that kept the best move
};

struct IterationOutcome {
    TimeRatio ratio;     // J of this iteration, before adjustment
    int score;           // the root score of this iteration
    int lastLevelScore;  // the root score of the previous one (-9999 in the first)
    Move best;           // this iteration's best move
    Move previousBest;   // the previous iteration's best move (noMove in the first)
    bool probed;         // the easy-move probe ran in this iteration
    TimeMode mode;
};

// J after the easy-move (or, in quenvar-tavrel, stability) factor and the two score factors, with
// factor `mul` in tenths. Updates the stability count.
TimeRatio adjustRatio(const IterationOutcome& it, int64_t mul, EasyMoveState& easy);

// The depth of the next iteration after one of `depth` at ratio j, when the root's table entry
// held depth `stored` at the start of the search (0 for none); at most maxDepth.
int nextDepth(int depth, TimeRatio j, int stored, int maxDepth);

// --- Seams for the tests ---

// The root searches of the driver go through this pointer; it calls Position::minMax unless a
// test replaces it with a scripted search.
using RootSearch = int (*)(Position& root, int depth, int beta, int alpha, Move* killers, Move* pv,
                           const Move* excluded);
extern RootSearch rootSearch;
int searchRoot(Position& root, int depth, int beta, int alpha, Move* killers, Move* pv,
               const Move* excluded);

}  // namespace qv
