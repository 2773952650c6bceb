/*
 * Builds the geometry tables behind move generation in two stages. The compiler works out the
 * tables indexed by a square difference or a step, all from one list of rank and file offsets, and
 * static assertions tie the hand-written numbers together. At run time initBitBoards walks rays
 * with the finished edge table and stores the results as per-square masks and hashed attack sets
 * for rooks and bishops. The inline lookups in the header read those arrays, so it has to run
 * before the first of them.
 */
#include "bitboard.h"

#include <algorithm>
#include <bit>

#include "board.h"

namespace qv {

// ---- Constant tables ----

constexpr int direction[20] = {1,  -1,  16, -16, 17, -17, 15, -15, 18, -18,
                               14, -14, 33, -33, 31, -31, 0,  0,   0,  0};

namespace {

struct RankFile {
    int rank, file;
};
// Rank and file offsets of the sixteen directions, in direction order.
constexpr RankFile kDirOffset[16] = {{0, 1},  {0, -1},  {1, 0},  {-1, 0},  {1, 1},  {-1, -1},
                                     {1, -1}, {-1, 1},  {1, 2},  {-1, -2}, {1, -2}, {-1, 2},
                                     {2, 1},  {-2, -1}, {2, -1}, {-2, 1}};

// Ties the two hand-written lists together: a step must equal 16 * rank + file, as 15 = 16 * 1 - 1
// does for direction 6. A mismatch stops the build at the assertion below.
constexpr bool directionMatchesOffsets() {
    for (int d = 0; d < 16; ++d) {
        if (direction[d] != 16 * kDirOffset[d].rank + kDirOffset[d].file) return false;
        // Neighbours d and d ^ 1 must be exact opposites, because squaresBetween intersects the
        // rays of such a pair.
        if ((kDirOffset[d].rank != -kDirOffset[d ^ 1].rank) ||
            (kDirOffset[d].file != -kDirOffset[d ^ 1].file))
            return false;
    }
    return true;
}
static_assert(directionMatchesOffsets());

// The same direction on the 8-wide board: direction 6 is 15 on the 0x88 board but 8 - 1 = 7 here.
// Results run from -17 to 17.
constexpr int step64(int d) {
    return 8 * kDirOffset[d].rank + kDirOffset[d].file;
}

constexpr int sign(int v) {
    return (v > 0) - (v < 0);
}
constexpr int magnitude(int v) {
    return v < 0 ? -v : v;
}

// Direction number of a rank and file offset: the line through it or the knight jump; -1 for none.
constexpr int directionOf(int dr, int df) {
    // Exactly one zero offset means a rank or file, equal nonzero magnitudes a diagonal. Two
    // zeros, the same square, pass neither test and end as -1.
    const bool line = (dr == 0) != (df == 0) || (dr != 0 && magnitude(dr) == magnitude(df));
    // A product of magnitude 2 arises only from offsets 1 and 2 in either order.
    const bool jump = magnitude(dr * df) == 2;
    if (!line && !jump) return -1;
    // A line is reduced to its unit step, so (3, -3) is looked up as (1, -1) and gives direction
    // 6. A knight jump has to match as it stands.
    const RankFile want = line ? RankFile{sign(dr), sign(df)} : RankFile{dr, df};
    for (int d = 0; d < 16; ++d) {
        if (kDirOffset[d].rank == want.rank && kDirOffset[d].file == want.file) return d;
    }
    return -1;
}

// Everything the difference tables say about one 0x88 difference.
struct DiffInfo {
    int distance, step, dir, piece;
};

// Splits the difference back into offsets. For 15, the file offset is ((15 + 8) & 15) - 8 = -1 and
// the rank offset (15 + 1) / 16 = 1: distance 1 in direction 6.
constexpr DiffInfo diffInfo(int diff) {
    // A difference of two on-board squares splits uniquely into rank and file offsets of at most 7;
    // a file offset of -8 means no such pair exists.
    const int df = ((diff + 8) & 15) - 8;
    const int dr = (diff - df) / 16;
    // Distance 8 is more than two real squares can have, and the other fields say that nothing
    // connects them.
    if (df == -8) return {8, 0, -1, 0};
    const int dist = std::max(magnitude(dr), magnitude(df));
    const int dir = directionOf(dr, df);
    int piece = 0;
    if (dir >= 8) {
        piece = abKnight;
    } else if (dir >= 4) {
        piece = abQueen | abBishop;
        // Kings and pawns reach one step only. The difference is target minus attacker, so a
        // positive rank offset is a capture up the board, which is White's.
        if (dist == 1) piece |= abKing | (dr > 0 ? abWhitePawn : abBlackPawn);
    } else if (dir >= 0) {
        piece = abQueen | abRook;
        if (dist == 1) piece |= abKing;
    }
    // Without a direction the step is 0; the test also keeps -1 from being used as an index.
    return {dist, dir >= 0 ? direction[dir] : 0, dir, piece};
}

// The member pointer picks which DiffInfo field fills the table. Entry i stands for difference i -
// 119, matching the + 119 in the header's pointers.
constexpr DiffTable makeDiffTable(int DiffInfo::*field) {
    DiffTable t{};
    for (int i = 0; i < 240; ++i) t.entry[i] = static_cast<int8_t>(diffInfo(i - 119).*field);
    return t;
}

constexpr StepEdgeTable makeBoardEdgeByStep() {
    StepEdgeTable t{};
    for (int d = 0; d < 16; ++d) {
        uint64_t edge = 0;
        for (int sq = 0; sq < 64; ++sq) {
            // Rank and file are checked separately because the square number alone hides a wrap: 7
            // + 1 = 8 is a valid square but on the next rank.
            const int r = sq / 8 + kDirOffset[d].rank, f = sq % 8 + kDirOffset[d].file;
            if (r < 0 || r > 7 || f < 0 || f > 7) edge |= uint64_t{1} << sq;
        }
        // The offset 17 brings the lowest step, -17, to entry 0. Steps outside the sixteen
        // directions keep an empty set, so nothing there would stop a walk at the edge.
        t.entry[step64(d) + 17] = edge;
    }
    return t;
}

}  // namespace

// The extern declarations in the header give these constants external linkage, which constexpr
// alone would not. They are complete before any code runs, so walkRay can rely on the edge table.
constexpr DiffTable distanceTable = makeDiffTable(&DiffInfo::distance);
constexpr DiffTable diffx88StepTable = makeDiffTable(&DiffInfo::step);
constexpr DiffTable diffDirTable = makeDiffTable(&DiffInfo::dir);
constexpr DiffTable diffPieceTable = makeDiffTable(&DiffInfo::piece);
constexpr StepEdgeTable boardEdgeByStepTable = makeBoardEdgeByStep();

// clang-format off
constexpr int8_t x88to64[120] = {
     0,  1,  2,  3,  4,  5,  6,  7, -1, -1, -1, -1, -1, -1, -1, -1,
     8,  9, 10, 11, 12, 13, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1,
    16, 17, 18, 19, 20, 21, 22, 23, -1, -1, -1, -1, -1, -1, -1, -1,
    24, 25, 26, 27, 28, 29, 30, 31, -1, -1, -1, -1, -1, -1, -1, -1,
    32, 33, 34, 35, 36, 37, 38, 39, -1, -1, -1, -1, -1, -1, -1, -1,
    40, 41, 42, 43, 44, 45, 46, 47, -1, -1, -1, -1, -1, -1, -1, -1,
    48, 49, 50, 51, 52, 53, 54, 55, -1, -1, -1, -1, -1, -1, -1, -1,
    56, 57, 58, 59, 60, 61, 62, 63,
};

constexpr uint8_t x64to88[64] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37,
    0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47,
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57,
    0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67,
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77,
};

