/*
 * Extends the search past its nominal depth until captures, checks and open threats have settled,
 * and returns a score from the view of the side to move. lowMinMax handles nodes with a known
 * threat or remaining depth and can find mate or stalemate; interestingMinMax handles the rest
 * with selected moves and a stand-pat score. Both push likely moves ahead of the generator, play
 * each move into a child Position, search it with the negated window and unplay it. Control passes
 * from lowMinMax to interestingMinMax once no threat or depth is left, and from there to
 * squareMinMax when a line has used up its searched captures. Threats travel down through
 * tryFirst, threat and threatened, which swap roles at every ply.
 */
#include "search.h"

#include <algorithm>

#include "bitboard.h"
#include "check.h"
#include "edition.h"
#include "exchange.h"
#include "hash.h"
#include "movegen.h"
#include "prepare.h"

namespace qv {

namespace {

// The moves a node pushed ahead of the generator and has already searched; the generator brings
// them again, and they are skipped then. A full list takes no more entries.
struct PushedList {
    Move moves[pushedListSize];
    int n = 0;
    bool has(Move m) const {
        for (int i = 0; i < n; ++i)
            if (moves[i] == m) return true;
        return false;
    }
    // A move dropped because the list is full is not recognised when the generator brings it
    // again, so it is searched twice rather than lost.
    void add(Move m) {
        if (n < pushedListSize) moves[n++] = m;
    }
};

}  // namespace

// Beta comes before alpha in the parameters. The caller sets pv[0] to noMove beforehand, since a
// node in which no move beats alpha may leave pv untouched.
int Position::lowMinMax(int depth, int beta, int alpha, Move* killers, Move* pv) {
    Context* const ctx = pg;
    const bool threatKnown = (searchFlags & sfThreatKnown) != 0;
    const bool capturesOnly = (searchFlags & sfCapturesOnly) != 0;

    // 1, 2. Futility margin; a quiet position well above a null window stands pat.
    futilityMargin = alpha + slack - score;
    // The return value is beta, not the static score. With beta 50 and alpha 49, a score of 58
    // returns 50, while 57 goes on to the moves. A known threat rules the shortcut out, because
    // the static score may hide the coming loss.
    if (!threatKnown && score >= beta + 8) {
        if (kTavrel ? !capturesOnly : beta == alpha + 1) return beta;
    }

    // 3. Killers, the evasion that worked against this threat, the recaptures, then tryFirst
    // (pushed last, so searched first).
    if (!capturesOnly) {
        // The second killer goes in before the first so that the first comes out ahead of it.
        if (isMove(killers[0])) {
            if (isMove(killers[1]) && !hasTarget(tryFirst)) tryMove(killers[1]);
            tryMove(killers[0]);
        }
        if (threatKnown) {
            const Move e = mySide->evasionKillers[moveTo(threat) + 8];
            if (isMove(e)) tryMove(e);
        }
        const int lastTo = moveTo(lastMove);
        // A target with bit 0x80 set is passed as noSquare here, whereas interestingMinMax maps it
        // through promotionTarget.
        captureKiller(lastTo & 0x80 ? noSquare : lastTo);
    }
    if (hasTarget(tryFirst) && !(searchFlags & sfTryFirstPushed)) pushMove(tryFirst);

    // 4. A read-only look into the table.
    hashMove = noMove;
    int result = alpha;
    if (const HashEntry* e = hashTab.find(hashKey); e != nullptr && e->loadDepth() >= 3) {
        // Flags and score are taken from one word read once, so they belong together. The move is
        // loaded separately and is therefore tested with playableMove before use.
        const uint32_t word = e->loadWord();
        const int flags = wordFlags(word);
        const int stored = wordScore(word);
        const Move move = e->loadMove();
        const int owner = flags & hashOwnerMask;
        // The mark counts only when its owner is this thread, its parent or the shared mark id;
        // another thread's path says nothing about a repetition on ours.
        const bool onPath =
            (flags & hashOnPath) && (owner == hashMarkThreadId || owner == ctx->threadId ||
                                     owner == ctx->parentContext->threadId);
        // parent->lastMove is the previous move of the side now to move. A table move that takes
        // it straight back heads for a repetition, so a positive stored score is not believed.
        const bool reversal = parent != nullptr && moveFrom(move) == moveTo(parent->lastMove) &&
                              moveTo(move) == moveFrom(parent->lastMove) && halfMoveClock >= 2 &&
                              stored > 0 && !onPath;
        bool use = !reversal;
        // The move loop gives a scout child a window one point wide, so an upper bound below beta
        // is at most alpha and the node fails low.
        if (use && (searchFlags & sfScout) && (flags & boundUpper) && stored < beta) return alpha;
        if (use && hasTarget(move)) {
            if (playableMove(*this, move)) {
                hashMove = move;
                pv[0] = move;
                pv[1] = noMove;
            } else {
                use = false;
            }
        }
        if (use) {
            if (onPath) return 0;
            if ((flags & boundExact) == boundExact) return stored;
            if (flags & boundUpper) {
                // Lowering beta can end the node below: with alpha 20 and a stored upper bound of
                // 15, beta becomes 15 and the result 20 is returned.
                beta = std::min(beta, stored);
            } else if (stored > alpha) {
                bool take = !capturesOnly;
                // This mirrors test 6.1. A captures-only node may adopt a lower bound only if the
                // stored move is one it would search itself; otherwise the bound could rest on a
                // quiet move.
                if (!take && isMove(hashMove)) {
                    const int to = promotionTarget(moveTo(hashMove));
                    take = moveTo(hashMove) == moveTo(lastMove) || hashMove == tryFirst ||
                           ctx->at(moveFrom(hashMove))->descCopy.kind < ctx->at(to)->descCopy.kind;
                }
                if (take) result = stored;
            }
            if (result >= beta) return result;
            // Pushed after tryFirst, and so searched before it.
            if (isMove(hashMove)) pushMove(hashMove);
        }
    }

    // 5.
    nLegal = 0;
    const bool inCheckHere = threatKnown && threatened->descCopy.kind == wKing;

    Position Y;
    Y.pg = ctx;
    // Children receive this->killers, which outlives each of them, so a refutation found under one
    // move is tried early under the next. The killers parameter is the caller's array and serves
    // this node. Y's own array serves one ply deeper and must start empty.
    Y.killers[0] = Y.killers[1] = noMove;
    Move line[pvLength];
    PushedList pushed;
    bool prePushed = true;

    // 6. The moves.
    Move m;
    while (nextMove<&Position::getMove>(m, prePushed)) {
        const int from = moveFrom(m);
        const int T = promotionTarget(moveTo(m));
        PTtype* const p = ctx->at(from);
        const PTtype* const victim = ctx->at(T);
        const bool ep = enPassant(*this, T, p);

        // 6.1 Captures only: recaptures, tryFirst and captures of a more valuable kind.
        if (capturesOnly && T != moveTo(lastMove) && m != tryFirst &&
            p->descCopy.kind >= victim->descCopy.kind)
            continue;

        // 6.2 Futility: a move that cannot lift the score to alpha is counted, not searched.
        if (futilityMargin > -20 || depth <= 0) {
            // With alpha 30, slack 20 and score -100 the margin is 150; a capture worth 100 that
            // improves the square value by 15 gains 115 and is not searched. En passant is exempt
            // because its victim does not stand on T, so the gain would miss the pawn.
            const int gain = p->descCopy.posVal[T] - p->descCopy.posVal[from] + victim->value;
            if (gain <= futilityMargin && !ep &&
                !(depth > 0 && threatening(T, p, allPieces, 11) != noSquare)) {
                // Without this count a node whose moves were all pruned would look like mate or
                // stalemate in step 7.
                ++nLegal;
                continue;
            }
        }

        // 6.3 A pushed move comes again from the generator.
        if (pushed.has(m)) continue;
        if (prePushed) pushed.add(m);

        // 6.4 The threat this move leaves standing; in check only a parry or a king capture.
        Move kept = noTarget(threat);
        if (threatKnown && leavesThreat(*this, from, T, ep)) {
            // The move is skipped uncounted, since leaving the king attacked is illegal; nLegal
            // can then stay 0 and reveal mate.
            if (inCheckHere && victim->descCopy.kind != wKing) continue;
            kept = threat;
        }

        // 6.5 to 6.17, searched again when a scout search beats the result.
        bool research = false;
        int l;
        // A first pass may mark the child as a scout. If that beats the result, the move is
        // unplayed and played afresh with research set, which selects the extended search in 6.10
        // or 6.12.
        for (;;) {
            // 6.6, 6.7
            playMove(m, Y);
            // Clearing the line keeps a child that writes none from passing on the moves of an
            // earlier sibling.
            line[0] = noMove;
            if (Y.posFlags & pfTerminal) {
                l = Y.score;
                break;
            }

            // 6.8 Does the kept threat still work after the move?
            if (hasTarget(kept) && (threatKind & 3) && Y.verifyThreat(kept) == 0)
                kept = noTarget(kept);

            // 6.9 The attacker may find another target; and does the move give check?
            if (depth > 0) {
                if (threatKnown && !hasTarget(kept)) {
                    PTtype* attacker = ctx->at(moveFrom(threat));
                    // The board already has m on it, so the colour test fails when m captured the
                    // attacker. The old target counts again only if m moved a piece onto it.
                    if (attacker->colour == otherSide) {
                        const int t = threatening(moveFrom(threat), attacker, Y.allPieces, 6);
                        if (t != noSquare && !(t == moveTo(threat) && T != moveTo(threat)))
                            kept = makeMove(moveFrom(threat), t);
                    }
                }
                // What still threatens us is the child's first move to try, while what the moved
                // piece now attacks becomes the threat the child must answer.
                Y.tryFirst = kept;
                Y.threatKind = 0;
                const int t2 = threatening(T, p, Y.allPieces, 11);
                if (t2 != noSquare) {
                    Y.threat = makeMove(T, t2);
                    Y.threatened = ctx->at(t2);
                    Y.searchFlags |= sfThreatKnown;
                }
            } else {
                Y.tryFirst = kept;
            }

            // 6.10 A check that leaves our own threat against us unanswered.
            int d = 0;
            if (hasTarget(Y.tryFirst) && moveTo(m) != moveTo(tryFirst) &&
                (Y.searchFlags & sfThreatKnown) && Y.threatened->descCopy.kind == wKing &&
                moveFrom(Y.threat) != moveTo(Y.tryFirst) && !(searchFlags & sfExtended)) {
                if (research) {
                    Y.searchFlags |= sfExtended;
                    d = depth;
                } else {
                    Y.searchFlags |= sfScout | sfCapturesOnly;
                }
            }

            // 6.11 Draws: the mover cannot win, so its score is capped at 0.
            int a = -beta;
            if (beta > 0 && (Y.repCount > 0 || (Y.posFlags & mySide->cannotWinBit))) {
                // Raising the child's alpha to 0 keeps the mover from gaining by a win it cannot
                // have. If the result is already 0 or more, the move cannot improve it and needs
                // no search.
                a = 0;
                if (result >= 0) {
                    l = 0;
                    break;
                }
            }

            // 6.12 Evasion extension. Queens and material are counted with m made: a promotion
            // may bring the first queen, a capture take the last.
            const int material = ctx->material;
            const bool queens = ctx->pieceDescs[wQueen].count + ctx->pieceDescs[bQueen].count > 0;
            if (inCheckHere && queens &&
                ((material >= endGameVal && !(posFlags & pfEvasionUsed)) ||
                 (material < endGameVal && depth == 1)) &&
                T != moveFrom(threat) && !(searchFlags & sfExtended)) {
                // The extension is granted only after the scout succeeds, and never for capturing
                // the checking piece. The child's static score serves as a floor for its alpha,
                // and pfEvasionUsed stops a repeat further down while material is at least
                // endGameVal.
                if (research) {
                    Y.searchFlags |= sfExtended;
                    if (depth <= 0) Y.posFlags |= pfEvasionUsed;
                    a = std::max(a, Y.score);
                    Y.matedScore = matedScore + 1;
                    Y.hashUpdate();
                    l = Y.lowMinMax(1, -result, a, this->killers, line);
                    break;
                }
                Y.searchFlags |= sfScout;
            }

            // 6.13, 6.14 The child search.
            if (Y.searchFlags & sfScout) a = -result - 1;
            if (d > 0 || (Y.searchFlags & sfThreatKnown)) {
                // interestingMinMax asks for this bit before it searches tryFirst deeper instead
                // of leaving it to squareMinMax.
                if (d <= 0) Y.posFlags |= pfQuiesceTryFirst;
                Y.matedScore = matedScore + 1;
                // lowMinMax probes the table with hashKey, so the update comes first;
                // interestingMinMax reads no table.
                Y.hashUpdate();
                l = Y.lowMinMax(d, -result, a, this->killers, line);
            } else {
                l = Y.interestingMinMax(-result, a, this->killers, line);
            }

            // 6.15 to 6.17
            if (-l > result && (Y.searchFlags & sfScout)) {
                Y.unplayMove();
                research = true;
                continue;
            }
            break;
        }
        Y.unplayMove();
        const int v = -l;
        if (v <= result) {
            // A child score of 9999 means the king could be taken, so the move was illegal and is
            // not counted.
            if (l <= 9998) ++nLegal;
            continue;
        }
        // Below the root of the line, tryFirst and recaptures are pushed in step 3 anyway and
        // would only displace killers useful to sibling nodes.
        if (m != killers[0] && !(parent != nullptr && (m == tryFirst || T == moveTo(lastMove)))) {
            killers[1] = killers[0];
            killers[0] = m;
        }
        pv[0] = m;
        pv[1] = noMove;
        if (v >= beta) return v;
        copyLine(pv, line);
        // A margin of -9999 is left alone; at positive depth it keeps test 6.2 switched off.
        if (futilityMargin != -9999) futilityMargin = v + slack - score;
        result = v;
        if (l <= 9998) ++nLegal;
    }

    // 7. No move: mate or stalemate.
    if (!capturesOnly && (result == -9999 || nLegal == 0)) result = noMoveScore(*this);
    return result;
}

// The side to move may decline every capture, so the static score is a floor for the result. No
// legal moves are counted and mate is not detected; if nothing helps, alpha comes back.
int Position::interestingMinMax(int beta, int alpha, Move* killers, Move* pv) {
    Context* const ctx = pg;

    // 1, 2. Stand pat.
    int result = alpha;
    if (score > alpha) {
        result = score;
        if (score >= beta) return score;
    }
    futilityMargin = result + slack - score;

    // 3. Capturing killers, the recaptures, then tryFirst.
    if (isMove(killers[0])) {
        // The killer array is shared with lowMinMax and may hold quiet moves, hence the test for a
        // piece on the target.
        if (isMove(killers[1]) && ctx->at(moveTo(killers[1]))->colour != 0 && !hasTarget(tryFirst))
            tryMove(killers[1]);
        if (ctx->at(moveTo(killers[0]))->colour != 0) tryMove(killers[0]);
    }
    captureKiller(promotionTarget(moveTo(lastMove)));
    if (hasTarget(tryFirst)) pushMove(tryFirst);

    Position Y;
    Y.pg = ctx;
    Y.killers[0] = Y.killers[1] = noMove;
    Move line[pvLength];
    PushedList pushed;
    bool prePushed = true;
    const bool threatKnown = (searchFlags & sfThreatKnown) != 0;
    const int lastTarget = promotionTarget(moveTo(lastMove));

    // 4. The interesting moves.
    Move m;
    while (nextMove<&Position::interestingGetMove>(m, prePushed)) {
        const int from = moveFrom(m);
        const int T = promotionTarget(moveTo(m));
        PTtype* const p = ctx->at(from);

        // 4.1 Delta pruning.
        const int gain = p->descCopy.posVal[T] - p->descCopy.posVal[from] + ctx->at(T)->value;
        if (gain <= futilityMargin && !enPassant(*this, T, p)) continue;

        // 4.2
        if (pushed.has(m)) continue;
        if (prePushed) pushed.add(m);

        // 4.3, 4.4
        playMove(m, Y);
        line[0] = noMove;
        int l;
        if (Y.posFlags & pfTerminal) {
            l = Y.score;
        } else {
            // 4.5 The mover cannot win: its score is capped at 0.
            int a = -beta;
            bool drawn = false;
            if (beta > 0 && (Y.posFlags & mySide->cannotWinBit)) {
                a = 0;
                drawn = result >= 0;
            }
            if (drawn) {
                l = 0;
            } else {
                // 4.6, 4.7 One searched capture per side and line; the rest by the exchange.
                Y.posFlags &= mySide->recursionMask;
                // The mask has already been applied, so this asks what the line has left after m.
                // While either bit remains the child may search captures; with both gone
                // squareMinMax settles the line.
                if ((Y.posFlags & (pfWhiteRecurse | pfBlackRecurse)) &&
                    (m != tryFirst || (posFlags & pfQuiesceTryFirst))) {
                    bool illegal = false;
                    // The old threat stands if m took neither the attacker nor moved its target
                    // away. An ordinary capture cannot block the line, as its square was already
                    // occupied. If the target is the king, m was illegal and scores 9999 for the
                    // opponent.
                    if (threatKnown && threatKind == 0 && T != moveFrom(threat) &&
                        from != moveTo(threat) && !ctx->isEmpty(Y.captured) &&
                        Y.captured->square == T + 8) {
                        Y.tryFirst = threat;
                        illegal = threatened->descCopy.kind == wKing;
                    }
                    if (illegal)
                        l = 9999;
                    else if (!hasTarget(Y.tryFirst) &&
                             threatening(T, p, Y.allPieces, 11) != noSquare)
                        l = Y.squareMinMax(-result, a, nullptr);
                    else
                        l = Y.interestingMinMax(-result, a, this->killers, line);
                } else {
                    l = Y.squareMinMax(-result, a, nullptr);
                }
            }
        }

        // 4.8, 4.9
        Y.unplayMove();
        const int v = -l;
        if (v <= result) continue;
        if (m != killers[0] && m != tryFirst && T != lastTarget) {
            killers[1] = killers[0];
            killers[0] = m;
        }
        // Only the move itself is reported; unlike in lowMinMax, the child's line is not appended.
        pv[0] = m;
        pv[1] = noMove;
        if (v >= beta) return v;
        futilityMargin = v + slack - score;
        result = v;
    }
    return result;
}

}  // namespace qv
