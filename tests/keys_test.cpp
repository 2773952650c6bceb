#include "keys.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "board.h"
#include "game.h"
#include "position.h"

namespace qv {
namespace {

constexpr unsigned long kTableBytes = 1ul << 20;

class Keys : public ::testing::Test {
protected:
    static void SetUpTestSuite() { initEngine(kTableBytes, 0); }
    static void TearDownTestSuite() { closeEngine(); }

    static uint64_t keyOf(const char* fen) {
        EXPECT_EQ(setupPosition(fen), 0) << fen;
        EXPECT_EQ(orgPosition.setup(gc, 0), 0) << fen;
        EXPECT_EQ(orgPosition.hashKey, computeKey(orgPosition)) << fen;
        return orgPosition.hashKey;
    }
};

TEST(Generator, FirstDrawsFromSeedZero) {
    qv::srand(0);
    const int expected[] = {38, 7719, 21238, 2437, 8855};
    for (int value : expected) EXPECT_EQ(qv::rand(), value);
}

TEST(Generator, LeavesTheCLibraryGeneratorAlone) {
    std::srand(7);
    const int first = std::rand();
    std::srand(7);
    qv::srand(0);
    for (int i = 0; i < 10; ++i) qv::rand();
    EXPECT_EQ(std::rand(), first);
}

TEST_F(Keys, SingleKeys) {
    EXPECT_EQ(pieceKey(bKing, 0x00), 0x63C4F4BD84C2A297ull);  // a1
    EXPECT_EQ(pieceKey(bKing, 0x77), 0xDD4C19B4F3D27125ull);  // h8
    EXPECT_EQ(pieceKey(wKing, 0x04), 0x87F8F49E028DCBBAull);  // e1
    EXPECT_EQ(pieceKey(wPawn, 0x14), 0xF2A434022D069081ull);  // e2
    EXPECT_EQ(colorHash, 0xA28C2B2A85A2A4BDull);
    EXPECT_EQ(enPassantHash[0x24], 0xB41D6B24D9902DD7ull);  // e3
}

// Key k of draw d1..d5 is (((d1 << 15 | d2) << 15 | d3) << 15 | d4) << 15 | d5 in the fixed order.
TEST_F(Keys, DrawOrderAndCount) {
    qv::srand(0);
    auto draw = [] {
        uint64_t k = 0;
        for (int i = 0; i < 5; ++i) k = (k << 15) | static_cast<uint64_t>(qv::rand());
        return k;
    };
    for (int type = 0; type < nPieceTypes; ++type)
        for (int sq = 0; sq < 128; ++sq)
            if (onBoard(sq)) {
                ASSERT_EQ(pieceKey(type, sq), draw()) << type << " " << sq;
            }
    EXPECT_EQ(colorHash, draw());
    for (int sq = 0; sq < 128; ++sq)
        if (onBoard(sq)) {
            ASSERT_EQ(enPassantHash[sq], draw()) << sq;
        }
    // 897 keys, 4485 draws: the generator is left right after the last one.
    const int nextDraw = qv::rand();
    initEngine(kTableBytes, 0);
    EXPECT_EQ(qv::rand(), nextDraw);
}

TEST_F(Keys, TablesReachedThroughTheDescriptors) {
    for (int type = 0; type < nPieceTypes; ++type) {
        ASSERT_NE(pieceTemplates[type]->keys, nullptr);
        EXPECT_EQ(pieceTemplates[type]->keys, pieceKeys(type));
        EXPECT_EQ(orgContext.pieceDescs[type].keys, pieceKeys(type));
    }
    // The thirteen tables share one array without sharing an on-board entry: all keys differ.
    std::set<uint64_t> seen;
    for (int type = 0; type < nPieceTypes; ++type)
        for (int sq = 0; sq < 128; ++sq)
            if (onBoard(sq)) seen.insert(pieceKey(type, sq));
    seen.insert(colorHash);
    for (int sq = 0; sq < 128; ++sq)
        if (onBoard(sq)) seen.insert(enPassantHash[sq]);
    EXPECT_EQ(seen.size(), 897u);
    EXPECT_EQ(seen.count(0), 0u);
}

TEST_F(Keys, InitEngineTwiceGivesTheSameKeys) {
    std::vector<uint64_t> space(hashSpace, hashSpace + hashSpaceSize);
    std::vector<uint64_t> ep(enPassantHash, enPassantHash + 120);
    const uint64_t side = colorHash;
    initEngine(kTableBytes, 0);
    const int next = qv::rand();

    qv::srand(12345);  // a seed given before is replaced by the key generation's end state
    initEngine(kTableBytes, 0);
    EXPECT_EQ(std::vector<uint64_t>(hashSpace, hashSpace + hashSpaceSize), space);
    EXPECT_EQ(std::vector<uint64_t>(enPassantHash, enPassantHash + 120), ep);
    EXPECT_EQ(colorHash, side);
    EXPECT_EQ(qv::rand(), next);
    EXPECT_EQ(keyOf(nullptr), 0x8A728BF864136298ull);
}

TEST_F(Keys, InitEngineSetsUpTheEngine) {
    EXPECT_EQ(initEngine(kTableBytes, 0), static_cast<long>(kTableBytes));
    EXPECT_EQ(hashKB, static_cast<int64_t>(kTableBytes >> 10));
    EXPECT_EQ(orgPosition.pg, &orgContext);
    EXPECT_EQ(orgContext.threadId, 1);
    EXPECT_EQ(orgContext.parentContext, &orgContext);
    EXPECT_EQ(orgContext.splitPoint, &noSplitPosition);
    for (int sq = 0; sq < 120; ++sq) EXPECT_EQ(emptyPosVal[sq], 0);
}

// Keys of set-up positions against the published values; the en-passant key counts only where a
// pawn of the side to move can take.
TEST_F(Keys, SetUpPositions) {
    EXPECT_EQ(keyOf(nullptr), 0x8A728BF864136298ull);
    EXPECT_EQ(keyOf("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"),
              0x8A728BF864136298ull);
    // 1.e4: the e3 square no black pawn can use.
    EXPECT_EQ(keyOf("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1"),
              0xFF696497ECA23587ull);
    EXPECT_EQ(keyOf("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"),
              0xFF696497ECA23587ull);
    // 1.e4 a6 2.e5 d5: the white pawn on e5 may take on d6.
    EXPECT_EQ(keyOf("rnbqkbnr/1pp1pppp/p7/3pP3/8/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 3"),
              0xC467FC50DEBE1585ull);
    EXPECT_EQ(keyOf("rnbqkbnr/1pp1pppp/p7/3pP3/8/8/PPPP1PPP/RNBQKBNR w KQkq - 0 3"),
              0xC6ADA64761171A5Aull);
    EXPECT_EQ(0xC467FC50DEBE1585ull ^ 0xC6ADA64761171A5Aull, enPassantHash[0x53]);
    // Castling rights are not part of the key.
    EXPECT_EQ(keyOf("rnbqkbnr/1pp1pppp/p7/3pP3/8/8/PPPP1PPP/RNBQKBNR w - - 0 3"),
              0xC6ADA64761171A5Aull);
}

// The rule itself: pieces XOR side XOR usable e.p. square, on positions built from scratch.
TEST_F(Keys, KeyFollowsTheRule) {
    struct Case {
        const char* fen;
        std::vector<std::pair<int, int>> pieces;  // (pieceType, square)
        bool blackToMove;
        int epKeySquare;  // noSquare when the e.p. square adds nothing
    };
    const Case cases[] = {
        {"4k3/8/8/8/8/8/8/4K3 w - -", {{wKing, 0x04}, {bKing, 0x74}}, false, noSquare},
        {"4k3/8/8/8/8/8/8/4K3 b - -", {{wKing, 0x04}, {bKing, 0x74}}, true, noSquare},
        {"4k3/8/8/3pP3/8/8/8/4K3 w - d6",
         {{wKing, 0x04}, {bKing, 0x74}, {wPawn, 0x44}, {bPawn, 0x43}},
         false,
         0x53},
        {"4k3/8/8/8/3pP3/8/8/4K3 b - e3",
         {{wKing, 0x04}, {bKing, 0x74}, {wPawn, 0x34}, {bPawn, 0x33}},
         true,
         0x24},
        // Three knights: the third sits on a re-typed pawn record and keys as a knight.
        {"4k3/8/8/8/8/8/PPPPPPP1/NNN1K3 w - -",
         {{wKing, 0x04},
          {bKing, 0x74},
          {wKnight, 0x00},
          {wKnight, 0x01},
          {wKnight, 0x02},
          {wPawn, 0x10},
          {wPawn, 0x11},
          {wPawn, 0x12},
          {wPawn, 0x13},
          {wPawn, 0x14},
          {wPawn, 0x15},
          {wPawn, 0x16}},
         false,
         noSquare},
    };
    for (const Case& c : cases) {
        uint64_t expected = 0;
        for (auto [type, sq] : c.pieces) expected ^= pieceKey(type, sq);
        if (c.blackToMove) expected ^= colorHash;
        if (c.epKeySquare != noSquare) expected ^= enPassantHash[c.epKeySquare];
        EXPECT_EQ(keyOf(c.fen), expected) << c.fen;
    }
}

}  // namespace
}  // namespace qv
