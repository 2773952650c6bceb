#include "maketables.h"

#include <algorithm>
#include <cstdlib>

#include "bitboard.h"
#include "check.h"
#include "edition.h"
#include "interface.h"
#include "prepare.h"

namespace qv {

namespace {

struct MakeTablesEdition {
    int32_t endgameKindBonus;  // knights beside a queen, bishops beside a rook
    int32_t drawPawnValue;     // pawn value the drawish-material step measures against
    int32_t bishopPair, bishopPairRich;
    int32_t pawnChain;  // pawn chain pointing at a castled king
    int32_t trapped;    // bishop, knight or rook shut in by pawns
    int32_t fiftyOpposite, fiftyOther;
    int32_t level2Threshold, level2Factor;  // a scale factor this high becomes the level-2 factor
};
constexpr MakeTablesEdition kMakeTablesEdition[2] = {
    {4, 84, 41, 23, 30, 130, 17, 34, 18, 17},
    {5, 82, 44, 22, 20, 110, 19, 38, 15, 14},
};
constexpr const MakeTablesEdition& me = kMakeTablesEdition[kEdition];

constexpr int e1 = 0x04, e8 = 0x74, e5 = 0x44;

bool isType(const Context* ctx, int sq, int type) {
    return typeAt(ctx, sq) == type;
}

// Does `bits` hold every one of the named squares?
bool allIn(uint64_t bits, std::initializer_list<int> squares) {
    for (int sq : squares)
        if (!(bits & sqBit(sq))) return false;
    return true;
}

}  // namespace

bool pawnsOnlyOnFile(const Context* ctx, int colour, int file) {
    const int32_t* n = ctx->sideByColour[colour + 1]->pawnsOnFile + 1;
    for (int f = 0; f < 8; ++f)
        if ((f == file) != (n[f] > 0)) return false;
    return true;
}

int32_t openFileCount(const Context* ctx) {
    int32_t n = 0;
    for (int f = 0; f < 8; ++f)
        if (!hasPawn(ctx, white, f) && !hasPawn(ctx, black, f)) ++n;
    return n;
}

void scalePrepared(Context* ctx, int32_t f) {
    PreparedTables& T = ctx->prepared;
    for (int c : {0, 2}) {
        for (int file = 0; file < 8; ++file) {
            T.isolatedPenalty[c][file] =
                static_cast<int16_t>(scale64(T.isolatedPenalty[c][file], f));
            T.isolatedSeveralPenalty[c][file] =
                static_cast<int16_t>(scale64(T.isolatedSeveralPenalty[c][file], f));
        }
    }
    for (int type = 0; type < nPieceTypes; ++type) {
        if (type == bKing || type == wKing || type == Empty) continue;
        ctx->pieceDescs[type].value = scale64(ctx->pieceDescs[type].value, f);
    }
    for (int r = 0; r < 12; ++r) {
        for (int sq = 0; sq < 120; ++sq)
            if (onBoard(sq)) T.pst[r][sq] = static_cast<int16_t>(scale64(T.pst[r][sq], f));
    }
}

// Taken from the bishop actually on the board, so that a bishop made by promotion counts with its
// own square.
int32_t bishopColour(const Context* ctx, int colour, const PTtype* skip) {
    const PTtype* head = &ctx->sideByColour[colour + 1]->listHead;
    for (const PTtype* p = head->next; p != ctx->none(); p = p->next) {
        if (p->descCopy.kind == wBishop && p != skip)
            return (rankOf(p->square) + fileOf(p->square)) & 1;
    }
    return -1;
}

TableBuild beginTables(Context* ctx, int32_t& posFlags, int32_t halfMoveClock,
                       const PTtype* hanging) {
    TableBuild b{};
    b.ctx = ctx;
    b.posFlags = &posFlags;
    b.halfMoveClock = halfMoveClock;
    b.hanging = hanging;
    const PieceDesc* d = ctx->pieceDescs;
    b.wQ = d[wQueen].count;
    b.wR = d[wRook].count;
    b.wB = d[wBishop].count;
    b.wN = d[wKnight].count;
    b.wP = d[wPawn].count;
    b.bQ = d[bQueen].count;
    b.bR = d[bRook].count;
    b.bB = d[bBishop].count;
    b.bN = d[bKnight].count;
    b.bP = d[bPawn].count;
    b.wPieces = b.wQ + b.wR + b.wB + b.wN;
    b.bPieces = b.bQ + b.bR + b.bB + b.bN;
    b.cW = b.cB = -1;
    b.whiteShortLimit = b.whiteLongLimit = e1;
    b.blackShortLimit = b.blackLongLimit = e8;
    return b;
}

// 1. Files without a pawn of either side.
void countOpenFiles(TableBuild& b) {
    b.ctx->prepared.openFiles = openFileCount(b.ctx);
}

// 2. What kind of game the material makes.
void classifyMaterial(TableBuild& b) {
    PreparedTables& T = b.ctx->prepared;
    b.ctx->endGameMode = 0;
    T.drawLevel = 0;
    T.oppositeBishops = 0;
    T.queensOn = b.wQ > 0 || b.bQ > 0;
    T.middlegame = T.queensOn && b.wR + b.bR >= 2 && b.wPieces >= 2 && b.bPieces >= 2;
    if constexpr (kTavrel)
        T.rich = b.wPieces + b.bPieces + b.wP + b.bP >= 22;
    else
        T.rich = b.wPieces + b.wP >= 11 && b.bPieces + b.bP >= 11;
    b.big = T.queensOn && b.ctx->material >= endGameVal;
}

// 3. Kind values: the middle-game set while the middle game lasts, else the endgame set, where a
// knight is worth more beside a queen and a bishop beside a rook.
void setKindValues(TableBuild& b) {
    PreparedTables& T = b.ctx->prepared;
    PieceDesc* d = b.ctx->pieceDescs;
    T.passedTable = passedBonus2n;
    for (int type = wPawn; type <= wKing; ++type) {
        const int32_t v = T.middlegame ? d[type].value1 : d[type].value2;
        d[type].value = v;
        d[wKing - type].value = v;
    }
    if (T.middlegame) return;
    if (b.wQ > 0) d[wKnight].value += me.endgameKindBonus;
    if (b.bQ > 0) d[bKnight].value += me.endgameKindBonus;
    if (b.wR > 0) d[wBishop].value += me.endgameKindBonus;
    if (b.bR > 0) d[bBishop].value += me.endgameKindBonus;
    if (!T.queensOn) T.passedTable = passedBonus1a;
}

// 4. Square colour of a single bishop, the one that stays when a second one hangs.
void findBishopColours(TableBuild& b) {
    b.cW = b.wB == 1 ? bishopColour(b.ctx, white, b.hanging) : -1;
    b.cB = b.bB == 1 ? bishopColour(b.ctx, black, b.hanging) : -1;
}

// 5.
void pawnTableStep(TableBuild& b) {
    buildPawnTable(b.ctx);
}

// 6. A sweep loses part of its running value behind an occupied square, except behind an own piece
// that an enemy pawn chases away and an enemy piece that is loose or attacked by a pawn.
void setLineDecay(TableBuild& b) {
    PreparedTables& T = b.ctx->prepared;
    const uint64_t wa = T.whitePawnAttacks, ba = T.blackPawnAttacks;
    T.whiteLineDecay = T.occupied & ~(T.whitePieces & ba) & ~(T.blackPieces & (~ba | wa));
    T.blackLineDecay = T.occupied & ~(T.blackPieces & wa) & ~(T.whitePieces & (~wa | ba));
}

// 7. Material balances in White's view.
void computeBalances(TableBuild& b) {
    const PieceDesc* d = b.ctx->pieceDescs;
    b.Qv = d[wQueen].value;
    b.Rv = d[wRook].value;
    b.Bv = d[wBishop].value;
    b.Nv = d[wKnight].value;
    b.wPv = d[wPawn].value;
    b.bPv = d[bPawn].value;
    b.w = (b.wQ - b.bQ) * b.Qv + (b.wR - b.bR) * b.Rv + (b.wB - b.bB) * b.Bv + (b.wN - b.bN) * b.Nv;
    b.K = b.w + b.wPv * b.wP - b.bPv * b.bP;
    b.J = b.Bv - b.Nv;
    b.Y = 2 * b.Nv - b.Rv;
}

// 8. King centring: kept away from the centre in the middle game, drawn to it later, and in the
// endgame mode toward the enemy's half.
void kingCentring(TableBuild& b) {
    Context* ctx = b.ctx;
    b.centreW = b.centreB = e5;
    if (ctx->prepared.middlegame) {
        b.M = -arg60;
        return;
    }
    b.M = arg19;
    if (ctx->material < endGameVal && (b.bQ == 0 || b.bPieces == 1) &&
        (b.wQ == 0 || b.wPieces == 1)) {
        ctx->endGameMode = 1;
        b.M = ctx->prepared.queensOn ? arg111 / 2 : arg111;
        b.centreW = 0x54;  // e6
        b.centreB = 0x34;  // e4
    }
}

// 9. Fifty-move pull: outside the heavy middle game a long run without a capture or pawn move
// pulls the score toward a draw.
void fiftyMovePull(TableBuild& b) {
    Context* ctx = b.ctx;
    const PreparedTables& T = ctx->prepared;
    *b.posFlags &= ~pfFiftyPull;
    int32_t pull = 0;
    const bool heavy = T.middlegame && T.queensOn && ctx->material >= endGameVal;
    if (b.halfMoveClock > 0 && !heavy) {
        pull = b.wP + b.bP > 0 ? b.halfMoveClock * 8 : 0;
        if (pull > 0) {
            pull = pull * ep.fiftyMovePercent / 100;
            *b.posFlags |= pfFiftyPull;
        }
    }
    ctx->fiftyMovePull = pull;
}

void setFilePenalties(Context* ctx, const FilePenalties& base, const FilePenalties& open,
                      int32_t whiteRooks, int32_t blackRooks) {
    PreparedTables& T = ctx->prepared;
    for (int f = 0; f < 8; ++f) {
        for (int c : {0, 2}) {
            T.backwardPenalty[c][f] = static_cast<int16_t>(base.backward);
            T.isolatedPenalty[c][f] = static_cast<int16_t>(base.isolated);
            T.isolatedSeveralPenalty[c][f] = static_cast<int16_t>(base.isolatedSeveral);
        }
        const auto addOpen = [&](int c, bool enemyPawnless, int32_t enemyRooks) {
            if (!enemyPawnless || enemyRooks <= 0) return;
            T.backwardPenalty[c][f] += open.backward;
            T.isolatedPenalty[c][f] += open.isolated;
            T.isolatedSeveralPenalty[c][f] += open.isolatedSeveral;
        };
        addOpen(2, !hasPawn(ctx, black, f), blackRooks);
        addOpen(0, !hasPawn(ctx, white, f), whiteRooks);
    }
}

// 10. Per-file pawn penalties, heavier on a file that enemy rooks can use.
void filePenalties(TableBuild& b) {
    const int e = b.ctx->endGameMode;
    setFilePenalties(b.ctx, {arg63, arg01, arg12}, {arg97 << e, arg97 << e, arg97 << (e + 1)}, b.wR,
                     b.bR);
}

// 11. Drawish material: a side that cannot make its lead count keeps only part of it.
void drawishMaterial(TableBuild& b) {
    Context* ctx = b.ctx;
    PreparedTables& T = ctx->prepared;
    PieceDesc* d = ctx->pieceDescs;
    b.P = 0;
    if (T.queensOn && ctx->material >= endGameVal) return;

    // 1. and 2. A lead of at most a minor piece with at most one pawn.
    if (b.wP <= 1 && b.K >= -b.J && b.w <= b.Bv) {
        if (b.wP == 1) {
            const int32_t x = (2 * (b.K - me.drawPawnValue)) / 3;
            d[wPawn].value += x;
            b.P -= x;
        } else {
            T.drawLevel = 2;
            b.P = (2 * b.K) / (-3);
        }
    }
    if (b.bP <= 1 && b.K <= b.J && b.w >= -b.Bv) {
        if (b.bP == 1) {
            const int32_t x = (-2 * (b.K + me.drawPawnValue)) / 3;
            d[bPawn].value += x;
            b.P += x;
        } else {
            T.drawLevel = 2;
            b.P += (-2 * b.K) / 3;
        }
    }

    // 3. A single pawn against a lead no bigger than bishop against knight.
    if (b.bP == 1 && b.K <= 0 && b.w >= -b.J)
        T.drawLevel = 2;
    else if (b.K >= 0 && b.wP == 1 && b.w <= b.J)
        T.drawLevel = 2;

    // 4. Bishops of opposite colours.
    if (b.cW + b.cB == 1 && b.wN == 0 && b.w == 0) {
        T.oppositeBishops = 1;
        if ((b.wPieces == 1 || (b.wP <= 4 && b.bP <= 4 && std::abs(b.wP - b.bP) <= 1)) &&
            T.drawLevel <= 1)
            T.drawLevel = T.pawnSpread <= (b.wPieces == 1 ? 5 : 2) ? 2 : 1;
    }

    // 5. A bishop that does not control the promotion square of a rook pawn.
    if (b.wPieces == 1 && b.bPieces == 0 && b.cW >= 0 && b.wP > 0) {
        if ((pawnsOnlyOnFile(ctx, white, 0) && b.cW == 0) ||
            (pawnsOnlyOnFile(ctx, white, 7) && b.cW == 1))
            T.drawLevel = 2;
    }
    if (b.bPieces == 1 && b.wPieces == 0 && b.cB >= 0 && b.bP > 0) {
        if ((pawnsOnlyOnFile(ctx, black, 0) && b.cB == 1) ||
            (pawnsOnlyOnFile(ctx, black, 7) && b.cB == 0))
            T.drawLevel = 2;
    }

    // 6. Queen against rook and pawns.
    if (b.wPieces == 1 && b.bPieces == 1) {
        if ((b.wQ == 1 && b.bR == 1 && b.wP == 0 && b.bP > 0) ||
            (b.bQ == 1 && b.wR == 1 && b.bP == 0 && b.wP > 0))
            T.drawLevel = 2;
    }

    // 7. Balanced pieces with the pawns close together.
    if (-b.J <= b.w && b.w <= b.J && T.pawnSpread <= 4 && std::abs(b.wP - b.bP) <= 1 &&
        T.drawLevel <= 0)
        T.drawLevel = 1;

    // 8. Few pawns left to the side that would need them.
    if (b.wP <= (b.w <= b.Y ? 2 : 1) && b.bP <= (b.w >= -b.Y ? 2 : 1) && T.drawLevel <= 0)
        T.drawLevel = 1;
}

// 12. Deduction for a king that has not castled.
void uncastledDeduction(TableBuild& b) {
    const PreparedTables& T = b.ctx->prepared;
    b.a1 = b.ctx->endGameMode ? 0 : (T.middlegame ? arg64 : arg68);
}

// 13. Bishop pair: each bishop carries the bonus and P takes one back, so the pair counts it once.
void bishopPair(TableBuild& b) {
    const PreparedTables& T = b.ctx->prepared;
    PieceDesc* d = b.ctx->pieceDescs;
    const bool heavy = T.queensOn && b.ctx->material >= endGameVal && T.middlegame;
    const int32_t bonus = heavy ? me.bishopPairRich : me.bishopPair;
    if (b.wB == 2) {
        d[wBishop].value += bonus;
        b.P -= bonus;
    }
    if (b.bB == 2) {
        d[bBishop].value += bonus;
        b.P += bonus;
    }
}

// 14. King reference squares: the wing the king has castled to, or will castle to.
void kingReferences(TableBuild& b) {
    Context* ctx = b.ctx;
    PreparedTables& T = ctx->prepared;
    if (ctx->material <= deepEndGame2Val) {
        T.whiteKingRef = T.blackKingRef = noSquare;
        return;
    }
    if (*b.posFlags & pfWhiteShort) {
        T.whiteKingRef = 0x06;
    } else {
        const int k = ctx->kings[white + 1]->square;
        T.whiteKingRef = k;
        for (int s : {0x00, 0x02, 0x10, 0x11, 0x12})
            if (k == s) T.whiteKingRef = 0x01;
        for (int s : {0x05, 0x07, 0x15, 0x16, 0x17})
            if (k == s) T.whiteKingRef = 0x06;
    }
    if (*b.posFlags & pfBlackShort) {
        T.blackKingRef = 0x76;
    } else {
        const int k = ctx->kings[black + 1]->square;
        T.blackKingRef = k;
        for (int s : {0x70, 0x72, 0x60, 0x61, 0x62})
            if (k == s) T.blackKingRef = 0x71;
        for (int s : {0x75, 0x77, 0x65, 0x66, 0x67})
            if (k == s) T.blackKingRef = 0x76;
    }
}

// 15. The map through which the search compares king squares.
void chooseKingRefTable(TableBuild& b) {
    Context* ctx = b.ctx;
    if (ctx->endGameMode)
        ctx->kingRefTable = nullptr;
    else
        ctx->kingRefTable = ctx->prepared.queensOn ? kingRef2 : kingRef1;
}

// 18. Line sweeps along every rank and file, then along every diagonal of two or more squares.
void lineSweeps(TableBuild& b) {
    sweepLines(b.ctx, b.wQ + b.bQ + b.wR + b.bR > 0, b.wQ + b.bQ + b.wB + b.bB > 0, true);
}

// 19.
void pinStep(TableBuild& b) {
    pins(b.ctx);
}

int32_t pawnControlBalance(const PreparedTables& T) {
    int32_t n = 0;
    for (int f = 0; f < 8; ++f) {
        for (int r = 1; r <= 3; ++r) {
            const uint64_t bit = sqBit(16 * r + f);
            if ((bit & T.blackPawnAttacks) && r > T.whiteFiles[f + 1].frontPawn &&
                !(bit & T.whiteAttackSpan))
                --n;
        }
        for (int r = 6; r >= 4; --r) {
            const uint64_t bit = sqBit(16 * r + f);
            if ((bit & T.whitePawnAttacks) && r < T.blackFiles[f + 1].frontPawn &&
                !(bit & T.blackAttackSpan))
                ++n;
        }
    }
    return n;
}

// 20. Pawn control: squares of the own half that enemy pawns hold and own pawns can no longer
// contest.
void pawnControl(TableBuild& b) {
    const PreparedTables& T = b.ctx->prepared;
    if (T.openFiles > 2 || T.oppositeBishops) return;
    b.P += 3 * pawnControlBalance(T);
}

void blockRook(Context* ctx, int corner, int kingSquare, int colour, int& first, int& limit) {
    first = limit = kingSquare;
    const int step = corner < kingSquare ? 1 : -1;
    for (int sq = corner; sq != kingSquare; sq += step) {
        const PTtype* p = ctx->at(sq);
        if (p->colour != colour || p->descCopy.kind != wRook) continue;
        if (!hasPawn(ctx, colour, fileOf(sq))) {
            first = limit = kingSquare;
            return;
        }
        limit = sq;
    }
}

// 21. Rooks shut in by their own king.
void shutInRooks(TableBuild& b) {
    int first;
    if (b.wR > 0) {
        blockRook(b.ctx, 0x07, e1, white, first, b.whiteShortLimit);
        blockRook(b.ctx, 0x00, e1, white, first, b.whiteLongLimit);
    }
    if (b.bR > 0) {
        blockRook(b.ctx, 0x77, e8, black, first, b.blackShortLimit);
        blockRook(b.ctx, 0x70, e8, black, first, b.blackLongLimit);
    }
}

// 22.
void drawLevelSwitch(TableBuild& b) {
    if (ep.drawLevels == 0) b.ctx->prepared.drawLevel = 0;
}

// 24. Pawn chains pointing at a castled king.
void pawnChains(TableBuild& b) {
    const Context* ctx = b.ctx;
    const PreparedTables& T = ctx->prepared;
    if (!T.queensOn || ctx->material < endGameVal || T.openFiles != 0) return;
    const auto pawns = [&](int type, int s1, int s2) {
        return isType(ctx, s1, type) && isType(ctx, s2, type);
    };
    if (T.whiteKingRef == 0x06 && pawns(bPawn, 0x35, 0x44)) b.P -= me.pawnChain;  // f4, e5
    if (T.blackKingRef == 0x76 && pawns(wPawn, 0x45, 0x34)) b.P += me.pawnChain;  // f5, e4
    if (T.whiteKingRef == 0x01 && pawns(bPawn, 0x32, 0x43)) b.P -= me.pawnChain;  // c4, d5
    if (T.blackKingRef == 0x71 && pawns(wPawn, 0x42, 0x33)) b.P += me.pawnChain;  // c5, d4
}

void addKingPawnProximity(Context* ctx, int32_t whitePawnValue, int32_t blackPawnValue,
                          int32_t nearWeight, int32_t passedWeight) {
    PreparedTables& T = ctx->prepared;
    for (int c : {white, black}) {
        const PTtype* head = &ctx->sideByColour[c + 1]->listHead;
        int16_t* ownKing = T.pst[c > 0 ? pstWK : pstBK];
        int16_t* enemyKing = T.pst[c > 0 ? pstBK : pstWK];
        for (const PTtype* p = head->next; p != ctx->none(); p = p->next) {
            if (p->descCopy.kind != wPawn) continue;
            const int s = p->square, r = rankOf(s), f = fileOf(s);
            int32_t own, enemy;
            if (c > 0) {
                own = r >= T.whiteFiles[f + 1].passedLimit ? r * passedWeight : 0;
                enemy = ((T.pst[pstWP][s] + whitePawnValue) * nearWeight + 32) >> 6;
            } else {
                own = r <= T.blackFiles[f + 1].passedLimit ? (7 - r) * passedWeight : 0;
                enemy = ((T.pst[pstBP][s] + blackPawnValue) * nearWeight + 32) >> 6;
            }
            if (own <= 0 && enemy <= 0) continue;
            for (int d = 0; d < 8; ++d) {
                const int t = s + direction[d];
                if (!onBoard(t)) continue;
                ownKing[t] += own;
                enemyKing[t] += enemy;
            }
        }
    }
}

// 25. Kings near pawns outside the heavy middle game: the own king beside a passed pawn, the enemy
// king near any pawn worth taking.
void kingsAndPawns(TableBuild& b) {
    if (b.big || b.wP + b.bP == 0) return;
    addKingPawnProximity(b.ctx, b.wPv, b.bPv, arg82, arg47);
}

void trapPieces(PreparedTables& T, int32_t v) {
    const uint64_t wp = T.whitePawns, bp = T.blackPawns;
    const auto trap = [&](int r, int sq, uint64_t pawns, std::initializer_list<int> need) {
        if (allIn(pawns, need)) T.pst[r][sq] -= v;
    };
    trap(pstBB, 0x10, wp, {0x21});        // a2, b3
    trap(pstBB, 0x17, wp, {0x26});        // h2, g3
    trap(pstBB, 0x20, wp, {0x31});        // a3, b4
    trap(pstBB, 0x27, wp, {0x36});        // h3, g4
    trap(pstWB, 0x60, bp, {0x51});        // a7, b6
    trap(pstWB, 0x67, bp, {0x56});        // h7, g6
    trap(pstWB, 0x50, bp, {0x41});        // a6, b5
    trap(pstWB, 0x57, bp, {0x46});        // h6, g5
    trap(pstBN, 0x00, wp, {0x10});        // a1, a2
    trap(pstBN, 0x07, wp, {0x17});        // h1, h2
    trap(pstWN, 0x70, bp, {0x60});        // a8, a7
    trap(pstWN, 0x77, bp, {0x67});        // h8, h7
    trap(pstWR, 0x10, wp, {0x11, 0x20});  // a2, b2 and a3
    trap(pstWR, 0x17, wp, {0x16, 0x27});  // h2, g2 and h3
    trap(pstBR, 0x60, bp, {0x61, 0x50});  // a7, b7 and a6
    trap(pstBR, 0x67, bp, {0x66, 0x57});  // h7, g7 and h6
}

// 26. Pieces that the enemy pawns can shut in.
void trappedPieces(TableBuild& b) {
    trapPieces(b.ctx->prepared, me.trapped);
}

// 27. Pawn shelter on the files around both kings. A file beyond the edge falls on a sentinel
// record and on the off-board column of the rows, which nothing reads.
void pawnShelter(TableBuild& b) {
    PreparedTables& T = b.ctx->prepared;
    if (T.whiteKingRef == noSquare || T.blackKingRef == noSquare || !T.middlegame) return;
    const int fW = fileOf(T.whiteKingRef), fB = fileOf(T.blackKingRef);
    const bool storm = T.openFiles == 0 || (kTavrel && T.rich);
    for (int i = 0; i < 3; ++i) {
        const int g = fW + i - 1, h = fB + i - 1;
        for (int k = 1; k <= 6; ++k) {
            if (storm) {
                if (T.whiteFiles[h + 1].frontPawn <= k) T.pst[pstWP][16 * k + h] -= arg80;
                if (T.blackFiles[g + 1].frontPawn >= 7 - k) T.pst[pstBP][16 * (7 - k) + g] -= arg80;
            }
            if (T.whiteFiles[g + 1].frontPawn <= k) T.pst[pstWP][16 * k + g] += arg92;
            if (T.blackFiles[h + 1].frontPawn >= 7 - k) T.pst[pstBP][16 * (7 - k) + h] += arg92;
        }
    }
}

// 28. A king that may still castle is valued on its square by where it will stand.
void uncastledKing(TableBuild& b) {
    PreparedTables& T = b.ctx->prepared;
    if (b.ctx->endGameMode != 0) return;
    if (T.whiteKingRef != noSquare && (*b.posFlags & (pfWhiteShort | pfWhiteLong)))
        T.pst[pstWK][e1] += b.M * (_kPosVal[T.whiteKingRef - e5 + 119] - 4) - b.a1;
    if (T.blackKingRef != noSquare && (*b.posFlags & (pfBlackShort | pfBlackLong)))
        T.pst[pstBK][e8] += b.M * (_kPosVal[T.blackKingRef - e5 + 119] - 4) - b.a1;
}

// 29. Re-preparations run on search threads while the make code on other threads reads the
// initiative; within one search every preparation computes the same value, so storing only a
// change keeps those readers free of concurrent stores.
void setInitiative(TableBuild&) {
    const int32_t value = randTerm + 1;
    if (initiative != value) initiative = value;
}

// 30. Draw scaling: drawish material and a long run toward the fifty-move rule shrink every
// value and table toward zero.
void drawScaling(TableBuild& b) {
    Context* ctx = b.ctx;
    PreparedTables& T = ctx->prepared;
    const bool pull = (*b.posFlags & pfFiftyPull) != 0;
    if (T.drawLevel != 0 || (pull && b.wP + b.bP <= 10)) {
        int32_t f = 64;
        if (pull && b.wPieces + b.bPieces <= 3) {
            // The clock counts no further than the fifty-move rule, so the factor stays positive.
            const int32_t clock = std::min(b.halfMoveClock, 100);
            f = ((100 - clock) * (T.oppositeBishops ? me.fiftyOpposite : me.fiftyOther) + 150) /
                100;
        }
        if (T.drawLevel == 2 && f >= me.level2Threshold)
            f = me.level2Factor;
        else if (T.drawLevel == 1 && f >= 18)
            f = std::min(f, 39);
        scalePrepared(ctx, f);
        b.P = scale64(b.P, f);
        return;
    }
    bool files;
    if constexpr (kTavrel)
        files = (T.openFiles >= 1 && T.openFiles <= 2) || (T.openFiles == 0 && !T.rich);
    else
        files = T.openFiles >= 1 && T.openFiles <= 3;
    if (!files) return;
    if (b.w >= b.Y)
        b.P += 12;
    else if (b.w <= -b.Y)
        b.P -= 12;
}

int32_t valuePieces(Context* ctx) {
    const PreparedTables& T = ctx->prepared;
    int32_t sum = 0;
    for (int c : {white, black}) {
        const SideInfo* side = ctx->sideByColour[c + 1];
        for (PTtype* p = side->listHead.next; p != ctx->none(); p = p->next) {
            const int sq = p->square;
            const int type = p->desc->index;
            p->value = T.pst[rowOfType(type)][sq] + p->desc->value;
            int32_t r = p->value;
            if (p->descCopy.kind == wRook) r += revalueRook(p);
            if (p->descCopy.kind == wPawn) {
                const int f = fileOf(sq);
                const int32_t* n = side->pawnsOnFile + 1;
                if (n[f - 1] == 0 && n[f + 1] == 0)
                    r -= n[f] == 1 ? T.isolatedPenalty[c + 1][f]
                                   : T.isolatedSeveralPenalty[c + 1][f] / 2;
            }
            sum += c > 0 ? r : -r;
        }
    }
    return sum;
}

// 31. Every piece's value from its row and its type; the isolated-pawn charges go into the score.
void pieceValuesAndScore(TableBuild& b) {
    b.P += valuePieces(b.ctx);
}

void (*const kTableSteps[nTableSteps])(TableBuild&) = {
    countOpenFiles,      classifyMaterial,   setKindValues, findBishopColours, pawnTableStep,
    setLineDecay,        computeBalances,    kingCentring,  fiftyMovePull,     filePenalties,
    drawishMaterial,     uncastledDeduction, bishopPair,    kingReferences,    chooseKingRefTable,
    squareWeights,       knightRows,         lineSweeps,    pinStep,           pawnControl,
    shutInRooks,         drawLevelSwitch,    perSquarePass, pawnChains,        kingsAndPawns,
    trappedPieces,       pawnShelter,        uncastledKing, setInitiative,     drawScaling,
    pieceValuesAndScore,
};

void runTableSteps(TableBuild& b, int first, int last) {
    QV_CHECK(first >= 1 && last <= nTableSteps);
    for (int n = first; n <= last; ++n) kTableSteps[n - 1](b);
}

int32_t makeTables(Context* ctx, int32_t& posFlags, int32_t halfMoveClock, const PTtype* hanging) {
    TableBuild b = beginTables(ctx, posFlags, halfMoveClock, hanging);
    runTableSteps(b, 1, nTableSteps);
    return b.P;
}

}  // namespace qv