// Rank 1 first, as the squares are numbered.
constexpr int rookBits[64] = {
    12, 11, 11, 11, 11, 11, 11, 12,
    11, 10, 10, 10, 10, 10, 10, 11,
    11, 10, 10, 10, 10, 10, 10, 11,
    11, 10, 10, 10, 10, 10, 10, 11,
    11, 10, 10, 10, 10, 10, 10, 11,
    11, 10, 10, 10, 10, 10, 10, 11,
    11, 10, 10, 10, 10, 10, 10, 11,
    12, 11, 11, 11, 11, 11, 11, 12,
};

// Number of squares whose occupancy matters to a bishop. On d4 (27) that is 3 + 2 + 2 + 2 = 9, the
// edge squares left out, so its block has 512 entries.
constexpr int bishopBits[64] = {
    6, 5, 5, 5, 5, 5, 5, 6,
    5, 5, 5, 5, 5, 5, 5, 5,
    5, 5, 7, 7, 7, 7, 5, 5,
    5, 5, 7, 9, 9, 7, 5, 5,
    5, 5, 7, 9, 9, 7, 5, 5,
    5, 5, 7, 7, 7, 7, 5, 5,
    5, 5, 5, 5, 5, 5, 5, 5,
    6, 5, 5, 5, 5, 5, 5, 6,
};
// clang-format on

