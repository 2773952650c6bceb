// The square weights, the knight rows and the per-square pass, each run on a set-up position after
// the steps before it. Where a rule adds to rows that other rules of the same pass also touch, the
// test looks at what the pass changes on squares no other rule reaches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bitboard.h"
#include "board.h"
#include "edition.h"
#include "game.h"
#include "interface.h"
#include "keys.h"
#include "maketables.h"
#include "position.h"
#include "prepare.h"
#include "prepared.h"
#include "table_fixture.h"

namespace qv {
namespace {

class SquareWeights : public TableFixture {
protected:
    // What step n adds to every row, after steps 1 to n - 1.
    struct Diff {
        int16_t d[12][120];
        int operator()(int row, const char* name) const { return d[row][sq(name)]; }
    };
    Diff stepDiff(const char* fen, int n, TableBuild* out = nullptr) {
        TableBuild b = build(fen, n - 1);
        Diff before;
        std::memcpy(before.d, T().pst, sizeof before.d);
        runTableSteps(b, n, n);
        Diff diff;
        for (int r = 0; r < 12; ++r)
            for (int s = 0; s < 120; ++s) diff.d[r][s] = T().pst[r][s] - before.d[r][s];
        if (out) *out = b;
        return diff;
    }

    int lw(const char* n) { return T().lineWeights[sq(n)]; }
    int lb(const char* n) { return T().lineWeights[sq(n) + 8]; }
    int xw(const char* n) { return T().knightWeights[sq(n)] - lw(n); }
    int xb(const char* n) { return T().knightWeights[sq(n) + 8] - lb(n); }
};

TEST_F(SquareWeights, EnemyPawnsLowerTheWeightsOutsideClosePositions) {
    // No queen, so the position is not close: a4 = 6, base 6, knight extra 1. d5 is attacked by
    // c4 and e6, b5 by c4 alone. The kings are far away and their zones are off (little material);
    // with only two open files the endgame mode does not make every square an own-camp square.
    build("4k3/p7/4p3/8/1pP5/8/6PP/4K3 w - -", 16);
    ASSERT_EQ(T().openFiles, 2);
    EXPECT_EQ(lw("d5"), 1);
    EXPECT_EQ(lb("d5"), 1);
    EXPECT_EQ(xw("d5"), 0);
    EXPECT_EQ(xb("d5"), 0);
    EXPECT_EQ(lw("b5"), 6);
    EXPECT_EQ(xw("b5"), 1);
    EXPECT_EQ(lb("b5"), 1);
    EXPECT_EQ(xb("b5"), 0);
    // h5 is in Black's own camp.
    EXPECT_EQ(lw("h5"), 6);
    EXPECT_EQ(xw("h5"), 1);
    EXPECT_EQ(lb("h5"), arg10);
    EXPECT_EQ(xb("h5"), kTavrel ? 2 : 1);
    // White's own camp: b3 keeps arg10; a3, attacked by b4, would fall below zero and stays 0.
    EXPECT_EQ(lw("b3"), arg10);
    EXPECT_EQ(xw("b3"), kTavrel ? 2 : 1);
    EXPECT_EQ(lw("a3"), 0);
    EXPECT_EQ(xw("a3"), 0);
    EXPECT_EQ(lw("c3"), 1);
    EXPECT_EQ(lw("d3"), 6);
}

TEST_F(SquareWeights, ClosePositionsKeepTheirWeights) {
    // Queens on and pawnSpread 2: no square loses weight to enemy pawns.
    build("q3k3/8/4p3/8/2P5/8/8/Q3K3 w - -", 16);
    const int a4 = kTavrel ? 5 : 4;
    EXPECT_EQ(lw("d5"), a4);
    EXPECT_EQ(lb("d5"), a4);
    EXPECT_EQ(xw("d5"), 7 - a4);
    EXPECT_EQ(xb("d5"), 7 - a4);
    // The enemy queen's square weighs 5 more.
    EXPECT_EQ(lw("a8"), a4 + 5);
    EXPECT_EQ(lb("a1"), a4 + 5);
}

TEST_F(SquareWeights, KingZone) {
    // Queens and rooks on, a middle game with every square close (no pawns): base 4 and extra 3
    // (5 and 2). The white king stands on g1 with no right left, so its reference is g1.
    TableBuild b = build("r5k1/8/8/8/8/8/8/3QR1Kq w - -", 16);
    ASSERT_EQ(T().whiteKingRef, sq("g1"));
    ASSERT_EQ(T().middlegame, 1);
    const int base = kTavrel ? 5 : 4, extra = 7 - base;
    // The king's own square, undefended: (29, 37) on top of the base.
    EXPECT_EQ(lb("g1"), base + 37);
    EXPECT_EQ(xb("g1"), extra + 29);
    // h1 holds the black queen: guarded by the king alone; the queen on h1 itself is no piece in
    // front of the square, and the queen adds 5 to White's weight there, not to Black's.
    EXPECT_EQ(lb("h1"), base + (kTavrel ? 15 : 13));
    EXPECT_EQ(xb("h1"), extra + (kTavrel ? 41 : 38));
    // f1 is guarded by the rook on e1: (6, 6).
    EXPECT_EQ(lb("f1"), base + 6);
    EXPECT_EQ(xb("f1"), extra + 6);
    // Three squares away the zone ends.
    EXPECT_EQ(lb("d2"), base);
    (void)b;
}

TEST_F(SquareWeights, SquaresAttackedByAnOwnPawnAreOutsideTheKingZone) {
    // The white king on g3 is covered by the f2 pawn: the king square gets no zone weight. h3 is
    // next to the king and unguarded by pawns.
    build("r5k1/8/8/8/8/6K1/5P2/3QR2q w - -", 16);
    const int base = kTavrel ? 5 : 4, extra = 7 - base;
    ASSERT_EQ(T().whiteKingRef, sq("g3"));
    EXPECT_EQ(lb("g3"), base);
    EXPECT_EQ(xb("g3"), extra);
    EXPECT_GT(lb("h3"), base);
}

TEST_F(SquareWeights, KnightRowsSumTheWeightsOfTheTargets) {
    build("4k3/8/8/8/8/8/8/1N2K3 w - -", 17);
    const int corner = T().knightWeights[sq("b3")] + T().knightWeights[sq("c2")];
    EXPECT_EQ(T().pst[pstWN][sq("a1")], corner);
    const int blackCorner = T().knightWeights[sq("b3") + 8] + T().knightWeights[sq("c2") + 8];
    EXPECT_EQ(T().pst[pstBN][sq("a1")], blackCorner);
    // Without knights the rows stay empty.
    build("4k3/8/8/8/8/8/8/1B2K3 w - -", 17);
    EXPECT_EQ(T().pst[pstWN][sq("a1")], 0);
}

TEST_F(SquareWeights, PassedPawnOnTheSixthRank) {
    // A passed white pawn on d6, knights only, no queens: the black king row loses arg112 more
    // than two files away or two ranks behind, and gains e on c7 to e8; the white king row gains
    // arg98 there.
    TableBuild b;
    const Diff d = stepDiff("n3k3/8/3P4/8/8/8/8/N3K3 w - -", 23, &b);
    const int e = kTavrel ? (98 * 27 + 32) >> 6 : (98 * 25 + 32) >> 6;
    for (int t = 0; t < 120; ++t) {
        if (!onBoard(t)) continue;
        const int rt = t >> 4, ft = t & 7;
        const int centring = b.M * _kPosVal[t - b.centreB + 119];
        const int whiteCentring = b.M * _kPosVal[t - b.centreW + 119];
        int black = 0, white = 0;
        if (std::abs(ft - 3) > 2 || rt - 5 <= -2) {
            black = -arg112;
        } else if (rt > 5 && std::abs(ft - 3) <= 1) {
            black = e;
            white = arg98;
        }
        EXPECT_EQ(d.d[pstBK][t] - centring, black) << t;
        EXPECT_EQ(d.d[pstWK][t] - whiteCentring, white) << t;
    }
    // Black's blockaders in front of the pawn gain e, and 19 for the square the pawn cannot
    // attack.
    EXPECT_EQ(d(pstBB, "d7"), e + 19);
    EXPECT_EQ(d(pstBN, "d7"), e + 19);
    // Passed squares from the fourth rank on are flagged: on the d-file from the pawn on, on a
    // file without pawns from the fourth rank.
    const uint8_t* flags = orgContext.whiteSide.squareFlags;
    EXPECT_NE(flags[sq("d6")] & 8, 0);
    EXPECT_NE(flags[sq("d7")] & 8, 0);
    EXPECT_EQ(flags[sq("d4")] & 8, 0);
    EXPECT_NE(flags[sq("a4")] & 8, 0);
    EXPECT_EQ(flags[sq("a3")] & 8, 0);
}

TEST_F(SquareWeights, KnightCentreBonusNeedsAClosedPosition) {
    // Two open files (d, e) give the bonus, three do not. No other rule of the pass reaches the
    // knight rows on d4 and e5 here.
    const int bonus = kTavrel ? 18 : 17;
    Diff d = stepDiff("4k3/8/8/8/8/8/PPP2PPP/4K3 w - -", 23);
    EXPECT_EQ(d(pstWN, "d4"), bonus);
    EXPECT_EQ(d(pstBN, "e5"), bonus);
    d = stepDiff("4k3/8/8/8/8/8/PPP3PP/4K3 w - -", 23);
    EXPECT_EQ(d(pstWN, "d4"), 0);
    EXPECT_EQ(d(pstBN, "e5"), 0);
}

TEST_F(SquareWeights, KingAttackFileTestWorksOnTheDifference) {
    // White king on b2 with queens on: reference b1. h1 and h2 lie six files away yet pass the
    // file-difference test; e1 fails it.
    TableBuild b;
    const Diff d = stepDiff("r5k1/8/8/8/8/8/1K6/3QR2q w - -", 23, &b);
    ASSERT_EQ(T().whiteKingRef, sq("b1"));
    for (const char* n : {"h1", "h2", "a1", "b1", "c1", "b2"}) {
        EXPECT_EQ(d(pstBQ, n), arg84) << n;
        EXPECT_EQ(d(pstBR, n), arg84) << n;
    }
    EXPECT_EQ(d(pstBQ, "e1"), 0);
    EXPECT_EQ(d(pstBQ, "e4"), 0);
}

TEST_F(SquareWeights, PawnStormRowsStayOnTheBoard) {
    // Kings on the far ranks with queens on, outside the endgame mode: the storm squares beyond the
    // eighth rank (white king) and below the first (black king) are skipped. Nothing past the rows
    // changes, and no off-board entry of any row is written.
    build("2RQ1K2/8/8/8/8/8/8/q2rk3 w - -", 23);
    ASSERT_EQ(orgContext.endGameMode, 0);
    ASSERT_EQ(T().whiteKingRef, sq("f8"));
    ASSERT_EQ(T().blackKingRef, sq("e1"));
    EXPECT_EQ(T().occupied, orgPosition.allPieces);
    EXPECT_EQ(T().whitePawns, 0u);
    for (int r = 0; r < 12; ++r)
        for (int s = 0; s < 120; ++s)
            if (!onBoard(s)) {
                EXPECT_EQ(T().pst[r][s], 0) << r << " " << s;
            }
}

// The pawn rows of a position without pawns, row by row from the rules: pawn advance, the single
// bishops, the passed squares of both sides (every square is passed), and the promotion squares,
// which take the queen's entry and value. No king reference is set, so no king-attack rule runs.
TEST_F(SquareWeights, PawnRowsWithoutPawns) {
    struct Case {
        const char* fen;
        int advance[2];  // the pawn-advance step by edition
    };
    const Case cases[] = {
        {"4k3/8/8/8/8/8/8/2B1K3 w - -", {18, 16}},    // endgame mode
        {"2b1k3/8/8/8/8/8/8/B3K3 w - -", {9, 8}},     // endgame mode, opposite bishops
        {"4k3/8/8/8/8/8/8/2BQK3 w - -", {8, 8}},      // queen and bishop: no endgame mode
        {"2n1k3/8/8/8/8/8/8/1N2K3 w - -", {18, 16}},  // knights: no bishop terms
    };
    const int single = kTavrel ? 3 : 4, centreFile = kTavrel ? 1 : 2, guard = kTavrel ? 27 : 25;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fen);
        TableBuild b;
        const Diff d = stepDiff(c.fen, 23, &b);
        ASSERT_EQ(T().whiteKingRef, noSquare);
        ASSERT_EQ(T().blackKingRef, noSquare);
        ASSERT_FALSE(b.big);
        const int adv = c.advance[kEdition] * ep.pawnAdvancePercent / 100;
        const int32_t* passed = T().passedTable;
        for (int s = 0; s < 120; ++s) {
            if (!onBoard(s)) continue;
            const int r = s >> 4, f = s & 7, colour = (r + f) & 1;
            if (r == 0) {
                EXPECT_EQ(d.d[pstWP][s], 0) << s;
                EXPECT_EQ(T().pst[pstBP][s],
                          T().pst[pstBQ][s] + orgContext.pieceDescs[bQueen].value)
                    << s;
                continue;
            }
            if (r == 7) {
                EXPECT_EQ(d.d[pstBP][s], 0) << s;
                EXPECT_EQ(T().pst[pstWP][s],
                          T().pst[pstWQ][s] + orgContext.pieceDescs[wQueen].value)
                    << s;
                continue;
            }
            int w = passed[r], k = passed[7 - r];
            if (r >= 2) w += ((r - 1) * adv) >> 2;
            if (r <= 5) k += ((6 - r) * adv) >> 2;
            if (f >= 2 && f <= 5) {
                w -= centreFile * arg04;
                k -= centreFile * arg04;
            }
            if (f >= 1 && f <= 6) {
                if (b.wB == 1) {
                    w += colour == b.cW ? -single : single;
                    k += colour == b.cW ? 1 : -1;
                }
                if (b.bB == 1) {
                    k += colour == b.cB ? -single : single;
                    w += colour == b.cB ? 1 : -1;
                }
            }
            // A passed square with a minor piece of the other side in front of it.
            const int ahead = typeAt(&orgContext, s + 16), behind = typeAt(&orgContext, s - 16);
            if (ahead == bBishop || ahead == bKnight) w -= (passed[r] * guard + 32) >> 6;
            if (behind == wBishop || behind == wKnight) k -= (passed[7 - r] * guard + 32) >> 6;
            EXPECT_EQ(d.d[pstWP][s], w) << s;
            EXPECT_EQ(d.d[pstBP][s], k) << s;
            EXPECT_EQ(orgContext.whiteSide.squareFlags[s] & 8, r >= 3 ? 8 : 0) << s;
            EXPECT_EQ(orgContext.blackSide.squareFlags[s] & 8, r <= 4 ? 8 : 0) << s;
        }
    }
}

