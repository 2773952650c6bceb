// Input that an interface can send and that must never break the engine, through the consoles of
// both programs: position lines as long as any game, lines longer than any game, and every
// option value at its extremes followed by a search.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "uci.h"
#include "uci_session.h"

namespace qv {
namespace {

using test::Answer;
using test::Session;

class UciInput : public ::testing::TestWithParam<int> {
protected:
    const test::UciProgram& program() const { return test::uciPrograms()[GetParam()]; }
};

// The knights go out and back: after every four plies the start position stands again.
std::string knightShuffle(int plies) {
    static const char* const cycle[4] = {"g1f3", "g8f6", "f3g1", "f6g8"};
    std::string moves;
    for (int i = 0; i < plies; ++i) moves += std::string(" ") + cycle[i % 4];
    return moves;
}

// An interface sends the whole game with every position command. Past 509 plies the game's
// line used to lose its last moves, and the engine answered for the wrong side.
TEST_P(UciInput, LongGameLineIsReadWhole) {
    QV_NEEDS_SEARCH();
    struct Case {
        int plies;
        const char* reached;  // the position those plies reach, written short
    };
    const Case cases[] = {
        {510, "position startpos moves g1f3 g8f6"},
        {600, "position startpos"},
        {12001, "position startpos moves g1f3"},
    };
    Session s;
    ASSERT_TRUE(s.start(program()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plies);
        s.send("position startpos moves" + knightShuffle(c.plies));
        const Answer a = s.ask("go movetime 300", "bestmove", 10000);
        ASSERT_TRUE(a.got);
        for (const std::string& l : a.lines) EXPECT_EQ(l.find("Error"), std::string::npos) << l;
        EXPECT_TRUE(test::isLegalText(c.reached, test::bestOf(a.line))) << a.line;
    }
    EXPECT_EQ(s.quit(), 1);
}

// A line longer than the limit is refused as a whole, with one error line; no piece of it is
// read as a command of its own, however it would be cut.
TEST_P(UciInput, OverLongLineIsRefusedWhole) {
    std::string line = "position startpos moves";
    while (line.size() <= static_cast<size_t>(maxLineChars)) {
        // Commands at every offset a cut of a few kilobytes could make.
        line += std::string(3999 - line.size() % 4000, ' ') + "isready quit";
    }
    test::UciProcess p;
    ASSERT_TRUE(p.start(program().path));
    ASSERT_TRUE(p.send("setoption name OwnBook value false"));
    ASSERT_TRUE(p.send(line, 10000));
    ASSERT_TRUE(p.send("position startpos moves e2e4"));
    ASSERT_TRUE(p.send("isready"));
    ASSERT_TRUE(p.waitForLine("readyok", 30000));
    ASSERT_TRUE(p.send("quit"));
    EXPECT_EQ(p.finish(), 1);
    const std::vector<std::string> expected = {
        program().banner,
        "info string Error (line too long): " + line.substr(0, refusedLineShown) + "...",
        "readyok",
    };
    EXPECT_EQ(p.lines(), expected);
}

// Every spin and string option at the extremes a console can send (the 32-bit limits and one
// beyond, 0, negative, text, empty, text longer than a value is kept), each followed by a short
// search: the engine answers a legal move, never a mate that is not there, and the sanitizer
// build finds no overflow. The option goes back to its default after its row.
TEST_P(UciInput, OptionExtremesLeaveTheSearchSound) {
    QV_NEEDS_SEARCH();
    const std::vector<std::string> values = {
        "2147483647",
        "2147483648",
        "-2147483648",
        "-2147483649",
        "99999999999999999999",
        "0",
        "-1",
        "abc",
        "",
        std::string(600, '9'),
        "12 34",
        std::string(600, 'x'),
    };
    struct Row {
        const char* option;
        const char* restore;
        std::vector<std::string> only;  // the values tried, when not all of them
    };
    const Row rows[] = {
        // Each large Hash value asks for the largest table: one of them is enough here.
        {"Hash", "16", {"2147483647", "0", "-1", "abc", ""}},
        {"Book_selectivity", "15", {}},
        {"MultiPV", "1", {}},
        {"Contempt", "0", {}},
        {"NalimovCache", "32", {}},
        {"UCI_ELO", "3000", {}},
        {"Threads", "1", {}},
        {"Book_file", "quenvar13_portable.bin", {}},
        {"NalimovPath", "/Library/Tbs", {}},
        {"UCI_EngineAbout", "", {}},
    };
    const std::string position = "position startpos moves e2e4 e7e5";
    Session s;
    ASSERT_TRUE(s.start(program(), {"setoption name Threads value 1",
                                    "setoption name UCI_LimitStrength value true"}));
    for (const Row& row : rows) {
        for (const std::string& v : row.only.empty() ? values : row.only) {
            SCOPED_TRACE(std::string(row.option) + " = " + v.substr(0, 20));
            // The book is asked at every go while it is on; a file that is no book turns it off.
            s.send("setoption name OwnBook value true");
            s.send("setoption name " + std::string(row.option) + " value " + v);
            s.send(position);
            const Answer a = s.ask("go depth 3", "bestmove", 30000);
            ASSERT_TRUE(a.got);
            EXPECT_TRUE(test::isLegalText(position, test::bestOf(a.line))) << a.line;
            for (const std::string& l : a.lines) {
                EXPECT_EQ(l.find(" mate "), std::string::npos) << l;
                EXPECT_EQ(l.find("Assert"), std::string::npos) << l;
                // The main line of a level position (MultiPV's further lines may be worse).
                const std::string cp = "info score cp ";
                if (l.rfind(cp, 0) == 0 && l.find(" multipv ") == std::string::npos) {
                    EXPECT_LT(std::abs(std::atoi(l.c_str() + cp.size())), 300) << l;
                }
            }
        }
        s.send("setoption name " + std::string(row.option) + " value " + row.restore);
    }
    EXPECT_TRUE(s.ask("isready", "readyok", 30000).got);
    EXPECT_EQ(s.quit(), 1);
    EXPECT_EQ(s.process().errors(), "");
}

// The largest Contempt, then the smallest, then none, in one process: the scores shown after
// 1.e4 e5 stay those of a level position, never a mate, though each search finds the table that
// the one before filled.
TEST_P(UciInput, ContemptAtItsLimitsNeverShowsAMate) {
    QV_NEEDS_SEARCH();
    Session s;
    ASSERT_TRUE(s.start(program(), {"setoption name Threads value 1"}));
    for (const char* contempt : {"2147483647", "-2147483648", "100000", "0"}) {
        SCOPED_TRACE(contempt);
        s.send(std::string("setoption name Contempt value ") + contempt);
        s.send("position startpos moves e2e4 e7e5");
        const Answer a = s.ask("go depth 9", "bestmove", 30000);
        ASSERT_TRUE(a.got);
        EXPECT_TRUE(test::isLegalText("position startpos moves e2e4 e7e5", test::bestOf(a.line)));
        for (const std::string& l : a.lines) {
            if (l.rfind("info score ", 0) != 0) continue;
            EXPECT_EQ(l.rfind("info score cp ", 0), 0u) << l;
            const int cp = std::atoi(l.c_str() + std::string("info score cp ").size());
            EXPECT_LT(std::abs(cp), 300) << l;
        }
    }
    EXPECT_EQ(s.quit(), 1);
    EXPECT_EQ(s.process().errors(), "");
}

INSTANTIATE_TEST_SUITE_P(Programs, UciInput, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == 0 ? "quenvar" : "tavrel");
                         });

}  // namespace
}  // namespace qv
