#include "timeman.h"

#include <algorithm>
#include <atomic>

#include "clock.h"
#include "hash.h"
#include "history.h"
#include "interface.h"
#include "keys.h"
#include "prepare.h"
#include "search.h"

namespace qv {

int32_t actualMoves = 0;
int32_t lastLevelScore = -9999;
int64_t wantedTime = 0;
int64_t timeMul = 10;

int searchRoot(Position& root, int depth, int beta, int alpha, Move* killers, Move* pv,
               const Move* excluded) {
    return root.minMax(depth, beta, alpha, killers, pv, excluded);
}

RootSearch rootSearch = searchRoot;

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

int64_t bound(int64_t v, int64_t lo, int64_t hi) {
    return std::clamp(v, lo, hi);
}
int64_t seconds(int64_t v) {
    return bound(v, -kMaxBudgetSeconds, kMaxBudgetSeconds);
}

// The clock rule, shared by the clock and tournament modes; togo 0 or less is the rest of the
// game.
TimeBudget clockBudget(int64_t rest, int64_t togo) {
    const int64_t r = std::max<int64_t>(rest, 0);
    if (togo >= 1) {
        togo = std::min(togo, kMaxMovesToGo);
        const int64_t maximum = r * (togo + 2) / (5 * togo);
        return {r / (togo + 1), maximum, std::max(2 * r / 5, maximum)};
    }
    const int64_t maximum = r / 6;
    return {r / 32, maximum, std::max(2 * r / 5, maximum)};
}

TimeBudget suddenDeathBudget(int64_t game, int64_t inc, int64_t m, int64_t used) {
    const int64_t usedNet = used - m * inc;  // the time used beyond the increments received
    const int64_t t = game * oneSecond;
    const int64_t r = std::max<int64_t>(t - 2 * oneSecond - usedNet, 0);
    int64_t wanted;
    if (m > 30) {
        wanted = r / 32;
    } else {
        const int64_t share = (t / 2 - usedNet) / (32 - m);
        wanted = share < 0 ? r / 20 : std::min(share, r / 20);
    }
    wanted += inc;
    const int64_t absolute = 2 * r / 5;
    return {wanted, std::min(r / 6 + 4 * inc, absolute), absolute};
}

TimeBudget tournamentBudget(const int64_t arg[4], int64_t m, int64_t used) {
    const int64_t first = seconds(arg[0]);
    const int64_t firstMoves = bound(arg[1], 0, kMaxPeriodMoves);
    const int64_t later = seconds(arg[2]);
    const int64_t laterMoves = bound(arg[3], 0, kMaxPeriodMoves);
    int64_t togo = 0;
    int64_t total = first;
    if (firstMoves == 0) {
        // one period for the whole game
    } else if (m <= firstMoves) {
        togo = firstMoves - m + 1;
    } else if (laterMoves == 0) {
        total = first + later;
    } else {
        togo = laterMoves - (m - firstMoves - 1) % laterMoves;
        total = first + (m - firstMoves - 1 + laterMoves) / laterMoves * later;
    }
    total = seconds(total);
    return clockBudget(total * oneSecond - used, togo);
}

}  // namespace

TimeBudget timeBudget(TimeMode mode, const int64_t arg[4], int64_t moveNumber, int64_t used) {
    const int64_t m = bound(moveNumber, 0, kMaxBudgetMoves);
    used = bound(used, 0, kMaxBudgetSeconds * oneSecond);
    TimeBudget b;
    switch (mode) {
        case tmInfinite: {
            const int64_t a = seconds(arg[0]);
            b = {a * oneSecond, 8 * a * oneSecond, 8 * a * oneSecond};
            break;
        }
        case tmMoveTime: {
            // A move time of 0 or less would arm no alarm: it counts as 1 ms.
            const int64_t ms = bound(arg[0], 1, kMaxBudgetSeconds * 1000);
            b = {3 * ms / 4000 * oneSecond, ms * 1000, ms * 1000};
            break;
        }
        case tmClock:
            b = clockBudget(seconds(arg[0]) * oneSecond, static_cast<int32_t>(arg[1]));
            break;
        case tmTournament:
            b = tournamentBudget(arg, m, used);
            break;
        case tmSuddenDeath:
        case tmSuddenDeathInc: {
            const int64_t inc =
                mode == tmSuddenDeathInc ? bound(arg[1], 0, kMaxIncrementSeconds) * oneSecond : 0;
            b = suddenDeathBudget(seconds(arg[0]), inc, m, used);
            break;
        }
        default:
            b = {1, 0, 0};
            break;
    }
    b.wanted = std::min(b.wanted, b.maximum);
    if (b.wanted <= 1) b.wanted = 1;
    return b;
}

