// The perft walk shared by the quenvar-perft program and the tests: it counts the paths of legal
// moves of a given length, with the engine's own generator and make/unmake code.
//
// A pseudo-legal move is legal when, after it is made, no piece of the opponent attacks the
// mover's king (the generator already refuses castling out of or through an attack). Every legal
// child gets the castling-rights refresh a game move gets.
#pragma once

#include <cstdint>

#include "board.h"
#include "makemove.h"
#include "movegen.h"
#include "position.h"

namespace qv {

// Starts the engine once (keys, tables, a small transposition table).
void perftInitEngine();

// Sets the game position up from a FEN text, or "startpos"; false when the set-up refuses it.
bool perftSetUp(const char* fen);

// A root for a walk: the state of the game position, ready for generation, with no parent.
void perftRoot(Position& root);

// The UCI text of m in p, before it is made: e2e4, e7e8q, e7e8n, e1g1.
void moveText(const Position& p, Move m, char out[6]);

// The legal move of p whose UCI text is `text`; noMove when there is none. p is left ready for
// generation.
Move parseMoveText(Position& p, const char* text);

// Whether m, a pseudo-legal move of p, is legal.
bool isLegalMove(Position& p, Move m);

// Calls of a walk's visitor, for every pseudo-legal move m of every position p of the walk:
//   before(p, m, ply)                 before m is made
//   made(p, child, m, ply, legal)     after it is made (and, when legal, the castling refresh)
//   unmade(p, child, m, ply, legal)   after it is unmade
struct PerftNoVisit {
    void before(const Position&, Move, int) {}
    void made(const Position&, Position&, Move, int, bool) {}
    void unmade(const Position&, const Position&, Move, int, bool) {}
};

// The number of legal move paths of `depth` plies from p; p must be ready for generation.
template <class Visitor>
uint64_t perftWalk(Position& p, int depth, Visitor& visit, int ply = 0) {
    if (depth == 0) return 1;
    Position child;
    child.tryFirst = noMove;
    child.killers[0] = noMove;
    const PTtype* king = p.pg->kings[p.side + 1];
    uint64_t nodes = 0;
    for (Move m = p.getMove(); !isEmptyMove(m); m = p.getMove()) {
        visit.before(p, m, ply);
        p.playMove(m, child);
        const bool legal = p.attacked(king->square, child.allPieces) == 0;
        if (legal) child.setCastling();
        visit.made(p, child, m, ply, legal);
        if (legal) nodes += depth == 1 ? 1 : perftWalk(child, depth - 1, visit, ply + 1);
        child.unplayMove();
        visit.unmade(p, child, m, ply, legal);
    }
    return nodes;
}

inline uint64_t perft(Position& p, int depth) {
    PerftNoVisit none;
    return perftWalk(p, depth, none);
}

// One root move and the paths below it.
struct PerftSplit {
    Move move;
    uint64_t nodes;
};

// Perft of each legal root move in generation order; returns the number of root moves written
// (at most maxSplits).
int perftDivide(Position& root, int depth, PerftSplit* out, int maxSplits);

}  // namespace qv
