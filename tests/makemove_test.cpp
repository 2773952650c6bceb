// Making and unmaking moves: the Context comes back byte for byte, the incremental key, score and
// counts agree with their values recomputed from the board, and the terminal and draw rules hold.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "interface.h"
#include "keys.h"
#include "movegen_helpers.h"

namespace {

using namespace qv;
using namespace qvtest;

// The Context with what make and unmake do not keep blanked out: the node counter, and the count
// and value copied into a record's descriptor copy (the descriptor itself holds them).
void normalise(Context& c) {
    c.nodes = 0;
    for (PTtype& r : c.pieces) {
        r.descCopy.count = 0;
        r.descCopy.value = 0;
    }
}

// Whether the isolated-pawn part of scratchScore may differ from what the hooks charged: an
// isolated file of three or more pawns, or of two when the several-pawn penalty is not twice the
// single one.
bool isolatedAmbiguous(const Position& p) {
    const PreparedTables& t = p.pg->prepared;
    for (int c : {white, black}) {
        const int32_t* n = p.pg->sideByColour[c + 1]->pawnsOnFile + 1;
        for (int f = 0; f < 8; ++f) {
            if (n[f] < 2 || n[f - 1] != 0 || n[f + 1] != 0) continue;
            if (n[f] >= 3 || t.isolatedSeveralPenalty[c + 1][f] != 2 * t.isolatedPenalty[c + 1][f])
                return true;
        }
    }
    return false;
}

constexpr size_t stateSize = positionStateEnd - positionStateBegin;

// Checks every pseudo-legal move of a walk: after the make, the child against the rule (key,
// structure, material, values, score); after the unmake, the Context and the parent's state
// against their snapshots.
struct Checker {
    int checks = ccAll;
    int32_t initiative = 0;
    std::vector<Context> contexts;
    std::vector<std::array<char, stateSize>> states;
    std::vector<int32_t> offsets;  // score - scratchScore of the position at each ply
    std::vector<char> parentAmbiguous;
    uint64_t moves = 0;
    int failures = 0;

    explicit Checker(int depth)
        : contexts(depth + 1), states(depth + 1), offsets(depth + 2), parentAmbiguous(depth + 1) {}

    void report(const Position& p, Move m, const std::string& what) {
        if (++failures <= 5) ADD_FAILURE() << text(p, m) << ": " << what;
    }

    void before(const Position& p, Move, int ply) {
        contexts[ply] = *p.pg;
        std::memcpy(states[ply].data(), reinterpret_cast<const char*>(&p) + positionStateBegin,
                    stateSize);
        parentAmbiguous[ply] = isolatedAmbiguous(p);
    }

    void made(const Position& p, Position& c, Move m, int ply, bool) {
        ++moves;
        c.hashUpdate();
        // The isolated-pawn rule of the hooks is exact only up to two pawns on an isolated file;
        // beyond it the score is taken as it is for the rest of the line.
        const bool ambiguous = parentAmbiguous[ply] || isolatedAmbiguous(c);
        const int32_t expected = initiative - offsets[ply];
        const int what = ambiguous ? checks & ~ccScore : checks;
        if (const char* fault = checkConsistency(c, what, expected)) report(p, m, fault);
        offsets[ply + 1] = ambiguous ? c.score - scratchScore(c) : expected;
    }

