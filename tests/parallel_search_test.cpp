// Whole searches on several threads: mates at their distance with a mating first move whatever the
// thread count, the board, the preparation and the table left as every search must leave them,
// and searches stopped while split or run between thread-count changes that all end.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "search_fixture.h"
#include "thread_helpers.h"
#include "threads.h"

namespace qvtest {
namespace {

// Twice the processors, within what the thread parameter takes.
int twiceTheProcessors() {
    const int n = 2 * onlineProcessors();
    return n < maxSearchThreads ? n : maxSearchThreads;
}

// Every worker that is not parked is back in the idle ring, and the tokens are those of
// `count` threads between searches. Returns what is wrong, or an empty text.
std::string layerAtRest(int count) {
    if (!allIdle()) return "a worker did not come back";
    if (sema_value(&nActiveThreads) != unsigned(count - 1)) return "search tokens";
    if (sema_value(&nSplitPoints) != unsigned(count)) return "split tokens";
    if (splitManager.owner(0) != 0 || splitManager.owner(1) != 0) return "a split owner is left";
    return "";
}

// --- Mates and the state a search leaves, through the search root ---

class ParallelSearch : public SearchFixture {};

// The main Context as a search must give it back. A split search also leaves its split point
// closed and its update number raised by its workers; the next search sets both again.
std::unique_ptr<Context> restored(const Context& c) {
    auto s = snapshot(c);
    s->updateNo = 0;
    s->splitPoint = nullptr;
    return s;
}

struct MateCase {
    const char* fen;
    int moves;  // the shortest forced mate
};

const MateCase kMates[] = {
    {"6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1", 1}, {"k7/8/2K5/8/8/8/8/7Q w - - 0 1", 2},
    {"7q/8/8/8/8/2k5/8/K7 b - - 0 1", 2},         {"4k3/8/8/8/8/8/1R6/R6K w - - 0 1", 2},
    {"4k3/8/8/3K4/8/8/8/7Q w - - 0 1", 3},        {"4k3/8/8/4K3/8/8/8/7Q w - - 0 1", 3},
};

// Deep enough for each of the mates above with one thread and with many.
constexpr int kMateDepth = 12;

TEST_F(ParallelSearch, MatesAtTheirDistanceWithEveryThreadCount) {
    for (const MateCase& c : kMates) {
        setUp(c.fen);
        ASSERT_EQ(mateDistance(c.moves), c.moves) << c.fen << " is not the mate it claims";
        for (int threads : {1, 2, 3, twiceTheProcessors()}) {
            SCOPED_TRACE(::testing::Message() << c.fen << ", " << threads << " threads");
            useThreads(threads);
            hashTab.clear();
            const uint64_t jobs = jobsDone();
            EXPECT_EQ(search(kMateDepth), 9999 - 2 * c.moves);
            if (threads == 1) {
                EXPECT_EQ(jobsDone(), jobs) << "one thread never splits";
            }

            // The first move is legal and mates in the moves left.
            Position p, child;
            perftRoot(p);
            const Move m = root.line[0];
            ASSERT_TRUE(isLegalMove(p, m)) << best();
            child.killers[0] = noMove;
            p.playMove(m, child);
            child.setCastling();
            EXPECT_TRUE(allRepliesLose(child, c.moves - 1)) << best() << " does not mate";
            child.unplayMove();
            EXPECT_EQ(layerAtRest(threads), "");
        }
    }
}

const char* const kMiddlegames[] = {
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "r1bq1rk1/pp1nbppp/2p1pn2/3p4/2PP4/5NP1/PPQNPPBP/R1B2RK1 w - - 0 9",
    "2r2rk1/pb1nqppp/1p2p3/2b5/2P1N3/P3PN2/1BQ2PPP/3R1RK1 w - - 0 17",
    "r3k2r/1P3ppp/8/3pP3/8/8/5PPP/R3K2R w KQkq d6 0 20",
};

// The workers search on boards of their own: the main board, the preparation, the save pool and
// the table come back from a split search as from any search.
TEST_F(ParallelSearch, SplitSearchLeavesBoardPreparationAndTableAsItFoundThem) {
    for (int threads : {3, twiceTheProcessors()}) {
        useThreads(threads);
        for (const char* fen : kMiddlegames) {
            SCOPED_TRACE(::testing::Message() << fen << ", " << threads << " threads");
            setUp(fen);
            hashTab.clear();
            root.start();
            rootKey = orgPosition.hashKey;
            const auto before = restored(orgContext);
            Position rootBefore;
            rootBefore.copyState(orgPosition);
            const uint64_t jobs = jobsDone();
            root.deepen(11);
            EXPECT_GT(jobsDone(), jobs) << "the search split";
            EXPECT_EQ(contextDiff(*before, *restored(orgContext)), "");
            EXPECT_TRUE(savePoolFree());
            EXPECT_EQ(orgPosition.hashKey, rootBefore.hashKey);
            EXPECT_EQ(orgPosition.score, rootBefore.score);
            EXPECT_TRUE(tableInvariant(rootKey, true));
            root.end();
            EXPECT_TRUE(tableInvariant(rootKey, false));
            Position p;
            perftRoot(p);
            EXPECT_TRUE(isLegalMove(p, root.line[0])) << best();
            EXPECT_EQ(layerAtRest(threads), "");
        }
    }
}

// --- Whole searches through the engine interface, as the engine thread runs them ---

std::mutex lineLock;
std::vector<Move> lastLine;

void recordLine(int, int, int, long, int, Move* line, int) {
    std::lock_guard<std::mutex> hold(lineLock);
    lastLine.clear();
    for (int i = 0; i < pvLength && !isEmptyMove(line[i]); ++i) lastLine.push_back(line[i]);
}
int noTimer(long) {
    return 0;
}
int noProbe(char*, int, int, int*) {
    return 0;
}
// The front end's periodic routine does its own work; here it only makes the search poll.
void poll() {}

class ParallelEngine : public ::testing::Test {
protected:
    void SetUp() override {
        callbacks = {};
        callbacks.mainLineHandler = recordLine;
        callbacks.timeoutHandler = noTimer;
        callbacks.egtbProbe = noProbe;
        EngineInit(&callbacks, &ops);
        ASSERT_GT(ops.engineOpen(16 << 20, 0), 0);
        intervalRoutine = poll;
        probeBoard.store(nullptr);
    }
    void TearDown() override {
        intervalRoutine = nullptr;
        ops.engineClose();
        ep = defaultEP;
        moveCancelled = 0;
    }