// A rook that its own king shuts in: the knight and bishop rows lose on the squares from e1 (e8)
// to the rook, and the king row too once no castling right is left.
TEST_F(SquareWeights, ShutInRooks) {
    struct Case {
        const char* fen;
        int colour;
        std::vector<const char*> shut;
        bool kingPenalty;
    };
    const Case cases[] = {
        {"4k3/8/8/8/8/8/7P/6KR w - -", white, {"e1", "f1", "g1"}, true},
        {"4k3/8/8/8/8/8/7P/4K2R w K -", white, {"e1", "f1", "g1"}, false},
        {"4k3/8/8/8/8/8/8/6KR w - -", white, {}, false},  // no pawn on the rook's file
        {"4k3/8/8/8/8/8/P7/RK6 w - -", white, {"b1", "c1", "d1", "e1"}, true},
        {"rk6/p7/8/8/8/8/8/4K3 b - -", black, {"b8", "c8", "d8", "e8"}, true},
        {"4k2r/7p/8/8/8/8/8/4K3 b k -", black, {"e8", "f8", "g8"}, false},
    };
    const int minor = kTavrel ? 14 : 12, king = kTavrel ? 100 : 70;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fen);
        TableBuild b;
        const Diff d = stepDiff(c.fen, 23, &b);
        const int rank = c.colour > 0 ? 0 : 7;
        const int bishopRow = c.colour > 0 ? pstWB : pstBB;
        const int kingRow = c.colour > 0 ? pstWK : pstBK;
        const int centre = c.colour > 0 ? b.centreW : b.centreB;
        for (int f = 0; f < 8; ++f) {
            const int s = 16 * rank + f;
            const std::string name{char('a' + f), char('1' + rank)};
            const bool shut = std::find(c.shut.begin(), c.shut.end(), name) != c.shut.end();
            EXPECT_EQ(d.d[bishopRow][s], shut ? -minor : 0) << name;
            EXPECT_EQ(d.d[kingRow][s] - b.M * _kPosVal[s - centre + 119],
                      shut && c.kingPenalty ? -king : 0)
                << name;
            // The other side's rows on its own back rank stay untouched.
            EXPECT_EQ(d.d[c.colour > 0 ? pstBB : pstWB][s ^ 0x70], 0) << name;
        }
    }
}

