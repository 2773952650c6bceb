// The low-depth search and quiescence on children made as the search makes them: stand pat, check
// and mate, the read-only table rules, the captures-only filter, the recursion allowance and
// pushed moves searched once.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "edition.h"
#include "search_fixture.h"

namespace {

using namespace qv;
using namespace qvtest;

class Quiesce : public SearchFixture {
protected:
    // The game position ready for the node searches of a child.
    void start(const char* fen, std::initializer_list<const char*> moves = {}) {
        setUp(fen, moves);
        root.start();
    }
    void TearDown() override {
        root.end();
        SearchFixture::TearDown();
    }
    uint64_t nodes() const { return orgContext.nodes; }
};

// A quiet position well above a null window stands pat without making a move; with a wider
// window it searches (in quenvar-tavrel only a captures-only node searches then).
TEST_F(Quiesce, LowDepthStandsPatAboveNullWindow) {
    start("r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3");
    const struct {
        int width;  // beta - alpha
        int flags;
        bool standsPat;
    } cases[] = {
        {1, 0, true},
        {50, 0, kTavrel},
        {1, sfCapturesOnly, !kTavrel},
        {50, sfCapturesOnly, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " flags " + std::to_string(c.flags));
        ChildNode n("f1c4");
        n.child.searchFlags |= c.flags;
        const int beta = n.child.score - 8;
        const uint64_t before = nodes();
        const int r = n.child.lowMinMax(1, beta, beta - c.width, n.killers, n.line);
        if (c.standsPat) {
            EXPECT_EQ(r, beta);
            EXPECT_EQ(nodes(), before);
        } else {
            // Searched: moves were made, or a captures-only node found none and kept alpha.
            EXPECT_TRUE(nodes() > before || r == beta - c.width) << r;
        }
    }
}

// In check the low-depth search searches only replies that parry; with none it is mated, and
// without a check and without a move it is stalemate.
TEST_F(Quiesce, LowDepthCheckMateAndStalemate) {
    const struct {
        const char* fen;
        const char* move;
        const char* king;  // the checked king, or nullptr
        int expected;      // 1 mated, 0 stalemate, -1 neither
        const char* best;  // the best reply, or nullptr
    } cases[] = {
        {"k7/7Q/1K6/8/8/8/8/8 w - - 0 1", "h7b7", "a8", 1, nullptr},
        {"k7/8/1K6/8/8/8/8/2Q5 w - - 0 1", "c1c7", nullptr, 0, nullptr},
        {"k7/8/8/8/8/8/8/1Q4K1 w - - 0 1", "b1b8", "a8", -1, "a8b8"},    // the one parry
        {"r3k3/1R6/8/8/8/8/8/6K1 w - - 0 1", "b7e7", "e8", -1, "e8e7"},  // one of three
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fen) + " " + c.move);
        start(c.fen);
        {
            ChildNode n(c.move);
            if (c.king != nullptr) n.check(square(c.king));
            const int r = n.child.lowMinMax(1, 9999, -9999, n.killers, n.line);
            if (c.expected == 1) {
                EXPECT_EQ(r, n.child.matedScore);
            } else if (c.expected == 0) {
                EXPECT_EQ(r, 0);
            } else {
                EXPECT_GT(r, -9000);
            }
            if (c.best != nullptr) {
                EXPECT_EQ(text(n.child, n.line[0]), c.best);
            }
        }
        root.end();
    }
}

// The evasion extension asks for a queen on the board once the evasion is made: a promotion to
// the first queen that blocks a check is extended like any evasion while another queen stands.
// The extension shows in the table: only the depth-1 search of the child reads it, and the entry
// planted for the position after c8=Q makes that move worth 3000 there. With the extension used
// up (posFlags 0x80) the quiescence search settles the move and the entry is not seen.
TEST_F(Quiesce, EvasionExtensionCountsQueensAfterTheEvasion) {
    const struct {
        const char* fen;
        bool usedUp;
        bool extended;
    } cases[] = {
        {"7K/2P4P/8/8/8/1k6/4R3/rNB2bnr b - - 0 1", false, true},
        {"7K/2P4P/8/8/8/1k6/4R3/rNB1Qbnr b - - 0 1", false, true},
        {"7K/2P4P/8/8/8/1k6/4R3/rNB2bnr b - - 0 1", true, false},
    };
    for (const auto& c : cases) {
        for (int depth = 0; depth < 2; ++depth) {
            SCOPED_TRACE(std::string(c.fen) + (c.usedUp ? " used up" : "") + " depth " +
                         std::to_string(depth));
            hashTab.clear();
            start(c.fen);
            {
                ChildNode n("a1a8");
                n.check(square("h8"));
                if (c.usedUp) n.child.posFlags |= pfEvasionUsed;
                {
                    Position after;
                    after.tryFirst = noMove;
                    n.child.playMove(makeMove(square("c7"), square("c8")), after);
                    after.hashUpdate();
                    ASSERT_GE(orgContext.material, endGameVal);
                    plant(after.hashKey, 9, boundExact, -3000, noMove);
                    after.unplayMove();
                }
                const int r = n.child.lowMinMax(depth, 9999, -9999, n.killers, n.line);
                EXPECT_EQ(r == 3000, c.extended) << r;
                if (c.extended) {
                    EXPECT_EQ(text(n.child, n.line[0]), "c7c8q");
                }
            }
            root.end();
        }
    }
    hashTab.clear();
}

