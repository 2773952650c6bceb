// Searches through the consoles of both programs, as a chess interface runs them: every time
// control, pondering and analysis with their stop and ponderhit, the commands that come during a
// search, mates, positions without a move, the strength limit and several main lines. Every move
// the programs name is checked by this program's own move generator, every answer has a
// deadline, and the timed ones are measured.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "book_bytes.h"
#include "uci_session.h"

namespace qv {
namespace {

using test::Answer;
using test::Session;

constexpr const char* kMiddlegame =
    "position fen r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP1B1PPP/R2QKB1R w KQ - 0 8";
constexpr const char* kKiwipete =
    "position fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1";
constexpr const char* kStalemate = "position fen 7k/5Q2/6K1/8/8/8/8/8 b - - 0 1";
constexpr const char* kCheckmate = "position fen 7k/6Q1/6K1/8/8/8/8/8 b - - 0 1";

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> w;
    for (std::string s; in >> s;) w.push_back(s);
    return w;
}

// The best move (and its ponder move) is legal in the position, and so is every principal
// variation the search showed: each a line of legal moves from the position.
void expectLegalAnswer(const std::string& position, const Answer& a) {
    ASSERT_TRUE(a.got) << "no bestmove";
    const std::string best = test::bestOf(a.line);
    EXPECT_TRUE(test::isLegalText(position, best)) << a.line << " in " << position;
    const std::string ponder = test::ponderOf(a.line);
    if (!ponder.empty()) {
        EXPECT_TRUE(test::isLegalText(test::after(position, best), ponder)) << a.line;
    }
    for (const std::string& l : a.lines) {
        const size_t at = l.find(" pv ");
        if (l.rfind("info ", 0) != 0 || at == std::string::npos) continue;
        std::string p = position;
        for (const std::string& m : words(l.substr(at + 4))) {
            ASSERT_TRUE(test::isLegalText(p, m)) << l << " in " << position;
            p = test::after(p, m);
        }
    }
}

class SearchE2E : public ::testing::TestWithParam<int> {
protected:
    const test::UciProgram& program() const { return test::uciPrograms()[GetParam()]; }

    void SetUp() override { ASSERT_TRUE(session.start(program())); }
    void TearDown() override { EXPECT_EQ(session.quit(), 1); }

    Answer search(const std::string& position, const std::string& go, int timeoutMs = 30000) {
        session.send(position);
        return session.ask(go, "bestmove", timeoutMs);
    }

    Session session;
};

TEST_P(SearchE2E, FixedDepthSearchesEndWithALegalMoveAtThatDepth) {
    QV_NEEDS_SEARCH();
    const char* positions[] = {
        "position startpos",
        "position startpos moves e2e4 e7e5 g1f3 b8c6 f1b5 a7a6",
        kKiwipete,
        kMiddlegame,
        "position fen 8/P6k/8/8/8/8/1p5K/8 w - - 0 1",
        "position fen rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
        "position fen r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1",
        "position fen 4k3/8/8/8/8/8/4r3/4K3 w - - 0 1",
    };
    for (const char* p : positions) {
        SCOPED_TRACE(p);
        const Answer a = search(p, "go depth 6");
        expectLegalAnswer(p, a);
        EXPECT_EQ(test::deepestDepth(a.lines), 6);
    }
}

TEST_P(SearchE2E, MoveTimeAnswersInAboutThatTime) {
    QV_NEEDS_SEARCH();
    const Answer a = search(kMiddlegame, "go movetime 1000");
    expectLegalAnswer(kMiddlegame, a);
    EXPECT_GE(a.ms, 950);
    EXPECT_LE(a.ms, 2000);
}

// An infinite or ponder search answers only when stop or ponderhit comes: stop at once,
// ponderhit within the budget of the clock given, armed again from the ponderhit (at most its
// hard limit, two fifths of the clock; at once when the budget is used up and an iteration has
// completed).
TEST_P(SearchE2E, OpenEndedSearchesAnswerOnlyAfterStopOrPonderhit) {
    QV_NEEDS_SEARCH();
    struct Case {
        const char* go;
        int waitMs;  // before the command
        const char* command;
        int answerMs;  // the answer's deadline after it
    };
    const Case cases[] = {
        {"go infinite", 1500, "stop", 500},
        {"go ponder wtime 3000 btime 3000", 1000, "stop", 500},
        {"go ponder wtime 3000 btime 3000", 1000, "ponderhit", 1200 + 300},
        {"go ponder wtime 6000 btime 6000", 100, "ponderhit", 2400 + 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.go) + ", " + c.command);
        session.send(kMiddlegame);
        session.send(c.go);
        const Answer early = session.waitFor("bestmove", c.waitMs);
        EXPECT_FALSE(early.got) << early.line;
        const Answer a = session.ask(c.command, "bestmove", 10000);
        expectLegalAnswer(kMiddlegame, a);
        EXPECT_LE(a.ms, c.answerMs);
    }
}

