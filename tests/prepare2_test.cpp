// The deep-endgame preparation: its weights and how long they live, the choice between the two
// preparations, the draw rules and the draw scaling with the worked numbers of both editions, the
// piece-square terms by contrast (one feature changed, the exact difference in the rows) and in
// isolation, and the invariants of the table builder over a corpus of deep endgames.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bitboard.h"
#include "board.h"
#include "edition.h"
#include "game.h"
#include "interface.h"
#include "keys.h"
#include "makemove.h"
#include "maketables.h"
#include "movegen.h"
#include "position.h"
#include "prepare.h"
#include "prepare2.h"
#include "prepared.h"
#include "table_fixture.h"

namespace qv {
namespace {

// ---- The weights a process starts with ----

struct Weights {
    int32_t scalars[10];  // arg01 arg97 arg05 arg111 arg82 arg47 arg112 arg98 arg04 arg32
    int32_t passed[8];
};

Weights readWeights() {
    Weights w{{deep::arg01, deep::arg97, deep::arg05, deep::arg111, deep::arg82, deep::arg47,
               deep::arg112, deep::arg98, deep::arg04, deep::arg32},
              {}};
    for (int r = 0; r < 8; ++r) w.passed[r] = deep::passedBonus1a[r];
    return w;
}

// Read while the program starts, before any test can prepare anything.
const Weights kAtStart = readWeights();

constexpr int32_t kPassedAtFull[8] = {0, 8, 8, 33, 82, 87, 135, 0};

TEST(DeepWeights, StartValuesOfAFreshProcess) {
    for (int i = 0; i < 10; ++i) EXPECT_EQ(kAtStart.scalars[i], 0) << i;
    for (int r = 0; r < 8; ++r) EXPECT_EQ(kAtStart.passed[r], kPassedAtFull[r]) << r;
}

uint64_t bits(std::initializer_list<const char*> names) {
    uint64_t b = 0;
    for (const char* n : names) b |= sqBit(sq(n));
    return b;
}

int pct(int word, int factor) {
    return word * factor / 100;
}

class Deep : public TableFixture {
protected:
    void SetUp() override {
        TableFixture::SetUp();
        whiteBlack = white;
        deep::resetWeights();
        resetPrepare();
    }
    void TearDown() override {
        TableFixture::TearDown();
        deep::resetWeights();
        resetPrepare();
    }

    // Sets the position up as a root preparation finds it (values from the parameters, zeroed
    // tables) and runs the deep steps 1 to `last`.
    deep::DeepBuild run(const char* fen, int last, int h = 0) {
        setUp(fen);
        return runHere(last, h);
    }
    deep::DeepBuild runHere(int last, int h = 0) {
        initAllPrepare(&orgContext);
        std::memset(&orgContext.prepared, 0, sizeof orgContext.prepared);
        orgContext.prepared.occupied = orgPosition.allPieces;
        orgPosition.halfMoveClock = h;
        deep::DeepBuild b = deep::beginDeep(orgPosition, 1);
        if (last > 0) deep::runDeepSteps(b, 1, last);
        return b;
    }
    PieceDesc* desc() { return orgContext.pieceDescs; }
    int at(int row, const char* name) { return T().pst[row][sq(name)]; }
};

// ---- Weights ----

TEST_F(Deep, WeightsFollowTheirWordsAtADeepRoot) {
    struct Words {
        int structure, kingEnd, passed;
    };
    const Words cases[] = {{100, 100, 100}, {50, 150, 37}, {0, 1, 250}, {73, 0, 0}};
    for (const Words& w : cases) {
        SCOPED_TRACE(testing::Message() << w.structure << " " << w.kingEnd << " " << w.passed);
        ep.pawnStructurePercent = w.structure;
        ep.kingEndgamePercent = w.kingEnd;
        ep.passedPawnPercent = w.passed;
        setUp("4k3/8/8/8/8/8/8/R3K3 w - -");
        orgPosition.prepare(1);
        EXPECT_EQ(deep::arg01, pct(w.structure, 4));
        EXPECT_EQ(deep::arg97, pct(w.structure, 7));
        EXPECT_EQ(deep::arg05, pct(w.structure, 23));
        EXPECT_EQ(deep::arg111, pct(w.kingEnd, 12));
        EXPECT_EQ(deep::arg82, pct(w.kingEnd, 12));
        EXPECT_EQ(deep::arg47, pct(w.kingEnd, 7));
        EXPECT_EQ(deep::arg112, pct(w.kingEnd, 8));
        EXPECT_EQ(deep::arg98, pct(w.kingEnd, 3));
        EXPECT_EQ(deep::arg04, pct(w.passed, 18));
        EXPECT_EQ(deep::arg32, pct(w.passed, 5));
        for (int r = 0; r < 8; ++r)
            EXPECT_EQ(deep::passedBonus1a[r], pct(w.passed, kPassedAtFull[r])) << r;
        // The table builder's namesakes are other weights.
        EXPECT_EQ(qv::arg01, pct(w.structure, 6));
        EXPECT_EQ(qv::arg111, pct(w.kingEnd, kTavrel ? 8 : 10));
        EXPECT_EQ(orgContext.prepared.passedTable, deep::passedBonus1a);
    }
}

// The weights change only at a root preparation of a deep endgame. A re-preparation inside a
// search from a middle-game root uses the weights of the last deep-endgame root, or the start
// values (no king centring) when there was none.
TEST_F(Deep, WeightsAreComputedOnlyAtDeepRootsAndKept) {
    const char* middle = "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq -";
    // Rook against king: White's king row holds the king centring alone, scaled by 32/64 (one
    // pawn a side at most and a piece on: draw level 1).
    const char* rookEnding = "4k3/8/8/8/8/8/8/R3K3 w - -";
    const auto whiteKingRow = [&]() {
        std::vector<int> row;
        for (int s = 0; s < 120; ++s)
            if (onBoard(s)) row.push_back(T().pst[pstWK][s]);
        return row;
    };

    setUp(middle);
    orgPosition.prepare(1);
    EXPECT_EQ(deep::arg111, 0);
    EXPECT_EQ(deep::passedBonus1a[3], 33);
    setUp(rookEnding);
    orgPosition.prepare(0);
    EXPECT_EQ(whiteKingRow(), std::vector<int>(64, 0));

    ep.kingEndgamePercent = 50;  // arg111 = 6: e6 gets 7 * 6 = 42, scaled to 21
    setUp(rookEnding);
    orgPosition.prepare(1);
    EXPECT_EQ(deep::arg111, 6);
    EXPECT_EQ(at(pstWK, "e6"), 21);

    ep.kingEndgamePercent = 100;
    setUp(middle);
    orgPosition.prepare(1);
    EXPECT_EQ(deep::arg111, 6) << "a middle-game root leaves the deep weights alone";
    setUp(rookEnding);
    orgPosition.prepare(0);
    EXPECT_EQ(at(pstWK, "e6"), 21) << "a re-preparation keeps the weights of the last deep root";

    setUp(rookEnding);
    orgPosition.prepare(1);
    EXPECT_EQ(deep::arg111, 12);
    EXPECT_EQ(at(pstWK, "e6"), 42);
}

// ---- Which preparation runs ----

TEST_F(Deep, MaterialChoosesThePreparation) {
    struct Case {
        const char* fen;
        int piecePercent;
        bool deep;
    };
    const Case cases[] = {
        {"3qk3/8/8/8/8/8/8/3BK3 w - -", 100, true},  // queen and bishop: exactly the threshold
        {"3qk3/8/8/8/8/8/8/3RK3 w - -", 100, false},
        {"3rk3/8/8/8/8/8/8/3RK3 w - -", 100, true},
        {"2rrk3/8/8/8/8/8/8/3RK3 w - -", 100, false},
        {"4k3/pp6/8/8/8/8/PP6/4K3 w - -", 100, true},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -", 100, false},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -", 0, true},  // no piece value
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fen);
        ep.pieceValuePercent = c.piecePercent;
        setUp(c.fen);
        orgPosition.prepare(1);
        EXPECT_EQ(orgContext.prepared.passedTable == deep::passedBonus1a, c.deep);
    }
}

