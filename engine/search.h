// The search: the main alpha-beta node, the per-move search, the low-depth search and
// quiescence (their code is in search.cpp and quiesce.cpp; the exchange and threat routines they
// use are in exchange.h).
//
// Scores are from the side to move's view; 9999 is the open bound and the child score of an
// illegal or excluded move, 9998 that of a move cut off as losing by the exchange test. Bounds
// travel fail-high first, as (beta, alpha). A tactical move costs 1 of depth, a quiet move 2.
//
// Transposition entries. A main node claims its position's entry for as long as it is on the
// search path; the claim doubles as the repetition mark of the path (a node that finds its key
// claimed by its own thread, by the thread it works for or by the main thread scores 0). Every
// return path of a node releases or stores what it claimed. The low-depth search only reads.
//
// Split nodes. A node whose moves are handed to worker threads shares its beta, alpha, killers
// and line buffer with them. alpha only rises, by compare-and-swap; beta is read and written
// with single atomic accesses; nLegal and bestSoFar of the split node are changed atomically.
// The words are plain ints reached through std::atomic_ref, so a node that never splits pays
// nothing but plain loads. A raise at a split node, its line copy, its killer update and its
// root report run under the split point's lock (lockSplitPoint), so the line always belongs to the
// move that last raised alpha.
#pragma once

#include <atomic>
#include <cstdint>

#include "bitboard.h"
#include "board.h"
#include "interface.h"
#include "position.h"
#include "threads.h"

namespace qv {

// A line buffer: the node's move and at most 18 moves of the child's line, noMove ending a
// shorter one.
inline constexpr int pvLength = 19;

// 1 while the root move searched at an iteration of depth 10 or more is the root's hash move;
// written by whichever thread searches the root move. Reset by every root search of an iteration.
extern std::atomic<int32_t> inMain;

// Bounds of the lists a node keeps: the moves it pushed ahead of the generator and has popped.
inline constexpr int triedListSize = 16;  // main node
inline constexpr int pushedListSize = 7;  // low-depth search and quiescence

// A tablebase distance beyond this counts as no value: it could not come from a real table, and
// its score would wrap the 16-bit score of a hash entry.
inline constexpr int tablebaseMaxDistance = 4000;

// A thread that works for a split point searches under the update number it read from that
// point's raise number (Context::updateNo against raiseNoOf(parentContext)). Its work is obsolete
// when a raise has passed it there, or at the split point its owner works for, and so on up: an
// outer raise reaches a nested owner and all its workers at once.
inline bool boundsChanged(const Context* c) {
    for (const Context* up = c->parentContext; up != c; c = up, up = c->parentContext) {
        if (updateNoOf(c).load(std::memory_order_acquire) < raiseNoOf(up)) return true;
    }
    return false;
}

// A worker whose own split point had a raise, while nothing above it changed: it searches its
// move again under the new bounds. Otherwise its job is dropped with the node above.
inline bool restartable(const Context* c) {
    const Context* up = c->parentContext;
    return up != c && updateNoOf(c).load(std::memory_order_acquire) < raiseNoOf(up) &&
           !boundsChanged(up);
}

// Whether the search of a node of this depth must stop: the stop flag (not below depth 4), or a
// bound has changed at a split point this thread works for.
inline bool aborting(const Position& p, int depth) {
    if (depth > 3 && moveCancelled.load(std::memory_order_relaxed) != 0) return true;
    return boundsChanged(p.pg);
}

// Whether m, read from a transposition entry, is a move the generator could produce here: a
// piece of the side to move that can make it on this board. Entries are read while their owners
// rewrite them, and keys collide, so a stored move is advice until it passes this test.
bool playableMove(Position& p, Move m);

// The corner from which a castling king move takes its rook; noSquare for any other move. The
// rook moves too, so castling parries a threat on it.
inline int castlingRookSquare(const PTtype* mover, int from, int to) {
    if (mover->descCopy.kind != wKing || (to - from != 2 && from - to != 2)) return noSquare;
    return to > from ? to + 1 : to - 2;
}

// An e.p. capture of the node: a pawn onto the recorded e.p. square.
inline bool enPassant(const Position& p, int to, const PTtype* mover) {
    return (p.searchFlags & sfEnPassant) && to == p.epGiven && mover->descCopy.kind == wPawn;
}

// Whether move m (target T, from `from`) leaves the known threat of p standing: it neither takes
// the attacker, moves the threatened piece, takes the attacking pawn e.p. nor blocks the line.
inline bool leavesThreat(const Position& p, int from, int T, bool ep) {
    const int tf = moveFrom(p.threat);
    const int tt = moveTo(p.threat);
    if (T == tf || from == tt || castlingRookSquare(p.pg->at(from), from, T) == tt) return false;
    if (ep && T == tf + 16 * p.side) return false;
    const int step = diffx88Step[tt - tf];
    if (step == diffx88Step[T - tf] && (T == tt || step == diffx88Step[tt - T])) return false;
    return true;
}

// Move words of the search: a move at all, one with a target, the same piece to another target.
inline bool isMove(Move m) {
    return !isEmptyMove(m);
}
inline bool hasTarget(Move m) {
    return moveTo(m) != noSquare;
}
inline Move withTarget(Move m, int to) {
    return makeMove(moveFrom(m), to);
}
inline Move noTarget(Move m) {
    return withTarget(m, noSquare);
}

// A node's line after its own move in pv[0]: the line of the child.
inline void copyLine(Move* pv, const Move* childLine) {
    for (int i = 0; i < pvLength - 1; ++i) pv[i + 1] = childLine[i];
}

// The score of a node without a legal move: mated when in check, else stalemate.
inline int noMoveScore(const Position& p) {
    return p.attacked(p.pg->kings[p.side + 1]->square) ? p.matedScore : 0;
}

// After a move: false when the window has closed; else beta is narrowed again toward iidScore
// (a re-search may have opened it to origBeta), never to or below alpha.
bool narrowWindow(int& beta, const int& alpha, int iidScore);
// The same at a split node, under the split point's lock, where every raise of its alpha is made.
bool narrowSplitWindow(const Position& node, int& beta, const int& alpha, int iidScore);

// Search bounds and counters that other threads may change while a node runs (see above).
inline int loadBound(const int& bound) {
    return std::atomic_ref<int>(const_cast<int&>(bound)).load(std::memory_order_relaxed);
}
inline void storeBound(int& bound, int value) {
    std::atomic_ref<int>(bound).store(value, std::memory_order_relaxed);
}

}  // namespace qv