// Pawn duos, squares in front of an enemy pawn, and squares that only an enemy pawn attacks.
TEST_F(SquareWeights, OutpostsAndPawnNeighbours) {
    struct Case {
        const char* fen;
        int row;
        const char* square;
        int want;  // -1: e of the passed pawn in front of it is added
    };
    const int eWhite = (passedBonus1a[4] * (kTavrel ? 27 : 25) + 32) >> 6;  // white pawn e5
    const int eBlack = (passedBonus1a[4] * (kTavrel ? 27 : 25) + 32) >> 6;  // black pawn d4
    const Case cases[] = {
        // The white pawn e5 alone: it attacks d6 and f6, which no black pawn can contest. The
        // bishop gets nothing on f6, which lies on the pawn's own diagonal toward the h-file.
        {"4k3/8/8/4P3/8/8/8/4K3 w - -", pstWN, "d6", 13},
        {"4k3/8/8/4P3/8/8/8/4K3 w - -", pstWN, "f6", 13},
        {"4k3/8/8/4P3/8/8/8/4K3 w - -", pstWB, "d6", 27},
        {"4k3/8/8/4P3/8/8/8/4K3 w - -", pstWB, "f6", 0},
        // The square in front of it, which the pawn cannot attack: 19 for the black minor pieces
        // besides e of the passed pawn.
        {"4k3/8/8/4P3/8/8/8/4K3 w - -", pstBN, "e6", 19 + eWhite},
        {"4k3/8/8/4P3/8/8/8/4K3 w - -", pstBB, "e6", 19 + eWhite},
        // The mirror with a black pawn on d4: the c-file exception now.
        {"4k3/8/8/8/3p4/8/8/4K3 w - -", pstBN, "c3", 13},
        {"4k3/8/8/8/3p4/8/8/4K3 w - -", pstBN, "e3", 13},
        {"4k3/8/8/8/3p4/8/8/4K3 w - -", pstBB, "c3", 0},
        {"4k3/8/8/8/3p4/8/8/4K3 w - -", pstBB, "e3", 27},
        {"4k3/8/8/8/3p4/8/8/4K3 w - -", pstWN, "d3", 19 + eBlack},
        {"4k3/8/8/8/3p4/8/8/4K3 w - -", pstWB, "d3", 19 + eBlack},
        // The knight term stops short of the pawns' home half; the bishop exception on the
        // f-to-h side reads the pawn below and to the left (above and to the right for White).
        {"4k3/3p4/8/8/8/8/8/4K3 w - -", pstBN, "c6", 0},
        {"4k3/3p4/8/8/8/8/8/4K3 w - -", pstBB, "e6", 27},
        {"4k3/8/8/8/5p2/8/8/4K3 w - -", pstBB, "g3", 0},
        {"4k3/8/8/8/5p2/8/8/4K3 w - -", pstBB, "e3", 27},
        {"4k3/8/8/8/8/8/3P4/4K3 w - -", pstWN, "c3", 0},
        {"4k3/8/8/8/8/8/3P4/4K3 w - -", pstWB, "e3", 27},
        {"4k3/8/8/8/2P5/8/8/4K3 w - -", pstWB, "b5", 0},
        {"4k3/8/8/8/2P5/8/8/4K3 w - -", pstWB, "d5", 27},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fen) + " " + c.square);
        build(c.fen, 2);
        ASSERT_EQ(T().middlegame, 0);
        const Diff d = stepDiff(c.fen, 23);
        ASSERT_EQ(T().passedTable, passedBonus1a);
        EXPECT_EQ(d(c.row, c.square), c.want);
    }
}