// After ponderhit a ponder search obeys the clock it was given, however small. With less than a
// second on the clock (0 in whole seconds) it has no alarm to arm: a ponderhit that met an
// iteration whose root score had dropped (where the search may not stop) left it running to the
// end of that iteration, seconds after the clock ran out. The ponderhit is sent just after such a
// drop is shown, from depth 14 on, where an iteration takes seconds (in a position where the
// edition's search drops early), else after 12 s; with one second on the clock the ponderhit arms
// the alarm.
TEST_P(SearchE2E, PonderhitOnAClockOfASecondOrLessAnswersInTime) {
    QV_NEEDS_SEARCH();
    const std::string position =
        GetParam() == 0
            ? "position fen rnbqkb1r/1p2pppp/p2p1n2/8/3NP3/2N5/PPP2PPP/R1BQKB1R w KQkq - 0 6"
            : kKiwipete;
    session.send("setoption name Threads value 1");
    std::ostringstream figures;
    for (const int clockMs : {900, 1000}) {
        SCOPED_TRACE(clockMs);
        const std::string clock = std::to_string(clockMs);
        session.send("ucinewgame");
        session.send(position);
        session.send("go ponder wtime " + clock + " btime " + clock + " winc 100 binc 100");
        // The last score of each depth; a first score 18 below the last depth's, or a later one
        // below it, is a drop.
        std::map<int, int> last;
        bool dropped = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(12);
        while (!dropped && std::chrono::steady_clock::now() < end) {
            const Answer info = session.waitFor("info score cp ", 200);
            ASSERT_EQ(info.line.rfind("bestmove", 0), std::string::npos) << info.line;
            if (!info.got) continue;
            const std::vector<std::string> w = words(info.line);
            if (w.size() < 6 || w[4] != "depth") continue;
            const int score = std::stoi(w[3]);
            const int depth = std::stoi(w[5]);
            const bool first = last.count(depth) == 0;
            if (depth >= 14 && last.count(depth - 1) != 0) {
                const int before = last[depth - 1];
                dropped = first ? score <= before - 18 : score < before;
            }
            last[depth] = score;
        }
        const Answer a = session.ask("ponderhit", "bestmove", 30000);
        expectLegalAnswer(position, a);
        EXPECT_LE(a.ms, clockMs + 300) << (dropped ? "after a drop" : "no drop seen");
        figures << " " << clockMs << ": " << static_cast<int>(a.ms + 0.5)
                << (dropped ? " (after a drop)" : "");
    }
    std::cout << "answers after ponderhit, ms:" << figures.str() << "\n";
}

// The time a search takes stays below the clock the interface gave, however small.
TEST_P(SearchE2E, SmallClocksNeverOverrun) {
    QV_NEEDS_SEARCH();
    struct Case {
        const char* position;
        int clockMs;
        int incMs;
    };
    const Case cases[] = {
        {kMiddlegame, 50, 0},   {kMiddlegame, 300, 0},    {kKiwipete, 1000, 0},
        {kKiwipete, 1999, 0},   {kMiddlegame, 2500, 100}, {"position startpos", 800, 2000},
        {kMiddlegame, 4000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.position) + " clock " + std::to_string(c.clockMs));
        const std::string clock = std::to_string(c.clockMs), inc = std::to_string(c.incMs);
        const Answer a = search(
            c.position, "go wtime " + clock + " btime " + clock + " winc " + inc + " binc " + inc,
            c.clockMs + 5000);
        expectLegalAnswer(c.position, a);
        EXPECT_LT(a.ms, c.clockMs);
    }
}

