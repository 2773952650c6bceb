// Static exchange and threat detection: exchange values against the exchange played out move by
// move with the make code, the targets a piece threatens, the two halves of the null-move threat
// search, and whether a known threat survives a move.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "bitboard.h"
#include "exchange.h"
#include "interface.h"
#include "keys.h"
#include "movegen_helpers.h"

namespace {

using namespace qv;
using namespace qvtest;

// The edition's margins: the exchange is not played out when even the moved piece for free
// gains this less than alpha; the null-move threat must beat the standing score by this much; a
// threat must keep this much of the position before the own move.
constexpr int kSkipMargin[2] = {8, 0};
constexpr int kThreatOffset[2] = {7, 6};

// The exchange on s played out with the make code: the side to move stands pat or takes on s with
// any of its pieces, then the other side likewise, each choosing its best.
int playedOut(Position& p, int s) {
    std::vector<Move> captures;
    resetGenerator(p);
    for (Move m = p.getMove(); !isEmptyMove(m); m = p.getMove())
        if (moveTo(m) == s) captures.push_back(m);
    resetGenerator(p);
    int best = p.score;
    for (Move m : captures) {
        Position c;
        c.tryFirst = noMove;
        c.killers[0] = noMove;
        p.playMove(m, c);
        const int v = (c.posFlags & pfTerminal) ? -c.score : -playedOut(c, s);
        c.unplayMove();
        best = std::max(best, v);
    }
    return best;
}

// What the exchange must return in a window, given its value with an open one: the standing
// score when it reaches beta, else the value cut to the window raised to the standing score.
int inWindow(int exact, int standing, int beta, int alpha) {
    if (standing > alpha) {
        alpha = standing;
        if (standing >= beta) return standing;
    }
    return std::clamp(exact, alpha, beta);
}

// Everything of a Context and a Position that the routines here must leave as they found it.
struct Snapshot {
    Context ctx;
    std::vector<char> state;
    uint64_t nodes;
    explicit Snapshot(const Position& p)
        : ctx(*p.pg),
          state(reinterpret_cast<const char*>(&p) + positionStateBegin,
                reinterpret_cast<const char*>(&p) + positionStateEnd),
          nodes(p.pg->nodes) {}
    ::testing::AssertionResult same(const Position& p) const {
        if (std::memcmp(&ctx, p.pg, sizeof(Context)) != 0)
            return ::testing::AssertionFailure() << "the Context changed";
        if (std::memcmp(state.data(), reinterpret_cast<const char*>(&p) + positionStateBegin,
                        state.size()) != 0)
            return ::testing::AssertionFailure() << "the Position changed";
        return ::testing::AssertionSuccess();
    }
};

class ExchangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        perftInitEngine();
        zeroTables(orgContext);
        child.tryFirst = noMove;
        child.killers[0] = noMove;
    }
    void TearDown() override { zeroTables(orgContext); }

    // Sets fen up with every piece worth its kind's value plus its table entry, scores the root
    // from its pieces, and plays `move` (a pseudo-legal move; none when empty) into child.
    ::testing::AssertionResult reach(const char* fen, const char* move) {
        if (auto set = setUp(root, fen); !set) return set;
        assignValues(orgContext);
        root.score = scratchScore(root);
        if (*move == '\0') return ::testing::AssertionSuccess();
        const Move m = find(root, move);
        if (isEmptyMove(m)) return ::testing::AssertionFailure() << "no move " << move;
        root.playMove(m, child);
        return ::testing::AssertionSuccess();
    }

    static int value(int type) { return orgContext.pieceDescs[type].value; }
    static int16_t* table(int type) { return orgContext.pieceDescs[type].posVal; }
    static PTtype* at(const char* name) { return orgContext.at(square(name)); }

    Position root;
    Position child;
    Scoped<int32_t> noInitiative{initiative, 0};
};

// ---- The exchange ----

// Material won by the side to move in the exchange, in kinds' values.
struct Gain {
    int p = 0, n = 0, b = 0, r = 0, q = 0;
    int total() const {
        return p * orgContext.pieceDescs[wPawn].value + n * orgContext.pieceDescs[wKnight].value +
               b * orgContext.pieceDescs[wBishop].value + r * orgContext.pieceDescs[wRook].value +
               q * orgContext.pieceDescs[wQueen].value;
    }
};

