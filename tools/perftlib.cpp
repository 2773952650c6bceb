/*
 * Turns the engine's pseudo-legal generator into move text, legality answers and per-move counts.
 * perftSetUp fills orgPosition, perftRoot derives a root from it, and the other functions generate
 * on such a root. That root shares its pg with orgPosition, so each move played on it must be
 * unplayed.
 */
#include "perftlib.h"

#include <cstring>

#include "game.h"
#include "interface.h"
#include "keys.h"

namespace qv {

void perftInitEngine() {
    static bool started = false;
    if (started) return;
    started = true;
    ep = defaultEP;
    initEngine(1 << 20, 0);
}

bool perftSetUp(const char* fen) {
    perftInitEngine();
    const char* text = std::strcmp(fen, "startpos") == 0 ? nullptr : fen;
    if (setupPosition(text) != 0) return false;
    return orgPosition.setup(gc, 0) == 0;
}

void perftRoot(Position& root) {
    root.killers[0] = noMove;
    root.copyState(orgPosition);
    root.pg = orgPosition.pg;
    root.parent = nullptr;
    root.resetGenerator();
    root.searchFlags &= sfEnPassant;
    root.tryFirst = static_cast<Move>((root.tryFirst & 0x00FF) | (noSquare << 8));
}

// Squares hold the file in the low three bits and the rank from bit 4 up, so 0x34 prints as e4.
void moveText(const Position& p, Move m, char out[6]) {
    const int from = moveFrom(m);
    const int toByte = moveTo(m);
    const int to = promotionTarget(toByte);
    int n = 0;
    out[n++] = static_cast<char>('a' + (from & 7));
    out[n++] = static_cast<char>('1' + (from >> 4));
    out[n++] = static_cast<char>('a' + (to & 7));
    out[n++] = static_cast<char>('1' + (to >> 4));
    // Bit 0x80 marks a promotion to rook, bishop or knight. A queen promotion has no mark and is
    // told by a pawn on the from square and a target on an end rank, so m must not be made yet.
    if (toByte & 0x80) {
        const int code = toByte & 0xF0;
        out[n++] = code == 0x80 || code == 0xF0 ? 'r' : code == 0x90 || code == 0xE0 ? 'b' : 'n';
    } else if (p.pg->at(from)->descCopy.kind == wPawn && (to < 16 || to >= 112)) {
        out[n++] = 'q';
    }
    out[n] = '\0';
}

bool isLegalMove(Position& p, Move m) {
    Position child;
    child.tryFirst = noMove;
    child.killers[0] = noMove;
    const PTtype* king = p.pg->kings[p.side + 1];
    p.playMove(m, child);
    const bool legal = p.attacked(king->square, child.allPieces) == 0;
    child.unplayMove();
    return legal;
}

Move parseMoveText(Position& p, const char* text) {
    Move found = noMove;
    char t[6];
    // The loop runs on after a match, until the generator is empty.
    for (Move m = p.getMove(); !isEmptyMove(m); m = p.getMove()) {
        moveText(p, m, t);
        if (std::strcmp(t, text) == 0 && isLegalMove(p, m)) found = m;
    }
    p.resetGenerator();
    return found;
}

int perftDivide(Position& root, int depth, PerftSplit* out, int maxSplits) {
    Position child;
    child.tryFirst = noMove;
    child.killers[0] = noMove;
    const PTtype* king = root.pg->kings[root.side + 1];
    int n = 0;
    for (Move m = root.getMove(); !isEmptyMove(m); m = root.getMove()) {
        root.playMove(m, child);
        // Once out is full, further moves are still made and unmade but not counted.
        if (root.attacked(king->square, child.allPieces) == 0 && n < maxSplits) {
            child.setCastling();
            out[n].move = m;
            out[n].nodes = depth <= 1 ? 1 : perft(child, depth - 1);
            ++n;
        }
        child.unplayMove();
    }
    return n;
}

}  // namespace qv