TEST_F(Deep, RightsWithoutTheirRookAreDropped) {
    setUp("r3k3/8/8/8/8/8/8/4K2R w - -");
    orgPosition.posFlags |= pfCastling;
    orgPosition.prepare(1);
    EXPECT_EQ(orgPosition.posFlags & pfCastling, pfWhiteShort | pfBlackLong);
}

// ---- The frame: draw rules and draw scaling ----

struct EditionInts {
    int v[2];
    int operator()() const { return v[kEdition]; }
};

TEST_F(Deep, DrawRules) {
    struct Case {
        const char* name;
        const char* fen;
        int level;
        int opposite;
        EditionInts c;  // the correction after the bishop pair
        EditionInts whitePawn, blackPawn;
    };
    const EditionInts p = {{84, 82}};
    // clang-format off
    const Case cases[] = {
        {"KB v K: a third of the lead", "8/8/8/8/4k3/8/8/2B1K3 w - -",
         2, 0, {{-212, -211}}, p, p},
        {"K v KB", "8/8/8/8/4K3/8/8/2b1k3 w - -",
         2, 0, {{212, 211}}, p, p},
        {"two bishops: the pair, and level 1 for at most a pawn a side",
         "8/8/8/8/4k3/8/8/2BBK3 w - -",
         1, 0, {{-46, -46}}, p, p},
        {"wrong bishop with the a-pawn", "7k/8/8/8/8/8/P7/2B1K3 w - -",
         2, 0, {{-212, -211}}, {{296, 293}}, p},
        {"right bishop with the a-pawn", "7k/8/8/8/8/8/P7/3BK3 w - -",
         1, 0, {{-212, -211}}, {{296, 293}}, p},
        {"wrong bishop with the h-pawn", "k7/8/8/8/8/8/7P/5B1K w - -",
         2, 0, {{-212, -211}}, {{296, 293}}, p},
        {"black wrong bishop with the a-pawn", "k1b5/p7/8/8/8/8/5K2/8 b - -",
         2, 0, {{212, 211}}, p, {{296, 293}}},
        {"black wrong bishop with the h-pawn", "7k/7p/8/8/8/8/8/K3b3 b - -",
         2, 0, {{212, 211}}, p, {{296, 293}}},
        {"black right bishop with the h-pawn", "7k/7p/8/8/8/8/8/K4b2 b - -",
         1, 0, {{212, 211}}, p, {{296, 293}}},
        {"knight and pawn", "8/8/4k3/8/2N5/8/4PK2/8 w - -",
         1, 0, {{-205, -204}}, {{289, 286}}, p},
        {"knights, one pawn: the pawn carries nothing, rule 3", "4k3/8/3n4/8/8/4p3/8/2N1K3 w - -",
         2, 0, {{0, 0}}, p, p},
        {"rook and pawn against rook: rule 3", "4k3/8/8/8/8/4P3/r7/R3K3 w - -",
         2, 0, {{0, 0}}, p, p},
        {"rook against rook and pawn: rule 3", "r3k3/R7/4p3/8/8/8/8/4K3 b - -",
         2, 0, {{0, 0}}, p, p},
        {"no pieces: rule 3 does not apply", "4k3/8/8/8/8/4p3/8/4K3 w - -",
         0, 0, {{31, 31}}, {{131, 129}}, {{162, 160}}},
        {"opposite bishops, pawns close", "6k1/1b6/3pp3/8/2PP4/2P5/8/2B3K1 w - -",
         2, 1, {{0, 0}}, p, p},
        {"opposite bishops, pawns on both wings", "6k1/1b5p/8/8/P7/1P6/8/2B3K1 w - -",
         1, 1, {{0, 0}}, p, p},
        {"balanced knights, pawns close", "4k3/8/2pp4/2n5/8/2PP4/3N4/4K3 w - -",
         1, 0, {{0, 0}}, p, p},
        {"balanced knights, pawns apart", "4k3/p6p/8/2n5/8/8/P6P/3NK3 w - -",
         0, 0, {{0, 0}}, p, p},
        {"opposite bishops beside knights are not an opposite-bishop ending",
         "2n3k1/1b6/8/8/8/8/8/2B1NK2 w - -",
         2, 0, {{0, 0}}, p, p},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        deep::DeepBuild b = run(c.fen, 11);
        EXPECT_EQ(T().drawLevel, c.level);
        EXPECT_EQ(T().oppositeBishops, c.opposite);
        EXPECT_EQ(b.c, c.c());
        EXPECT_EQ(desc()[wPawn].value, c.whitePawn());
        EXPECT_EQ(desc()[bPawn].value, c.blackPawn());
    }
    // Each bishop of a pair carries the bonus.
    run("8/8/8/8/4k3/8/8/2BBK3 w - -", 11);
    EXPECT_EQ(desc()[wBishop].value, (kTavrel ? 317 : 319) + 46);
    EXPECT_EQ(desc()[bBishop].value, kTavrel ? 317 : 319);
}

// The lone-pawn rules measure the lead against a fixed pawn of 84 (82), whatever the pawns are
// worth: at half-value pawns (42, or 41) the wrong bishop's a-pawn carries
// trunc(2 * (319 + 42 - 84) / 3) = 184 (trunc(2 * (317 + 41 - 82) / 3) = 184).
TEST_F(Deep, LonePawnRulesMeasureAgainstAFixedPawn) {
    ep.pawnValuePercent = 50;
    deep::DeepBuild b = run("7k/8/8/8/8/8/P7/2B1K3 w - -", 11);
    EXPECT_EQ(desc()[wPawn].value, (kTavrel ? 41 : 42) + 184);
    EXPECT_EQ(b.c, -184);
    b = run("k1b5/p7/8/8/8/8/5K2/8 b - -", 11);
    EXPECT_EQ(desc()[bPawn].value, (kTavrel ? 41 : 42) + 184);
    EXPECT_EQ(b.c, 184);
}

