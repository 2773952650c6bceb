// Geometry and attack tables against direct computations from ranks and files.
#include "bitboard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "board.h"

namespace qv {
namespace {

// Rank and file steps are kept apart so that inside() can test each one. On a plain 0 to 63
// number, a step east from h1 (7 + 1 = 8) would land on a2 unnoticed.
struct Offset {
    int dr, df;
};
// What the sixteen direction numbers mean: lines E W N S NE SW NW SE, then the knight jumps.
constexpr Offset kDirs[16] = {{0, 1},  {0, -1},  {1, 0},  {-1, 0},  {1, 1},  {-1, -1},
                              {1, -1}, {-1, 1},  {1, 2},  {-1, -2}, {1, -2}, {-1, 2},
                              {2, 1},  {-2, -1}, {2, -1}, {-2, 1}};

bool inside(int rank, int file) {
    return rank >= 0 && rank < 8 && file >= 0 && file < 8;
}
// Bit 0 is a1 and bit 63 is h8. The one must be 64 bits wide because the shift goes up to 63, and
// callers pass only coordinates on the board.
uint64_t bitAt(int rank, int file) {
    return uint64_t{1} << (8 * rank + file);
}
int sgn(int v) {
    return (v > 0) - (v < 0);
}

// "a2 h7" -> the bitboard of those squares.
uint64_t squares(const std::string& names) {
    std::istringstream in(names);
    uint64_t set = 0;
    for (std::string s; in >> s;) set |= bitAt(s[1] - '1', s[0] - 'a');
    return set;
}
// Squares count 0 to 63 along the ranks: "d4" gives 8 * 3 + 3 = 27.
int sq64(const char* name) {
    return 8 * (name[1] - '1') + (name[0] - 'a');
}
// In 0x88 numbering a rank is 16 apart, so "d4" gives 16 * 3 + 3 = 51, and a valid square has
// neither bit of 0x88 set.
int sq88(const char* name) {
    return 16 * (name[1] - '1') + (name[0] - 'a');
}

// Slow ray walk: each square up to the first occupied one, or to the edge.
uint64_t slowSlider(int sq, int firstDir, int lastDir, uint64_t occupied) {
    uint64_t attacks = 0;
    for (int d = firstDir; d <= lastDir; ++d) {
        // The walk starts one step away from the slider, so its own square is never among the
        // attacks.
        for (int r = sq / 8 + kDirs[d].dr, f = sq % 8 + kDirs[d].df; inside(r, f);
             r += kDirs[d].dr, f += kDirs[d].df) {
            attacks |= bitAt(r, f);
            // The test comes after the square was added, so a blocker of either colour counts as
            // attacked.
            if (occupied & bitAt(r, f)) break;
        }
    }
    return attacks;
}

// Ray squares whose occupancy can matter: all but the last before the edge.
uint64_t slowRelevant(int sq, int firstDir) {
    uint64_t mask = 0;
    for (int d = firstDir; d < firstDir + 4; ++d) {
        const Offset o = kDirs[d];
        // The condition looks one step further than the square being added, which leaves out the
        // last square of each ray. A rook on a1 gets a2 to a7 and b1 to g1, 12 squares; a ray that
        // starts next to the edge adds nothing.
        for (int r = sq / 8 + o.dr, f = sq % 8 + o.df; inside(r + o.dr, f + o.df);
             r += o.dr, f += o.df)
            mask |= bitAt(r, f);
    }
    return mask;
}

class Bitboard : public ::testing::Test {
protected:
    // GoogleTest runs this once before the first test of a suite, so the tests can read the tables
    // in any order.
    static void SetUpTestSuite() { initBitBoards(); }
};

// Ties an attack function to its tables and to its first direction, so that one test body serves
// both rook and bishop.
struct Slider {
    const char* name;
    uint64_t (*attacks)(int, uint64_t);
    int firstDir;  // its four directions in kDirs
    const uint64_t* mask;
    const int* bits;
    const int* sqOrg;
};
const Slider kSliders[] = {
    {"rook", rookAttacks, 0, rookMask, rookBits, rookSqOrg},
    {"bishop", bishopAttacks, 4, bishopMask, bishopBits, bishopSqOrg},
};

TEST_F(Bitboard, SlidersMatchRayWalkForEveryMaskSubset) {
    for (const Slider& s : kSliders) {
        int org = 0;
        for (int sq = 0; sq < 64; ++sq) {
            SCOPED_TRACE(std::string(s.name) + " on square " + std::to_string(sq));
            const uint64_t mask = slowRelevant(sq, s.firstDir);
            ASSERT_EQ(s.mask[sq], mask);
            ASSERT_EQ(std::popcount(mask), s.bits[sq]);
            ASSERT_EQ(s.sqOrg[sq], org);
            // Each square owns one entry for each subset of its mask, and the blocks follow each
            // other without gaps. For the rook, a1 has 12 mask bits and b1 has 11, so b1 starts at
            // 4096 and c1 at 6144.
            org += 1 << s.bits[sq];
            uint64_t sub = 0;
            do {
                // Squares outside the mask (the slider's own, the edge ones, other lines) must
                // not change the result.
                const uint64_t want = slowSlider(sq, s.firstDir, s.firstDir + 3, sub);
                ASSERT_EQ(s.attacks(sq, sub), want) << std::hex << "occupancy 0x" << sub;
                // Fills every square outside the mask, the slider's own included; the answer has
                // to stay that of sub alone.
                ASSERT_EQ(s.attacks(sq, sub | ~mask), want) << std::hex << "occupancy 0x" << sub;
                ASSERT_EQ(queenAttacks(sq, sub), rookAttacks(sq, sub) | bishopAttacks(sq, sub));
                // Steps to the next subset: the subtraction carries across the bits that are not
                // in the mask. With mask 1010 the values run 0000, 0010, 1000, 1010 and back to
                // 0000, which ends the loop; the empty subset is therefore tested first, hence
                // do-while.
                sub = (sub - mask) & mask;
            } while (sub != 0);
        }
    }
}

TEST_F(Bitboard, SlidersMatchRayWalkOnRandomBoards) {
    // The fixed seed gives the same boards on every run, so a failure can be repeated.
    std::mt19937_64 rng(20240601);
    for (int n = 0; n < 2000; ++n) {
        const uint64_t a = rng(), b = rng(), c = rng();
        // On average 8, 16, 32 and 48 squares are occupied; n % 4 gives each density 500 boards.
        const uint64_t occupancies[] = {a & b & c, a & b, a, a | b};  // sparse to crowded
        const uint64_t occ = occupancies[n % 4];
        for (int sq = 0; sq < 64; ++sq) {
            ASSERT_EQ(rookAttacks(sq, occ), slowSlider(sq, 0, 3, occ)) << sq << " " << occ;
            ASSERT_EQ(bishopAttacks(sq, occ), slowSlider(sq, 4, 7, occ)) << sq << " " << occ;
            ASSERT_EQ(queenAttacks(sq, occ), slowSlider(sq, 0, 7, occ)) << sq << " " << occ;
        }
    }
}

TEST_F(Bitboard, SliderExamples) {
    struct Case {
        uint64_t (*attacks)(int, uint64_t);
        const char* square;
        const char* occupied;
        const char* want;
    } cases[] = {
        {rookAttacks, "a1", "", "a2 a3 a4 a5 a6 a7 a8 b1 c1 d1 e1 f1 g1 h1"},
        {rookAttacks, "a1", "a4", "a2 a3 a4 b1 c1 d1 e1 f1 g1 h1"},
        {bishopAttacks, "d4", "f6 b2", "c3 b2 e5 f6 c5 b6 a7 e3 f2 g1"},
        {queenAttacks, "h8", "h7 g7 a1", "h7 g7 g8 f8 e8 d8 c8 b8 a8"},
    };
    // The expected sets are written out by hand, so these cases do not depend on slowSlider being
    // right. In the queen's case g7 shields a1, which must not appear.
    for (const Case& c : cases) {
        EXPECT_EQ(c.attacks(sq64(c.square), squares(c.occupied)), squares(c.want))
            << c.square << " with " << c.occupied;
    }
    EXPECT_EQ(std::popcount(rookAttacks(sq64("a1"), 0)), 14);
}

TEST_F(Bitboard, SquaresBetweenExamples) {
    struct Case {
        const char *from, *to, *want;
    } cases[] = {
        {"a1", "h8", "b2 c3 d4 e5 f6 g7"},
        {"h8", "a1", "b2 c3 d4 e5 f6 g7"},
        {"e1", "e8", "e2 e3 e4 e5 e6 e7"},
        {"h3", "a3", "b3 c3 d3 e3 f3 g3"},
        {"a8", "h1", "b7 c6 d5 e4 f3 g2"},
        {"e4", "e5", ""},
        {"e4", "f5", ""},
        {"e4", "d4", ""},
    };
    // The function takes 0x88 squares but returns a 64-bit set. Both ends are left out, and the
    // order of the two squares makes no difference.
    for (const Case& c : cases) {
        EXPECT_EQ(squaresBetween(sq88(c.from), sq88(c.to)), squares(c.want))
            << c.from << "-" << c.to;
    }
}

TEST_F(Bitboard, SquaresBetweenEveryAlignedPair) {
    for (int a = 0; a < 64; ++a) {
        for (int b = 0; b < 64; ++b) {
            const int dr = b / 8 - a / 8, df = b % 8 - a % 8;
            // Keeps distinct squares on a common rank, file or diagonal. Only for these does the
            // walk below reach b; the other pairs belong to the death test.
            if (a == b || !(dr == 0 || df == 0 || dr == df || dr == -df)) continue;
            uint64_t want = 0;
            // From a1 (0) to d4 (27) the walk adds 9 and 18 and stops at 27 before adding it.
            for (int r = a / 8 + sgn(dr), f = a % 8 + sgn(df); 8 * r + f != b;
                 r += sgn(dr), f += sgn(df))
                want |= bitAt(r, f);
            const int a88 = 16 * (a / 8) + a % 8, b88 = 16 * (b / 8) + b % 8;
            ASSERT_EQ(squaresBetween(a88, b88), want) << a << " " << b;
        }
    }
}

using BitboardDeathTest = Bitboard;

TEST_F(BitboardDeathTest, PairsOffOneLineEndTheProcess) {
    // In this style each death check starts the test program anew for its child process, so the
    // child builds the tables itself before the failing call.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int pairs[][2] = {
        {sq88("e4"), sq88("e4")},  // equal
        {sq88("a1"), sq88("b3")},  // knight jump
        {sq88("a1"), sq88("d2")},  // no line
        {sq88("a1"), 0x08},        // off the board, on a "rank" with a1
        {noSquare, sq88("e4")},   {-16, sq88("a1")},
    };
    for (const auto& p : pairs) {
        EXPECT_DEATH(squaresBetween(p[0], p[1]), "Assertion failed") << p[0] << " " << p[1];
    }
}

// Names the pieces that could attack over this offset on an empty board. The knight is tested
// first, since a product of 2 arises only from a 1 by 2 jump. Pawns appear only one step
// diagonally, white for rising ranks and black for falling ones.
int pieceBitsFor(int dr, int df) {
    const int dist = std::max(std::abs(dr), std::abs(df));
    if (std::abs(dr * df) == 2) return abKnight;
    if (dist == 0) return 0;
    if (dr == 0 || df == 0) return abQueen | abRook | (dist == 1 ? abKing : 0);
    if (std::abs(dr) != std::abs(df)) return 0;
    if (dist > 1) return abQueen | abBishop;
    return abKing | abQueen | abBishop | (dr > 0 ? abWhitePawn : abBlackPawn);
}

TEST_F(Bitboard, DifferenceTablesMatchEverySquarePair) {
    for (int d = 0; d < 16; ++d) EXPECT_EQ(direction[d], 16 * kDirs[d].dr + kDirs[d].df) << d;
    for (int d = 16; d < 20; ++d) EXPECT_EQ(direction[d], 0);

    for (int a = 0; a < 64; ++a) {
        for (int b = 0; b < 64; ++b) {
            const int dr = b / 8 - a / 8, df = b % 8 - a % 8;
            // File differences stay within 7 and ranks are 16 apart, so each offset has its own
            // number, from -119 to 119. Many square pairs share one entry, and it must suit them
            // all; the tables are also read at negative indexes.
            const int diff = 16 * dr + df;
            const bool line = (dr == 0) != (df == 0) || (dr != 0 && std::abs(dr) == std::abs(df));
            const bool jump = std::abs(dr * df) == 2;
            // A line shrinks to its single step, while a jump stays whole: a1 to d4 (51) must give
            // step 17, a1 to b3 (33) gives 33, and a1 to d2 gives 0.
            const Offset unit = line ? Offset{sgn(dr), sgn(df)} : Offset{dr, df};
            int dir = -1;
            for (int d = 0; d < 16; ++d) {
                if ((line || jump) && kDirs[d].dr == unit.dr && kDirs[d].df == unit.df) dir = d;
            }
            SCOPED_TRACE("squares " + std::to_string(a) + " " + std::to_string(b));
            ASSERT_EQ(distance[diff], std::max(std::abs(dr), std::abs(df)));
            ASSERT_EQ(diffx88Step[diff], line ? 16 * unit.dr + unit.df : jump ? diff : 0);
            ASSERT_EQ(diffDir[diff], dir);
            // Opposite directions sit side by side in kDirs, so flipping the lowest bit reverses
            // one: NE is 4 and SW is 5. Reordering the directions must keep these pairs.
            ASSERT_EQ(diffDir[-diff], dir < 0 ? -1 : dir ^ 1);
            ASSERT_EQ(diffPiece[diff], pieceBitsFor(dr, df));
        }
    }

    // Fixed numbers also pin the bit values, which the comparison above takes from the same
    // constants. 43 and 75 share 11 for king, queen and bishop and differ only in the pawn bit, 32
    // or 64.
    const int pieceCases[][2] = {{17, 43}, {15, 43},  {-17, 75}, {-15, 75}, {1, 7},
                                 {-16, 7}, {2, 6},    {-112, 6}, {34, 10},  {-119, 10},
                                 {33, 16}, {-14, 16}, {19, 0},   {0, 0}};
    for (const auto& c : pieceCases) EXPECT_EQ(diffPiece[c[0]], c[1]) << c[0];
}

TEST_F(Bitboard, SquareConversionsAndSingleBits) {
    for (int n = 0; n < 120; ++n) {
        // Numbers off the board must give -1, an empty bit and a full complement, so or-ing or
        // and-ing with them changes no set.
        if (n & 0x88) {
            EXPECT_EQ(x88to64[n], -1) << n;
            EXPECT_EQ(bitMX[n], 0u) << n;
            EXPECT_EQ(bitCX[n], ~uint64_t{0}) << n;
            continue;
        }
        const int i = 8 * (n >> 4) + (n & 7);
        EXPECT_EQ(x88to64[n], i);
        EXPECT_EQ(x64to88[i], n);
        EXPECT_EQ(bitMX[n], uint64_t{1} << i);
        EXPECT_EQ(bitCX[n], ~(uint64_t{1} << i));
    }
}

TEST_F(Bitboard, StepTablesMatchOffsets) {
    // Board edge by step: direct from the offsets; every other step has no entry.
    for (int step = -17; step <= 18; ++step) {
        uint64_t want = 0;
        for (const Offset& o : kDirs) {
            // The sixteen offsets give sixteen different steps, so at most one of them fills want;
            // for a step such as 2 or 18 it stays empty.
            if (8 * o.dr + o.df != step) continue;
            for (int sq = 0; sq < 64; ++sq)
                if (!inside(sq / 8 + o.dr, sq % 8 + o.df)) want |= uint64_t{1} << sq;
        }
        EXPECT_EQ(boardEdgeByStep[step], want) << step;
    }
    const uint64_t fileH = squares("h1 h2 h3 h4 h5 h6 h7 h8");
    const uint64_t fileG = fileH >> 1;
    const uint64_t rank1 = squares("a1 b1 c1 d1 e1 f1 g1 h1");
    const uint64_t rank8 = rank1 << 56;
    EXPECT_EQ(boardEdgeByStep[1], fileH);
    EXPECT_EQ(boardEdgeByStep[-8], rank1);
    EXPECT_EQ(boardEdgeByStep[9], rank8 | fileH);
    EXPECT_EQ(boardEdgeByStep[10], rank8 | fileG | fileH);
    // Step -15 is two ranks down and one file right, so it leaves the board from ranks 1 and 2 and
    // from the h file.
    EXPECT_EQ(boardEdgeByStep[-15], rank1 | (rank1 << 8) | fileH);

    for (int sq = 0; sq < 64; ++sq) {
        uint64_t knight = 0, king = 0;
        for (int dr = -2; dr <= 2; ++dr) {
            for (int df = -2; df <= 2; ++df) {
                if (!inside(sq / 8 + dr, sq % 8 + df)) continue;
                if (std::abs(dr * df) == 2) knight |= bitAt(sq / 8 + dr, sq % 8 + df);
                if (std::abs(dr) <= 1 && std::abs(df) <= 1 && (dr || df))
                    king |= bitAt(sq / 8 + dr, sq % 8 + df);
            }
        }
        EXPECT_EQ(knightMask[sq], knight) << sq;
        EXPECT_EQ(kingMask[sq], king) << sq;
        for (int d = 0; d < 8; ++d) {
            // With equal first and last direction and no blockers, the slow walk yields a single
            // ray up to and including the edge square.
            EXPECT_EQ(rayByDir[d][sq], slowSlider(sq, d, d, 0)) << sq << " dir " << d;
        }
    }
}

TEST_F(Bitboard, RerunWritesTheSameTables) {
    // Copies the raw bytes of whole arrays; sizeof gives their full size only while these names
    // are arrays and not pointers.
    auto snapshot = [] {
        std::vector<unsigned char> bytes;
        auto add = [&](const void* p, size_t n) {
            const auto* b = static_cast<const unsigned char*>(p);
            bytes.insert(bytes.end(), b, b + n);
        };
        add(bitMX, sizeof bitMX), add(bitCX, sizeof bitCX), add(rookMask, sizeof rookMask);
        add(bishopMask, sizeof bishopMask), add(rookSqOrg, sizeof rookSqOrg);
        add(bishopSqOrg, sizeof bishopSqOrg), add(rookAtts, sizeof rookAtts);
        add(bishopAtts, sizeof bishopAtts), add(rayByDir, sizeof rayByDir);
        add(knightMask, sizeof knightMask), add(kingMask, sizeof kingMask);
        return bytes;
    };
    const std::vector<unsigned char> before = snapshot();
    // A second run has to overwrite, not add to, what the first one left; a running offset that
    // was not reset would show up here.
    initBitBoards();
    // Compares inside EXPECT_TRUE so that a failure does not try to print the two long byte
    // vectors.
    EXPECT_TRUE(snapshot() == before);
}

}  // namespace
}  // namespace qv
