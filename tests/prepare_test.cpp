// The preparation driver: piece values, thresholds and weights from the engine parameters, the
// castling rights, the hanging piece, the closing steps of the root score, and the save pool.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "board.h"
#include "edition.h"
#include "game.h"
#include "interface.h"
#include "keys.h"
#include "makemove.h"
#include "position.h"
#include "prepare.h"
#include "prepared.h"

namespace qv {
namespace {

// Factors at 100 %, by edition, as the rules give them.
struct Factors {
    // Two-element entries hold value1 first and value2 second. The thresholds, counted in value1,
    // could be derived from the piece rows: in the first edition 4*247 + 2*720 + 1 = 2429, 720 +
    // 247 = 967, 2*(247 + 350) = 1194 and 350 + 720 + 247 = 1317. A change to a bishop, rook or
    // queen value therefore has to be carried into that row too.
    int pawn[2], knight[2], bishop[2], rook[2], queen[2];
    int centre[3];     // arg77 arg10 arg104
    int king[7];       // arg58 arg84 arg80 arg92 arg68 arg64 arg60
    int structure[5];  // arg01 arg63 arg12 arg97 arg05
    int kingEnd[6];    // arg19 arg111 arg82 arg47 arg112 arg98
    int passed[2];     // arg04 arg32
    int passed1a[6], passed2n[6];
    int thresholds[4];  // at 100 %: endGameVal, deepEndGameVal, deepEndGame1Val, deepEndGame2Val
    int bigTempo;
    int poolSize;
};
const Factors kFactors[2] = {
    {{52, 84},
     {225, 308},
     {247, 319},
     {350, 511},
     {720, 992},
     {5, 3, 4},
     {9, 8, 10, 9, 7, 51, 8},
     {6, 3, 2, 8, 6},
     {7, 10, 11, 9, 14, 23},
     {7, 3},
     {1, 1, 12, 45, 98, 153},
     {2, 2, 6, 36, 101, 158},
     {2429, 967, 1194, 1317},
     7,
     800},
    {{54, 82},
     {232, 306},
     {250, 317},
     {353, 511},
     {716, 989},
     {5, 2, 3},
     {9, 8, 8, 6, 4, 50, 6},
     {6, 2, 4, 7, 7},
     {5, 8, 9, 9, 14, 23},
     {16, 1},
     {3, 3, 16, 47, 98, 153},
     {4, 4, 4, 31, 103, 156},
     {2433, 966, 1206, 1319},
     6,
     1000},
};
// kEdition picks the row at build time. The second row, with pawns at 54 and 82, belongs to
// kTavrel, as the literals in HalfPawnsAndNoPieces show.
const Factors& F = kFactors[kEdition];

// Multiplies before dividing and drops the fraction, so 33 % of 52 is 1716 / 100 = 17. The
// expected values hold only while the engine rounds the same way, one factor at a time.
int pct(int word, int factor) {
    return word * factor / 100;
}

// The tests share the engine's global context and position, and each one starts from default
// parameters, White as the engine's side and an empty save pool. Other globals such as randTerm
// are not put back here; a test that changes them has to do it itself.
class Prepare : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite, while SetUp runs before each of them.
    static void SetUpTestSuite() { initEngine(1 << 20, 0); }
    void SetUp() override {
        ep = defaultEP;
        whiteBlack = white;
        resetPrepare();
    }
    void TearDown() override {
        // The parameters are global, so a changed percent word would otherwise reach whatever test
        // runs next in this process.
        ep = defaultEP;
        resetPrepare();
    }

    Context& ctx = orgContext;
    Position& pos = orgPosition;