// King, a dark-squared bishop and the a-pawn against the king: the pawn carries two thirds of the
// lead beyond a pawn, the level is 2 and everything shrinks to 14/64. The piece values, White's
// view: king 14000 + 36 (king centring on e1), bishop 319 + 0, pawn 296 + 8 (passed on a2), less
// the isolated pawn's 4 and the black king's 14000 + 0 on h8.
TEST_F(Deep, WrongBishopWithTheRookPawn) {
    struct Numbers {
        int c, pawnValue, bishopValue, pawnEntry, whiteScore;
    };
    struct Edition {
        Numbers before, after;
        int rootScore;  // White to move, the engine White: tempo 2 against it
    };
    const Edition kEditions[2] = {
        {{-212, 296, 319, 8, 443}, {-46, 65, 70, 2, 98}, 96},
        {{-211, 293, 317, 8, 439}, {-46, 64, 69, 2, 96}, 94},
    };
    const Edition& e = kEditions[kEdition];
    const char* fen = "7k/8/8/8/8/8/P7/2B1K3 w - -";
    // The draw-level switch of the engine parameters is not read here.
    for (const int drawLevels : {1, 0}) {
        SCOPED_TRACE(drawLevels);
        ep.drawLevels = drawLevels;
        const auto expect = [&](const deep::DeepBuild& b, const Numbers& n) {
            EXPECT_EQ(b.c, n.c);
            EXPECT_EQ(desc()[wPawn].value, n.pawnValue);
            EXPECT_EQ(desc()[wBishop].value, n.bishopValue);
            EXPECT_EQ(at(pstWP, "a2"), n.pawnEntry);
            EXPECT_EQ(b.score, n.whiteScore);
        };
        deep::DeepBuild b = run(fen, 15);
        ASSERT_EQ(T().drawLevel, 2);
        EXPECT_FALSE(orgPosition.posFlags & pfFiftyPull);
        deep::finalSum(b);
        expect(b, e.before);

        b = run(fen, 17);
        EXPECT_EQ(b.F, 14);
        expect(b, e.after);
        deep::closingSteps(b);
        EXPECT_EQ(orgPosition.score, e.rootScore);
        // With the engine Black the tempo of 2 counts the other way.
        b = run(fen, 17);
        whiteBlack = black;
        deep::closingSteps(b);
        EXPECT_EQ(orgPosition.score, e.rootScore + 4);
        whiteBlack = white;
    }
}

// The draw scaling shrinks the pawn penalties, the kind values but the kings', every row and the
// correction; the backward-pawn penalty, the open-file bonus and the pawn side tables stay.
TEST_F(Deep, DrawScalingLeavesThePawnSideTables) {
    // Three pawns a side under a running pull: not drawish, scaled by the clock alone.
    const char* fen = "4k3/r5pp/4p3/8/4P3/8/PP6/4K2R w - -";
    deep::DeepBuild b = run(fen, 15, 20);
    ASSERT_EQ(T().drawLevel, 0);
    ASSERT_TRUE(b.scaled);
    static PreparedTables before;
    before = T();
    int16_t pawnTables[2][128];
    std::memcpy(pawnTables[0], orgContext.whiteSide.pawnTable, sizeof pawnTables[0]);
    std::memcpy(pawnTables[1], orgContext.blackSide.pawnTable, sizeof pawnTables[1]);
    int32_t values[nPieceTypes];
    for (int t = 0; t < nPieceTypes; ++t) values[t] = desc()[t].value;
    const int32_t c = b.c;

    deep::drawScaling(b);
    const int F = kTavrel ? 28 : 31;  // (80 * K + 150) / 100
    ASSERT_EQ(b.F, F);
    const auto scaled = [F](int x) { return (x * F + 32) >> 6; };
    EXPECT_EQ(desc()[wRook].value, kTavrel ? 224 : 248);
    EXPECT_EQ(T().isolatedPenalty[0][2], 5) << "Black's on the c-file, open to the white rook: 11";
    EXPECT_EQ(b.c, scaled(c));
    for (int t = 0; t < nPieceTypes; ++t) {
        const bool kept = t == wKing || t == bKing || t == Empty;
        EXPECT_EQ(desc()[t].value, kept ? values[t] : scaled(values[t])) << t;
    }
    for (int r = 0; r < 12; ++r) {
        for (int s = 0; s < 120; ++s) {
            if (!onBoard(s)) continue;
            ASSERT_EQ(T().pst[r][s], scaled(before.pst[r][s])) << r << " " << s;
        }
    }
    for (int s = 0; s < 120; ++s) ASSERT_EQ(emptyPosVal[s], 0);
    for (int col : {0, 2}) {
        for (int f = 0; f < 8; ++f) {
            EXPECT_EQ(T().isolatedPenalty[col][f], scaled(before.isolatedPenalty[col][f]));
            EXPECT_EQ(T().isolatedSeveralPenalty[col][f],
                      scaled(before.isolatedSeveralPenalty[col][f]));
            EXPECT_EQ(T().backwardPenalty[col][f], before.backwardPenalty[col][f]);
        }
    }
    EXPECT_EQ(T().backwardPenalty[0][2], 7);
    EXPECT_EQ(T().rookOpenFileBonus, 9);
    EXPECT_EQ(std::memcmp(pawnTables[0], orgContext.whiteSide.pawnTable, sizeof pawnTables[0]), 0);
    EXPECT_EQ(std::memcmp(pawnTables[1], orgContext.blackSide.pawnTable, sizeof pawnTables[1]), 0);
    bool anyPawnTable = false;
    for (int16_t v : pawnTables[1]) anyPawnTable = anyPawnTable || v != 0;
    EXPECT_TRUE(anyPawnTable) << "the e-pawns stand in front of each other";
}

