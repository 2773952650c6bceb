// Move generation: the order of the stages and of the moves within them, the capture scores, the
// history sort, the pushes in advance, the attack finder and the stack bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "history.h"
#include "movegen_helpers.h"

namespace {

using namespace qv;
using namespace qvtest;

// The interesting moves only, best first.
std::vector<std::string> interesting(Position& p) {
    const int flags = p.searchFlags;
    p.searchFlags |= sfCapturesOnly;
    std::vector<std::string> out = drawAll(p);
    p.searchFlags = flags;
    return out;
}

class MoveGen : public ::testing::Test {
protected:
    void SetUp() override {
        perftInitEngine();
        h.clear();
        zeroTables(orgContext);
    }
    void TearDown() override {
        h.clear();
        zeroTables(orgContext);
    }
    Position p;
};

// The piece-by-piece stage: pawns a to h in list order, each pawn's moves last pushed first (the
// double step before the single one), then the knights' moves from the highest target square
// down.
TEST_F(MoveGen, StartPositionOrder) {
    ASSERT_TRUE(setUp(p, "startpos"));
    EXPECT_TRUE(isEmptyMove(p.interestingGetMove())) << "no interesting move at the start";
    EXPECT_EQ(p.genStage, 1);
    resetGenerator(p);
    EXPECT_EQ(drawAll(p), words("a2a4 a2a3 b2b4 b2b3 c2c4 c2c3 d2d4 d2d3 e2e4 e2e3 f2f4 f2f3 "
                                "g2g4 g2g3 h2h4 h2h3 b1c3 b1a3 g1h3 g1f3"));
    EXPECT_EQ(p.genStage, 3);
    EXPECT_TRUE(isEmptyMove(p.getMove())) << "stays exhausted";
}

TEST_F(MoveGen, BlackMovesInListOrder) {
    ASSERT_TRUE(setUp(p, "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1"));
    // Black's list runs from slot 15 down: the h-pawn first, the g8 knight before the b8 one.
    EXPECT_EQ(drawAll(p), words("h7h5 h7h6 g7g5 g7g6 f7f5 f7f6 e7e5 e7e6 d7d5 d7d6 c7c5 c7c6 "
                                "b7b5 b7b6 a7a5 a7a6 g8h6 g8f6 b8c6 b8a6"));
}

// The queen promotion is interesting; the under-promotions, also those that capture, come only
// from the quiet stage.
TEST_F(MoveGen, PromotionStages) {
    ASSERT_TRUE(setUp(p, "r1n1k3/1P6/8/8/8/8/8/4K3 w - - 0 1"));
    assignValues(orgContext);
    EXPECT_EQ(drawAll(p), words("b7a8q b7c8q b7b8q b7c8n b7c8b b7c8r b7a8n b7a8b b7a8r b7b8n "
                                "b7b8b b7b8r e1f2 e1e2 e1d2 e1f1 e1d1"));
    resetGenerator(p);
    p.searchFlags |= sfCapturesOnly;
    EXPECT_EQ(drawAll(p), words("b7a8q b7c8q b7b8q"));
    EXPECT_EQ(p.genStage, 4);
}

TEST_F(MoveGen, BlackPromotionCodes) {
    ASSERT_TRUE(setUp(p, "4k3/8/8/8/8/8/6p1/4K2R b - - 0 1"));
    assignValues(orgContext);
    const std::vector<std::string> moves = drawAll(p);
    ASSERT_GE(moves.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(moves.begin(), moves.begin() + 8),
              words("g2h1q g2g1q g2h1n g2h1b g2h1r g2g1n g2g1b g2g1r"));
    const Move m = find(p, "g2h1n");
    EXPECT_EQ(moveTo(m), 0xD7);
    EXPECT_EQ(moveTo(find(p, "g2g1r")), 0xF6);
    EXPECT_EQ(moveTo(find(p, "g2g1b")), 0xE6);
}

// score = value of the victim - kind of the mover: a pawn taking a queen before a queen taking a
// pawn.
TEST_F(MoveGen, CaptureScores) {
    ASSERT_TRUE(setUp(p, "4k3/8/8/4q3/3P4/8/p7/Q3K3 w - - 0 1"));
    Context& ctx = orgContext;
    assignValues(ctx);
    EXPECT_EQ(interesting(p), words("d4e5 a1a2"));

    // The to byte of tryFirst adds 1000, that of lastMove 500: against 500 for the pawn's capture
    // the queen's 41 wins with either.
    ctx.at(square("e5"))->value = 500 + wPawn;
    resetGenerator(p);
    EXPECT_EQ(interesting(p), words("d4e5 a1a2"));
    resetGenerator(p);
    p.tryFirst = makeMove(noSquare, square("a2"));
    EXPECT_EQ(interesting(p), words("a1a2 d4e5"));
    resetGenerator(p);
    p.tryFirst = makeMove(noSquare, noSquare);
    p.lastMove = makeMove(square("b1"), square("a2"));
    EXPECT_EQ(interesting(p), words("a1a2 d4e5"));
    // Only lastMove's to-square counts, not its from-square.
    resetGenerator(p);
    p.lastMove = makeMove(square("a2"), square("b1"));
    EXPECT_EQ(interesting(p), words("d4e5 a1a2"));
    p.lastMove = makeMove(square("b1"), square("a2"));

    // A square that is both gets the 1000 only: 41 + 1000 < 1045.
    ctx.at(square("e5"))->value = 1045 + wPawn;
    resetGenerator(p);
    p.tryFirst = makeMove(noSquare, square("a2"));
    EXPECT_EQ(interesting(p), words("d4e5 a1a2"));

    // Equal scores come out in generation order: the pawn is listed before the queen.
    ctx.at(square("e5"))->value = 720;
    ctx.at(square("a2"))->value = 720 - wPawn + wQueen;
    resetGenerator(p);
    p.tryFirst = makeMove(noSquare, noSquare);
    p.lastMove = makeMove(noSquare, noSquare);
    EXPECT_EQ(interesting(p), words("d4e5 a1a2"));
    // One more than the pawn capture puts the queen's first.
    ctx.at(square("a2"))->value += 1;
    resetGenerator(p);
    EXPECT_EQ(interesting(p), words("a1a2 d4e5"));
}

// A pawn move onto the last rank adds its piece-square gain.
TEST_F(MoveGen, PromotionScoreAddsTableGain) {
    ASSERT_TRUE(setUp(p, "1r2k3/P7/8/8/8/8/8/4K3 w - - 0 1"));
    Context& ctx = orgContext;
    assignValues(ctx);
    // a7xb8 scores the rook's value - 7; a7-a8 scores -7 + gain.
    ctx.prepared.pst[pstWP][square("a8")] = 400;
    EXPECT_EQ(interesting(p), words("a7a8q a7b8q"));
    resetGenerator(p);
    ctx.prepared.pst[pstWP][square("a8")] = 300;
    EXPECT_EQ(interesting(p), words("a7b8q a7a8q"));
}

// The en-passant capture is scored as a capture on an empty square.
TEST_F(MoveGen, EnPassantScoreAndKiller) {
    ASSERT_TRUE(setUp(p, "4k3/8/8/3pP3/8/5p2/8/4K1N1 w - d6 0 1"));
    assignValues(orgContext);
    ASSERT_TRUE(p.searchFlags & sfEnPassant);
    EXPECT_EQ(interesting(p), words("g1f3 e5d6")) << "52 - 8 beats 0 - 7";
    resetGenerator(p);
    p.interestingGetMove();
    EXPECT_EQ(p.moveTop - p.moveStack, 1) << "one more interesting move waits";
    EXPECT_EQ(text(p, p.moveStack[0]), "e5d6");

    resetGenerator(p);
    p.tryFirst = makeMove(noSquare, square("d6"));
    EXPECT_EQ(interesting(p), words("e5d6 g1f3"));

    resetGenerator(p);
    p.tryMove(makeMove(square("e5"), square("d6")));
    EXPECT_EQ(p.moveTop, p.moveStack) << "tryMove refuses an en-passant killer";
}

// The en-passant capture is generated when the walk reaches the king: after every other piece's
// captures and before the king's own, which shows among captures of equal score.
TEST_F(MoveGen, EnPassantComesWithTheKing) {
    ASSERT_TRUE(setUp(p, "4k3/8/8/3pP3/8/5p2/4p3/4K1N1 w - d6 0 1"));
    Context& ctx = orgContext;
    ctx.at(square("e2"))->value = 5;  // g1e2 scores -3, e1e2 -7
    ctx.at(square("f3"))->value = 1;  // g1f3 scores -7, as e5d6 does
    EXPECT_EQ(interesting(p), words("g1e2 g1f3 e5d6 e1e2"));
}

// Without the flag no en-passant capture is generated, whatever stands beside the pawn.
TEST_F(MoveGen, EnPassantNeedsTheFlag) {
    ASSERT_TRUE(setUp(p, "4k3/8/8/3pP3/8/8/8/4K3 w - - 0 1"));
    const std::vector<std::string> moves = drawAll(p);
    EXPECT_EQ(std::count(moves.begin(), moves.end(), "e5d6"), 0);
}

struct CastlingCase {
    const char* fen;
    int extraRights;  // granted after the set-up, bypassing its rook test
    bool shortCastle;
    bool longCastle;
};

void PrintTo(const CastlingCase& c, std::ostream* os) {
    *os << c.fen;
}

class Castling : public MoveGen, public ::testing::WithParamInterface<CastlingCase> {};

TEST_P(Castling, Generated) {
    const CastlingCase& c = GetParam();
    ASSERT_TRUE(setUp(p, c.fen));
    p.posFlags |= c.extraRights;
    const std::vector<std::string> moves = drawAll(p);
    const bool white = p.side > 0;
    EXPECT_EQ(std::count(moves.begin(), moves.end(), white ? "e1g1" : "e8g8"), c.shortCastle);
    EXPECT_EQ(std::count(moves.begin(), moves.end(), white ? "e1c1" : "e8c8"), c.longCastle);
}

INSTANTIATE_TEST_SUITE_P(
    MoveGen, Castling,
    ::testing::Values(
        CastlingCase{"4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1", 0, true, true},
        CastlingCase{"r3k2r/8/8/8/8/8/8/4K3 b kq - 0 1", 0, true, true},
        // f1 is passed: refused; g1 is only the destination: generated.
        CastlingCase{"4kr2/8/8/8/8/8/8/R3K2R w KQ - 0 1", 0, false, true},
        CastlingCase{"4k1r1/8/8/8/8/8/8/R3K2R w KQ - 0 1", 0, true, true},
        // d1 passed; b1 is neither the king's square nor passed.
        CastlingCase{"3rk3/8/8/8/8/8/8/R3K2R w KQ - 0 1", 0, true, false},
        CastlingCase{"1r2k3/8/8/8/8/8/8/R3K2R w KQ - 0 1", 0, true, true},
        // In check: neither.
        CastlingCase{"4r1k1/8/8/8/8/8/8/R3K2R w KQ - 0 1", 0, false, false},
        // A piece between king and rook.
        CastlingCase{"4k3/8/8/8/8/8/8/RN2K1NR w KQ - 0 1", 0, false, false},
        CastlingCase{"4k3/8/8/8/8/8/8/R2QK2R w KQ - 0 1", 0, true, false},
        // The corner holds no rook of the king's colour (the set-up would drop the rights).
        CastlingCase{"4k3/8/8/8/8/8/8/n3K2n w - - 0 1", pfWhiteShort | pfWhiteLong, false, false},
        CastlingCase{"4k3/8/8/8/8/8/8/B3K2B w - - 0 1", pfWhiteShort | pfWhiteLong, false, false},
        CastlingCase{"r3k2r/8/8/8/8/8/8/R3K2R w - - 0 1", pfWhiteShort | pfWhiteLong, true, true},
        // No right.
        CastlingCase{"4k3/8/8/8/8/8/8/R3K2R w - - 0 1", 0, false, false},
        CastlingCase{"4k3/8/8/8/8/8/8/R3K2R w K - 0 1", 0, true, false}),
    [](const ::testing::TestParamInfo<CastlingCase>& info) {
        return "case" + std::to_string(info.index);
    });

// Pushing in advance: tryMove lets through only moves the generator could make.
TEST_F(MoveGen, TryMoveFilter) {
    ASSERT_TRUE(setUp(p, "r3k2r/1P6/8/8/8/p3B3/PP6/R3K2R w KQkq - 0 1"));
    struct Case {
        const char* from;
        const char* to;
        int code;  // under-promotion code, or 0
        bool pushed;
    };
    const Case cases[] = {
        {"a2", "a3", 0, false},  // onto an enemy piece straight ahead
        {"b2", "b3", 0, true},     {"b2", "b4", 0, true},
        {"b2", "a3", 0, true},     {"b2", "c3", 0, false},  // diagonal onto an empty square
        {"b7", "b8", 0, true},                              // the queen promotion
        {"b7", "b8", 0xA1, false},                          // an under-promotion code
        {"e1", "g1", 0, false},                             // castling
        {"e1", "f1", 0, true},     {"e3", "a7", 0, true},
        {"e3", "b6", 0, true},     {"e3", "a3", 0, false},  // not the bishop's line
        {"a1", "a3", 0, false},                             // blocked by the own pawn
        {"h1", "h8", 0, true},                              // takes the rook
        {"e8", "d8", 0, false},                             // a piece of the other side
        {"e1", "e2", 0, true},     {"e1", "d1", 0, true},
        {"a2", "a4", 0, false},  // double step through a piece
    };
    for (const Case& c : cases) {
        resetGenerator(p);
        const int to = c.code ? c.code : square(c.to);
        p.tryMove(makeMove(square(c.from), to));
        EXPECT_EQ(p.moveTop - p.moveStack, c.pushed ? 1 : 0) << c.from << c.to;
    }
}

TEST_F(MoveGen, TryMoveDoubleStepsAndKingCapture) {
    // A pawn on its third rank cannot double step.
    ASSERT_TRUE(setUp(p, "4k3/8/8/8/8/4P3/8/R3K3 w - - 0 1"));
    p.tryMove(makeMove(square("e3"), square("e5")));
    EXPECT_EQ(p.moveTop, p.moveStack);
    // Black, in check, answers with a pawn move; White's capture of the king is accepted.
    ASSERT_TRUE(setUp(p, "R3k3/7p/8/8/8/8/8/4K3 b - - 0 1"));
    Position child;
    child.tryFirst = noMove;
    p.playMove(find(p, "h7h6"), child);
    child.tryMove(makeMove(square("a8"), square("e8")));
    ASSERT_EQ(child.moveTop - child.moveStack, 1);
    EXPECT_EQ(text(child, child.moveStack[0]), "a8e8");
    child.unplayMove();
}

// The stack never overflows: a push beyond it, or a generation without room for the largest
// count of moves, ends the process.
using MoveGenDeathTest = MoveGen;
TEST_F(MoveGenDeathTest, StackBoundIsChecked) {
    ASSERT_TRUE(setUp(p, "startpos"));
    for (int i = 0; i < moveStackSize; ++i) p.pushMove(makeMove(square("e2"), square("e4")));
    EXPECT_DEATH(p.pushMove(makeMove(square("e2"), square("e4"))), "moveStackSize");
    p.moveTop = p.moveStack + moveStackSize - maxPseudoLegalMoves + 1;
    EXPECT_DEATH(p.captureGetMove(), "moveStackSize");
    p.moveTop = p.moveStack + moveStackSize - maxPieceMoves + 1;
    p.genCursor = orgContext.at(square("d1"));
    EXPECT_DEATH(p.nonCaptureGetMove(), "moveStackSize");
    resetGenerator(p);
}

TEST_F(MoveGen, CaptureKiller) {
    // e5 is attacked by the d4 pawn and the h2 queen; c3 by the knight alone.
    ASSERT_TRUE(setUp(p, "4k3/3p4/8/4p3/3P4/8/4N2Q/4K3 w - - 0 1"));
    p.captureKiller(square("e5"));
    ASSERT_EQ(p.moveTop - p.moveStack, 2);
    EXPECT_EQ(text(p, p.moveStack[1]), "d4e5") << "the pawn on top";
    EXPECT_EQ(text(p, p.moveStack[0]), "h2e5");

    resetGenerator(p);
    p.captureKiller(square("c3"));
    ASSERT_EQ(p.moveTop - p.moveStack, 1) << "only the knight reaches c3";
    EXPECT_EQ(text(p, p.moveStack[0]), "e2c3");

    resetGenerator(p);
    p.captureKiller(noSquare);
    EXPECT_EQ(p.moveTop, p.moveStack);
    p.captureKiller(square("a8"));
    EXPECT_EQ(p.moveTop, p.moveStack) << "nothing attacks a8";
}

TEST_F(MoveGen, SquareGetMoveWalksTheList) {
    ASSERT_TRUE(setUp(p, "4k3/8/8/4p3/3P4/8/4N2Q/R3K3 w - - 0 1"));
    Context& ctx = orgContext;
    const PTtype* head = &ctx.whiteSide.listHead;
    const int e5 = square("e5");
    EXPECT_EQ(squareGetMove(e5, head, p.allPieces), square("d4"));
    EXPECT_EQ(squareGetMove(e5, ctx.at(square("d4")), p.allPieces), square("h2"));
    EXPECT_EQ(squareGetMove(e5, ctx.at(square("h2")), p.allPieces), noSquare);
    // The rook sees a5 only once a1-a5 is clear; the occupancy decides, not the board.
    EXPECT_EQ(squareGetMove(square("a8"), head, p.allPieces), square("a1"));
    const uint64_t blocked = p.allPieces | (1ull << 32);  // a5
    EXPECT_EQ(squareGetMove(square("a8"), head, blocked), noSquare);
    // attacked: from the side to move's view, the opponent's pieces.
    EXPECT_EQ(p.attacked(square("d4")), 1) << "the e5 pawn";
    EXPECT_EQ(p.attacked(square("f4")), 1);
    EXPECT_EQ(p.attacked(square("e4")), 0);
    EXPECT_EQ(p.attacked(square("e1")), 0);
    EXPECT_EQ(p.attacked(square("d8"), p.allPieces), 1) << "the king";
}

// A known threat: the threatened piece moves first, once.
TEST_F(MoveGen, ThreatenedPieceFirst) {
    ASSERT_TRUE(setUp(p, "startpos"));
    p.searchFlags |= sfThreatKnown;
    p.threatened = orgContext.at(square("g1"));
    EXPECT_EQ(drawAll(p), words("g1h3 g1f3 a2a4 a2a3 b2b4 b2b3 c2c4 c2c3 d2d4 d2d3 e2e4 e2e3 "
                                "f2f4 f2f3 g2g4 g2g3 h2h4 h2h3 b1c3 b1a3"));
    resetGenerator(p);
    p.searchFlags |= sfHistorySorted;
    EXPECT_EQ(drawAll(p), words("g1h3 g1f3 a2a3 a2a4 b2b3 b2b4 c2c3 c2c4 d2d3 d2d4 e2e3 e2e4 "
                                "f2f3 f2f4 g2g3 g2g4 h2h3 h2h4 b1a3 b1c3"));
    // A threat whose square holds no own piece changes nothing.
    resetGenerator(p);
    p.searchFlags &= ~sfHistorySorted;
    p.threatened = orgContext.none();
    EXPECT_EQ(drawAll(p).front(), "a2a4");
}

// History sort: descending key, the first generated first among equals; negative keys last, last
// generated first. The key halves the table gain, truncating toward zero.
TEST_F(MoveGen, HistorySort) {
    ASSERT_TRUE(setUp(p, "startpos"));
    p.searchFlags |= sfHistorySorted;
    EXPECT_EQ(drawAll(p), words("a2a3 a2a4 b2b3 b2b4 c2c3 c2c4 d2d3 d2d4 e2e3 e2e4 f2f3 f2f4 "
                                "g2g3 g2g4 h2h3 h2h4 b1a3 b1c3 g1f3 g1h3"));
    EXPECT_EQ(p.genStage, 4);

    h.good(wKnight, square("f3"), 7);                   // 49
    h.good(wPawn, square("e4"), 5);                     // 25
    h.bad(wPawn, square("a3"), 1);                      // -1
    h.bad(wPawn, square("h3"), 2);                      // -4
    orgContext.prepared.pst[pstWP][square("b3")] = -1;  // -1 / 2 = 0: stays among key 0
    orgContext.prepared.pst[pstWP][square("c3")] = -3;  // -1
    orgContext.prepared.pst[pstWN][square("a3")] = 5;   // 2
    resetGenerator(p);
    p.searchFlags |= sfHistorySorted;
    EXPECT_EQ(drawAll(p), words("g1f3 e2e4 b1a3 a2a4 b2b3 b2b4 c2c4 d2d3 d2d4 e2e3 f2f3 f2f4 g2g3 "
                                "g2g4 h2h4 b1c3 g1h3 h2h3 c2c3 a2a3"));
    EXPECT_EQ(p.historyEnd, p.moveStack + 20);
}

// An under-promotion's key reads the pawn's table entry and history cell of the promotion square
// that its code stands for.
TEST_F(MoveGen, HistorySortDecodesUnderPromotions) {
    ASSERT_TRUE(setUp(p, "4k3/1P6/8/8/8/8/8/4K3 w - - 0 1"));
    p.searchFlags |= sfHistorySorted;
    h.good(wPawn, square("b8"), 3);  // 9
    EXPECT_EQ(drawAll(p), words("b7b8q b7b8r b7b8b b7b8n e1d1 e1f1 e1d2 e1e2 e1f2"));
    h.clear();
    h.good(wKing, square("f2"), 2);                     // 4
    orgContext.prepared.pst[pstWP][square("b8")] = -8;  // -4
    resetGenerator(p);
    p.searchFlags |= sfHistorySorted;
    EXPECT_EQ(drawAll(p), words("b7b8q e1f2 e1d1 e1f1 e1d2 e1e2 b7b8n b7b8b b7b8r"));
}

TEST_F(MoveGen, CapturesOnlyNodeNeverGeneratesQuietMoves) {
    ASSERT_TRUE(setUp(p, "startpos"));
    p.searchFlags |= sfCapturesOnly;
    EXPECT_TRUE(drawAll(p).empty());
    EXPECT_EQ(p.genStage, 4);
}

// Pushed moves come first and come again from their stage.
TEST_F(MoveGen, PushedMovesComeFirstAndAgain) {
    ASSERT_TRUE(setUp(p, "startpos"));
    p.tryMove(makeMove(square("e2"), square("e4")));
    p.tryMove(makeMove(square("g1"), square("f3")));
    const std::vector<std::string> moves = drawAll(p);
    ASSERT_EQ(moves.size(), 22u);
    EXPECT_EQ(moves[0], "g1f3");
    EXPECT_EQ(moves[1], "e2e4");
    EXPECT_EQ(std::count(moves.begin(), moves.end(), "e2e4"), 2);
}

// Nine queens: the largest known count of moves, far beyond the hundred moves of a small stack.
// The history sort pushes every quiet move at once; the stack and the sort arrays must hold them.
TEST_F(MoveGen, NineQueensFitTheStack) {
    const char* fen = "R6R/3Q4/1Q4Q1/4Q3/2Q4Q/Q4Q2/pp1Q4/kBNN1KB1 w - - 0 1";
    for (const bool sorted : {false, true}) {
        ASSERT_TRUE(setUp(p, fen));
        if (sorted) p.searchFlags |= sfHistorySorted;
        const std::vector<std::string> moves = drawAll(p);
        EXPECT_EQ(moves.size(), 218u);
        std::vector<std::string> unique = moves;
        std::sort(unique.begin(), unique.end());
        EXPECT_EQ(std::unique(unique.begin(), unique.end()), unique.end());
        resetGenerator(p);
        EXPECT_EQ(perft(p, 1), 218u);
        resetGenerator(p);
        EXPECT_EQ(perft(p, 2), 99u);
    }
    // The same army in Black's colours.
    ASSERT_TRUE(setUp(p, "r6r/3q4/1q4q1/4q3/2q4q/q4q2/PP1q4/Kbnn1kb1 b - - 0 1"));
    EXPECT_EQ(drawAll(p).size(), 218u);
}

// Golden pins of the full order of a few positions (tests/data/movegen_order.txt: a FEN line, then
// a line of moves). The rules behind them are tested above; these catch any drift.
TEST_F(MoveGen, OrderPins) {
    std::ifstream in(QUENVAR_TEST_DATA "/movegen_order.txt");
    if (!in) GTEST_FAIL() << "missing " QUENVAR_TEST_DATA "/movegen_order.txt";
    std::string fen, moves;
    int n = 0;
    while (std::getline(in, fen)) {
        if (fen.empty() || fen[0] == '#') continue;
        ASSERT_TRUE(std::getline(in, moves));
        ASSERT_TRUE(setUp(p, fen.c_str()));
        assignValues(orgContext);
        EXPECT_EQ(drawAll(p), words(moves.c_str())) << fen;
        ++n;
    }
    EXPECT_GE(n, 3);
}

}  // namespace