// Printed by quenvar-magicgen (seed 0x9E3779B97F4A7C15).
constexpr uint64_t rookMagic[64] = {
    0x0080021620804001, 0x0040001000200041, 0x0200102200088040, 0x4080040800821000,
    0x2200020004200810, 0x4B00020C000D0008, 0x01000C4183000600, 0x2080010000402C80,
    0x8002800826864000, 0x0410802000884000, 0x0C01004010200100, 0x020300100100203C,
    0x0450800801040080, 0x4010800200040080, 0x8804000208048110, 0x0C40800080004100,
    0xA2018880024004A0, 0x0080848020004004, 0x1010410010200101, 0x2010008008008010,
    0x0A08010004110008, 0x0802080104209040, 0x0080040090010802, 0x0280020000841069,
    0x080C400080248000, 0x2048850100224008, 0x00200800C0300040, 0x11400D0100201000,
    0x0041001100080204, 0x4802000200040810, 0x0100080C00103601, 0x0020084200043085,
    0x0100804000800022, 0x0460401000402002, 0x8309002001001044, 0x0000800800801000,
    0x0000800800800400, 0xB542040080800200, 0x1041000401000200, 0x000318B04A000401,
    0x0280082000484000, 0x0080400081010030, 0x0010002000108080, 0x012010002101000A,
    0x0801000408010012, 0x0004008002008004, 0x0AD1005200110014, 0x4000004110820004,
    0x9400400080003080, 0x0000802200490200, 0x1521100080200280, 0x9021000824100100,
    0x0081080080840280, 0x0002000904100200, 0x0130024801302400, 0x0102008100442200,
    0x0080984063800101, 0x0016810201412812, 0x40200101603008C1, 0x2851100004082101,
    0x1049001002880005, 0x0081000804000201, 0x100020901208410C, 0x0101064400813102};
