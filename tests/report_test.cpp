// The search reports in-process: the engine's callbacks called directly, as a search would call
// them, on positions set up through the console, with every line they write captured.
#include "report.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "enginethread.h"
#include "frontend_fixture.h"
#include "movetext.h"
#include "options.h"
#include "uci.h"

namespace qv {
namespace {

using test::console;
using test::FrontEnd;
using test::linesOf;
using test::moveOf;

constexpr const char* kStart = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// The reports read their figures from globals, so the fixture gives these known values before each
// test and the tests change just the ones they are about.
class ReportTest : public FrontEnd {
protected:
    void SetUp() override {
        FrontEnd::SetUp();
        setUp(kStart);
        kBest = 1;
        // With this count, 500 ms come out as 2000 nodes per second and 100 ms as 10000, the
        // figures in the expected lines.
        nodesReported = 1000;
        tablebaseHits = 0;
        eParms.contempt = 0;
    }
    // Both globals outlive the test, so a contempt or a line count set here would otherwise carry
    // over to the next test in the process.
    void TearDown() override {
        eParms.contempt = 0;
        kBest = 1;
    }

    // The game set up from the text, taken as the root of a new search.
    void setUp(const std::string& fen) {
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_EQ(console("position fen " + fen), "") << fen;
        test::engineSettles();
        startEngine();
        // Taken last, once the new position is in place: reports are replayed on this copy, so an
        // older one would judge the moves against the previous position.
        takeRootCopy();
    }

    // A main-line report of the moves given, as the engine passes it: ended by noMove.
    static std::string report(int pvIndex, int depth, int score, long timeMs, int hashfull,
                              const std::vector<std::string>& moves) {
        std::vector<Move> line;
        for (const std::string& m : moves) line.push_back(moveOf(m));
        // The handler gets a bare pointer without a length, so this end mark is what stops it from
        // reading past the vector.
        line.push_back(noMove);
        ::testing::internal::CaptureStdout();
        // pvIndex counts from 0, while the text shows it from 1 as multipv.
        uciMainLineHandler(pvIndex, depth, score, timeMs, hashfull, line.data(), 0);
        return ::testing::internal::GetCapturedStdout();
    }

    static std::string currentMove(int depth, Move m, unsigned flags) {
        ::testing::internal::CaptureStdout();
        uciCurrentMoveHandler(depth, m, flags);
        return ::testing::internal::GetCapturedStdout();
    }

