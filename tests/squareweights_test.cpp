// The square weights, the knight rows and the per-square pass, each run on a set-up position after
// the steps before it. Where a rule adds to rows that other rules of the same pass also touch, the
// test looks at what the pass changes on squares no other rule reaches.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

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

namespace qv {
namespace {

int sq(const char* name) {
    return (name[1] - '1') * 16 + (name[0] - 'a');
}

class SquareWeights : public ::testing::Test {
protected:
    static void SetUpTestSuite() { initEngine(1 << 20, 0); }
    void SetUp() override { ep = defaultEP; }
    void TearDown() override { ep = defaultEP; }

    TableBuild build(const char* fen, int last) {
        EXPECT_EQ(setupPosition(fen), 0) << fen;
        EXPECT_EQ(orgPosition.setup(gc, 0), 0) << fen;
        initAllPrepare(&orgContext);
        std::memset(&orgContext.prepared, 0, sizeof orgContext.prepared);
        orgContext.prepared.occupied = orgPosition.allPieces;
        flags = orgPosition.posFlags;
        TableBuild b = beginTables(&orgContext, flags, 0);
        runTableSteps(b, 1, last);
        return b;
    }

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

    PreparedTables& T() { return orgContext.prepared; }
    int lw(const char* n) { return T().lineWeights[sq(n)]; }
    int lb(const char* n) { return T().lineWeights[sq(n) + 8]; }
    int xw(const char* n) { return T().knightWeights[sq(n)] - lw(n); }
    int xb(const char* n) { return T().knightWeights[sq(n) + 8] - lb(n); }
    int32_t flags = 0;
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

}  // namespace
}  // namespace qv