TEST_F(Deep, ScaleFactor) {
    struct Case {
        const char* name;
        const char* fen;
        int h;
        bool scaled;
        EditionInts F;
        EditionInts pawnValue;  // White's pawn kind value after the scaling
    };
    const char* threePawns = "4k3/ppp5/8/8/8/8/PPP5/4K3 w - -";
    const char* fourPawns = "4k3/pppp4/8/8/8/8/PPPP4/4K3 w - -";
    const char* opposite = "6k1/1b6/3pp3/8/2PP4/2P5/8/2B3K1 w - -";
    const Case cases[] = {
        {"three pawns, no clock: nothing scaled", threePawns, 0, false, {{64, 64}}, {{131, 129}}},
        {"three pawns, clock 1", threePawns, 1, true, {{39, 35}}, {{80, 71}}},
        {"three pawns, clock 50", threePawns, 50, true, {{20, 18}}, {{41, 36}}},
        {"three pawns, clock 100", threePawns, 100, true, {{1, 1}}, {{2, 2}}},
        // Regression: past the fifty-move rule the factor turned negative and flipped every value.
        {"three pawns, clock 150 counts as 100", threePawns, 150, true, {{1, 1}}, {{2, 2}}},
        {"four pawns a side: not scaled", fourPawns, 10, false, {{64, 64}}, {{131, 129}}},
        {"opposite bishops, no clock: capped", opposite, 0, true, {{14, 14}}, {{18, 18}}},
        {"opposite bishops, clock 10", opposite, 10, true, {{14, 14}}, {{18, 18}}},
        {"opposite bishops, clock 60", opposite, 60, true, {{7, 7}}, {{9, 9}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        deep::DeepBuild b = run(c.fen, 16, c.h);
        EXPECT_EQ(b.scaled, c.scaled);
        EXPECT_EQ(b.F, c.F());
        EXPECT_EQ(desc()[wPawn].value, c.pawnValue());
    }
}

// Without scaling, a lead of at least two knights against a rook counts 7 while few files are
// open.
TEST_F(Deep, LeadOnFewOpenFiles) {
    struct Case {
        const char* fen;
        int change;
    };
    const Case cases[] = {
        {"4k3/pppp4/8/8/8/8/PPPP4/R3K3 w - -", 0},     // four open files
        {"4k3/ppppp3/8/8/8/8/PPPPP3/R3K3 w - -", 7},   // three open files
        {"r3k3/ppppp3/8/8/8/8/PPPPP3/4K3 w - -", -7},  // for Black
        {"4k3/ppppp3/8/8/8/8/PPPPP3/4KN2 w - -", 7},   // a knight is more than 2N - R
        {"4k3/ppppp3/8/8/8/8/PPPPP3/4K3 w - -", 0},
        {"r3k3/ppppp3/8/8/8/8/PPPPP3/1N2KN2 w - -", 7},  // two knights against a rook: I = E
        {"n3k3/ppppp3/8/8/8/8/PPPPP3/2B1K3 w - -", 0},   // bishop against knight
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fen);
        deep::DeepBuild b = run(c.fen, 14);
        ASSERT_EQ(T().drawLevel, 0);
        const int32_t before = b.c;
        deep::scalingDecision(b);
        EXPECT_FALSE(b.scaled);
        EXPECT_EQ(b.c - before, c.change);
    }
}

TEST_F(Deep, FiftyMovePull) {
    struct Case {
        const char* name;
        const char* fen;
        int h, percent;
        int pull;
        bool active;
    };
    const char* pawns = "8/8/8/3P4/8/8/8/k6K w - -";
    const Case cases[] = {
        {"kings and pawns: twice as fast", pawns, 10, 100, 200, true},
        {"kings and pawns at 50 %", pawns, 10, 50, 100, true},
        {"no clock", pawns, 0, 100, 0, false},
        {"with a piece", "k7/8/8/3P4/8/8/8/6RK w - -", 10, 100, 100, true},
        {"no pawn at all", "k7/8/8/8/8/8/8/6RK w - -", 10, 100, 0, false},
        {"at 0 % the pull is 0 but counts as running", pawns, 10, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ep.fiftyMovePercent = c.percent;
        setUp(c.fen);
        orgPosition.posFlags |= pfFiftyPull;  // must be cleared when the pull does not run
        runHere(8, c.h);
        EXPECT_EQ(orgContext.fiftyMovePull, c.pull);
        EXPECT_EQ((orgPosition.posFlags & pfFiftyPull) != 0, c.active);
    }
}

// A piece hanging on the last move's square leaves the counts, but it still stands on the board:
// the rules that ask where pawns stand (the wrong bishop) and whether a pawn is on the board (the
// fifty-move pull) see it.
TEST_F(Deep, HangingPieceLeavesTheCountsNotTheBoard) {
    // White has just taken on h5 with the g-pawn, which the black king takes back. Counted, the
    // a-pawn is White's only pawn: rule 1 gives it two thirds of the lead. On the board White still
    // has pawns on two files, so the wrong bishop does not apply, and rule 7 gives level 1.
    const char* wrongBishop = "8/8/6k1/7P/8/P7/8/2B1K3 b - -";
    setUp(wrongBishop);
    lastCapture("g4", "h5");
    deep::DeepBuild b = runHere(11);
    EXPECT_EQ(b.pW, 1);
    EXPECT_EQ(desc()[wPawn].value, kTavrel ? 293 : 296);
    EXPECT_EQ(T().drawLevel, 1);
    // Without the capture both pawns count: no rule gives a level.
    run(wrongBishop, 11);
    EXPECT_EQ(desc()[wPawn].value, kTavrel ? 82 : 84);
    EXPECT_EQ(T().drawLevel, 0);

    // Black's only pawn has just taken on e4 and hangs; with the clock at 10 the pull runs.
    const char* onlyPawn = "4k3/8/8/8/4p3/3K4/8/R7 w - -";
    setUp(onlyPawn);
    lastCapture("d5", "e4");
    b = runHere(8, 10);
    EXPECT_EQ(b.pB, 0);
    EXPECT_EQ(orgContext.fiftyMovePull, 100);
    EXPECT_TRUE(orgPosition.posFlags & pfFiftyPull);

    // The whole preparation puts the piece back.
    setUp(onlyPawn);
    lastCapture("d5", "e4");
    int counts[nPieceTypes];
    for (int t = 0; t < nPieceTypes; ++t) counts[t] = desc()[t].count;
    const int material = orgContext.material;
    orgPosition.prepare(1);
    for (int t = 0; t < nPieceTypes; ++t) EXPECT_EQ(desc()[t].count, counts[t]) << t;
    EXPECT_EQ(orgContext.material, material);
}

// The colour of a single bishop comes from the bishop on the board, wherever its record lives: here
// one made by promotion, on b8 (a dark square), in a pawn's record.
TEST_F(Deep, PromotedBishopCountsWithItsSquare) {
    setUp("8/1P6/8/8/8/k7/8/K7 w - -");
    initAllPrepare(&orgContext);
    static Position child;
    child.pg = &orgContext;
    orgPosition.playMove(makeMove(sq("b7"), 0x91), child);  // b7-b8, a bishop
    ASSERT_EQ(typeAt(&orgContext, sq("b8")), wBishop);
    std::memset(&orgContext.prepared, 0, sizeof orgContext.prepared);
    orgContext.prepared.occupied = child.allPieces;
    deep::DeepBuild b = deep::beginDeep(child, 1);
    deep::runDeepSteps(b, 1, 10);
    EXPECT_EQ(b.cW, 0);
    EXPECT_EQ(b.cB, -1);
    EXPECT_EQ(T().drawLevel, 2);
    child.unplayMove();
}

// A side counted with one bishop while a second one hangs on the last move's square: the colour
// comes from the bishop that stays. Each side's rook pawn with the other bishop hanging to the
// king; the staying bishop decides whether the promotion square is covered (level 1 for a pawn a
// side at most) or not (level 2, the wrong bishop).
TEST_F(Deep, HangingBishopGivesNoColour) {
    struct Case {
        const char* fen;
        const char* from;
        const char* to;
        int cW, cB, level;
    };
    const Case cases[] = {
        {"7k/6B1/8/8/8/8/P7/1B2K3 b - -", "d4", "g7", 1, -1, 1},  // light b1 covers a8
        {"6Bk/8/8/8/8/8/P7/2B1K3 b - -", "d5", "g8", 0, -1, 2},   // dark c1 does not
        {"7K/6b1/8/8/8/8/p7/1b2k3 w - -", "d4", "g7", -1, 1, 2},  // light b1 misses a1
        {"6bK/8/8/8/8/8/p7/2b1k3 w - -", "d5", "g8", -1, 0, 1},   // dark c1 covers it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fen);
        setUp(c.fen);
        lastCapture(c.from, c.to);
        deep::DeepBuild b = runHere(10);
        ASSERT_NE(b.hanging, nullptr);
        EXPECT_EQ(b.hanging->square, sq(c.to));
        EXPECT_EQ(b.cW, c.cW);
        EXPECT_EQ(b.cB, c.cB);
        EXPECT_EQ(T().drawLevel, c.level);
    }
}

TEST_F(Deep, FilePenalties) {
    // Black has a rook and no pawn: every white pawn stands on a file the rook may use.
    run("4k3/8/8/8/8/8/P6r/4K3 w - -", 9);
    for (int f = 0; f < 8; ++f) {
        EXPECT_EQ(T().isolatedPenalty[2][f], 11) << f;
        EXPECT_EQ(T().backwardPenalty[2][f], 7) << f;
        EXPECT_EQ(T().isolatedSeveralPenalty[2][f], 14) << f;
        EXPECT_EQ(T().isolatedPenalty[0][f], 4) << f;
        EXPECT_EQ(T().backwardPenalty[0][f], 0) << f;
        EXPECT_EQ(T().isolatedSeveralPenalty[0][f], 0) << f;
    }
}

// ---- The pawn tables with this preparation's rules ----

TEST_F(Deep, PawnTablesWithTheirOwnRules) {
    // Pawns are pin targets here, not in the table builder.
    const char* fen = "4k3/8/3p4/8/3P4/8/8/R3K3 w - -";
    run(fen, 6);
    EXPECT_EQ(T().pinTargets, bits({"e8", "d6", "d4", "a1", "e1"}));
    EXPECT_EQ(T().sliders, bits({"e8", "a1", "e1"}));
    build(fen, 5);
    EXPECT_EQ(T().pinTargets, bits({"e8", "a1", "e1"}));

    // White pawn e5, black pawns d7 and d6: the last guard d7 is charged 53/64 of the bonus of a
    // pawn on the fifth rank, (82 * 53 + 32) >> 6.
    run("4k3/3p4/3p4/4P3/8/8/8/4K3 w - -", 6);
    EXPECT_EQ(orgContext.blackSide.pawnTable[sq("d7")], 68);
    EXPECT_EQ(orgContext.blackSide.pawnTable[sq("d6")], 0);

    struct Case {
        const char* fen;
        int open, bonus;
    };
    const Case cases[] = {
        {"4k3/ppp5/8/8/8/8/3PP3/R3K3 w - -", 3, 9},
        {"4k3/pp6/8/8/8/8/3PP3/R3K3 w - -", 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fen);
        run(c.fen, 6);
        EXPECT_EQ(T().openFiles, c.open);
        EXPECT_EQ(T().rookOpenFileBonus, c.bonus);
    }
}

// ---- Piece-square terms ----

// What deep steps 1 to `last` leave in the rows.
struct Rows {
    int16_t r[12][120];
};
Rows rowsOf(const PreparedTables& t) {
    Rows out;
    std::memcpy(out.r, t.pst, sizeof out.r);
    return out;
}

struct Entry {
    int row;
    const char* square;
    int value;
};

// Every entry of `got` minus `base` equals the one of `want`.
void expectRowsDiffer(const Rows& got, const Rows& base, const Rows& want) {
    for (int r = 0; r < 12; ++r) {
        for (int s = 0; s < 120; ++s) {
            if (!onBoard(s)) continue;
            EXPECT_EQ(got.r[r][s] - base.r[r][s], want.r[r][s])
                << "row " << r << " square " << char('a' + (s & 7)) << char('1' + (s >> 4));
        }
    }
}

// Every entry of `got` minus `base` is 0 but the listed ones.
void expectDifference(const Rows& got, const Rows& base, const std::vector<Entry>& entries) {
    Rows want{};
    for (const Entry& e : entries) want.r[e.row][sq(e.square)] = static_cast<int16_t>(e.value);
    expectRowsDiffer(got, base, want);
}

// Kings and pawns: who is to move decides from where the king still catches a passed pawn. The
// squares where it no longer does lose 50 instead of the arg112 = 8 of a king far from an
// advanced passed pawn.
TEST_F(Deep, RuleOfTheSquareDependsOnTheSideToMove) {
    // White pawn d5: White to move, the black king is outside on h1 to h4; Black to move, on a1 to
    // a3, g1 to g3 and h1 to h3.
    run("8/8/8/3P4/8/8/8/k6K w - -", 13);
    const Rows whiteToMove = rowsOf(T());
    run("8/8/8/3P4/8/8/8/k6K b - -", 13);
    const Rows blackToMove = rowsOf(T());
    expectDifference(whiteToMove, blackToMove,
                     {{pstBK, "a1", 42},
                      {pstBK, "a2", 42},
                      {pstBK, "a3", 42},
                      {pstBK, "g1", 42},
                      {pstBK, "g2", 42},
                      {pstBK, "g3", 42},
                      {pstBK, "h4", -42}});

    // Black pawn d4: Black to move, the white king is outside on h5 to h8; White to move, nowhere.
    run("8/5k2/8/8/3p4/8/8/K7 b - -", 13);
    const Rows black = rowsOf(T());
    run("8/5k2/8/8/3p4/8/8/K7 w - -", 13);
    const Rows white = rowsOf(T());
    expectDifference(
        black, white,
        {{pstWK, "h5", -42}, {pstWK, "h6", -42}, {pstWK, "h7", -42}, {pstWK, "h8", -42}});
}

// A lone bishop on a light square rather than a dark one: its pawns belong on the other colour,
// and the enemy's pawns a little less so. Neither bishop sees a piece, and neither blocks a square
// an enemy pawn could pass, so nothing else changes.
TEST_F(Deep, PawnsOnTheColourOfALoneBishop) {
    struct Case {
        const char* light;
        const char* dark;
        int own, enemy;  // the bishop's side's pawn row and the other's
    };
    const Case cases[] = {
        {"k7/3B4/8/8/8/8/8/7K w - -", "k7/4B3/8/8/8/8/8/7K w - -", pstWP, pstBP},  // d7, e7
        {"7k/8/8/8/8/8/4b3/K7 w - -", "7k/8/8/8/8/8/3b4/K7 w - -", pstBP, pstWP},  // e2, d2
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.light);
        run(c.light, 13);
        const Rows light = rowsOf(T());
        run(c.dark, 13);
        const Rows dark = rowsOf(T());
        Rows want{};
        for (int r = 1; r <= 6; ++r) {
            for (int f = 1; f <= 6; ++f) {
                const bool lightSquare = ((r + f) & 1) != 0;
                want.r[c.own][16 * r + f] = lightSquare ? -8 : 8;
                want.r[c.enemy][16 * r + f] = lightSquare ? 2 : -2;
            }
        }
        expectRowsDiffer(light, dark, want);
    }
}

// Kings and pawns only: no square weights, sweeps, x-rays or king proximity; pawns are worth 47
// more, and the escort of a passed pawn counts twice.
TEST_F(Deep, KingsAndPawnsOnly) {
    run("8/8/8/3P4/8/8/8/k6K w - -", 13);
    EXPECT_EQ(desc()[bPawn].value, kTavrel ? 129 : 131);
    EXPECT_EQ(desc()[wPawn].value, kTavrel ? 160 : 162);  // and the lone-pawn rule
    for (int s = 0; s < 128; ++s) {
        EXPECT_EQ(T().lineWeights[s], 0);
        EXPECT_EQ(T().knightWeights[s], 0);
    }
    for (int s = 0; s < 120; ++s) {
        EXPECT_EQ(T().pst[pstWQ][s], 0);
        EXPECT_EQ(T().pst[pstBQ][s], 0);
    }
    // White's king row: 12 per step of the centring toward e6, and 2 * arg98 on the squares in
    // front of the pawn.
    EXPECT_EQ(at(pstWK, "d6"), 12 * 7 + 6);
    EXPECT_EQ(at(pstWK, "c8"), 12 * 4 + 6);
    EXPECT_EQ(at(pstWK, "a8"), 12 * 2);
}

// The two x-ray passes of the pin walker with this preparation's amounts. Each case lists every
// entry the passes write, on tables otherwise zero.
TEST_F(Deep, XraysWithTheirOwnAmounts) {
    // The same amount in each of the rows on each of the squares.
    struct Span {
        std::vector<int> rows;
        std::vector<const char*> squares;
        int value;
    };
    struct Case {
        const char* name;
        const char* fen;
        std::vector<Span> spans;
    };
    const std::vector<const char*> a6to8 = {"a6", "a7", "a8"}, a4to2 = {"a4", "a3", "a2"};
    const std::vector<const char*> e3to1 = {"e3", "e2", "e1"};
    const Case cases[] = {
        {"a pawn counts 8 in both passes: the rook through it, the king behind it",
         "k7/8/8/p7/8/8/7K/R7 w - -",
         {{{pstBQ, pstBK}, a6to8, -8}, {{pstWQ, pstWR}, a4to2, 8}, {{pstWQ}, {"a1"}, 8}}},
        {"an enemy piece no pawn guards is worth nothing to either pass",
         "k7/8/8/n7/8/8/8/R6K w - -",
         {}},
        {"guarded by a pawn, the same piece is worth 2 to both",
         "k7/8/1p6/n7/8/8/8/R6K w - -",
         {{{pstBQ, pstBK}, a6to8, -2}, {{pstWQ, pstWR}, a4to2, 2}, {{pstWQ}, {"a1"}, 2}}},
        {"the rook x-rays its own bishop for 4",
         "4k3/8/8/8/8/8/8/R2B2K1 w - -",
         {{{pstBQ, pstBK}, {"e1", "f1", "g1"}, -4}}},
        {"the own knight in front of the king: 2 when a pawn guards it, the enemy king 4",
         "4k3/8/8/8/4N3/3P4/8/4K3 w - -",
         {{{pstBQ, pstBR}, {"e5", "e6", "e7", "e8"}, 2}, {{pstWQ, pstWR}, e3to1, 4}}},
        {"unguarded, the own knight is worth nothing",
         "4k3/8/8/8/4N3/8/8/4K3 w - -",
         {{{pstWQ, pstWR}, e3to1, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        deep::DeepBuild b = run(c.fen, 12);
        std::memset(T().pst, 0, sizeof T().pst);
        const Rows zero = rowsOf(T());
        deep::xrays(b);
        std::vector<Entry> entries;
        for (const Span& span : c.spans)
            for (int row : span.rows)
                for (const char* n : span.squares) entries.push_back({row, n, span.value});
        expectDifference(rowsOf(T()), zero, entries);
    }
}

TEST_F(Deep, TrappedPieces) {
    struct Case {
        const char* fen;
        int row;
        const char* square;  // null: nothing is trapped
    };
    const Case cases[] = {
        {"4k3/8/8/8/8/1P6/8/4K3 w - -", pstBB, "a2"},
        {"4k3/8/8/8/2p5/1P6/8/4K3 w - -", pstBB, nullptr},  // b3 attacked by a black pawn
        {"4k3/8/8/8/6P1/8/8/4K3 w - -", pstBB, "h3"},
        {"4k3/8/8/6p1/8/8/8/4K3 w - -", pstWB, "h6"},
        {"4k3/8/8/8/8/8/7P/4K3 w - -", pstBN, "h1"},
        {"4k3/p7/8/8/8/8/8/4K3 w - -", pstWN, "a8"},
        {"4k3/8/8/8/8/P7/1P6/4K3 w - -", pstWR, "a2"},
        {"4k3/6p1/7p/8/8/8/8/4K3 w - -", pstBR, "h7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fen);
        deep::DeepBuild b = run(c.fen, 12);
        std::memset(T().pst, 0, sizeof T().pst);
        const Rows zero = rowsOf(T());
        deep::trappedPieces(b);
        if (c.square)
            expectDifference(rowsOf(T()), zero, {{c.row, c.square, -360}});
        else
            expectDifference(rowsOf(T()), zero, {});
    }
}

// The square weights: the enemy half and squares no enemy pawn attacks weigh 2 while at most four
// files are open; a pawn that cannot advance safely is worth arg05 = 23 to the enemy's lines and
// knights.
TEST_F(Deep, SquareWeights) {
    struct Weight {
        const char* square;
        int white, black, whiteKnight, blackKnight;
    };
    struct Case {
        const char* name;
        const char* fen;
        std::vector<Weight> weights;
    };
    const Case cases[] = {
        {"three open files",
         "4k3/pp4pp/8/4p3/4P3/8/PP4PP/R3K3 w - -",
         {{"e4", 0, 25, 0, 23},  // blocked white pawn
          {"e5", 25, 0, 23, 0},  // blocked black pawn
          {"a2", 0, 2, 0, 0},    // a pawn that can advance safely
          {"a7", 2, 0, 0, 0},
          {"d4", 0, 2, 0, 0},  // attacked by a black pawn
          {"d5", 2, 0, 0, 0},  // attacked by a white pawn
          {"b3", 2, 0, 0, 0},
          {"a3", 0, 0, 0, 0},  // the third rank's rim is not White's
          {"b6", 0, 2, 0, 0},
          {"h6", 0, 0, 0, 0},
          {"c1", 0, 2, 0, 0},
          {"e8", 2, 0, 0, 0}}},
        {"five open files: only the pawns weigh",
         "4k3/pp6/8/4p3/4P3/8/PP6/R3K3 w - -",
         {{"e4", 0, 23, 0, 23},
          {"e5", 23, 0, 23, 0},
          {"a2", 0, 0, 0, 0},
          {"c5", 0, 0, 0, 0},
          {"b3", 0, 0, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        deep::DeepBuild b = run(c.fen, 12);
        deep::squareWeights(b);
        deep::knightRows(b);
        for (int s = 0; s < 120; ++s)
            ASSERT_EQ(T().pst[pstWN][s] | T().pst[pstBN][s], 0) << "no knight, no knight rows";
        for (const Weight& w : c.weights) {
            SCOPED_TRACE(w.square);
            EXPECT_EQ(T().lineWeights[sq(w.square)], w.white);
            EXPECT_EQ(T().lineWeights[sq(w.square) + 8], w.black);
            EXPECT_EQ(T().knightWeights[sq(w.square)], w.whiteKnight);
            EXPECT_EQ(T().knightWeights[sq(w.square) + 8], w.blackKnight);
        }
    }
}

// Squares of White's half that a black pawn holds and no white pawn can contest count 1 each.
TEST_F(Deep, PawnSpanCorrection) {
    struct Case {
        const char* name;
        const char* fen;
        int change;
    };
    const Case cases[] = {
        {"d4 holds c3 and e3; b2 still contests c3", "4k3/8/8/8/3p4/8/PP4PP/R3K3 w - -", -1},
        {"without b2 both count", "4k3/8/8/8/3p4/8/P5PP/R3K3 w - -", -2},
        {"five open files", "4k3/8/8/8/3p4/8/P6P/R3K3 w - -", 0},
        {"opposite bishops", "4k3/1b6/8/8/3p4/8/PP4PP/2B1K3 w - -", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        deep::DeepBuild b = run(c.fen, 12);
        const int32_t before = b.c;
        deep::pawnSpan(b);
        EXPECT_EQ(b.c - before, c.change);
    }
}

// The square loop alone, on rows that start at zero.
class SquareLoop : public Deep {
protected:
    deep::DeepBuild loop(const char* fen) {
        deep::DeepBuild b = run(fen, 12);
        std::memset(T().pst, 0, sizeof T().pst);
        deep::squareLoop(b);
        return b;
    }
    // The knights' rim: -43 on the first and last ranks and on the a- and h-files.
    static Rows rim() {
        Rows r{};
        for (int s = 0; s < 120; ++s) {
            if (!onBoard(s)) continue;
            const int v =
                -43 * ((rankOf(s) == 0 || rankOf(s) == 7) + (fileOf(s) == 0 || fileOf(s) == 7));
            r.r[pstWN][s] = r.r[pstBN][s] = static_cast<int16_t>(v);
        }
        return r;
    }
};

// White passed pawn e4 and black passed pawn b5, a rook on, kings on their first ranks. The loop
// writes the knight, bishop and rook rows only through these rules:
// - passed pawns: H = (36 * 33 + 32) >> 6 = 19 for the knight and bishop in front of each pawn;
// - outposts: 31 for a knight, 5 for a bishop (not beside an own pawn on the wing) on a square an
//   own pawn attacks and no enemy pawn can; 2 in front of an enemy pawn, out of its reach;
// - the rim; the rook on the seventh (8) against a king on the last rank; a rook behind a passed
//   pawn (46) while four or more files are open.
TEST_F(SquareLoop, PieceRowsAndPassedSquares) {
    loop("4k3/8/8/1p6/4P3/8/8/R3K3 w - -");
    Rows want = rim();
    const auto set = [&](int row, const char* name, int v) { want.r[row][sq(name)] += v; };
    set(pstWN, "b4", 2 + 19);
    set(pstWN, "d5", 31);
    set(pstWN, "f5", 31);
    set(pstBN, "e5", 19 + 2);
    set(pstBN, "a4", 31);
    set(pstBN, "c4", 31);
    set(pstWB, "b4", 2 + 19);
    set(pstWB, "d5", 5);  // f5 has the pawn e4 on its wing
    set(pstBB, "e5", 19 + 2);
    set(pstBB, "c4", 5);  // a4 has the pawn b5 on its wing
    for (const char* n : {"e1", "e2", "e3"}) set(pstWR, n, 46);
    for (const char* n : {"b6", "b7", "b8"}) set(pstBR, n, 46);
    for (int f = 0; f < 8; ++f) {
        want.r[pstWR][0x60 + f] += 8;
        want.r[pstBR][0x10 + f] += 8;
    }
    const Rows got = rowsOf(T());
    for (int row : {pstWQ, pstWR, pstWB, pstWN, pstBQ, pstBR, pstBB, pstBN}) {
        for (int s = 0; s < 120; ++s) {
            if (!onBoard(s)) continue;
            EXPECT_EQ(got.r[row][s], want.r[row][s])
                << "row " << row << " square " << char('a' + (s & 7)) << char('1' + (s >> 4));
        }
    }

    // Passed squares are flagged from the fourth rank on for White (the fifth on the b-file,
    // where b5 stops a pawn), up to the fifth for Black (the fourth on the e-file).
    for (int s = 0; s < 120; ++s) {
        if (!onBoard(s)) continue;
        const int r = rankOf(s), f = fileOf(s);
        const bool w = r <= 6 && r >= (f == 1 ? 4 : 3);
        const bool b = r >= 1 && r <= (f == 4 ? 3 : 4);
        EXPECT_EQ(orgContext.whiteSide.squareFlags[s], w ? 8 : 0) << s;
        EXPECT_EQ(orgContext.blackSide.squareFlags[s], b ? 8 : 0) << s;
    }
}

// Entries of the pawn rows, each the sum of the rules named. White pawns d3, d4 (doubled) and e5,
// black pawn c6, a black rook (so a white pawn's backward penalty is arg97 = 7 on every file but
// c) and a black knight on g5; no draw level.
TEST_F(SquareLoop, PawnRows) {
    struct Case {
        const char* square;
        int value;
        const char* rules;
    };
    const int queen = kTavrel ? 989 : 992;
    const Case cases[] = {
        {"d3", 2 - 7 - 12, "advance, backward, doubled"},
        {"d4", 5 + 1 - 7 - 12, "advance, blocked front, backward, doubled"},
        {"e5", 8 + 82 + 5 - 18, "advance, passed, safe advance, centre file"},
        {"d5", 8 + 82 + 5 - 18 + 16 - 12, "... and beside e5, doubled"},
        {"c5", 8 + 1, "advance, blocked front; c6 stops it being passed"},
        {"e6", 11 + 87 - 18 - 7, "advance, passed, centre file, backward"},
        {"c3", 2, "advance"},
        {"g4", 5 + 33 - 19, "advance, passed, blocked by the knight"},
        {"e8", queen - 7, "a queen, backward"},
        {"d1", -7 - 12, "backward, doubled"},
    };
    loop("r3k3/8/2p5/4P1n1/3P4/3P4/8/4K3 w - -");
    ASSERT_EQ(T().drawLevel, 0);
    for (const Case& c : cases)
        EXPECT_EQ(at(pstWP, c.square), c.value) << c.square << ": " << c.rules;
    // The mirror image gives Black's row the same entries on the mirrored squares.
    loop("4k3/8/3p4/3p4/4p1N1/2P5/8/R3K3 b - -");
    ASSERT_EQ(T().drawLevel, 0);
    for (const Case& c : cases) {
        const char mirror[3] = {c.square[0], static_cast<char>('1' + '8' - c.square[1]), 0};
        EXPECT_EQ(at(pstBP, mirror), c.value) << mirror << ": " << c.rules;
    }

    // A black pawn on the fourth rank: 16 for a black pawn beside it.
    loop("4k3/8/8/8/3p4/8/8/R3K3 w - -");
    EXPECT_EQ(at(pstBP, "c4"), 8 + 82 + 5 - 18 + 16) << "advance, passed, safe, centre, beside";
    EXPECT_EQ(at(pstBP, "d1"), queen) << "a queen";

    // Kings and pawns: the advance is 5 a rank, not 11.
    loop("8/8/8/3P4/8/8/8/k6K w - -");
    EXPECT_EQ(at(pstWP, "a7"), ((5 * 5) >> 2) + 135) << "advance, passed";
}

TEST_F(SquareLoop, CentralKnightsInAClosedPosition) {
    loop("4k3/pppppp2/8/8/8/8/PPPPPP2/4K1N1 w - -");
    ASSERT_EQ(T().openFiles, 2);
    EXPECT_EQ(at(pstWN, "d4"), 13);
    EXPECT_EQ(at(pstWN, "d3"), 13);
    EXPECT_EQ(at(pstBN, "e5"), 13);
    EXPECT_EQ(at(pstWN, "c3"), 0);
    loop("4k3/ppppp3/8/8/8/8/PPPPP3/4K1N1 w - -");
    ASSERT_EQ(T().openFiles, 3);
    EXPECT_EQ(at(pstWN, "d4"), 0);
}

// A rook behind a passed pawn needs four open files.
TEST_F(SquareLoop, RookBehindAPassedPawnNeedsOpenFiles) {
    struct Case {
        const char* fen;
        int open, behind;
    };
    const Case cases[] = {
        {"4k3/p1p3p1/8/8/4P3/8/P1P3P1/R3K3 w - -", 4, 46},
        {"4k3/p1p3pp/8/8/4P3/8/P1P3PP/R3K3 w - -", 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fen);
        loop(c.fen);
        ASSERT_EQ(T().openFiles, c.open);
        for (const char* n : {"e1", "e2", "e3"}) EXPECT_EQ(at(pstWR, n), c.behind) << n;
    }
}

// With pieces on, a king far from an advanced enemy passed pawn loses arg112 = 8, the enemy king
// in front of the pawn gains H and the own king there arg98 = 3. For the black pawn d3, passed
// with the bonus 87, H = (36 * 87 + 32) >> 6 = 49. The centring is left out to show these alone.
TEST_F(SquareLoop, KingsAroundAPassedPawnWithPiecesOn) {
    deep::DeepBuild b = run("4k3/8/8/8/8/3p4/8/R3K3 w - -", 12);
    std::memset(T().pst, 0, sizeof T().pst);
    deep::arg111 = 0;
    deep::squareLoop(b);
    for (int s = 0; s < 120; ++s) {
        if (!onBoard(s)) continue;
        const int r = rankOf(s), f = fileOf(s);
        int white = 0, black = 0;
        if (f == 0 || f >= 6 || r >= 4) {
            white = -8;  // more than two files away, or two ranks and more behind the pawn
        } else if (r <= 1 && f >= 2 && f <= 4) {
            white = 49;  // in front of it, on its file or the next
            black = 3;
        }
        EXPECT_EQ(T().pst[pstWK][s], white) << s;
        EXPECT_EQ(T().pst[pstBK][s], black) << s;
    }
}

// The kings around the pawns read the pawn's kind value as the draw rules left it: the wrong
// bishop's a-pawn is worth 296 (293), so with its row entry of 8 the black king gains
// ((8 + 296) * 12 + 32) >> 6 = 57 (56) next to it, and White's king 1 * arg47 = 7.
TEST_F(Deep, KingProximityUsesThePawnsKindValue) {
    deep::DeepBuild b = run("7k/8/8/8/8/8/P7/2B1K3 w - -", 12);
    for (int i = 0; i < 6; ++i) deep::kTermSteps[i](b);
    ASSERT_EQ(at(pstWP, "a2"), 8);
    const Rows before = rowsOf(T());
    deep::kingProximity(b);
    std::vector<Entry> entries;
    for (const char* n : {"a1", "b1", "b2", "a3", "b3"}) {
        entries.push_back({pstBK, n, kTavrel ? 56 : 57});
        entries.push_back({pstWK, n, 7});
    }
    expectDifference(rowsOf(T()), before, entries);
}

// ---- Invariants over a corpus of deep endgames ----

class DeepCorpus : public Deep {
protected:
    void SetUp() override {
        Deep::SetUp();
        fens = readFens("deep_endgames.fen");
        ASSERT_GE(fens.size(), 40u) << "tests/data/deep_endgames.fen is missing or short";
    }
    std::vector<std::string> fens;
};

TEST_F(DeepCorpus, PreparedValuesComeFromTheTables) {
    for (const std::string& fen : fens) {
        for (const int clock : {0, 37, 99, 180}) {
            SCOPED_TRACE(fen + " clock " + std::to_string(clock));
            setUp(fen.c_str());
            ASSERT_LE(orgContext.material, deepEndGameVal);
            whiteBlack = orgPosition.side;
            orgPosition.halfMoveClock = clock;
            orgPosition.prepare(1);
            EXPECT_EQ(T().passedTable, deep::passedBonus1a);
            EXPECT_EQ(T().occupied, orgPosition.allPieces);
            expectValuesFromTables(orgContext, fen, false);
            // Both colours' kinds agree but for the corrections of single sides.
            EXPECT_EQ(desc()[wRook].value, desc()[bRook].value);
            EXPECT_EQ(desc()[wKnight].value, desc()[bKnight].value);
            EXPECT_EQ(desc()[wQueen].value, desc()[bQueen].value);
            EXPECT_EQ(desc()[wKing].value, desc()[wKing].value1);
            EXPECT_EQ(checkConsistency(orgPosition, ccAll & ~ccScore), nullptr)
                << checkConsistency(orgPosition, ccAll & ~ccScore);
        }
    }
}

TEST_F(DeepCorpus, PreparingTwiceGivesTheSameTables) {
    for (const std::string& fen : fens) {
        for (const int first : {1, 0}) {
            setUp(fen.c_str());
            whiteBlack = orgPosition.side;
            orgPosition.halfMoveClock = 24;  // let the pull rules take part
            orgPosition.prepare(1);
            static Snapshot a, b;
            a.take();
            orgPosition.prepare(first);
            b.take();
            EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << fen << " first " << first;
        }
    }
}

// The make code keeps the score incrementally; after every move it must equal the recomputation
// from the same tables plus what the make code adds outside the piece values: the initiative of
// every move, the pawn-table charges and the fifty-move pull it gives back. Where a pawn arrives
// at or leaves an isolated file that keeps other own pawns, the hooks charge per pawn and the
// recomputation per file; the check then takes the new difference as its base.
TEST_F(DeepCorpus, IncrementalScoreFollowsTheTables) {
    uint32_t seed = 2024;
    int moves = 0;
    for (const std::string& fen : fens) {
        for (int walk = 0; walk < 24; ++walk) {
            setUp(fen.c_str());
            whiteBlack = walk % 2 ? orgPosition.side : -orgPosition.side;
            orgPosition.halfMoveClock = (walk % 4) * 9;
            orgPosition.prepare(1);
            moves += walkChecked(fen, seed);
        }
    }
    EXPECT_GT(moves, 10000);
}

}  // namespace
}  // namespace qv
