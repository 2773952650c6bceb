/*
 * Exercises the history table h, which holds one score per piece and 0x88 square. good adds depth
 * squared to a cell and bad subtracts it; an update that takes a cell past plus or minus 30000
 * makes the table halve itself, with h.busy marking a halving in progress. The tests share the one
 * table h, so the fixture clears it around each of them. Arithmetic, bound and index checks run on
 * one thread first, then four threads update the same cells to check that no add is lost and that
 * halving keeps scores in range.
 */
#include "history.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace qv {
namespace {

// The 64 board squares in 0x88 numbering.
int boardSquare(int i) {
    // The rank goes in the high nibble and the file in the low one: i = 36 gives 4 * 16 + 4 =
    // 0x44, and i = 63 gives 0x77.
    return (i / 8) * 16 + i % 8;
}

class HistoryTest : public ::testing::Test {
protected:
    // h outlives a test, so it is cleared on both sides; a test may leave busy at 1, which would
    // switch halving off for whoever uses the table next.
    void SetUp() override { h.clear(); }
    void TearDown() override { h.clear(); }
};

// A depth of 7 is worth 49 and a further depth of 1 makes it 50, so updates accumulate in the
// cell.
TEST_F(HistoryTest, GoodAndBadAddDepthSquared) {
    h.good(wKnight, 0x22, 7);
    h.bad(bPawn, 0x33, 3);
    h.bad(Empty, 0x00, 2);  // a move of the cutting piece itself is charged to the Empty row
    EXPECT_EQ(h.value[wKnight][0x22], 49);
    EXPECT_EQ(h.read(wKnight, 0x22), 49);
    EXPECT_EQ(h.value[bPawn][0x33], -9);
    EXPECT_EQ(h.value[Empty][0x00], -4);
    h.good(wKnight, 0x22, 1);
    EXPECT_EQ(h.value[wKnight][0x22], 50);
}

TEST_F(HistoryTest, ClearZeroesCellsAndBusy) {
    h.value[wQueen][0x44] = 123;
    h.value[bKing][0x77] = -5;
    h.busy = 1;
    h.clear();
    EXPECT_EQ(h.value[wQueen][0x44], 0);
    EXPECT_EQ(h.value[bKing][0x77], 0);
    EXPECT_EQ(h.busy, 0);
}

struct BoundCase {
    const char* name;
    int start;
    bool good;
    int depth;
    int after;  // the updated cell
    bool halves;
};

// The bound is tested on the updated value and is strict: 29975 + 25 = 30000 stays, while 29980 +
// 25 = 30005 is halved to 15002. Division truncates toward zero, so -30021 becomes -15010.
TEST_F(HistoryTest, HalvesOnlyPastTheStrictBound) {
    const BoundCase cases[] = {
        {"29980 + 25 halves", 29980, true, 5, 15002, true},
        {"29992 + 9 = 30001 halves", 29992, true, 3, 15000, true},
        {"exactly 30000 stays", 29975, true, 5, 30000, false},
        {"-29996 - 25 halves", -29996, false, 5, -15010, true},
        {"-29992 - 9 = -30001 halves", -29992, false, 3, -15000, true},
        {"exactly -30000 stays", -29975, false, 5, -30000, false},
    };
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(c.name);
        h.clear();
        h.value[wRook][0x07] = c.start;
        // These four cells are never updated themselves. They show whether the whole table was
        // halved, and their small odd values show the rounding: -7 becomes -3, and 1 and -1 both
        // become 0.
        h.value[bBishop][0x50] = -7;
        h.value[wPawn][0x31] = 1;
        h.value[bQueen][0x62] = -1;
        h.value[wKing][0x06] = 30000;
        if (c.good)
            h.good(wRook, 0x07, c.depth);
        else
            h.bad(wRook, 0x07, c.depth);
        EXPECT_EQ(h.value[wRook][0x07], c.after);
        EXPECT_EQ(h.value[bBishop][0x50], c.halves ? -3 : -7);
        EXPECT_EQ(h.value[wPawn][0x31], c.halves ? 0 : 1);
        EXPECT_EQ(h.value[bQueen][0x62], c.halves ? 0 : -1);
        EXPECT_EQ(h.value[wKing][0x06], c.halves ? 15000 : 30000);
        EXPECT_EQ(h.busy, 0);
    }
}

// Start values differ by piece and square and take both signs, so a skipped or twice-halved cell
// shows. The unused 0x88 squares hold 77, which must survive.
TEST_F(HistoryTest, ReduceHalvesEveryBoardCellAndNothingElse) {
    for (int p = 0; p < nPieceTypes; ++p)
        for (int sq = 0; sq < historySquares; ++sq)
            h.value[p][sq] = onBoard(sq) ? (p - 6) * 1001 + sq : 77;
    h.reduce();
    for (int p = 0; p < nPieceTypes; ++p)
        for (int sq = 0; sq < historySquares; ++sq) {
            int start = onBoard(sq) ? (p - 6) * 1001 + sq : 77;
            ASSERT_EQ(h.value[p][sq], onBoard(sq) ? start / 2 : 77) << p << " " << sq;
        }
}