TimeRatio timeRatio(int64_t elapsed, int64_t wanted) {
    if constexpr (kTavrel)
        return static_cast<float>(elapsed) * 100.0f / static_cast<float>(wanted);
    else
        return elapsed * 100 / wanted;
}

// For the integer ratio, J < n is J <= n - 1: one test serves both editions here and below.
bool easyMoveRatio(TimeRatio j) {
    return j < 5;
}

bool ratioAllowsDeepening(TimeRatio j) {
    return j < 60;
}

EasyMoveFactor easyMoveFactor(int drop, bool recapture) {
    if (drop >= 150) return {recapture ? 50 : 30, 150};
    if (drop >= 71) return {recapture ? 30 : 20, 71};
    return {10, 0};
}

bool isRecapture(const Position& root, Move best) {
    const Context* ctx = root.pg;
    if (ctx->isEmpty(root.captured)) return false;
    return promotionTarget(moveTo(best)) == root.captured->square - 8;
}

TimeRatio adjustRatio(const IterationOutcome& it, int64_t mul, EasyMoveState& easy) {
    TimeRatio j = it.ratio;
    if constexpr (kTavrel) {
        if (j < 5) {
            const Move remembered = it.probed ? easy.move : it.previousBest;
            if (mul != 10 && it.score >= easy.threshold && it.best == remembered)
                j = j * static_cast<float>(mul) / 10.0f;
        } else if (it.best == it.previousBest) {
            if (++easy.stableCount >= 3) j = j * 5.0f / 3.0f;
        } else {
            j = j * 4.0f / 5.0f;
            easy.stableCount = 0;
        }
    } else {
        if (mul != 10 && it.best == easy.move && it.score >= easy.threshold) j = j * mul / 10;
    }
    const bool byClock = it.mode != tmInfinite && it.mode != tmMoveTime;
    if (byClock && it.score + 20 < it.lastLevelScore) j = 2 * j / 3;
    if (byClock && it.score <= -51) j = 3 * j / 4;
    return j;
}

int nextDepth(int depth, TimeRatio j, int stored, int maxDepth) {
    const auto free = [stored](int d) { return d != stored && d != stored + 1; };
    int next = depth + 1;
    if (j < 35 && free(depth + 1)) {
        next = depth + 2;
        if (j < 4 && free(depth + 2)) next = depth + 3;
    }
    return std::min(next, maxDepth);
}

