// Perft: the number of legal move paths from well-known positions against their published counts,
// the split by root move, and the quenvar-perft program's output. The deepest count of each
// position runs in the slow build of this file (QUENVAR_PERFT_SLOW).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <ostream>
#include <string>

#include "movegen_helpers.h"

#ifndef QUENVAR_PERFT_SLOW
// Defaults to the quick build; the slow build must define it nonzero, which swaps the case list
// and drops the divide and program tests below.
#define QUENVAR_PERFT_SLOW 0
#endif

namespace {

using namespace qv;
using namespace qvtest;

struct PerftCase {
    const char* name;
    const char* fen;
    int depth;
    uint64_t nodes;
    bool slow;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in PerftCase's namespace; a
// failing case then prints its name instead of raw bytes.
void PrintTo(const PerftCase& c, std::ostream* os) {
    *os << c.name;
}

const char* const kStart = "startpos";
const char* const kKiwipete = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -";
const char* const kRookEnding = "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - -";
const char* const kPromotions = "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1";

const PerftCase kCases[] = {
    {"start1", kStart, 1, 20, false},
    {"start2", kStart, 2, 400, false},
    {"start3", kStart, 3, 8902, false},
    {"start4", kStart, 4, 197281, false},
    {"start5", kStart, 5, 4865609, true},
    {"kiwipete1", kKiwipete, 1, 48, false},
    {"kiwipete2", kKiwipete, 2, 2039, false},
    {"kiwipete3", kKiwipete, 3, 97862, false},
    {"kiwipete4", kKiwipete, 4, 4085603, true},
    {"rookEnding1", kRookEnding, 1, 14, false},
    {"rookEnding2", kRookEnding, 2, 191, false},
    {"rookEnding3", kRookEnding, 3, 2812, false},
    {"rookEnding4", kRookEnding, 4, 43238, false},
    {"rookEnding5", kRookEnding, 5, 674624, true},
    {"promotions1", kPromotions, 1, 6, false},
    {"promotions2", kPromotions, 2, 264, false},
    {"promotions3", kPromotions, 3, 9467, false},
    {"promotions4", kPromotions, 4, 422333, true},
};

// Picks the cases whose slow flag equals the build's, so each case runs in exactly one of the two
// builds: 14 by default, the 4 deepest in the slow one.
std::vector<PerftCase> casesOfThisBuild() {
    std::vector<PerftCase> out;
    for (const PerftCase& c : kCases)
        if (c.slow == (QUENVAR_PERFT_SLOW != 0)) out.push_back(c);
    return out;
}

class Perft : public ::testing::TestWithParam<PerftCase> {
protected:
    void SetUp() override { perftInitEngine(); }
};

TEST_P(Perft, Count) {
    const PerftCase& c = GetParam();
    Position root;
    // ASSERT rather than EXPECT: a refused position ends the case before perft walks a root that
    // was not set up.
    ASSERT_TRUE(setUp(root, c.fen));
    EXPECT_EQ(perft(root, c.depth), c.nodes);
    // The walk leaves the game position as it found it.
    EXPECT_EQ(checkConsistency(orgPosition), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Positions, Perft, ::testing::ValuesIn(casesOfThisBuild()),
                         [](const ::testing::TestParamInfo<PerftCase>& info) {
                             // This becomes part of the test's name, so each case needs a unique
                             // one made of letters, digits or underscores only.
                             return std::string(info.param.name);
                         });

#if !QUENVAR_PERFT_SLOW

// The split by root move of the start position at depth 3.
TEST(PerftDivide, StartPositionDepth3) {
    perftInitEngine();
    Position root;
    ASSERT_TRUE(setUp(root, "startpos"));
    PerftSplit splits[64];
    const int n = perftDivide(root, 3, splits, 64);
    std::map<std::string, uint64_t> got;
    for (int i = 0; i < n; ++i) got[text(root, splits[i].move)] = splits[i].nodes;
    // These twenty counts add up to 8902, the total of case start3.
    const std::map<std::string, uint64_t> expected = {
        {"a2a3", 380}, {"b2b3", 420}, {"c2c3", 420}, {"d2d3", 539}, {"e2e3", 599},
        {"f2f3", 380}, {"g2g3", 420}, {"h2h3", 380}, {"a2a4", 420}, {"b2b4", 421},
        {"c2c4", 441}, {"d2d4", 560}, {"e2e4", 600}, {"f2f4", 401}, {"g2g4", 421},
        {"h2h4", 420}, {"b1a3", 400}, {"b1c3", 440}, {"g1f3", 440}, {"g1h3", 400},
    };
    EXPECT_EQ(got, expected);
}

// The program: its output lines, its refusal of a bad position, and keys after game moves.
#ifdef QUENVAR_PERFT_BIN
std::string run(const std::string& args, int* status) {
    // The shell parses this line, hence the single quotes around each FEN in the calls; 2>&1 puts
    // error text into the same stream, so refusals can be compared too.
    const std::string command = std::string(QUENVAR_PERFT_BIN) + " " + args + " 2>&1";
    FILE* f = popen(command.c_str(), "r");
    // The status is left untouched here, so callers preset it to a value their first status check
    // rejects: -1 where 0 is expected, 0 where a failure is.
    if (f == nullptr) return "";
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, f) != nullptr) out += buf;
    // pclose waits for the program and returns a wait status, not an exit code; a program ended by
    // a signal is reported as -1.
    const int rc = pclose(f);
    *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

TEST(PerftProgram, DividePrintsMovesAndTotal) {
    int status = -1;
    const std::string out = run("'8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - -' 2", &status);
    EXPECT_EQ(status, 0);
    // Fourteen lines "<move> <count>" adding up to the total, then the total line.
    int lines = 0;
    unsigned long sum = 0;
    size_t at = 0;
    for (size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = out.substr(at, end - at);
        char move[8];
        unsigned long n = 0;
        if (line.rfind("nodes ", 0) == 0) {
            unsigned long total = 0, ms = 0, nps = 0;
            EXPECT_EQ(std::sscanf(line.c_str(), "nodes %lu time %lu nps %lu", &total, &ms, &nps), 3)
                << line;
            EXPECT_EQ(total, 191u);
            EXPECT_EQ(end + 1, out.size()) << "the total comes last";
            continue;
        }
        ASSERT_EQ(std::sscanf(line.c_str(), "%7s %lu", move, &n), 2) << line;
        // No pawn here can promote on the first move, so each move is just two squares, four
        // characters.
        EXPECT_EQ(std::strlen(move), 4u) << line;
        sum += n;
        ++lines;
    }
    // 14 and 191 are the depth 1 and depth 2 counts of the rook ending in kCases.
    EXPECT_EQ(lines, 14);
    EXPECT_EQ(sum, 191u);
    const std::string promo = run("'4k3/1P6/8/8/8/8/8/4K3 w - - 0 1' 1", &status);
    // At depth 1 each root move counts one path. The newline in each pattern ends the count, so 1
    // cannot match the start of a larger number.
    for (const char* m : {"b7b8q 1\n", "b7b8r 1\n", "b7b8b 1\n", "b7b8n 1\n"})
        EXPECT_NE(promo.find(m), std::string::npos) << promo;
    const std::string castle = run("'4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1' 1", &status);
    EXPECT_NE(castle.find("e1g1 1\n"), std::string::npos) << castle;
    EXPECT_NE(castle.find("e1c1 1\n"), std::string::npos) << castle;
}

TEST(PerftProgram, RefusesAnIllegalPosition) {
    int status = 0;
    // Black, not to move, is in check.
    const std::string out = run("'4k3/4Q3/8/8/8/8/8/4K3 w - - 0 1' 2", &status);
    EXPECT_EQ(out, "error: illegal position\n");
    EXPECT_NE(status, 0);
    // A FEN with only the piece field, without a side to move, is refused with the same text.
    EXPECT_EQ(run("'rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR' 1", &status),
              "error: illegal position\n");
    EXPECT_NE(status, 0);
}

TEST(PerftProgram, KeysAfterGameMoves) {
    int status = -1;
    EXPECT_EQ(run("--key startpos", &status), "key 0x8A728BF864136298\n");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(run("--key startpos e2e4", &status), "key 0xFF696497ECA23587\n");
    // After d7d5 the white pawn on e5 can capture en passant, so this key covers a position with
    // that right.
    EXPECT_EQ(run("--key startpos e2e4 a7a6 e4e5 d7d5", &status), "key 0xC467FC50DEBE1585\n");
    EXPECT_EQ(run("--key startpos e2e5", &status), "error: illegal move e2e5\n");
    EXPECT_NE(status, 0);
}
#endif

#endif

}  // namespace
