// Shared by the table-builder tests: squares by name, a fixture that sets a position up and runs
// the builder's steps up to a given one, and the corpus checks: the values a preparation must
// leave, a snapshot of what it writes, and a random walk that checks the incremental score.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bitboard.h"
#include "board.h"
#include "game.h"
#include "interface.h"
#include "keys.h"
#include "maketables.h"
#include "movegen.h"
#include "position.h"
#include "prepare.h"
#include "prepared.h"

namespace qv {

inline int sq(const char* name) {
    return (name[1] - '1') * 16 + (name[0] - 'a');
}

class TableFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { initEngine(1 << 20, 0); }
    void SetUp() override {
        ep = defaultEP;
        randTerm = 0;
    }
    void TearDown() override { ep = defaultEP; }

    // Sets the position up with the values and weights of a root preparation and a zeroed table
    // block, then runs the builder's steps 1 to `last`.
    TableBuild build(const char* fen, int last, int halfMoveClock = 0) {
        setUp(fen);
        initAllPrepare(&orgContext);
        std::memset(&orgContext.prepared, 0, sizeof orgContext.prepared);
        orgContext.prepared.occupied = orgPosition.allPieces;
        flags = orgPosition.posFlags;
        TableBuild b = beginTables(&orgContext, flags, halfMoveClock);
        if (last > 0) runTableSteps(b, 1, last);
        return b;
    }

    void setUp(const char* fen) {
        ASSERT_EQ(setupPosition(fen), 0) << fen;
        ASSERT_EQ(orgPosition.setup(gc, 0), 0) << fen;
    }

    // Marks the last move as a capture from `from` to `to`.
    void lastCapture(const char* from, const char* to) {
        orgPosition.lastMove = makeMove(sq(from), sq(to));
        orgPosition.captured = &orgContext.pieces[slotSeparator];  // any record but the Context
    }

    PreparedTables& T() { return orgContext.prepared; }
    int32_t flags = 0;
};

// The positions of a corpus file in tests/data, one FEN a line; '#' starts a comment line.
inline std::vector<std::string> readFens(const char* file) {
    std::vector<std::string> fens;
    std::ifstream in(std::string(QUENVAR_TEST_DATA) + "/" + file);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') fens.push_back(line);
    return fens;
}

// The value a record must hold after a preparation, from the tables alone.
inline int32_t tableValue(const Context& ctx, const PTtype& p) {
    int32_t v = ctx.prepared.pst[rowOfType(p.desc->index)][p.square] + p.desc->value;
    const int f = fileOf(p.square) + 1;
    if (p.descCopy.kind == wRook && ctx.whiteSide.pawnsOnFile[f] == 0 &&
        ctx.blackSide.pawnsOnFile[f] == 0)
        v += ctx.prepared.rookOpenFileBonus;
    return v;
}

// A rook made by promotion is revalued only when it moves: while it stands, a file that opens or
// closes under it leaves its value with or without the open-file bonus of its last revaluation.
inline bool promotedRook(const Context& ctx, const PTtype& p) {
    const auto slot = &p - ctx.pieces;
    return p.descCopy.kind == wRook && slot != 2 && slot != 3 && slot != 29 && slot != 30;
}

// The value a record may hold after moves made on a prepared position.
inline int32_t valueAfterMoves(const Context& ctx, const PTtype& p) {
    if (promotedRook(ctx, p)) {
        const int32_t base = ctx.prepared.pst[rowOfType(p.desc->index)][p.square] + p.desc->value;
        if (p.value == base || p.value == base + ctx.prepared.rookOpenFileBonus) return p.value;
    }
    return tableValue(ctx, p);
}

inline void expectValuesFromTables(const Context& ctx, const std::string& where,
                                   bool afterMoves = false) {
    for (const PTtype& p : ctx.pieces) {
        if (p.colour == 0 || !onBoard(p.square)) continue;
        EXPECT_EQ(p.value, afterMoves ? valueAfterMoves(ctx, p) : tableValue(ctx, p))
            << where << " square " << p.square << " slot " << (&p - ctx.pieces);
    }
}

// White's-view score recomputed from the tables: piece values and the isolated-pawn charges as the
// pawn hooks keep them (one isolated pawn on a file: isolatedPenalty; several: the several-pawn
// penalty once).
inline int32_t recomputedScore(const Context& ctx) {
    int32_t s = 0;
    for (const PTtype& p : ctx.pieces)
        if (p.colour != 0 && onBoard(p.square)) s += p.colour * valueAfterMoves(ctx, p);
    for (int c : {white, black}) {
        const int32_t* n = ctx.sideByColour[c + 1]->pawnsOnFile + 1;
        for (int f = 0; f < 8; ++f) {
            if (n[f] == 0 || n[f - 1] != 0 || n[f + 1] != 0) continue;
            const int32_t charge = n[f] == 1 ? ctx.prepared.isolatedPenalty[c + 1][f]
                                             : ctx.prepared.isolatedSeveralPenalty[c + 1][f];
            s -= c * charge;
        }
    }
    return s;
}

