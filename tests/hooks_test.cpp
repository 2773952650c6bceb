// The incremental hooks of the make code, on positions set up from FEN: the edge cases of pawn
// isolation and open files, and long add/sub sequences checked against a recount from scratch.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "board.h"
#include "game.h"
#include "keys.h"
#include "position.h"
#include "prepared.h"

namespace qv {
namespace {

constexpr int kRookValue = 500;
constexpr int kBonus = 16;

// Penalties by file, different for every file and colour so that a wrong index shows.
int isoOf(int c, int f) {
    return (c > 0 ? 10 : 30) + f;
}
int severalOf(int c, int f) {
    return (c > 0 ? 50 : 70) + f;
}

class Hooks : public ::testing::Test {
protected:
    static void SetUpTestSuite() { initEngine(1 << 20, 0); }

    Context& ctx = orgContext;

    // Sets up fen and gives the rooks their prepared values. several = true fills the several-pawn
    // table with its own values; otherwise with twice the single penalty.
    void setUp(const char* fen, bool ownSeveral = true) {
        ASSERT_EQ(setupPosition(fen), 0) << fen;
        ASSERT_EQ(orgPosition.setup(gc, 0), 0) << fen;
        PreparedTables& t = ctx.prepared;
        for (int c : {white, black}) {
            for (int f = 0; f < 8; ++f) {
                t.isolatedPenalty[c + 1][f] = static_cast<int16_t>(isoOf(c, f));
                t.isolatedSeveralPenalty[c + 1][f] =
                    static_cast<int16_t>(ownSeveral ? severalOf(c, f) : 2 * isoOf(c, f));
            }
        }
        t.rookOpenFileBonus = kBonus;
        for (int sq = 0; sq < 120; ++sq) {
            t.pst[pstWR][sq] = static_cast<int16_t>(sq % 13);
            t.pst[pstBR][sq] = static_cast<int16_t>(-(sq % 7));
        }
        ctx.pieceDescs[wRook].value = ctx.pieceDescs[bRook].value = kRookValue;
        for (PTtype& p : ctx.pieces)
            if (p.colour != 0 && onBoard(p.square) && p.descCopy.kind == wRook)
                p.value = scratch(p);
    }

    int pawns(int c, int f) const { return ctx.sideByColour[c + 1]->pawnsOnFile[f + 1]; }

    // A rook's value computed from nothing but its square and the pawn counts.
    int scratch(const PTtype& rook) const {
        const int f = rook.square & 7;
        int v = rook.descCopy.posVal[rook.square] + kRookValue;
        if (pawns(white, f) == 0 && pawns(black, f) == 0) v += ctx.prepared.rookOpenFileBonus;
        return v;
    }

    // The isolated-pawn charge of colour c as the hooks keep it: every pawn of a file without own
    // pawns on either neighbour is charged the single penalty.
    int isolationCharge(int c) const {
        int sum = 0;
        for (int f = 0; f < 8; ++f) {
            const bool left = f > 0 && pawns(c, f - 1) > 0;
            const bool right = f < 7 && pawns(c, f + 1) > 0;
            if (!left && !right) sum += pawns(c, f) * isoOf(c, f);
        }
        return sum;
    }

