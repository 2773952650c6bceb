// Searches of endgames that the installed Gaviota tables hold, through the consoles of both
// programs: with the tables found before the engine starts, a search reports the mate distance
// that the tables themselves give (asked here in-process through the same glue and layer), with
// tbhits above 0; with tablebases off it probes nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gaviota_tables.h"
#include "probe.h"
#include "uci_session.h"

namespace qv {
namespace {

using test::Answer;
using test::Session;

const std::string kTables = test::gaviotaTables(4);

// The 64-byte board of the glue (a1 = 0, ..., h8 = 63, piece codes) from a FEN placement, and
// the side to move (1 white, -1 black).
std::vector<char> boardOf(const std::string& fen, int* side) {
    std::vector<char> board(64, static_cast<char>(Empty));
    const std::string pieces = "kqrbnp PNBRQK";  // codes 0 to 12
    int rank = 7, file = 0;
    size_t i = 0;
    for (; i < fen.size() && fen[i] != ' '; ++i) {
        const char c = fen[i];
        if (c == '/') {
            --rank;
            file = 0;
        } else if (c >= '1' && c <= '8') {
            file += c - '0';
        } else {
            board[8 * rank + file++] = static_cast<char>(pieces.find(c));
        }
    }
    *side = fen.compare(i, 3, " w ") == 0 ? 1 : -1;
    return board;
}

// The mate distance in moves that the tables give the side to move; 0 when they give none or
// the side to move does not win. The tables are found again each time: the test's own front end
// sets the layer up from its options whenever its engine starts.
int tablesMateIn(const std::string& fen) {
    if (IInitializeTb(kTables.c_str()) < 3) return 0;
    int side = 0;
    std::vector<char> board = boardOf(fen, &side);
    int distance = 0;
    if (dllEGTBProbe(board.data(), side, 0, &distance) != 1) return 0;
    return distance > 0 ? distance : 0;
}

// The last "info score" line, its mate number (0 when none) and its tbhits.
struct Score {
    std::string line;
    int mate = 0;
    long long tbhits = -1;
};
Score lastScore(const std::vector<std::string>& lines) {
    Score s;
    for (const std::string& l : lines)
        if (l.rfind("info score ", 0) == 0) s.line = l;
    if (s.line.rfind("info score mate ", 0) == 0) s.mate = std::atoi(s.line.c_str() + 16);
    const size_t at = s.line.find(" tbhits ");
    if (at != std::string::npos) s.tbhits = std::atoll(s.line.c_str() + at + 8);
    return s;
}

class TablebaseSearch : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        QV_NEEDS_GAVIOTA(kTables);
        QV_NEEDS_SEARCH();
    }
    const test::UciProgram& program() const { return test::uciPrograms()[GetParam()]; }
};

TEST_P(TablebaseSearch, EndingsAreScoredByTheTables) {
    const char* positions[] = {
        "8/8/8/3k4/8/8/8/4K1Q1 w - - 0 1",  // KQK
        "8/8/8/4k3/8/8/8/R3K3 w - - 0 1",   // KRK
        "8/8/4k3/8/8/4K3/4P3/8 w - - 0 1",  // KPK
        "4k1q1/8/8/8/3K4/8/8/8 b - - 0 1",  // the KQK table with the colours exchanged
    };
    Session s;
    ASSERT_TRUE(s.start(program(), {"setoption name NalimovPath value " + kTables}));
    for (const char* fen : positions) {
        SCOPED_TRACE(fen);
        const int mateIn = tablesMateIn(fen);
        ASSERT_GT(mateIn, 1) << "the tables should give a win in more than one move";
        const std::string position = std::string("position fen ") + fen;
        s.send(position);
        const Answer a = s.ask("go depth 12", "bestmove", 60000);
        ASSERT_TRUE(a.got);
        EXPECT_TRUE(test::isLegalText(position, test::bestOf(a.line))) << a.line;
        const Score score = lastScore(a.lines);
        EXPECT_EQ(score.mate, mateIn) << score.line;
        EXPECT_GT(score.tbhits, 0) << score.line;
    }
    // Without tablebases nothing is probed.
    s.send("setoption name Use_tablebases value false");
    for (const char* fen : positions) {
        SCOPED_TRACE(fen);
        s.send(std::string("position fen ") + fen);
        const Answer a = s.ask("go depth 8", "bestmove", 60000);
        ASSERT_TRUE(a.got);
        for (const std::string& l : a.lines) {
            const size_t at = l.find(" tbhits ");
            if (at != std::string::npos) {
                EXPECT_EQ(std::atoll(l.c_str() + at + 8), 0) << l;
            }
        }
    }
    EXPECT_EQ(s.quit(), 1);
}

INSTANTIATE_TEST_SUITE_P(Programs, TablebaseSearch, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == 0 ? "quenvar" : "tavrel");
                         });

}  // namespace
}  // namespace qv