    // Differs from gtest's SetUp only in the case of one letter. A null FEN stands for the
    // starting position. A failing ASSERT leaves only this helper, so the calling test carries on
    // after the failure is recorded.
    void setUp(const char* fen) {
        ASSERT_EQ(setupPosition(fen), 0) << fen;
        ASSERT_EQ(pos.setup(gc, 0), 0) << fen;
    }
};

// --- Values and weights -----------------------------------------------------------------------

TEST_F(Prepare, PassedTablesHoldFullValuesFromStart) {
    // Nothing in this process has prepared yet.
    for (int r = 1; r <= 6; ++r) {
        // The factor arrays start at 0 for index 1 of the engine tables, hence r - 1.
        EXPECT_EQ(passedBonus1a[r], F.passed1a[r - 1]) << r;
        EXPECT_EQ(passedBonus2n[r], F.passed2n[r - 1]) << r;
    }
    // A pawn cannot stand on the first or last rank, so both end entries stay 0.
    for (int r : {0, 7}) {
        EXPECT_EQ(passedBonus1a[r], 0);
        EXPECT_EQ(passedBonus2n[r], 0);
    }
}

TEST_F(Prepare, FullPercentGivesTheTemplateValues) {
    setUp(nullptr);
    initAllPrepare(&ctx);
    for (int type = 0; type < nPieceTypes; ++type) {
        if (type == Empty) continue;
        EXPECT_EQ(ctx.pieceDescs[type].value1, pieceTemplates[type]->value1) << type;
        EXPECT_EQ(ctx.pieceDescs[type].value2, pieceTemplates[type]->value2) << type;
    }
    // With both percent words at 100 the computed thresholds must equal the literal row, which
    // checks the formulas against independent numbers.
    EXPECT_EQ(endGameVal, F.thresholds[0]);
    EXPECT_EQ(deepEndGameVal, F.thresholds[1]);
    EXPECT_EQ(deepEndGame1Val, F.thresholds[2]);
    EXPECT_EQ(deepEndGame2Val, F.thresholds[3]);
}

TEST_F(Prepare, KindValuesAndThresholdsFollowThePercentWords) {
    struct Case {
        int pawnPct, piecePct;
    };
    // The words are not clamped at 100, and uneven ones such as 33 and 67 bring out the
    // truncation.
    const Case cases[] = {{100, 100}, {50, 100}, {100, 0}, {0, 0}, {33, 67}, {150, 125}, {1, 199}};
    setUp(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pawnPct << " " << c.piecePct);
        ep.pawnValuePercent = c.pawnPct;
        ep.pieceValuePercent = c.piecePct;
        initAllPrepare(&ctx);
        struct Kind {
            int white;
            const int* f;
            int word;
        };
        // Pawns follow their own word and the other four kinds share one, so a case like 100 and 0
        // shows whether the two are mixed up.
        const Kind kinds[] = {{wPawn, F.pawn, c.pawnPct},
                              {wKnight, F.knight, c.piecePct},
                              {wBishop, F.bishop, c.piecePct},
                              {wRook, F.rook, c.piecePct},
                              {wQueen, F.queen, c.piecePct}};
        for (const Kind& k : kinds) {
            // Relies on the numbering of the piece types: subtracting a white type from wKing
            // gives its black counterpart, which must carry the same values.
            for (int type : {k.white, wKing - k.white}) {
                EXPECT_EQ(ctx.pieceDescs[type].value1, pct(k.word, k.f[0])) << type;
                EXPECT_EQ(ctx.pieceDescs[type].value2, pct(k.word, k.f[1])) << type;
            }
        }
        // Kings ignore both percent words.
        for (int type : {wKing, bKing}) {
            EXPECT_EQ(ctx.pieceDescs[type].value1, 14000);
            EXPECT_EQ(ctx.pieceDescs[type].value2, 14000);
        }
        // Each value is truncated before the sums are formed. At 67 % in the first edition the
        // bishop is 165 and the queen 482, so endGameVal is 660 + 964 + 1 = 1625, whereas scaling
        // the full sum in one go would give 1627.
        const int b = pct(c.piecePct, F.bishop[0]), r = pct(c.piecePct, F.rook[0]),
                  q = pct(c.piecePct, F.queen[0]);
        EXPECT_EQ(endGameVal, 4 * b + 2 * q + 1);
        EXPECT_EQ(deepEndGameVal, q + b);
        EXPECT_EQ(deepEndGame1Val, 2 * (b + r));
        EXPECT_EQ(deepEndGame2Val, r + q + b);
    }
}

TEST_F(Prepare, HalfPawnsAndNoPieces) {
    setUp(nullptr);
    ep.pawnValuePercent = 50;
    ep.pieceValuePercent = 0;
    initAllPrepare(&ctx);
    // Literals worked out by hand, so that this test does not depend on pct: half of 54 and 82 is
    // 27 and 41, half of 52 and 84 is 26 and 42.
    EXPECT_EQ(ctx.pieceDescs[wPawn].value1, kTavrel ? 27 : 26);
    EXPECT_EQ(ctx.pieceDescs[bPawn].value2, kTavrel ? 41 : 42);
    for (int type : {wKnight, wBishop, wRook, wQueen, bKnight, bBishop, bRook, bQueen}) {
        EXPECT_EQ(ctx.pieceDescs[type].value1, 0);
        EXPECT_EQ(ctx.pieceDescs[type].value2, 0);
    }
    // Only the constant 1 of the formula is left when the pieces are worth nothing; the three deep
    // thresholds have no such constant and fall to 0.
    EXPECT_EQ(endGameVal, 1);
    EXPECT_EQ(deepEndGameVal, 0);
    EXPECT_EQ(deepEndGame1Val, 0);
    EXPECT_EQ(deepEndGame2Val, 0);
}

TEST_F(Prepare, WeightsAndPassedTablesFollowTheirWords) {
    struct Words {
        int centre, king, structure, kingEnd, passed;
    };
    // The five words differ within the middle cases, so a weight scaled by the wrong word shows
    // up. Small words can wipe out a group: at 1 % even the king weight 51 becomes 0.
    const Words cases[] = {
        {100, 100, 100, 100, 100}, {50, 150, 0, 73, 200}, {33, 1, 250, 99, 17}, {0, 0, 0, 0, 0}};
    setUp(nullptr);
    for (const Words& w : cases) {
        SCOPED_TRACE(testing::Message() << w.centre << " " << w.king << " " << w.structure << " "
                                        << w.kingEnd << " " << w.passed);
        ep.centrePercent = w.centre;
        ep.kingAttackPercent = w.king;
        ep.pawnStructurePercent = w.structure;
        ep.kingEndgamePercent = w.kingEnd;
        ep.passedPawnPercent = w.passed;
        initAllPrepare(&ctx);
        // The order in these arrays must match the argument names noted beside the fields of
        // Factors, since the comparison goes by index.
        const int centre[] = {arg77, arg10, arg104};
        const int king[] = {arg58, arg84, arg80, arg92, arg68, arg64, arg60};
        const int structure[] = {arg01, arg63, arg12, arg97, arg05};
        const int kingEnd[] = {arg19, arg111, arg82, arg47, arg112, arg98};
        const int passed[] = {arg04, arg32};
        for (int i = 0; i < 3; ++i) EXPECT_EQ(centre[i], pct(w.centre, F.centre[i])) << i;
        for (int i = 0; i < 7; ++i) EXPECT_EQ(king[i], pct(w.king, F.king[i])) << i;
        for (int i = 0; i < 5; ++i) EXPECT_EQ(structure[i], pct(w.structure, F.structure[i])) << i;
        for (int i = 0; i < 6; ++i) EXPECT_EQ(kingEnd[i], pct(w.kingEnd, F.kingEnd[i])) << i;
        for (int i = 0; i < 2; ++i) EXPECT_EQ(passed[i], pct(w.passed, F.passed[i])) << i;
        for (int r = 1; r <= 6; ++r) {
            EXPECT_EQ(passedBonus1a[r], pct(w.passed, F.passed1a[r - 1])) << r;
            EXPECT_EQ(passedBonus2n[r], pct(w.passed, F.passed2n[r - 1])) << r;
        }
        // The bitwise or is 0 only if both entries are 0.
        for (int r : {0, 7}) EXPECT_EQ(passedBonus1a[r] | passedBonus2n[r], 0);
    }
}

