// The pawn-ending draw recogniser: one table of positions in which White has the lone pawn, each
// run as it stands and mirrored (ranks turned over, colours exchanged), where Black has it.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include "interface.h"
#include "movegen_helpers.h"

namespace {

using namespace qv;
using namespace qvtest;

constexpr int bothBits = pfWhiteCannotWin | pfBlackCannotWin;

struct KpkCase {
    const char* name;
    const char* fen;
    const char* move;    // played first when not empty; the recogniser runs on the child
    int cannotWinRules;  // the engine parameter that allows the bishop case
    int preset;          // cannot-win bits the position has before the call
    int expected;        // the bits it has after
};

void PrintTo(const KpkCase& c, std::ostream* os) {
    *os << c.name;
}

const KpkCase kCases[] = {
    // The defending king in front of the pawn, on any file; two squares ahead only when the
    // defender has no pawn, and never on the promotion square.
    {"blockade", "8/8/8/4k3/4P3/8/8/K7 w - - 0 1", "", 1, 0, pfWhiteCannotWin},
    {"blockadeDefenderToMove", "8/8/8/4k3/4P3/8/8/K7 b - - 0 1", "", 1, 0, pfWhiteCannotWin},
    {"twoAhead", "8/8/4k3/8/4P3/8/8/K7 w - - 0 1", "", 1, 0, pfWhiteCannotWin},
    {"twoAheadDefenderHasPawn", "8/2p5/4k3/8/4P3/8/8/7K w - - 0 1", "", 1, 0, 0},
    {"onPromotionSquare", "4k3/4P3/8/8/8/8/8/K7 b - - 0 1", "", 1, 0, 0},
    {"kingBesideThePath", "8/8/3k4/8/4P3/8/8/K7 w - - 0 1", "", 1, 0, 0},
    // A rook pawn whose corner the defender holds, or whose king is shut in on the rook file.
    {"hPawnCornerHeld", "8/6k1/8/7P/8/8/8/4K3 w - - 0 1", "", 1, 0, pfWhiteCannotWin},
    {"hPawnDefenderTooLow", "8/8/8/6kP/8/8/8/4K3 w - - 0 1", "", 1, 0, 0},
    {"hPawnKingShutIn", "8/5k2/7K/7P/8/8/8/8 w - - 0 1", "", 1, 0, pfWhiteCannotWin},
    {"hPawnKingBelowPawn", "8/5k2/8/7P/7K/8/8/8 w - - 0 1", "", 1, 0, 0},
    {"hPawnKingOffTheFile", "8/5k2/8/7P/6K1/8/8/8 w - - 0 1", "", 1, 0, 0},
    {"aPawnCornerHeld", "8/1k6/8/P7/8/8/8/4K3 w - - 0 1", "", 1, 0, pfWhiteCannotWin},
    {"aPawnKingShutIn", "8/2k5/K7/P7/8/8/8/8 w - - 0 1", "", 1, 0, pfWhiteCannotWin},
    {"bPawnIsNoRookPawn", "8/2k5/8/1P6/8/8/8/4K3 w - - 0 1", "", 1, 0, 0},
    // A rook pawn with a bishop that does not cover the promotion square (h8 is dark).
    {"wrongBishop", "8/6k1/8/7P/8/8/8/4KB2 w - - 0 1", "", 1, 0, pfWhiteCannotWin},
    {"rightBishop", "8/6k1/8/7P/8/8/8/2B1K3 w - - 0 1", "", 1, 0, 0},
    {"wrongBishopRulesOff", "8/6k1/8/7P/8/8/8/4KB2 w - - 0 1", "", 0, 0, 0},
    {"wrongBishopDefenderNotAhead", "8/4K1k1/8/7P/8/8/8/5B2 w - - 0 1", "", 1, 0, 0},
    {"wrongBishopDefenderInCorner", "5K1k/8/8/7P/8/8/8/5B2 w - - 0 1", "", 1, 0, pfWhiteCannotWin},
    {"wrongBishopNoShutIn", "8/5k2/7K/7P/8/8/8/5B2 w - - 0 1", "", 1, 0, 0},
    {"defenderHasTheBishop", "8/6k1/8/7P/8/8/8/4K2b w - - 0 1", "", 1, 0, 0},
    // A promoted bishop sits in the record of a pawn that came before the lone pawn.
    {"promotedBishop", "8/2P3k1/8/7P/8/8/8/4K3 w - - 0 1", "c7c8b", 1, 0, pfWhiteCannotWin},
    // A pawn beside the lone pawn can be taken: no rule for either side.
    {"pawnCanCapture", "8/6k1/6p1/7P/8/8/8/4K3 w - - 0 1", "", 1, 0, 0},
    // The side to move must not be in check.
    {"sideToMoveInCheck", "8/8/8/4k3/4P1p1/5K2/8/8 w - - 0 1", "", 1, 0, 0},
    {"sideToMoveNotInCheck", "8/8/8/4k3/4P1p1/8/5K2/8 w - - 0 1", "", 1, 0, pfWhiteCannotWin},
    {"bothBlockaded", "8/8/2p5/2K1k3/4P3/8/8/8 w - - 0 1", "", 1, 0, bothBits},
    // The bits are only ever added.
    {"markedStaysMarked", "8/2p5/4k3/8/4P3/8/8/7K w - - 0 1", "", 1, bothBits, bothBits},
};

// The position with ranks turned over and colours exchanged.
std::string mirrorFen(const char* fen) {
    std::string text(fen);
    const size_t placementEnd = text.find(' ');
    std::string placement = text.substr(0, placementEnd);
    std::string out;
    size_t end = placement.size();
    for (;;) {
        const size_t start = placement.rfind('/', end - 1);
        const size_t from = start == std::string::npos ? 0 : start + 1;
        for (size_t i = from; i < end; ++i) {
            const char c = placement[i];
            out += std::isupper(static_cast<unsigned char>(c))
                       ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
                       : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        if (start == std::string::npos) break;
        out += '/';
        end = start;
    }
    const char side = text[placementEnd + 1] == 'w' ? 'b' : 'w';
    return out + ' ' + side + " - - 0 1";
}

std::string mirrorMove(const char* move) {
    std::string m(move);
    for (size_t i : {size_t{1}, size_t{3}})
        if (i < m.size()) m[i] = static_cast<char>('1' + '8' - m[i]);
    return m;
}

int mirrorBits(int bits) {
    return (bits & pfWhiteCannotWin ? pfBlackCannotWin : 0) |
           (bits & pfBlackCannotWin ? pfWhiteCannotWin : 0);
}

class Kpk : public ::testing::TestWithParam<KpkCase> {
protected:
    void SetUp() override { perftInitEngine(); }

    // The bits the recogniser leaves on the position of fen (after move), starting from preset.
    int run(const std::string& fen, const std::string& move, int preset) {
        Position root;
        EXPECT_TRUE(setUp(root, fen.c_str()));
        Position child;
        child.tryFirst = noMove;
        Position* p = &root;
        if (!move.empty()) {
            const Move m = parseMoveText(root, move.c_str());
            EXPECT_FALSE(isEmptyMove(m)) << move;
            if (isEmptyMove(m)) return -1;
            root.playMove(m, child);
            p = &child;
        }
        // The set-up and the make code mark sides without winning material; only the
        // recogniser's own marks are looked at here.
        p->posFlags = (p->posFlags & ~bothBits) | preset;
        const int others = p->posFlags & ~bothBits;
        p->kpkTerminal();
        EXPECT_EQ(p->posFlags & ~bothBits, others) << "only the cannot-win bits may change";
        const int bits = p->posFlags & bothBits;
        if (p == &child) child.unplayMove();
        return bits;
    }
};

TEST_P(Kpk, BothColours) {
    const KpkCase& c = GetParam();
    Scoped<int32_t> rules(ep.cannotWinRules, c.cannotWinRules);
    EXPECT_EQ(run(c.fen, c.move, c.preset), c.expected) << "as given: " << c.fen;
    const std::string mirrored = mirrorFen(c.fen);
    EXPECT_EQ(run(mirrored, mirrorMove(c.move), mirrorBits(c.preset)), mirrorBits(c.expected))
        << "mirrored: " << mirrored;
}

INSTANTIATE_TEST_SUITE_P(Cases, Kpk, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