struct ExchangeCase {
    const char* name;
    const char* fen;
    const char* move;  // the last move; the exchange is on its target square
    Gain gain;         // of the side to move after it, with an open window
    const char* best;  // the refutation; empty when the side to move does best to stand pat
};

void PrintTo(const ExchangeCase& c, std::ostream* os) {
    *os << c.name;
}

const ExchangeCase kExchangeCases[] = {
    {"unattacked", "4k3/8/8/8/8/8/8/R3K3 w - - 0 1", "a1a5", {}, ""},
    {"hangingKnight", "4k3/8/3p4/8/8/5N2/8/R3K3 w - - 0 1", "f3e5", {.n = 1}, "d6e5"},
    {"defendedKnight", "4k3/8/3p4/8/3P4/5N2/8/R3K3 w - - 0 1", "f3e5", {.p = -1, .n = 1}, "d6e5"},
    // Bishop for knight loses a little: better not to take.
    {"losingCaptureRefused", "1b2k3/8/8/8/3P4/5N2/8/R3K3 w - - 0 1", "f3e5", {}, ""},
    // The rook behind the queen joins once the queen has taken; it never goes first.
    {"rookBehindOwnQueen", "k2r4/3q4/8/8/7Q/8/8/3R3K w - - 0 1", "h4d4", {.r = 1}, "d7d4"},
    // The rook behind a knight on the file never joins: the rook recapture stands.
    {"rookBehindKnightNeverJoins",
     "k2r4/b7/3n4/8/7Q/8/8/3R3K w - - 0 1",
     "h4d4",
     {.b = -1, .q = 1},
     "a7d4"},
    // The bishop behind the pawn joins after the pawn, so the rook does not recapture.
    {"bishopBehindOwnPawn", "4k3/6b1/8/4p3/7Q/8/8/3R3K w - - 0 1", "h4d4", {.q = 1}, "e5d4"},
    // The rook behind the enemy rook joins once that rook has recaptured.
    {"rookBehindEnemyRook", "k2r4/8/3R4/5n2/7Q/8/8/7K w - - 0 1", "h4d4", {.q = 1}, "f5d4"},
    {"kingTakesUndefended", "7k/8/8/8/8/8/8/R5QK w - - 0 1", "g1g7", {.q = 1}, "h8g7"},
    {"kingLeavesDefended", "7k/8/4N3/8/8/8/8/6QK w - - 0 1", "g1g7", {}, ""},
    // Of two knights the one met first in Black's list (slot 7, the f5 knight) takes first.
    {"equalAttackersInListOrder",
     "4k3/8/8/1n3n2/R7/4P3/8/4K3 w - - 0 1",
     "a4d4",
     {.p = 1, .n = -1, .r = 1},
     "f5d4"},
    {"whiteRecaptures", "r3k3/8/5n2/3p4/8/3P4/8/4K3 b - - 0 1", "f6e4", {.p = -1, .n = 1}, "d3e4"},
};

class ExchangeCases : public ExchangeTest, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(ExchangeCases, ValueRefutationAndNoTrace) {
    const ExchangeCase& c = GetParam();
    ASSERT_TRUE(reach(c.fen, c.move));
    const int s = promotionTarget(moveTo(child.lastMove));
    const int standing = child.score;
    const Snapshot before(child);
    Move best = noMove;
    const int v = child.squareMinMax(9999, -9999, &best);
    EXPECT_TRUE(before.same(child));
    EXPECT_EQ(child.pg->nodes, before.nodes) << "the exchange makes no move";
    EXPECT_EQ(v, standing + c.gain.total());
    EXPECT_EQ(v, playedOut(child, s));
    if (*c.best == '\0')
        EXPECT_TRUE(isEmptyMove(best)) << text(child, best);
    else
        EXPECT_EQ(text(child, best), c.best);
}