inline int32_t whiteView(const Position& p) {
    return p.side == white ? p.score : -p.score;
}

// What a preparation writes, taken from the root position and its context, so that two
// preparations can be compared byte for byte.
struct Snapshot {
    PreparedTables tables;
    int32_t descValues[nPieceTypes];
    int32_t pieceValues[nPieceSlots];
    int16_t pawnTable[2][128];
    uint8_t squareFlags[2][120];
    int32_t score, posFlags, pull, endGameMode;
    const int8_t* kingRefTable;

    void take() {
        std::memset(this, 0, sizeof *this);
        std::memcpy(&tables, &orgContext.prepared, sizeof tables);
        for (int t = 0; t < nPieceTypes; ++t) descValues[t] = orgContext.pieceDescs[t].value;
        for (int i = 0; i < nPieceSlots; ++i) pieceValues[i] = orgContext.pieces[i].value;
        std::memcpy(pawnTable[0], orgContext.blackSide.pawnTable, sizeof pawnTable[0]);
        std::memcpy(pawnTable[1], orgContext.whiteSide.pawnTable, sizeof pawnTable[1]);
        std::memcpy(squareFlags[0], orgContext.blackSide.squareFlags, sizeof squareFlags[0]);
        std::memcpy(squareFlags[1], orgContext.whiteSide.squareFlags, sizeof squareFlags[1]);
        score = orgPosition.score;
        posFlags = orgPosition.posFlags;
        pull = orgContext.fiftyMovePull;
        endGameMode = orgContext.endGameMode;
        kingRefTable = orgContext.kingRefTable;
    }
};

// A random walk of up to 16 moves from the prepared root position, each move drawn from `seed`
// (which runs on across walks), checking after every move the piece values and the incremental
// score against the recomputation (see the corpus tests). Returns the number of moves played; the
// walk is taken back before returning.
inline int walkChecked(const std::string& fen, uint32_t& seed) {
    const auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    constexpr int kDepth = 16;
    static Position line[kDepth + 1];
    int moves = 0;
    line[0].copyState(orgPosition);
    line[0].parent = nullptr;
    int32_t offset = whiteView(line[0]) - recomputedScore(orgContext);
    int ply = 0;
    for (; ply < kDepth; ++ply) {
        Position& parent = line[ply];
        Position& child = line[ply + 1];
        std::vector<Move> legal;
        parent.moveTop = parent.moveStack;
        parent.genStage = 0;
        parent.genCursor = &parent.mySide->listHead;
        parent.searchFlags &= ~(sfThreatKnown | sfCapturesOnly | sfHistorySorted);
        for (Move m = parent.getMove(); !isEmptyMove(m); m = parent.getMove()) legal.push_back(m);
        if (legal.empty()) break;
        const Move m = legal[next() % legal.size()];
        const int c = parent.side;
        const int from = moveFrom(m), to = promotionTarget(moveTo(m));
        const bool pawnMove = orgContext.at(from)->descCopy.kind == wPawn;
        int32_t before[3][10];
        for (int s : {0, 2})
            std::memcpy(before[s], orgContext.sideByColour[s]->pawnsOnFile, sizeof before[s]);
        const SideInfo* mover = orgContext.sideByColour[c + 1];
        const SideInfo* victimSide = orgContext.sideByColour[1 - c];
        const int32_t pull = orgContext.fiftyMovePull;
        const bool pullOn = (parent.posFlags & pfFiftyPull) != 0;
        child.pg = &orgContext;
        child.killers[0] = noMove;
        parent.playMove(m, child);
        ++moves;
        if (child.posFlags & pfTerminal) {
            ++ply;
            break;
        }
        const bool capture = !orgContext.isEmpty(child.captured);
        offset -= c * initiative;
        if (capture && child.captured->descCopy.kind == wPawn)
            offset += c * (victimSide->pawnTable[to] + victimSide->pawnTable[to + 8]);
        if (pawnMove && !capture) offset -= c * (mover->pawnTable[from] - mover->pawnTable[to]);
        if (pullOn && (capture || pawnMove)) offset += (c == whiteBlack ? c : -c) * pull;
        bool rebase = false;
        for (int s : {0, 2}) {
            const int32_t* now = orgContext.sideByColour[s]->pawnsOnFile;
            for (int f = 1; f <= 8; ++f) {
                if (now[f] == before[s][f] || now[f] == 0 || before[s][f] == 0) continue;
                if (now[f - 1] == 0 && now[f + 1] == 0 && before[s][f - 1] == 0 &&
                    before[s][f + 1] == 0)
                    rebase = true;
            }
        }
        const std::string where = fen + " ply " + std::to_string(ply + 1);
        expectValuesFromTables(orgContext, where, true);
        const int32_t diff = whiteView(child) - recomputedScore(orgContext);
        if (!rebase) {
            EXPECT_EQ(diff, offset) << where;
        }
        offset = diff;
    }
    for (; ply > 0; --ply) line[ply].unplayMove();
    return moves;
}

}  // namespace qv