// Sub-steps 12 and 13 alone: step 23 run once with and once without one king's reference.
class KingAttack : public SquareWeights {
protected:
    Diff attackOn(const char* fen, int colour, TableBuild* out) {
        TableBuild b = build(fen, 22);
        int16_t before[12][120];
        std::memcpy(before, T().pst, sizeof before);
        runTableSteps(b, 23, 23);
        Diff full;
        std::memcpy(full.d, T().pst, sizeof full.d);
        std::memcpy(T().pst, before, sizeof before);
        (colour > 0 ? T().whiteKingRef : T().blackKingRef) = noSquare;
        runTableSteps(b, 23, 23);
        Diff diff;
        for (int r = 0; r < 12; ++r)
            for (int s = 0; s < 120; ++s) diff.d[r][s] = full.d[r][s] - T().pst[r][s];
        *out = b;
        return diff;
    }

    using Want = std::map<std::string, int>;
    void expectRows(const Diff& d, const std::map<int, Want>& want) {
        for (int r = 0; r < 12; ++r) {
            for (int s = 0; s < 120; ++s) {
                const std::string name{char('a' + (s & 7)), char('1' + (s >> 4))};
                int w = 0;
                if (auto row = want.find(r); row != want.end() && onBoard(s))
                    if (auto e = row->second.find(name); e != row->second.end()) w = e->second;
                EXPECT_EQ(d.d[r][s], w) << "row " << r << " " << (onBoard(s) ? name : "off");
            }
        }
    }