TEST_P(ExchangeCases, EveryWindowAgreesWithThePlayedOutExchange) {
    const ExchangeCase& c = GetParam();
    ASSERT_TRUE(reach(c.fen, c.move));
    const int exact = playedOut(child, promotionTarget(moveTo(child.lastMove)));
    const int s = child.score;
    const int alphas[] = {-9999,   s - 800, s - 300, s - 1, s,
                          s + 100, s + 300, s + 700, exact, exact - 1};
    const int widths[] = {1, 2, 60, 400, 2000};
    for (int alpha : alphas) {
        for (int width : widths) {
            const int beta = std::min(alpha + width, 9999);
            EXPECT_EQ(child.squareMinMax(beta, alpha, nullptr), inWindow(exact, s, beta, alpha))
                << "beta " << beta - s << ", alpha " << alpha - s << " from the standing score";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ExchangeCases, ::testing::ValuesIn(kExchangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each capture counts its piece's table change on the exchange square.
TEST_F(ExchangeTest, PieceSquareGainsCount) {
    table(bPawn)[square("d6")] = 3;
    table(bPawn)[square("e5")] = 13;
    table(wPawn)[square("e5")] = -4;
    ASSERT_TRUE(reach("4k3/8/3p4/8/3P4/5N2/8/R3K3 w - - 0 1", "f3e5"));
    // Black takes (+10 on the table), White's pawn retakes (-4 for White) and the black pawn,
    // worth 3 more on d6, is lost.
    const int expected = child.score + value(wKnight) - (value(bPawn) + 3) + 4;
    EXPECT_EQ(child.squareMinMax(9999, -9999, nullptr), expected);
    EXPECT_EQ(playedOut(child, square("e5")), expected);
}

// With the initiative the make code adds, an exchange whose best case stays the margin short of
// alpha is not played out.
TEST_F(ExchangeTest, HopelessExchangeIsNotPlayedOut) {
    ASSERT_TRUE(reach("4k3/8/3p4/8/8/5N2/8/R3K3 w - - 0 1", "f3e5"));
    const int won = child.score + value(wKnight);
    Scoped<int32_t> tempo(initiative, 20);
    const int skipFrom = won - 20 + kSkipMargin[kEdition];
    EXPECT_EQ(child.squareMinMax(9999, skipFrom - 1, nullptr), won);
    EXPECT_EQ(child.squareMinMax(9999, skipFrom, nullptr), skipFrom);
}

using ExchangeDeathTest = ExchangeTest;

// A position reached by no move (a set-up, a null move) has no square to exchange on.
TEST_F(ExchangeDeathTest, NoLastMoveStops) {
    ASSERT_TRUE(reach("4k3/8/8/8/8/8/8/R3K3 w - - 0 1", ""));
    EXPECT_DEATH(root.squareMinMax(9999, -9999, nullptr), "onBoard");
}

// ---- What a piece threatens ----

struct ThreatCase {
    const char* name;
    const char* fen;
    const char* piece;    // the threatening piece's square
    const char* square;   // where it is taken to stand; empty: its own square
    const char* without;  // squares taken out of allPieces for the occupancy
    const char* with;     // squares put into it
    int limit;
    const char* expected;  // empty: nothing
};

void PrintTo(const ThreatCase& c, std::ostream* os) {
    *os << c.name;
}

const ThreatCase kThreatCases[] = {
    // Pawns: the more valuable capture, a7 (square+15) between equals, the same for every limit
    // but the checks-only one.
    {"pawnRookBeforeKnight", "4k3/r1n5/1P6/8/8/8/8/4K3 w - - 0 1", "b6", "", "", "", 7, "a7"},
    {"pawnLimitOwnClass", "4k3/r1n5/1P6/8/8/8/8/4K3 w - - 0 1", "b6", "", "", "", 6, "a7"},
    {"pawnChecksOnly", "4k3/r1n5/1P6/8/8/8/8/4K3 w - - 0 1", "b6", "", "", "", 11, ""},
    {"pawnTwoKnights", "4k3/n1n5/1P6/8/8/8/8/4K3 w - - 0 1", "b6", "", "", "", 7, "a7"},
    {"pawnCheck", "8/6k1/5P2/8/8/8/8/4K3 b - - 0 1", "f6", "", "", "", 11, "g7"},
    {"pawnQueenIsNoCheck", "4k3/8/8/3q4/4P3/8/8/4K3 w - - 0 1", "e4", "", "", "", 11, ""},
    {"pawnQueen", "4k3/8/8/3q4/4P3/8/8/4K3 w - - 0 1", "e4", "", "", "", 7, "d5"},
    {"pawnNeverTakesPawn", "4k3/8/8/3p4/4P3/8/8/4K3 w - - 0 1", "e4", "", "", "", 7, ""},
    {"pawnFreePromotion", "8/4P3/8/8/8/8/k7/4K3 w - - 0 1", "e7", "", "", "", 11, "e8"},
    {"pawnBlockedPromotion", "4k3/4P3/8/8/8/8/8/4K3 w - - 0 1", "e7", "", "", "", 11, ""},
    {"pawnNoPromotionFromSixth", "8/8/4P3/8/8/8/k7/4K3 w - - 0 1", "e6", "", "", "", 11, ""},
    {"pawnCaptureBeforePromotion", "3r4/4P3/8/8/8/8/k7/4K3 w - - 0 1", "e7", "", "", "", 7, "d8"},
    // A pawn standing on the last rank is the queen it becomes, of its own colour.
    {"promotingPawnChecks", "8/4P3/8/7k/8/8/8/4K3 w - - 0 1", "e7", "e8", "e7", "e8", 11, "h5"},
    {"blackPawnRookBeforeKnight", "4k3/8/8/8/8/1p6/R1N5/4K3 b - - 0 1", "b3", "", "", "", 7, "a2"},
    {"blackPawnTwoKnights", "4k3/8/8/8/8/1p6/N1N5/4K3 b - - 0 1", "b3", "", "", "", 7, "c2"},
    {"blackPawnFreePromotion", "4k3/8/8/8/8/8/3p4/K7 b - - 0 1", "d2", "", "", "", 11, "d1"},
    {"blackPromotingPawnChecks", "8/8/8/7K/8/8/3p4/k7 b - - 0 1", "d2", "d1", "d2", "d1", 11, "h5"},
    // Pieces: the most valuable target first; a piece of the attacker's class or less only when
    // undefended, and only above the limit.
    {"knightCheck", "4k3/8/3N4/8/8/8/8/4K3 b - - 0 1", "d6", "", "", "", 11, "e8"},
    {"knightQueenBeforeRook", "4k3/8/8/1q3r2/3N4/8/8/4K3 w - - 0 1", "d4", "", "", "", 7, "b5"},
    {"knightForkIsNoCheck", "4k3/8/8/1q3r2/3N4/8/8/4K3 w - - 0 1", "d4", "", "", "", 11, ""},
    {"knightCheckBeforeQueen", "8/8/2k5/1q6/3N4/8/8/4K3 b - - 0 1", "d4", "", "", "", 7, "c6"},
    {"knightUndefendedBishop", "4k3/8/8/8/8/3b4/8/2N1K3 w - - 0 1", "c1", "", "", "", 7, "d3"},
    {"knightBishopNotAboveOwnClass", "4k3/8/8/8/8/3b4/8/2N1K3 w - - 0 1", "c1", "", "", "", 6, ""},
    {"knightDefendedBishop", "4k3/8/8/8/4p3/3b4/8/2N1K3 w - - 0 1", "c1", "", "", "", 7, ""},
    {"knightDefendedRook", "4k3/8/8/8/4p3/3r4/8/2N1K3 w - - 0 1", "c1", "", "", "", 6, "d3"},
    {"rookBlocked", "q3k3/8/8/8/P7/8/8/R3K3 w - - 0 1", "a1", "", "", "", 7, ""},
    {"occupancyOpensTheLine", "q3k3/8/8/8/P7/8/8/R3K3 w - - 0 1", "a1", "", "a4", "", 7, "a8"},
    {"defendedKnight", "r2Bk3/8/8/n7/8/8/8/4K3 w - - 0 1", "d8", "", "", "", 7, ""},
    {"occupancyCutsTheDefence", "r2Bk3/8/8/n7/8/8/8/4K3 w - - 0 1", "d8", "", "", "a6", 7, "a5"},
    {"pieceBeforeItsMove", "4k3/8/8/8/3q4/8/8/4K1N1 w - - 0 1", "g1", "f3", "g1", "f3", 7, "d4"},
};

class ThreatCases : public ExchangeTest, public ::testing::WithParamInterface<ThreatCase> {};

TEST_P(ThreatCases, Target) {
    const ThreatCase& c = GetParam();
    ASSERT_TRUE(reach(c.fen, ""));
    uint64_t occupancy = root.allPieces;
    for (const std::string& w : words(c.without)) occupancy &= bitCX[square(w.c_str())];
    for (const std::string& w : words(c.with)) occupancy |= bitMX[square(w.c_str())];
    PTtype* piece = at(c.piece);
    ASSERT_NE(piece->colour, 0) << "no piece on " << c.piece;
    const int on = square(*c.square ? c.square : c.piece);
    const int expected = *c.expected ? square(c.expected) : noSquare;
    EXPECT_EQ(threatening(on, piece, occupancy, c.limit), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ThreatCases, ::testing::ValuesIn(kThreatCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The null-move threat search ----

struct ChildCase {
    const char* name;
    int depth;
    bool fromChild;  // the node is reached by a move, so it has a parent
    bool keyUpdated;
    bool recursionCut;  // the opponent loses its quiescence recursion allowance
};

void PrintTo(const ChildCase& c, std::ostream* os) {
    *os << c.name;
}

class ThreatChild : public ExchangeTest, public ::testing::WithParamInterface<ChildCase> {};

TEST_P(ThreatChild, NullMoveSetUp) {
    const ChildCase& c = GetParam();
    ASSERT_TRUE(reach("r3k3/8/5n2/3p4/8/3P4/8/4K2R b - - 0 1", c.fromChild ? "f6e4" : ""));
    Position& node = c.fromChild ? child : root;
    node.posFlags |= pfWhiteRecurse | pfBlackRecurse;
    node.matedScore = -9990;
    const uint64_t key = computeKey(node);
    node.hashKey = key ^ 0x5A5A;  // a stale key: only the update makes it right
    Scoped<int32_t> tempo(initiative, 3);

    Position n;
    const int a = threatChild(node, n, -9999, c.depth);
    EXPECT_EQ(node.hashKey, c.keyUpdated ? key : key ^ 0x5A5A);
    EXPECT_EQ(n.hashKey, node.hashKey ^ colorHash);
    EXPECT_EQ(n.parent, &node);
    EXPECT_EQ(n.side, node.otherSide);
    EXPECT_EQ(n.score, 3 - node.score);
    EXPECT_EQ(n.matedScore, -9989);
    EXPECT_EQ(n.lastMove, noMove);
    EXPECT_EQ(n.killers[0], noMove);
    EXPECT_EQ(n.killers[1], noMove);
    const int cut = n.side > 0 ? pfWhiteRecurse : pfBlackRecurse;
    EXPECT_EQ(n.posFlags,
              (node.posFlags | pfEvasionUsed | pfQuiesceTryFirst) & ~(c.recursionCut ? cut : 0));
    EXPECT_EQ(a, n.score + kThreatOffset[kEdition]);
    EXPECT_EQ(threatChild(node, n, n.score + 50, c.depth), n.score + 50);
}

INSTANTIATE_TEST_SUITE_P(Cases, ThreatChild,
                         ::testing::Values(ChildCase{"rootQuiescence", 0, false, false, false},
                                           ChildCase{"rootDeep", 3, false, false, false},
                                           ChildCase{"childQuiescence", 0, true, false, false},
                                           ChildCase{"childDepthOne", 1, true, true, true},
                                           ChildCase{"childDeep", 2, true, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A line ended by a king capture has no threat to look for: nothing of the node changes.
TEST_F(ExchangeTest, TerminalNodeKeepsItsThreat) {
    ASSERT_TRUE(reach("3k4/7p/8/8/8/8/8/4RK2 b - - 0 1", "d8e8"));
    Position end;
    end.tryFirst = noMove;
    child.playMove(find(child, "e1e8"), end);
    ASSERT_TRUE(end.posFlags & pfTerminal);
    end.threat = makeMove(square("a2"), square("a3"));
    end.threatened = at("h7");
    end.threatKind = 1;
    end.searchFlags |= sfThreatKnown | sfMateThreat;
    const Snapshot before(end);
    end.searchThreat(-9999, 3);
    EXPECT_TRUE(before.same(end));
    end.unplayMove();
    child.unplayMove();
}

struct ReplyCase {
    const char* name;
    Move reply;
    int score;
    bool threat;
    int kind;  // threatKind when a threat is set
    bool mate;
};

void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.name;
}

Move mv(const char* from, const char* to) {
    return makeMove(square(from), square(to));
}

class ThreatReplies : public ExchangeTest, public ::testing::WithParamInterface<ReplyCase> {};

// The opponent's reply to the null move becomes the node's known threat: its kind compares the
// kinds of attacker and victim (a knight taking a bishop is not of a lower class, but of a lower
// kind); castling, under-promotions and no reply leave no threat. Only bit 8 is cleared, and the
// mate bit is only ever added: a mate threat found by an earlier threat search of the node stays.
TEST_P(ThreatReplies, KnownThreat) {
    const ReplyCase& c = GetParam();
    for (const int before : {sfScout, sfThreatKnown | sfMateThreat | sfScout}) {
        SCOPED_TRACE(before & sfMateThreat ? "after a mate threat" : "first threat search");
        ASSERT_TRUE(reach("3rk2r/1n6/8/2B1p3/3N4/8/1p6/4K3 w k - 0 1", ""));
        const Move oldThreat = mv("a1", "a2");
        PTtype* const oldThreatened = at("c5");
        root.threat = oldThreat;
        root.threatened = oldThreatened;
        root.threatKind = 9;
        root.searchFlags = before;

        noteThreat(root, c.reply, c.score);
        if (!c.threat) {
            EXPECT_EQ(root.searchFlags, before & ~sfThreatKnown);
            EXPECT_EQ(root.threat, oldThreat);
            EXPECT_EQ(root.threatened, oldThreatened);
            EXPECT_EQ(root.threatKind, 9);
            continue;
        }
        EXPECT_EQ(root.searchFlags, before | sfThreatKnown | (c.mate ? sfMateThreat : 0));
        EXPECT_EQ(root.threat, c.reply);
        EXPECT_EQ(root.threatened, orgContext.at(moveTo(c.reply)));
        EXPECT_EQ(root.threatKind, c.kind);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ThreatReplies,
    ::testing::Values(ReplyCase{"noReply", noMove, 0, false, 0, false},
                      ReplyCase{"castling", mv("e8", "g8"), 0, false, 0, false},
                      ReplyCase{"underPromotion", makeMove(square("b2"), 0xD0 | 1), 0, false, 0,
                                false},
                      ReplyCase{"ownPiece", mv("d4", "e6"), 0, false, 0, false},
                      ReplyCase{"emptySquare", mv("a1", "a2"), 0, false, 0, false},
                      ReplyCase{"rookTakesKnight", mv("d8", "d4"), 40, true, 1, false},
                      ReplyCase{"pawnTakesKnight", mv("e5", "d4"), 40, true, 0, false},
                      ReplyCase{"knightTakesBishop", mv("b7", "c5"), 40, true, 0, false},
                      ReplyCase{"quietMove", mv("d8", "d5"), 40, true, 1, false},
                      ReplyCase{"mate", mv("d8", "d4"), 9900, true, 1, true},
                      ReplyCase{"justShortOfMate", mv("d8", "d4"), 9899, true, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The whole threat search on a node whose earlier threat search found a mate threat: a new
// threat, or none, changes bit 8 and leaves the mate bit (0x80) standing.
TEST_F(ExchangeTest, SearchThreatLeavesAnEarlierMateBit) {
    const struct {
        const char* fen;
        const char* threat;  // empty: none
    } cases[] = {
        {"4k3/8/8/3p4/4N3/8/8/4K3 w - - 0 1", "d5e4"},
        {"4k3/8/8/3p4/8/8/4N3/4K3 w - - 0 1", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fen);
        ASSERT_TRUE(reach(c.fen, ""));
        root.posFlags |= pfWhiteRecurse | pfBlackRecurse;
        root.threat = mv("d5", "d4");
        root.threatened = at("d4");
        root.threatKind = 0;
        root.searchFlags |= sfThreatKnown | sfMateThreat;
        root.searchThreat(-9999, 0);
        EXPECT_TRUE(root.searchFlags & sfMateThreat);
        EXPECT_EQ((root.searchFlags & sfThreatKnown) != 0, *c.threat != '\0');
        if (*c.threat != '\0') {
            EXPECT_EQ(text(root, root.threat), c.threat);
        }
    }
}

// ---- Does a known threat survive the own move ----

struct VerifyCase {
    const char* name;
    const char* fen;
    const char* move;    // the own move
    const char* threat;  // the opponent's threat, then to move
    int works;
    uint64_t nodes;  // moves made by the check
};

void PrintTo(const VerifyCase& c, std::ostream* os) {
    *os << c.name;
}

class VerifyCases : public ExchangeTest, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(VerifyCases, ThreatStillWorks) {
    const VerifyCase& c = GetParam();
    ASSERT_TRUE(reach(c.fen, c.move));
    const Move threat = find(child, c.threat);
    ASSERT_FALSE(isEmptyMove(threat)) << c.threat;
    const Snapshot before(child);
    EXPECT_EQ(child.verifyThreat(threat), c.works);
    EXPECT_EQ(child.pg->nodes - before.nodes, c.nodes);
    child.pg->nodes = before.nodes;
    EXPECT_TRUE(before.same(child));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyCases,
    ::testing::Values(
        // Nothing lines up with e5: no move is made.
        VerifyCase{"noLineUp", "4r1k1/8/8/4N3/8/8/3P4/4K3 w - - 0 1", "e1f1", "e8e5", 1, 0},
        VerifyCase{"moveDefends", "4r1k1/8/8/4N3/8/8/3P4/4K3 w - - 0 1", "d2d4", "e8e5", 0, 1},
        VerifyCase{"defenceTooWeak", "4k3/8/3p4/4N3/8/8/3P4/4K3 w - - 0 1", "d2d4", "d6e5", 1, 1},
        // The rook taken on e6 backed the bishop's capture on e4.
        VerifyCase{"captureRemovesSupport", "k7/7b/4r3/3P4/4N3/8/8/4R2K w - - 0 1", "d5e6", "h7e4",
                   0, 1},
        VerifyCase{"kingCaptureWorks", "4r1k1/8/8/8/8/8/4Q3/4K3 w - - 0 1", "e2d1", "e8e1", 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A threat that ends the line by the repetition pattern is still judged by the exchange on its
// target: the knight coming back to e3 is lost to the pawn whether or not its return makes the
// sixth step of a shuffle (repCount 5 before it; only a long shuffle reaches that count).
TEST_F(ExchangeTest, ThreatEndingARepetitionIsStillPlayedOut) {
    for (const int shuffle : {0, 5}) {
        SCOPED_TRACE("repCount " + std::to_string(shuffle));
        ASSERT_TRUE(reach("7k/r7/8/8/8/4n3/3P4/4R2K b - - 10 1", "e3c4"));
        Position own;
        own.tryFirst = noMove;
        child.playMove(find(child, "e1e2"), own);
        own.repCount = shuffle;
        const Move threat = find(own, "c4e3");
        ASSERT_FALSE(isEmptyMove(threat));
        {
            Position q;
            q.tryFirst = noMove;
            own.playMove(threat, q);
            EXPECT_EQ((q.posFlags & pfTerminal) != 0, shuffle == 5);
            q.unplayMove();
        }
        EXPECT_EQ(own.verifyThreat(threat), 0);
        own.unplayMove();
        child.unplayMove();
    }
}

// A threat that costs its side exactly 6 more than standing still: it still works in one
// edition, whose margin is 6, and fails in the other, whose margin is 7.
TEST_F(ExchangeTest, ThreatMarginByEdition) {
    table(wBishop)[square("e5")] = -6;
    ASSERT_TRUE(reach("k7/8/6n1/4N3/8/8/8/2B4K w - - 0 1", "c1b2"));
    EXPECT_EQ(child.verifyThreat(find(child, "g6e5")), kTavrel ? 1 : 0);
}

}  // namespace
