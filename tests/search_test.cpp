// The main search node and the per-move search, through whole searches from set-up positions: mate
// distances, the table invariant, restoration of the board and the preparation, tablebase values,
// the table rules of a node, hash moves that do not fit, repetitions and determinism.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bitboard.h"
#include "edition.h"
#include "history.h"
#include "search_fixture.h"

namespace {

using namespace qv;
using namespace qvtest;

class Search : public SearchFixture {};

// --- Mates and positions without a move ---

struct MateCase {
    const char* fen;
    int moves;    // mate in this many moves
    int depth;    // deepest iteration searched
    bool oracle;  // cheap enough for the mate finder to confirm the distance
};

// Mate in n scores 9999 - 2n: the mated side scores -9998 plus its plies from the root.
TEST_F(Search, FindsMatesAtTheirDistance) {
    const MateCase cases[] = {
        {"6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1", 1, 4, true},
        {"k7/8/2K5/8/8/8/8/7R w - - 0 1", 2, 8, true},
        // Nf6+ gxf6 Bxf7#.
        {"r2qkb1r/pp2nppp/3p4/2pNN1B1/2BnP3/3P4/PPP2PPP/R2bK2R w KQkq - 1 10", 2, 8, true},
        // Ra7, Kg8, Rb8#: a quiet first move.
        {"7k/8/8/8/8/8/R7/1R4K1 w - - 0 1", 2, 8, true},
        // The same for Black.
        {"1r4k1/r7/8/8/8/8/8/7K b - - 0 1", 2, 8, true},
        // Rook ladder from the sixth rank: two quiet moves.
        {"8/8/7k/8/8/8/R7/1R4K1 w - - 0 1", 3, 14, true},
        // Smothered mate: Qg8+ Rxg8 Nf7#. The pawn keeps White able to win: a lone knight
        // cannot, and its mate would score as a draw.
        {"r6k/6pp/7N/8/2Q5/8/P7/6K1 w - - 0 1", 2, 8, true},
    };
    for (const MateCase& c : cases) {
        SCOPED_TRACE(c.fen);
        setUp(c.fen);
        const int score = search(c.depth);
        EXPECT_EQ(score, 9999 - 2 * c.moves);
        if (c.oracle) {
            EXPECT_EQ(mateDistance(c.moves), c.moves);
        }
        // The first move of the line mates in n.
        Position p;
        perftRoot(p);
        ASSERT_TRUE(isLegalMove(p, root.line[0])) << best();
        Position child;
        child.killers[0] = noMove;
        p.playMove(root.line[0], child);
        child.setCastling();
        EXPECT_TRUE(allRepliesLose(child, c.moves - 1)) << best();
        child.unplayMove();
    }
}

TEST_F(Search, MateInOnePlaysTheMate) {
    setUp("6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1");
    EXPECT_EQ(search(3), 9997);
    EXPECT_EQ(best(), "a1a8");
}

// With no legal move the root scores the mate when in check and 0 (stalemate) when not, at every
// depth.
TEST_F(Search, NoMoveIsMateInCheckAndStalemateOtherwise) {
    const struct {
        const char* fen;
        int score;
    } cases[] = {
        {"k7/1Q6/1K6/8/8/8/8/8 b - - 0 1", -9998},
        {"k7/8/1Q6/8/8/8/8/K7 b - - 0 1", 0},
        {"7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", 0},
    };
    for (const auto& c : cases) {
        for (int depth = 1; depth <= 7; ++depth) {
            SCOPED_TRACE(std::string(c.fen) + " depth " + std::to_string(depth));
            setUp(c.fen);
            EXPECT_EQ(search(depth, depth), c.score);
            EXPECT_EQ(orgPosition.nLegal, 0);
        }
    }
}

// --- Whole searches leave the board, the preparation and the table as they were ---

const char* const kMiddlegames[] = {
    "r1bqkb1r/pp3ppp/2n1pn2/2pp4/3P4/2PBPN2/PP3PPP/RNBQK2R w KQkq - 0 6",
    "r2q1rk1/pp2bppp/2n1pn2/3p4/3P4/2NBPN2/PP3PPP/R2Q1RK1 w - - 4 10",
    "2rq1rk1/pb1nbppp/1p2pn2/2pp4/2PP4/1PN1PN2/PB2BPPP/2RQ1RK1 b - - 0 11",
    // e.p. possible at once, promotions near, kings exposed.
    "r3k2r/1P3ppp/8/3pP3/8/8/5PPP/R3K2R w KQkq d6 0 20",
    "8/2k5/8/3p4/3P4/8/2K5/8 w - - 0 40",
};

TEST_F(Search, WholeSearchRestoresBoardAndPreparation) {
    for (const char* fen : kMiddlegames) {
        SCOPED_TRACE(fen);
        setUp(fen);
        root.start();
        rootKey = orgPosition.hashKey;
        const auto before = snapshot(orgContext);
        Position rootBefore;
        rootBefore.copyState(orgPosition);
        root.deepen(9);
        EXPECT_EQ(contextDiff(*before, *snapshot(orgContext)), "");
        EXPECT_TRUE(savePoolFree());
        EXPECT_EQ(orgPosition.hashKey, rootBefore.hashKey);
        EXPECT_EQ(orgPosition.allPieces, rootBefore.allPieces);
        EXPECT_EQ(orgPosition.score, rootBefore.score);
        EXPECT_EQ(orgPosition.posFlags, rootBefore.posFlags);
        EXPECT_TRUE(tableInvariant(rootKey, true));
        root.end();
        EXPECT_TRUE(tableInvariant(rootKey, false));
    }
}

// Each root move searched on its own by moveIt gives back the Context and the tables it found,
// also when it renews the preparation of its subtree (pawn moves and captures at depth 5 do). The
// main-line report runs while the renewed preparation is held and sees the root on the board.
struct ReportWatch {
    static inline int reports = 0;
    static inline int whileRenewed = 0;
    static inline uint64_t rootAllPieces = 0;
    static inline int rootOnBoard = 0;
    static void onMainLine(int, int, Move*, int) {
        ++reports;
        if (std::atomic_ref<Context*>(allSP[0].owner).load() == &orgContext) ++whileRenewed;
        // The root position is on the board: every root piece stands where the root says.
        uint64_t seen = 0;
        for (int sq = 0; sq < 128; ++sq)
            if (onBoard(sq) && orgContext.at(sq)->colour != 0) seen |= uint64_t{1} << x88to64[sq];
        if (seen == rootAllPieces) ++rootOnBoard;
    }
};

TEST_F(Search, MoveItRestoresContextAndTablesAfterEachMove) {
    int renewedReports = 0;
    for (const char* fen : kMiddlegames) {
        SCOPED_TRACE(fen);
        setUp(fen);
        root.start();
        root.iterate(4);
        const int depth = 5;
        actualMoves = depth;
        ReportWatch::reports = ReportWatch::whileRenewed = ReportWatch::rootOnBoard = 0;
        ReportWatch::rootAllPieces = orgPosition.allPieces;
        newMainLine = &ReportWatch::onMainLine;

        Position& r = orgPosition;
        std::vector<Move> moves;
        r.moveTop = r.moveStack;
        r.genStage = 0;
        r.genCursor = &r.mySide->listHead;
        for (Move m = r.getMove(); !isEmptyMove(m); m = r.getMove()) moves.push_back(m);
        for (Move m : moves) {
            SCOPED_TRACE(text(r, m));
            Position child;
            child.killers[0] = noMove;
            child.pg = &orgContext;
            child.matedScore = r.matedScore + 1;
            r.keptThreat = static_cast<Move>((r.keptThreat & 0xFF) | (noSquare << 8));
            r.moveTop = r.moveStack;
            r.historyEnd = r.moveTop;
            const auto before = snapshot(orgContext);
            int beta = 9999;
            int alpha = -9999;
            Move line[pvLength] = {noMove};
            r.moveIt(depth, beta, alpha, root.killers, line, m, child, &root.excluded[0]);
            EXPECT_EQ(contextDiff(*before, *snapshot(orgContext)), "");
            EXPECT_TRUE(savePoolFree());
        }
        EXPECT_EQ(ReportWatch::rootOnBoard, ReportWatch::reports);
        renewedReports += ReportWatch::whileRenewed;
        root.end();
        EXPECT_TRUE(tableInvariant(orgPosition.hashKey, false));
    }
    newMainLine = nullptr;
    // The fixture does renew preparations, and reports while they are held.
    EXPECT_GT(renewedReports, 0);
}

// --- Root reports through the hooks ---

struct RootReports {
    static inline std::vector<Move> current;
    static inline std::vector<int> status;
    static inline std::vector<std::vector<Move>> lines;
    static inline std::vector<int> scores;
    static void onCurMove(int depth, Position* pos, int st) {
        EXPECT_EQ(depth, actualMoves);
        ASSERT_NE(pos, nullptr);
        current.push_back(pos->lastMove);
        status.push_back(st);
    }
    static void onMainLine(int depth, int score, Move* line, int) {
        EXPECT_EQ(depth, actualMoves);
        std::vector<Move> l;
        for (int i = 0; i < pvLength && !isEmptyMove(line[i]); ++i) l.push_back(line[i]);
        lines.push_back(l);
        scores.push_back(score);
    }
};

// From depth 10 every legal root move is reported before it is searched, again with status 1
// when it is searched once more; every new best move reports its line, which starts with a legal
// root move, and the last report is the result of the iteration.
TEST_F(Search, RootReportsThroughHooks) {
    setUp(kMiddlegames[1]);
    newCurMove = &RootReports::onCurMove;
    newMainLine = &RootReports::onMainLine;
    root.start();
    root.deepen(9);
    RootReports::current.clear();
    RootReports::status.clear();
    RootReports::lines.clear();
    RootReports::scores.clear();
    root.iterate(10);
    newCurMove = nullptr;
    newMainLine = nullptr;

    Position p;
    perftRoot(p);
    std::vector<Move> legal;
    for (Move m = p.getMove(); !isEmptyMove(m); m = p.getMove())
        if (isLegalMove(p, m)) legal.push_back(m);
    std::vector<Move> first;
    for (size_t i = 0; i < RootReports::current.size(); ++i) {
        const Move m = RootReports::current[i];
        EXPECT_NE(std::find(legal.begin(), legal.end(), m), legal.end()) << text(p, m);
        const bool seen = std::find(first.begin(), first.end(), m) != first.end();
        if (seen) {
            EXPECT_EQ(RootReports::status[i], 1) << text(p, m);
        } else {
            first.push_back(m);
        }
    }
    EXPECT_EQ(first.size(), legal.size());
    ASSERT_FALSE(RootReports::lines.empty());
    for (const auto& l : RootReports::lines) {
        ASSERT_FALSE(l.empty());
        EXPECT_NE(std::find(legal.begin(), legal.end(), l[0]), legal.end());
    }
    EXPECT_EQ(RootReports::scores.back(), root.score);
    EXPECT_EQ(RootReports::lines.back()[0], root.line[0]);
    root.end();
}

// Each root search of an iteration starts with no root move searched.
TEST_F(Search, RootSearchResetsInMain) {
    setUp(kMiddlegames[0]);
    inMain.store(1);
    search(4);
    EXPECT_EQ(inMain.load(), 0);
}

// --- One move searched by the per-move search ---

// A ply below a node, made as the main node makes its children, with its key; unmade when it
// goes out of scope.
struct Ply {
    Position pos;
    Ply(Position& node, Move m) {
        pos.killers[0] = pos.killers[1] = noMove;
        pos.pg = node.pg;
        pos.matedScore = node.matedScore + 1;
        node.playMove(m, pos);
        pos.hashUpdate();
    }
    ~Ply() { pos.unplayMove(); }
    Ply(const Ply&) = delete;
    Ply& operator=(const Ply&) = delete;
};

// What moveIt left: the node's alpha, how many moves it counted, how many moves were made.
struct OneMove {
    int alpha;
    int counted;
    uint64_t moves;
};

// Hands move m to moveIt with the node set up as the main node leaves it before its move loop:
// no threat known or kept, nothing pushed, nothing counted, beta not narrowed.
OneMove searchOneMove(Position& node, int depth, int beta, int alpha, Move m, int flags = 0,
                      Move hashMove = noMove, Move tryFirst = noMove,
                      const Move* excluded = nullptr) {
    const Move none = static_cast<Move>((node.tryFirst & 0xFF) | (noSquare << 8));
    node.searchFlags = (node.searchFlags & ~(sfThreatKnown | sfMateThreat)) | flags;
    node.threatKind = 0;
    node.inCheck = 0;
    node.hashMove = hashMove;
    node.tryFirst = isEmptyMove(tryFirst) ? none : tryFirst;
    node.keptThreat = none;
    node.nLegal = 0;
    node.origBeta = beta;
    node.bestSoFar = alpha;
    node.futilityMargin = -9999;
    node.moveTop = node.moveStack;
    node.historyEnd = node.moveTop;
    node.genStage = 0;
    node.genCursor = &node.mySide->listHead;
    Position child;
    child.killers[0] = child.killers[1] = noMove;
    child.pg = node.pg;
    child.matedScore = node.matedScore + 1;
    Move killers[2] = {noMove, noMove};
    Move line[pvLength] = {noMove};
    const uint64_t before = orgContext.nodes;
    node.moveIt(depth, beta, alpha, killers, line, m, child, excluded);
    return {alpha, node.nLegal, orgContext.nodes - before};
}

inline Move mv(const char* text) {
    return makeMove(square(text), square(text + 2));
}

// The exchange test of a move: a king move into attack is illegal (not counted) in any node; a
// losing move is cut unsearched with -9998 in a scout node unless it is the move to try first, and
// is searched captures-only elsewhere; a move searched with alpha still open at depth 9 or more
// gets the full search, which skips the test (with the window at -9999 the score is -9998 either
// way: only the moves made tell the two apart). Each node is White's, after a black king move.
TEST_F(Search, ExchangeTestOfAMove) {
    // White's Qd1-g4 runs into the f5 pawn; Ke1-d2 steps onto the d5 rook's file.
    const char* const queen = "4k3/8/8/5p2/8/8/8/3QK3 b - - 0 1";
    const char* const king = "8/8/8/3r4/8/8/8/4K2k b - - 0 1";
    const int unsearched = -1;  // moves: only the move itself was made
    const int searched = -2;    // moves: the child was searched
    const int any = 9999;       // alpha: not checked
    const struct {
        const char* name;
        const char* fen;
        const char* blackMove;
        const char* move;
        int flags;
        bool tryFirst;
        int depth, beta, alpha;
        int alphaAfter, counted, moves;
    } cases[] = {
        {"king into attack, scout node", king, "h1h2", "e1d2", sfScout, false, 5, -99, -100, -100,
         0, unsearched},
        {"king into attack, open node", king, "h1h2", "e1d2", 0, false, 5, 9999, -100, -100, 0,
         unsearched},
        {"losing move in a scout node", queen, "e8f8", "d1g4", sfScout, false, 5, -99, -100, -100,
         1, unsearched},
        {"losing move that is tried first", queen, "e8f8", "d1g4", sfScout, true, 5, -99, -100, any,
         1, searched},
        {"losing move in an open node", queen, "e8f8", "d1g4", 0, false, 5, 9999, -100, any, 1,
         searched},
        {"alpha still open at depth 8: cut", queen, "e8f8", "d1g4", sfScout, false, 8, -9998, -9999,
         -9998, 1, unsearched},
        {"alpha still open at depth 9: full search", queen, "e8f8", "d1g4", sfScout, false, 9,
         -9998, -9999, -9998, 1, searched},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hashTab.clear();
        setUp(c.fen);
        root.start();
        actualMoves = 0;
        {
            ChildNode node(c.blackMove);
            const Move m = mv(c.move);
            const OneMove r = searchOneMove(node.child, c.depth, c.beta, c.alpha, m, c.flags,
                                            noMove, c.tryFirst ? m : noMove);
            if (c.alphaAfter != any) {
                EXPECT_EQ(r.alpha, c.alphaAfter);
            }
            EXPECT_EQ(r.counted, c.counted);
            if (c.moves == unsearched) {
                EXPECT_EQ(r.moves, 1u);
            } else {
                EXPECT_GT(r.moves, 1u);
            }
        }
        EXPECT_TRUE(tableInvariant(orgPosition.hashKey, true));
        root.end();
    }
}

// A move that takes back the mover's last move repeats a position: with beta above 0 and a
// result of 0 or more already in hand it scores 0 without a search; below 0 it is searched.
// Nothing can capture on this board, so the threat search makes no move either.
TEST_F(Search, RepetitionBySearchScoresZeroWithoutSearch) {
    const struct {
        int beta, alpha;
        bool searchedExpected;
    } cases[] = {{300, 0, false}, {300, 5, false}, {300, -10, true}, {300, -200, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alpha);
        hashTab.clear();
        setUp("n3k3/8/8/8/8/8/8/4K1N1 w - - 5 30");
        root.start();
        actualMoves = 0;
        {
            Ply white(orgPosition, mv("g1f3"));
            Ply black(white.pos, mv("a8b6"));
            const OneMove r = searchOneMove(black.pos, 5, c.beta, c.alpha, mv("f3g1"));
            EXPECT_EQ(r.counted, 1);
            if (c.searchedExpected) {
                EXPECT_GT(r.moves, 1u);
                EXPECT_LE(r.alpha, 0);
            } else {
                EXPECT_EQ(r.moves, 1u);
                EXPECT_EQ(r.alpha, c.alpha);
            }
        }
        EXPECT_TRUE(tableInvariant(orgPosition.hashKey, true));
        root.end();
    }
}

// From depth 3 a node's entry is its repetition mark while it searches its moves, captures-only
// nodes included (they skip only the pre-search). Seen from the interval call of the child that
// exd5, the one capture the node searches, makes at depth 6.
struct PathMarkWatch {
    static inline uint64_t key = 0;
    static inline int calls = 0;
    static inline int marked = 0;
    static void routine() {
        ++calls;
        const HashEntry* e = hashTab.find(key);
        if (e != nullptr && (e->loadFlags() & hashOnPath)) ++marked;
    }
};

TEST_F(Search, NodeFromDepthThreeMarksItsEntryOnThePath) {
    for (const int flags : {0, sfCapturesOnly}) {
        SCOPED_TRACE(flags);
        hashTab.clear();
        setUp("4k3/8/8/3n4/4P3/8/8/R3K3 b - - 0 1");
        root.start();
        actualMoves = 0;
        {
            ChildNode node("e8e7");
            PathMarkWatch::key = node.child.hashKey;
            PathMarkWatch::calls = PathMarkWatch::marked = 0;
            intervalRoutine = &PathMarkWatch::routine;
            node.search(7, 9999, -9999, flags);
            intervalRoutine = nullptr;
            EXPECT_GT(PathMarkWatch::calls, 1);
            EXPECT_GT(PathMarkWatch::marked, 0);
        }
        EXPECT_TRUE(tableInvariant(orgPosition.hashKey, true));
        root.end();
    }
}

// A fail high of a quiet move with history sorting on rewards the move's piece and square and
// charges every move popped before it at the node, a move of the same piece to the Empty row; a
// capture, or a node without history sorting, changes nothing.
TEST_F(Search, FailHighRewardsTheMoveAndChargesEarlierOnes) {
    const struct {
        const char* name;
        const char* fen;
        int flags;
        bool changes;
    } cases[] = {
        {"quiet move, history sort", "4k3/8/8/8/8/8/3P4/R3K1N1 w - - 0 1", sfHistorySorted, true},
        {"capture, history sort", "4k3/p7/8/8/8/8/3P4/R3K1N1 w - - 0 1", sfHistorySorted, false},
        {"quiet move, no history sort", "4k3/8/8/8/8/8/3P4/R3K1N1 w - - 0 1", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setUp(c.fen);
        root.start();
        actualMoves = 0;
        h.clear();
        Position& r = orgPosition;
        const Move m = mv("a1a7");
        // The node has popped Ng1-f3, then Ra1-a5, then m: the stack holds them below
        // historyEnd, m lowest.
        Position child;
        child.killers[0] = child.killers[1] = noMove;
        child.pg = &orgContext;
        child.matedScore = r.matedScore + 1;
        r.searchFlags = (r.searchFlags & ~(sfThreatKnown | sfMateThreat)) | c.flags;
        r.hashMove = noMove;
        r.tryFirst = static_cast<Move>((r.tryFirst & 0xFF) | (noSquare << 8));
        r.keptThreat = r.tryFirst;
        r.inCheck = 0;
        r.nLegal = 0;
        r.futilityMargin = -9999;
        r.moveStack[0] = m;
        r.moveStack[1] = mv("a1a5");
        r.moveStack[2] = mv("g1f3");
        r.moveTop = r.moveStack;
        r.historyEnd = r.moveStack + 3;
        int beta = -8999, alpha = -9000;
        r.origBeta = beta;
        r.bestSoFar = alpha;
        Move killers[2] = {noMove, noMove};
        Move line[pvLength] = {noMove};
        const int depth = 4;
        r.moveIt(depth, beta, alpha, killers, line, m, child, nullptr);
        ASSERT_GE(alpha, beta);
        const int d2 = c.changes ? depth * depth : 0;
        EXPECT_EQ(h.read(wRook, square("a7")), d2);
        EXPECT_EQ(h.read(wKnight, square("f3")), -d2);
        EXPECT_EQ(h.read(Empty, square("a5")), -d2);
        EXPECT_EQ(h.read(wRook, square("a5")), 0);
        EXPECT_EQ(h.read(Empty, square("a7")), 0);  // the move itself is not charged
        root.end();
    }
}

// A new best root move: the previous best falling 18 or more below the last iteration's score
// clears canStop, and from the edition's drop on (49, 50 in quenvar-tavrel) also starts the
// second-best search, which makes moves of its own; another move clears canStop when it stays
// below the last iteration's score.
TEST_F(Search, NewBestRootMoveSetsTheStopRules) {
    const int secondBestDrop = kTavrel ? 50 : 49;
    const struct {
        bool hashMove;
        int drop;  // last iteration's score minus the move's
        int canStopAfter;
        bool secondBest;
    } cases[] = {
        {true, 17, 1, false},
        {true, 18, 0, false},
        {true, secondBestDrop - 1, 0, false},
        {true, secondBestDrop, 0, true},
        {false, 0, 1, false},
        {false, 1, 0, false},
    };
    const char* const fen = kMiddlegames[1];
    const Move m = mv("a2a3");
    const int depth = 5;
    // The same search each time: the move's score and the moves it makes.
    auto run = [&](bool isHash, int last) {
        hashTab.clear();
        setUp(fen);
        root.start();
        actualMoves = depth;
        lastLevelScore = last;
        canStop.store(1);
        const OneMove r = searchOneMove(orgPosition, depth, 9999, -9999, m, 0, isHash ? m : noMove,
                                        noMove, &root.excluded[0]);
        root.end();
        return r;
    };
    for (bool isHash : {true, false}) {
        const OneMove base = run(isHash, -9999);
        EXPECT_EQ(canStop.load(), 1);
        for (const auto& c : cases) {
            if (c.hashMove != isHash) continue;
            SCOPED_TRACE(testing::Message() << "hash move " << isHash << ", drop " << c.drop);
            const OneMove r = run(isHash, base.alpha + c.drop);
            EXPECT_EQ(r.alpha, base.alpha);
            EXPECT_EQ(canStop.load(), c.canStopAfter);
            if (c.secondBest) {
                EXPECT_GT(r.moves, base.moves);
            } else {
                EXPECT_EQ(r.moves, base.moves);
            }
        }
    }
}

// The second-best search of the root report searches the root, so it must see the root's own
// preparation, also when the move just searched renewed the preparation of its subtree (a pawn
// move at depth 5 or more does). The first interval call with the pawn back on its square is the
// second-best search's own root node: the Context must be the root's exactly, tables and piece
// values included. After the call the child's preparation is undone as always.
struct SecondBestWatch {
    static inline const Context* root = nullptr;  // the Context before the move
    static inline const PTtype* pawn = nullptr;
    static inline int from = 0;
    static inline bool seen = false;
    static inline bool renewed = false;
    static inline std::string diff;
    static void routine() {
        if (std::atomic_ref<Context*>(allSP[0].owner).load() == &orgContext) renewed = true;
        if (seen || orgContext.at(from) != pawn) return;
        seen = true;
        diff = contextDiff(*root, *snapshot(orgContext));
    }
};

TEST_F(Search, SecondBestSearchRunsOnTheRootPreparation) {
    setUp("8/5pk1/6p1/8/8/6P1/1P5K/8 w - - 0 1");
    root.start();
    const int depth = 8;
    actualMoves = depth;
    lastLevelScore = 9000;  // far above what the move scores: the second-best search runs
    const Move m = mv("b2b4");
    const auto before = snapshot(orgContext);
    SecondBestWatch::root = before.get();
    SecondBestWatch::from = square("b2");
    SecondBestWatch::pawn = orgContext.at(SecondBestWatch::from);
    SecondBestWatch::seen = SecondBestWatch::renewed = false;
    SecondBestWatch::diff = "not called";
    intervalRoutine = &SecondBestWatch::routine;
    searchOneMove(orgPosition, depth, 9999, -9999, m, 0, m, noMove, &root.excluded[0]);
    intervalRoutine = nullptr;
    EXPECT_TRUE(SecondBestWatch::renewed);
    ASSERT_TRUE(SecondBestWatch::seen);
    EXPECT_EQ(SecondBestWatch::diff, "");
    EXPECT_EQ(contextDiff(*before, *snapshot(orgContext)), "");
    EXPECT_TRUE(savePoolFree());
    root.end();
}

// --- The threat search and the pawn-ending recogniser inside the search ---

// The null-move threat search finds the opponent's threat by searching: Re1 mates, found by a
// search of depth 1 or more, not by the capture search of depth 0.
TEST_F(Search, ThreatSearchFindsMateThreat) {
    const struct {
        int depth;
        bool found;
    } cases[] = {{0, false}, {1, true}, {2, true}, {4, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        setUp("4r1k1/5ppp/8/8/8/8/R4PPP/6K1 w - - 0 1");
        root.start();
        Position& r = orgPosition;
        r.searchFlags &= ~(sfThreatKnown | sfMateThreat);
        r.searchThreat(-9999, c.depth);
        if (c.found) {
            EXPECT_EQ(r.searchFlags & (sfThreatKnown | sfMateThreat), sfThreatKnown | sfMateThreat);
            EXPECT_EQ(text(r, r.threat), "e8e1");
            EXPECT_EQ(r.threatKind, 1);
        } else {
            EXPECT_EQ(r.searchFlags & sfMateThreat, 0);
        }
        EXPECT_TRUE(tableInvariant(r.hashKey, true));
        root.end();
    }
}

// A known mate threat shapes the search: the only defence, a rook back to the first rank or a
// flight square, is found, and the root does not score a loss.
TEST_F(Search, MateThreatIsParried) {
    setUp("4r1k1/5ppp/8/8/8/8/R4PPP/6K1 w - - 0 1");
    const int score = search(10);
    EXPECT_GT(score, -9000);
    const std::string m = best();
    EXPECT_TRUE(m == "a2a1" || m == "g1f1" || m == "h2h3" || m == "h2h4" || m == "g2g3" ||
                m == "g2g4" || m == "f2f3" || m == "f2f4" || m == "a2e2")
        << m;
}

// In pawn endings with one pawn on a side, the recogniser marks the children where that side
// cannot win, and the search scores them as draws; with the cannot-win rules off the same search
// counts the extra pawn.
TEST_F(Search, PawnEndingDrawsThroughTheRecogniser) {
    const struct {
        const char* fen;
        bool drawn;
    } cases[] = {
        {"8/8/8/4k3/4P3/4K3/8/8 w - - 0 1", true},  // the defender blockades the pawn
        {"8/8/8/4k3/4P3/4K3/8/8 b - - 0 1", true},
        {"8/6k1/8/7P/6K1/8/8/8 w - - 0 1", true},    // the rook pawn's corner is held
        {"4k3/8/4K3/4P3/8/8/8/8 w - - 0 1", false},  // the king in front wins
        {"4k3/8/8/8/8/8/4PK2/8 w - - 0 1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fen);
        hashTab.clear();
        setUp(c.fen);
        const int score = search(10);
        const int whiteScore = orgPosition.side == white ? score : -score;
        if (c.drawn) {
            EXPECT_LE(whiteScore, 0);
            EXPECT_GE(whiteScore, -20);
            ep.cannotWinRules = 0;
            hashTab.clear();  // the draws stored by the first search
            setUp(c.fen);
            const int plain = search(10);
            EXPECT_GT(orgPosition.side == white ? plain : -plain, 30);
            ep.cannotWinRules = defaultEP.cannotWinRules;
        } else {
            EXPECT_GT(whiteScore, 30);
        }
    }
}

// The per-move search calls the recogniser on the child when the material is nothing or one
// bishop and a side has one pawn: the child keeps the cannot-win bit it set.
TEST_F(Search, PerMoveSearchCallsTheRecogniser) {
    const struct {
        const char* fen;
        const char* move;
        int bits;  // the cannot-win bits the child gets
    } cases[] = {
        {"8/8/8/4k3/4P3/4K3/8/8 w - - 0 1", "e3d3", pfWhiteCannotWin},
        {"8/8/3k4/8/4P3/4K3/8/8 w - - 0 1", "e3d3", 0},
        {"8/6k1/8/7P/6K1/8/8/1B6 w - - 0 1", "b1c2", pfWhiteCannotWin},  // h8 is dark
        {"8/6k1/8/7P/6K1/8/8/2B5 w - - 0 1", "c1d2", 0},                 // a dark bishop
        {"8/6k1/8/7P/6K1/8/8/1B6 w - - 0 1", "g4f4", pfWhiteCannotWin},
        {"8/8/8/4k3/4p3/4K3/8/8 w - - 0 1", "e3e2", pfBlackCannotWin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fen) + " " + c.move);
        hashTab.clear();
        setUp(c.fen);
        root.start();
        root.iterate(4);
        Position& r = orgPosition;
        Position scratch;
        perftRoot(scratch);
        const Move m = parseMoveText(scratch, c.move);
        ASSERT_FALSE(isEmptyMove(m));
        Position child;
        child.killers[0] = noMove;
        child.pg = &orgContext;
        child.matedScore = r.matedScore + 1;
        r.keptThreat = static_cast<Move>((r.keptThreat & 0xFF) | (noSquare << 8));
        r.moveTop = r.moveStack;
        r.historyEnd = r.moveTop;
        child.posFlags = 0;
        int beta = 9999;
        int alpha = -9999;
        Move line[pvLength] = {noMove};
        actualMoves = 0;
        r.moveIt(5, beta, alpha, root.killers, line, m, child, nullptr);
        EXPECT_EQ(child.posFlags & (pfWhiteCannotWin | pfBlackCannotWin) & ~r.posFlags, c.bits);
        root.end();
    }
}

// Searches along random games: after each one the board, the preparation and the table are as
// the invariants say, and the best move is legal. The Debug build checks the board after every
// make and unmake as well.
TEST_F(Search, SearchesAlongRandomGamesLeaveEverythingAsItWas) {
    std::mt19937 random(20240611);
    for (int game = 0; game < 3; ++game) {
        SCOPED_TRACE(game);
        setUp("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
        for (int ply = 0; ply < 40; ++ply) {
            Position p;
            perftRoot(p);
            std::vector<Move> legal;
            for (Move m = p.getMove(); !isEmptyMove(m); m = p.getMove())
                if (isLegalMove(p, m)) legal.push_back(m);
            if (legal.empty()) break;

            root.start();
            rootKey = orgPosition.hashKey;
            const auto before = snapshot(orgContext);
            root.deepen(6);
            EXPECT_EQ(contextDiff(*before, *snapshot(orgContext)), "") << "ply " << ply;
            EXPECT_TRUE(savePoolFree());
            EXPECT_NE(std::find(legal.begin(), legal.end(), root.line[0]), legal.end())
                << "ply " << ply << ": " << text(p, root.line[0]);
            EXPECT_TRUE(tableInvariant(rootKey, true)) << "ply " << ply;
            root.end();

            // Mostly random moves, now and then the engine's own.
            Move next = legal[random() % legal.size()];
            if (random() % 4 == 0 && !isEmptyMove(root.line[0])) next = root.line[0];
            char t[6];
            moveText(p, next, t);
            ASSERT_TRUE(playGameMove(t)) << t;
        }
    }
}

// --- Determinism ---

TEST_F(Search, SameSearchTwiceGivesSameNodesAndLine) {
    for (const char* fen : kMiddlegames) {
        SCOPED_TRACE(fen);
        uint64_t nodes[2];
        int scores[2];
        std::vector<Move> lines[2];
        for (int run = 0; run < 2; ++run) {
            hashTab.clear();
            setUp(fen);
            scores[run] = search(8);
            nodes[run] = orgContext.nodes;
            for (Move m : root.line) {
                if (isEmptyMove(m)) break;
                lines[run].push_back(m);
            }
        }
        EXPECT_EQ(nodes[0], nodes[1]);
        EXPECT_EQ(scores[0], scores[1]);
        EXPECT_EQ(lines[0], lines[1]);
        EXPECT_FALSE(lines[0].empty());
    }
}

// --- Tablebase values through the probe hook ---

struct FakeTablebase {
    static inline int distance = 0;
    static inline int found = 1;
    static inline int calls = 0;
    static inline std::vector<int> epArgs;
    static inline std::vector<int> sides;
    static int probe(Context* ctx, int side, int ep, int* out) {
        EXPECT_EQ(ctx, &orgContext);
        ++calls;
        epArgs.push_back(ep);
        sides.push_back(side);
        *out = distance;
        return found;
    }
    static void reset(int d, int f = 1) {
        distance = d;
        found = f;
        calls = 0;
        epArgs.clear();
        sides.clear();
    }
};

// A distance d from the child's side gives the child 1 - 2d - matedScore when it wins,
// matedScore - 2d - 2 when it loses, 0 for a draw; every root move probes, so the root scores the
// value of its children. matedScore is the node's: -9998 at the root, -9990 eight plies down.
TEST_F(Search, TablebaseDistanceBecomesScore) {
    const struct {
        int distance;
        int matedScore;
        int expected;  // the node's score, the negated child value
    } cases[] = {
        {3, -9990, -9985},  // the child wins in 3: 1 - 6 + 9990
        {-2, -9990, 9988},  // the child loses: -9990 + 4 - 2 = -9988
        {0, -9990, 0},
        {-5, -9998, 9990},  // the root mates
        {1, -9998, -9997},
        {4001, -9998, 0},  // no table holds such a distance: no value, the search goes on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.distance);
        setUp("8/8/4k3/8/8/3K4/4P3/8 w - - 0 1");
        maxPieceInTableBases = 5;
        FakeTablebase::reset(c.distance);
        probeBoard.store(&FakeTablebase::probe);
        root.start();
        actualMoves = 0;  // no root report
        orgPosition.matedScore = c.matedScore;
        int score = orgPosition.minMax(9, 9999, -9999, root.killers, root.line, &root.excluded[0]);
        if (c.distance <= 4000)
            EXPECT_EQ(score, c.expected);
        else
            EXPECT_LT(std::abs(score), 9000);
        // Every legal root move is probed, the king's seven and the pawn's two (a fail high
        // at the narrowed beta probes its move again); nothing deeper.
        EXPECT_GE(FakeTablebase::calls, 9);
        for (int s : FakeTablebase::sides) EXPECT_EQ(s, black);
        root.end();
        probeBoard.store(nullptr);
    }
}

// Children of depth below 8 are not probed; a failed probe is no value; too many pieces, no probe.
TEST_F(Search, TablebaseProbedOnlyDeepAndWithFewPieces) {
    setUp("8/8/4k3/8/8/3K4/4P3/8 w - - 0 1");
    probeBoard.store(&FakeTablebase::probe);
    maxPieceInTableBases = 5;
    FakeTablebase::reset(3);
    root.start();
    actualMoves = 0;
    orgPosition.minMax(8, 9999, -9999, root.killers, root.line, &root.excluded[0]);
    EXPECT_EQ(FakeTablebase::calls, 0);
    root.end();

    FakeTablebase::reset(3, 0);
    root.start();
    actualMoves = 0;
    const int score =
        orgPosition.minMax(9, 9999, -9999, root.killers, root.line, &root.excluded[0]);
    EXPECT_GT(FakeTablebase::calls, 0);
    EXPECT_GT(score, -9000);
    root.end();

    maxPieceInTableBases = 2;
    FakeTablebase::reset(3);
    root.start();
    actualMoves = 0;
    orgPosition.minMax(9, 9999, -9999, root.killers, root.line, &root.excluded[0]);
    EXPECT_EQ(FakeTablebase::calls, 0);
    root.end();
}

// The e.p. argument is the child's e.p. square only when a pawn of the child's side can take.
TEST_F(Search, TablebaseEnPassantArgument) {
    const struct {
        const char* fen;
        int expectedEp;  // of the double step's child; 0 for every other child
    } cases[] = {
        {"8/8/4k3/8/3p4/8/4P3/4K3 w - - 0 1", 0x24},  // e2e4, the d4 pawn takes on e3
        {"8/8/4k3/8/8/8/4P3/4K3 w - - 0 1", 0},       // nobody takes
        {"4k3/3p4/8/4P3/8/8/8/4K3 b - - 0 1", 0x53},  // d7d5, e5 takes on d6
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fen);
        setUp(c.fen);
        probeBoard.store(&FakeTablebase::probe);
        maxPieceInTableBases = 5;
        FakeTablebase::reset(0);
        root.start();
        actualMoves = 0;
        orgPosition.minMax(9, 9999, -9999, root.killers, root.line, &root.excluded[0]);
        int nonZero = 0;
        for (int e : FakeTablebase::epArgs) {
            if (e == 0) continue;
            ++nonZero;
            EXPECT_EQ(e, c.expectedEp);
        }
        EXPECT_EQ(nonZero, c.expectedEp != 0 ? 1 : 0);
        root.end();
    }
}

// --- The table rules of a node below the root ---

TEST_F(Search, NodeUsesTableEntriesByTheirRules) {
    const Move someMove = makeMove(square("e7"), square("e5"));
    const struct {
        const char* name;
        int depthByte;
        int flags;
        int score;
        int nodeFlags;
        int beta, alpha;
        int expected;  // the node's result when it cuts; 9999 = no cut expected
    } cases[] = {
        {"exact entry deep enough", 10, boundExact, 123, 0, 9999, -9999, 123},
        {"exact entry too shallow", 9, boundExact, 123, 0, 9999, -9999, 9999},
        {"upper bound below beta in a scout node, any depth", 1, boundUpper, -50, sfScout, -20, -21,
         -21},
        {"upper bound in an open node lowers beta only", 10, boundUpper, -50, 0, 9999, -9999, 9999},
        {"upper bound that meets alpha", 10, boundUpper, -50, 0, 9999, -50, -50},
        {"lower bound at beta", 10, boundLower, 300, 0, 200, -9999, 300},
        {"on the path of this thread", 2, hashOnPath | 1, 77, 0, 9999, -9999, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hashTab.clear();
        setUp("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
        root.start();
        {
            ChildNode n("e2e4");
            plant(n.child.hashKey, c.depthByte, c.flags, c.score, someMove);
            const uint64_t nodes = orgContext.nodes;
            const int result = n.search(5, c.beta, c.alpha, c.nodeFlags);
            if (c.expected != 9999) {
                EXPECT_EQ(result, c.expected);
                EXPECT_EQ(orgContext.nodes, nodes);  // cut before any move
            } else {
                EXPECT_GT(orgContext.nodes, nodes);
            }
        }
        // The planted on-path mark is the test's own; everything else is released.
        if (!(c.flags & hashOnPath)) {
            EXPECT_TRUE(tableInvariant(orgPosition.hashKey, true));
        }
        root.end();
        hashTab.clear();
    }
}

// How a node below the root ends when its moves do not decide it: a null-move cut returns the
// null-move score as a lower bound with no move of its own; a node whose every move is pruned by
// futility keeps alpha (no stalemate); a captures-only node without a capture keeps alpha and
// stores nothing, and one that fails high stores a lower bound one depth step short.
TEST_F(Search, NodeEndingsWithoutADecidingMove) {
    constexpr int any = 9999;  // result not fixed, only its side of the window
    const struct {
        const char* name;
        const char* fen;
        const char* move;
        int depth, beta, alpha, flags;
        int result;     // the exact result, or any
        bool failHigh;  // the result reaches beta
        int depthByte;  // stored depth byte; 0 = nothing stored
        int bounds;     // stored bound bits
        bool moveless;  // the node names no move in its line
    } cases[] = {
        {"null-move cut", "q3k3/r7/8/8/8/8/8/4K2R w - - 0 1", "h1h2", 6, 0, -1, 0, any, true, 12,
         boundLower, true},
        {"every move pruned", "k7/8/8/8/8/8/8/7K w - - 0 1", "h1g1", 2, 501, 500, 0, 500, false, 4,
         boundUpper, true},
        {"captures only, none there", "4k3/8/8/8/8/8/8/R3K3 w - - 0 1", "a1a2", 4, 50, -50,
         sfCapturesOnly, -50, false, 0, 0, true},
        {"captures only, failing high", "r3k3/8/8/8/8/8/8/1R2K3 w - - 0 1", "b1a1", 4, 50, -50,
         sfCapturesOnly, any, true, 7, boundLower, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hashTab.clear();
        setUp(c.fen);
        root.start();
        {
            ChildNode n(c.move);
            const int result = n.search(c.depth, c.beta, c.alpha, c.flags);
            if (c.result != any) {
                EXPECT_EQ(result, c.result);
            }
            EXPECT_EQ(result >= c.beta, c.failHigh) << result;
            EXPECT_EQ(isEmptyMove(n.line[0]), c.moveless) << text(n.child, n.line[0]);
            const HashEntry* e = hashTab.find(n.child.hashKey);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->loadDepth(), c.depthByte);
            if (c.depthByte != 0) {
                EXPECT_EQ(e->loadFlags() & boundExact, c.bounds);
                EXPECT_EQ(e->loadScore(), result);
            }
        }
        EXPECT_TRUE(tableInvariant(orgPosition.hashKey, true));
        root.end();
    }
}

// A game position repeated below the root scores 0 at any depth, before any move is made.
TEST_F(Search, RepeatedGamePositionScoresZero) {
    setUp("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
          {"g1f3", "g8f6", "f3g1", "f6g8"});
    for (int depth = 2; depth <= 9; ++depth) {
        SCOPED_TRACE(depth);
        root.start();
        {
            ChildNode n("g1f3");  // the position after the first game move
            const uint64_t nodes = orgContext.nodes;
            EXPECT_EQ(n.search(depth, 9999, -9999), 0);
            EXPECT_EQ(orgContext.nodes, nodes);
        }
        {
            ChildNode n("b1c3");  // new
            const uint64_t nodes = orgContext.nodes;
            n.search(depth, 9999, -9999);
            EXPECT_GT(orgContext.nodes, nodes);
        }
        EXPECT_TRUE(tableInvariant(orgPosition.hashKey, true));
        root.end();
    }
}

// A move read from the table is used only when the generator could make it here. A move that
// does not fit makes the node drop the entry: its exact score is not used and nothing of it is
// overwritten. Each case plants an exact entry for the child of one white move, Black to move.
TEST_F(Search, HashMoveThatDoesNotFitDropsTheEntry) {
    const auto mv = [](const char* from, const char* to) {
        return makeMove(square(from), square(to));
    };
    const auto code = [](const char* from, int byte) {
        return static_cast<Move>(square(from) | (byte << 8));
    };
    // After 1.e4 d5 2.e5 f5 3.Nc3.
    const char* const opening = "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3";
    const char* const castles = "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1";
    const char* const promotes = "8/8/8/8/8/8/p7/4K2k w - - 0 1";
    const char* const passant = "4k3/8/8/8/3p4/8/4P3/4K3 w - - 0 1";
    const struct {
        const char* name;
        const char* fen;
        const char* whiteMove;
        Move move;
        bool fits;
    } cases[] = {
        {"a quiet move", opening, "b1c3", mv("g8", "f6"), true},
        {"a double step", opening, "b1c3", mv("a7", "a5"), true},
        {"onto an own piece", opening, "b1c3", mv("d8", "d5"), false},
        {"a white piece", opening, "b1c3", mv("e5", "e6"), false},
        {"from an empty square", opening, "b1c3", mv("e4", "e3"), false},
        {"a knight moving as a bishop", opening, "b1c3", mv("b8", "d6"), false},
        {"a bishop through a pawn", opening, "b1c3", mv("c8", "h3"), false},
        {"a pawn onto an empty diagonal", opening, "b1c3", mv("a7", "b6"), false},
        {"a double step onto a piece", opening, "b1c3", mv("e7", "e5"), false},
        {"castling through pieces", opening, "b1c3", mv("e8", "g8"), false},
        {"castling long through pieces", opening, "b1c3", mv("e8", "c8"), false},
        {"an under-promotion from the wrong rank", opening, "b1c3", code("g7", 0xF6), false},
        {"a white under-promotion code", opening, "b1c3", code("a7", 0x80), false},
        {"a to byte off the board", opening, "b1c3", code("g8", 0x78), false},
        {"a from byte off the board", opening, "b1c3", static_cast<Move>(0x7A | (0x55 << 8)),
         false},
        {"e.p. where none was given", opening, "b1c3", mv("f5", "e4"), false},
        {"castling short", castles, "a1b1", mv("e8", "g8"), true},
        {"castling long", castles, "a1b1", mv("e8", "c8"), true},
        {"castling with the right gone", castles, "e1d1", mv("e8", "g8"), true},
        {"castling into two files beyond", castles, "a1b1", mv("e8", "a8"), false},
        {"an under-promotion", promotes, "e1e2", code("a2", 0xF0), true},
        {"an under-promotion capture onto an empty square", promotes, "e1e2", code("a2", 0xE1),
         false},
        {"a white code for a black pawn", promotes, "e1e2", code("a2", 0xA0), false},
        {"an e.p. capture", passant, "e2e4", mv("d4", "e3"), true},
        {"an e.p. capture without the double step", passant, "e2e3", mv("d4", "c3"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hashTab.clear();
        setUp(c.fen);
        root.start();
        {
            ChildNode n(c.whiteMove);
            plant(n.child.hashKey, 40, boundExact, 1234, c.move);
            const int result = n.search(5, 9999, -9999);
            if (c.fits) {
                EXPECT_EQ(result, 1234);
            } else {
                EXPECT_NE(result, 1234);
                const HashEntry* e = hashTab.find(n.child.hashKey);
                ASSERT_NE(e, nullptr);
                EXPECT_EQ(e->loadMove(), c.move);
                EXPECT_EQ(e->loadScore(), 1234);
                EXPECT_EQ(e->loadDepth(), 40);
                EXPECT_EQ(e->loadFlags(), boundExact);
            }
        }
        EXPECT_TRUE(tableInvariant(orgPosition.hashKey, true));
        root.end();
    }
}

// A pawn threatens the rook in its corner and the king castles on that side: the rook leaves with
// the king, so the threat is parried. Kept as the child's first move, the pawn's capture landed on
// an empty square and broke the pawn counts (an always-on check ended the process).
TEST_F(Search, ThreatOnTheRookOfACastlingRegression) {
    for (const char* fen :
         {"r3k3/8/8/8/8/8/1p6/R3K2R w KQq - 0 1", "r3k2r/1P6/8/8/8/8/8/4K2R b Kkq - 0 1",
          "r3k2r/6P1/8/8/8/8/8/R3K3 b Qkq - 0 1"}) {
        SCOPED_TRACE(fen);
        setUp(fen);
        root.start();
        rootKey = orgPosition.hashKey;
        const auto before = snapshot(orgContext);
        root.deepen(11);
        EXPECT_EQ(contextDiff(*before, *snapshot(orgContext)), "");
        EXPECT_TRUE(tableInvariant(rootKey, true));
        root.end();
        EXPECT_TRUE(tableInvariant(rootKey, false));
    }
}

// A stop that lands after the internal deepening search has stored its result in the node's own
// entry: the node gives up, and the entry keeps that result whole. Its bound bits must stay those
// the result was stored with; the flags of before the claim would pair the new score with old
// bounds (none at all for a fresh slot, which later reads as a lower bound).
struct StopAfterStore {
    static inline uint64_t key = 0;
    static inline bool fired = false;
    static inline uint32_t word = 0;
    static inline int depth = 0;
    static inline Move move = noMove;
    static void routine() {
        if (fired) return;
        const HashEntry* e = hashTab.find(key);
        if (e == nullptr || e->loadDepth() == 0) return;
        fired = true;
        word = e->loadWord();
        depth = e->loadDepth();
        move = e->loadMove();
        moveCancelled.store(1);
    }
};

TEST_F(Search, StopAfterInternalSearchKeepsTheBoundsOfItsStore) {
    const struct {
        const char* fen;
        const char* move;
    } cases[] = {
        {kMiddlegames[0], "e1g1"},
        {kMiddlegames[1], "h2h3"},
        {kMiddlegames[2], "d8e8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fen);
        hashTab.clear();
        setUp(c.fen);
        root.start();
        {
            ChildNode n(c.move);
            StopAfterStore::key = n.child.hashKey;
            StopAfterStore::fired = false;
            intervalRoutine = &StopAfterStore::routine;
            // An open window: no null move, so the first store into the entry is the internal
            // deepening's own.
            n.search(10, 9999, -9999);
            intervalRoutine = nullptr;
            moveCancelled.store(0);
            ASSERT_TRUE(StopAfterStore::fired) << "no internal search stored the node's entry";
            const HashEntry* e = hashTab.find(n.child.hashKey);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->loadDepth(), StopAfterStore::depth);
            EXPECT_EQ(e->loadMove(), StopAfterStore::move);
            EXPECT_EQ(e->loadScore(), wordScore(StopAfterStore::word));
            EXPECT_NE(e->loadFlags() & boundExact, 0);
            EXPECT_EQ(e->loadFlags() & boundExact, wordFlags(StopAfterStore::word) & boundExact);
        }
        EXPECT_TRUE(tableInvariant(orgPosition.hashKey, true));
        root.end();
    }
}

}  // namespace
