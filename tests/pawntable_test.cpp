// The pawn-table builder, the line sweep and the pin pass, each run on a set-up position after the
// table-builder steps it depends on.
#include <gtest/gtest.h>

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

uint64_t bits(std::initializer_list<const char*> names) {
    uint64_t b = 0;
    for (const char* n : names) b |= sqBit(sq(n));
    return b;
}

class PawnTable : public TableFixture {};

TEST_F(PawnTable, WithoutPawnsEverythingKeepsItsStartValue) {
    build("4k3/8/8/8/8/8/8/R2QK3 w - -", 5);
    for (int i = 0; i < 10; ++i) {
        const PawnFileRecord& w = T().whiteFiles[i];
        const PawnFileRecord& b = T().blackFiles[i];
        EXPECT_EQ(w.rearPawn, 7);
        EXPECT_EQ(w.frontPawn, 0);
        EXPECT_EQ(w.passedLimit, 0);
        EXPECT_EQ(w.enemyLimit, 7);
        EXPECT_EQ(b.rearPawn, 0);
        EXPECT_EQ(b.frontPawn, 7);
        EXPECT_EQ(b.passedLimit, 7);
        EXPECT_EQ(b.enemyLimit, 0);
    }
    EXPECT_EQ(T().pawnSpread, -9);
    EXPECT_EQ(T().highestWhitePawn, 0);
    EXPECT_EQ(T().lowestBlackPawn, 7);
    for (uint64_t set : {T().whitePawns, T().blackPawns, T().whitePawnAttacks, T().blackPawnAttacks,
                         T().whitePawnZone, T().blackPawnZone, T().whiteAttackSpan,
                         T().blackAttackSpan, T().whiteSafeAdvance, T().blackSafeAdvance})
        EXPECT_EQ(set, 0u);
    for (int i = 0; i < 128; ++i) {
        EXPECT_EQ(orgContext.whiteSide.pawnTable[i], 0);
        EXPECT_EQ(orgContext.blackSide.pawnTable[i], 0);
    }
    EXPECT_EQ(T().rookOpenFileBonus, 0);  // eight open files
    EXPECT_EQ(T().whitePieces, bits({"a1", "d1"}));
    EXPECT_EQ(T().blackPieces, 0u);
    EXPECT_EQ(T().pinTargets, bits({"a1", "d1", "e1", "e8"}));
    EXPECT_EQ(T().sliders, bits({"a1", "d1", "e1", "e8"}));
    // A queen is on the board but the material is below the endgame threshold.
    EXPECT_EQ(T().centreSquares, 0u);
}

TEST_F(PawnTable, CentreSquaresNeedAQueenAndMuchMaterial) {
    build("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -", 5);
    EXPECT_EQ(T().centreSquares, bits({"d4", "e4", "d5", "e5"}));
    build("rnb1kbnr/pppppppp/8/8/8/8/PPPPPPPP/RNB1KBNR w KQkq -", 5);
    EXPECT_EQ(T().centreSquares, 0u);
}

TEST_F(PawnTable, FileRecordsAndPawnSets) {
    // White e5 and black d6 attack each other; d7 is not attacked.
    build("4k3/3p4/3p4/4P3/8/8/8/4K3 w - -", 5);
    const PawnFileRecord* w = T().whiteFiles + 1;
    const PawnFileRecord* b = T().blackFiles + 1;
    EXPECT_EQ(w[4].rearPawn, 4);
    EXPECT_EQ(w[4].frontPawn, 4);
    EXPECT_EQ(w[4].passedLimit, 5);  // d6 attacks e5, so the pawn is not passed
    EXPECT_EQ(w[4].enemyLimit, 4);
    EXPECT_EQ(w[3].passedLimit, 6);
    EXPECT_EQ(w[3].enemyLimit, 5);
    EXPECT_EQ(w[2].passedLimit, 5);
    EXPECT_EQ(w[2].enemyLimit, 4);
    EXPECT_EQ(b[3].rearPawn, 6);
    EXPECT_EQ(b[3].frontPawn, 5);
    EXPECT_EQ(b[3].passedLimit, 5);
    EXPECT_EQ(b[3].enemyLimit, 5);
    EXPECT_EQ(b[4].enemyLimit, 4);
    EXPECT_EQ(b[4].passedLimit, 4);
    EXPECT_EQ(b[5].enemyLimit, 5);
    EXPECT_EQ(b[5].passedLimit, 5);
    EXPECT_EQ(T().highestWhitePawn, 4);
    EXPECT_EQ(T().lowestBlackPawn, 5);
    EXPECT_EQ(T().pawnSpread, 1);
    EXPECT_EQ(T().whitePawns, 0u);
    EXPECT_EQ(T().blackPawns, bits({"d7"}));
    EXPECT_EQ(T().whitePawnAttacks, bits({"d6", "f6"}));
    EXPECT_EQ(T().blackPawnAttacks, bits({"c6", "e6", "c5", "e5"}));
    EXPECT_EQ(T().whitePawnZone, bits({"e5", "d6", "f6"}));
}