// With busy already set, neither reduce nor an update past the bound halves anything: 29999 + 4
// stays at 30003. busy also stays 1, because only the thread that set it may release it.
TEST_F(HistoryTest, HalvingAlreadyRunningIsSkipped) {
    h.value[wQueen][0x44] = 29999;
    h.value[bPawn][0x12] = 400;
    h.busy = 1;  // another thread is halving
    h.reduce();
    EXPECT_EQ(h.value[bPawn][0x12], 400);
    h.good(wQueen, 0x44, 2);
    EXPECT_EQ(h.value[wQueen][0x44], 30003);
    EXPECT_EQ(h.value[bPawn][0x12], 400);
    EXPECT_EQ(h.busy, 1);
}

TEST_F(HistoryTest, OffBoardCellIsFatal) {
    // The threadsafe style runs the death statement in a freshly started process instead of a bare
    // fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(h.good(wKnight, 0x08, 3), "square");
    EXPECT_DEATH(h.bad(wKnight, 0x78, 3), "square");
    EXPECT_DEATH(h.good(wKnight, -1, 3), "square");
    EXPECT_DEATH(h.bad(wKnight, 0x100, 3), "square");  // 0x88 bits clear, past the table
    EXPECT_DEATH(h.read(wKnight, 0x7F), "square");
    EXPECT_DEATH(h.good(static_cast<pieceType>(13), 0x00, 3), "piece");
}

TEST_F(HistoryTest, FourThreadsLoseNoUpdate) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 1000;
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            // Spinning until all four threads have arrived makes their updates overlap.
            while (ready.load() < kThreads) {
            }
            for (int i = 0; i < kRounds; ++i) {
                h.good(wQueen, 0x44, 2);  // shared by all threads
                h.bad(bRook, 0x10, 2);
                int cell = (i + t) % 64;  // spread over the board, overlapping between threads
                h.good(static_cast<pieceType>(cell % nPieceTypes), boardSquare(cell), 1);
            }
        });
    }
    for (std::thread& th : threads) th.join();
    // 4 * 1000 * 4 = 16000 stays below the bound, so no halving disturbs the exact sums.
    EXPECT_EQ(h.value[wQueen][0x44], kThreads * kRounds * 4);
    EXPECT_EQ(h.value[bRook][0x10], -kThreads * kRounds * 4);
    int expected[nPieceTypes][historySquares] = {};
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kRounds; ++i) {
            int cell = (i + t) % 64;
            expected[cell % nPieceTypes][boardSquare(cell)] += 1;
        }
    for (int p = 0; p < nPieceTypes; ++p)
        for (int i = 0; i < 64; ++i) {
            int sq = boardSquare(i);
            // The two shared cells hold the large totals checked above, not the counts in
            // expected.
            if (p == wQueen && sq == 0x44) continue;
            if (p == bRook && sq == 0x10) continue;
            EXPECT_EQ(h.value[p][sq], expected[p][sq]) << p << " " << sq;
        }
}

TEST_F(HistoryTest, HalvingUnderContentionKeepsCellsInRange) {
    constexpr int kThreads = 4;
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) {
            }
            for (int i = 0; i < 5000; ++i) {
                // Each thread adds 100 per round, 2000000 over the run, so the bound is crossed
                // many times.
                h.good(wQueen, 0x44, 10);
                h.bad(bKnight, 0x25, 10);
            }
        });
    }
    for (std::thread& th : threads) th.join();
    // Adds that land while another thread halves may leave a cell past the bound for a while,
    // never far past it; the next uncontended update brings it back.
    EXPECT_EQ(h.busy, 0);
    EXPECT_GT(h.value[wQueen][0x44], 0);
    EXPECT_LE(h.value[wQueen][0x44], 2 * historyBound);
    EXPECT_LT(h.value[bKnight][0x25], 0);
    EXPECT_GE(h.value[bKnight][0x25], -2 * historyBound);
    // Even from the widest value accepted above, one halving is enough: 60000 + 1 = 60001 is
    // halved to 30000, which is within the bound.
    h.good(wQueen, 0x44, 1);
    h.bad(bKnight, 0x25, 1);
    EXPECT_LE(h.value[wQueen][0x44], historyBound);
    EXPECT_GE(h.value[bKnight][0x25], -historyBound);
}

}  // namespace
}  // namespace qv