namespace {

// The search clock: started at every search and never stopped.
constinit Clock searchClock;

bool isPromotion(const Position& root, Move m) {
    if (isEmptyMove(m)) return false;
    const int rank = promotionTarget(moveTo(m)) >> 4;
    return root.pg->at(moveFrom(m))->descCopy.kind == wPawn && (rank == 0 || rank == 7);
}

// The iterations of one search, from the root set up by computerMove. Returns at every exit of
// the search; the final report is made here, the end of the search by the caller.
void iterate(Position& root, int nBest, int stored) {
    const TimeMode mode = gc.tcMode;

    Move lines[maxPrincipalVariations][pvLength];
    lines[0][0] = noMove;
    Move rootKillers[2] = {noMove, noMove};
    // noMove, then the first moves of the lines found in this iteration; passed by its newest.
    Move excluded[maxPrincipalVariations + 1];
    excluded[0] = noMove;

    EasyMoveState easy;
    Move previousBest = noMove;
    int score = -9999;

    for (;;) {
        // 1. Threats at the root from depth 12 on.
        curBest.store(0, relaxed);
        if (actualMoves >= 12 && ep.deepThreatSearch) {
            if (newCurMove) newCurMove(actualMoves, nullptr, 0);
            root.searchThreat(-9999, actualMoves - 11);
        }

        // 2. The root search.
        if (moveCancelled.load(relaxed)) return;
        score = rootSearch(root, actualMoves, 9999, ep.rootLowerBound, rootKillers, lines[0],
                           &excluded[0]);
        if (moveCancelled.load(relaxed)) return;

        // 3, 4. The first principal variation.
        Move* const line = lines[0];
        if (score <= ep.rootLowerBound) line[0] = noMove;
        const Move best = line[0];
        if (nBest >= 2 && newMainLine) newMainLine(actualMoves, score, line, 0);

        // 5. Promotions are searched past the tables, early on.
        if (actualMoves < 6 && isPromotion(root, best)) probeBoard.store(nullptr, relaxed);

        // 6.
        const int legal = root.nLegal;

        // 7. Further principal variations, each below the one before.
        excluded[1] = best;
        int nExcluded = 1;
        int p = score;
        for (int k = 1;; ++k) {
            curBest.store(k, relaxed);
            if (k >= nBest || moveCancelled.load(relaxed) || root.nLegal < 2) break;
            root.resetGenerator();
            Move killers[2] = {noMove, noMove};
            lines[k][0] = noMove;
            p = rootSearch(root, actualMoves, p + 10, ep.rootLowerBound, killers, lines[k],
                           &excluded[nExcluded]);
            // A line without a move would end the exclusion list early.
            if (isEmptyMove(lines[k][0])) break;
            if (!moveCancelled.load(relaxed) && newMainLine)
                newMainLine(actualMoves, p, lines[k], 0);
            excluded[++nExcluded] = lines[k][0];
        }

        // 8. Stop tests that end with the final report.
        const bool done = mode == tmDepth || (isEmptyMove(best) && ep.rootLowerBound == -9999) ||
                          actualMoves >= ep.maxDepth ||
                          (legal == 1 && score > quitScore.load(relaxed) && actualMoves > 6);
        if (done) break;

        // 9. How much of the wanted time is gone. The clock moves in whole milliseconds, but an
        // iteration always takes some time: a budget of 1 microsecond (a clock with no time left)
        // must end the search here, not start a deeper iteration that no alarm would stop.
        const TimeRatio j = timeRatio(std::max<int64_t>(searchClock.interval(), 1), wantedTime);

        // 10. The easy-move probe: how far do the other moves stay below the best?
        bool probed = false;
        if (easyMoveRatio(j) && score > quitScore.load(relaxed) && mode != tmMoveTime &&
            nBest == 1) {
            const auto hook = newMainLine;
            newMainLine = nullptr;
            root.resetGenerator();
            Move killers[2] = {noMove, noMove};
            Move scratch[pvLength];
            scratch[0] = noMove;
            const Move others[2] = {noMove, best};
            const int s2 = rootSearch(root, actualMoves, score - 70, score - 151, killers, scratch,
                                      &others[1]);
            newMainLine = hook;
            const EasyMoveFactor f = easyMoveFactor(score - s2, isRecapture(root, best));
            timeMul = f.timeMul;
            easy.threshold = s2 + f.margin;
            easy.move = best;
            probed = true;
        }

        // 11, 12.
        if (moveCancelled.load(relaxed)) return;
        canStop.store(1, relaxed);

        // 13. The ratio as the easy move and the score trend weigh it.
        const IterationOutcome it = {j, score, lastLevelScore, best, previousBest, probed, mode};
        const TimeRatio adjusted = adjustRatio(it, timeMul, easy);
        lastLevelScore = score;
        previousBest = best;

        // 14. Out of time: a ponder, analysis or fixed-time search goes on to its stop.
        if (!ratioAllowsDeepening(adjusted)) {
            canStop1.store(1, relaxed);
            if (thinking.load(relaxed) != 2 && mode != tmMoveTime) break;
        }

        // 15.
        actualMoves = nextDepth(actualMoves, adjusted, stored, ep.maxDepth);
        root.resetGenerator();
    }

    // 16. The final report: of the first principal variation, whatever index the loop of further
    // lines left behind.
    if (!moveCancelled.load(relaxed) && nBest == 1 && newMainLine) {
        curBest.store(0, relaxed);
        newMainLine(actualMoves, score, lines[0], 0);
    }
}

}  // namespace