// Under a second on the clock is no time left: the search ends after its depth-3 iteration, even
// when the table already knows the position deeply and every iteration up to that depth would end
// inside the first millisecond (the next one has no alarm to stop it). Regression: it went on to
// depth 9 or 12, and in games now and then ran for seconds with under a second on the clock.
TEST_P(SearchE2E, NoTimeLeftSearchesDepthThreeAfterADeepSearchOfThePosition) {
    QV_NEEDS_SEARCH();
    for (const char* position : {kMiddlegame, kKiwipete}) {
        SCOPED_TRACE(position);
        session.send("ucinewgame");
        expectLegalAnswer(position, search(position, "go depth 12"));
        const Answer a = search(position, "go wtime 900 btime 900 winc 100 binc 100", 5900);
        expectLegalAnswer(position, a);
        EXPECT_LT(a.ms, 900);
        int deepest = 0;
        for (const std::string& l : a.lines) {
            const std::vector<std::string> w = words(l);
            for (size_t i = 0; i + 1 < w.size(); ++i)
                if (w[i] == "depth") deepest = std::max(deepest, std::stoi(w[i + 1]));
        }
        EXPECT_EQ(deepest, 3);
    }
}

TEST_P(SearchE2E, CommandsDuringASearch) {
    QV_NEEDS_SEARCH();
    // isready during a timed search is answered after its best move.
    session.send(kMiddlegame);
    session.send("go movetime 1200");
    Answer a = session.ask("isready", "readyok", 10000);
    ASSERT_TRUE(a.got);
    ASSERT_GE(a.lines.size(), 2u);
    EXPECT_EQ(a.lines[a.lines.size() - 2].rfind("bestmove ", 0), 0u);
    EXPECT_GE(a.ms, 1000);

    // isready during an infinite search is answered at once; the search goes on until stop.
    session.send("go infinite");
    a = session.ask("isready", "readyok", 10000);
    ASSERT_TRUE(a.got);
    EXPECT_LE(a.ms, 500);
    for (const std::string& l : a.lines) EXPECT_EQ(l.rfind("bestmove", 0), std::string::npos);
    a = session.ask("stop", "bestmove", 5000);
    expectLegalAnswer(kMiddlegame, a);

    // ucinewgame stops the search and waits for its best move.
    session.send("go infinite");
    session.waitFor("bestmove", 300);
    session.send("ucinewgame");
    a = session.ask("isready", "readyok", 10000);
    ASSERT_TRUE(a.got);
    int bestmoves = 0;
    for (const std::string& l : a.lines) bestmoves += l.rfind("bestmove ", 0) == 0;
    EXPECT_EQ(bestmoves, 1);

    // A go during a ponder search: the ponder search answers, then the new one.
    session.send("go ponder wtime 60000 btime 60000");
    session.waitFor("bestmove", 300);
    a = session.ask("go depth 4", "bestmove", 10000);
    expectLegalAnswer(kMiddlegame, a);
    a = session.waitFor("bestmove", 30000);
    expectLegalAnswer(kMiddlegame, a);
}

// A stop ends every kind of search at once, on one thread or four, however far its depth: the
// answer is a legal move (the best line found so far, or before any line the best move the search
// knows), the engine is ready again at once, and a fixed depth shows lines of its own depth only.
// A fixed depth far beyond reach reported nothing for minutes, and its stop was held until its
// first line.
TEST_P(SearchE2E, StopEndsEverySearchAtOnce) {
    QV_NEEDS_SEARCH();
    struct Case {
        const char* position;
        const char* go;
        int waitMs;  // before the stop
    };
    const Case cases[] = {
        {"position startpos moves e2e4 e7e5", "go depth 40", 1000},
        {"position startpos moves e2e4 e7e5", "go depth 40", 0},
        {kMiddlegame, "go depth 40", 1500},
        {kKiwipete, "go depth 30", 300},
        {"position fen 8/5pk1/6p1/8/3R4/6P1/5PK1/3r4 w - - 0 1", "go depth 60", 700},
        {kMiddlegame, "go depth 24", 20},
        {"position startpos", "go movetime 60000", 500},
        {kKiwipete, "go wtime 600000 btime 600000", 0},
        {kMiddlegame, "go infinite", 800},
        {"position startpos moves e2e4 e7e5", "go ponder wtime 600000 btime 600000", 300},
    };
    std::ostringstream figures;
    for (const char* threads : {"1", "4"}) {
        session.send(std::string("setoption name Threads value ") + threads);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.position) + ", " + c.go + ", threads " + threads);
            session.send(c.position);
            session.send(c.go);
            const Answer early = session.waitFor("bestmove", c.waitMs);
            ASSERT_FALSE(early.got) << early.line;
            const Answer a = session.ask("stop", "bestmove", 5000);
            expectLegalAnswer(c.position, a);
            EXPECT_LE(a.ms, 1000);
            figures << " " << static_cast<int>(a.ms + 0.5);
            const Answer ready = session.ask("isready", "readyok", 2000);
            EXPECT_TRUE(ready.got);
            const std::string go = c.go;
            if (go.rfind("go depth ", 0) == 0) {
                // Lines of the depth asked for only.
                const std::string depth = " depth " + go.substr(9) + " ";
                std::vector<std::string> lines = early.lines;
                lines.insert(lines.end(), a.lines.begin(), a.lines.end());
                for (const std::string& l : lines) {
                    const size_t at = l.find(" depth ");
                    if (at != std::string::npos) {
                        EXPECT_EQ(l.find(depth), at) << l;
                    }
                }
            }
        }
    }
    std::cout << "stop latencies, ms:" << figures.str() << "\n";
}

