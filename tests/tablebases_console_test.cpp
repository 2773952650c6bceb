// The tablebase set-up of the real programs, driven from their console: finding the tables when
// the engine starts and again when a tablebase option changes, with a damaged table among them,
// writes nothing to the UCI channel and never stops the engine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gaviota_tables.h"
#include "uci_harness.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

using test::gaviotaTables;

class TablebaseConsole : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { QV_NEEDS_GAVIOTA(QUENVAR_GAVIOTA_TABLES); }
    const test::UciProgram& program() const { return test::uciPrograms()[GetParam()]; }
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

// A table that makes the probing library crash costs that table alone. (Standard error is not
// looked at: a sanitizer build reports the crash of the child that tried the table.)
TEST_P(TablebaseConsole, DamagedTableAtStart) {
    const std::string dir =
        (fs::temp_directory_path() /
         ("quenvar-tb-console-" + std::to_string(getpid()) + "-" + std::to_string(GetParam())))
            .string();
    fs::create_directories(dir);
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
    EXPECT_EQ(run.lines, (std::vector<std::string>{program().banner, "readyok", "readyok"}));
}

INSTANTIATE_TEST_SUITE_P(Programs, TablebaseConsole, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 0 ? "quenvar" : "tavrel";
                         });

}  // namespace
}  // namespace qv