    // The line the handler has published for bestmove and ponder, read up to the first empty move.
    // A line of full length has no empty move to stop at, hence the test against pvLength ahead of
    // the load.
    static std::vector<Move> bestLine() {
        std::vector<Move> line;
        for (int i = 0; i < pvLength && !isEmptyMove(aheadAndLine[i].load()); ++i)
            line.push_back(aheadAndLine[i].load());
        return line;
    }
};

// Contempt is subtracted from an ordinary score other than 0: 35 with contempt 20 is shown as 15.
// From 9000 up or -9000 down the score is a mate and is not corrected. The distance to 9998 is
// counted in plies and halved, rounding up: 9995 is 3 plies away, so mate 2, and 9000 is 998 away,
// so mate 499.
TEST_F(ReportTest, ScoresAreShownCorrectedAndMatesInMoves) {
    struct Case {
        int score;
        int contempt;
        const char* shown;
        int corrected;  // what learning reads
    };
    const Case cases[] = {
        {35, 0, "cp 35", 35},
        {35, 20, "cp 15", 15},
        {-35, 20, "cp -55", -55},
        {0, 20, "cp 0", 0},
        {8999, 0, "cp 8999", 8999},
        {-8999, 0, "cp -8999", -8999},
        {9997, 0, "mate 1", 9997},
        {9998, 0, "mate 0", 9998},
        {9995, 20, "mate 2", 9995},
        {-9996, 0, "mate -1", -9996},
        {-9998, 0, "mate 0", -9998},
        {9000, 0, "mate 499", 9000},
        {-9000, 0, "mate -499", -9000},
        {9100, 20, "mate 449", 9100},
        // The correction can carry a score into a mate zone.
        {-8999, 20, "mate -490", -9019},
        {8999, -20, "mate 490", 9019},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.score);
        eParms.contempt = c.contempt;
        EXPECT_EQ(report(0, 5, c.score, 500, 12, {"e2e4", "e7e5"}),
                  std::string("info score ") + c.shown +
                      " depth 5 nodes 1000 nps 2000 tbhits 0 time 500 hashfull 12 pv  e2e4 e7e5\n");
        // Learning gets the corrected score even where the text shows a mate: -8999 with contempt
        // 20 is stored as -9019, which is 979 plies from -9998 and so shown as mate -490.
        EXPECT_EQ(mainLineScore.load(), c.corrected);
    }
}

TEST_F(ReportTest, FiguresKeepTheirWidthAndHashfullIsCapped) {
    struct Case {
        int64_t nodes;
        int64_t tbhits;
        long timeMs;
        int hashfull;
        const char* figures;
    };
    // The first row needs 64-bit arithmetic throughout: 123456789012 nodes in 3000 ms are
    // 41152263004 per second. A time of 0 gives 0 nodes per second instead of a division by zero,
    // and a hashfull above 1000 is shown as 1000.
    const Case cases[] = {
        {123456789012, 5000000000, 3000, 1500,
         "nodes 123456789012 nps 41152263004 tbhits 5000000000 time 3000 hashfull 1000"},
        {1000, 0, 0, 1000, "nodes 1000 nps 0 tbhits 0 time 0 hashfull 1000"},
        {0, 7, 4000000000L, 999, "nodes 0 nps 0 tbhits 7 time 4000000000 hashfull 999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.figures);
        nodesReported = c.nodes;
        tablebaseHits = c.tbhits;
        EXPECT_EQ(report(0, 9, 12, c.timeMs, c.hashfull, {"d2d4"}),
                  std::string("info score cp 12 depth 9 ") + c.figures + " pv  d2d4\n");
    }
}

// The text is replayed on the root copy: piece letters for the promotions, every special move, and
// a cut at the first move that is not legal there. The first two legal moves are what bestmove
// and ponder name.
TEST_F(ReportTest, LinesAreReplayedOnTheRootAndCutAtTheFirstIllegalMove) {
    // Four knight moves lead back to the starting position, so all 24 moves are legal and only the
    // length limit can cut the line. The loop below indexes this list up to pvLength, so it must
    // never be shorter than that.
    std::vector<std::string> shuffle;
    for (int i = 0; i < 6; ++i)
        for (const char* m : {"g1f3", "g8f6", "f3g1", "f6g8"}) shuffle.push_back(m);
    std::string nineteen;
    // Each move brings its own leading space, which is why two spaces follow pv in the written
    // line.
    for (int i = 0; i < pvLength; ++i) nineteen += " " + shuffle[i];

    struct Case {
        const char* name;
        const char* fen;
        std::vector<std::string> line;
        std::string text;  // after "pv"; empty: nothing is written
        // How many moves from the front of the line are expected to be published; 0 means that the
        // published line is empty as well.
        size_t legal;
    };
    // Later moves in a row prove the effect of earlier ones: a8b8 needs the piece promoted on a8,
    // f1f8 needs the rook that castling put on f1, and e7f6 needs the white pawn that arrived on
    // f6 en passant. A promotion given without a letter becomes a queen.
    const std::vector<Case> cases = {
        {"one move", kStart, {"e2e4"}, " e2e4", 1},
        {"three moves", kStart, {"e2e4", "e7e5", "g1f3"}, " e2e4 e7e5 g1f3", 3},
        {"a move of an empty square", kStart, {"e2e4", "e7e5", "e2e4", "b8c6"}, " e2e4 e7e5", 2},
        {"king moves and a capture",
         "4k3/8/8/8/8/8/4r3/4K3 w - - 0 1",
         {"e1e2", "e8e7", "e2d1"},
         " e1e2 e8e7 e2d1",
         3},
        {"a move into check", "4k3/8/8/8/8/8/4r3/4K3 w - - 0 1", {"e1d2", "e8e7"}, "", 0},
        {"the same side twice", "4k3/8/8/8/8/8/4r3/4K3 w - - 0 1", {"e1d1", "d1c1"}, " e1d1", 1},
        {"the first move illegal", kStart, {"e2e5", "e7e5"}, "", 0},
        {"at most nineteen moves", kStart, shuffle, nineteen, pvLength},
        {"white promotions",
         "8/P6k/8/8/8/8/1p5K/8 w - - 0 1",
         {"a7a8", "b2b1=N", "a8b8"},
         " a7a8Q b2b1N a8b8",
         3},
        {"black promotions",
         "8/P6k/8/8/8/8/1p5K/8 b - - 0 1",
         {"b2b1", "a7a8=R", "b1b8"},
         " b2b1Q a7a8R b1b8",
         3},
        {"castling both ways",
         "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1",
         {"e1g1", "e8c8", "f1f8"},
         " e1g1 e8c8 f1f8",
         3},
        {"en passant",
         "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
         {"e5f6", "e7f6"},
         " e5f6 e7f6",
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setUp(c.fen);
        const std::string out = report(0, 3, 20, 100, 0, c.line);
        // With no legal first move the whole line is left out, not just its moves.
        if (c.text.empty()) {
            EXPECT_EQ(out, "");
        } else {
            EXPECT_EQ(out,
                      "info score cp 20 depth 3 nodes 1000 nps 10000 tbhits 0 time 100 "
                      "hashfull 0 pv " +
                          c.text + "\n");
        }
        std::vector<Move> expected;
        for (size_t i = 0; i < c.legal; ++i) expected.push_back(moveOf(c.line[i]));
        // Compared as a whole, so moves left over from a longer line of an earlier case would
        // show.
        EXPECT_EQ(bestLine(), expected);
        // The replay leaves the root as it was: the same line shows the same text again.
        EXPECT_EQ(report(0, 3, 20, 100, 0, c.line), out);
    }
}

// Lines are held back until the one with index kBest - 1 arrives; then a header with the shared
// figures and all the lines go out together. Contempt 10 turns 40 into 30 and leaves the mate
// score alone.
TEST_F(ReportTest, MultiPVWritesEachIterationAsOneBlock) {
    kBest = 3;
    eParms.contempt = 10;
    nodesReported = 50000;
    EXPECT_EQ(report(0, 8, 40, 1000, 7, {"e2e4", "e7e5"}), "");
    EXPECT_EQ(report(1, 8, 30, 1000, 7, {"d2d4"}), "");
    EXPECT_EQ(linesOf(report(2, 8, 9997, 1000, 2000, {"g1f3", "d7d5"})),
              (std::vector<std::string>{
                  "info depth 8 nodes 50000 nps 50000 tbhits 0 time 1000 hashfull 1000",
                  "info score cp 30 multipv 1 pv  e2e4 e7e5",
                  "info score cp 20 multipv 2 pv  d2d4",
                  "info score mate 1 multipv 3 pv  g1f3 d7d5",
              }));
    // Only the first principal variation names the best move and the learning score.
    EXPECT_EQ(bestLine(), (std::vector<Move>{moveOf("e2e4"), moveOf("e7e5")}));
    EXPECT_EQ(mainLineScore.load(), 30);

    // The next iteration: a line that was not searched again keeps its text.
    EXPECT_EQ(report(0, 9, 25, 2000, 7, {"d2d4"}), "");
    // Index 1 is skipped in this iteration, so its score and move from depth 8 appear again. The
    // header takes its figures from this last report: 50000 nodes in 2000 ms are 25000 per second.
    EXPECT_EQ(linesOf(report(2, 9, 5, 2000, 7, {"c2c4"})),
              (std::vector<std::string>{
                  "info depth 9 nodes 50000 nps 25000 tbhits 0 time 2000 hashfull 7",
                  "info score cp 15 multipv 1 pv  d2d4",
                  "info score cp 20 multipv 2 pv  d2d4",
                  "info score cp -5 multipv 3 pv  c2c4",
              }));
    // The new first line is shorter than the old one, so the reply e7e5 has to disappear with it,
    // or it would be offered as a ponder move.
    EXPECT_EQ(bestLine(), (std::vector<Move>{moveOf("d2d4")}));
    EXPECT_EQ(mainLineScore.load(), 15);
}

// After a search of a root without a legal move kBest is 0 until the next search sets it: the
// book answer that comes first shows no line, yet its move is the answer.
TEST_F(ReportTest, NoLineIsShownWhileKBestIsZero) {
    kBest = 0;
    EXPECT_EQ(report(0, 0, 0, 0, 0, {"e2e4"}), "");
    EXPECT_EQ(bestLine(), std::vector<Move>{moveOf("e2e4")});
    EXPECT_EQ(report(1, 0, 0, 0, 0, {"d2d4"}), "");
    // A null line is no report at all, and no report stops the search.
    kBest = 1;
    startEngine();
    ::testing::internal::CaptureStdout();
    uciMainLineHandler(0, 3, 0, 10, 0, nullptr, 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(bestLine().empty());
    EXPECT_NE(report(0, 3, 0, 10, 0, {"e2e4"}), "");
    EXPECT_EQ(moveCancelled.load(), 0);
}

TEST_F(ReportTest, CurrentMovesAreNumberedPerIteration) {
    setUp("r3k3/1P6/8/8/8/8/8/4K2R w K - 0 1");
    nodesReported = 777;
    // Marks a move that is being searched again and so must not be counted a second time.
    constexpr unsigned again = 0x80;
    // The piece letter sits in the second byte, clear of the low flag bits: 'Q' is 0x51 and
    // becomes 0x5100, or 0x5180 together with again.
    auto letter = [](char c) { return static_cast<unsigned>(c) << 8; };
    struct Step {
        int depth;
        Move m;
        unsigned flags;
        const char* line;
    };
    // The steps form one sequence and cannot be reordered, since each number depends on the moves
    // reported before it. An empty move writes the depth line and clears the count. A repeated
    // move shows the current count, not its own old number: b7b8 was third but is shown as 5 after
    // four more reports.
    const Step steps[] = {
        {12, noMove, 0, "info depth 12 nodes 777"},
        {12, moveOf("e1f1"), 0, "info currmove e1f1 currmovenumber 1"},
        {12, moveOf("h1h5"), 3, "info currmove h1h5 currmovenumber 2"},  // a worker's report
        {12, moveOf("h1h5"), again, "info currmove h1h5 currmovenumber 2"},
        // Special moves carry the letter of the piece that ends on the target square.
        {12, moveOf("b7b8"), letter('Q'), "info currmove b7b8Q currmovenumber 3"},
        {12, moveOf("b7a8=N"), letter('N'), "info currmove b7a8N currmovenumber 4"},
        {12, moveOf("e1g1"), letter('K'), "info currmove e1g1 currmovenumber 5"},
        {12, moveOf("b7b8"), again | letter('Q'), "info currmove b7b8Q currmovenumber 5"},
        // A move already counted starts the numbering again.
        {12, moveOf("e1f1"), 0, "info currmove e1f1 currmovenumber 1"},
        {12, moveOf("h1h5"), 0, "info currmove h1h5 currmovenumber 2"},
        {14, noMove, 0, "info depth 14 nodes 777"},
        {14, moveOf("h1h5"), 0, "info currmove h1h5 currmovenumber 1"},
        {14, moveOf("a2a1"), letter('q'), "info currmove a2a1Q currmovenumber 2"},  // Black's
    };
    for (const Step& s : steps)
        EXPECT_EQ(currentMove(s.depth, s.m, s.flags), std::string(s.line) + "\n") << s.line;
}

// Every root move of a position with the most legal moves there are is numbered.
TEST_F(ReportTest, EveryRootMoveOfTheRichestPositionIsNumbered) {
    // The count of legal moves is the point of this position, as the handler has to remember each
    // move to recognise a repetition.
    setUp("R6R/3Q4/1Q4Q1/4Q3/2Q4Q/Q4Q2/pp1Q4/kBNN1KB1 w - - 0 1");
    std::vector<Move> legal;
    Position root;
    root.copyState(rootCopy());
    generationRoot(root);
    // The generator also yields moves that leave the king in check, so each one is tested for
    // legality before it is kept.
    for (Move m = root.getMove(); !isEmptyMove(m); m = root.getMove())
        if (isLegalMoveOf(rootCopy(), m)) legal.push_back(m);
    ASSERT_EQ(legal.size(), 218u);
    ::testing::internal::CaptureStdout();
    // Clears the numbering, and its depth line becomes lines[0], so move number i is found at
    // lines[i].
    uciCurrentMoveHandler(10, noMove, 0);
    for (Move m : legal) uciCurrentMoveHandler(10, m, 0);
    // The first move must still be recognised after 217 others: it restarts the numbering at 1
    // instead of becoming number 219.
    uciCurrentMoveHandler(10, legal[0], 0);
    const std::vector<std::string> lines = linesOf(::testing::internal::GetCapturedStdout());
    ASSERT_EQ(lines.size(), 220u);
    for (size_t i = 1; i <= 218; ++i) {
        const std::string& line = lines[i];
        EXPECT_EQ(line.substr(line.rfind(' ') + 1), std::to_string(i)) << line;
    }
    EXPECT_EQ(lines[219].substr(lines[219].rfind(' ') + 1), "1");
}

// The clock is replaced by a counter the test moves by hand, which makes the one-second limit
// exact and independent of the machine.
TEST_F(ReportTest, ProgressLineAtMostOnceASecond) {
    // Static, because a lambda without captures, as the function pointer needs, can only reach a
    // variable of static storage.
    static std::atomic<int64_t> now{5000};
    int64_t (*const saved)() = clockMillis;
    clockMillis = [] { return now.load(); };
    // Both clocks start after the replacement, so they count from 5000 and not from the real time.
    tClock.start();
    Clock search;
    search.start();
    // The global now points to a local object, so the old pointer has to be put back before this
    // function ends.
    Clock* const savedSearch = thinkingClock.exchange(&search);
    std::atomic_ref<uint64_t>(orgContext.nodes).store(5000000);
    tablebaseHits = 3;
    // Capped in the same way as the report caps it, so a very full table does not break the
    // comparison.
    const int usage = hashTab.usage() < 1000 ? hashTab.usage() : 1000;

    struct Step {
        int64_t advance;
        bool writes;
    };
    // The running times are 999, 1000, 1000, 1999 and 2000 ms: a line is due at 1000 and next at
    // 2000, and a second call within the same millisecond writes nothing.
    const Step steps[] = {{999, false}, {1, true}, {0, false}, {999, false}, {1, true}};
    ::testing::internal::CaptureStdout();
    for (const Step& s : steps) {
        now += s.advance;
        uciIntervalRoutine();
    }
    const std::vector<std::string> lines = linesOf(::testing::internal::GetCapturedStdout());
    thinkingClock = savedSearch;
    clockMillis = saved;
    EXPECT_EQ(
        lines,
        (std::vector<std::string>{
            "info nodes 5000000 nps 5000000 tbhits 3 time 1000 hashfull " + std::to_string(usage),
            "info nodes 5000000 nps 2500000 tbhits 3 time 2000 hashfull " + std::to_string(usage),
        }));
    // The interval routine also refreshes the count that later main-line reports print; SetUp had
    // left it at 1000.
    EXPECT_EQ(nodesReported.load(), 5000000);
}

// The best-move line names only moves of the position: the line's move when it is legal, else
// the first legal move, else 0000; a ponder move only when it answers the move named.
TEST_F(ReportTest, BestMoveNamesOnlyLegalMoves) {
    struct Case {
        const char* name;
        const char* fen;
        const char* best;
        const char* ponder;
        const char* line;
    };
    const char* stalemate = "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1";
    const char* mated = "7k/6Q1/6K1/8/8/8/8/8 b - - 0 1";
    const char* promote = "8/P6k/8/8/8/8/1p5K/8 w - - 0 1";
    // The rows that expect a2a4 depend on the order of move generation, as that is the first legal
    // move found from the start position. When e2e5 is replaced, the ponder move e7e5 is dropped
    // too, although it would be legal after a2a4. After a1a8 the rook still covers d8, so e8d8 is
    // no answer to the check.
    const Case cases[] = {
        {"best and ponder", kStart, "e2e4", "e7e5", "bestmove e2e4 ponder e7e5"},
        {"no ponder move", kStart, "e2e4", "", "bestmove e2e4"},
        {"a ponder move of the wrong side", kStart, "e2e4", "d2d4", "bestmove e2e4"},
        {"no line", kStart, "", "", "bestmove a2a4"},
        {"an illegal best move", kStart, "e2e5", "e7e5", "bestmove a2a4"},
        {"promotions", promote, "a7a8", "b2b1=R", "bestmove a7a8Q ponder b2b1R"},
        {"a ponder move into check", "4k3/8/8/8/8/8/8/R3K3 w - - 0 1", "a1a8", "e8d8",
         "bestmove a1a8"},
        {"stalemate", stalemate, "", "", "bestmove 0000"},
        {"checkmate", mated, "h8g8", "", "bestmove 0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setUp(c.fen);
        char text[64];
        bestMoveText(text, sizeof text, moveOf(c.best), moveOf(c.ponder));
        EXPECT_STREQ(text, c.line);
    }
}

}  // namespace
}  // namespace qv
