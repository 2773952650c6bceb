#include "prepare2.h"

#include <algorithm>
#include <cstdlib>

#include "check.h"
#include "edition.h"
#include "interface.h"
#include "prepare.h"

namespace qv {

namespace deep {

namespace {

struct DeepEdition {
    int32_t drawPawnValue;  // the pawn the lone-pawn rules measure a lead against
    int32_t fiftyOther;     // slope of the pull's factor without opposite bishops
};
constexpr DeepEdition kDeepEdition[2] = {{84, 38}, {82, 34}};
constexpr const DeepEdition& de = kDeepEdition[kEdition];

// Factors at 100 %, the same in both editions.
constexpr int32_t kPassedFactors[8] = {0, 8, 8, 33, 82, 87, 135, 0};

constexpr int32_t percentOf(int32_t word, int32_t factor) {
    return word * factor / 100;
}

// The stored value when it changes only: re-preparations on search threads write the same value.
inline void setSearchGlobal(int32_t& global, int32_t value) {
    if (global != value) global = value;
}

}  // namespace

int32_t arg01, arg97, arg05;
int32_t arg111, arg82, arg47, arg112, arg98;
int32_t arg04, arg32;
int32_t passedBonus1a[8] = {kPassedFactors[0], kPassedFactors[1], kPassedFactors[2],
                            kPassedFactors[3], kPassedFactors[4], kPassedFactors[5],
                            kPassedFactors[6], kPassedFactors[7]};

const PawnTableRules kPawnRules = {true, 53, 9};
// The x-ray amounts by target: a pawn 8 in both passes; in the first pass an own piece 4 and an
// enemy piece 2 only when its pawns guard it; in the second the other way round.
const PinRules kPinRules = {{4, 4, 0, 2, 8}, {0, 2, 4, 4, 8}};

void computeWeights() {
    const int32_t structure = ep.pawnStructurePercent;
    arg01 = percentOf(structure, 4);
    arg97 = percentOf(structure, 7);
    arg05 = percentOf(structure, 23);

    const int32_t kingEnd = ep.kingEndgamePercent;
    arg111 = percentOf(kingEnd, 12);
    arg82 = arg111;
    arg47 = percentOf(kingEnd, 7);
    arg112 = percentOf(kingEnd, 8);
    arg98 = percentOf(kingEnd, 3);

    const int32_t passed = ep.passedPawnPercent;
    for (int r = 1; r <= 6; ++r) passedBonus1a[r] = percentOf(passed, kPassedFactors[r]);
    passedBonus1a[2] = passedBonus1a[1];
    arg04 = percentOf(passed, 18);
    arg32 = percentOf(passed, 5);
}

void resetWeights() {
    arg01 = arg97 = arg05 = 0;
    arg111 = arg82 = arg47 = arg112 = arg98 = 0;
    arg04 = arg32 = 0;
    for (int r = 0; r < 8; ++r) passedBonus1a[r] = kPassedFactors[r];
}

DeepBuild beginDeep(Position& pos, int first) {
    DeepBuild b{};
    b.pos = &pos;
    b.ctx = pos.pg;
    b.first = first;
    b.h = pos.halfMoveClock;
    b.cW = b.cB = -1;
    b.F = 64;
    return b;
}

// 1. Only a root preparation computes the weights; re-preparations keep them.
void weights(DeepBuild& b) {
    if (b.first != 0) computeWeights();
}

// 2. Rights whose rook has gone, and the piece that hangs on the last move's square: the counts
// and the material leave it out until the closing steps.
void setUp(DeepBuild& b) {
    b.pos->setCastling();
    b.hanging = b.pos->leaveOutHanging();
    const PieceDesc* d = b.ctx->pieceDescs;
    b.wQ = d[wQueen].count;
    b.wR = d[wRook].count;
    b.wB = d[wBishop].count;
    b.wN = d[wKnight].count;
    b.bQ = d[bQueen].count;
    b.bR = d[bRook].count;
    b.bB = d[bBishop].count;
    b.bN = d[bKnight].count;
    b.pW = d[wPawn].count;
    b.pB = d[bPawn].count;
    b.nW = b.wQ + b.wR + b.wB + b.wN;
    b.nB = b.bQ + b.bR + b.bB + b.bN;
}

// 3.
void flags(DeepBuild& b) {
    PreparedTables& T = b.ctx->prepared;
    T.openFiles = openFileCount(b.ctx);
    T.drawLevel = 0;
    T.oppositeBishops = 0;
    T.queensOn = b.wQ + b.bQ > 0;
    T.passedTable = passedBonus1a;
}

// 4. Endgame values for every kind, the same for both colours; pawns are worth more once no piece
// is left.
void kindValues(DeepBuild& b) {
    PieceDesc* d = b.ctx->pieceDescs;
    for (int type = 0; type < nPieceTypes; ++type) {
        const int kind = d[type].kind;
        int32_t v;
        if (kind == Empty)
            v = 0;
        else if (kind == wKing)
            v = d[wKing].value1;
        else
            v = d[kind].value2;
        if (kind == wPawn && b.ctx->material == 0) v += 47;
        d[type].value = v;
    }
    b.N = d[wKnight].value;
    b.B = d[wBishop].value;
    b.R = d[wRook].value;
    b.Q = d[wQueen].value;
}

// 5. A single bishop's colour comes from the one that stays when a second one hangs.
void counts(DeepBuild& b) {
    b.cW = b.wB == 1 ? bishopColour(b.ctx, white, b.hanging) : -1;
    b.cB = b.bB == 1 ? bishopColour(b.ctx, black, b.hanging) : -1;
    b.I = (b.wQ - b.bQ) * b.Q + (b.wR - b.bR) * b.R + (b.wB - b.bB) * b.B + (b.wN - b.bN) * b.N;
    b.E = 2 * b.N - b.R;
}

// 6.
void pawnTables(DeepBuild& b) {
    buildPawnTable(b.ctx, kPawnRules);
}

// 7.
void balances(DeepBuild& b) {
    const PieceDesc* d = b.ctx->pieceDescs;
    b.G = b.B - b.N;
    b.D = b.I + d[wPawn].value * b.pW - d[bPawn].value * b.pB;
}

// 8. A long run without a capture or pawn move pulls the score toward a draw, twice as fast
// without pieces. A pawn left out as hanging still stands on the board and keeps the pull.
void fiftyMovePull(DeepBuild& b) {
    Context* ctx = b.ctx;
    b.pos->posFlags &= ~pfFiftyPull;
    bool pawns = false;
    for (int f = 0; f < 8; ++f) pawns = pawns || hasPawn(ctx, white, f) || hasPawn(ctx, black, f);
    int32_t f = 0;
    if (b.h > 0 && pawns) {
        f = b.h * (ctx->material == 0 ? 20 : 10);
        if (f > 0) {
            f = f * ep.fiftyMovePercent / 100;
            b.pos->posFlags |= pfFiftyPull;
        }
    }
    ctx->fiftyMovePull = f;
}

// 9. Isolated pawns, heavier on a file that enemy rooks can use.
void filePenalties(DeepBuild& b) {
    setFilePenalties(b.ctx, {0, arg01, 0}, {arg97, arg97, 2 * arg97}, b.wR, b.bR);
}

// 10. Draw levels, the rules in their order; none lowers a level an earlier one set.
void drawLevels(DeepBuild& b) {
    Context* ctx = b.ctx;
    PreparedTables& T = ctx->prepared;
    PieceDesc* d = ctx->pieceDescs;
    const bool pieces = ctx->material != 0;
    const auto raise = [&T](int32_t level) { T.drawLevel = std::max(T.drawLevel, level); };

    // 1. and 2. A lead of at most a minor piece with at most one pawn: without the pawn the lead
    // keeps a third; with it the pawn carries two thirds of the lead beyond a pawn, so that the
    // score stands while taking that pawn costs that much more.
    if (b.pW <= 1 && b.D >= -b.G && b.I <= b.B) {
        if (b.pW == 0) {
            raise(2);
            b.c = -2 * b.D / 3;
        } else {
            const int32_t t = 2 * (b.D - de.drawPawnValue) / 3;
            d[wPawn].value += t;
            b.c = -t;
        }
    }
    if (b.pB <= 1 && b.D <= b.G && b.I >= -b.B) {
        if (b.pB == 0) {
            raise(2);
            b.c += -2 * b.D / 3;
        } else {
            const int32_t u = -2 * (b.D + de.drawPawnValue) / 3;
            d[bPawn].value += u;
            b.c += u;
        }
    }

    // 3. A single pawn against a lead no bigger than bishop against knight.
    if (pieces && ((b.pB == 1 && b.D <= 0 && b.I >= -b.G) || (b.pW == 1 && b.D >= 0 && b.I <= b.G)))
        raise(2);

    // 4. Bishops of opposite colours.
    if (b.cW + b.cB == 1 && b.wN == 0 && b.I == 0) {
        T.oppositeBishops = 1;
        if ((b.nW == 1 || (b.pW <= 3 && b.pB <= 3 && std::abs(b.pW - b.pB) <= 1)) &&
            T.drawLevel <= 1)
            T.drawLevel = T.pawnSpread <= (b.nW == 1 ? 6 : 2) ? 2 : 1;
    }

    // 5. and 6. A lone bishop that does not control the promotion square of its rook pawns. Where
    // the pawns stand is read from the board, on which a hanging pawn still stands.
    if (b.nW == 1 && b.nB == 0 && b.cW >= 0 && b.pW >= 1 &&
        ((pawnsOnlyOnFile(ctx, white, 0) && b.cW == 0) ||
         (pawnsOnlyOnFile(ctx, white, 7) && b.cW == 1)))
        raise(2);
    if (b.nB == 1 && b.nW == 0 && b.cB >= 0 && b.pB >= 1 &&
        ((pawnsOnlyOnFile(ctx, black, 0) && b.cB == 1) ||
         (pawnsOnlyOnFile(ctx, black, 7) && b.cB == 0)))
        raise(2);

    // 7. Balanced pieces with the pawns close together, and pieces with at most a pawn a side.
    if (pieces) {
        if (-b.G <= b.I && b.I <= b.G && T.pawnSpread <= 3 && std::abs(b.pW - b.pB) <= 1 &&
            T.drawLevel == 0)
            T.drawLevel = 1;
        if (b.pW <= 1 && b.pB <= 1 && T.drawLevel == 0) T.drawLevel = 1;
    }
}

// 11. Bishop pair: each bishop carries the bonus and the correction takes one back.
void bishopPair(DeepBuild& b) {
    PieceDesc* d = b.ctx->pieceDescs;
    if (b.wB == 2) {
        d[wBishop].value += 46;
        b.c -= 46;
    }
    if (b.bB == 2) {
        d[bBishop].value += 46;
        b.c += 46;
    }
}

// 12. The search compares no king squares in a deep endgame.
void kingReference(DeepBuild& b) {
    b.ctx->kingRefTable = nullptr;
}

// 13.
void pieceSquareTerms(DeepBuild& b) {
    for (void (*step)(DeepBuild&) : kTermSteps) step(b);
}

// 14.
void initiativeStep(DeepBuild&) {
    setSearchGlobal(initiative, randTerm + 1);
}

// 15. Drawish material, or few pawns under a running pull, scale everything down; otherwise a lead
// of two knights against a rook counts a little more while few files are open.
void scalingDecision(DeepBuild& b) {
    const PreparedTables& T = b.ctx->prepared;
    const bool pull = (b.pos->posFlags & pfFiftyPull) != 0;
    b.scaled = T.drawLevel != 0 || (pull && b.pW <= 3 && b.pB <= 3);
    if (b.scaled || T.openFiles > 3) return;
    if (b.I >= b.E)
        b.c += 7;
    else if (b.I <= -b.E)
        b.c -= 7;
}

// 16. The factor falls with the half-move clock while the pull runs; a clock past the fifty-move
// rule counts as 100, so the factor never turns negative.
void drawScaling(DeepBuild& b) {
    if (!b.scaled) return;
    Context* ctx = b.ctx;
    PreparedTables& T = ctx->prepared;
    int32_t F = 64;
    if (b.pos->posFlags & pfFiftyPull) {
        const int32_t K = T.oppositeBishops ? 14 : de.fiftyOther;
        F = ((100 - std::min(b.h, 100)) * K + 150) / 100;
    }
    if (T.drawLevel == 2)
        F = std::min(F, 14);
    else if (T.drawLevel == 1)
        F = std::min(F, 32);
    b.F = F;

    scalePrepared(ctx, F);
    b.c = scale64(b.c, F);
}

// 17.
void finalSum(DeepBuild& b) {
    b.score = b.c + valuePieces(b.ctx);
}

// 18. The hanging piece counts again; the endgame's tempo is small.
void closingSteps(DeepBuild& b) {
    b.pos->putBackHanging(b.hanging);
    b.hanging = nullptr;
    b.pos->finishPrepare(b.score, 2);
}

void (*const kDeepSteps[nDeepSteps])(DeepBuild&) = {
    weights,          setUp,          flags,           kindValues,  counts,     pawnTables,
    balances,         fiftyMovePull,  filePenalties,   drawLevels,  bishopPair, kingReference,
    pieceSquareTerms, initiativeStep, scalingDecision, drawScaling, finalSum,   closingSteps,
};

void runDeepSteps(DeepBuild& b, int first, int last) {
    QV_CHECK(first >= 1 && last <= nDeepSteps);
    for (int n = first; n <= last; ++n) kDeepSteps[n - 1](b);
}

}  // namespace deep

void Position::prepare2(int first) {
    deep::DeepBuild b = deep::beginDeep(*this, first);
    deep::runDeepSteps(b, 1, deep::nDeepSteps);
}

}  // namespace qv
