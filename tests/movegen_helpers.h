// Helpers of the move generation, make/unmake and perft tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "game.h"
#include "makemove.h"
#include "movegen.h"
#include "perftlib.h"
#include "position.h"
#include "prepare.h"

namespace qvtest {

using namespace qv;

// Sets the game position up from fen and makes root a walk root of it.
inline ::testing::AssertionResult setUp(Position& root, const char* fen) {
    if (!perftSetUp(fen)) return ::testing::AssertionFailure() << "set-up refused: " << fen;
    perftRoot(root);
    return ::testing::AssertionSuccess();
}

inline void resetGenerator(Position& p) {
    p.moveTop = p.moveStack;
    p.genStage = 0;
    p.genCursor = &p.mySide->listHead;
}

inline std::string text(const Position& p, Move m) {
    char t[6];
    moveText(p, m, t);
    return t;
}

// Every move getMove hands out, as UCI text, from p's present generator state.
inline std::vector<std::string> drawAll(Position& p) {
    std::vector<std::string> out;
    for (Move m = p.getMove(); !isEmptyMove(m); m = p.getMove()) out.push_back(text(p, m));
    return out;
}

inline std::vector<std::string> words(const char* list) {
    std::vector<std::string> out;
    std::string w;
    for (const char* c = list;; ++c) {
        if (*c == ' ' || *c == '\0') {
            if (!w.empty()) out.push_back(w);
            w.clear();
            if (*c == '\0') return out;
        } else {
            w += *c;
        }
    }
}

// The pseudo-legal move of p with this text (p's generator is reset); noMove when none.
inline Move find(Position& p, const char* t) {
    resetGenerator(p);
    Move found = noMove;
    for (Move m = p.getMove(); !isEmptyMove(m); m = p.getMove())
        if (text(p, m) == t) found = m;
    resetGenerator(p);
    return found;
}

inline int square(const char* name) {
    return (name[0] - 'a') + 16 * (name[1] - '1');
}

// Gives every piece its value by the preparation's rule: its table entry plus its kind's value,
// and for a rook the open-file bonus when no pawn stands on its file.
inline void assignValues(Context& ctx) {
    for (PTtype& r : ctx.pieces) {
        if (r.colour == 0 || !onBoard(r.square)) continue;
        r.value = r.descCopy.posVal[r.square] + r.desc->value;
        if (r.descCopy.kind == wRook) {
            const int f = (r.square & 7) + 1;
            if (ctx.whiteSide.pawnsOnFile[f] == 0 && ctx.blackSide.pawnsOnFile[f] == 0)
                r.value += ctx.prepared.rookOpenFileBonus;
        }
    }
}

// Pseudo-random tables for the incremental score: piece-square entries, a rook open-file bonus
// and, when `isolated`, isolated-pawn penalties (the several-pawn penalty twice the single one).
// The pawn tables and the fifty-move pull stay zero: their terms depend on the path.
inline void randomTables(Context& ctx, uint32_t seed, bool isolated) {
    PreparedTables& t = ctx.prepared;
    std::memset(&t, 0, sizeof t);
    uint32_t x = seed;
    auto next = [&x](int range) {
        x = x * 1103515245u + 12345u;
        return static_cast<int>((x >> 16) % static_cast<uint32_t>(2 * range + 1)) - range;
    };
    for (auto& row : t.pst)
        for (int16_t& e : row) e = static_cast<int16_t>(next(40));
    t.rookOpenFileBonus = 19;
    if (isolated) {
        for (int c = 0; c < 3; c += 2) {
            for (int f = 0; f < 8; ++f) {
                t.isolatedPenalty[c][f] = static_cast<int16_t>(10 + next(6));
                t.isolatedSeveralPenalty[c][f] = static_cast<int16_t>(2 * t.isolatedPenalty[c][f]);
            }
        }
    }
    for (SideInfo* s : {&ctx.whiteSide, &ctx.blackSide}) {
        std::memset(s->pawnTable, 0, sizeof s->pawnTable);
    }
    ctx.fiftyMovePull = 0;
}

inline void zeroTables(Context& ctx) {
    std::memset(&ctx.prepared, 0, sizeof ctx.prepared);
    for (SideInfo* s : {&ctx.whiteSide, &ctx.blackSide})
        std::memset(s->pawnTable, 0, sizeof s->pawnTable);
    ctx.fiftyMovePull = 0;
}

// Sets a global for the life of the object.
template <class T>
struct Scoped {
    T& ref;
    T saved;
    Scoped(T& r, T value) : ref(r), saved(r) { ref = value; }
    ~Scoped() { ref = saved; }
};

}  // namespace qvtest
