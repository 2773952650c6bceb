// The piece-square terms of the deep-endgame preparation: square weights, knight rows, line sweeps
// and x-rays while pieces are on, then the rules of single squares (king centring, pawn advance,
// passed pawns and the rule of the square, outposts, rooks behind passed pawns), the kings around
// the pawns and trapped pieces.
#include "prepare2.h"

#include <algorithm>
#include <cstdlib>

#include "bitboard.h"
#include "interface.h"

namespace qv::deep {

namespace {

constexpr int e4 = 0x34, e6 = 0x54;

bool onRim(int f) {
    return f == 0 || f == 7;
}

}  // namespace

// 13.1 Square weights: the enemy half and the squares no enemy pawn attacks are worth holding, and
// a pawn that cannot advance safely is worth attacking.
void squareWeights(DeepBuild& b) {
    const Context* ctx = b.ctx;
    if (ctx->material == 0) return;
    PreparedTables& T = b.ctx->prepared;
    const int32_t w = ep.centrePercent * 2 / 100;
    const bool few = T.openFiles <= 4;
    for (int sq = 0; sq < 120; ++sq) {
        if (!onBoard(sq)) continue;
        const int r = rankOf(sq), f = fileOf(sq);
        const uint64_t bit = sqBit(sq);
        int32_t Wt = 0, Bt = 0, Kw = 0, Kb = 0;
        if ((r >= 3 || (r == 2 && !onRim(f))) && few && !(T.blackPawnAttacks & bit)) Wt = w;
        if ((r <= 4 || (r == 5 && !onRim(f))) && few && !(T.whitePawnAttacks & bit)) Bt = w;
        const int type = typeAt(ctx, sq);
        if (type == bPawn) {
            Bt = 0;
            if (!(T.blackSafeAdvance & bit)) {
                Wt += arg05;
                Kw = arg05;
            }
        } else if (type == wPawn) {
            Wt = 0;
            if (!(T.whiteSafeAdvance & bit)) {
                Bt += arg05;
                Kb = arg05;
            }
        }
        T.lineWeights[sq] = static_cast<int16_t>(Wt);
        T.lineWeights[sq + 8] = static_cast<int16_t>(Bt);
        T.knightWeights[sq] = static_cast<int16_t>(Kw);
        T.knightWeights[sq + 8] = static_cast<int16_t>(Kb);
    }
}

// 13.2
void knightRows(DeepBuild& b) {
    if (b.ctx->material == 0 || b.wN + b.bN == 0) return;
    addKnightRows(b.ctx);
}

// 13.3 The sweeps add up every square behind a piece, without losing anything behind an occupied
// square.
void lineSweeps(DeepBuild& b) {
    if (b.ctx->material == 0) return;
    sweepLines(b.ctx, b.wQ + b.bQ + b.wR + b.bR > 0, b.wQ + b.bQ + b.wB + b.bB > 0, false);
}

// 13.4
void xrays(DeepBuild& b) {
    if (b.ctx->material == 0) return;
    pins(b.ctx, kPinRules);
}

// 13.5 Squares of its own half that a side's pawns can no longer contest while enemy pawns hold
// them.
void pawnSpan(DeepBuild& b) {
    const PreparedTables& T = b.ctx->prepared;
    if (T.openFiles > 4 || b.ctx->material == 0 || T.oppositeBishops) return;
    b.c += pawnControlBalance(T);
}

// 13.6 The rules of single squares, a1 to h8.
void squareLoop(DeepBuild& b) {
    Context* ctx = b.ctx;
    PreparedTables& T = ctx->prepared;
    const PieceDesc* d = ctx->pieceDescs;
    const int32_t* P = T.passedTable;
    const bool pieces = ctx->material != 0;
    const bool whiteToMove = b.pos->side == white;
    const int whiteKing = ctx->kings[white + 1]->square;
    const int blackKing = ctx->kings[black + 1]->square;

    int32_t advance = pieces && !T.oppositeBishops ? 11 : 5;
    advance = advance * ep.pawnAdvancePercent / 100;
    // The escort of a passed pawn counts twice once the pieces are gone.
    const int32_t escort = pieces ? arg98 : 2 * arg98;
    // Rule of the square without pieces: the squares from which the king no longer catches the
    // pawn depend on who is to move. The two colours' conditions are not mirror images.
    const int d0 = whiteToMove ? 0 : -1, m0 = whiteToMove ? 7 : 6;
    const int d1 = whiteToMove ? 1 : 0;

    for (int sq = 0; sq < 120; ++sq) {
        if (!onBoard(sq)) continue;
        const int r = rankOf(sq), f = fileOf(sq);
        const uint64_t bit = sqBit(sq);

        // 6.1 King centring: White's king is drawn to e6, Black's to e4.
        addToRow(T, pstWK, sq, _kPosVal[sq - e6 + 119] * arg111);
        addToRow(T, pstBK, sq, _kPosVal[sq - e4 + 119] * arg111);

        // 6.2 A pawn reaching the last rank is worth a queen there.
        if (r == 7) {
            T.pst[pstWP][sq] = static_cast<int16_t>(T.pst[pstWQ][sq] + d[wQueen].value);
        } else if (r == 0) {
            T.pst[pstBP][sq] = static_cast<int16_t>(T.pst[pstBQ][sq] + d[bQueen].value);
        } else {
            // 6.3 Pawn advance.
            if (r >= 2) addToRow(T, pstWP, sq, ((r - 1) * advance) >> 2);
            if (r <= 5) addToRow(T, pstBP, sq, ((6 - r) * advance) >> 2);

            // 6.4 A pawn that meets the enemy pawns.
            if (T.drawLevel == 0) {
                if (T.blackPawnZone & sqBit(sq + 16)) addToRow(T, pstWP, sq, 1);
                if (T.whitePawnZone & sqBit(sq - 16)) addToRow(T, pstBP, sq, 1);
            }

            // 6.5 Pawns belong on the squares a lone bishop does not cover.
            if (!onRim(f)) {
                const int colour = (r + f) & 1;
                if (b.wB == 1) {
                    addToRow(T, pstWP, sq, colour == b.cW ? -4 : 4);
                    addToRow(T, pstBP, sq, colour == b.cW ? 1 : -1);
                }
                if (b.bB == 1) {
                    addToRow(T, pstBP, sq, colour == b.cB ? -4 : 4);
                    addToRow(T, pstWP, sq, colour == b.cB ? 1 : -1);
                }
            }

            // 6.6 Rook on the seventh against a king on the last rank.
            if (r == 6 && rankOf(blackKing) == 7) addToRow(T, pstWR, sq, 8);
            if (r == 1 && rankOf(whiteKing) == 0) addToRow(T, pstBR, sq, 8);

            // 6.7 White passed square.
            if (T.whiteFiles[f + 1].passedLimit <= r) {
                addToRow(T, pstWP, sq, P[r]);
                if (r >= 3) ctx->whiteSide.squareFlags[sq] |= 8;
                if (T.whiteSafeAdvance & bit) addToRow(T, pstWP, sq, arg32);
                if (f >= 2 && f <= 5) addToRow(T, pstWP, sq, -arg04);
                const int32_t H = (36 * P[r] + 32) >> 6;
                if (typeAt(ctx, sq) == wPawn) {
                    for (int k = 0; k < 120; ++k) {
                        if (!onBoard(k)) continue;
                        const int dx = std::abs(fileOf(k) - f), dy = rankOf(k) - r;
                        if (!pieces && dy < d0 && dx > m0 - r) {
                            addToRow(T, pstBK, k, -50);  // outside the pawn's square
                        } else if (r >= 4 && (dx > 7 - r || dy <= -2)) {
                            addToRow(T, pstBK, k, -arg112);
                        } else if (dy > 0 && dx <= 1) {
                            addToRow(T, pstBK, k, H);
                            addToRow(T, pstWK, k, escort);
                        }
                    }
                    addToRow(T, pstBN, sq + 16, H);
                    addToRow(T, pstBB, sq + 16, H);
                } else {
                    const int ahead = typeAt(ctx, sq + 16);
                    if (ahead == bBishop || ahead == bKnight || ahead == bPawn)
                        addToRow(T, pstWP, sq, -H);
                }
            }

            // 6.8 Black passed square.
            if (r <= T.blackFiles[f + 1].passedLimit) {
                addToRow(T, pstBP, sq, P[7 - r]);
                if (r <= 4) ctx->blackSide.squareFlags[sq] |= 8;
                if (T.blackSafeAdvance & bit) addToRow(T, pstBP, sq, arg32);
                if (f >= 2 && f <= 5) addToRow(T, pstBP, sq, -arg04);
                const int32_t H = (36 * P[7 - r] + 32) >> 6;
                if (typeAt(ctx, sq) == bPawn) {
                    for (int k = 0; k < 120; ++k) {
                        if (!onBoard(k)) continue;
                        const int dx = std::abs(fileOf(k) - f), dy = rankOf(k) - r;
                        if (!pieces && dy > d1 && dx > r + d1) {
                            addToRow(T, pstWK, k, -50);
                        } else if (r <= 3 && (dx > r || dy >= 2)) {
                            addToRow(T, pstWK, k, -arg112);
                        } else if (dy < 0 && dx <= 1) {
                            addToRow(T, pstWK, k, H);
                            addToRow(T, pstBK, k, escort);
                        }
                    }
                    addToRow(T, pstWN, sq - 16, H);
                    addToRow(T, pstWB, sq - 16, H);
                } else {
                    const int ahead = typeAt(ctx, sq - 16);
                    if (ahead == wPawn || ahead == wKnight || ahead == wBishop)
                        addToRow(T, pstBP, sq, -H);
                }
            }
        }

        // 6.9 Backward pawns.
        if (!(T.whiteSafeAdvance & bit) &&
            (hasPawn(ctx, white, f - 1) || hasPawn(ctx, white, f + 1)))
            addToRow(T, pstWP, sq, -T.backwardPenalty[2][f]);
        if (!(T.blackSafeAdvance & bit) &&
            (hasPawn(ctx, black, f - 1) || hasPawn(ctx, black, f + 1)))
            addToRow(T, pstBP, sq, -T.backwardPenalty[0][f]);

        // 6.10 Black pawns side by side, and outposts in White's half.
        if (r <= 5) {
            if (typeAt(ctx, sq) == bPawn && r <= 3 && !onRim(f)) {
                const int32_t v = r < 3 ? 32 : 16;
                addToRow(T, pstBP, sq - 1, v);
                addToRow(T, pstBP, sq + 1, v);
            }
            if (typeAt(ctx, sq + 16) == bPawn && !(T.blackAttackSpan & bit) && !onRim(f)) {
                addToRow(T, pstWN, sq, 2);
                addToRow(T, pstWB, sq, 2);
            }
            if (!(T.whiteAttackSpan & bit) && (T.blackPawnAttacks & bit)) {
                if (r <= 4) addToRow(T, pstBN, sq, 31);
                if (!((f <= 2 && (T.blackPawns & sqBit(sq + 17))) ||
                      (f >= 5 && (T.blackPawns & sqBit(sq + 15)))))
                    addToRow(T, pstBB, sq, 5);
            }
        }

        // 6.11 The mirror: white pawns side by side, and outposts in Black's half.
        if (r >= 2) {
            if (typeAt(ctx, sq) == wPawn && r >= 4 && !onRim(f)) {
                const int32_t v = r > 4 ? 32 : 16;
                addToRow(T, pstWP, sq - 1, v);
                addToRow(T, pstWP, sq + 1, v);
            }
            if (typeAt(ctx, sq - 16) == wPawn && !(T.whiteAttackSpan & bit) && !onRim(f)) {
                addToRow(T, pstBN, sq, 2);
                addToRow(T, pstBB, sq, 2);
            }
            if (!(T.blackAttackSpan & bit) && (T.whitePawnAttacks & bit)) {
                if (r >= 3) addToRow(T, pstWN, sq, 31);
                if (!((f <= 2 && (T.whitePawns & sqBit(sq - 15))) ||
                      (f >= 5 && (T.whitePawns & sqBit(sq - 17)))))
                    addToRow(T, pstWB, sq, 5);
            }
        }

        // 6.12 Rooks behind passed pawns while many files are open.
        if (T.openFiles >= 4) {
            const PawnFileRecord& wr = T.whiteFiles[f + 1];
            if (wr.rearPawn <= 6 && wr.rearPawn >= wr.passedLimit && r < wr.rearPawn)
                addToRow(T, pstWR, sq, 46);
            const PawnFileRecord& br = T.blackFiles[f + 1];
            if (br.rearPawn > 0 && br.rearPawn <= br.passedLimit && r > br.rearPawn)
                addToRow(T, pstBR, sq, 46);
        }

        // 6.13 Knights on the rim.
        if (r == 0 || r == 7) {
            addToRow(T, pstWN, sq, -43);
            addToRow(T, pstBN, sq, -43);
        }
        if (onRim(f)) {
            addToRow(T, pstWN, sq, -43);
            addToRow(T, pstBN, sq, -43);
        }

        // 6.14 Doubled pawns.
        if (ctx->whiteSide.pawnsOnFile[f + 1] >= 2) addToRow(T, pstWP, sq, -12);
        if (ctx->blackSide.pawnsOnFile[f + 1] >= 2) addToRow(T, pstBP, sq, -12);

        // 6.15 Knights in the centre of a closed position.
        if (T.openFiles <= 2) {
            static constexpr int centre[] = {0x32, 0x33, 0x34, 0x35, 0x42, 0x43,
                                             0x44, 0x45, 0x23, 0x24, 0x53, 0x54};
            if (std::find(std::begin(centre), std::end(centre), sq) != std::end(centre)) {
                addToRow(T, pstWN, sq, 13);
                addToRow(T, pstBN, sq, 13);
            }
        }
    }
}

// 13.7 Kings are drawn to the pawns worth taking and beside their own passed pawns.
void kingProximity(DeepBuild& b) {
    if (b.ctx->material == 0) return;
    const PieceDesc* d = b.ctx->pieceDescs;
    addKingPawnProximity(b.ctx, d[wPawn].value, d[bPawn].value, arg82, arg47);
}

// 13.8
void trappedPieces(DeepBuild& b) {
    trapPieces(b.ctx->prepared, 360);
}

void (*const kTermSteps[nTermSteps])(DeepBuild&) = {
    squareWeights, knightRows, lineSweeps,    xrays,
    pawnSpan,      squareLoop, kingProximity, trappedPieces,
};

}  // namespace qv::deep