    void setThreads(int n) {
        UCIEngineParms p = ep;
        p.threads = n;
        ops.setEngineParameters(&p);
    }

    void setup(const char* fen) {
        char text[128];
        std::snprintf(text, sizeof text, "%s", fen);
        ASSERT_EQ(ops.setupPosition(text), 0) << fen;
    }

    // One search of the game position to `depth`, as the engine thread runs `go depth`.
    void think(int depth) {
        {
            std::lock_guard<std::mutex> hold(lineLock);
            lastLine.clear();
        }
        ops.engineStart();
        ops.setTimeControls(tmDepth, depth, 0, 0, 0);
        ops.engineCompute(1, 0);
    }

    Move bestMove() {
        std::lock_guard<std::mutex> hold(lineLock);
        return lastLine.empty() ? noMove : lastLine[0];
    }

    // What every search leaves behind it, whatever ended it.
    void expectEnded(int threads, uint64_t rootKey) {
        EXPECT_EQ(layerAtRest(threads), "");
        EXPECT_TRUE(orgContext.splitPoint == nullptr || orgContext.splitPoint == &noSplitPosition);
        EXPECT_TRUE(tableInvariant(rootKey, false));
    }

    EngineCallbacks callbacks;
    EngineOperations ops;
};

TEST_F(ParallelEngine, ThreadCountChangesBetweenSearchesEndEverySearch) {
    const char* fen = kMiddlegames[1];
    for (int threads : {8, 2, 8, 1, twiceTheProcessors(), 3}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads");
        Watchdog watchdog(300, "a search with a changed thread count");
        setThreads(threads);
        EXPECT_EQ(nProcessors, threads);
        setup(fen);
        const uint64_t rootKey = orgPosition.hashKey;
        ops.clearHash();
        const uint64_t jobs = jobsDone();
        think(12);
        if (threads > 1) {
            EXPECT_GT(jobsDone(), jobs) << "the search split";
        }
        Position p;
        perftRoot(p);
        EXPECT_TRUE(isLegalMove(p, bestMove()));
        expectEnded(threads, rootKey);
    }
}

// Many short searches, each stopped at a random moment (most of them while split), with the
// thread count changed between them. Every search ends, and leaves the layer at rest.
TEST_F(ParallelEngine, ManySearchesStoppedAtRandomMomentsWhileTheCountChanges) {
    const int counts[] = {2, 3, twiceTheProcessors(), 8, 2, 8};
    std::minstd_rand rng(20260101);
    int stoppedWhileSplit = 0;
    constexpr int kRounds = 60;
    for (int round = 0; round < kRounds; ++round) {
        const int threads = counts[round % 6];
        SCOPED_TRACE(::testing::Message() << "round " << round << ", " << threads << " threads");
        Watchdog watchdog(120, "a stopped search");
        setThreads(threads);
        setup(kMiddlegames[round % 4]);
        const uint64_t rootKey = orgPosition.hashKey;
        const auto delay = std::chrono::milliseconds(1 + rng() % 150);
        std::atomic<bool> split{false};
        ops.engineStart();
        ops.setTimeControls(tmDepth, 40, 0, 0, 0);
        std::thread stopper([this, delay, &split] {
            std::this_thread::sleep_for(delay);
            split = splitManager.owner(0) != 0 || splitManager.owner(1) != 0;
            ops.engineAbort();
        });
        ops.engineCompute(1, 0);
        stopper.join();
        stoppedWhileSplit += split ? 1 : 0;
        expectEnded(threads, rootKey);
    }
    EXPECT_GT(stoppedWhileSplit, kRounds / 4) << "too few stops came while a node was split";
}

}  // namespace
}  // namespace qvtest
