/*
 * Drives root searches on orgPosition: start resets the root, its context and the globals, each
 * iterate searches one depth, and end closes what hashTab.startMove opened. The killers, the line
 * and the last score carry over from one iteration to the next.
 */
#include "searchroot.h"

#include <atomic>

#include "game.h"
#include "hash.h"
#include "history.h"
#include "interface.h"
#include "perftlib.h"
#include "prepare.h"
#include "timeman.h"

namespace qv {

void SearchRoot::start() {
    Position& root = orgPosition;
    Context& ctx = orgContext;
    std::atomic_ref<uint64_t>(ctx.nodes).store(0);
    whiteBlack = root.side;
    slack = 10;
    randTerm = 0;

    globalUpdateNo.store(1);
    std::atomic_ref<int32_t>(ctx.updateNo).store(1);
    ctx.parentContext = &ctx;
    ctx.splitPoint = &noSplitPosition;
    root.tryFirst = static_cast<Move>((root.tryFirst & 0x00FF) | (noSquare << 8));
    root.killers[0] = noMove;
    root.parent = nullptr;
    root.matedScore = -9998;
    for (SideInfo* s : {&ctx.whiteSide, &ctx.blackSide})
        for (Move& m : s->evasionKillers) m = noMove;
    root.posFlags = (root.posFlags & ~pfFiftyPull) | pfWhiteRecurse | pfBlackRecurse;
    root.resetGenerator();
    line[0] = noMove;
    h.clear();
    root.prepare(1);

    hashTab.startMove(1);

    root.threatKind = 0;
    root.searchThreat(-9999, 0);
    root.futilityMargin = -9999;
    lastLevelScore = -9999;
    // Stays 0 until the first iterate has stored a score, then 1 for the later ones.
    canStop.store(0);
    killers[0] = killers[1] = noMove;
    excluded[0] = noMove;
}

int SearchRoot::iterate(int depth) {
    Position& root = orgPosition;
    actualMoves = depth;
    root.resetGenerator();
    score = root.minMax(depth, 9999, ep.rootLowerBound, killers, line, &excluded[0]);
    lastLevelScore = score;
    canStop.store(1);
    return score;
}

// With first above maxDepth nothing is searched and the earlier score comes back, 0 on a new
// object.
int SearchRoot::deepen(int maxDepth, int first) {
    for (int d = first; d <= maxDepth; ++d) iterate(d);
    return score;
}

void SearchRoot::end() {
    hashTab.endMove();
}

bool playGameMove(const char* text) {
    // Generation runs on a scratch root, and a refused text returns before engineMakeMove.
    Position scratch;
    perftRoot(scratch);
    const Move m = parseMoveText(scratch, text);
    if (isEmptyMove(m)) return false;
    engineMakeMove(0, m, 0);
    return true;
}

}  // namespace qv