// Multiplier i works with bishopMask[i] and a shift of 64 - bishopBits[i]; a change to one of the
// three needs the others to fit. initSliderSquare tries it on every subset of the mask.
constexpr uint64_t bishopMagic[64] = {
    0x24E0440C00802202, 0x00881808841A4500, 0x29C1021085004190, 0x18C4041080042020,
    0x0841104000008108, 0x890828080880C088, 0x0006021024062018, 0x2000404044104040,
    0x09000504104A0210, 0x0088390204040820, 0x4001420082008402, 0x028108048B001142,
    0x1C00140421001008, 0x0008021212200400, 0x080000581A082004, 0x3000048208027204,
    0x0120004044148482, 0x4021000808108090, 0x0084011808009452, 0x11C802242020E000,
    0x0124002210140002, 0x4009008200420200, 0x0000830202100202, 0x9002042500420200,
    0x0A60200004480210, 0x0402481020480080, 0x8001100101004200, 0x6240104004004080,
    0x1124848014002000, 0x00180200204100A0, 0x8020890844880800, 0x0000802009040204,
    0x0410042041100280, 0x0804022000020440, 0x2418280400480024, 0x0801080800420A00,
    0x4002248400020020, 0x3020004102038084, 0x84280110601C0200, 0x2004004208088080,
    0x0008022220041210, 0x00820E0120000440, 0x0002002201020822, 0x0000002019000804,
    0x0211204C10101100, 0x0604808081001200, 0x1010029204030041, 0x1008090102110621,
    0x0002015002100C00, 0x06002C040404400A, 0xC030002201100011, 0x4040008020884000,
    0x0248000903040100, 0xC010092008008040, 0x6008084108020494, 0x28102182008E0042,
    0x0010210820842002, 0x4080020111491002, 0x0108100084008800, 0x0022242100420221,
    0x10A8008110020210, 0x400019122A900102, 0x00800A1051080300, 0x0420222088008080};

namespace {

constexpr int blockTotal(const int (&bits)[64]) {
    int total = 0;
    for (int b : bits) total += 1 << b;
    return total;
}
// Blocks lie end to end, so their sum must be the array size. For rooks: 4 * 4096 + 24 * 2048 + 36
// * 1024 = 102400.
static_assert(blockTotal(rookBits) == rookAttsSize);
static_assert(blockTotal(bishopBits) == bishopAttsSize);

}  // namespace

// ---- Tables filled by initBitBoards ----

uint64_t bitMX[120];
uint64_t bitCX[120];
// Static storage starts at zero, so a rook or bishop lookup made before initBitBoards returns an
// empty attack set without any error.
uint64_t rookMask[64];
uint64_t bishopMask[64];
int rookSqOrg[64];
int bishopSqOrg[64];
uint64_t rookAtts[rookAttsSize];
uint64_t bishopAtts[bishopAttsSize];
uint64_t rayByDir[8][64];
uint64_t knightMask[64];
uint64_t kingMask[64];