// --- Castling rights --------------------------------------------------------------------------

TEST_F(Prepare, CastlingRightsNeedTheRookInItsCorner) {
    struct Case {
        const char* fen;
        int before;  // rights given to the position
        int expected;
    };
    // The set-up already drops rights without their rook, so each case hands the rights over
    // afresh.
    const Case cases[] = {
        {"r3k2r/8/8/8/8/8/8/R3K2R w - -", pfCastling, pfCastling},
        {"1r2k2r/8/8/8/8/8/8/R3K1R1 w - -", pfCastling, pfWhiteLong | pfBlackShort},
        {"r3kb1R/8/8/8/8/8/8/R3KB1r w - -", pfCastling, pfWhiteLong | pfBlackLong},  // colours
        {"r3k2r/8/8/8/8/8/8/N3K2B w - -", pfCastling, pfBlackShort | pfBlackLong},
        {"4k3/8/8/8/8/8/8/R3K2R w - -", pfCastling, pfWhiteShort | pfWhiteLong},
        {"4k3/8/8/8/8/8/8/4K3 w - -", pfWhiteShort | pfBlackLong, 0},
        {"4k3/8/8/8/8/8/8/4K3 w - -", 0, 0},
        {"r3k2r/8/8/8/8/8/8/R3K2R w - -", pfWhiteShort | pfBlackLong, pfWhiteShort | pfBlackLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fen);
        setUp(c.fen);
        // Swaps in the case's rights and sets pfFiftyPull as a bystander, so that the check below
        // has a flag outside the castling bits that could be lost.
        pos.posFlags = (pos.posFlags & ~pfCastling) | c.before | pfFiftyPull;
        const int others = pos.posFlags & ~pfCastling;
        pos.setCastling();
        // setCastling may only take rights away: the last case has all four rooks at home but is
        // given two rights, and must end with those two.
        EXPECT_EQ(pos.posFlags & pfCastling, c.expected);
        EXPECT_EQ(pos.posFlags & ~pfCastling, others);
    }
}

// --- Tempo and the closing steps --------------------------------------------------------------

TEST_F(Prepare, TempoDependsOnQueensAndMaterial) {
    struct Case {
        const char* fen;
        int tempo;
    };
    // The second case shows that queens alone decide there: without them the first edition still
    // has 4728 - 1440 = 3288 of material on the board. The last case has both queens but only
    // 1440.
    const Case cases[] = {
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -", F.bigTempo},
        // Both queens gone, everything else on: 3 whatever the material.
        {"rnb1kbnr/pppppppp/8/8/8/8/PPPPPPPP/RNB1KBNR w KQkq -", 3},
        // One queen is enough.
        {"rnb1kbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -", F.bigTempo},
        // Queens but little material.
        {"3qk3/8/8/8/8/8/8/3QK3 w - -", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fen);
        setUp(c.fen);
        // Has to come first, as it brings the piece values and thresholds in line with the
        // parameters before the tempo is asked for.
        initAllPrepare(&ctx);
        EXPECT_EQ(prepareTempo(&ctx), c.tempo);
    }
}