// A fixed depth stopped before its first line answers with the best move its search knows by
// then, not with the first legal move. The queen on d4 is attacked by a pawn, and each of its
// captures, the first legal moves, loses it; the root's internal deepening finds a retreat soon
// after the root's threat search, while the first line of depth 20 comes only after seconds. The
// table knows nothing of the position.
TEST_P(SearchE2E, AStopBeforeAnyLineAnswersTheBestMoveTheSearchKnows) {
    QV_NEEDS_SEARCH();
    const std::string position =
        "position fen rnbqkbnr/p2ppppp/1p6/2p5/3Q4/8/PPP1PPPP/RNB1KBNR w KQkq - 0 4";
    const std::vector<std::string> losing = {"d4c5", "d4a7", "d4d7", "d4g7"};
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(std::string("threads ") + threads);
        session.send(std::string("setoption name Threads value ") + threads);
        session.send("ucinewgame");
        session.send(position);
        session.send("go depth 20");
        // Long enough for the slow sanitizer builds to get past the root's threat search, far
        // short of the first line (about 10 s on four threads in Release, more on one).
        const Answer early = session.waitFor("bestmove", 2000);
        ASSERT_FALSE(early.got) << early.line;
        const Answer a = session.ask("stop", "bestmove", 5000);
        expectLegalAnswer(position, a);
        EXPECT_LE(a.ms, 1000);
        // No line came: the answer is the search's own.
        for (const std::string& l : early.lines) EXPECT_EQ(l.find(" pv "), std::string::npos) << l;
        for (const std::string& l : a.lines) EXPECT_EQ(l.find(" pv "), std::string::npos) << l;
        const std::string best = test::bestOf(a.line);
        EXPECT_EQ(best.substr(0, 2), "d4") << a.line;
        for (const std::string& m : losing) EXPECT_NE(best, m) << a.line;
    }
}

// quit during a search of any kind ends the program at once.
TEST_P(SearchE2E, QuitDuringASearchEndsAtOnce) {
    QV_NEEDS_SEARCH();
    for (const char* go : {"go movetime 20000", "go depth 40", "go infinite"}) {
        for (const char* threads : {"1", "4"}) {
            SCOPED_TRACE(std::string(go) + ", threads " + threads);
            session.send(std::string("setoption name Threads value ") + threads);
            session.send(kMiddlegame);
            session.send(go);
            session.waitFor("bestmove", 300);
            const auto begin = std::chrono::steady_clock::now();
            EXPECT_EQ(session.quit(3000), 1);
            EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
            ASSERT_TRUE(session.start(program()));  // for the next case and TearDown
        }
    }
}

// A ponderhit reaches only a search started with ponder. During an analysis it leaves the search
// open-ended: isready is answered at once and the search goes on until stop (it used to turn the
// analysis into a timed search that isready then waited for). During a timed search it changes
// nothing: a move time ends at its time, not at the ponderhit.
TEST_P(SearchE2E, PonderhitDuringASearchNotStartedWithPonderChangesNothing) {
    QV_NEEDS_SEARCH();
    session.send(kMiddlegame);
    session.send("go infinite");
    EXPECT_FALSE(session.waitFor("bestmove", 500).got);
    session.send("ponderhit");
    Answer a = session.ask("isready", "readyok", 1000);
    ASSERT_TRUE(a.got);
    for (const std::string& l : a.lines) EXPECT_EQ(l.rfind("bestmove", 0), std::string::npos);
    EXPECT_FALSE(session.waitFor("bestmove", 1500).got);
    a = session.ask("stop", "bestmove", 2000);
    expectLegalAnswer(kMiddlegame, a);
    EXPECT_LE(a.ms, 1000);

    session.send(kMiddlegame);
    session.send("go movetime 3000");
    EXPECT_FALSE(session.waitFor("bestmove", 1800).got);
    a = session.ask("ponderhit", "bestmove", 5000);
    expectLegalAnswer(kMiddlegame, a);
    EXPECT_GE(a.ms, 900);  // at the move time, 1.2 s after the ponderhit
}

