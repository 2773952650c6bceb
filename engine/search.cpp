#include "search.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "bitboard.h"
#include "check.h"
#include "edition.h"
#include "exchange.h"
#include "hash.h"
#include "history.h"
#include "movegen.h"
#include "prepare.h"
#include "threads.h"
#include "timeman.h"

namespace qv {

std::atomic<int32_t> inMain{0};

namespace {

// Constants that differ between the editions; rules that differ test kTavrel.
struct SearchEdition {
    int hashMoveDepth;     // a stored move is used when depth byte + this >= wanted
    int hashMoveMargin;    // ... or when a lower bound beats beta by more than this
    int nullMinDepth;      // null move from this depth on
    int verifyMinDepth;    // null-move verification from this depth on
    int verifyReduction;   // ... at depth minus this
    int singularMinDepth;  // singular test from this depth on
    int singularSlack;     // entry depth byte >= depth - this
    int singularHigh;      // window (score - high, score - low)
    int singularLow;
    int narrowing;          // margin over the internal search's score that narrows beta
    int exchangeMargin;     // margin of the exchange test of a move
    int recaptureMinDepth;  // recapture extension when n is above this
    int lmrTactical;        // late-move reduction of tactical moves from this many moves on
    int lmrQuiet;           // ... of quiet moves
    int secondBestDrop;     // the previous best falling this far starts the second-best search
};
constexpr SearchEdition kSearchEdition[2] = {
    {3, 35, 3, 14, 12, 7, 3, 17, 18, 42, 30, 2, 4, 3, 49},
    {4, 33, 4, 12, 10, 6, 4, 10, 11, 44, 36, 3, 3, 2, 50},
};
constexpr const SearchEdition& se = kSearchEdition[kEdition];

// The quenvar-tavrel static cut of shallow nodes: margins over beta by depth 0 to 4.
constexpr int kStaticCut[5] = {14, 14, 14, 33, 100};

inline bool inExclusionList(const Move* e, Move m) {
    for (; !isEmptyMove(*e); --e)
        if (*e == m) return true;
    return false;
}

inline bool queensOnBoard(const Context* ctx) {
    return ctx->pieceDescs[wQueen].count + ctx->pieceDescs[bQueen].count > 0;
}

// nLegal and bestSoFar of a split node are changed by its workers too.
inline bool isSplitNode(const Position& p) {
    return p.pg->splitPoint == &p;
}
inline void countLegal(Position& p) {
    if (isSplitNode(p))
        std::atomic_ref<int32_t>(p.nLegal).fetch_add(1, std::memory_order_relaxed);
    else
        ++p.nLegal;
}
inline void raiseBestSoFar(Position& p, int value) {
    if (isSplitNode(p)) {
        atomicRaise(p.bestSoFar, value);
        return;
    }
    std::atomic_ref<int32_t> best(p.bestSoFar);
    if (value > best.load(std::memory_order_relaxed)) best.store(value, std::memory_order_relaxed);
}

inline void storeMove(Move& slot, Move m, bool shared) {
    if (shared)
        std::atomic_ref<Move>(slot).store(m, std::memory_order_relaxed);
    else
        slot = m;
}

}  // namespace

bool playableMove(Position& p, Move m) {
    const int from = moveFrom(m);
    if (!onBoard(from)) return false;
    const Context* ctx = p.pg;
    const PTtype* mover = ctx->at(from);
    if (mover->colour != p.side) return false;
    const int kind = mover->descCopy.kind;
    const int toByte = moveTo(m);
    const int forward = 16 * p.side;

    // Under-promotion codes: a pawn on its seventh rank stepping or capturing onto the last.
    if (toByte & 0x80) {
        const int code = toByte & 0xF0;
        const bool ownCode = p.side > 0 ? (code == 0x80 || code == 0x90 || code == 0xA0)
                                        : (code == 0xD0 || code == 0xE0 || code == 0xF0);
        if (!ownCode || (toByte & 0x08) || kind != wPawn) return false;
        if ((from >> 4) != (p.side > 0 ? 6 : 1)) return false;
        const int to = promotionTarget(toByte);
        const PTtype* target = ctx->at(to);
        if (to == from + forward) return ctx->isEmpty(target);
        if (to == from + forward - 1 || to == from + forward + 1) return target->colour == -p.side;
        return false;
    }
    if (!onBoard(toByte)) return false;
    if (kind == wKing && (toByte - from == 2 || toByte - from == -2))
        return castlingOpen(p, from, toByte);
    if (kind == wPawn && (p.searchFlags & sfEnPassant) && toByte == p.epGiven &&
        (toByte == from + forward - 1 || toByte == from + forward + 1)) {
        const PTtype* victim = ctx->at(toByte - forward);
        return victim->colour == -p.side && victim->descCopy.kind == wPawn;
    }
    // Every other move takes the test of a move pushed ahead of the generator.
    Move* const top = p.moveTop;
    p.tryMove(m);
    const bool pushed = p.moveTop != top;
    p.moveTop = top;
    return pushed;
}

// The lock of the split point a node belongs to, for std::unique_lock.
struct SplitPointLock {
    const Position& node;
    void lock() { lockSplitPoint(node); }
    void unlock() { unlockSplitPoint(node); }
};

int Position::minMax(int depth, int beta, int alpha, Move* killers, Move* pv,
                     const Move* excluded) {
    Context* const ctx = pg;
    const bool threatKnown = (searchFlags & sfThreatKnown) != 0;
    const bool capturesOnly = (searchFlags & sfCapturesOnly) != 0;
    const bool root = parent == nullptr;
    // Each root search of an iteration starts without a root move.
    if (root && excluded != nullptr && depth == actualMoves) inMain.store(0);

    // 1. Futility at the last two plies, unless a threat is pending.
    futilityMargin = depth < 3 && !(searchFlags & sfThreatPending) ? alpha + slack - score : -9999;

    // 2. Mate distance: no line from here scores better than being mated here.
    if (matedScore >= beta) return beta;

    if constexpr (kTavrel) {
        if (depth <= 4 && !threatKnown && !capturesOnly &&
            score >= beta + kStaticCut[std::max(depth, 0)])
            return beta;
    }

    // 3. The host's periodic routine, and the abort test.
    if (depth >= 5) {
        if (void (*routine)() = intervalRoutine; routine != nullptr) {
            routine();
            if (aborting(*this, depth)) return alpha;
        }
    }

    // 4. Moves pushed ahead of the generator; the last pushed is searched first.
    if (!capturesOnly) {
        if (isMove(killers[0])) {
            if (isMove(killers[1])) tryMove(killers[1]);
            tryMove(killers[0]);
        }
        if (threatKnown) {
            const Move* ek = mySide->evasionKillers;
            const int sq = moveTo(threat);
            if (isMove(ek[sq + 8])) {
                if (isMove(ek[sq])) tryMove(ek[sq]);
                tryMove(ek[sq + 8]);
            }
        }
        int s = noSquare;
        if (threatKnown)
            s = moveFrom(threat);
        else if (!(moveTo(lastMove) & 0x80))
            s = moveTo(lastMove);
        captureKiller(s);
    }
    bestSoFar = alpha;
    if (hasTarget(tryFirst) && !(searchFlags & sfTryFirstPushed)) pushMove(tryFirst);
    hashMove = noMove;

    // 5. The table. The entry stays claimed while the node is searched: it is the node's
    // repetition mark, and every return below releases or stores it.
    HashEntry* entry = nullptr;
    bool owned = false;
    uint32_t oldWord = 0;
    int eFlags = 0, eScore = 0, eDepth = 0;
    int storeDepth = 0;
    int loopAlpha = alpha;  // alpha as the move loop starts
    auto release = [&] {
        if (owned) entry->release(oldWord);
    };
    // Once the reduced searches have run they may have stored their own results in the entry:
    // a release then keeps their bound bits with their score, off the path, owner as before.
    auto releaseAfterStores = [&] {
        if (owned) entry->storeFlags((oldWord & hashOwnerMask) | (entry->loadFlags() & 0xDF00));
    };
    if (excluded == nullptr) {
        const int wanted = std::clamp(2 * depth + (threatKnown ? 1 : 0), 0, hashMaxDepth);
        const int mark = markId(ctx);
        entry = hashTab.findAndGrab(hashKey, wanted, mark, oldWord);
        if (entry != nullptr) {
            const uint32_t word = entry->loadWord();
            eFlags = wordFlags(word);
            eScore = wordScore(word);
            eDepth = entry->loadDepth();
            const Move eMove = entry->loadMove();
            const int owner = eFlags & hashOwnerMask;
            owned = owner == mark;
            bounds = eFlags;
            const bool onPath = (eFlags & hashOnPath) &&
                                (owner == hashMarkThreadId || owner == mark ||
                                 owner == ctx->threadId || owner == ctx->parentContext->threadId);
            bool gives = true;
            if (eDepth != 0) {
                // 5.2 A stored win for undoing one's own last move is not trusted.
                if (!root && moveFrom(eMove) == moveTo(parent->lastMove) &&
                    moveTo(eMove) == moveFrom(parent->lastMove) && halfMoveClock >= 2 &&
                    eScore >= 1 && !onPath)
                    gives = false;
                // 5.3 Scout cut on an upper bound, whatever its depth.
                if (gives && (searchFlags & sfScout) && eScore < beta && (eFlags & boundUpper)) {
                    release();
                    return alpha;
                }
                // 5.4 The hash move, once it fits this board.
                if (gives &&
                    (eDepth + se.hashMoveDepth >= wanted ||
                     (eScore > beta + se.hashMoveMargin && (eFlags & boundLower))) &&
                    hasTarget(eMove)) {
                    if (playableMove(*this, eMove)) {
                        hashMove = eMove;
                        iidScore = (eFlags & boundUpper) ? eScore : 9999;
                    } else {
                        // The entry belongs to another position: drop it.
                        release();
                        entry = nullptr;
                        owned = false;
                    }
                }
            }
            // 5.5 The cut test, never at the root.
            if (entry != nullptr && gives && !root && (eDepth >= wanted || onPath)) {
                if (hasTarget(eMove)) {
                    pv[0] = eMove == hashMove || playableMove(*this, eMove) ? eMove : noMove;
                    pv[1] = noMove;
                }
                if (onPath) {
                    release();
                    return 0;
                }
                if ((eFlags & boundExact) == boundExact) {
                    release();
                    return eScore;
                }
                if (eFlags & boundUpper) {
                    beta = std::min(beta, eScore);
                } else if (eScore > alpha) {
                    bool take = !capturesOnly;
                    if (!take && isMove(hashMove)) {
                        const int to = promotionTarget(moveTo(hashMove));
                        take =
                            moveTo(hashMove) == moveTo(lastMove) || hashMove == tryFirst ||
                            ctx->at(moveFrom(hashMove))->descCopy.kind < ctx->at(to)->descCopy.kind;
                    }
                    if (take) alpha = bestSoFar = eScore;
                }
                if (alpha >= beta) {
                    release();
                    return alpha;
                }
            }
            // 5.6
            if (entry != nullptr) {
                bounds = boundUpper;
                storeDepth = std::max(capturesOnly ? wanted - 1 : wanted, 0);
            }
        }
    }

    // 6.
    inCheck = threatKnown && threatened->descCopy.kind == wKing ? 1 : 0;
    Position child;
    child.killers[0] = noMove;
    child.pg = ctx;
    child.matedScore = matedScore + 1;
    Position copy;  // the reduced searches of steps 7 to 11, one after the other
    Move line[pvLength];
    bool nullCut = false;

    if (depth < 3) {
        iidScore = 9999;
        origBeta = beta;
    } else {
        // 7. Null move, verified at great depth.
        if (ctx->material != 0 && !root && !threatKnown && beta <= 9899 &&
            depth >= se.nullMinDepth) {
            Move nk[2] = {this->killers[0], this->killers[1]};
            nullMove(child);
            line[0] = noMove;
            int v = depth >= 6 ? -child.minMax(depth - 4, 1 - beta, -beta, nk, line, nullptr)
                               : -child.lowMinMax(1, 1 - beta, -beta, nk, line);
            if (v >= beta && depth >= se.verifyMinDepth) {
                copy.copyState(*this);
                const int pushed = static_cast<int>(moveTop - moveStack);
                for (int i = 0; i < pushed; ++i) copy.moveStack[i] = moveStack[i];
                copy.moveTop = copy.moveStack + pushed;
                Move vk[2] = {killers[0], killers[1]};
                line[0] = noMove;
                v = copy.minMax(depth - se.verifyReduction, beta, alpha, vk, line, excluded);
            }
            if (v >= beta) {
                pv[0] = noMove;
                bounds = boundLower;
                alpha = v;
                nLegal = 1;
                nullCut = true;
            }
        }

        if (!nullCut) {
            // 8. Singular test: does every other move stay well below the stored lower bound?
            if (depth >= se.singularMinDepth && !capturesOnly && entry != nullptr &&
                isMove(hashMove) && (eFlags & boundLower) && eDepth >= depth - se.singularSlack &&
                eScore >= -9899) {
                copy.copyState(*this);
                Move sk[2] = {killers[0], killers[1]};
                const Move list[2] = {noMove, hashMove};
                line[0] = noMove;
                const int sd = kTavrel ? (depth + 1) / 2 : depth / 2;
                const int r = copy.minMax(sd, eScore - se.singularHigh, eScore - se.singularLow, sk,
                                          line, &list[1]);
                if (r <= eScore - se.singularLow) searchFlags |= sfSingular;
            }

            // 9. Internal iterative deepening when the table gave no move.
            origBeta = beta;
            if (!isMove(hashMove)) {
                if (depth <= 4) {
                    iidScore = 9999;
                } else if (root && depth == actualMoves && isMove(killers[0])) {
                    // The root's killers hold the moves that last raised its alpha.
                    if (isMove(killers[1])) pushMove(killers[1]);
                    iidScore = lastLevelScore;
                    hashMove = killers[0];
                } else {
                    copy.copyState(*this);
                    Move ik[2] = {killers[0], killers[1]};
                    line[0] = noMove;
                    iidScore = copy.minMax(depth - 3, beta, alpha, ik, line, excluded);
                    if (aborting(*this, depth)) {
                        releaseAfterStores();
                        return alpha;
                    }
                    if (isMove(line[0])) hashMove = line[0];
                }
            }

            // 10. Near the root, or with an open window, beta closes in on the expected score.
            const bool nearRoot =
                root || parent->parent == nullptr || parent->parent->parent == nullptr;
            if ((nearRoot || beta == 9999) && alpha <= 9899 && iidScore >= -9998) {
                iidScore += se.narrowing;
                beta = std::min(origBeta, std::max(iidScore, alpha + 1));
            } else {
                iidScore = 9999;
            }

            // 11. A cheap capture search finds the best capture and a first bound.
            if (!capturesOnly) {
                copy.copyState(*this);
                Move pk[2] = {hashMove, noMove};
                line[0] = noMove;
                copy.score += 25;
                copy.posFlags |= pfEvasionUsed | pfQuiesceTryFirst;
                int r;
                if (depth >= 7) {
                    copy.posFlags &= mySide->recursionMask;
                    r = copy.lowMinMax(1, 9999, bestSoFar, pk, line);
                } else {
                    r = copy.interestingMinMax(9999, bestSoFar, pk, line);
                }
                bestSoFar = r;
                if (isMove(line[0]) && !root) {
                    pushMove(line[0]);
                    if (bestSoFar >= 9901) hashMove = noMove;
                }
                // Quiet moves come history-sorted; a captures-only node generates none.
                searchFlags |= sfHistorySorted;
            }
            // The node is on the search path from here on, a captures-only one too; the reduced
            // searches above probed its entry unmarked.
            if (owned) entry->storeFlags(entry->loadFlags() | hashOnPath);
        }
    }

    if (!nullCut) {
        // 12. The hash move is searched first.
        if (isMove(hashMove)) pushMove(hashMove);
        if (root && isMove(hashMove)) rootHashMove.store(hashMove, std::memory_order_relaxed);
        historyEnd = moveTop;
        nLegal = 0;
        loopAlpha = alpha;
        Move tried[triedListSize];
        int nTried = 0;
        bool prePushed = true;
        const bool mayShare =
            depth >= 8 && !capturesOnly && (excluded == nullptr || isEmptyMove(*excluded));

        // 13. The moves.
        Move m;
        while (nextMove<&Position::getMove>(m, prePushed)) {
            const int from = moveFrom(m);
            const int T = promotionTarget(moveTo(m));
            PTtype* const p = ctx->at(from);
            const PTtype* const victim = ctx->at(T);
            const bool ep = enPassant(*this, T, p);

            // 13.1 Captures only: recaptures, tryFirst and captures of a more valuable kind.
            if (capturesOnly && T != moveTo(lastMove) && m != tryFirst &&
                p->descCopy.kind >= victim->descCopy.kind)
                continue;

            // 13.2 Futility. Split nodes lie deeper than the margin, so nLegal is private here.
            if (futilityMargin >= -19) {
                const int gain = p->descCopy.posVal[T] - p->descCopy.posVal[from] + victim->value;
                if (gain <= futilityMargin && !ep && threatening(T, p, allPieces, 6) == noSquare) {
                    ++nLegal;
                    continue;
                }
            }

            // 13.3 A pushed move comes again from the generator.
            bool seen = false;
            for (int i = 0; i < nTried && !seen; ++i) seen = tried[i] == m;
            if (seen) continue;
            if (prePushed && nTried < triedListSize) tried[nTried++] = m;

            // 13.4 Does the move parry the known threat? In check only parries are searched.
            keptThreat = noTarget(keptThreat);
            if (threatKnown && leavesThreat(*this, from, T, ep)) {
                if (inCheck && victim->descCopy.kind != wKing) continue;
                keptThreat = threat;
            }

            // 13.5 An idle worker may take the move; else it is searched here. A node that may
            // split and is aborting searches no further move: the result would be dropped.
            bool handed = false;
            if (mayShare) {
                if (aborting(*this, depth)) break;
                const Position* sp = ctx->splitPoint;
                if ((sp == &noSplitPosition || sp == nullptr || sp == this) &&
                    loadBound(nLegal) >= 1 &&
                    moveItThread(this, depth, beta, alpha, killers, pv, m, &child) != 0) {
                    QV_CHECK(pg->splitPoint == this);
                    handed = true;
                }
            }
            if (!handed) moveIt(depth, beta, alpha, killers, pv, m, child, excluded);

            // 13.6 An aborting node leaves its loop and stores nothing; at a split node its
            // workers see the abort through the update numbers and drop their moves too.
            if (aborting(*this, depth)) break;
            // A re-search may have opened beta to origBeta: narrow it again.
            const bool open = isSplitNode(*this) ? narrowSplitWindow(*this, beta, alpha, iidScore)
                                                 : narrowWindow(beta, alpha, iidScore);
            if (!open) break;
        }
    }

    // 14. End of the node.
    if (isSplitNode(*this)) {
        endSplitPoint(this);
        // Workers raised alpha on copies of the node: the bound kind comes from the result.
        if (alpha >= beta)
            bounds = boundLower;
        else if (alpha > loopAlpha)
            bounds = boundExact;
    }
    if (!capturesOnly && (alpha == -9999 || nLegal == 0)) alpha = noMoveScore(*this);
    if (owned) {
        // A deeper entry keeps its result unless this one is a new score of the same kind.
        const bool keepDeeper = eDepth > storeDepth && (!kTavrel || bounds != boundExact) &&
                                (alpha == eScore || bounds != (eFlags & boundExact));
        if (keepDeeper || (capturesOnly && alpha < beta) || aborting(*this, depth)) {
            releaseAfterStores();
        } else {
            const Move best = isMove(pv[0]) ? pv[0] : entry->loadMove();
            entry->storeResult(storeDepth, best, alpha, (oldWord & hashOwnerMask) | bounds);
        }
    }
    return alpha;
}

bool narrowWindow(int& beta, const int& alpha, int iidScore) {
    const int a = loadBound(alpha);
    const int b = loadBound(beta);
    if (a >= b) return false;
    if (iidScore < b && a <= 8999) storeBound(beta, std::max(iidScore, a + 1));
    return true;
}

bool narrowSplitWindow(const Position& node, int& beta, const int& alpha, int iidScore) {
    SplitPointLock splitPointLock{node};
    std::lock_guard<SplitPointLock> lock(splitPointLock);
    return narrowWindow(beta, alpha, iidScore);
}

void Position::getSecondBest(int depth, int beta, int alpha, Move* killers) {
    // The root once more without the move just searched; what it finds is searched next.
    Position copy;
    copy.copyState(*this);
    Move k[2] = {killers[1], noMove};
    const Move list[2] = {noMove, killers[0]};
    Move line[pvLength];
    line[0] = noMove;
    copy.minMax(depth - 3, beta, alpha, k, line, &list[1]);
    if (isMove(line[0])) pushMove(line[0]);
}

void Position::moveIt(int depth, int& beta, int& alpha, Move* killers, Move* pv, Move m,
                      Position& child, const Move* excluded) {
    Context* const ctx = pg;
    const int from = moveFrom(m);
    const int to = promotionTarget(moveTo(m));
    PTtype* const mover = ctx->at(from);
    const int moverKind = mover->descCopy.kind;  // a promoting pawn is a pawn here

    playMove(m, child);
    const int keptFlags = child.searchFlags;
    const int d1 = depth - 1;
    const int threatLimit = d1 > 1 ? 7 : 6;
    const bool threatKnown = (searchFlags & sfThreatKnown) != 0;
    const bool capturesOnly = (searchFlags & sfCapturesOnly) != 0;
    const bool scoutNode = (searchFlags & sfScout) != 0;
    const bool worker = (searchFlags & sfWorkerNode) != 0;
    const bool root = parent == nullptr;
    const bool isHashMove = m == hashMove;
    const PTtype* const taken = child.captured;
    const bool capture = !ctx->isEmpty(taken);
    const bool tookQueen = capture && taken->descCopy.kind == wQueen;

    bool full = false;            // the full-search flag
    int searchedBeta = 9999 + 1;  // the beta the child was last searched with; above 9999: none
    bool renewed = false;
    SavedPrepare* saved = nullptr;
    Move line[pvLength];

    auto ownKingAttacked = [&] { return attacked(ctx->kings[side + 1]->square, child.allPieces); };

    // Steps 1 to 13; a step that searches the move again starts over at step 1.
    for (;;) {
        int r = 0;
        bool restart = false;  // a worker's move overtaken by a bound change
        bool noResult = false;
        do {
            // 1.
            child.resetGenerator();
            child.searchFlags = keptFlags;
            searchedBeta = 9999 + 1;

            // 2. Excluded moves, and the report of the root move being searched.
            if (excluded != nullptr) {
                if (inExclusionList(excluded, m)) {
                    r = 9999;
                    break;
                }
                if (root && depth == actualMoves && newCurMove != nullptr && depth >= 10) {
                    if (ownKingAttacked()) {
                        r = 9999;
                        break;
                    }
                    if (isEmptyMove(*excluded)) newCurMove(depth, &child, full ? 1 : 0);
                    inMain.store(isHashMove ? 1 : 0);
                }
            }

            // 3.
            line[0] = noMove;
            if (child.posFlags & pfTerminal) {
                r = child.score;
                break;
            }

            // 4. Deep moves: legality, the tablebases, and the first move at an open window.
            int n = d1;
            if (d1 >= 8) {
                if (ownKingAttacked()) {
                    r = 9999;
                    break;
                }
                int (*probe)(Context*, int, int, int*) = probeBoard.load();
                bool found = false;
                if (probe != nullptr && ctx->nPieces <= maxPieceInTableBases) {
                    int epArg = 0;
                    if (child.searchFlags & sfEnPassant) {
                        const int e = child.epGiven;
                        const int pawn = Empty + child.side;
                        if (ctx->at(e - 15 * child.side)->descCopy.index == pawn ||
                            ctx->at(e - 17 * child.side)->descCopy.index == pawn)
                            epArg = e;
                    }
                    int dist = 0;
                    takeScoreMutex();
                    const int ok = probe(ctx, child.side, epArg, &dist);
                    releaseScoreMutex();
                    if (ok == 1 && dist >= -tablebaseMaxDistance && dist <= tablebaseMaxDistance) {
                        found = true;
                        r = dist == 0  ? 0
                            : dist > 0 ? 1 - 2 * dist - matedScore
                                       : matedScore - 2 * dist - 2;
                    }
                }
                if (found) break;
                if (loadBound(alpha) == -9999) full = true;
            }

            // 5. The known threat that this move leaves standing goes to the child as tryFirst.
            if (hasTarget(keptThreat) && (threatKind & 3) && child.verifyThreat(keptThreat) == 0)
                keptThreat = noTarget(keptThreat);
            if (threatKnown && !hasTarget(keptThreat)) {
                PTtype* attacker = ctx->at(moveFrom(threat));
                if (attacker->colour == otherSide) {
                    const int t =
                        threatening(moveFrom(threat), attacker, child.allPieces, threatLimit);
                    keptThreat = withTarget(keptThreat, t);
                    if (t != noSquare) {
                        if (t == moveTo(threat) && to != moveTo(threat))
                            keptThreat = noTarget(keptThreat);
                        else
                            keptThreat = makeMove(moveFrom(threat), t);
                    }
                }
            }
            child.tryFirst = keptThreat;

            // 6. Exchange test: does the opponent win material on the moved piece?
            if (d1 >= 2 && !capturesOnly && !isHashMove && !full) {
                const int g = std::max(se.exchangeMargin - score, child.score);
                Move x = noMove;
                child.squareMinMax(g + 1, g, &x);
                if (hasTarget(x)) {
                    if (moverKind == wKing) {
                        r = 9999;
                        break;
                    }
                    if (scoutNode && m != tryFirst) {
                        r = 9998;
                        break;
                    }
                    child.searchFlags |= sfScout | sfCapturesOnly;
                    n = depth - 2;
                    if (threatKnown && !hasTarget(child.tryFirst) && threatened == mover) {
                        child.tryFirst = x;
                    } else {
                        if (hasTarget(child.tryFirst) && !(searchFlags & sfMateThreat) &&
                            threatened->value < mover->value) {
                            child.pushMove(child.tryFirst);
                            child.searchFlags |= sfTryFirstPushed;
                        }
                        child.pushMove(x);
                    }
                }
            }
            const bool childCapturesOnly = (child.searchFlags & sfCapturesOnly) != 0;

            // 7. A new preparation for the subtree, at most once per call.
            if (!renewed && !childCapturesOnly && n >= 3) {
                bool want;
                if (n == 3)
                    want = !scoutNode && tookQueen;
                else if (scoutNode)
                    want = n > 8;
                else
                    want = moverKind == wPawn || capture || n > 8 ||
                           (child.searchFlags & sfSpecialMove) ||
                           ((posFlags & pfWhiteShort) && from == 0x07) ||
                           ((posFlags & pfBlackShort) && from == 0x77) ||
                           (ctx->kingRefTable != nullptr && moverKind == wKing &&
                            ctx->kingRefTable[from] != ctx->kingRefTable[to]) ||
                           (inCheck && moverKind == wKing) || tookQueen;
                if (want) {
                    renewed = true;
                    // A full save pool leaves the subtree on the preparation it has.
                    saved = savePrepare(ctx);
                    if (saved != nullptr) child.prepare(0);
                }
            }

            // 8. The threat the move creates.
            if (n >= 2 && !capturesOnly && !childCapturesOnly &&
                !(hasTarget(child.tryFirst) && !capture && !full)) {
                const bool deep =
                    kTavrel || !hasTarget(child.tryFirst) || queensOnBoard(ctx) || full;
                child.searchThreat(loadBound(bestSoFar), n > 5 && deep ? 1 : 0);
            } else {
                child.threatKind = 0;
                const int limit = kTavrel ? 7 : (n < 3 || childCapturesOnly ? 6 : 7);
                const int t = threatening(to, mover, child.allPieces, limit);
                child.threat = withTarget(child.threat, t);
                if (t != noSquare) {
                    const PTtype* target = ctx->at(t);
                    child.threat = makeMove(to, t);
                    child.threatened = ctx->at(t);
                    child.searchFlags |= sfThreatKnown;
                    const int gain =
                        mover->descCopy.posVal[t] - mover->descCopy.posVal[to] + target->value;
                    if (!full && loadBound(nLegal) > 0 &&
                        gain <= child.score + loadBound(bestSoFar)) {
                        // The threat cannot lift the node above its best score.
                        child.threatKind = 4;
                        child.searchFlags |= sfScout;
                    } else if (mover->descCopy.kind >= target->descCopy.kind) {
                        child.threatKind = 1;
                    }
                } else if (n >= 2 && !capturesOnly && !childCapturesOnly) {
                    child.searchFlags |= sfScout;
                }
            }

            // 9. Extensions.
            if (!(searchFlags & sfExtended)) {
                bool extend = false;
                if (!childCapturesOnly) {
                    const bool recapture =
                        (!ctx->isEmpty(captured) ||
                         ((searchFlags & sfSpecialMove) &&
                          ctx->at(promotionTarget(moveTo(lastMove)))->descCopy.kind != wKing)) &&
                        capture && !capturesOnly && isHashMove && m != tryFirst &&
                        n > se.recaptureMinDepth;
                    extend = (child.searchFlags & sfMateThreat) ||
                             ((child.searchFlags & sfThreatKnown) &&
                              child.threatened->descCopy.kind == wKing) ||
                             (!kTavrel && tookQueen && !queensOnBoard(ctx)) || recapture;
                }
                if (!extend && (searchFlags & sfSingular) && isHashMove) extend = true;
                if (extend) {
                    n += 1;
                    child.searchFlags |= sfExtended;
                }
            }
            // A threat left standing against a child that threatens nothing: no futility there.
            if (!childCapturesOnly && hasTarget(child.tryFirst) && moveTo(m) != moveTo(tryFirst) &&
                (child.searchFlags & sfThreatKnown) && child.threatKind == 0)
                child.searchFlags |= sfThreatPending;
            // Check evasions.
            if (inCheck && to != moveFrom(threat) && !(searchFlags & sfExtended)) {
                if (full || isHashMove) {
                    child.searchFlags |= sfExtended;
                    n = depth;
                } else {
                    child.searchFlags |= sfScout;
                }
            }
            // At the root: recaptures and replies to the threat at full depth.
            if (root &&
                (to == moveTo(lastMove) || (threatKnown && moveTo(m) == moveFrom(threat))) &&
                !childCapturesOnly) {
                child.searchFlags |= sfExtended;
                n = depth;
            }

            // 10. Depth cost: 1 for a tactical move, 2 for a quiet one, and late moves less.
            const bool tactical = capture ||
                                  ((child.searchFlags & sfThreatKnown) && child.threatKind >= 0 &&
                                   child.threatKind <= 1) ||
                                  (moverKind == wPawn && (mySide->squareFlags[to] & 8) &&
                                   (!queensOnBoard(ctx) || ctx->material < endGameVal)) ||
                                  (threatKnown && (!hasTarget(child.tryFirst) || full)) ||
                                  ((searchFlags & sfSingular) && isHashMove) ||
                                  (root && full && !isHashMove) || (kTavrel && ctx->material == 0);
            if (tactical) {
                if (!full && !isHashMove && n > 0 && loadBound(nLegal) >= se.lmrTactical) {
                    child.searchFlags |= sfScout;
                    n -= 1;
                }
            } else {
                if (root && !isHashMove && !full) child.searchFlags |= sfScout;
                if (hasTarget(child.tryFirst) && !full)
                    child.searchFlags |= sfScout | sfCapturesOnly;
                n -= 1;
                if (!full && !isHashMove && n > 0 && loadBound(nLegal) >= se.lmrQuiet) {
                    child.searchFlags |= sfScout;
                    n -= 1;
                }
            }

            // 11. Pawn endings with one pawn on a side.
            if ((ctx->material == 0 || ctx->material == ctx->pieceDescs[wBishop].value1) &&
                (ctx->pieceDescs[wPawn].count == 1 || ctx->pieceDescs[bPawn].count == 1) && n < 30)
                child.kpkTerminal();

            // 12. Draws: a mover who cannot win scores at most 0.
            bool drawCap = false;
            if (loadBound(beta) > 0 &&
                (child.repCount > 0 || (child.posFlags & mySide->cannotWinBit))) {
                if (loadBound(alpha) >= 0) {
                    r = 0;
                    break;
                }
                drawCap = true;
                if (child.repCount > 0) {
                    if (full)
                        n += 1;
                    else
                        child.searchFlags |= sfScout;
                }
            }

            // The child search.
            const int a = loadBound(alpha);
            const int childBeta = -a;
            const int childAlpha = (child.searchFlags & sfScout) ? -a - 1
                                   : drawCap                     ? 0
                                                                 : -loadBound(beta);
            searchedBeta = (child.searchFlags & sfScout) || drawCap ? 9999 + 1 : -childAlpha;
            if (n <= 0 && !((child.searchFlags & sfThreatKnown) && child.threatKind >= 0 &&
                            child.threatKind <= 1)) {
                r = child.interestingMinMax(childBeta, childAlpha, this->killers, line);
            } else {
                if (child.searchFlags & sfPawnsOnly) {
                    if (ctx->material != 0) {
                        n -= 2;  // a promotion
                    } else {
                        n += 1;
                        if (tookQueen) n += 1;
                    }
                }
                child.hashUpdate();
                r = n >= 2 ? child.minMax(n, childBeta, childAlpha, this->killers, line, nullptr)
                           : child.lowMinMax(n, childBeta, childAlpha, this->killers, line);
            }

            if (aborting(*this, depth)) {
                noResult = true;
                if (worker && moveCancelled.load() == 0 && restartable(ctx)) {
                    // Start over with the bounds the split node has now; the number is taken
                    // before they are read, so a raise after it restarts the move again.
                    updateNoOf(ctx).store(raiseNoOf(ctx->parentContext), std::memory_order_release);
                    if (windowOpen(*this, beta, alpha)) {
                        const int an = loadBound(alpha);
                        if (futilityMargin != -9999) futilityMargin = an + slack - score;
                        raiseBestSoFar(*this, an);
                        full = true;
                        restart = true;
                        noResult = false;
                    }
                }
            }
        } while (false);
        if (restart) continue;
        if (noResult) break;

        // 13. The result.
        const int v = -r;
        if (v <= loadBound(alpha)) {
            if (r < 9999) countLegal(*this);
            break;
        }
        full = true;
        if (child.searchFlags & sfScout) continue;  // a scout beat alpha: search it fully

        // 13.3 Raise alpha. At a split node the raise, the line and the killers change under
        // the node's lock, so the line always belongs to the move that raised alpha last.
        const bool shared = worker || isSplitNode(*this);
        SplitPointLock splitPointLock{*this};
        std::unique_lock<SplitPointLock> lock;
        if (shared) {
            lock = std::unique_lock<SplitPointLock>(splitPointLock);
            if (!atomicRaise(alpha, v)) {
                if (r < 9999) countLegal(*this);
                break;
            }
            // The other workers of the split node restart with the new bound.
            announceRaise(ctx, worker);
        } else {
            alpha = v;
        }

        // 13.4 Killers of this ply.
        if (m != killers[0] && !(!root && m == tryFirst) && !(!root && to == moveTo(lastMove))) {
            storeMove(killers[1], killers[0], shared);
            storeMove(killers[0], m, shared);
        }
        // 13.5 Evasion killers: what parried this threat.
        if (threatKnown && !hasTarget(child.tryFirst) && to != moveFrom(threat)) {
            Move* ek = mySide->evasionKillers;
            const int tt = moveTo(threat);
            QV_CHECK(onBoard(tt));
            ek[tt] = ek[tt + 8];
            ek[tt + 8] = m;
        }
        // 13.6
        pv[0] = m;
        pv[1] = noMove;

        // 13.7 A new main line at the root of the iteration, reported with the root position
        // on the board.
        if (depth == actualMoves && root && excluded != nullptr && isEmptyMove(*excluded)) {
            // The replay would score the child from two preparations: keep what it had.
            const int32_t childScore = child.score;
            const int32_t childFlags = child.posFlags;
            const bool secondBest =
                isHashMove && depth >= 5 && v <= lastLevelScore - se.secondBestDrop;
            // The second-best search belongs to the root and runs on the root's preparation: the
            // slot keeps the child's meanwhile. The swap comes before the unmake, which gives the
            // mover back its value of the root's tables, and is undone after the replay.
            const bool rootTables = secondBest && saved != nullptr;
            if (rootTables) swapPrepare(ctx, saved);
            child.unplayMove();
            if (isHashMove) {
                if (v <= lastLevelScore - 18) canStop.store(0);
                if (secondBest) {
                    // A search holds no lock.
                    if (shared) lock.unlock();
                    getSecondBest(depth, loadBound(beta), v, killers);
                    if (shared) lock.lock();
                }
            } else if (v < lastLevelScore) {
                canStop.store(0);
            }
            if (newMainLine != nullptr && (!shared || loadBound(alpha) == v)) {
                copyLine(pv, line);
                newMainLine(depth, v, pv, v >= loadBound(beta) ? 1 : 0);
            }
            playMove(m, child);
            if (rootTables) swapPrepare(ctx, saved);
            child.score = childScore;
            child.posFlags = childFlags;
        }

        // A move that beat the beta it was searched with, below the beta that a re-search
        // elsewhere at the split node has opened since, is only a lower bound: search it again.
        if (shared && v >= searchedBeta && loadBound(alpha) < loadBound(beta)) {
            full = true;
            continue;
        }
        if (loadBound(alpha) < loadBound(beta)) {
            // 13.8 A new best move inside the window.
            bounds = boundExact;
            if (!shared || loadBound(alpha) == v) copyLine(pv, line);
            if (futilityMargin != -9999) futilityMargin = slack + loadBound(alpha) - score;
            raiseBestSoFar(*this, loadBound(alpha));
            countLegal(*this);
            break;
        }
        // 13.9 Fail high. A move that only beat a narrowed beta is searched again at origBeta.
        if (depth >= 3 && loadBound(beta) < origBeta && loadBound(alpha) < origBeta) {
            storeBound(beta, origBeta);
            full = true;
            if (!root && inMain.load() == 1) canStop.store(0);
            continue;
        }
        if (!capture && (searchFlags & sfHistorySorted)) {
            h.good(static_cast<pieceType>(mover->descCopy.index), to, depth);
            // The moves popped before m lie above its slot, up to historyEnd.
            for (const Move* q = moveTop + 1; q < historyEnd; ++q) {
                const PTtype* piece = ctx->at(moveFrom(*q));
                h.bad(static_cast<pieceType>(piece->descCopy.index), promotionTarget(moveTo(*q)),
                      depth);
            }
        }
        countLegal(*this);
        bounds = boundLower;
        break;
    }

    // 14.
    if (saved != nullptr) restorePrepare(ctx, saved);
    child.unplayMove();
}

}  // namespace qv