// The noAdvance tables: [sq] is what a pawn's leaving its square costs its side, [sq + 8] what its
// leaving its file costs.
struct NoAdvanceCase {
    const char* fen;
    // Expected entries by square name, per edition: black [sq], black [sq + 8], white [sq],
    // white [sq + 8].
    std::vector<const char*> blackFirst, blackSecond, whiteFirst, whiteSecond;
    int blackValue[2], whiteValue[2];
};

TEST_F(PawnTable, NoAdvanceTables) {
    const NoAdvanceCase cases[] = {
        // White e5, black d7 and d6: D from passedTable[4]; the call passes the sixth rank, so
        // the walk starts on d7 and the d6 pawn is not marked. Black's d pawns guard against e5
        // from the front of the e-file.
        {"4k3/3p4/3p4/4P3/8/8/8/4K3 w - -",
         {"d7"},
         {},
         {"e5", "e4", "e3", "e2"},
         {},
         {34, 38},
         {1, 2}},
        // White e5, black f7: f6 and f7 for Black.
        {"4k3/5p2/8/4P3/8/8/8/4K3 w - -",
         {"f6", "f7"},
         {},
         {"e6", "e5", "e4", "e3", "e2"},
         {},
         {34, 38},
         {1, 2}},
        // White e4 against black e6 on the same file: the second halves from one rank past each
        // pawn.
        {"4k3/8/4p3/8/4P3/8/8/4K3 w - -",
         {},
         {"e5", "e6", "e7"},
         {},
         {"e5", "e4", "e3", "e2"},
         {9, 13},
         {1, 2}},
    };
    for (const NoAdvanceCase& c : cases) {
        SCOPED_TRACE(c.fen);
        build(c.fen, 5);
        std::map<int, int> want[2];  // [0] black table, [1] white table, by index
        for (const char* n : c.blackFirst) want[0][sq(n)] = c.blackValue[kEdition];
        for (const char* n : c.blackSecond) want[0][sq(n) + 8] = c.blackValue[kEdition];
        for (const char* n : c.whiteFirst) want[1][sq(n)] = c.whiteValue[kEdition];
        for (const char* n : c.whiteSecond) want[1][sq(n) + 8] = c.whiteValue[kEdition];
        for (int i = 0; i < 128; ++i) {
            const int wb = want[0].count(i) ? want[0][i] : 0;
            const int ww = want[1].count(i) ? want[1][i] : 0;
            EXPECT_EQ(orgContext.blackSide.pawnTable[i], wb) << "black " << i;
            EXPECT_EQ(orgContext.whiteSide.pawnTable[i], ww) << "white " << i;
        }
    }
}

TEST_F(PawnTable, AttackSpansAndSafeAdvance) {
    // A white pawn e2 marks its attacks from e2, e3 and e4; e5 is attacked by the black d6 pawn.
    build("k7/8/3p4/8/8/8/4P3/7K w - -", 5);
    EXPECT_EQ(T().whiteAttackSpan, bits({"d3", "f3", "d4", "f4", "d5", "f5"}));
    EXPECT_EQ(T().whiteSafeAdvance,
              bits({"c5", "e5", "d2", "d3", "d4", "d5", "f2", "f3", "f4", "f5"}));
    // d6 marks from d6, d5 and d4; d3 is attacked by e2.
    EXPECT_EQ(T().blackAttackSpan, bits({"c5", "e5", "c4", "e4", "c3", "e3"}));
    EXPECT_EQ(T().blackSafeAdvance,
              bits({"d3", "f3", "c3", "c4", "c5", "c6", "c7", "e3", "e4", "e5", "e6", "e7"}));

    // A black pawn on d4 attacks e3, the first square ahead of e2: the white span ends with the
    // attacks from e2 itself, and the black one with those from d4 (d3 is attacked by e2).
    build("k7/8/8/8/3p4/8/4P3/7K w - -", 5);
    EXPECT_EQ(T().whiteAttackSpan, bits({"d3", "f3"}));
    EXPECT_EQ(T().blackAttackSpan, bits({"c3", "e3"}));
    EXPECT_EQ(T().whiteSafeAdvance, bits({"c3", "e3", "d3", "d2", "f3", "f2"}));
    EXPECT_EQ(T().blackSafeAdvance,
              bits({"d3", "f3", "c3", "c4", "c5", "c6", "c7", "e3", "e4", "e5", "e6", "e7"}));
}