// Mates are shown in moves, for either side; the mating move mates.
TEST_P(SearchE2E, MatesAreShownInMoves) {
    QV_NEEDS_SEARCH();
    struct Case {
        const char* position;
        const char* score;
        bool mates;  // the best move mates
    };
    const Case cases[] = {
        {"position fen 6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1", "score mate 1", true},
        {"position fen r5k1/8/8/8/8/8/5PPP/6K1 b - - 0 1", "score mate 1", true},
        {"position fen k7/8/1K6/8/8/8/8/7R w - - 0 1", "score mate 1", true},
        // The only move allows the mate.
        {"position fen 3r4/8/8/8/8/P7/P1k5/K7 w - - 0 1", "score mate -1", false},
        {"position fen k7/p1K5/p7/8/8/8/8/4R3 b - - 0 1", "score mate -1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        const Answer a = search(c.position, "go depth 6");
        expectLegalAnswer(c.position, a);
        std::string last;
        for (const std::string& l : a.lines)
            if (l.rfind("info score ", 0) == 0) last = l;
        EXPECT_EQ(last.rfind(std::string("info ") + c.score + " ", 0), 0u) << last;
        if (c.mates) {
            const std::string played = test::after(c.position, test::bestOf(a.line));
            EXPECT_EQ(test::legalMovesOf(played), 0) << a.line;
        }
    }
}

// Without a legal move every kind of search answers "bestmove 0000", and shows no line.
TEST_P(SearchE2E, PositionsWithoutAMoveAnswer0000) {
    struct Case {
        const char* go;
        const char* then;  // the command that ends it, or none
    };
    const Case cases[] = {
        {"go depth 5", nullptr},
        {"go movetime 300", nullptr},
        {"go wtime 1000 btime 1000", nullptr},
        {"go infinite", "stop"},
        {"go ponder wtime 1000 btime 1000", "ponderhit"},
        {"go ponder wtime 1000 btime 1000", "stop"},
    };
    for (const char* position : {kStalemate, kCheckmate}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(position) + ", " + c.go);
            session.send(position);
            Answer a;
            if (c.then) {
                session.send(c.go);
                EXPECT_FALSE(session.waitFor("bestmove", 300).got);
                a = session.ask(c.then, "bestmove", 3000);
            } else {
                a = session.ask(c.go, "bestmove", 5000);
            }
            ASSERT_TRUE(a.got);
            EXPECT_EQ(a.line, "bestmove 0000");
            for (const std::string& l : a.lines) EXPECT_EQ(l.find(" pv "), std::string::npos) << l;
        }
    }
}