// The low-depth search reads the table and never writes it: an entry below depth byte 3 is
// ignored, one on the path of this thread (a game mark included) is a draw, an exact entry gives
// its score when its move fits, and a move of the wrong side makes it ignore the whole entry.
TEST_F(Quiesce, LowDepthReadsTheTable) {
    const Move fits = makeMove(square("g8"), square("f6"));
    const Move wrong = makeMove(square("e2"), square("e3"));
    const struct {
        const char* name;
        int depthByte;
        int flags;
        Move move;
        bool used;
        int expected;
    } cases[] = {
        {"depth byte 2", 2, boundExact, fits, false, 0},
        {"depth byte 3", 3, boundExact, fits, true, 321},
        {"no move", 3, boundExact, noMove, true, 321},
        {"a move of the wrong side", 9, boundExact, wrong, false, 0},
        {"on this thread's path", 3, hashOnPath | 1, fits, true, 0},
        {"lower bound above beta", 5, boundLower, fits, true, 2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hashTab.clear();
        start("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
        {
            ChildNode n("b1c3");
            const int score = c.flags & hashOnPath                   ? 0
                              : (c.flags & boundExact) == boundLower ? 2000
                                                                     : 321;
            plant(n.child.hashKey, c.depthByte, c.flags, score, c.move);
            const HashEntry before = *hashTab.find(n.child.hashKey);
            const uint64_t made = nodes();
            const int r = n.child.lowMinMax(1, 1000, -1000, n.killers, n.line);
            if (c.used) {
                EXPECT_EQ(r, c.expected);
                EXPECT_EQ(nodes(), made);
            } else {
                EXPECT_GT(nodes(), made);
            }
            const HashEntry* after = hashTab.find(n.child.hashKey);
            ASSERT_NE(after, nullptr);
            EXPECT_EQ(std::memcmp(after, &before, sizeof before), 0);
        }
        root.end();
    }
    hashTab.clear();
}

// Captures only: a bishop takes a knight (kinds 9 and 8) only as a recapture on the last move's
// square or as tryFirst; no mate test follows.
TEST_F(Quiesce, CapturesOnlyTakesRecapturesAndTryFirst) {
    const struct {
        const char* fen;
        const char* move;
        bool tryFirst;
        bool searched;
    } cases[] = {
        {"4k3/1b6/8/8/1N6/8/8/4K3 w - - 0 1", "b4c6", false, true},  // the knight arrives
        {"4k3/1b6/2N5/8/8/8/8/4K3 w - - 0 1", "e1d1", false, false},
        {"4k3/1b6/2N5/8/8/8/8/4K3 w - - 0 1", "e1d1", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fen) + " " + c.move);
        start(c.fen);
        {
            ChildNode n(c.move);
            n.child.searchFlags |= sfCapturesOnly;
            if (c.tryFirst) n.child.tryFirst = makeMove(square("b7"), square("c6"));
            const uint64_t made = nodes();
            const int r = n.child.lowMinMax(0, 9999, -9999, n.killers, n.line);
            EXPECT_EQ(nodes() > made, c.searched);
            if (!c.searched) {
                EXPECT_EQ(r, -9999);
            }
        }
        root.end();
    }
}

// The quiescence search recurses on one capture of each side; after that, or when the capture
// gives check, the exchange settles the rest. Moves made count the recursion: exd5 exd5 is two.
TEST_F(Quiesce, RecursionAllowancePerSide) {
    const struct {
        const char* fen;
        int allowance;  // the posFlags bits the node starts with
        int made;
    } cases[] = {
        {"4k3/8/4p3/3p4/4P3/8/8/4K3 w - - 0 1", pfWhiteRecurse | pfBlackRecurse, 2},
        {"4k3/8/4p3/3p4/4P3/8/8/4K3 w - - 0 1", pfBlackRecurse, 2},
        {"4k3/8/4p3/3p4/4P3/8/8/4K3 w - - 0 1", pfWhiteRecurse, 1},
        {"4k3/8/4p3/3p4/4P3/8/8/4K3 w - - 0 1", 0, 1},
        // Qxd5+ gives check: the knight's recapture is left to the exchange.
        {"3k4/4n3/8/3p4/8/8/8/3QK3 w - - 0 1", pfWhiteRecurse | pfBlackRecurse, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fen);
        start(c.fen);
        Position& r = orgPosition;
        r.posFlags = (r.posFlags & ~(pfWhiteRecurse | pfBlackRecurse)) | c.allowance;
        r.searchFlags &= ~sfThreatKnown;
        r.moveTop = r.moveStack;
        r.genStage = 0;
        Move killers[2] = {noMove, noMove};
        Move line[pvLength] = {noMove};
        const uint64_t made = nodes();
        r.interestingMinMax(9999, -9999, killers, line);
        EXPECT_EQ(nodes() - made, static_cast<uint64_t>(c.made));
        root.end();
    }
}

// A move pushed ahead of the generator and generated again is searched once: dxe4, the one
// capture, as tryFirst and as a killer, in the quiescence search and in a captures-only low-depth
// node (where only tryFirst lets a pawn take a pawn).
TEST_F(Quiesce, PushedMoveSearchedOnce) {
    start("4k3/8/8/3p4/4P3/8/8/4K3 w - - 0 1");
    for (int lowDepth = 0; lowDepth < 2; ++lowDepth) {
        SCOPED_TRACE(lowDepth ? "low depth" : "quiescence");
        ChildNode n("e1d1");
        Position& c = n.child;
        c.posFlags &= ~(pfWhiteRecurse | pfBlackRecurse);
        c.tryFirst = makeMove(square("d5"), square("e4"));
        Move killers[2] = {c.tryFirst, noMove};
        const uint64_t made = nodes();
        if (lowDepth) {
            c.searchFlags |= sfCapturesOnly;
            c.lowMinMax(0, 9999, -9999, killers, n.line);
        } else {
            c.interestingMinMax(9999, -9999, killers, n.line);
        }
        EXPECT_EQ(nodes() - made, 1u);
        EXPECT_EQ(text(c, n.line[0]), "d5e4");
    }
}

}  // namespace