    void unmade(const Position& p, const Position&, Move m, int ply, bool) {
        Context now = *p.pg;
        Context& then = contexts[ply];
        normalise(now);
        normalise(then);
        if (std::memcmp(&now, &then, sizeof(Context)) != 0) {
            const char* a = reinterpret_cast<const char*>(&now);
            const char* b = reinterpret_cast<const char*>(&then);
            size_t i = 0;
            while (a[i] == b[i]) ++i;
            report(p, m, "Context differs after unmake at byte " + std::to_string(i));
        }
        if (std::memcmp(states[ply].data(), reinterpret_cast<const char*>(&p) + positionStateBegin,
                        stateSize) != 0)
            report(p, m, "parent written");
    }
};

struct WalkCase {
    const char* name;
    const char* fen;
    int depth;
};

void PrintTo(const WalkCase& c, std::ostream* os) {
    *os << c.name;
}

class MakeUnmake : public ::testing::TestWithParam<WalkCase> {
protected:
    void SetUp() override { perftInitEngine(); }
    void TearDown() override { zeroTables(orgContext); }
};

// Over whole perft walks, with pseudo-random tables so that every value and hook matters.
TEST_P(MakeUnmake, IdentityAndScratchValues) {
    const WalkCase& w = GetParam();
    Position root;
    ASSERT_TRUE(setUp(root, w.fen));
    Context& ctx = orgContext;
    randomTables(ctx, 12345 + w.depth, true);
    assignValues(ctx);
    root.score = scratchScore(root);
    Scoped<int32_t> init(initiative, 3);
    Scoped<int32_t> engineSide(whiteBlack, root.side);
    ASSERT_EQ(checkConsistency(root, ccAll), nullptr) << checkConsistency(root, ccAll);

    Checker checker(w.depth);
    checker.initiative = 3;
    const uint64_t nodes = perftWalk(root, w.depth, checker);
    EXPECT_GT(checker.moves, nodes / 2);
    EXPECT_EQ(checker.failures, 0);
    EXPECT_EQ(checkConsistency(root, ccAll), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Walks, MakeUnmake,
    ::testing::Values(
        WalkCase{"start", "startpos", 3},
        WalkCase{"kiwipete", "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -", 3},
        WalkCase{"rookEnding", "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - -", 4},
        WalkCase{"promotions", "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
                 3},
        WalkCase{"bothPromote", "r3k2r/1P4P1/8/3pP3/8/8/1p4p1/R3K2R w KQkq d6 0 1", 3},
        WalkCase{"blackToMove",
                 "r3k2r/p1pp1pb1/bn2Qnp1/2qPN3/1p2P3/2N5/PPPBBPPP/R3K2R b KQkq - 0 1", 3}),
    [](const ::testing::TestParamInfo<WalkCase>& info) { return info.param.name; });

// The same walks on the tables of a real preparation. Its pawn-table terms and fifty-move pull
// depend on the path, so they are left out; everything else must agree with the rule.
TEST(MakeUnmakePrepared, IdentityAndScratchValues) {
    perftInitEngine();
    struct Case {
        const char* fen;
        int depth;
    };
    const Case cases[] = {
        {"startpos", 3},
        {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -", 3},
        {"r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", 3},
        {"rnbqkb1r/pp1p1ppp/4pn2/2pP4/2P5/8/PP2PPPP/RNBQKBNR w KQkq c6 0 4", 3},
    };
    for (const Case& c : cases) {
        Position root;
        ASSERT_TRUE(setUp(root, c.fen));
        Scoped<int32_t> engineSide(whiteBlack, root.side);
        root.prepare(1);
        int nonZero = 0;
        for (const auto& row : orgContext.prepared.pst)
            for (int16_t e : row) nonZero += e != 0;
        if (nonZero == 0) GTEST_SKIP() << "the preparation leaves the tables empty";
        EXPECT_EQ(checkConsistency(root, ccAll & ~ccScore), nullptr)
            << c.fen << ": " << checkConsistency(root, ccAll & ~ccScore);
        for (SideInfo* s : {&orgContext.whiteSide, &orgContext.blackSide})
            std::memset(s->pawnTable, 0, sizeof s->pawnTable);
        root.posFlags &= ~pfFiftyPull;
        Checker checker(c.depth);
        checker.initiative = initiative;
        checker.offsets[0] = root.score - scratchScore(root);
        perftWalk(root, c.depth, checker);
        EXPECT_EQ(checker.failures, 0) << c.fen;
        zeroTables(orgContext);
    }
}

class MakeMove : public ::testing::Test {
protected:
    void SetUp() override {
        perftInitEngine();
        zeroTables(orgContext);
    }
    void TearDown() override { zeroTables(orgContext); }

    // Makes the moves given as text one after the other into the chain of children, each key
    // updated and the castling rights refreshed; returns the last position.
    Position& play(const char* fen, const char* moves) {
        EXPECT_TRUE(setUp(chain[0], fen));
        n = 0;
        for (const std::string& t : words(moves)) {
            const Move m = find(chain[n], t.c_str());
            EXPECT_FALSE(isEmptyMove(m)) << t;
            chain[n + 1].tryFirst = noMove;
            chain[n].playMove(m, chain[n + 1]);
            ++n;
            chain[n].hashUpdate();
            chain[n].setCastling();
        }
        return chain[n];
    }
    void unwind() {
        while (n > 0) chain[n--].unplayMove();
    }

    Position chain[16];
    int n = 0;
};

// The keys after a double step with and without a pawn that can take en passant.
TEST_F(MakeMove, KeysFollowTheRule) {
    Position& e4 = play("startpos", "e2e4");
    EXPECT_EQ(e4.hashKey, 0xFF696497ECA23587ull);
    EXPECT_TRUE(e4.searchFlags & sfEnPassant);
    EXPECT_EQ(e4.epGiven, square("e3"));
    EXPECT_EQ(e4.epSquare, noSquare) << "no black pawn beside e4";
    unwind();
    Position& d5 = play("startpos", "e2e4 a7a6 e4e5 d7d5");
    EXPECT_EQ(d5.epSquare, square("d6"));
    EXPECT_EQ(d5.hashKey, 0xC467FC50DEBE1585ull);
    EXPECT_EQ(checkConsistency(d5), nullptr);
    // The e.p. term leaves with the next move.
    Position& next = play("startpos", "e2e4 a7a6 e4e5 d7d5 g1f3");
    EXPECT_EQ(checkConsistency(next), nullptr);
    EXPECT_FALSE(next.searchFlags & sfEnPassant);
    unwind();
    // The e.p. capture itself, its key and its undo.
    Position& ep = play("startpos", "e2e4 a7a6 e4e5 d7d5 e5d6");
    EXPECT_TRUE(ep.searchFlags & sfSpecialMove);
    EXPECT_EQ(ep.captured->square, square("d5") + 8);
    EXPECT_EQ(orgContext.at(square("d5")), orgContext.none());
    EXPECT_EQ(checkConsistency(ep), nullptr);
    unwind();
    EXPECT_EQ(checkConsistency(chain[0]), nullptr);
}

// Before hashUpdate the child records the passed square but no e.p. square.
TEST_F(MakeMove, DoubleStepRecordsTheSquare) {
    ASSERT_TRUE(setUp(chain[0], "4k3/8/8/8/3p4/8/4P3/4K3 w - - 0 1"));
    Position child;
    child.tryFirst = noMove;
    chain[0].playMove(find(chain[0], "e2e4"), child);
    EXPECT_TRUE(child.searchFlags & sfEnPassant);
    EXPECT_EQ(child.epGiven, square("e3"));
    EXPECT_EQ(child.epSquare, noSquare);
    child.hashUpdate();
    EXPECT_EQ(child.epSquare, square("e3")) << "the d4 pawn can take";
    EXPECT_EQ(child.hashKey, computeKey(child));
    Position other;
    other.copyState(child);
    other.searchFlags &= ~sfEnPassant;
    EXPECT_EQ(child.hashKey ^ enPassantHash[square("e3")], computeKey(other));
    child.unplayMove();
}

TEST_F(MakeMove, KingCaptureIsTerminal) {
    Position& p = play("R3k3/7p/8/8/8/8/8/4K3 b - - 0 1", "h7h6");
    Position child;
    child.tryFirst = noMove;
    child.halfMoveClock = 77;
    child.allPieces = 0;
    p.playMove(makeMove(square("a8"), square("e8")), child);
    EXPECT_EQ(child.score, -9999);
    EXPECT_TRUE(child.posFlags & pfTerminal);
    // The early stop still leaves the occupancy and the clock of a capture.
    EXPECT_EQ(child.allPieces, child.ownPieces | child.otherPieces);
    EXPECT_EQ(child.allPieces, (1ull << 60) /* e8 */ | (1ull << 47) /* h6 */ | (1ull << 4));
    EXPECT_EQ(child.halfMoveClock, 0);
    EXPECT_EQ(checkConsistency(child, ccStructure | ccMaterial), nullptr);
    child.unplayMove();
    EXPECT_EQ(checkConsistency(p), nullptr);
    EXPECT_EQ(orgContext.emptyRecord.prev, orgContext.none()) << "the king's unlink kept it";
    unwind();
}

// Kings and pawns only: the capture of the last other piece, or a promotion made while there is
// none, sets sfPawnsOnly.
TEST_F(MakeMove, PawnsOnlyFlag) {
    struct Case {
        const char* fen;
        const char* move;
        int flags;  // sfPawnsOnly | sfSpecialMove expected
    };
    const Case cases[] = {
        {"4k3/8/8/8/8/8/4P3/6nK w - - 0 1", "h1g1", sfPawnsOnly},
        {"4k3/8/8/8/8/8/4P3/6bK w - - 0 1", "h1g1", sfPawnsOnly},
        {"4k3/8/8/8/8/8/4P3/6rK w - - 0 1", "h1g1", sfPawnsOnly},
        {"4k3/8/8/8/8/8/4P3/6qK w - - 0 1", "h1g1", sfPawnsOnly},
        {"4k3/8/8/8/8/8/4P3/2N3rK w - - 0 1", "h1g1", 0},
        {"6k1/P7/8/8/8/8/8/7K w - - 0 1", "a7a8q", sfPawnsOnly | sfSpecialMove},
        {"6k1/P7/8/8/8/8/8/7K w - - 0 1", "a7a8n", sfPawnsOnly | sfSpecialMove},
        {"6k1/P7/8/8/8/8/8/5R1K w - - 0 1", "a7a8q", sfSpecialMove},
        // The last piece taken by a promoting pawn: flagged at the capture.
        {"4k3/8/8/8/8/8/1p6/R3K3 b - - 0 1", "b2a1q", sfPawnsOnly | sfSpecialMove},
    };
    for (const Case& c : cases) {
        Position& p = play(c.fen, c.move);
        EXPECT_EQ(p.searchFlags & (sfPawnsOnly | sfSpecialMove), c.flags) << c.fen << " " << c.move;
        EXPECT_EQ(checkConsistency(p), nullptr);
        unwind();
        EXPECT_EQ(checkConsistency(chain[0]), nullptr);
    }
}

// Material draws, set by the capture that leaves them.
TEST_F(MakeMove, CannotWinAfterCapture) {
    struct Case {
        const char* fen;
        const char* moves;
        int flags;
    };
    const Case cases[] = {
        // King and knight against king: both sides.
        {"4k3/8/8/8/8/8/3r4/3NK3 w - - 0 1", "e1d2", pfWhiteCannotWin | pfBlackCannotWin},
        // Two knights against a king with a pawn: neither; against a bare king: both.
        {"4k3/p7/8/8/8/8/3r4/2NNK3 w - - 0 1", "e1d2", 0},
        {"4k3/8/8/8/8/8/3r4/2NNK3 w - - 0 1", "e1d2", pfWhiteCannotWin | pfBlackCannotWin},
        // A rook left: that side may still win.
        {"4k3/8/8/8/8/8/3r4/3RK3 b - - 0 1", "d2d1", pfWhiteCannotWin},
    };
    for (const Case& c : cases) {
        Position& p = play(c.fen, c.moves);
        EXPECT_EQ(p.posFlags & (pfWhiteCannotWin | pfBlackCannotWin), c.flags) << c.fen;
        unwind();
    }
}

TEST_F(MakeMove, FiftyMovesCannotWin) {
    ASSERT_TRUE(setUp(chain[0], "4k3/p7/8/8/8/8/4P3/4K1N1 w - - 0 1"));
    ASSERT_EQ(chain[0].posFlags & (pfWhiteCannotWin | pfBlackCannotWin), 0);
    chain[0].halfMoveClock = 99;
    Position child;
    child.tryFirst = noMove;
    chain[0].playMove(find(chain[0], "g1f3"), child);
    EXPECT_EQ(child.halfMoveClock, 100);
    EXPECT_EQ(child.posFlags & (pfWhiteCannotWin | pfBlackCannotWin), pfBlackCannotWin)
        << "the side now to move";
    child.unplayMove();
    chain[0].playMove(find(chain[0], "e2e3"), child);
    EXPECT_EQ(child.halfMoveClock, 0);
    EXPECT_EQ(child.posFlags & (pfWhiteCannotWin | pfBlackCannotWin), 0);
    child.unplayMove();
}

// From a reset clock the kings shuffle; the eighth move is the draw by shuffling.
TEST_F(MakeMove, ShuffleDraw) {
    play("4k3/8/8/8/8/8/8/4K3 w - - 0 1", "e1f1 e8f8 f1e1 f8e8 e1f1 e8f8 f1e1 f8e8");
    const int expected[] = {0, 0, 1, 2, 3, 4, 5, 6};
    for (int i = 1; i <= 8; ++i) EXPECT_EQ(chain[i].repCount, expected[i - 1]) << i;
    for (int i = 1; i < 8; ++i) EXPECT_FALSE(chain[i].posFlags & pfTerminal) << i;
    EXPECT_TRUE(chain[8].posFlags & pfTerminal);
    EXPECT_EQ(chain[8].score, 0);
    // The early stop still leaves the occupancy and the clock.
    EXPECT_EQ(chain[8].allPieces, chain[8].ownPieces | chain[8].otherPieces);
    EXPECT_EQ(chain[8].allPieces, (1ull << 4) | (1ull << 60));
    EXPECT_EQ(chain[8].halfMoveClock, 8);
    unwind();
    EXPECT_EQ(checkConsistency(chain[0]), nullptr);
}

// The opponent's move in between breaks the pattern when it passed over the square the mover
// returns to; a knight returning to e4 after the rook slid a4-h4 starts again at 0.
TEST_F(MakeMove, ShuffleBrokenBySlideThrough) {
    play("4k3/8/8/8/r3N3/8/8/4K3 w - - 0 1", "e4c5 a4h4 c5e4");
    EXPECT_EQ(chain[3].repCount, 0);
    unwind();
    play("4k3/8/8/8/r3N3/8/8/4K3 w - - 0 1", "e4c5 a4a5 c5e4");
    EXPECT_EQ(chain[3].repCount, 1);
    unwind();
    // Below a clock of 3 nothing counts.
    play("4k3/8/8/8/r3N3/8/8/4K3 w - - 0 1", "e4c5 a4a5");
    EXPECT_EQ(chain[2].repCount, 0);
    unwind();
}

TEST_F(MakeMove, NullMove) {
    Position& p = play("startpos", "e2e4 d7d5");
    const Context saved = orgContext;
    Position nc;
    nc.tryFirst = noMove;
    p.tryFirst = find(p, "e4d5");
    p.threat = makeMove(square("d5"), square("e4"));
    p.searchFlags |= sfThreatKnown;
    Scoped<int32_t> init(initiative, 4);
    p.score = 30;
    p.matedScore = -9997;
    p.nullMove(nc);
    EXPECT_EQ(nc.hashKey, p.hashKey ^ colorHash);
    EXPECT_EQ(nc.score, 4 - 30);
    EXPECT_EQ(nc.side, black);
    EXPECT_EQ(nc.otherSide, white);
    EXPECT_EQ(nc.mySide, &orgContext.blackSide);
    EXPECT_EQ(nc.ownPieces, p.otherPieces);
    EXPECT_EQ(nc.otherPawns, p.ownPawns);
    EXPECT_EQ(nc.allPieces, p.allPieces);
    EXPECT_EQ(nc.matedScore, -9996);
    EXPECT_EQ(nc.captured, orgContext.none());
    EXPECT_EQ(nc.tryFirst, p.threat) << "the opponent may now play its threat";
    EXPECT_EQ(nc.threat, p.tryFirst) << "and must meet the move this side meant to try";
    EXPECT_EQ(nc.threatened, orgContext.at(square("d5")));
    EXPECT_EQ(nc.threatKind, 1) << "a pawn threatening a pawn";
    EXPECT_EQ(nc.searchFlags, sfThreatKnown);
    EXPECT_EQ(nc.lastMove, noMove);
    EXPECT_EQ(nc.halfMoveClock, p.halfMoveClock + 1);
    EXPECT_EQ(nc.savedValue, 0);
    EXPECT_EQ(nc.repCount, 0);
    EXPECT_EQ(nc.parent, &p);
    EXPECT_EQ(nc.genStage, 0);
    EXPECT_EQ(nc.moveTop, nc.moveStack);
    EXPECT_EQ(nc.genCursor, &orgContext.blackSide.listHead);
    EXPECT_EQ(std::memcmp(&saved, &orgContext, sizeof saved), 0) << "the Context is untouched";

    // A lesser piece against a greater one.
    p.tryFirst = makeMove(square("e4"), square("d8"));
    p.nullMove(nc);
    EXPECT_EQ(nc.threatKind, 0);
    // No tryFirst: no threat for the child; no known threat: no tryFirst.
    p.tryFirst = makeMove(square("a2"), noSquare);
    p.searchFlags &= ~sfThreatKnown;
    nc.threat = noMove;
    p.nullMove(nc);
    EXPECT_EQ(moveTo(nc.tryFirst), noSquare);
    EXPECT_EQ(nc.searchFlags, 0);
    EXPECT_EQ(nc.threat, noMove);
    unwind();
}

// A capturing promotion from the a-file onto b8: the a-file loses a pawn, the b-file keeps its
// count; unmaking gives the counts back.
TEST_F(MakeMove, CapturingPromotionPawnFiles) {
    ASSERT_TRUE(setUp(chain[0], "1n2k3/P7/8/8/8/8/1P6/4K3 w - - 0 1"));
    const int32_t* w = orgContext.whiteSide.pawnsOnFile;
    EXPECT_EQ(w[1], 1);
    EXPECT_EQ(w[2], 1);
    Position child;
    child.tryFirst = noMove;
    chain[0].playMove(find(chain[0], "a7b8r"), child);
    EXPECT_EQ(w[1], 0);
    EXPECT_EQ(w[2], 1);
    EXPECT_EQ(orgContext.at(square("b8"))->descCopy.index, wRook);
    EXPECT_EQ(orgContext.pieceDescs[wPawn].count, 1);
    EXPECT_EQ(orgContext.pieceDescs[wRook].count, 1);
    EXPECT_EQ(orgContext.pieceDescs[bKnight].count, 0);
    child.hashUpdate();
    EXPECT_EQ(checkConsistency(child), nullptr);
    child.unplayMove();
    EXPECT_EQ(w[1], 1);
    EXPECT_EQ(w[2], 1);
    EXPECT_EQ(orgContext.at(square("a7"))->descCopy.index, wPawn);
    EXPECT_EQ(checkConsistency(chain[0]), nullptr);
}

// The terms the hooks and the pawn tables add to the score, one move at a time.
TEST_F(MakeMove, ScoreTerms) {
    ASSERT_TRUE(setUp(chain[0], "4k3/8/3p4/8/4P3/8/8/4K3 w - - 0 1"));
    Context& ctx = orgContext;
    Scoped<int32_t> init(initiative, 0);
    Scoped<int32_t> engine(whiteBlack, white);
    ctx.whiteSide.pawnTable[square("e4")] = 5;
    ctx.whiteSide.pawnTable[square("e5")] = 12;
    ctx.blackSide.pawnTable[square("d5")] = 7;
    ctx.blackSide.pawnTable[square("d5") + 8] = 2;
    assignValues(ctx);
    chain[0].score = 0;
    Position child;
    child.tryFirst = noMove;
    // A quiet pawn step adds the first half of the mover's table, from-square minus to-square,
    // to the child's view.
    chain[0].playMove(find(chain[0], "e4e5"), child);
    EXPECT_EQ(child.score, 5 - 12);
    child.unplayMove();
    // A captured pawn takes both halves of its side's table at the to-square with it.
    Position mid;
    mid.tryFirst = noMove;
    chain[0].playMove(find(chain[0], "e1d2"), mid);
    Position black1;
    black1.tryFirst = noMove;
    mid.playMove(find(mid, "d6d5"), black1);
    Position take;
    take.tryFirst = noMove;
    const int32_t before = black1.score;
    black1.playMove(find(black1, "e4d5"), take);
    const int32_t pawnValue = ctx.pieceDescs[bPawn].value;
    EXPECT_EQ(take.score, -before - pawnValue - (7 + 2)) << "no table half for the capturer";
    take.unplayMove();
    black1.unplayMove();
    mid.unplayMove();

    // The fifty-move pull is given back once, when the clock resets, against the engine's side.
    ctx.fiftyMovePull = 20;
    chain[0].posFlags |= pfFiftyPull;
    chain[0].playMove(find(chain[0], "e4e5"), child);
    EXPECT_EQ(child.score, 5 - 12 - 20);
    EXPECT_FALSE(child.posFlags & pfFiftyPull);
    child.unplayMove();
    chain[0].playMove(find(chain[0], "e1d1"), child);
    EXPECT_EQ(child.score, 0) << "no reset, no pull";
    EXPECT_TRUE(child.posFlags & pfFiftyPull);
    child.unplayMove();
    whiteBlack = black;
    chain[0].playMove(find(chain[0], "e4e5"), child);
    EXPECT_EQ(child.score, 5 - 12 + 20);
    child.unplayMove();
    zeroTables(ctx);
}

// En passant takes both halves of the victim side's pawn table at the target square, not at the
// victim's square, and adds none of the mover's; a quiet promotion adds the mover's first half,
// from-square minus to-square.
TEST_F(MakeMove, EnPassantAndPromotionTableTerms) {
    Context& ctx = orgContext;
    Scoped<int32_t> init(initiative, 0);
    Position child;
    child.tryFirst = noMove;
    ASSERT_TRUE(setUp(chain[0], "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1"));
    assignValues(ctx);
    chain[0].score = 0;
    const int d6 = square("d6"), d5 = square("d5");
    ctx.blackSide.pawnTable[d6] = 7;
    ctx.blackSide.pawnTable[d6 + 8] = 2;
    ctx.blackSide.pawnTable[d5] = 100;
    ctx.blackSide.pawnTable[d5 + 8] = 50;
    ctx.whiteSide.pawnTable[square("e5")] = 30;
    ctx.whiteSide.pawnTable[d6] = 60;
    chain[0].playMove(find(chain[0], "e5d6"), child);
    EXPECT_EQ(child.score, -ctx.pieceDescs[bPawn].value - (7 + 2));
    child.unplayMove();
    zeroTables(ctx);

    ASSERT_TRUE(setUp(chain[0], "4k3/1P6/8/8/8/8/8/4K3 w - - 0 1"));
    assignValues(ctx);
    chain[0].score = 0;
    ctx.whiteSide.pawnTable[square("b7")] = 6;
    ctx.whiteSide.pawnTable[square("b8")] = 15;
    for (const int type : {wQueen, wKnight}) {
        chain[0].playMove(find(chain[0], type == wQueen ? "b7b8q" : "b7b8n"), child);
        EXPECT_EQ(child.score, ctx.pieceDescs[wPawn].value - ctx.pieceDescs[type].value + 6 - 15)
            << type;
        child.unplayMove();
    }
}

// A capture by a piece resets the clock and so gives the pull back too.
TEST_F(MakeMove, PieceCaptureEndsTheFiftyMovePull) {
    ASSERT_TRUE(setUp(chain[0], "4k3/8/8/3p4/8/4N3/8/4K3 w - - 0 1"));
    Context& ctx = orgContext;
    Scoped<int32_t> init(initiative, 0);
    Scoped<int32_t> engine(whiteBlack, black);
    assignValues(ctx);
    chain[0].score = 0;
    ctx.fiftyMovePull = 20;
    chain[0].posFlags |= pfFiftyPull;
    Position child;
    child.tryFirst = noMove;
    chain[0].playMove(find(chain[0], "e3d5"), child);
    EXPECT_EQ(child.score, -ctx.pieceDescs[bPawn].value + 20) << "the mover is not the engine";
    EXPECT_FALSE(child.posFlags & pfFiftyPull);
    EXPECT_EQ(child.halfMoveClock, 0);
    child.unplayMove();
}

// One count per move made; unmaking, the key and the null move count nothing.
TEST_F(MakeMove, NodeCounter) {
    ASSERT_TRUE(setUp(chain[0], "startpos"));
    const uint64_t start = orgContext.nodes;
    Position child;
    child.tryFirst = noMove;
    chain[0].playMove(find(chain[0], "e2e4"), child);
    EXPECT_EQ(orgContext.nodes, start + 1);
    child.hashUpdate();
    child.unplayMove();
    chain[0].nullMove(child);
    EXPECT_EQ(orgContext.nodes, start + 1);
    resetGenerator(chain[0]);
    EXPECT_EQ(perft(chain[0], 2), 400u);
    EXPECT_EQ(orgContext.nodes, start + 1 + 20 + 400);
}

// A null move in between takes nothing back for the opponent: the pattern starts again.
TEST_F(MakeMove, ShuffleBrokenByNullMove) {
    play("4k3/8/8/8/8/8/8/4K3 w - - 0 1", "e1f1 e8f8 f1f2 f8g8 f2f1");
    EXPECT_EQ(chain[5].repCount, 1) << "a real move in between counts";
    unwind();
    play("4k3/8/8/8/8/8/8/4K3 w - - 0 1", "e1f1 e8f8 f1f2");
    chain[3].nullMove(chain[4]);
    chain[5].tryFirst = noMove;
    chain[4].playMove(find(chain[4], "f2f1"), chain[5]);
    EXPECT_EQ(chain[5].halfMoveClock, 5);
    EXPECT_EQ(chain[5].repCount, 0);
    chain[5].unplayMove();
    unwind();
}

// The tempo term: every child adds the initiative to the negated parent score.
TEST_F(MakeMove, InitiativeAlternates) {
    ASSERT_TRUE(setUp(chain[0], "startpos"));
    assignValues(orgContext);
    Scoped<int32_t> init(initiative, 5);
    chain[0].score = 11;
    Position a, b;
    a.tryFirst = b.tryFirst = noMove;
    chain[0].playMove(find(chain[0], "g1f3"), a);
    EXPECT_EQ(a.score, 5 - 11);
    a.playMove(find(a, "g8f6"), b);
    EXPECT_EQ(b.score, 5 - (5 - 11));
    b.unplayMove();
    a.unplayMove();
}

}  // namespace
