// The probe glue against a fake provider of the six table operations: what the glue hands each
// operation, and how it turns the table's value into the distance it reports.
#include "probe.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "engine.h"

namespace qv {

// --- The fake provider ---

namespace {

// One instance serves both the provider and the tests: a test fills in the answers, runs the glue,
// then reads back what was recorded.
struct Fake {
    // answers
    int table = 0;
    // Registered by default, so a test that sets only table and value still gets as far as the
    // probe.
    int registered = 1;
    int value = 0;
    // calls seen
    std::vector<std::array<int, 10>> counters;
    std::vector<std::pair<int, int>> registeredCalls, indexCalls, probeCalls;  // (table, side)
    std::array<unsigned, 16> first{}, second{};
    unsigned epSquare = 0;
    // Neither 0 nor 1, the two values the cases expect, so an index function that was not called
    // fails the comparison.
    int invert = -1;
    unsigned long long index = 0;
};
Fake fake;

// Bits are set above the low 32, so an index cut to 32 bits between the index function and the
// probe would not compare equal.
constexpr unsigned long long kFakeIndex = 0x5EED'0000'1234'ABCDull;

// Both lists must have 16 readable entries, since whole arrays are copied whichever slots were
// filled. The copies let the test inspect them after dllEGTBProbe has returned.
unsigned long long fakeIndex(unsigned* first, unsigned* second, unsigned epSquare, int invert) {
    std::copy(first, first + 16, fake.first.begin());
    std::copy(second, second + 16, fake.second.begin());
    fake.epSquare = epSquare;
    fake.invert = invert;
    return kFakeIndex;
}

}  // namespace

// The table operations stand outside the unnamed namespace to have external linkage, so that calls
// from other translation units can reach them. The answer is the table the test chose, whatever
// the counters say.
int IDescFindFromCounters(int* counters) {
    std::array<int, 10> c;
    std::copy(counters, counters + 10, c.begin());
    fake.counters.push_back(c);
    return fake.table;
}
int FRegisteredFun(int table, int sideIndex) {
    fake.registeredCalls.emplace_back(table, sideIndex);
    return fake.registered;
}
// Hands back a function, not an index: the glue has to call it with the two square lists, the e.p.
// square and the invert flag.
TbIndexFunction PfnIndCalcFun(int table, int sideIndex) {
    fake.indexCalls.emplace_back(table, sideIndex);
    return fakeIndex;
}
int L_TbtProbeTable(int table, int sideIndex, unsigned long long index) {
    fake.probeCalls.emplace_back(table, sideIndex);
    fake.index = index;
    return fake.value;
}

namespace {

// Squares a1 = 0 ... h8 = 63.
enum : int { a1 = 0, b1, c1, d1, e1, f1, g1, h1, a2 = 8, h2 = 15, b3 = 17, d5 = 35, e5 = 36 };
enum : int { d6 = 43, b6 = 41, h7 = 55, a8 = 56, b8, c8, d8, e8, f8, g8, h8 };

using Slots = std::vector<std::pair<int, unsigned>>;  // (slot, square)

// The rows below are initialised by position, so reordering or inserting a field means changing
// each row too.
struct GlueCase {
    const char* name;
    std::vector<std::pair<int, int>> pieces;  // (square, pieceType)
    // side is 1 for white to move and -1 for black; ep64 is 0 when there is no e.p. square.
    int side, ep64;
    // White's counts fill 0 to 4 and black's 5 to 9, pawns first, queens last and kings left out:
    // two white knights put 2 at index 1, one black queen puts 1 at index 9.
    std::array<int, 10> counters;
    int table, registered, value;  // the fake's answers
    // what the glue hands on, once the table is registered
    int probedTable, sideIndex, invert;
    // 127 stands for no e.p. square in the rows that reach the index function; d6 goes through as
    // 43.
    unsigned epSquare;
    Slots first, second;
    // what it returns
    int result, out;
};

// No case expects this number as a distance, so finding it in the output afterwards means that
// nothing was written there.
constexpr int kUntouched = 0x7357;

// The sign of the table decides the side index. Table 3 gives 0 for white to move and 1 for black;
// table -3 is probed as 3 with those two swapped and invert set to 1. Squares are not mirrored by
// the exchange: a black queen on h2 goes into the first list as 15.
const GlueCase kCases[] = {
    {"KQK, white to move: the table as it stands; 32766 is a win in 1",
     {{b6, wKing}, {h7, wQueen}, {a8, bKing}},
     1,
     0,
     {0, 0, 0, 0, 1, 0, 0, 0, 0, 0},
     3,
     1,
     32766,
     3,
     0,
     0,
     127,
     {{12, h7}, {15, b6}},
     {{15, a8}},
     1,
     1},
    {"KQK, black to move: 32767 is no value and leaves the output alone",
     {{b6, wKing}, {h7, wQueen}, {a8, bKing}},
     -1,
     0,
     {0, 0, 0, 0, 1, 0, 0, 0, 0, 0},
     3,
     1,
     32767,
     3,
     1,
     0,
     127,
     {{12, h7}, {15, b6}},
     {{15, a8}},
     0,
     kUntouched},
    {"KvKQ, white to move: colours exchanged, black's list first, probed for black to move",
     {{a1, wKing}, {b3, bKing}, {h2, bQueen}},
     1,
     0,
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
     -3,
     1,
     -32766,
     3,
     1,
     1,
     127,
     {{12, h2}, {15, b3}},
     {{15, a1}},
     1,
     -2},
    {"KvKQ, black to move: probed for white to move; 0 is a draw and still a value",
     {{a1, wKing}, {b3, bKing}, {h2, bQueen}},
     -1,
     0,
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
     -3,
     1,
     0,
     3,
     0,
     1,
     127,
     {{12, h2}, {15, b3}},
     {{15, a1}},
     1,
     0},
    {"two white knights: the first met from a1 takes slot 3, the second slot 4",
     {{e1, wKing}, {b8, wKnight}, {g1, wKnight}, {e8, bKing}},
     1,
     0,
     {0, 2, 0, 0, 0, 0, 0, 0, 0, 0},
     7,
     1,
     1000,
     7,
     0,
     0,
     127,
     {{3, g1}, {4, b8}, {15, e1}},
     {{15, e8}},
     1,
     31767},
    {"every kind once: counters in order, kind k at slot 3k, kings at 15",
     {{a1, wRook},
      {b1, wKnight},
      {c1, wBishop},
      {d1, wQueen},
      {e1, wKing},
      {a2, wPawn},
      {h7, bPawn},
      {d8, bQueen},
      {e8, bKing},
      {f8, bBishop},
      {g8, bKnight},
      {h8, bRook}},
     1,
     0,
     {1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
     9,
     1,
     -32000,
     9,
     0,
     0,
     127,
     {{0, a2}, {3, b1}, {6, c1}, {9, a1}, {12, d1}, {15, e1}},
     {{0, h7}, {3, g8}, {6, f8}, {9, h8}, {12, d8}, {15, e8}},
     1,
     -768},
    {"an e.p. square is handed on as it is",
     {{e1, wKing}, {e5, wPawn}, {d5, bPawn}, {e8, bKing}},
     1,
     d6,
     {1, 0, 0, 0, 0, 1, 0, 0, 0, 0},
     11,
     1,
     32760,
     11,
     0,
     0,
     d6,
     {{0, e5}, {15, e1}},
     {{0, d5}, {15, e8}},
     1,
     7},
    {"an e.p. square with the colours exchanged, too",
     {{e1, wKing}, {e5, wPawn}, {d5, bPawn}, {e8, bKing}},
     1,
     d6,
     {1, 0, 0, 0, 0, 1, 0, 0, 0, 0},
     -11,
     1,
     -32765,
     11,
     1,
     1,
     d6,
     {{0, d5}, {15, e8}},
     {{0, e5}, {15, e1}},
     1,
     -3},
    {"no table for the material: nothing else is asked",
     {{e1, wKing}, {e8, bKing}},
     1,
     0,
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     0,
     1,
     0,
     0,
     0,
     0,
     0,
     {},
     {},
     0,
     kUntouched},
    {"no file for that side to move: no index, no probe",
     {{b6, wKing}, {h7, wQueen}, {a8, bKing}},
     1,
     0,
     {0, 0, 0, 0, 1, 0, 0, 0, 0, 0},
     3,
     0,
     0,
     3,
     0,
     0,
     0,
     {},
     {},
     0,
     kUntouched},
};

TEST(ProbeGlue, HandsTheTableItsTermsAndMapsTheValue) {
    for (const GlueCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // The call lists only grow, so without a fresh Fake the exact comparisons below would also
        // see the calls of earlier cases.
        fake = Fake();
        fake.table = c.table;
        fake.registered = c.registered;
        fake.value = c.value;
        char board[64];
        std::memset(board, Empty, sizeof board);
        for (const auto& [sq, piece] : c.pieces) board[sq] = static_cast<char>(piece);
        // The hit counter is global and keeps its value between cases, so only the difference
        // counts: it rises by one exactly when the probe returns 1.
        const int64_t hitsBefore = tablebaseHits.load();

        int out = kUntouched;
        EXPECT_EQ(dllEGTBProbe(board, c.side, c.ep64, &out), c.result);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(tablebaseHits.load() - hitsBefore, c.result);

        // Fatal on purpose: counters[0] on the next line needs an element.
        ASSERT_EQ(fake.counters.size(), 1u);
        EXPECT_EQ(fake.counters[0], c.counters);
        if (c.table == 0) {
            EXPECT_TRUE(fake.registeredCalls.empty());
            EXPECT_TRUE(fake.indexCalls.empty());
            EXPECT_TRUE(fake.probeCalls.empty());
            continue;
        }
        // The table goes out as its magnitude, with the sign already turned into side index and
        // invert. The same pair must reach all three later operations.
        const std::pair<int, int> tableSide{c.probedTable, c.sideIndex};
        // Comparing with a one-element vector checks the number of calls as well as the arguments.
        EXPECT_EQ(fake.registeredCalls, std::vector{tableSide});
        if (!c.registered) {
            EXPECT_TRUE(fake.indexCalls.empty());
            EXPECT_TRUE(fake.probeCalls.empty());
            continue;
        }
        EXPECT_EQ(fake.indexCalls, std::vector{tableSide});
        EXPECT_EQ(fake.probeCalls, std::vector{tableSide});
        EXPECT_EQ(fake.index, kFakeIndex);
        EXPECT_EQ(fake.invert, c.invert);
        EXPECT_EQ(fake.epSquare, c.epSquare);
        // Only the listed slots are compared; what the glue leaves in the others is not checked.
        for (const auto& [slot, sq] : c.first) EXPECT_EQ(fake.first[slot], sq) << "first " << slot;
        for (const auto& [slot, sq] : c.second) {
            EXPECT_EQ(fake.second[slot], sq) << "second " << slot;
        }
    }
}

// The distance rule over the whole range of values: wins count up from 1 as the value falls from
// 32766, losses down from -2 as it rises from -32766.
TEST(ProbeGlue, DistanceFromValue) {
    // A win is 32767 - value, so 32700 gives 67. A loss is -32768 - value, so -32700 gives -68. A
    // value of 0 stays 0.
    const std::pair<int, int> kValues[] = {{32766, 1},   {32700, 67},   {1, 32766},  {0, 0},
                                           {-1, -32767}, {-32700, -68}, {-32766, -2}};
    char board[64];
    std::memset(board, Empty, sizeof board);
    board[b6] = wKing;
    board[h7] = wQueen;
    board[a8] = bKing;
    for (const auto& [value, distance] : kValues) {
        fake = Fake();
        // A positive table keeps the colours as they stand, so the value alone varies here.
        fake.table = 1;
        fake.value = value;
        int out = kUntouched;
        EXPECT_EQ(dllEGTBProbe(board, 1, 0, &out), 1) << value;
        EXPECT_EQ(out, distance) << value;
    }
}

}  // namespace
}  // namespace qv
