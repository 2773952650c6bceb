// The pawn-table builder, the line sweep and the pin pass, shared by the table builder and the
// deep-endgame preparation; each takes the rules in which the two differ.
#include "maketables.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "bitboard.h"
#include "check.h"
#include "edition.h"
#include "prepare.h"

namespace qv {

namespace {

struct PawnTableEdition {
    int32_t noAdvanceFactor;       // share of the passed-pawn bonus a last guard is worth, in 64ths
    int32_t rookOpenFileBonus;     // while fewer than four files are open
    int32_t ownXray, ownXrayRich;  // x-ray through an own piece
    int32_t enemyPin, enemyPinRich;  // an enemy piece that may be pinned against the slider
};
constexpr PawnTableEdition kPawnTableEdition[2] = {
    {49, 4, 2, 4, 2, 4},
    {52, 3, 3, 6, 3, 6},
};
constexpr const PawnTableEdition& pt = kPawnTableEdition[kEdition];

// The table builder's pawn tables: no pawn is a pin target.
constexpr PawnTableRules kTableRules = {false, pt.noAdvanceFactor, pt.rookOpenFileBonus};

// The table builder's pin amounts. Its targets hold no pawns, so the pawn amount is never read.
PinRules tablePinRules(bool rich) {
    const int32_t guarded = rich ? 1 : 2;
    const int32_t own = rich ? pt.ownXrayRich : pt.ownXray;
    const int32_t enemy = rich ? pt.enemyPinRich : pt.enemyPin;
    return {{own, own, 10, guarded, 0}, {10, guarded, enemy, enemy, 0}};
}

// What a walk beyond the target is worth. A target is guarded when a pawn of its own colour
// attacks its square.
int32_t pinAmount(const PinAmounts& a, const PreparedTables& T, const PTtype* target, int c,
                  int sq) {
    if (target->descCopy.kind == wPawn) return a.pawn;
    const uint64_t guards = target->colour > 0 ? T.whitePawnAttacks : T.blackPawnAttacks;
    const bool guarded = (sqBit(sq) & guards) != 0;
    if (target->colour == c) return guarded ? a.ownGuarded : a.own;
    return guarded ? a.enemyGuarded : a.enemy;
}

constexpr uint64_t fileA = 0x0101010101010101ull;
constexpr uint64_t fileH = fileA << 7;

constexpr uint64_t whitePawnAttackSet(uint64_t pawns) {
    return ((pawns & ~fileA) << 7) | ((pawns & ~fileH) << 9);
}
constexpr uint64_t blackPawnAttackSet(uint64_t pawns) {
    return ((pawns & ~fileA) >> 9) | ((pawns & ~fileH) >> 7);
}

// The unit step from one square toward another on a shared line.
constexpr int unitStep(int from, int to) {
    const int dr = rankOf(to) - rankOf(from);
    const int df = fileOf(to) - fileOf(from);
    return 16 * ((dr > 0) - (dr < 0)) + ((df > 0) - (df < 0));
}

// Attack set of a line piece of the given kind.
uint64_t lineAttacks(int kind, int sq64, uint64_t occupancy) {
    switch (kind) {
        case wQueen:
        case wKing:
            return queenAttacks(sq64, occupancy);
        case wRook:
            return rookAttacks(sq64, occupancy);
        default:
            return bishopAttacks(sq64, occupancy);
    }
}

void walkPawns(PreparedTables& t, const Context* ctx, int colour, bool pawnTargets, int& lowFile,
               int& highFile) {
    const PTtype* head = &ctx->sideByColour[colour + 1]->listHead;
    for (const PTtype* p = head->next; p != ctx->none(); p = p->next) {
        const int sq = p->square;
        const int kind = p->descCopy.kind;
        if (kind == wPawn) {
            const int r = rankOf(sq), f = fileOf(sq);
            if (colour > 0) {
                t.whitePawns |= sqBit(sq);
                PawnFileRecord& own = t.whiteFiles[f + 1];
                own.rearPawn = std::min(own.rearPawn, r);
                own.frontPawn = std::max(own.frontPawn, r);
                own.passedLimit = std::max(own.passedLimit, r);
                for (int g : {f, f + 2}) {
                    PawnFileRecord& side = t.blackFiles[g];
                    side.enemyLimit = std::max(side.enemyLimit, r + 1);
                    side.passedLimit = std::min(side.passedLimit, r + 1);
                }
                PawnFileRecord& front = t.blackFiles[f + 1];
                front.enemyLimit = std::max(front.enemyLimit, r);
                front.passedLimit = std::min(front.passedLimit, r);
                t.highestWhitePawn = std::max(t.highestWhitePawn, r);
            } else {
                t.blackPawns |= sqBit(sq);
                PawnFileRecord& own = t.blackFiles[f + 1];
                own.rearPawn = std::max(own.rearPawn, r);
                own.frontPawn = std::min(own.frontPawn, r);
                own.passedLimit = std::min(own.passedLimit, r);
                for (int g : {f, f + 2}) {
                    PawnFileRecord& side = t.whiteFiles[g];
                    side.enemyLimit = std::min(side.enemyLimit, r - 1);
                    side.passedLimit = std::max(side.passedLimit, r - 1);
                }
                PawnFileRecord& front = t.whiteFiles[f + 1];
                front.enemyLimit = std::min(front.enemyLimit, r);
                front.passedLimit = std::max(front.passedLimit, r);
                t.lowestBlackPawn = std::min(t.lowestBlackPawn, r);
            }
            lowFile = std::min(lowFile, f);
            highFile = std::max(highFile, f);
            if (pawnTargets) t.pinTargets |= sqBit(sq);
            continue;
        }
        if (kind != wKing) (colour > 0 ? t.whitePieces : t.blackPieces) |= sqBit(sq);
        t.pinTargets |= sqBit(sq);
        if (kind == wKing || kind == wQueen || kind == wRook || kind == wBishop)
            t.sliders |= sqBit(sq);
    }
}

// A pawn that is the last guard against an enemy pawn becoming passed, or that stands in front of
// one, charges the squares the enemy pawn still has to cross.
void noAdvanceTables(Context* ctx, int32_t factor) {
    PreparedTables& t = ctx->prepared;
    const PawnFileRecord* wf = t.whiteFiles + 1;  // indexed by file, -1 and 8 allowed
    const PawnFileRecord* bf = t.blackFiles + 1;
    for (int i = 0; i < 8; ++i) {
        if (ctx->whiteSide.pawnsOnFile[i + 1] > 0) {
            const int w = wf[i].frontPawn;
            const int D = (t.passedTable[w] * factor + 32) >> 6;
            const int hL = bf[i - 1].rearPawn, hM = bf[i].rearPawn, hR = bf[i + 1].rearPawn;
            if (hL <= w && hM <= w && hR > w)
                noAdvancePawn(ctx, black, w, i + 1, D);
            else if (hL > w && hM <= w && hR <= w)
                noAdvancePawn(ctx, black, w + 1, i - 1, D);
            else if (hL <= w && hM > w && hR <= w)
                noAdvancePawn(ctx, black, w, i, -D);
        }
        if (ctx->blackSide.pawnsOnFile[i + 1] > 0) {
            const int b = bf[i].frontPawn;
            const int D = (t.passedTable[7 - b] * factor + 32) >> 6;
            const int hL = wf[i - 1].rearPawn, hM = wf[i].rearPawn, hR = wf[i + 1].rearPawn;
            if (hL >= b && hM >= b && hR < b)
                noAdvancePawn(ctx, white, b, i + 1, D);
            else if (hL < b && hM >= b && hR >= b)
                noAdvancePawn(ctx, white, b, i - 1, D);
            else if (hL >= b && hM < b && hR >= b)
                noAdvancePawn(ctx, white, b, i, -D);
        }
    }
}

void attackSpans(PreparedTables& t, uint64_t allWhitePawns, uint64_t allBlackPawns) {
    for (int f = 0; f < 8; ++f) {
        // A white pawn marks its attacks from its square and the next two squares it can reach
        // while no black pawn stands on them or attacks them.
        int n = 0;
        for (int r = 1; r <= 6; ++r) {
            const int q = 16 * r + f;
            if (sqBit(q) & t.blackPawnZone) n = 0;
            if (sqBit(q) & allWhitePawns) n = 3;
            if (n > 0) t.whiteAttackSpan |= sqBit(q + 15) | (f < 7 ? sqBit(q + 17) : 0);
            --n;
        }
    }
    for (int f = 0; f < 8; ++f) {
        int n = 0;
        for (int r = 7; r >= 1; --r) {
            const int q = 16 * r + f;
            if (sqBit(q) & t.blackPawnZone) n = 0;
            if (sqBit(q) & t.whiteAttackSpan) n = 7;
            if (n > 0) t.whiteSafeAdvance |= sqBit(q);
            --n;
        }
    }
    for (int f = 0; f < 8; ++f) {
        int n = 0;
        for (int r = 6; r >= 1; --r) {
            const int q = 16 * r + f;
            if (sqBit(q) & t.whitePawnZone) n = 0;
            if (sqBit(q) & allBlackPawns) n = 3;
            if (n > 0) t.blackAttackSpan |= (f > 0 ? sqBit(q - 17) : 0) | sqBit(q - 15);
            --n;
        }
    }
    for (int f = 0; f < 8; ++f) {
        int n = 0;
        for (int r = 0; r <= 6; ++r) {
            const int q = 16 * r + f;
            if (sqBit(q) & t.whitePawnZone) n = 0;
            if (sqBit(q) & t.blackAttackSpan) n = 7;
            if (n > 0) t.blackSafeAdvance |= sqBit(q);
            --n;
        }
    }
}

}  // namespace

void buildPawnTable(Context* ctx) {
    buildPawnTable(ctx, kTableRules);
}

void buildPawnTable(Context* ctx, const PawnTableRules& rules) {
    PreparedTables& t = ctx->prepared;

    // 1. Start values of the pawn extremes and of every file record, sentinels included.
    t.highestWhitePawn = 0;
    t.lowestBlackPawn = 7;
    for (int i = 0; i < 10; ++i) {
        t.whiteFiles[i] = {7, 0, 0, 7};
        t.blackFiles[i] = {0, 7, 7, 0};
    }

    // 2. The side tables of the make code start empty.
    for (SideInfo* side : {&ctx->whiteSide, &ctx->blackSide}) {
        std::memset(side->pawnTable, 0, sizeof side->pawnTable);
        std::memset(side->squareFlags, 0, sizeof side->squareFlags);
    }

    // 3. The centre counts only while a queen and much material are on the board.
    const bool queens = ctx->pieceDescs[wQueen].count + ctx->pieceDescs[bQueen].count > 0;
    if (queens && ctx->material >= endGameVal)
        t.centreSquares = sqBit(0x33) | sqBit(0x34) | sqBit(0x43) | sqBit(0x44);

    // 4. and 5. The pieces of both lists.
    int lowFile = 8, highFile = -1;
    walkPawns(t, ctx, white, rules.pawnsArePinTargets, lowFile, highFile);
    walkPawns(t, ctx, black, rules.pawnsArePinTargets, lowFile, highFile);

    // 6. Pawn attacks and zones; then the pawns that an enemy pawn attacks leave the pawn sets.
    const uint64_t allWhitePawns = t.whitePawns, allBlackPawns = t.blackPawns;
    t.whitePawnAttacks = whitePawnAttackSet(allWhitePawns);
    t.blackPawnAttacks = blackPawnAttackSet(allBlackPawns);
    t.whitePawnZone = allWhitePawns | t.whitePawnAttacks;
    t.blackPawnZone = allBlackPawns | t.blackPawnAttacks;
    t.whiteSafeAdvance = t.blackPawnAttacks;
    t.blackSafeAdvance = t.whitePawnAttacks;
    t.whitePawns &= ~t.blackPawnAttacks;
    t.blackPawns &= ~t.whitePawnAttacks;
    t.pawnSpread = highFile >= 0 ? highFile - lowFile : -9;

    // 7. The noAdvance side tables.
    noAdvanceTables(ctx, rules.noAdvanceFactor);

    // 8. With many open files every rook finds one; the bonus then tells nothing.
    t.rookOpenFileBonus = t.openFiles < 4 ? rules.rookOpenFileBonus : 0;

    // 9. Attack spans and safe advance.
    attackSpans(t, allWhitePawns, allBlackPawns);
}

void noAdvancePawn(Context* ctx, int colour, int rank, int file, int amount) {
    if (file < 0 || file > 7) return;
    const int sq = rank * 16 + file;
    SideInfo* side = colour <= 0 ? &ctx->blackSide : &ctx->whiteSide;
    const int step = colour <= 0 ? 16 : -16;
    for (int t = sq + step; colour <= 0 ? t < 0x70 : t >= 0x10; t += step) {
        if (amount > 0)
            side->pawnTable[t] += amount;
        else
            side->pawnTable[t + 8] -= amount;
    }
}

void extend(Context* ctx, int from, int to, int dirIndex, bool decays) {
    if (from == to) return;
    PreparedTables& T = ctx->prepared;
    const int step = direction[dirIndex];
    const uint64_t resets = T.whitePawns | T.blackPawns;
    int16_t* const whiteRow = T.pst[dirIndex < 4 ? pstWR : pstWB];
    int16_t* const blackRow = T.pst[dirIndex < 4 ? pstBR : pstBB];
    int32_t w = 0, b = 0;
    for (int t = from; t != to; t += step) {
        const int u = t + step;
        QV_CHECK(onBoard(t) && onBoard(u));
        const uint64_t bit = sqBit(t);
        if (bit & resets) {
            // Nothing beyond a pawn that no enemy pawn attacks but the pawn's own square.
            w = T.lineWeights[t];
            b = T.lineWeights[t + 8];
        } else {
            if (decays && (bit & T.whiteLineDecay)) w = (w * 49 + 32) >> 6;
            if (decays && (bit & T.blackLineDecay)) b = (b * 49 + 32) >> 6;
            w += T.lineWeights[t];
            b += T.lineWeights[t + 8];
        }
        whiteRow[u] += w;
        blackRow[u] += b;
        T.pst[pstWQ][u] += w;
        T.pst[pstBQ][u] += b;
    }
}

void sweepLines(Context* ctx, bool ranksAndFiles, bool diagonals, bool decays) {
    if (ranksAndFiles) {
        for (int r = 0; r < 8; ++r) {
            extend(ctx, 16 * r, 16 * r + 7, 0, decays);
            extend(ctx, 16 * r + 7, 16 * r, 1, decays);
        }
        for (int f = 0; f < 8; ++f) {
            extend(ctx, f, 0x70 + f, 2, decays);
            extend(ctx, 0x70 + f, f, 3, decays);
        }
    }
    if (diagonals) {
        for (int k = 0; k <= 6; ++k) {
            extend(ctx, k, 0x77 - 16 * k, 4, decays);
            extend(ctx, 0x70 - 16 * k, 0x70 + k, 4, decays);
            extend(ctx, 0x77 - 16 * k, k, 5, decays);
            extend(ctx, 0x70 + k, 0x70 - 16 * k, 5, decays);
            extend(ctx, k, 16 * k, 6, decays);
            extend(ctx, 7 + 16 * k, 0x70 + k, 6, decays);
            extend(ctx, 16 * k, k, 7, decays);
            extend(ctx, 0x70 + k, 7 + 16 * k, 7, decays);
        }
    }
}

void pins(Context* ctx) {
    pins(ctx, tablePinRules(ctx->prepared.rich != 0));
}

void pins(Context* ctx, const PinRules& rules) {
    PreparedTables& T = ctx->prepared;
    for (uint64_t bb = T.sliders; bb; bb &= bb - 1) {
        const int s64 = std::countr_zero(bb);
        const int sq = x64to88[s64];
        const PTtype* p = ctx->at(sq);
        const int c = p->colour;
        const int kind = p->descCopy.kind;

        // First pass: a piece on the line whose removal would expose a more valuable enemy piece
        // behind it. The enemy's valuable kinds lose on the squares behind.
        if (kind != wKing) {
            const uint64_t targets = lineAttacks(kind, s64, T.occupied) & T.pinTargets;
            for (uint64_t a = targets; a; a &= a - 1) {
                const int t = x64to88[std::countr_zero(a)];
                const PTtype* tp = ctx->at(t);
                if (tp->descCopy.attackBit & diffPiece[sq - t]) continue;
                const int32_t L = pinAmount(rules.first, T, tp, c, t);
                if (L == 0) continue;
                const int step = unitStep(sq, t);
                for (int u = t + step; onBoard(u); u += step) {
                    for (int k = kind + 1; k <= wKing; ++k)
                        T.pst[rowOfType(6 - c * (k - 6))][u] -= L;
                    const PTtype* up = ctx->at(u);
                    if (up->colour == c) break;
                    if (up->colour == -c && up->descCopy.kind <= kind) break;
                }
            }
        }

        // Second pass: squares from which an enemy line piece would pin a piece on the line
        // against this one. Kings and queens look along every line, rooks along the diagonals.
        if (kind == wBishop) continue;
        const uint64_t attacks =
            kind == wRook ? bishopAttacks(s64, T.occupied) : queenAttacks(s64, T.occupied);
        const int e = -c;  // the enemy colour
        int16_t* const enemyQueen = T.pst[rowOfType(6 + 5 * e)];
        int16_t* const enemyRook = T.pst[rowOfType(6 + 4 * e)];
        int16_t* const enemyBishop = T.pst[rowOfType(6 + 3 * e)];
        for (uint64_t a = attacks & T.pinTargets; a; a &= a - 1) {
            const int t = x64to88[std::countr_zero(a)];
            const PTtype* tp = ctx->at(t);
            const int32_t L = pinAmount(rules.second, T, tp, c, t);
            if (L == 0) continue;
            const int step = unitStep(sq, t);
            const int dirBits = diffPiece[sq - t];
            for (int u = t + step; onBoard(u); u += step) {
                if (!(tp->descCopy.attackBit & diffPiece[u - t])) {
                    const int there = typeAt(ctx, u);
                    if (kind == wKing && there != 6 + 5 * e) enemyQueen[u] += L;
                    if ((kind == wKing || kind == wQueen) && (dirBits & abRook) &&
                        there != 6 + 4 * e)
                        enemyRook[u] += L;
                    if ((dirBits & abBishop) && there != 6 + 3 * e) enemyBishop[u] += L;
                }
                if (!ctx->isEmpty(ctx->at(u))) break;
            }
        }
    }
}

}  // namespace qv