    PTtype& slot(int i) { return ctx.pieces[i]; }
};

// --- Edge cases -------------------------------------------------------------------------------

enum class Op { add, sub };

struct EdgeCase {
    const char* name;
    const char* fen;
    Op op;
    int colour;
    int file;
    int bonus;     // rookOpenFileBonus for the case
    int expected;  // result in the colour's view
    // Rook slots on the file that must be revalued, with their change of value (owner's view).
    std::vector<std::pair<int, int>> revalued;
};

// Kings on b-files keep every rook and pawn file of the cases free of them.
const EdgeCase kEdgeCases[] = {
    {"first pawn on the a-file is isolated",
     "1k6/8/8/8/8/8/8/1K6 w - -",
     Op::add,
     white,
     0,
     kBonus,
     -isoOf(white, 0),
     {}},
    {"first pawn on the h-file is isolated",
     "1k6/8/8/8/8/8/8/1K6 w - -",
     Op::add,
     black,
     7,
     kBonus,
     -isoOf(black, 7),
     {}},
    {"second pawn: only its own isolation",
     "1k6/8/8/8/8/8/2P5/1K6 w - -",
     Op::add,
     white,
     2,
     kBonus,
     -isoOf(white, 2),
     {}},
    {"second pawn beside a neighbour: nothing",
     "1k6/8/8/8/8/8/2PP4/1K6 w - -",
     Op::add,
     white,
     2,
     kBonus,
     0,
     {}},
    {"first pawn ends the isolation of one neighbour",
     "1k6/8/8/8/8/8/P7/1K6 w - -",
     Op::add,
     white,
     1,
     kBonus,
     isoOf(white, 0),
     {}},
    {"first pawn ends the isolation of both neighbours",
     "1k6/8/8/8/8/4P3/2P1P3/1K6 w - -",
     Op::add,
     white,
     3,
     kBonus,
     isoOf(white, 2) + severalOf(white, 4),
     {}},
    {"a file of three is settled with the several penalty",
     "1k6/8/8/8/5P2/5P2/5P2/1K6 w - -",
     Op::add,
     white,
     6,
     kBonus,
     severalOf(white, 5),
     {}},
    {"neighbour of the neighbour still there: no change",
     "1k6/8/8/8/8/8/PP6/1K6 w - -",
     Op::add,
     white,
     2,
     kBonus,
     0,
     {}},
    {"last pawn gone: neighbour isolated again",
     "1k6/8/8/8/8/8/2PP4/1K6 w - -",
     Op::sub,
     white,
     3,
     kBonus,
     -isoOf(white, 2),
     {}},
    {"last pawn gone: h-file pair's neighbour",
     "1k6/6pp/8/8/8/8/8/1K6 w - -",
     Op::sub,
     black,
     6,
     kBonus,
     -isoOf(black, 7),
     {}},
    {"isolated pawn leaves a file it shares",
     "1k6/8/8/8/8/4P3/4P3/1K6 w - -",
     Op::sub,
     white,
     4,
     kBonus,
     isoOf(white, 4),
     {}},
    // Rooks: slots 29 and 30 are the first two white rooks from a8 on, slot 2 the first black one.
    {"last black pawn leaves a file without white pawns",
     "1k2r3/4p3/8/8/8/8/4R3/1K2R3 w - -",
     Op::sub,
     black,
     4,
     kBonus,
     isoOf(black, 4) - (2 * kBonus - kBonus),
     {{29, kBonus}, {30, kBonus}, {2, kBonus}}},
    {"last white pawn leaves, black pawn stays: still closed",
     "1k2r3/4p3/8/8/8/8/4P3/1K2R3 w - -",
     Op::sub,
     white,
     4,
     kBonus,
     isoOf(white, 4),
     {}},
    {"first white pawn closes the file",
     "1k2r3/8/8/8/8/8/8/1K2R3 w - -",
     Op::add,
     white,
     4,
     kBonus,
     -isoOf(white, 4) - (kBonus - kBonus),
     {{29, -kBonus}, {2, -kBonus}}},
    {"first black pawn closes the file for a white rook",
     "1k6/8/8/8/8/8/8/1K2R3 w - -",
     Op::add,
     black,
     4,
     kBonus,
     -isoOf(black, 4) + kBonus,
     {{29, -kBonus}}},
    {"zero bonus: opening the file revalues to nothing",
     "1k2r3/4p3/8/8/8/8/4R3/1K2R3 w - -",
     Op::sub,
     black,
     4,
     0,
     isoOf(black, 4),
     {{29, 0}, {30, 0}, {2, 0}}},
};

TEST_F(Hooks, EdgeCases) {
    for (const EdgeCase& e : kEdgeCases) {
        SCOPED_TRACE(e.name);
        setUp(e.fen);
        ctx.prepared.rookOpenFileBonus = e.bonus;
        int before[nPieceSlots];
        for (int i = 0; i < nPieceSlots; ++i) before[i] = slot(i).value;
        const int count = pawns(e.colour, e.file);

        const int r =
            e.op == Op::add ? addPawn(&ctx, e.colour, e.file) : subPawn(&ctx, e.colour, e.file);
        EXPECT_EQ(r, e.expected);
        EXPECT_EQ(pawns(e.colour, e.file), count + (e.op == Op::add ? 1 : -1));
        for (int i = 0; i < nPieceSlots; ++i) {
            int delta = 0;
            for (auto [s, d] : e.revalued)
                if (s == i) delta = d;
            EXPECT_EQ(slot(i).value, before[i] + delta) << "slot " << i;
        }
        // The sentinels of files -1 and 8 stay 0.
        for (int c : {white, black}) {
            EXPECT_EQ(ctx.sideByColour[c + 1]->pawnsOnFile[0], 0);
            EXPECT_EQ(ctx.sideByColour[c + 1]->pawnsOnFile[9], 0);
        }
    }
}

TEST_F(Hooks, CapturedAndPromotedRooksAreNotRevalued) {
    // e3 and e2 take the white rook slots 29 and 30; e1 is a promoted rook on a pawn record.
    setUp("1k2r3/4p3/8/8/8/4R3/4R3/1K2R3 w - -");
    PTtype* promoted = ctx.at(0x04);
    ASSERT_GE(promoted - ctx.pieces, 17);
    ASSERT_LE(promoted - ctx.pieces, 24);
    ASSERT_EQ(promoted->descCopy.kind, wRook);
    ASSERT_EQ(&slot(2), ctx.at(0x74));

    // The black rook is captured: its record moves eight files over, off the board.
    PTtype& taken = slot(2);
    ctx.at(taken.square) = ctx.none();
    taken.square += 8;
    taken.value = 1234;
    promoted->value = 4321;

    EXPECT_EQ(subPawn(&ctx, black, 4), isoOf(black, 4) - 2 * kBonus);
    EXPECT_EQ(taken.value, 1234);
    EXPECT_EQ(promoted->value, 4321);
    EXPECT_EQ(slot(29).value, scratch(slot(29)));
    EXPECT_EQ(slot(30).value, scratch(slot(30)));

    // When it moves, the promoted rook is revalued like any rook.
    EXPECT_EQ(revalueRook(promoted), scratch(*promoted) - 4321);
    EXPECT_EQ(promoted->value, scratch(*promoted));
}

TEST_F(Hooks, RevalueRookReturnsTheChange) {
    setUp("1k2r3/8/8/8/8/8/8/1K2R3 w - -");
    PTtype& rook = slot(29);
    // Moved to a file that a pawn closes.
    ctx.whiteSide.pawnsOnFile[3 + 1] = 1;
    ctx.at(rook.square) = ctx.none();
    rook.square = 0x13;  // d2
    ctx.at(rook.square) = &rook;
    const int old = rook.value;
    const int expected = ctx.prepared.pst[pstWR][0x13] + kRookValue;
    EXPECT_EQ(revalueRook(&rook), expected - old);
    EXPECT_EQ(rook.value, expected);
    // A black rook reads its own row and the same kind value.
    PTtype& blackRook = slot(2);
    const int v = blackRook.value;
    EXPECT_EQ(revalueRook(&blackRook), 0);
    EXPECT_EQ(v, ctx.prepared.pst[pstBR][0x74] + kRookValue + kBonus);
}

TEST_F(Hooks, RevalueAllPawnsChangesNothing) {
    setUp("1k2r3/4p3/8/8/8/8/4P3/1K2R3 w - -");
    static Context before;
    std::memcpy(&before, &ctx, sizeof ctx);
    for (int colour : {white, black})
        for (int amount : {100, -100, 0, 7}) EXPECT_EQ(revalueAllPawns(&ctx, colour, amount), 0);
    EXPECT_EQ(std::memcmp(&before, &ctx, sizeof ctx), 0);
}

// --- Against a recount ------------------------------------------------------------------------

// Random add/sub sequences, with rook moves in between. With at most two pawns per file and the
// several-pawn penalty twice the single one, the hooks' running sum must equal the charge counted
// afresh: the rooks' values minus the isolated-pawn penalties, White's view.
TEST_F(Hooks, RunningSumMatchesRecount) {
    // Rooks on a8, d8 (Black) and g3, b1 (White); the third white rook, on h1, is a promoted one
    // and stays out of it.
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        setUp("r2r1k2/8/8/8/8/6R1/8/1R2K2R w - -", false);
        const int rookSlots[4] = {29, 30, 2, 3};
        PTtype* promoted = ctx.at(0x07);
        ASSERT_EQ(promoted->descCopy.kind, wRook);
        promoted->value = 999;

        auto recount = [&] {
            int sum = isolationCharge(black) - isolationCharge(white);
            for (int s : rookSlots) sum += (slot(s).colour > 0 ? 1 : -1) * scratch(slot(s));
            return sum;
        };
        int running = recount();
        std::mt19937 rng(seed);
        for (int step = 0; step < 4000; ++step) {
            const int what = static_cast<int>(rng() % 10);
            if (what == 0) {
                // Move a rook to a random empty square of ranks 2 to 7.
                PTtype& rook = slot(rookSlots[rng() % 4]);
                int to;
                do to = 16 * (1 + static_cast<int>(rng() % 6)) + static_cast<int>(rng() % 8);
                while (ctx.at(to) != ctx.none());
                ctx.at(rook.square) = ctx.none();
                rook.square = to;
                ctx.at(to) = &rook;
                const int d = revalueRook(&rook);
                running += rook.colour > 0 ? d : -d;
            } else {
                const int c = rng() % 2 ? white : black;
                const int f = static_cast<int>(rng() % 8);
                const int n = pawns(c, f);
                const bool add = n == 0 || (n == 1 && rng() % 2);
                const int r = add ? addPawn(&ctx, c, f) : subPawn(&ctx, c, f);
                running += c > 0 ? r : -r;
            }
            ASSERT_EQ(running, recount()) << "step " << step;
            for (int s : rookSlots) ASSERT_EQ(slot(s).value, scratch(slot(s))) << "slot " << s;
        }
        EXPECT_EQ(promoted->value, 999);
    }
}

}  // namespace
}  // namespace qv