    // Castled kings on g1 and g8 with the h-pawns moved, queens on, little material besides:
    // big, not rich, outside the endgame mode.
    static constexpr const char* fen = "r1bq2k1/5pp1/7p/8/8/7P/5PP1/R1BQ2K1 w - -";
};

TEST_F(KingAttack, OnTheWhiteKing) {
    TableBuild b;
    const Diff d = attackOn(fen, white, &b);
    ASSERT_EQ(orgContext.endGameMode, 0);
    ASSERT_TRUE(b.big);
    ASSERT_EQ(T().rich, 0);
    const int S = kTavrel ? 12 : 10, v = kTavrel ? 53 : 55, A = arg58;
    // Storm squares in front of the king (the black pawn row): 10 where the white pawn on the
    // side is missing, v in front of a pawn next to the king, 0 two squares off.
    const Want storm = {{"d2", S}, {"e2", S}, {"f2", 2 * S}, {"g2", S}, {"h2", S},
                        {"d3", S}, {"e3", S}, {"f3", v},     {"g3", v}, {"h3", S},
                        {"d4", S}, {"e4", S}, {"f4", 2 * S}, {"g4", S}, {"h4", 0}};
    // The shield (the white pawn row), and the +5 of g3 and h3 that a pawn guards.
    const Want shield = {{"d1", A}, {"e1", A},     {"f1", 2 * A}, {"g1", 2 * A}, {"h1", A},
                         {"d2", A}, {"e2", 2 * A}, {"f2", 2 * A}, {"g2", 2 * A}, {"h2", A},
                         {"e3", A}, {"f3", A},     {"g3", A + 5}, {"h3", A + 5}};
    // Files e to h pass the file test; each file up to where the centre weight falls below 2.
    Want pieces;
    for (const char* n :
         {"e1", "e2", "e3", "e4", "e5", "f1", "f2", "f3", "f4", "f5", "f6", "g1", "g2",
          "g3", "g4", "g5", "g6", "g7", "h1", "h2", "h3", "h4", "h5", "h6", "h7"})
        pieces[n] = arg84;
    expectRows(d, {{pstBP, storm},
                   {pstWP, shield},
                   {pstBQ, pieces},
                   {pstBR, pieces},
                   {pstBN, pieces},
                   {pstBB, pieces}});
}

