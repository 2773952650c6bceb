// The options, the engine's start and the position command end to end, through both built
// programs on their console.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "uci_harness.h"

namespace qv {
namespace {

using test::UciProcess;
using test::UciProgram;
using test::UciScript;

// What one program must say about itself in its answer to uci. idName is compared as a whole line,
// while revision only has to occur somewhere in the about option's line.
struct Identity {
    const char* idName;
    const char* revision;  // named by the about text
};
// Indexed by the test parameter, as test::uciPrograms() is, so the two lists must keep the same
// order: entry 0 describes program 0 and entry 1 program 1.
const Identity identities[2] = {
    {"id name Quenvar 13.3", "13.3.0.5"},
    {"id name Quenvar Tavrel", "13.8.06"},
};

// The processor count as the Threads option is expected to show it, both as default and as
// maximum. sysconf returns -1 when it cannot tell, and that becomes 1, so the expected range never
// falls below its minimum of 1.
std::string processors() {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return std::to_string(n < 1 ? 1 : n);
}

// The option lines in their order with the default values; the about text is checked apart.
std::vector<std::string> defaultOptionLines() {
    return {
        "option name Hash type spin default 16 min 4 max 4095",
        "option name Ponder type check default false",
        "option name OwnBook type check default true",
        "option name Book_file type string default quenvar13_portable.bin",
        "option name Book_selectivity type spin default 15 min 0 max 30",
        "option name Book_learning type check default true",
        "option name MultiPV type spin default 1 min 1 max 50",
        "option name Contempt type spin default 0 min -500 max 500",
        "option name Use_tablebases type check default true",
        "option name NalimovPath type string default /Library/Tbs",
        "option name NalimovCache type spin default 32 min 1 max 256",
        "option name UCI_LimitStrength type check default false",
        "option name UCI_ELO type spin default 3000 min 1200 max 3000",
        "option name Clear_hash type check default false",
        "option name Threads type spin default " + processors() + " min 1 max " + processors(),
    };
}

const std::string aboutPrefix = "option name UCI_EngineAbout type string default ";
// Two id lines, the 15 lines of defaultOptionLines() plus the about line, then "uciok", which
// makes 19.
constexpr size_t uciAnswerLines = 2 + 16 + 1;

// One answer to uci starting at lines[at]: the identification, the options as expected (with the
// about text naming the revision) and "uciok".
void expectUciAnswer(const std::vector<std::string>& lines, size_t at, const Identity& id,
                     const std::vector<std::string>& options) {
    // Guards the indexing below, which reaches lines[at + 18]. A failed ASSERT leaves this
    // function but not the calling test, so the caller goes on with its own checks.
    ASSERT_GE(lines.size(), at + uciAnswerLines);
    EXPECT_EQ(lines[at], id.idName);
    // rfind with position 0 can match only at the start of the string, so a result of 0 means
    // "begins with". The author's name is left open, but the next check demands that something
    // follows the prefix.
    EXPECT_EQ(lines[at + 1].rfind("id author ", 0), 0u) << lines[at + 1];
    EXPECT_GT(lines[at + 1].size(), std::string("id author ").size());
    for (size_t i = 0; i < options.size(); ++i) EXPECT_EQ(lines[at + 2 + i], options[i]);
    // The about line follows the 15 compared options: 2 + 15 = 17. This offset is fixed, so
    // options must hold exactly 15 entries for all lines between to be checked.
    const std::string& about = lines[at + 17];
    EXPECT_EQ(about.rfind(aboutPrefix, 0), 0u) << about;
    EXPECT_NE(about.find(id.revision), std::string::npos) << about;
    EXPECT_NE(about.find("Quenvar"), std::string::npos) << about;
    EXPECT_EQ(lines[at + 18], "uciok");
}

// The parameter is an index into both uciPrograms() and identities, so each test body runs once
// for each program with the texts that belong to it.
class UciFrontEndE2E : public ::testing::TestWithParam<int> {
protected:
    const UciProgram& program() const { return test::uciPrograms()[GetParam()]; }
    const Identity& identity() const { return identities[GetParam()]; }
};

// Asks for the option list before and after a batch of setoption commands. Comparing the second
// list in full also shows that the ignored commands changed nothing, since entries not overwritten
// in the expectation must still have their defaults.
TEST_P(UciFrontEndE2E, UciListsEveryOptionWithItsCurrentValue) {
    const test::UciRun run =
        test::runUci(program().path, {
                                         "uci",
                                         "setoption name ownbook value TRUE",
                                         "setoption name NalimovPath value   /tb/a    /tb/b  c ",
                                         "setoption name CONTEMPT value -25",
                                         "setoption name Hash value 2",
                                         // Not of the understood shape: ignored.
                                         "setoption name Ponder",
                                         "setoption name Ponder true",
                                         "setoption Name MultiPV value 3",
                                         "setoption name MultiPV Value 3",
                                         // An unknown name stores nothing.
                                         "setoption name Foo value 1",
                                         "setoption name UCI_EngineAbout value changed",
                                         "uci",
                                         "quit",
                                     });
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.errors, "");
    // The banner and two answers of 19 lines make 39 lines. An exact count means that none of the
    // setoption commands may write a line, not even the ones that are ignored.
    ASSERT_EQ(run.lines.size(), 1 + 2 * uciAnswerLines);
    EXPECT_EQ(run.lines[0], program().banner);
    expectUciAnswer(run.lines, 1, identity(), defaultOptionLines());

