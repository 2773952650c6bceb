// The tablebase set-up of the real programs, driven from their console: finding the tables when
// the engine starts and again when a tablebase option changes, with a damaged table among them,
// writes nothing to the UCI channel but the names of the table files it leaves out, and never
// stops the engine.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gaviota_tables.h"
#include "uci_session.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

using test::gaviotaTables;

class TablebaseConsole : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { QV_NEEDS_GAVIOTA(QUENVAR_GAVIOTA_TABLES); }
    const test::UciProgram& program() const { return test::uciPrograms()[GetParam()]; }
    // An empty folder of this process and edition, for tables the test puts together.
    std::string freshFolder(const char* tag) const {
        const std::string dir = (fs::temp_directory_path() /
                                 (std::string("quenvar-tb-") + tag + "-" +
                                  std::to_string(getpid()) + "-" + std::to_string(GetParam())))
                                    .string();
        fs::remove_all(dir);
        fs::create_directories(dir);
        return dir;
    }
};

TEST_P(TablebaseConsole, SetUpAndChangesAnswerOnlyReadyok) {
    const test::UciScript script = {
        "tablebase options",
        {
            "setoption name OwnBook value false",
            "setoption name NalimovPath value " + gaviotaTables(4),
            "isready",
            "setoption name NalimovCache value 8",
            "isready",
            "setoption name NalimovPath value /nonexistent : " + gaviotaTables(3),
            "isready",
            "setoption name Use_tablebases value false",
            "isready",
            "setoption name Use_tablebases value true",
            "position fen 8/8/1K6/8/8/8/7Q/k7 w - - 0 1",
            "isready",
            "quit",
        },
        {"readyok", "readyok", "readyok", "readyok", "readyok"},
    };
    EXPECT_TRUE(
        test::matchesScript(test::runUci(program().path, script.input, 30000), program(), script));
}

// A table that makes the probing library crash costs that table alone, and is named at each
// set-up. (Standard error is not looked at: a sanitizer build reports the crash of the child
// that tried the table.)
TEST_P(TablebaseConsole, DamagedTableAtStart) {
    const std::string dir = freshFolder("console");
    for (const char* name : {"kqk.gtb.cp4", "krk.gtb.cp4"}) {
        fs::copy_file(gaviotaTables(4) + "/" + name, dir + "/" + name,
                      fs::copy_options::overwrite_existing);
    }
    std::ofstream(dir + "/kqk.gtb.cp4", std::ios::binary | std::ios::trunc);  // now empty

    const test::UciRun run = test::runUci(program().path,
                                          {
                                              "setoption name OwnBook value false",
                                              "setoption name NalimovPath value " + dir,
                                              "isready",
                                              "setoption name NalimovPath value " + dir,
                                              "isready",
                                              "quit",
                                          },
                                          30000);
    fs::remove_all(dir);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 1);
    const std::string named =
        "info string Error (tablebase left out, empty file): " + dir + "/kqk.gtb.cp4";
    EXPECT_EQ(run.lines,
              (std::vector<std::string>{program().banner, named, "readyok", named, "readyok"}));
}

// A folder with the real KQK table and, under other tables' names, a FIFO, a link to /dev/zero
// and a folder: isready is answered at once, each of the three is named once, and KQK is probed
// (its table alone gives the mate). The FIFO made the library block in the child that tries the
// tables; after 10 s the engine used no table at all and said nothing.
TEST_P(TablebaseConsole, FolderWithFilesThatAreNoRegularFilesStillServesItsTables) {
    const std::string dir = freshFolder("fifo");
    fs::copy_file(gaviotaTables(4) + "/kqk.gtb.cp4", dir + "/kqk.gtb.cp4");
    ASSERT_EQ(mkfifo((dir + "/knnk.gtb.cp4").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir + "/krk.gtb.cp4");
    fs::create_directory(dir + "/kbk.gtb.cp4");

    test::Session s;
    ASSERT_TRUE(s.process().start(program().path));
    s.send("setoption name OwnBook value false");
    s.send("setoption name Threads value 1");
    s.send("setoption name NalimovPath value " + dir);
    test::Answer ready = s.ask("isready", "readyok", 5000);
    EXPECT_TRUE(ready.got) << "isready not answered within 5 s";
    s.send("position fen 8/8/1K6/8/8/8/7Q/k7 w - - 0 1");
    const test::Answer a = s.ask("go depth 14", "bestmove", 30000);
    ASSERT_TRUE(a.got);
    EXPECT_EQ(s.quit(), 1);
    fs::remove_all(dir);

    const std::string why = "info string Error (tablebase left out, not a regular file): ";
    std::vector<std::string> named;
    for (const std::string& l : s.process().lines())
        if (l.rfind("info string", 0) == 0) named.push_back(l);
    EXPECT_EQ(named,
              (std::vector<std::string>{why + dir + "/kbk.gtb.cp4", why + dir + "/knnk.gtb.cp4",
                                        why + dir + "/krk.gtb.cp4"}));
    // The last main line before the best move: a mate, found with the table.
    std::string last;
    for (const std::string& l : a.lines)
        if (l.rfind("info score ", 0) == 0) last = l;
    EXPECT_EQ(last.rfind("info score mate ", 0), 0u) << last;
    const size_t at = last.find(" tbhits ");
    ASSERT_NE(at, std::string::npos) << last;
    EXPECT_GT(std::atoll(last.c_str() + at + 8), 0) << last;
}

INSTANTIATE_TEST_SUITE_P(Programs, TablebaseConsole, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 0 ? "quenvar" : "tavrel";
                         });

}  // namespace
}  // namespace qv
