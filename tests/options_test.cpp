// The options, setoption and the engine set-up from the options, driven in-process through the
// command table (the console texts themselves are checked end to end in uci_frontend_test.cpp).
#include "options.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "enginethread.h"
#include "frontend_fixture.h"
#include "movetext.h"

namespace qv {
namespace {

using test::console;
using test::FrontEnd;

constexpr int64_t MiB = 1 << 20;

TEST(Numbers, ReadLikeAtoiButSaturate) {
    struct Case {
        const char* text;
        int64_t as64;
        int32_t as32;
    };
    const Case cases[] = {
        {"64", 64, 64},
        {"  -12", -12, -12},
        {"\t+7", 7, 7},
        {"12abc", 12, 12},
        {"12 34", 12, 12},
        {"abc", 0, 0},
        {"", 0, 0},
        {"-", 0, 0},
        {"0x20", 0, 0},
        {"2147483647", INT32_MAX, INT32_MAX},
        {"2147483648", 2147483648LL, INT32_MAX},
        {"-2147483649", -2147483649LL, INT32_MIN},
        {"99999999999999999999999", INT64_MAX, INT32_MAX},
        {"-99999999999999999999999", INT64_MIN, INT32_MIN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readInt64(c.text), c.as64) << '"' << c.text << '"';
        EXPECT_EQ(readInt32(c.text), c.as32) << '"' << c.text << '"';
    }
}

TEST_F(FrontEnd, NamesAndCheckValuesIgnoreCase) {
    EXPECT_EQ(console("setoption name ownbook value TRUE"), "");
    EXPECT_STREQ(optionValue("OwnBook"), "TRUE");
    EXPECT_TRUE(optionOn("OwnBook"));
    for (const char* off : {"False", "yes", "1", "true!", ""}) {
        console(std::string("setoption name OWNBOOK value ") + off);
        EXPECT_STREQ(optionValue("OwnBook"), off);
        EXPECT_FALSE(optionOn("OwnBook")) << off;
    }
    EXPECT_EQ(optionFind("nalimovpath"), optionFind("NalimovPath"));
    EXPECT_EQ(optionFind("NalimovPat"), nullptr);
    EXPECT_EQ(optionFind("NalimovPaths"), nullptr);
}

TEST_F(FrontEnd, ValueIsTheRestOfTheLineJoinedByOneBlank) {
    console("setoption name NalimovPath value   /tb/a    /tb/b  c ");
    EXPECT_STREQ(optionValue("NalimovPath"), "/tb/a /tb/b c");
    console("setoption name Book_file value");
    EXPECT_STREQ(optionValue("Book_file"), "");
    const std::string longPath(600, 'p');
    console("setoption name Book_file value " + longPath);
    EXPECT_EQ(std::string(optionValue("Book_file")), longPath.substr(0, maxOptionValueChars));
    // A value of several words cut in the middle of its last word.
    const std::string words = std::string(495, 'w') + " abcdef";
    console("setoption name Book_file value " + words);
    EXPECT_EQ(std::string(optionValue("Book_file")), words.substr(0, maxOptionValueChars));
}

TEST_F(FrontEnd, MalformedSetOptionLinesChangeNothing) {
    ep.contempt = 77;  // a resent parameter block would overwrite it
    for (const char* line : {
             "setoption name Contempt",
             "setoption name Contempt 5",
             "setoption Name Contempt value 5",
             "setoption name Contempt Value 5",
             "setoption nam Contempt value 5",
             "setoption value Contempt name 5",
         }) {
        EXPECT_EQ(console(line), "") << line;
        EXPECT_STREQ(optionValue("Contempt"), "0") << line;
        EXPECT_EQ(ep.contempt, 77) << line;
    }
}

// An unknown name stores nothing, but the search is stopped and the parameters go to the engine
// all the same.
TEST_F(FrontEnd, UnknownNameStillStopsTheSearchAndResendsTheParameters) {
    EXPECT_EQ(console("isready"), "readyok\n");
    optionSet("Contempt", "33");
    tablebaseHits = 7;
    dllEngineStart();
    EXPECT_EQ(console("setoption name NoSuchOption value 5"), "");
    EXPECT_EQ(optionFind("NoSuchOption"), nullptr);
    EXPECT_EQ(ep.contempt, 33);
    EXPECT_EQ(tablebaseHits.load(), 0);
    EXPECT_EQ(moveCancelled.load(), 1);
}

TEST_F(FrontEnd, ParameterWordsFollowTheOptions) {
    console("setoption name Threads value 3");
    console("setoption name contempt value -20");
    console("setoption name Clear_hash value True");
    EXPECT_EQ(ep.threads, 3);
    EXPECT_EQ(ep.contempt, -20);
    EXPECT_EQ(ep.clearHashEachSearch, 1);
    console("setoption name Clear_hash value false");
    EXPECT_EQ(ep.clearHashEachSearch, 0);
    // The rest of the block keeps the engine's defaults.
    EXPECT_EQ(ep.rootLowerBound, defaultEP.rootLowerBound);
    EXPECT_EQ(ep.pieceValuePercent, defaultEP.pieceValuePercent);
}

// Contempt goes into every score the engine computes and comes off every score shown; a value
// beyond its range overflowed the search. It is read within -500 to 500, and so is NalimovCache,
// a count of megabytes to allocate. The value stays stored as given.
TEST_F(FrontEnd, ContemptAndTablebaseCacheAreReadWithinTheirRange) {
    struct Case {
        const char* value;
        int contempt;
        int cacheMB;
    };
    const Case cases[] = {
        {"2147483647", 500, 256},
        {"-2147483648", -500, 1},
        {"99999999999999999999", 500, 256},
        {"100000", 500, 256},
        {"500", 500, 256},
        {"-500", -500, 1},
        {"499", 499, 256},
        {"-1", -1, 1},
        {"0", 0, 1},
        {"abc", 0, 1},
        {"", 0, 1},
        {"32", 32, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        console(std::string("setoption name Contempt value ") + c.value);
        EXPECT_EQ(ep.contempt, c.contempt);
        EXPECT_STREQ(optionValue("Contempt"), c.value);
        optionSet("NalimovCache", c.value);
        EXPECT_EQ(optionInt("NalimovCache"), c.cacheMB);
    }
    // Other spin options are read as they stand.
    optionSet("Book_selectivity", "2147483647");
    EXPECT_EQ(optionInt("Book_selectivity"), 2147483647);
}

TEST_F(FrontEnd, StrengthLimitCapsTheDepth) {
    struct Case {
        const char* elo;
        int depth;
    };
    const Case cases[] = {
        {"1200", 3},  {"1500", 3},  {"1539", 3},  {"1540", 4},  {"1659", 4},
        {"1660", 5},  {"1839", 5},  {"1840", 6},  {"2000", 6},  {"2059", 6},
        {"2060", 7},  {"2179", 7},  {"2180", 8},  {"2299", 8},  {"2300", 9},
        {"2419", 9},  {"2420", 10}, {"2539", 10}, {"2540", 11}, {"2659", 11},
        {"2660", 60}, {"3000", 60}, {"-5", 3},    {"abc", 3},   {"99999999999", 60},
    };
    console("setoption name UCI_LimitStrength value true");
    for (const Case& c : cases) {
        console(std::string("setoption name UCI_ELO value ") + c.elo);
        EXPECT_EQ(ep.maxDepth, c.depth) << c.elo;
    }
    console("setoption name UCI_ELO value 1500");
    EXPECT_EQ(ep.maxDepth, 3);
    console("setoption name UCI_LimitStrength value false");
    EXPECT_EQ(ep.maxDepth, 60);
    console("setoption name UCI_ELO value 1200");
    EXPECT_EQ(ep.maxDepth, 60);
}

TEST(Options, MultiPVBelowOneCountsAsOne) {
    struct Case {
        const char* value;
        int wanted;
    };
    for (const Case c : {Case{"1", 1}, Case{"0", 1}, Case{"-3", 1}, Case{"abc", 1}, Case{"7", 7},
                         Case{"50", 50}, Case{"51", 50}, Case{"99999999999", 50}}) {
        optionSet("MultiPV", c.value);
        EXPECT_EQ(multiPVWanted(), c.wanted) << c.value;
    }
}

// --- The transposition table ---

// Hands out zeroed blocks up to a limit and records every request.
struct FakeAllocator {
    static inline int64_t limit = INT64_MAX;
    static inline std::vector<int64_t> requests;

    static void* allocate(size_t count, size_t size) {
        const int64_t bytes = static_cast<int64_t>(count * size);
        requests.push_back(bytes);
        return bytes > limit ? nullptr : std::calloc(count, size);
    }
    static void use(int64_t newLimit) {
        limit = newLimit;
        requests.clear();
        hashTrialAllocator = allocate;
    }
};

int64_t tableBytes() {
    return hashTabSize * static_cast<int64_t>(sizeof(HashEntry));
}

const std::string reducedLine = "info string Error (Hash size was reduced): \n";

// The sizes follow the shrinking rule by hand: from 65 MB, three quarters at a time, 9,097,920
// bytes is the first block of at most 10 MB; the table is 1 MB less.
TEST_F(FrontEnd, TableSizeFromTheTrialAllocation) {
    struct Case {
        const char* name;
        long long request;
        int64_t limit;
        int64_t firstTrial;
        int64_t table;
        int64_t kb;
        bool reduced;
    };
    const Case cases[] = {
        {"in full", 64 * MiB, INT64_MAX, 65 * MiB, 64 * MiB, 65536, false},
        {"small", 2 * MiB, INT64_MAX, 3 * MiB, 2 * MiB, 2048, false},
        {"reduced", 64 * MiB, 10 * MiB, 65 * MiB, 9097920 - MiB, 7860, true},
        // The request is capped at 4095 MB; with nothing obtained the 1 MB table stays.
        {"nothing", 5000 * MiB, 0, 4096 * MiB, MiB, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAllocator::use(c.limit);
        ::testing::internal::CaptureStdout();
        engineInitHash(c.request, 3);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.reduced ? reducedLine : "");
        ASSERT_FALSE(FakeAllocator::requests.empty());
        EXPECT_EQ(FakeAllocator::requests.front(), c.firstTrial);
        EXPECT_NE(hashTab.entries, nullptr);
        EXPECT_EQ(tableBytes(), c.table);
        EXPECT_EQ(hashKB, c.kb);
        EXPECT_EQ(maxPieceInTableBases, 3);
        // The engine is usable: the game is set up again on the new table.
        EXPECT_EQ(checkConsistency(orgPosition), nullptr);
        EXPECT_EQ(legalMoves(), 20);
    }
}

// A Hash without a usable number at engine start asks for the option's minimum.
TEST_F(FrontEnd, EngineStartTakesAHashOfNoSizeAsTheMinimum) {
    struct Case {
        const char* value;
        int64_t kb;
    };
    for (const Case c : {Case{"0", 4096}, Case{"-5", 4096}, Case{"abc", 4096}, Case{"", 4096},
                         Case{"-99999999999999999999", 4096}, Case{"2", 2048}, Case{"16", 16384}}) {
        FakeAllocator::use(INT64_MAX);
        optionSet("Hash", c.value);
        EXPECT_TRUE(engineInit());
        EXPECT_EQ(hashKB, c.kb) << c.value;
        EXPECT_EQ(tableBytes(), c.kb * 1024) << c.value;
    }
    // Above the largest table the request is the largest; the trial shows it without a block.
    FakeAllocator::use(0);
    optionSet("Hash", "99999999999999999999");
    ::testing::internal::CaptureStdout();
    engineInit();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), reducedLine);
    ASSERT_FALSE(FakeAllocator::requests.empty());
    EXPECT_EQ(FakeAllocator::requests.front(), 4096 * MiB);
}

TEST_F(FrontEnd, HashChangesResizeOnlyOnceTheEngineRunsAndOnlyWhenTheSizeChanges) {
    if (didInitEngine) GTEST_SKIP() << "needs a process of its own (CTest gives each test one)";
    FakeAllocator::use(INT64_MAX);

    // Before the engine thread: the value is only stored.
    EXPECT_EQ(console("setoption name Hash value 64"), "");
    EXPECT_TRUE(FakeAllocator::requests.empty());
    EXPECT_STREQ(optionValue("Hash"), "64");

    // The engine thread's start makes the table.
    EXPECT_EQ(console("isready"), "readyok\n");
    EXPECT_EQ(FakeAllocator::requests.size(), 1u);
    EXPECT_EQ(tableBytes(), 64 * MiB);
    EXPECT_EQ(hashKB, 64 * 1024);

    // The same size again, or one below the minimum, changes nothing but the stored value.
    EXPECT_EQ(console("setoption name hash value 64"), "");
    EXPECT_EQ(console("setoption name Hash value 2"), "");
    EXPECT_STREQ(optionValue("Hash"), "2");
    EXPECT_EQ(FakeAllocator::requests.size(), 1u);
    EXPECT_EQ(tableBytes(), 64 * MiB);

    // A new size re-opens the engine at once, and the game is set up on it again.
    EXPECT_EQ(console("position startpos moves e2e4 e7e5"), "");
    const uint64_t key = orgPosition.hashKey;
    EXPECT_EQ(console("setoption name Hash value 32"), "");
    EXPECT_GT(FakeAllocator::requests.size(), 1u);
    EXPECT_EQ(tableBytes(), 32 * MiB);
    EXPECT_EQ(hashKB, 32 * 1024);
    EXPECT_EQ(orgPosition.hashKey, key);
    EXPECT_EQ(computeKey(orgPosition), key);
    EXPECT_EQ(orgPosition.side, white);
    EXPECT_EQ(checkConsistency(orgPosition), nullptr);
    EXPECT_EQ(legalMoves(), 29);
    EXPECT_EQ(console("position startpos moves e2e4 e7e5 g1f3"), "");
    EXPECT_EQ(orgPosition.side, black);
}

// Opening the engine resets the main Context's piece descriptors under the board it keeps: before
// the first position command the game must still be a whole start position, at engine start and
// after a table change.
TEST_F(FrontEnd, StartPositionIsWholeAfterEngineStartAndTableChanges) {
    if (didInitEngine) GTEST_SKIP() << "needs a process of its own (CTest gives each test one)";
    EXPECT_EQ(console("isready"), "readyok\n");
    for (const char* change : {"", "setoption name Hash value 8"}) {
        SCOPED_TRACE(change);
        if (*change) {
            EXPECT_EQ(console(change), "");
        }
        EXPECT_EQ(checkConsistency(orgPosition), nullptr);
        EXPECT_EQ(orgPosition.hashKey, 0x8A728BF864136298u);
        EXPECT_EQ(orgPosition.side, white);
        EXPECT_EQ(legalMoves(), 20);
    }
    EXPECT_EQ(hashKB, 8 * 1024);
}

TEST_F(FrontEnd, ReducedTableIsReportedBeforeReadyok) {
    // At engine start, and after a change.
    FakeAllocator::use(10 * MiB);
    if (!didInitEngine) {
        EXPECT_EQ(console("isready"), reducedLine + "readyok\n");
    }
    FakeAllocator::use(10 * MiB);
    std::string out = console("setoption name Hash value 128");
    out += console("isready");
    EXPECT_EQ(out, reducedLine + "readyok\n");
    // From 129 MB down by the shrinking rule: 10,156,416 bytes fit; the table is 1 MB less.
    EXPECT_EQ(tableBytes(), 10156416 - MiB);
    EXPECT_EQ(hashKB, (10156416 - MiB) / 1024);
    // The reduced size differs from the one asked for, so asking again tries again.
    FakeAllocator::use(INT64_MAX);
    EXPECT_EQ(console("setoption name Hash value 128"), "");
    EXPECT_EQ(tableBytes(), 128 * MiB);
}

}  // namespace
}  // namespace qv