// Feeds finishPrepare a made-up White score and tempo, so no evaluation enters and the numbers can
// be followed by hand. The tempo is taken from the engine's side, the sum is turned to the side to
// move, and half the initiative, the fifty-move pull and the contempt adjust it.
TEST_F(Prepare, ClosingStepsOfTheRootScore) {
    struct Case {
        const char* name;
        int side;    // to move
        int engine;  // whiteBlack
        int contempt;
        bool pull;       // 0x400 set
        int storedPull;  // Context::fiftyMovePull before
        int initiative;
        int randTerm;
        int whiteScore;
        int tempo;
        int score;    // expected
        int pullNow;  // Context::fiftyMovePull after
    };
    // The pull takes f from the size of the score, but below 1.5 f only two thirds of it: with f =
    // 20, 29 gives 58 / 3 = 19 taken and 10 kept, while 40 gives 20 and 20. It is stored with the
    // sign it has in the engine's view, so it is negative when a score good for the opponent was
    // reduced.
    const Case cases[] = {
        {"engine White to move: tempo against it", white, white, 0, false, 0, 0, 0, 50, 7, 43, 0},
        {"engine Black, White to move: tempo still against the engine", white, black, 0, false, 0,
         0, 0, 50, 7, 57, 0},
        {"Black to move: the score turns", black, black, 0, false, 0, 0, 0, 50, 7, -57, 0},
        {"initiative adds half of itself", white, white, 0, false, 0, 5, 0, 50, 0, 52, 0},
        {"half initiative truncates toward zero", white, white, 0, false, 0, -3, 0, 50, 0, 49, 0},
        {"pull 20, score 12: a third kept", white, white, 0, true, 20, 0, 0, 12, 0, 4, 8},
        {"pull 20, score 40", white, white, 0, true, 20, 0, 0, 40, 0, 20, 20},
        {"pull 20, score -40", white, white, 0, true, 20, 0, 0, -40, 0, -20, -20},
        {"pull 20, score -29", white, white, 0, true, 20, 0, 0, -29, 0, -10, -19},
        {"pull 20, score 30: not below 1.5 f", white, white, 0, true, 20, 0, 0, 30, 0, 10, 20},
        {"pull stored negated for the opponent to move", black, white, 0, true, 20, 0, 0, -40, 0,
         20, -20},
        {"no 0x400: the pull is left alone", white, white, 0, false, 20, 0, 0, 40, 0, 40, 20},
        {"contempt, engine to move", white, white, 15, false, 0, 0, 0, 10, 0, 25, 0},
        {"contempt, opponent to move", black, white, 15, false, 0, 0, 0, -10, 0, -5, 0},
        {"contempt, engine Black to move", black, black, 15, false, 0, 0, 0, -10, 0, 25, 0},
        // -107 in White's view, 107 for Black; the pull takes 30 and is stored for the engine's
        // opponent; the contempt counts against Black.
        {"all together", black, white, 4, true, 30, 1, 0, -100, 7, 73, -30},
    };
    setUp("4k3/8/8/8/8/8/8/4K3 w - -");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pos.side = c.side;
        // The two colours are opposite numbers, so both fields have to be set together.
        pos.otherSide = -c.side;
        // Overwrites all the flags, so nothing set by an earlier case or by the set-up takes part.
        pos.posFlags = c.pull ? pfFiftyPull : 0;
        whiteBlack = c.engine;
        ep.contempt = c.contempt;
        ctx.fiftyMovePull = c.storedPull;
        initiative = c.initiative;
        randTerm = c.randTerm;
        pos.finishPrepare(c.whiteScore, c.tempo);
        EXPECT_EQ(pos.score, c.score);
        EXPECT_EQ(ctx.fiftyMovePull, c.pullNow);
        // The slack depends on initiative and randTerm alone, whatever the score did.
        EXPECT_EQ(slack, c.initiative - 10 - c.randTerm);
    }
}

// --- The hanging piece ------------------------------------------------------------------------

struct HangCase {
    // Squares hold the rank in the high hex digit and the file in the low one, both from 0: 0x25
    // is f3 and 0x44 is e5. The side to move in the FEN is the one that could take the piece which
    // has just moved.
    const char* name;
    const char* fen;  // the position after the last move
    int from, to;     // the last move (to may be an under-promotion code)
    bool capture;
    bool special;
    int leftOut;  // pieceType left out of the counts, or -1
};

// A piece counts as hanging if a cheaper enemy attacks it, or if it is attacked and undefended.
// The last move must also have been a capture or a special move; the sixth case has the same board
// as the first and differs only in that.
const HangCase kHangCases[] = {
    {"knight takes, a pawn attacks it", "4k3/8/3p4/4N3/8/8/8/4K3 b - -", 0x25, 0x44, true, false,
     wKnight},
    {"a cheaper attacker wins even against a defender", "4k3/8/3p4/4N3/3P4/8/8/4K3 b - -", 0x25,
     0x44, true, false, wKnight},
    {"equal attacker, defended: kept", "4k3/8/8/4N3/3P4/5n2/8/K7 b - -", 0x32, 0x44, true, false,
     -1},
    {"equal attacker, undefended: left out", "4k3/8/8/4N3/8/5n2/8/K7 b - -", 0x32, 0x44, true,
     false, wKnight},
    {"nobody attacks it", "4k3/8/8/4N3/8/8/8/K7 b - -", 0x32, 0x44, true, false, -1},
    {"a quiet move is not looked at", "4k3/8/3p4/4N3/8/8/8/4K3 b - -", 0x25, 0x44, false, false,
     -1},
    {"queen promotion onto an attacked square", "Qr2k3/8/8/8/8/8/8/K7 b - -", 0x60, 0x70, false,
     true, wQueen},
    {"white under-promotion code decoded to a8", "Nr2k3/8/8/8/8/8/8/K7 b - -", 0x61, 0xA0, true,
     true, wKnight},
    {"black under-promotion code decoded to g1", "4k3/8/8/8/8/8/8/K5nR w - -", 0x16, 0xD6, false,
     true, bKnight},
    {"a pawn leaves the counts, not the material", "3qk3/8/8/3P4/8/8/8/4K3 b - -", 0x34, 0x43, true,
     false, wPawn},
};