TEST_F(PawnTable, RookOpenFileBonusNeedsFewOpenFiles) {
    const int bonus[2] = {4, 3};
    build("4k3/pppp4/8/8/8/8/4P3/4K3 w - -", 5);  // files a to e hold pawns: 3 open
    EXPECT_EQ(T().openFiles, 3);
    EXPECT_EQ(T().rookOpenFileBonus, bonus[kEdition]);
    build("4k3/ppp5/8/8/8/8/4P3/4K3 w - -", 5);  // 4 open
    EXPECT_EQ(T().openFiles, 4);
    EXPECT_EQ(T().rookOpenFileBonus, 0);
}

// The line sweep on a hand-made fixture: every square of the fourth rank weighs 10 for White.
class Sweep : public PawnTable {
protected:
    void prepare(const char* fen) {
        build(fen, 6);  // the pawn sets and the decay sets
        for (int i = 0; i < 128; ++i) T().lineWeights[i] = 0;
        for (int f = 0; f < 8; ++f) T().lineWeights[0x30 + f] = 10;
        std::memset(T().pst, 0, sizeof T().pst);
    }
};

TEST_F(Sweep, RunningSumRestartsAtAPawnNoEnemyPawnAttacks) {
    prepare("4k3/8/8/8/R2P4/8/8/4K3 w - -");
    extend(&orgContext, sq("a4"), sq("h4"), 0);
    const int want[8] = {0, 10, 20, 30, 10, 20, 30, 40};
    for (int f = 0; f < 8; ++f) {
        EXPECT_EQ(T().pst[pstWR][0x30 + f], want[f]) << f;
        EXPECT_EQ(T().pst[pstWQ][0x30 + f], want[f]) << f;
        EXPECT_EQ(T().pst[pstWB][0x30 + f], 0) << f;
        EXPECT_EQ(T().pst[pstBR][0x30 + f], 0) << f;
    }
}

TEST_F(Sweep, APawnAttackedByAnEnemyPawnOnlyDampsTheSum) {
    // d4 is occupied and in both decay sets: 30 becomes (30 * 49 + 32) >> 6 = 23 before d4's own
    // weight is added. The rook's own square a4 damps the empty start sum.
    prepare("4k3/8/8/4p3/R2P4/8/8/4K3 w - -");
    extend(&orgContext, sq("a4"), sq("h4"), 0);
    const int want[8] = {0, 10, 20, 30, 33, 43, 53, 63};
    for (int f = 0; f < 8; ++f) EXPECT_EQ(T().pst[pstWR][0x30 + f], want[f]) << f;
}

TEST_F(Sweep, DiagonalSweepsWriteTheBishopRows) {
    prepare("4k3/8/8/8/8/8/8/4K3 w - -");
    extend(&orgContext, sq("a1"), sq("h8"), 4);
    EXPECT_EQ(T().pst[pstWB][sq("e5")], 10);  // d4 is the only weighted square behind e5
    EXPECT_EQ(T().pst[pstWQ][sq("e5")], 10);
    EXPECT_EQ(T().pst[pstWR][sq("e5")], 0);
    extend(&orgContext, sq("e4"), sq("e4"), 0);  // nothing to sweep
}

class Pins : public PawnTable {
protected:
    void prepare(const char* fen) {
        build(fen, 5);
        std::memset(T().pst, 0, sizeof T().pst);
        pins(&orgContext);
    }
    int at(int row, const char* name) { return T().pst[row][sq(name)]; }
};