    std::vector<std::string> changed = defaultOptionLines();
    // The list shows values as stored: Hash appears as 2 although its stated minimum is 4, and
    // TRUE keeps its capitals. Option names match in either case, so "ownbook" and "CONTEMPT" take
    // effect. In NalimovPath, runs of blanks shrink to one and those at the ends go.
    changed[0] = "option name Hash type spin default 2 min 4 max 4095";
    changed[2] = "option name OwnBook type check default TRUE";
    changed[7] = "option name Contempt type spin default -25 min -500 max 500";
    changed[9] = "option name NalimovPath type string default /tb/a /tb/b c";
    expectUciAnswer(run.lines, 1 + uciAnswerLines, identity(), changed);
}

TEST_P(UciFrontEndE2E, Scripts) {
    std::ifstream file(QUENVAR_TEST_DATA "/long_game.txt");
    ASSERT_TRUE(file) << "missing " QUENVAR_TEST_DATA "/long_game.txt";
    std::string longGame;
    // Keeps the text after "moves " (6 characters). If several lines of the file begin that way,
    // the last one wins.
    for (std::string line; std::getline(file, line);)
        if (line.rfind("moves ", 0) == 0) longGame = line.substr(6);
    // Without this check an empty game would turn the long position command into a bare "moves",
    // and the script would no longer test a long move list.
    ASSERT_FALSE(longGame.empty());
    // Neither input can be a real move or board; their length is the point. The token must come
    // back whole in the error message, and the 300-character board field must give an ordinary
    // illegal position.
    const std::string longToken(25, 'e');
    const std::string longFen = "position fen " + std::string(300, '8') + " w - - 0 1";

    // Each expected list is the complete output after the banner, so a command with no entry must
    // stay silent. Among the errors, e2e5 is reported once and the g1f3 behind it adds nothing;
    // e2c3 is illegal because the knight shields its king on e1 from the rook on e7. The long game
    // and the last FEN are legal and silent. OwnBook goes off first, as a book that cannot be
    // opened would add a line.
    const std::vector<UciScript> scripts = {
        {
            "isready first",
            {"setoption name OwnBook value false", "isready", "isready"},
            {"readyok", "readyok"},
        },
        {
            "position first, then isready",
            {"setoption name OwnBook value false", "position startpos moves e2e4", "isready"},
            {"readyok"},
        },
        {
            "position errors",
            {
                "setoption name OwnBook value false",
                "position startpos moves e2e4 e7e5 e2e5 g1f3",
                "position fen",
                "position fen 8/8/8/8/8/8/8/8 w - - 0 1 moves g1f3",
                longFen,
                "position startpos moves e2e4 " + longToken + " e7e5",
                "position startpos moves O-O",
                "position fen 4k3/4r3/8/8/8/8/4N3/4K3 w - - 0 1 moves e2c3",
                "position startpos moves " + longGame,
                "position fen 3k4/8/8/6K1/8/8/3n4/8 w - - 0 1 moves g5f6 d2e4 f6e6",
                "isready",
            },
            {
                "Illegal move: e2e5",
                "info string Illegal position",
                "info string Illegal position",
                "info string Illegal position",
                "Illegal move: " + longToken,
                "Illegal move: O-O",
                "Illegal move: e2c3",
                "readyok",
            },
        },
        {
            "table and tablebase changes",
            {
                "setoption name OwnBook value false",
                "setoption name Hash value 64",
                "isready",
                "position startpos moves e2e4",
                "setoption name Hash value 8",
                "position startpos moves e2e4 e7e5 g1f3",
                "isready",
                "setoption name Hash value 0",
                "setoption name Use_tablebases value false",
                "setoption name NalimovCache value 8",
                "setoption name Use_tablebases value true",
                "setoption name Threads value 1",
                "setoption name UCI_LimitStrength value true",
                "setoption name UCI_ELO value 1500",
                "isready",
            },
            {"readyok", "readyok", "readyok"},
        },
    };
    // Each script gets a new process, so options set by one cannot reach the next. The check is an
    // EXPECT, so the remaining scripts still run after a failure.
    for (const UciScript& script : scripts) {
        SCOPED_TRACE(script.name);
        std::vector<std::string> input = script.input;
        input.push_back("quit");
        const test::UciRun run = test::runUci(program().path, input);
        EXPECT_TRUE(test::matchesScript(run, program(), script));
    }
}

// The book is opened at engine start while OwnBook is on; when it cannot be, the system's error
// text is written as a line of its own and OwnBook turns off.
TEST_P(UciFrontEndE2E, EngineStartWithoutABookTurnsOwnBookOff) {
    UciProcess child;
    ASSERT_TRUE(child.start(program().path));
    ASSERT_TRUE(child.send("setoption name Book_file value no/such/book.bin"));
    ASSERT_TRUE(child.send("isready"));
    std::string line;
    ASSERT_TRUE(child.readLine(&line, 10000));
    EXPECT_EQ(line, program().banner);
    ASSERT_TRUE(child.readLine(&line, 10000));
    // The error text depends on the system, so the test pins down only that it is a non-empty
    // line, comes before readyok and does not begin with "info".
    EXPECT_NE(line, "readyok");
    EXPECT_EQ(line.rfind("info", 0), std::string::npos) << line;
    EXPECT_FALSE(line.empty());
    ASSERT_TRUE(child.readLine(&line, 10000));
    EXPECT_EQ(line, "readyok");
    ASSERT_TRUE(child.send("uci"));
    ASSERT_TRUE(child.waitForLine("option name OwnBook", 10000, &line));
    EXPECT_EQ(line, "option name OwnBook type check default false");
    // Reads away the rest of the uci answer, so that the next line read can only come from the
    // second isready.
    ASSERT_TRUE(child.waitForLine("uciok", 10000));
    // A second isready opens nothing and writes nothing else.
    ASSERT_TRUE(child.send("isready"));
    ASSERT_TRUE(child.readLine(&line, 10000));
    EXPECT_EQ(line, "readyok");
    ASSERT_TRUE(child.send("quit"));
    EXPECT_EQ(child.finish(), 1);
    EXPECT_EQ(child.errors(), "");
}

// The values must be valid indexes of uciPrograms() and identities. The generator's names replace
// the numeric suffix of the tests, as in Programs/UciFrontEndE2E.Scripts/tavrel.
INSTANTIATE_TEST_SUITE_P(Programs, UciFrontEndE2E, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == 0 ? "quenvar" : "tavrel");
                         });

}  // namespace
}  // namespace qv