TEST_F(Prepare, HangingPieceIsLeftOutAndPutBack) {
    for (const HangCase& c : kHangCases) {
        SCOPED_TRACE(c.name);
        setUp(c.fen);
        initAllPrepare(&ctx);
        // A move keeps its from square in the low byte and its target in the next one, so f3 to e5
        // is 0x4425.
        pos.lastMove = static_cast<Move>(c.from | (c.to << 8));
        // Any record but the Context stands for the captured piece.
        pos.captured = c.capture ? &ctx.pieces[slotSeparator] : ctx.none();
        if (c.special) pos.searchFlags |= sfSpecialMove;
        // Taken before the call, so that both the removal and the return can be measured against
        // the same counts.
        int counts[nPieceTypes];
        for (int t = 0; t < nPieceTypes; ++t) counts[t] = ctx.pieceDescs[t].count;
        const int material = ctx.material;

        PTtype* x = pos.leaveOutHanging();
        if (c.leftOut < 0) {
            EXPECT_EQ(x, nullptr);
        } else {
            // Must stop the test on failure, because the next lines read through x.
            ASSERT_NE(x, nullptr);
            EXPECT_EQ(x->desc->index, c.leftOut);
            // For a promotion code the piece stands on the decoded square: 0xA0 means a8, which is
            // 0x70. Ordinary targets have to come through unchanged.
            EXPECT_EQ(x->square, promotionTarget(c.to));
        }
        for (int t = 0; t < nPieceTypes; ++t)
            EXPECT_EQ(ctx.pieceDescs[t].count, counts[t] - (t == c.leftOut ? 1 : 0)) << t;
        // Material holds piece values without pawns, so a pawn left out lowers its count but not
        // the material.
        const bool piece = c.leftOut >= 0 && c.leftOut != wPawn && c.leftOut != bPawn;
        EXPECT_EQ(ctx.material, material - (piece ? ctx.pieceDescs[c.leftOut].value1 : 0));

        // Also receives null from the cases where nothing was left out, and must then change
        // nothing.
        pos.putBackHanging(x);
        for (int t = 0; t < nPieceTypes; ++t) EXPECT_EQ(ctx.pieceDescs[t].count, counts[t]) << t;
        EXPECT_EQ(ctx.material, material);
    }
}

TEST_F(Prepare, KingIsNeverLeftOut) {
    // The white king has just stepped into the pawn's attack.
    setUp("4k3/8/8/8/8/3p4/4K3/8 w - -");
    // The FEN has White to move, since with Black to move the white king would stand in check out
    // of turn. Exchanging the sides by hand gives the state right after the king's step from d1 to
    // e2.
    pos.side = black;
    pos.otherSide = white;
    pos.lastMove = makeMove(0x03, 0x14);
    // Marks the move as a capture, so that it is the piece being a king, and not the quiet-move
    // rule, that makes the result null.
    pos.captured = &ctx.pieces[slotSeparator];
    EXPECT_EQ(pos.leaveOutHanging(), nullptr);
}

// --- The whole driver -------------------------------------------------------------------------

int prepared(Position& p, int engine, int contempt) {
    whiteBlack = engine;
    ep.contempt = contempt;
    p.prepare(1);
    return p.score;
}

TEST_F(Prepare, ContemptCountsForTheEnginesSide) {
    setUp(nullptr);
    for (int engine : {white, black}) {
        SCOPED_TRACE(engine);
        // The score without contempt is subtracted, so evaluation and tempo cancel. White is to
        // move, so contempt is added when the engine is White and subtracted when it is Black.
        const int s0 = prepared(pos, engine, 0);
        EXPECT_EQ(prepared(pos, engine, 15) - s0, engine == white ? 15 : -15);
        EXPECT_EQ(prepared(pos, engine, -20) - s0, engine == white ? -20 : 20);
    }
}

TEST_F(Prepare, TempoCountsAgainstTheEngine) {
    struct Case {
        const char* fen;
        int tempo;
    };
    const Case cases[] = {
        {nullptr, F.bigTempo},
        {"rnb1kbnr/pppppppp/8/8/8/8/PPPPPPPP/RNB1KBNR w KQkq -", 3},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq -", F.bigTempo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fen ? c.fen : "start");
        setUp(c.fen);
        // The same position is prepared twice with only the engine's side exchanged. The score is
        // s - tempo in the first call and s + tempo in the second, so the difference is twice the
        // tempo: -14 for a tempo of 7.
        const int engineToMove = prepared(pos, pos.side, 0);
        const int opponentToMove = prepared(pos, -pos.side, 0);
        EXPECT_EQ(engineToMove - opponentToMove, -2 * c.tempo);
    }
}

TEST_F(Prepare, ScoreIsFromTheSideToMovesView) {
    // A position and its mirror image with colours exchanged.
    setUp("r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq -");
    const int whiteToMove = prepared(pos, white, 0);
    setUp("rnbqkb1r/pppp1ppp/5n2/4p3/4P3/2N5/PPPP1PPP/R1BQKBNR b KQkq -");
    const int blackToMove = prepared(pos, black, 0);
    EXPECT_EQ(whiteToMove, blackToMove);
    // Seen by the engine's opponent.
    setUp("r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq -");
    const int whiteToMoveEngineBlack = prepared(pos, black, 0);
    setUp("rnbqkb1r/pppp1ppp/5n2/4p3/4P3/2N5/PPPP1PPP/R1BQKBNR b KQkq -");
    EXPECT_EQ(prepared(pos, white, 0), whiteToMoveEngineBlack);
}

