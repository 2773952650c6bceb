// Input that an interface can send and that must never break the engine, through the consoles of
// both programs: position lines as long as any game, lines longer than any game, and every
// option value at its extremes followed by a search.
#include <gtest/gtest.h>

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

INSTANTIATE_TEST_SUITE_P(Programs, UciInput, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == 0 ? "quenvar" : "tavrel");
                         });

}  // namespace
}  // namespace qv