namespace {

// Needs a square from 0 to 63, since a shift by 64 or more is undefined.
constexpr uint64_t bit(int sq64) {
    return uint64_t{1} << sq64;
}

// The squares reached from sq64 by repeated steps, up to the first occupied square or the last
// square before the step would leave the board.
uint64_t walkRay(int sq64, int step, uint64_t occupied) {
    uint64_t ray = 0;
    // The edge is tested before stepping, so the square number never leaves 0..63 or wraps to
    // another rank. The start square's own occupancy is not looked at.
    while (!(boardEdgeByStep[step] & bit(sq64))) {
        sq64 += step;
        ray |= bit(sq64);
        // The blocker is already in the ray, whatever its colour: from a1 with step 1 and c1
        // occupied, the result is b1 and c1.
        if (occupied & bit(sq64)) break;
    }
    return ray;
}

// Lets one routine fill both rook and bishop tables. It only refers to the global arrays: the
// steps, bits and magics are read, the last three members written.
struct SliderTables {
    const int (&steps)[4];
    const int* bits;
    const uint64_t* magic;
    uint64_t* mask;
    int* sqOrg;
    uint64_t* atts;
};

constexpr int kRookSteps[4] = {-8, 8, -1, 1};
constexpr int kBishopSteps[4] = {-9, 9, -7, 7};

// Fills the square's relevant-occupancy mask and its block of attack sets starting at offset;
// returns the offset of the next block.
int initSliderSquare(const SliderTables& t, int sq, int offset) {
    const int blockSize = 1 << t.bits[sq];
    t.sqOrg[sq] = offset;
    // Zero marks an entry not yet written, which the collision check below relies on. No real
    // attack set is zero, as a rook or bishop has at least one neighbour square to attack.
    std::fill_n(t.atts + offset, blockSize, uint64_t{0});

    // The last square of each ray cannot hide anything behind it, so it is left out of the mask.
    uint64_t mask = 0;
    // Only the edge for this ray's own step is removed. A rook on a1 keeps b1 to g1, though they
    // lie on the first rank, and loses h1; with a2 to a7 that makes 12 squares.
    for (int step : t.steps) mask |= walkRay(sq, step, 0) & ~boardEdgeByStep[step];
    QV_CHECK(std::popcount(mask) == t.bits[sq]);
    t.mask[sq] = mask;

    uint64_t subset = 0;
    do {  // every subset of the mask, by carry-rippler
        uint64_t attacks = 0;
        for (int step : t.steps) attacks |= walkRay(sq, step, subset);
        // Must stay the same formula as in rookAttacks and bishopAttacks. Keeping the top bits of
        // the wrapped 64-bit product holds the index below blockSize.
        const uint64_t index = (subset * t.magic[sq]) >> (64 - t.bits[sq]);
        uint64_t& entry = t.atts[offset + index];
        // Two subsets may share an entry only when they give the same attack set.
        QV_CHECK(entry == 0 || entry == attacks);
        entry = attacks;
        // Subtracting the mask carries through the bits outside it to the next subset. With mask
        // 101 the values run 000, 001, 100, 101 and back to 000, which is why the test comes after
        // the body.
        subset = (subset - mask) & mask;
    } while (subset != 0);
    return offset + blockSize;
}

constexpr int kKnightSteps[8] = {-17, -15, -10, -6, 6, 10, 15, 17};
constexpr int kKingSteps[8] = {-9, -8, -7, -1, 1, 7, 8, 9};

// Single steps with no blocking, dropping those that would leave the board. A king on a1 keeps
// only 1, 8 and 9 of its eight steps.
uint64_t stepTargets(int sq, const int (&steps)[8]) {
    uint64_t targets = 0;
    for (int step : steps) {
        if (!(boardEdgeByStep[step] & bit(sq))) targets |= bit(sq + step);
    }
    return targets;
}

}  // namespace

void initBitBoards() {
    const SliderTables rook{kRookSteps, rookBits, rookMagic, rookMask, rookSqOrg, rookAtts};
    const SliderTables bishop{kBishopSteps, bishopBits,  bishopMagic,
                              bishopMask,   bishopSqOrg, bishopAtts};
    std::fill_n(bitMX, 120, uint64_t{0});
    // Only on-board entries are overwritten below, so an off-board number keeps all ones here and
    // clears nothing when ANDed.
    std::fill_n(bitCX, 120, ~uint64_t{0});
    int rookOffset = 0, bishopOffset = 0;
    for (int i = 0; i < 64; ++i) {
        bitMX[x64to88[i]] = bit(i);
        bitCX[x64to88[i]] = ~bit(i);
        // The returned offset feeds the next square, so the blocks follow square order without
        // gaps.
        rookOffset = initSliderSquare(rook, i, rookOffset);
        bishopOffset = initSliderSquare(bishop, i, bishopOffset);
        knightMask[i] = stepTargets(i, kKnightSteps);
        kingMask[i] = stepTargets(i, kKingSteps);
        // Only the eight lines have rays. With no occupancy each runs to the board edge.
        for (int d = 0; d < 8; ++d) rayByDir[d][i] = walkRay(i, step64(d), 0);
    }
    // Both running offsets must end exactly at the array sizes, or blocks were skipped or
    // overlapped.
    QV_CHECK(rookOffset == rookAttsSize);
    QV_CHECK(bishopOffset == bishopAttsSize);
}

}  // namespace qv