TEST_F(Pins, RookBehindAKnightSkewersTheKing) {
    // The white rook sees the knight on a5 and, behind it, the king on a8: the black queen and
    // king rows fall on a6, a7 and a8. The walk passes the king and ends at the edge.
    for (const bool defended : {false, true}) {
        SCOPED_TRACE(defended);
        prepare(defended ? "k7/8/1p6/n7/8/8/8/R6K w - -" : "k7/8/8/n7/8/8/8/R6K w - -");
        const int L = defended ? 2 : 10;
        for (const char* n : {"a6", "a7", "a8"}) {
            EXPECT_EQ(at(pstBQ, n), -L) << n;
            EXPECT_EQ(at(pstBK, n), -L) << n;
            EXPECT_EQ(at(pstBR, n), 0) << n;
        }
        EXPECT_EQ(at(pstBQ, "a4"), 0);
        // The black king's second pass: from a5 on toward a1, a white queen or rook there would
        // pin the knight against the king; a1 holds the white rook already.
        for (const char* n : {"a4", "a3", "a2"}) {
            EXPECT_EQ(at(pstWQ, n), L) << n;
            EXPECT_EQ(at(pstWR, n), L) << n;
            EXPECT_EQ(at(pstWB, n), 0) << n;
        }
        EXPECT_EQ(at(pstWQ, "a1"), L);
        EXPECT_EQ(at(pstWR, "a1"), 0);
    }
}

TEST_F(Pins, TargetThatCanStrikeBackIsSkipped) {
    // A bishop facing a bishop on its diagonal skips it; a knight there is looked through.
    prepare("4k2b/8/8/8/3B4/8/8/K7 w - -");
    for (const char* n : {"c3", "b2", "a1"}) {
        EXPECT_EQ(at(pstWK, n), 0) << n;
        EXPECT_EQ(at(pstWQ, n), 0) << n;
    }
    prepare("4k2b/8/8/8/3N4/8/8/K7 w - -");
    for (const char* n : {"c3", "b2", "a1"}) {
        EXPECT_EQ(at(pstWK, n), -10) << n;
        EXPECT_EQ(at(pstWQ, n), -10) << n;
        EXPECT_EQ(at(pstWR, n), -10) << n;
    }
}

TEST_F(Pins, OwnPieceInFrontGivesAnXray) {
    // The white rook looks through its own bishop at the black king: the black rows behind the
    // bishop fall by the own-piece amount.
    const int L[2] = {2, 3};
    prepare("4k3/8/8/8/8/8/8/R2B2K1 w - -");
    EXPECT_EQ(at(pstBQ, "e1"), -L[kEdition]);
    EXPECT_EQ(at(pstBK, "e1"), -L[kEdition]);
    EXPECT_EQ(at(pstBK, "f1"), -L[kEdition]);
    // The walk stops after the own king.
    EXPECT_EQ(at(pstBK, "g1"), -L[kEdition]);
    EXPECT_EQ(at(pstBK, "h1"), 0);
}

// The second pass of a rook looks along its diagonals only: squares behind an own piece from which
// an enemy bishop would pin that piece against the rook. A queen does the same and, in its first
// pass, x-rays the own piece at the enemy king row. Every other entry of the table stays 0.
TEST_F(Pins, SecondPassAlongTheDiagonals) {
    struct Case {
        const char* fen;
        int bishopRise;  // the bishop rows behind the knight
        bool queen;
    };
    const int own[2] = {2, 3};
    const Case cases[] = {
        {"7k/8/5p2/8/8/2N5/8/R6K w - -", 10, false},
        {"7k/8/5p2/8/8/2N5/3P4/R6K w - -", 2, false},  // a pawn defends the knight
        {"7k/8/5p2/8/8/2N5/8/Q6K w - -", 10, true},
        // A bishop in front can move along the diagonal anyway: nothing is raised.
        {"7k/8/5p2/8/8/2B5/8/R6K w - -", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fen);
        prepare(c.fen);
        ASSERT_EQ(T().rich, 0);
        for (int row = 0; row < 12; ++row) {
            for (int s = 0; s < 120; ++s) {
                // The walk passes d4 and e5 and ends after the pawn on f6.
                const bool behind = s == sq("d4") || s == sq("e5") || s == sq("f6");
                int want = 0;
                if (behind && row == pstBB) want = c.bishopRise;
                if (behind && row == pstBK && c.queen) want = -own[kEdition];
                EXPECT_EQ(T().pst[row][s], want) << row << " " << s;
            }
        }
    }
}

}  // namespace
}  // namespace qv
