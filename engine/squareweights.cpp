// The three per-square passes of the table builder: the square weights that the knight rows and
// the line sweeps turn into piece-square entries, the knight rows, and the pass of single-square
// rules (king centring, pawn advance, passed pawns, outposts, pawn chains and shelters, shut-in
// rooks, promotion).
#include "maketables.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

#include "bitboard.h"
#include "check.h"
#include "edition.h"
#include "interface.h"
#include "movegen.h"
#include "prepare.h"

namespace qv {

namespace {

// The tuning numbers that differ between editions. The rows of kSquareWeightsEdition fill this
// struct by position, so a field that is added, removed or moved needs the same change in both
// rows.
struct SquareWeightsEdition {
    int32_t closeA4;         // share of the base weight in a close position
    int32_t endgameOpenMin;  // open files from which the endgame counts every square as own camp
    int32_t ownCampX;
    int32_t zoneBi, zoneBj;  // king-zone weights of a square that no minor piece or pawn guards
    int32_t shutInMinor, shutInKing;
    int32_t advanceOpposite, advanceEndgame;
    int32_t singleBishop;
    int32_t passedCentreFactor;  // times arg04
    int32_t passedBlocked, passedGuard;
    int32_t rimCastling, rimOther;
    int32_t doubled;
    int32_t knightCentre;
    int32_t centrePawn;
    int32_t stormOpen, stormBig, stormOther;
};
// One row for each edition, 21 numbers in the order of the fields above.
constexpr SquareWeightsEdition kSquareWeightsEdition[2] = {
    {4, 5, 1, 38, 13, 12, 70, 9, 18, 4, 2, 15, 25, 8, 17, 7, 17, 5, 10, 55, 27},
    {5, 4, 2, 41, 15, 14, 100, 8, 16, 3, 1, 13, 27, 9, 19, 6, 18, 4, 12, 53, 26},
};
// The row is bound at compile time, so kEdition must be 0 or 1 and no lookup is left for the
// loops.
constexpr const SquareWeightsEdition& sw = kSquareWeightsEdition[kEdition];

// Squares are 0x88 indices, 16 times the rank plus the file, so a step of 16 is one rank and 0x74
// is the fifth file of the last rank.
constexpr int e1 = 0x04, e8 = 0x74;

// Counts king steps: the larger of the rank and the file difference. From 0x23 to 0x44 it is
// max(2, 1) = 2.
int distanceOf(int a, int b) {
    return std::max(std::abs(rankOf(a) - rankOf(b)), std::abs(fileOf(a) - fileOf(b)));
}

bool isType(const Context* ctx, int sq, int type) {
    return typeAt(ctx, sq) == type;
}

// True for pawns as well as pieces; hasPiece below is the test that leaves pawns out.
bool hasColour(const Context* ctx, int sq, int colour) {
    return ctx->at(sq)->colour == colour;
}

// A knight, bishop, rook, queen or king of the colour.
bool hasPiece(const Context* ctx, int sq, int colour) {
    // The kind is compared with wPawn for either colour, so descCopy.kind is read here as a
    // colourless kind and the colour needs its own test.
    const PTtype* p = ctx->at(sq);
    return p->colour == colour && p->descCopy.kind != wPawn;
}

// Entries accumulate: each rule adds to what earlier passes and rules left. There is no bounds
// check, so callers must pass a square on the board.
void add(TableBuild& b, int r, int sq, int32_t v) {
    addToRow(b.ctx->prepared, r, sq, v);
}

// Rows may be written only on the board: a target beyond the first or eighth rank (or off the
// side of the board) is skipped.
void addOnBoard(TableBuild& b, int r, int sq, int32_t v) {
    // The range test comes first because sums such as 0x10 - 17 = -1 leave the index range
    // altogether, while others only land in the off-board half of a rank.
    if (sq >= 0 && sq < 120 && onBoard(sq)) add(b, r, sq, v);
}

// The weight a king zone adds to the enemy's square weights (step 16, sub-steps 6 and 7). c is
// the colour of the king; `up` points toward the enemy.
void kingZone(TableBuild& b, int sq, int c, int32_t& L, int32_t& X) {
    const Context* ctx = b.ctx;
    const PreparedTables& T = ctx->prepared;
    // The zone is built around the reference square, which may differ from where the king stands:
    // the tests below handle a king still at home whose reference lies elsewhere.
    const int ref = c > 0 ? T.whiteKingRef : T.blackKingRef;
    if (ref == noSquare) return;
    const uint64_t bit = sqBit(sq);
    const uint64_t ownPawnAttacks = c > 0 ? T.whitePawnAttacks : T.blackPawnAttacks;
    const int ownPawn = c > 0 ? wPawn : bPawn;
    const int enemyPawn = c > 0 ? bPawn : wPawn;
    const int home = c > 0 ? e1 : e8;
    const int up = 16 * c;
    const int kingSq = ctx->kings[c + 1]->square;
    const int rr = c > 0 ? rankOf(sq) : 7 - rankOf(sq);  // rank seen from the king's side
    const int f = fileOf(sq);
    // A square covered by the king's own pawns, or one holding an enemy pawn, adds nothing to the
    // enemy's weights.
    if ((ownPawnAttacks & bit) || isType(ctx, sq, enemyPawn)) return;
    const int d = distanceOf(sq, ref);
    // The zone is the reference square and its neighbours, a square two steps away if it holds an
    // own pawn, and the home square of a king whose reference is elsewhere. With the reference on
    // g1 and the king on e1, e1 is two steps away and enters only by the last clause.
    if (!(d < 2 || (d == 2 && isType(ctx, sq, ownPawn)) ||
          (sq == home && kingSq == home && ref != home)))
        return;

    // 1. and 2. The king's own square, and the squares it passes when it castles, weigh most;
    // then a square guarded by a pawn or a minor piece or rook weighs little.
    int32_t bi, bj;
    // bj ends up in the line weight L and bi in the knight extra X. As the stored knight weight is
    // X + L, bj counts for all these pieces and bi for knights only.
    const int backRank = c > 0 ? 0x00 : 0x70;
    const bool castlingPath =
        kingSq == home && ((ref == backRank + 1 &&
                            (sq == backRank + 1 || sq == backRank + 2 || sq == backRank + 3)) ||
                           (ref == backRank + 6 && (sq == backRank + 5 || sq == backRank + 6)));
    // For a king on its home square with its reference on g1, f1 and g1 get the same weights as
    // the king's own square.
    if (sq == kingSq || castlingPath) {
        bi = 29;
        bj = 37;
    } else {
        // Squares attacked by own pawns have already returned, so a pawn counts here by standing
        // on the square itself; otherwise the own piece found by squareGetMove decides.
        const int a =
            isType(ctx, sq, ownPawn) ? sq : squareGetMove(sq, ctx->listHeads[c + 1], T.occupied);
        const int kind = a != noSquare ? ctx->at(a)->descCopy.kind : Empty;
        const bool guarded = kind == wPawn || kind == wKnight || kind == wBishop || kind == wRook;
        // A back-rank square directly behind an own pawn counts as guarded even if no piece was
        // found for it.
        if ((rr == 0 && isType(ctx, sq + up, ownPawn)) || guarded) {
            bi = 6;
            bj = 6;
        } else {
            bi = sw.zoneBi;
            bj = sw.zoneBj;
        }
    }

    // 3. Enemy pieces in front of the square.
    int32_t Z = bj;
    // The squares looked at are the one two ranks ahead and the five from two files left to two
    // files right on the next rank. The file tests keep the probes from stepping over the side of
    // the board. However many enemies are found, the 11 is added once.
    if (rr < 7) {
        bool near = (rr < 6 && hasColour(ctx, sq + 2 * up, -c)) || hasColour(ctx, sq + up, -c);
        if (f >= 2 && hasColour(ctx, sq + up - 2, -c)) near = true;
        if (f <= 5 && hasColour(ctx, sq + up + 2, -c)) near = true;
        if (f >= 1 && hasColour(ctx, sq + up - 1, -c)) near = true;
        if (f <= 6 && hasColour(ctx, sq + up + 1, -c)) near = true;
        if (near) Z += 11;
    }

    // 4. Own pieces in front of the square cover it.
    bool covered = rr < 7 && hasPiece(ctx, sq + up, c);
    if (rr < 6) {
        if (hasPiece(ctx, sq + 2 * up, c)) covered = true;
        if (f >= 1 && hasPiece(ctx, sq + 2 * up - 1, c)) covered = true;
        if (f <= 6 && hasPiece(ctx, sq + 2 * up + 1, c)) covered = true;
    }
    // Cover takes off an eighth, rounded, and after the enemy bonus so that it shrinks that too:
    // 37 + 11 = 48 becomes (48 * 56 + 32) >> 6 = 42.
    if (covered) Z = (Z * 56 + 32) >> 6;

    // 5. and 6.
    if (!T.middlegame) {
        // Outside the middle game both parts are halved with the fraction dropped: 37 gives 18 and
        // 29 gives 14.
        Z /= 2;
        bi /= 2;
    }
    // L and X are the caller's running weights for the side attacking this king, so the call for
    // White's king must be given Black's pair.
    L += Z * ep.kingAttackPercent / 100;
    X += bi * ep.kingAttackPercent / 100;
}

// The first two ranks of the side, plus a few squares on the wings of its third and fourth. In an
// endgame with enough open files the whole board qualifies.
bool inOwnCamp(const TableBuild& b, int sq, int c) {
    const PreparedTables& T = b.ctx->prepared;
    const int r = c > 0 ? rankOf(sq) : 7 - rankOf(sq);
    const int f = fileOf(sq);
    if (r <= 1) return true;
    if (r == 2 && (f <= 1 || f >= 6)) return true;  // a3, b3, g3, h3 (a6, b6, g6, h6)
    if (r == 3 && (f == 0 || f == 7)) return true;  // a4, h4 (a5, h5)
    return b.ctx->endGameMode == 1 && T.openFiles >= sw.endgameOpenMin;
}

}  // namespace

// 16. Square weights for White's and for Black's pieces.
void squareWeights(TableBuild& b) {
    const Context* ctx = b.ctx;
    PreparedTables& T = b.ctx->prepared;
    // A close position skips all of step 2 below and changes the base share, but a rich one
    // overrides that share whether close or not.
    const bool close = T.pawnSpread <= 5 && T.queensOn;
    const int32_t a4 = T.rich ? 3 : (close ? sw.closeA4 : 6);
    // The two bases split 7 points between knight extra and line weight. With a4 = 6 and
    // centrePercent = 100 they are 1 and 6, so a knight starts from 7 and a line piece from 6.
    const int32_t base5 = (7 - a4) * ep.centrePercent / 100;
    const int32_t base = a4 * ep.centrePercent / 100;
    for (int sq = 0; sq < 120; ++sq) {
        if (!onBoard(sq)) continue;
        const uint64_t bit = sqBit(sq);
        // 1.
        int32_t Xw = base5, Xb = base5, Lw = base, Lb = base;
        // 2. The own camp counts less, and a square an enemy pawn attacks less still.
        if (!close) {
            // The camp rule assigns and the pawn rule subtracts, so this order matters: reversed,
            // the assignment would wipe out the pawn deduction.
            if (inOwnCamp(b, sq, white)) {
                Xw = sw.ownCampX;
                Lw = arg10;
            }
            if (T.blackPawnAttacks & bit) {
                Lw -= arg77;
                Xw = 0;
            }
            if (inOwnCamp(b, sq, black)) {
                Xb = sw.ownCampX;
                Lb = arg10;
            }
            if (T.whitePawnAttacks & bit) {
                Lb -= arg77;
                Xb = 0;
            }
        }
        // 3. The piece on the square.
        switch (typeAt(ctx, sq)) {
            // A queen on the square makes it worth 5 more to the other side.
            case bQueen:
                Lw += 5;
                break;
            case wQueen:
                Lb += 5;
                break;
            case wPawn:
                // An own pawn blocks the square for its side, so whatever steps 1 and 2 gave is
                // dropped. The later steps may still add to the zero.
                Xw = Lw = 0;
                if (!(T.whiteSafeAdvance & bit)) Lb += arg05;
                break;
            case bPawn:
                Xb = Lb = 0;
                if (!(T.blackSafeAdvance & bit)) Lw += arg05;
                break;
            default:
                break;
        }
        // 4.
        Lw = std::max(Lw, 0);
        Lb = std::max(Lb, 0);
        // 5.
        if (T.centreSquares & bit) {
            // A centre square held by an enemy pawn earns no centre bonus for the side facing that
            // pawn.
            if (!(T.blackPawns & bit)) Lw += arg104;
            if (!(T.whitePawns & bit)) Lb += arg104;
        }
        // 6. and 7. Squares around each king weigh more for the enemy.
        kingZone(b, sq, white, Lb, Xb);
        // The colour passed is that of the king and the weights are those of its enemy, hence
        // White's pair here.
        kingZone(b, sq, black, Lw, Xw);
        // 8.
        T.lineWeights[sq] = static_cast<int16_t>(Lw);
        // The unused half of each 0x88 rank holds Black's weights: White's for 0x34 is at 0x34,
        // Black's at 0x3C. Whoever reads these arrays must use the same offset of 8.
        T.lineWeights[sq + 8] = static_cast<int16_t>(Lb);
        T.knightWeights[sq] = static_cast<int16_t>(Xw + Lw);
        T.knightWeights[sq + 8] = static_cast<int16_t>(Xb + Lb);
    }
}

// Adds up, for every square, the knight weights of its knight targets, Black's from the slots 8
// higher. squareWeights must have filled T.knightWeights before this runs.
void addKnightRows(Context* ctx) {
    PreparedTables& T = ctx->prepared;
    for (int sq = 0; sq < 120; ++sq) {
        if (!onBoard(sq)) continue;
        int32_t w = 0, k = 0;
        // The mask uses 64-square numbering, so each bit is turned back into a 0x88 index; m &= m
        // - 1 clears the lowest bit.
        for (uint64_t m = knightMask[x88to64[sq]]; m; m &= m - 1) {
            const int t = x64to88[std::countr_zero(m)];
            w += T.knightWeights[t];
            k += T.knightWeights[t + 8];
        }
        addToRow(T, pstWN, sq, w);
        addToRow(T, pstBN, sq, k);
    }
}

// 17. A knight is worth the weights of the squares it attacks.
void knightRows(TableBuild& b) {
    // Without a knight on either side the rows stay as they are.
    if (b.wN + b.bN == 0) return;
    addKnightRows(b.ctx);
}

// 23. The rules of single squares.
void perSquarePass(TableBuild& b) {
    Context* ctx = b.ctx;
    PreparedTables& T = ctx->prepared;
    const PieceDesc* d = ctx->pieceDescs;
    const int32_t flags = *b.posFlags;
    const bool whiteRights = (flags & (pfWhiteShort | pfWhiteLong)) != 0;
    const bool blackRights = (flags & (pfBlackShort | pfBlackLong)) != 0;
    const bool anyRights = (flags & pfCastling) != 0;
    const int whiteKing = ctx->kings[white + 1]->square;
    const int blackKing = ctx->kings[black + 1]->square;
    const int32_t* passed = T.passedTable;

    // The pawn-advance unit in quarter points for each rank: 8 outside the endgame, otherwise an
    // edition value that is smaller with opposite bishops. It is scaled by the percentage before
    // use.
    int32_t advance = 8;
    if (ctx->endGameMode) advance = T.oppositeBishops ? sw.advanceOpposite : sw.advanceEndgame;
    advance = advance * ep.pawnAdvancePercent / 100;

    // True for squares from e1 up to, but not including, the limit on either wing. A limit that
    // does not lie beyond e1 on its own side switches that wing off.
    const auto whiteShutIn = [&](int sq) {
        return (b.whiteShortLimit > e1 && sq >= e1 && sq < b.whiteShortLimit) ||
               (b.whiteLongLimit < e1 && sq <= e1 && sq > b.whiteLongLimit);
    };
    const auto blackShutIn = [&](int sq) {
        return (b.blackShortLimit > e8 && sq >= e8 && sq < b.blackShortLimit) ||
               (b.blackLongLimit < e8 && sq <= e8 && sq > b.blackLongLimit);
    };

    for (int sq = 0; sq < 120; ++sq) {
        if (!onBoard(sq)) continue;
        const int r = rankOf(sq), f = fileOf(sq);
        const uint64_t bit = sqBit(sq);
        const bool wAtt = (T.whitePawnAttacks & bit) != 0;
        const bool bAtt = (T.blackPawnAttacks & bit) != 0;

        // 1. King centring.
        add(b, pstWK, sq, b.M * _kPosVal[sq - b.centreW + 119]);
        // The difference of two 0x88 squares lies between -119 and 119, so the added 119 turns it
        // into an index from 0 to 238.
        add(b, pstBK, sq, b.M * _kPosVal[sq - b.centreB + 119]);

        // 2. A pawn that guards a square of its own half blocks the pawn behind it.
        if (wAtt && r <= 3) add(b, pstWP, sq - 16, -3);
        // The attacked square is in Black's half and the penalty lands one rank nearer Black's own
        // side, on the square right behind it.
        if (bAtt && r >= 4) add(b, pstBP, sq + 16, -3);

        // 3. By rank.
        if (r == 0) {
            // The king pays too only once both castling rights are gone; while one is left, only
            // the minor pieces do.
            if (b.wR > 0 && whiteShutIn(sq)) {
                add(b, pstWN, sq, -sw.shutInMinor);
                add(b, pstWB, sq, -sw.shutInMinor);
                if (!whiteRights) add(b, pstWK, sq, -sw.shutInKing);
            }
            // A black pawn reaching the first rank is worth a queen there.
            T.pst[pstBP][sq] = static_cast<int16_t>(T.pst[pstBQ][sq] + d[bQueen].value);
        } else if (r == 7) {
            if (b.bR > 0 && blackShutIn(sq)) {
                add(b, pstBN, sq, -sw.shutInMinor);
                add(b, pstBB, sq, -sw.shutInMinor);
                if (!blackRights) add(b, pstBK, sq, -sw.shutInKing);
            }
            // An assignment, not an addition: it replaces what earlier steps put into the entry
            // and copies the queen entry as it stands at this moment. Queen bonuses that step 13
            // adds for this square come later and are not included.
            T.pst[pstWP][sq] = static_cast<int16_t>(T.pst[pstWQ][sq] + d[wQueen].value);
        } else {
            // 3.1 Pawn advance.
            if (r >= 2) add(b, pstWP, sq, ((r - 1) * advance) >> 2);
            // Both formulas count from the pawn's starting rank, which gets 0. With advance 8, a
            // black pawn on r = 2 gets (4 * 8) >> 2 = 8.
            if (r <= 5) add(b, pstBP, sq, ((6 - r) * advance) >> 2);

            // 3.2 A pawn that meets the enemy pawns.
            if (T.drawLevel == 0) {
                if (T.blackPawnZone & sqBit(sq + 16)) add(b, pstWP, sq, 3);
                if (T.whitePawnZone & sqBit(sq - 16)) add(b, pstBP, sq, 3);
            }

            // 3.3 A pawn that guards the castled king's wing.
            if (b.big) {
                // Three conditions must hold together: guarded by an own pawn, not attacked by an
                // enemy pawn, and no castling right left. The squares are a3, b3, a4 for a
                // reference on b1 and g3, h3, h4 for one on g1.
                if (wAtt && !bAtt && !whiteRights &&
                    (((sq == 0x20 || sq == 0x21 || sq == 0x30) && T.whiteKingRef == 0x01) ||
                     ((sq == 0x26 || sq == 0x27 || sq == 0x37) && T.whiteKingRef == 0x06)))
                    add(b, pstWP, sq, 5);
                if (bAtt && !wAtt && !blackRights &&
                    (((sq == 0x50 || sq == 0x51 || sq == 0x40) && T.blackKingRef == 0x71) ||
                     ((sq == 0x56 || sq == 0x57 || sq == 0x47) && T.blackKingRef == 0x76)))
                    add(b, pstBP, sq, 5);
            }

            // 3.4 Pawns on the colour of a single bishop.
            if (f >= 1 && f <= 6) {
                // Parity gives the square's colour, a1 being 0. With v = 4, a white pawn on the
                // colour of White's only bishop loses 4 and one on the other colour gains 4;
                // Black's pawns move by 1 the opposite way.
                const int colour = (r + f) & 1;
                const int32_t v = sw.singleBishop;
                if (b.wB == 1) {
                    add(b, pstWP, sq, colour == b.cW ? -v : v);
                    add(b, pstBP, sq, colour == b.cW ? 1 : -1);
                }
                if (b.bB == 1) {
                    add(b, pstBP, sq, colour == b.cB ? -v : v);
                    add(b, pstWP, sq, colour == b.cB ? 1 : -1);
                }
            }

            // 3.5 Rook on the seventh.
            if (r == 6 && rankOf(blackKing) == 7) add(b, pstWR, sq, 24);
            // The bonus depends on the enemy king still being on its back rank, so it vanishes
            // once that king has stepped up.
            if (r == 1 && rankOf(whiteKing) == 0) add(b, pstBR, sq, 24);

            // 3.6 White passed square.
            if (r >= T.whiteFiles[f + 1].passedLimit) {
                // The rule applies to every square from passedLimit on, occupied or not, so the
                // row also values a pawn that gets there later. File records are indexed by file
                // plus one.
                add(b, pstWP, sq, passed[r]);
                // Apart from its mirror below, this is the one write of the pass that goes outside
                // the piece-square rows. The bit is only set, never cleared here.
                if (r >= 3) ctx->whiteSide.squareFlags[sq] |= 8;
                if (T.whiteSafeAdvance & bit) add(b, pstWP, sq, arg32);
                if (f >= 2 && f <= 5) add(b, pstWP, sq, -sw.passedCentreFactor * arg04);
                // On the rook files an enemy pawn on the neighbouring file counts as well. The
                // deduction is a rounded share in 64ths: with passedBlocked = 15, a table value of
                // 100 loses (1500 + 32) >> 6 = 23.
                if (b.big && (hasPawn(ctx, black, f) || (f == 0 && hasPawn(ctx, black, 1)) ||
                              (f == 7 && hasPawn(ctx, black, 6))))
                    add(b, pstWP, sq, -((passed[r] * sw.passedBlocked + 32) >> 6));
                const int32_t e = (passed[r] * sw.passedGuard + 32) >> 6;
                // With a real pawn on the square the kings and the blocking pieces are adjusted;
                // on an empty one only the pawn's own entry is.
                if (isType(ctx, sq, wPawn)) {
                    for (int t = 0; t < 120; ++t) {
                        if (!onBoard(t)) continue;
                        const int rt = rankOf(t), ft = fileOf(t);
                        // The black king is too far off when the file gap exceeds the ranks the
                        // pawn has left, or when it is two or more ranks behind. For a pawn on d6,
                        // 7 - 5 = 2, so the a-file and h-file and ranks 1 to 4 get the penalty.
                        // While b.big holds, it is halved.
                        if (r >= 4 && (std::abs(ft - f) > 7 - r || rt - r <= -2)) {
                            add(b, pstBK, t, -(b.big ? arg112 / 2 : arg112));
                        } else if (rt > r && std::abs(ft - f) <= 1) {
                            // A king ahead of the pawn, on its file or a neighbouring one, is well
                            // placed: Black's to stop it and, when b.big is false, White's to
                            // escort it.
                            add(b, pstBK, t, e);
                            if (!b.big) add(b, pstWK, t, arg98);
                        }
                    }
                    // A black knight or bishop directly in front of the pawn earns the same share
                    // as a blocker.
                    add(b, pstBN, sq + 16, e);
                    add(b, pstBB, sq + 16, e);
                } else {
                    // A pawn arriving here would stand blocked by the black piece or pawn ahead,
                    // so the entry loses that share again.
                    const int ahead = typeAt(ctx, sq + 16);
                    if (ahead == bBishop || ahead == bKnight || ahead == bPawn)
                        add(b, pstWP, sq, -e);
                }
            }

            // 3.7 Black passed square.
            if (r <= T.blackFiles[f + 1].passedLimit) {
                // The mirror counts ranks from Black's side: r = 1 reads passed[6], just as
                // White's r = 6 does.
                add(b, pstBP, sq, passed[7 - r]);
                if (r <= 4) ctx->blackSide.squareFlags[sq] |= 8;
                if (T.blackSafeAdvance & bit) add(b, pstBP, sq, arg32);
                if (f >= 2 && f <= 5) add(b, pstBP, sq, -sw.passedCentreFactor * arg04);
                if (b.big && (hasPawn(ctx, white, f) || (f == 0 && hasPawn(ctx, white, 1)) ||
                              (f == 7 && hasPawn(ctx, white, 6))))
                    add(b, pstBP, sq, -((passed[7 - r] * sw.passedBlocked + 32) >> 6));
                const int32_t e = (passed[7 - r] * sw.passedGuard + 32) >> 6;
                if (isType(ctx, sq, bPawn)) {
                    for (int t = 0; t < 120; ++t) {
                        if (!onBoard(t)) continue;
                        const int rt = rankOf(t), ft = fileOf(t);
                        // A black pawn has r ranks left to go, so r takes the place of 7 - r and
                        // the king is behind when it is two or more ranks higher.
                        if (r <= 3 && (std::abs(ft - f) > r || rt - r >= 2)) {
                            add(b, pstWK, t, -(b.big ? arg112 / 2 : arg112));
                        } else if (rt < r && std::abs(ft - f) <= 1) {
                            add(b, pstWK, t, e);
                            if (!b.big) add(b, pstBK, t, arg98);
                        }
                    }
                    add(b, pstWN, sq - 16, e);
                    add(b, pstWB, sq - 16, e);
                } else {
                    const int ahead = typeAt(ctx, sq - 16);
                    if (ahead == wPawn || ahead == wKnight || ahead == wBishop)
                        add(b, pstBP, sq, -e);
                }
            }
        }

        // 4. Backward pawns.
        if (!(T.whiteSafeAdvance & bit) &&
            (hasPawn(ctx, white, f - 1) || hasPawn(ctx, white, f + 1)))
            add(b, pstWP, sq, -T.backwardPenalty[2][f]);
        // On the rook files this asks hasPawn about files -1 and 8, so it must accept both. The
        // first index of backwardPenalty is the colour plus one, 2 for White and 0 for Black.
        if (!(T.blackSafeAdvance & bit) &&
            (hasPawn(ctx, black, f - 1) || hasPawn(ctx, black, f + 1)))
            add(b, pstBP, sq, -T.backwardPenalty[0][f]);

        // 5. Black pawns side by side, and outposts in White's half.
        if (r <= 5) {
            // The bonus goes to the squares beside the pawn, not to its own; the file test keeps
            // both on the board. A pawn on d4 gives c4 and e4 32 while b.big holds, else 16.
            if (isType(ctx, sq, bPawn) && r <= 3 && f >= 1 && f <= 6) {
                const int32_t v = r <= 2 ? 32 : ((b.big && (f == 3 || f == 4)) ? 32 : 16);
                add(b, pstBP, sq - 1, v);
                add(b, pstBP, sq + 1, v);
            }
            // A white minor piece directly in front of a black pawn, outside the black attack
            // span, gets 19.
            if (isType(ctx, sq + 16, bPawn) && !(T.blackAttackSpan & bit) && f >= 1 && f <= 6) {
                add(b, pstWN, sq, 19);
                add(b, pstWB, sq, 19);
            }
            if (!(T.whiteAttackSpan & bit) && bAtt) {
                if (r <= 4) add(b, pstBN, sq, 13);
                // The bishop goes without its bonus when the guarding pawn stands on the centre
                // side of a wing square: for c4 that is a pawn on d5, for f4 one on e5.
                if (!((f <= 2 && (T.blackPawns & sqBit(sq + 17))) ||
                      (f >= 5 && (T.blackPawns & sqBit(sq + 15)))))
                    add(b, pstBB, sq, T.rich ? 13 : 27);
            }
        }

        // 6. The mirror: white pawns side by side, and outposts in Black's half.
        if (r >= 2) {
            if (isType(ctx, sq, wPawn) && r >= 4 && f >= 1 && f <= 6) {
                const int32_t v = r >= 5 ? 32 : ((b.big && (f == 3 || f == 4)) ? 32 : 16);
                add(b, pstWP, sq - 1, v);
                add(b, pstWP, sq + 1, v);
            }
            if (isType(ctx, sq - 16, wPawn) && !(T.whiteAttackSpan & bit) && f >= 1 && f <= 6) {
                add(b, pstBN, sq, 19);
                add(b, pstBB, sq, 19);
            }
            if (!(T.blackAttackSpan & bit) && wAtt) {
                if (r >= 3) add(b, pstWN, sq, 13);
                // Seen from White, sq - 15 is one file to the right and sq - 17 one to the left,
                // so again a guard on the centre side denies the bishop bonus.
                if (!((f <= 2 && (T.whitePawns & sqBit(sq - 15))) ||
                      (f >= 5 && (T.whitePawns & sqBit(sq - 17)))))
                    add(b, pstWB, sq, T.rich ? 13 : 27);
            }
        }

        // 7. A rook behind a passed pawn in the endgame.
        if (ctx->material < deepEndGame1Val) {
            // The rearmost pawn of the file must itself be passed. Every square behind it then
            // gets 2, so the rook need not stand right next to it.
            const PawnFileRecord& wr = T.whiteFiles[f + 1];
            if (wr.rearPawn <= 6 && wr.rearPawn >= wr.passedLimit && r < wr.rearPawn)
                add(b, pstWR, sq, 2);
            const PawnFileRecord& br = T.blackFiles[f + 1];
            if (br.rearPawn > 0 && br.rearPawn <= br.passedLimit && r > br.rearPawn)
                add(b, pstBR, sq, 2);
        }

        // 8. Knights on the rim.
        const int32_t rim = anyRights ? sw.rimCastling : sw.rimOther;
        if (r == 0 || r == 7) {
            add(b, pstWN, sq, -rim);
            add(b, pstBN, sq, -rim);
        }
        // Not an alternative to the rank test: a corner square pays twice, for example 2 * 17 = 34
        // without castling rights in the first edition.
        if (f == 0 || f == 7) {
            add(b, pstWN, sq, -rim);
            add(b, pstBN, sq, -rim);
        }

        // 9. Doubled pawns outside the middle game.
        if (!T.middlegame) {
            // The whole file is marked down, so each pawn on it pays: two doubled pawns at 7 cost
            // 14.
            if (ctx->whiteSide.pawnsOnFile[f + 1] >= 2) add(b, pstWP, sq, -sw.doubled);
            if (ctx->blackSide.pawnsOnFile[f + 1] >= 2) add(b, pstBP, sq, -sw.doubled);
        }

        // 10. Knights in the centre of a closed position.
        if (T.openFiles <= 2) {
            // d3, e3, c4 to f4, c5 to f5, d6 and e6; the list is its own vertical mirror, so both
            // colours share it.
            static constexpr int centre[] = {0x23, 0x24, 0x32, 0x33, 0x34, 0x35,
                                             0x42, 0x43, 0x44, 0x45, 0x53, 0x54};
            if (std::find(std::begin(centre), std::end(centre), sq) != std::end(centre)) {
                add(b, pstWN, sq, sw.knightCentre);
                add(b, pstBN, sq, sw.knightCentre);
            }
        }

        // 11. Pawns that support the centre.
        if (T.centreSquares & bit) {
            // These are the squares from which a pawn attacks this one. The additions are
            // unchecked, so centreSquares must keep clear of the edge files and ranks.
            add(b, pstWP, sq - 15, sw.centrePawn);
            add(b, pstWP, sq - 17, sw.centrePawn);
            add(b, pstBP, sq + 15, sw.centrePawn);
            add(b, pstBP, sq + 17, sw.centrePawn);
            const bool duo = kTavrel ? T.rich != 0 : T.openFiles == 0;
            if (duo) {
                // If this square and the one below it are both centre squares and a white pawn
                // stands below, the pawns that would support its advance gain more, and double
                // while White may still castle.
                if (T.centreSquares & T.whitePawns & sqBit(sq - 16)) {
                    const int32_t v = whiteRights ? 26 : 13;
                    add(b, pstWP, sq - 15, v);
                    add(b, pstWP, sq - 17, v);
                }
                if (T.centreSquares & T.blackPawns & sqBit(sq + 16)) {
                    const int32_t v = blackRights ? 26 : 13;
                    add(b, pstBP, sq + 15, v);
                    add(b, pstBP, sq + 17, v);
                }
            }
        }

        // 12. Attack on the white king: pawn storms, the shield, enemy pieces near the king.
        const int32_t v = b.big && !T.rich ? sw.stormBig : sw.stormOther;
        if (T.whiteKingRef != noSquare && T.queensOn &&
            _kPosVal[(T.whiteKingRef - sq) + 119] >= 2) {
            const int ref = T.whiteKingRef;
            const int dist = distanceOf(sq, ref);
            if (ctx->endGameMode == 0 && dist <= 2) {
                if (r >= rankOf(ref)) {
                    // A black pawn on sq + 15 attacks this square and faces sq - 1. With the
                    // reference on g1 and this square g2, a black pawn on f3 gets v if a white
                    // pawn is on f2, otherwise stormOpen. At distance 2 a facing pawn makes it 0.
                    if (f >= 1) {
                        const int32_t s =
                            !isType(ctx, sq - 1, wPawn) ? sw.stormOpen : (dist == 2 ? 0 : v);
                        addOnBoard(b, pstBP, sq + 15, s);
                    }
                    // The other diagonal is skipped if a black pawn already stands on the first
                    // one. It is also skipped one file left of the reference, where sq + 17 would
                    // fall on the reference's own file, unless that is the h-file.
                    if (!isType(ctx, sq + 15, bPawn) && f != 7 &&
                        (((ref - sq) & 7) != 1 || f == 6)) {
                        const int32_t s =
                            !isType(ctx, sq + 1, wPawn) ? sw.stormOpen : (dist == 2 ? 0 : v);
                        addOnBoard(b, pstBP, sq + 17, s);
                    }
                }
                if (sq >= 0x10) {
                    if (dist == 2 && !bAtt) add(b, pstWP, sq, arg58);
                    // A white pawn on either square behind guards this one; it earns the shield
                    // bonus only where no black pawn attacks it. The 0x11 bound keeps sq - 17 from
                    // going negative.
                    if (sq >= 0x11 && !(T.blackPawnAttacks & sqBit(sq - 17)))
                        addOnBoard(b, pstWP, sq - 17, arg58);
                    if (!(T.blackPawnAttacks & sqBit(sq - 15)))
                        addOnBoard(b, pstWP, sq - 15, arg58);
                }
            }
            // The test works on the 0x88 difference, so files six or seven apart pass it too.
            if (((ref - sq) & 7) < 3 || ((sq - ref) & 7) <= 2) {
                // This lies outside the endGameMode test, so the bonus also applies in the endgame
                // as long as queens are on.
                add(b, pstBQ, sq, arg84);
                add(b, pstBR, sq, arg84);
                add(b, pstBN, sq, arg84);
                add(b, pstBB, sq, arg84);
            }
        }

        // 13. Attack on the black king, the mirror.
        if (T.blackKingRef != noSquare && T.queensOn &&
            _kPosVal[(sq - T.blackKingRef) + 119] >= 2) {
            // The table index above takes the difference the other way round than for White, so
            // squares in front of either king give negative differences.
            const int ref = T.blackKingRef;
            const int dist = distanceOf(sq, ref);
            if (ctx->endGameMode == 0 && dist <= 2) {
                if (r <= rankOf(ref)) {
                    if (f >= 1) {
                        const int32_t s =
                            !isType(ctx, sq - 1, bPawn) ? sw.stormOpen : (dist == 2 ? 0 : v);
                        addOnBoard(b, pstWP, sq - 17, s);
                    }
                    // The same exclusions as for White: sq - 15 lies one file to the right, like
                    // sq + 17 there.
                    if (!isType(ctx, sq - 17, wPawn) && f != 7 &&
                        (((ref - sq) & 7) != 1 || f == 6)) {
                        const int32_t s =
                            !isType(ctx, sq + 1, bPawn) ? sw.stormOpen : (dist == 2 ? 0 : v);
                        addOnBoard(b, pstWP, sq - 15, s);
                    }
                }
                if (r < 7) {
                    if (dist == 2 && !wAtt) add(b, pstBP, sq, arg58);
                    // The 0x66 bound keeps sq + 17 at or below 0x77, the last square of the board.
                    if (sq <= 0x66 && !(T.whitePawnAttacks & sqBit(sq + 17)))
                        addOnBoard(b, pstBP, sq + 17, arg58);
                    if (!(T.whitePawnAttacks & sqBit(sq + 15)))
                        addOnBoard(b, pstBP, sq + 15, arg58);
                }
            }
            if (((ref - sq) & 7) < 3 || ((sq - ref) & 7) <= 2) {
                add(b, pstWQ, sq, arg84);
                add(b, pstWR, sq, arg84);
                add(b, pstWN, sq, arg84);
                add(b, pstWB, sq, arg84);
            }
        }
    }
}

}  // namespace qv