TEST_F(Prepare, CountsAreWholeAfterPreparing) {
    setUp("r2qk2r/8/3p4/4N3/8/8/8/R2QK2R b - -");
    // The knight has captured on e5, where the pawn on d6 attacks it, so this preparation goes
    // through leaving a piece out and must have put it back by its end.
    pos.lastMove = makeMove(0x25, 0x44);
    pos.captured = &ctx.pieces[slotSeparator];
    int counts[nPieceTypes];
    for (int t = 0; t < nPieceTypes; ++t) counts[t] = ctx.pieceDescs[t].count;
    const int material = ctx.material;
    pos.prepare(1);
    for (int t = 0; t < nPieceTypes; ++t) EXPECT_EQ(ctx.pieceDescs[t].count, counts[t]) << t;
    EXPECT_EQ(ctx.material, material);
}

TEST_F(Prepare, RenewedPreparationIsUndoneExactly) {
    setUp("r1bqk2r/pppp1ppp/2n2n2/2b1p3/2B1P3/3P1N2/PPP2PPP/RNBQK2R w KQkq -");
    pos.prepare(1);
    static Context before;
    // Copied as raw bytes because memcmp also looks at padding, which an ordinary assignment need
    // not carry over.
    std::memcpy(&before, &ctx, sizeof ctx);

    // A child on the same board whose preparation differs: another side to move, a running
    // half-move clock and no castling rights.
    static Position child;
    child.copyState(pos);
    child.side = black;
    child.otherSide = white;
    // Must follow the side that was set by hand.
    child.mySide = &ctx.blackSide;
    child.halfMoveClock = 30;
    child.posFlags &= ~pfCastling;
    // The claim has to come before the child's preparation, which overwrites the context shared
    // with the parent.
    SavedPrepare* slot = savePrepare(&ctx);
    ASSERT_NE(slot, nullptr);
    child.prepare(0);
    // Without a real difference at this point the final comparison would prove nothing.
    ASSERT_NE(std::memcmp(&before, &ctx, sizeof ctx), 0);
    restorePrepare(&ctx, slot);
    EXPECT_EQ(std::memcmp(&before, &ctx, sizeof ctx), 0);
}

// The percent words change value1 at the root preparation: `material` must be counted in the new
// values, which are also what a capture subtracts (regression: it kept the set-up count).
TEST_F(Prepare, MaterialIsCountedInTheNewValues) {
    struct Case {
        int piecePct;
    };
    const Case cases[] = {{50}, {150}, {100}, {0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.piecePct);
        // Set up under the full values, then prepare under the case's.
        initAllPrepare(&ctx);
        setUp("r1bqkbnr/pppppppp/8/8/3n4/4P3/PPPP1PPP/RNBQKBNR w KQkq -");
        // Changed after the set-up, so ctx.material is still in the old values until prepare(1)
        // counts it anew.
        ep.pieceValuePercent = c.piecePct;
        pos.prepare(1);
        const int q = pct(c.piecePct, F.queen[0]), r = pct(c.piecePct, F.rook[0]),
                  b = pct(c.piecePct, F.bishop[0]), n = pct(c.piecePct, F.knight[0]);
        // Both sides have all their pieces here; the black knight is merely on d4. At 50 % in the
        // first edition this is 2 * (360 + 2*175 + 2*123 + 2*112) = 2360.
        const int all = 2 * (q + 2 * r + 2 * b + 2 * n);
        EXPECT_EQ(ctx.material, all);
        // Each piece record carries its own copy of the descriptor, which must be renewed along
        // with the shared one. Slots with colour 0 hold no piece.
        for (const PTtype& p : ctx.pieces)
            if (p.colour != 0) {
                EXPECT_EQ(p.descCopy.value1, p.desc->value1) << p.square;
            }
        // A null result means consistent; otherwise the function returns a text saying what is
        // wrong.
        EXPECT_EQ(checkConsistency(pos, ccStructure | ccMaterial), nullptr);
        // No piece value at all: every position is a deep endgame.
        if (c.piecePct == 0) {
            // Both sides are 0 here, so the comparison has to let equality through.
            EXPECT_LE(ctx.material, deepEndGameVal);
        }

        // e3xd4 takes a knight: exactly its new value leaves the count.
        static Position child;
        // The child plays on the same context, so the capture shows in ctx.material until
        // unplayMove takes it back.
        pos.playMove(makeMove(0x24, 0x33), child);
        EXPECT_EQ(ctx.material, all - n);
        child.unplayMove();
        EXPECT_EQ(ctx.material, all);
        // A worker's copy counts the same way.
        static Context worker;
        worker.copy(ctx);
        EXPECT_EQ(worker.material, all);
        for (const PTtype& p : worker.pieces)
            if (p.colour != 0) {
                EXPECT_EQ(p.descCopy.value1, p.desc->value1) << p.square;
            }
    }
    // The last case left the pieces worth 0. Restoring the parameters is not enough: the
    // descriptors keep the old values until initAllPrepare runs, and a later set-up would count
    // its material in them.
    ep = defaultEP;
    initAllPrepare(&ctx);
}

TEST_F(Prepare, SlackComesFromTheInitiative) {
    // The table builder sets initiative = randTerm + 1 before the closing steps read it.
    for (int r : {0, -1, -2}) {
        SCOPED_TRACE(r);
        setUp(nullptr);
        randTerm = r;
        // Slack and initiative start with values they cannot end with, so the checks fail unless
        // the preparation writes both.
        slack = 10 + r;
        initiative = 99;
        pos.prepare(1);
        EXPECT_EQ(initiative, r + 1);
        // randTerm cancels out: (r + 1) - 10 - r is -9 for each r.
        EXPECT_EQ(slack, -9);
    }
    // The fixture does not reset this global.
    randTerm = 0;
}