// After a search of a root without a legal move, the book's answer to the next search shows no
// line: it showed the single-line report as if one line had been searched.
TEST_P(SearchE2E, BookAnswerAfterARootWithoutAMoveShowsNoLine) {
    const std::string book =
        (std::filesystem::temp_directory_path() /
         ("quenvar-nomove-" + std::to_string(getpid()) + "-" + std::to_string(GetParam()) + ".bin"))
            .string();
    {
        const test::Bytes bytes = test::bookBytes({{0x8A728BF864136298ull, 0x3414, 1000}});
        std::ofstream out(book, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    Session s;
    test::UciProcess& p = s.process();
    ASSERT_TRUE(p.start(program().path));
    p.send("setoption name Book_file value " + book);
    ASSERT_TRUE(s.ask("isready", "readyok", 30000).got);
    s.send(kStalemate);
    Answer a = s.ask("go depth 3", "bestmove", 10000);
    EXPECT_EQ(a.lines, std::vector<std::string>{"bestmove 0000"});
    s.send("position startpos");
    a = s.ask("go wtime 60000 btime 60000", "bestmove", 10000);
    EXPECT_EQ(a.lines, std::vector<std::string>{"bestmove e2e4"});
    // The next search counts its lines again, and the book's answer shows its report.
    s.send("position startpos moves e2e4");
    a = s.ask("go depth 2", "bestmove", 10000);
    EXPECT_GT(test::deepestDepth(a.lines), 0);
    s.send("position startpos");
    a = s.ask("go wtime 60000 btime 60000", "bestmove", 10000);
    EXPECT_EQ(a.lines.size(), 2u);
    EXPECT_EQ(a.line, "bestmove e2e4");
    EXPECT_EQ(s.quit(), 1);
    std::filesystem::remove(book);
    std::filesystem::remove(book + ".lrn");
}

// With the strength limit at 1500 no iteration goes beyond depth 3; without it the same search
// goes deeper.
TEST_P(SearchE2E, StrengthLimitCapsTheDepth) {
    QV_NEEDS_SEARCH();
    session.send("setoption name UCI_LimitStrength value true");
    session.send("setoption name UCI_ELO value 1500");
    Answer a = search(kMiddlegame, "go movetime 1000");
    expectLegalAnswer(kMiddlegame, a);
    EXPECT_GE(test::deepestDepth(a.lines), 1);
    EXPECT_LE(test::deepestDepth(a.lines), 3);
    session.send("setoption name UCI_LimitStrength value false");
    a = search(kMiddlegame, "go movetime 1000");
    EXPECT_GT(test::deepestDepth(a.lines), 3);
}

TEST_P(SearchE2E, SeveralMainLinesComeAsOneBlockPerIteration) {
    QV_NEEDS_SEARCH();
    session.send("setoption name MultiPV value 3");
    const Answer a = search(kMiddlegame, "go depth 6");
    expectLegalAnswer(kMiddlegame, a);
    // Every block: a depth line, then the lines numbered 1, 2, 3 with distinct first moves.
    std::vector<std::string> lastBlock;
    for (size_t i = 0; i < a.lines.size(); ++i) {
        if (a.lines[i].rfind("info depth ", 0) != 0 ||
            a.lines[i].find(" time ") == std::string::npos)
            continue;
        ASSERT_LT(i + 3, a.lines.size());
        std::vector<std::string> firsts;
        for (int k = 1; k <= 3; ++k) {
            const std::string& l = a.lines[i + k];
            EXPECT_NE(l.find(" multipv " + std::to_string(k) + " pv "), std::string::npos) << l;
            firsts.push_back(words(l.substr(l.find(" pv ") + 4)).at(0));
        }
        EXPECT_NE(firsts[0], firsts[1]);
        EXPECT_NE(firsts[1], firsts[2]);
        EXPECT_NE(firsts[0], firsts[2]);
        lastBlock = firsts;
    }
    ASSERT_FALSE(lastBlock.empty());
    EXPECT_EQ(test::bestOf(a.line), lastBlock[0]);
}

// Commands before the engine thread exists: go only writes the "Wait error" line and is never
// run later; stop starts the engine quietly.
TEST_P(SearchE2E, GoOrStopAsTheFirstCommand) {
    test::UciProcess child;
    ASSERT_TRUE(child.start(program().path));
    ASSERT_TRUE(child.send("go depth 3"));
    std::string line;
    ASSERT_TRUE(child.readLine(&line, 5000));
    EXPECT_EQ(line, program().banner);
    ASSERT_TRUE(child.readLine(&line, 5000));
    EXPECT_EQ(line, "info string Error (Wait error): ");
    ASSERT_TRUE(child.send("setoption name OwnBook value false"));
    ASSERT_TRUE(child.send("position fen 4k3/8/8/8/8/8/4r3/4K3 w - - 0 1"));
    ASSERT_TRUE(child.send("go depth 3"));
    ASSERT_TRUE(child.waitForLine("bestmove", 10000, &line));
    EXPECT_EQ(line.rfind("bestmove e1", 0), 0u) << line;  // the king is the only piece
    EXPECT_FALSE(child.waitForLine("bestmove", 500));
    EXPECT_EQ(child.finish(), 1);

    test::UciProcess other;
    ASSERT_TRUE(other.start(program().path));
    ASSERT_TRUE(other.send("setoption name OwnBook value false"));
    ASSERT_TRUE(other.send("stop"));
    ASSERT_TRUE(other.send("isready"));
    ASSERT_TRUE(other.readLine(&line, 10000));
    EXPECT_EQ(line, program().banner);
    ASSERT_TRUE(other.readLine(&line, 10000));
    EXPECT_EQ(line, "readyok");
    EXPECT_EQ(other.finish(), 1);
    EXPECT_EQ(other.lines().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Programs, SearchE2E, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == 0 ? "quenvar" : "tavrel");
                         });

}  // namespace
}  // namespace qv