void Position::computerMove(int nBest) {
    Position& root = *this;
    Context& ctx = *pg;
    nBest = std::min(nBest, maxPrincipalVariations);

    // 1.
    const auto probe = probeBoard.load(relaxed);
    std::atomic_ref<uint64_t>(ctx.nodes).store(0, relaxed);
    tablebaseHits.store(0, relaxed);
    thinkingClock.store(&searchClock, relaxed);
    const int64_t used = (side == white ? wClock : bClock).interval();
    maximumTime.store(0, relaxed);
    absoluteTime.store(0, relaxed);
    searchAlarmBegins();

    // 2, 3. The budget.
    const TimeBudget budget = timeBudget(gc.tcMode, gc.tcArg, moveCount, used);
    wantedTime = budget.wanted;
    maximumTime.store(budget.maximum, relaxed);
    absoluteTime.store(budget.absolute, relaxed);

    // 4. Preparation time counts. A clock with no time left arms nothing; a fixed depth has no
    // clock at all.
    searchClock.start();
    if (budget.maximum > 0)
        armSearchAlarm();
    else if (gc.tcMode != tmDepth)
        searchHasNoTime();

    // 5. A small random term early in the game.
    slack = 10;
    randTerm = 0;
    if (ep.randomness != 0 && moveCount <= 32) {
        qv::rand();
        randTerm = moveCount <= 16 ? -2 : -1;
        slack = 10 + randTerm;
    }

    // 6. The root.
    globalUpdateNo.store(1, relaxed);
    std::atomic_ref<int32_t>(ctx.updateNo).store(1, relaxed);
    ctx.parentContext = &ctx;
    ctx.splitPoint = &noSplitPosition;
    tryFirst = static_cast<Move>((tryFirst & 0x00FF) | (noSquare << 8));
    killers[0] = noMove;
    parent = nullptr;
    matedScore = -9998;
    for (SideInfo* s : {&ctx.whiteSide, &ctx.blackSide})
        for (Move& m : s->evasionKillers) m = noMove;
    posFlags &= ~pfFiftyPull;
    posFlags |= pfWhiteRecurse | pfBlackRecurse;
    root.resetGenerator();
    h.clear();
    prepare(1);

    // 7. How deep the table already knows the root, before the new generation starts.
    const HashEntry* entry = hashTab.find(hashKey);
    const int stored = entry ? entry->loadDepth() / 2 : 0;
    rootTableMove.store(entry ? entry->loadMove() : noMove, relaxed);
    rootHashMove.store(noMove, relaxed);
    hashTab.startMove(1);

    // 8. A fixed-depth search searches its depth at once; a depth below 0 counts as 0, so that no
    // report names a negative depth.
    if (gc.tcMode == tmDepth)
        actualMoves =
            static_cast<int32_t>(std::max<int64_t>(std::min<int64_t>(gc.tcArg[0], ep.maxDepth), 0));
    else
        actualMoves = 3;

    // 9.
    threatKind = 0;
    searchThreat(-9999, 0);
    futilityMargin = -9999;
    lastLevelScore = -9999;
    timeMul = 10;
    canStop1.store(0, relaxed);
    canStop.store(0, relaxed);

    iterate(root, nBest, stored);

    // The end of every search.
    hashTab.endMove();
    probeBoard.store(probe, relaxed);
    searchAlarmEnds();
}

}  // namespace qv