// A deep endgame has a preparation of its own, closing steps included; it must leave one the make
// code keeps exactly, with nothing of an earlier ordinary preparation left over.
TEST_F(Prepare, DeepEndgameLeavesAConsistentPreparation) {
    // First a full preparation, so that stale tables and values would show.
    setUp("r1bqk2r/pppp1ppp/2n2n2/2b1p3/2B1P3/3P1N2/PPP2PPP/RNBQK2R w KQkq -");
    pos.prepare(1);
    for (int engine : {white, black}) {
        SCOPED_TRACE(engine);
        setUp("4k3/3p4/8/4p3/3P4/8/8/R3K3 w Q -");
        ASSERT_LE(ctx.material, deepEndGameVal);
        // Set before the preparation, which decides from the clock whether the pull applies.
        pos.halfMoveClock = 20;
        // Makes the initiative -1 + 1 = 0, so it adds nothing to the scores compared below.
        randTerm = -1;
        whiteBlack = engine;
        pos.prepare(1);

        // Nothing of the middle game: no king references, no king-reference map.
        EXPECT_EQ(ctx.prepared.whiteKingRef, 0);
        EXPECT_EQ(ctx.prepared.blackKingRef, 0);
        EXPECT_EQ(ctx.prepared.middlegame, 0);
        EXPECT_EQ(ctx.prepared.rich, 0);
        EXPECT_EQ(ctx.kingRefTable, nullptr);
        // Pawns, a rook and a clock: the pull runs.
        EXPECT_NE(pos.posFlags & pfFiftyPull, 0);
        EXPECT_EQ(initiative, 0);
        EXPECT_EQ(slack, -9);
        EXPECT_EQ(ctx.pieceDescs[bRook].value, ctx.pieceDescs[wRook].value);
        EXPECT_EQ(ctx.pieceDescs[bKing].value, ctx.pieceDescs[wKing].value1);
        // The score check is left out because pos.score includes the closing steps, which a sum
        // over the piece values does not contain.
        EXPECT_EQ(checkConsistency(pos, ccAll & ~ccScore), nullptr)
            << checkConsistency(pos, ccAll & ~ccScore);

        // Quiet moves of the rook and the king change the score by the values the tables give
        // the mover: the difference to the piece values only changes sides.
        const int32_t outside = pos.score - scratchScore(pos);
        struct Step {
            int from, to;
        };
        // The rook goes from a1 to a7 and to d1, the king from e1 to e2. Each move is taken back
        // before the next, so all three start from the same prepared context.
        for (const Step& m : {Step{0x00, 0x60}, Step{0x00, 0x03}, Step{0x04, 0x14}}) {
            static Position child;
            pos.playMove(makeMove(m.from, m.to), child);
            // The child's score is in the opponent's view, so the same outside amount appears with
            // its sign turned.
            EXPECT_EQ(child.score - initiative - scratchScore(child), -outside)
                << m.from << "-" << m.to;
            const int checks = ccStructure | ccMaterial | ccValues;
            EXPECT_EQ(checkConsistency(child, checks), nullptr) << checkConsistency(child, checks);
            child.unplayMove();
        }
    }
    // Left at -1, it would shift the initiative of later tests.
    randTerm = 0;
}

// --- Save pool --------------------------------------------------------------------------------

// Fills every field a preparation rewrites with a pattern.
void scribble(Context& c, int seed) {
    // Viewing an object through unsigned char is allowed by the language. The pattern reaches
    // padding too, and seeds that differ modulo 256 give different bytes throughout.
    auto* bytes = reinterpret_cast<unsigned char*>(&c.prepared);
    for (size_t i = 0; i < sizeof c.prepared; ++i)
        bytes[i] = static_cast<unsigned char>(i * 7 + seed);
    for (int i = 0; i < nPieceTypes; ++i) c.pieceDescs[i].value = 14000 - 37 * i + seed;
    for (int i = 0; i < nPieceSlots; ++i) c.pieces[i].value = -3000 + 211 * i - seed;
    c.endGameMode = seed & 1;
    c.fiftyMovePull = -seed;
    // Serves only as a mark: the tests using scribble save, restore and compare this pointer
    // without reading through it.
    c.kingRefTable = reinterpret_cast<const int8_t*>(&c) + seed;
    for (SideInfo* s : {&c.whiteSide, &c.blackSide}) {
        // Stays within int16_t for the seeds used here: the largest gives 127 * 91 - 500 = 11057.
        for (int i = 0; i < 128; ++i) s->pawnTable[i] = static_cast<int16_t>(i * seed - 500);
        for (int i = 0; i < 120; ++i) s->squareFlags[i] = static_cast<uint8_t>(i + seed);
    }
}

TEST_F(Prepare, RestoreLeavesTheContextExactlyAsSaved) {
    setUp(nullptr);
    scribble(ctx, 3);
    static Context before;
    std::memcpy(&before, &ctx, sizeof ctx);
    SavedPrepare* slot = savePrepare(&ctx);
    ASSERT_NE(slot, nullptr);
    // The owner field is what marks a slot as taken; restoring sets it back to null, which frees
    // the slot.
    EXPECT_EQ(slot->owner, &ctx);
    scribble(ctx, 91);  // what a renewed preparation would write
    ASSERT_NE(std::memcmp(&before, &ctx, sizeof ctx), 0);
    restorePrepare(&ctx, slot);
    EXPECT_EQ(std::memcmp(&before, &ctx, sizeof ctx), 0);
    EXPECT_EQ(slot->owner, nullptr);
}