TEST_F(KingAttack, OnTheBlackKing) {
    TableBuild b;
    const Diff d = attackOn(fen, black, &b);
    const int S = kTavrel ? 12 : 10, v = kTavrel ? 53 : 55, A = arg58;
    const Want storm = {{"d7", S}, {"e7", S}, {"f7", 2 * S}, {"g7", S}, {"h7", S},
                        {"d6", S}, {"e6", S}, {"f6", v},     {"g6", v}, {"h6", S},
                        {"d5", S}, {"e5", S}, {"f5", 2 * S}, {"g5", S}, {"h5", 0}};
    const Want shield = {{"d8", A}, {"e8", A},     {"f8", 2 * A}, {"g8", 2 * A}, {"h8", A},
                         {"d7", A}, {"e7", 2 * A}, {"f7", 2 * A}, {"g7", 2 * A}, {"h7", A},
                         {"e6", A}, {"f6", A},     {"g6", A + 5}, {"h6", A + 5}};
    // The centre weight is read with the difference the other way round, so the region leans one
    // file toward the a-side, and a7 and a8 pass the file test (0 - 6 & 7 = 2).
    Want pieces;
    for (const char* n :
         {"a7", "a8", "e3", "e4", "e5", "e6", "e7", "e8", "f2", "f3", "f4", "f5", "f6", "f7",
          "f8", "g2", "g3", "g4", "g5", "g6", "g7", "g8", "h3", "h4", "h5", "h6", "h7", "h8"})
        pieces[n] = arg84;
    expectRows(d, {{pstWP, storm},
                   {pstBP, shield},
                   {pstWQ, pieces},
                   {pstWR, pieces},
                   {pstWN, pieces},
                   {pstWB, pieces}});
}

}  // namespace
}  // namespace qv