TEST_F(Prepare, NestedSavesRestoreInTurn) {
    setUp(nullptr);
    static Context level0, level1;
    scribble(ctx, 1);
    std::memcpy(&level0, &ctx, sizeof ctx);
    // Claims nest like the search does: the inner one is restored first and brings back level1,
    // then the outer one brings back level0. Restoring in the other order would end with the inner
    // state in the context.
    SavedPrepare* outer = savePrepare(&ctx);
    scribble(ctx, 2);
    std::memcpy(&level1, &ctx, sizeof ctx);
    SavedPrepare* inner = savePrepare(&ctx);
    ASSERT_EQ(outer, &allSP[0]);
    ASSERT_EQ(inner, &allSP[1]);
    scribble(ctx, 5);
    restorePrepare(&ctx, inner);
    EXPECT_EQ(std::memcmp(&level1, &ctx, sizeof ctx), 0);
    restorePrepare(&ctx, outer);
    EXPECT_EQ(std::memcmp(&level0, &ctx, sizeof ctx), 0);
}

TEST_F(Prepare, LowestFreeSlotIsClaimed) {
    static Context other;
    // Keeps slot 0 busy for another context until the fixture's reset frees it.
    SavedPrepare* held = savePrepare(&other);
    ASSERT_EQ(held, &allSP[0]);
    SavedPrepare* mine = savePrepare(&ctx);
    EXPECT_EQ(mine, &allSP[1]);
    restorePrepare(&ctx, mine);
    // The search for a slot starts from the bottom again, so the slot just freed is found before
    // the untouched ones above it.
    EXPECT_EQ(savePrepare(&ctx), &allSP[1]);
    EXPECT_EQ(allSP[0].owner, &other);
}

TEST_F(Prepare, FullPoolIsReported) {
    ASSERT_EQ(MAX_SP, F.poolSize);
    setUp(nullptr);
    // Claims are not released, so they fill the pool in index order, 800 or 1000 of them depending
    // on the edition.
    for (int i = 0; i < MAX_SP; ++i) ASSERT_EQ(savePrepare(&ctx), &allSP[i]);
    static Context before;
    std::memcpy(&before, &ctx, sizeof ctx);
    // A refused claim must leave the context as it was, and so must the restore with null that
    // follows; one comparison covers both.
    EXPECT_EQ(savePrepare(&ctx), nullptr);
    restorePrepare(&ctx, nullptr);  // what the search does with a refused claim
    EXPECT_EQ(std::memcmp(&before, &ctx, sizeof ctx), 0);
    // One slot freed is found again, the last one.
    restorePrepare(&ctx, &allSP[MAX_SP - 1]);
    // Every slot below is taken, so the claim has to look through the whole pool to reach this
    // one.
    EXPECT_EQ(savePrepare(&ctx), &allSP[MAX_SP - 1]);
    resetPrepare();
    for (const SavedPrepare& s : allSP) ASSERT_EQ(s.owner, nullptr);
    EXPECT_EQ(savePrepare(&ctx), &allSP[0]);
}

TEST_F(Prepare, RootPreparationFreesThePool) {
    setUp("4k3/8/8/8/8/8/8/4K3 w - -");
    // These claims are deliberately left open. A root preparation empties the pool, so no saved
    // state may be expected to survive it.
    for (int i = 0; i < 10; ++i) ASSERT_NE(savePrepare(&ctx), nullptr);
    pos.prepare(1);
    for (const SavedPrepare& s : allSP) ASSERT_EQ(s.owner, nullptr);
    EXPECT_EQ(savePrepare(&ctx), &allSP[0]);
}

TEST_F(Prepare, ThreadsNeverShareASlot) {
    constexpr int kThreads = 4;
    static Context contexts[kThreads];
    std::atomic<int> faults{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, since the loop changes it while threads start;
        // the fault counter is shared by reference.
        threads.emplace_back([t, &faults] {
            Context* me = &contexts[t];
            // The save copies this mark into the slot, where a second thread claiming the same
            // slot would overwrite it with its own number.
            me->fiftyMovePull = t + 1;  // marks what this thread saved
            for (int round = 0; round < 2000; ++round) {
                // At most 4 * 3 = 12 slots are in use at once, far below the pool size, so a null
                // claim counts as a fault.
                SavedPrepare* held[3];
                for (SavedPrepare*& h : held) {
                    h = savePrepare(me);
                    // Other threads look at the owner fields while searching for a slot, so this
                    // one is read through an atomic reference and not as a plain pointer.
                    if (h == nullptr ||
                        std::atomic_ref<Context*>(h->owner).load(std::memory_order_acquire) != me)
                        faults.fetch_add(1);
                }
                for (int i = 2; i >= 0; --i) {
                    if (held[i] == nullptr) continue;
                    // Read before the restore, because afterwards the slot may already belong to
                    // another thread.
                    if (held[i]->fiftyMovePull != t + 1) faults.fetch_add(1);
                    restorePrepare(me, held[i]);
                }
            }
        });
    }
    // After the joins no thread is running, so the counter is final and the owner fields can be
    // read plainly.
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(faults.load(), 0);
    for (const SavedPrepare& s : allSP) ASSERT_EQ(s.owner, nullptr);
}

}  // namespace
}  // namespace qv
