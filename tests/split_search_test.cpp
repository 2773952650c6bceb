// Real split nodes with stand-in jobs: a node of the main search at split depth hands its later
// moves to the workers, whose searches are replaced through `jobSearch` by bodies that raise the
// node's alpha, or raise above it, at chosen moments. What the node stores in the table, and
// whether its workers and its own loop notice an abort, show what the parallel search does with
// those raises.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "search_fixture.h"
#include "thread_helpers.h"
#include "threads.h"
#include "timeman.h"

namespace qvtest {
namespace {

constexpr const char* kKiwipete =
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -";
constexpr int kSplitDepth = 8;
constexpr int kStoredDepthByte = 2 * kSplitDepth;  // no threat is known at the node

// Waits for cond, at most `ms` milliseconds; for waits that must end when the code is right.
bool within(int ms, const std::function<bool()>& cond) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// What a job's stand-in does: the Position it searches on (a worker's copy of the node, or the
// owner's own copy), the node's bounds, and the number of the job in the order the jobs began.
using JobBody = std::function<void(Position& node, int& beta, int& alpha, int job)>;
JobBody jobBody;
std::atomic<int> jobsBegun{0};

void standIn(Position& node, int, int& beta, int& alpha, Move*, Move*, Move, Position&,
             const Move*) {
    const int job = jobsBegun.fetch_add(1);
    if (jobBody) jobBody(node, beta, alpha, job);
}

// A raise of the node's alpha as the search of a move makes it: under the split point's lock,
// announced to the node's other workers.
void raiseAt(Position& node, int& alpha, int v) {
    lockSplitPoint(node);
    atomicRaise(alpha, v);
    announceRaise(node.pg, (node.searchFlags & sfWorkerNode) != 0);
    unlockSplitPoint(node);
}

// The window of the node as the job sees it now.
std::pair<int, int> window(const int& beta, const int& alpha) {
    return {std::atomic_ref<int>(const_cast<int&>(beta)).load(),
            std::atomic_ref<int>(const_cast<int&>(alpha)).load()};
}

// The split point that the main thread works for, as a worker that owns a nested split point
// works for one: its raises make everything below it obsolete.
Context outer;

void raiseAbove() {
    thread[outer.threadId - 1].raiseNo.fetch_add(1);
}

class SplitSearch : public SearchFixture {
protected:
    void SetUp() override {
        SearchFixture::SetUp();
        useThreads(2);
        ASSERT_TRUE(allIdle());
        setUp(kKiwipete);
        root.start();
        rootKey = orgPosition.hashKey;
        jobBody = nullptr;
        jobsBegun = 0;
        jobSearch = standIn;
    }
    void TearDown() override {
        jobSearch = searchMove;
        jobBody = nullptr;
        orgContext.parentContext = &orgContext;
        root.end();
        EXPECT_TRUE(tableInvariant(rootKey, false));
        SearchFixture::TearDown();
    }

    // The main thread as the owner of a nested split point: it works for `outer`.
    void nestUnderOuter() {
        outer.threadId = threadSlots;  // a slot whose thread never owns a split point here
        outer.parentContext = &outer;
        orgContext.parentContext = &outer;
        std::atomic_ref<int32_t>(orgContext.updateNo).store(raiseNoOf(&outer));
    }

    // The node's own result in the table: its depth byte and bound bits, or depth 0 when the
    // node stored nothing of its own.
    struct Stored {
        int depth, bound, score;
    };
    Stored stored(uint64_t key) {
        const HashEntry* e = hashTab.find(key);
        if (e == nullptr || e->loadDepth() != kStoredDepthByte) return {0, 0, 0};
        return {e->loadDepth(), e->loadFlags() & boundExact, wordScore(e->loadWord())};
    }
};

// A worker's raise sets bound bits only on its own copy of the node: the node stored its result
// under the bits of its own first move (exact, or upper when it failed low), so a worker's fail
// high went into the table as an exact score or an upper bound.
TEST_F(SplitSearch, FailHighAtASplitNodeIsStoredAsALowerBoundRegression) {
    struct Case {
        const char* name;
        int beta, alpha;
        bool failHigh;  // the worker's move fails high; else it raises alpha inside the window
        int bound;
    };
    const Case cases[] = {
        {"first move raised alpha, a worker fails high", 800, -9999, true, boundLower},
        {"first move failed low, a worker fails high", 800, 700, true, boundLower},
        {"first move failed low, a worker raises alpha", 9999, 700, false, boundExact},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hashTab.clear();
        jobsBegun = 0;
        int raisedTo = 0;
        jobBody = [&c, &raisedTo](Position& node, int& beta, int& alpha, int job) {
            if (job != 0) return;
            const auto [b, a] = window(beta, alpha);
            raisedTo = c.failHigh ? c.beta + 100 : (a + b) / 2;
            raiseAt(node, alpha, raisedTo);
        };
        ChildNode n("a2a3");
        const int result = n.search(kSplitDepth, c.beta, c.alpha);
        ASSERT_GT(jobsBegun.load(), 0) << "the node split";
        EXPECT_EQ(result, raisedTo);
        const Stored s = stored(n.child.hashKey);
        ASSERT_EQ(s.depth, kStoredDepthByte) << "the node stored its result";
        EXPECT_EQ(s.score, result);
        EXPECT_EQ(s.bound, c.bound) << "bound bits 0x" << std::hex << s.bound;
        EXPECT_TRUE(allIdle());
    }
}

// A worker that owned a nested split point never aborted: its own workers' raises and the store
// of the global number after a move kept its update number at or above the one it was searching
// under, so an outer raise reached neither it nor its workers, and the node went on and stored a
// result that missed the moves whose searches the abort had cut short.
TEST_F(SplitSearch, OuterRaiseAbortsANestedOwnerAndItsWorkersRegression) {
    enum When { duringAJob, duringAJobThenTheNodeRaises, duringTheOwnersOwnSearch, afterTheLoop };
    struct Case {
        const char* name;
        When when;
    };
    const Case cases[] = {
        {"an outer raise while the node's workers search", duringAJob},
        {"an outer raise, then a raise at the node by its worker", duringAJobThenTheNodeRaises},
        {"an outer raise while the owner searches a move itself", duringTheOwnersOwnSearch},
        {"an outer raise once every move is handed out", afterTheLoop},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hashTab.clear();
        jobsBegun = 0;
        nestUnderOuter();
        std::atomic<bool> raised{false};
        std::atomic<bool> secondSawAbort{false};
        std::atomic<bool> secondBegun{false};
        const bool withSecond = c.when == duringAJob || c.when == duringAJobThenTheNodeRaises;
        jobBody = [&](Position& node, int& beta, int& alpha, int job) {
            if (job == 1 && withSecond) {
                // Another worker of the nested owner, searching when the outer raise comes.
                secondBegun = true;
                within(5000, [&] { return raised.load(); });
                secondSawAbort = within(2000, [&] { return aborting(node, kSplitDepth); });
                return;
            }
            if (job != 0) {
                // The node's other moves are searched until the abort comes.
                if (withSecond) within(5000, [&] { return raised.load(); });
                return;
            }
            if (withSecond) within(5000, [&] { return secondBegun.load(); });
            if (c.when == afterTheLoop)
                within(5000, [] { return thread[0].scatterGather.waiting() == 1; });
            raiseAbove();
            raised = true;
            if (c.when == duringAJobThenTheNodeRaises) {
                const auto [b, a] = window(beta, alpha);
                raiseAt(node, alpha, (a + b) / 2);
            }
        };
        // The owner searches every move itself when no worker is idle.
        std::vector<int> taken;
        if (c.when == duringTheOwnersOwnSearch)
            for (int w = threadQueue.tryDequeue(); w >= 0; w = threadQueue.tryDequeue())
                taken.push_back(w);
        {
            ChildNode n("a2a3");
            n.search(kSplitDepth, 9999, -9999);
            ASSERT_GT(jobsBegun.load(), 0) << "the node split";
            EXPECT_EQ(stored(n.child.hashKey).depth, 0) << "an aborted node stores nothing";
        }
        for (int w : taken) threadQueue.enqueue(w);
        if (withSecond) {
            EXPECT_TRUE(secondSawAbort.load()) << "the nested owner's worker saw the abort";
        }
        if (c.when != afterTheLoop) {
            EXPECT_LT(jobsBegun.load(), 30) << "the node handed out its moves after the abort";
        }
        orgContext.parentContext = &orgContext;
        EXPECT_TRUE(allIdle());
    }
}

// A worker's copy searched its move with the beta it read, and a re-search elsewhere at the node
// set beta back to its value before narrowing meanwhile (its raise came before this search began,
// so nothing restarted it). The move beat the beta it was searched with, which is only a lower
// bound, yet below the node's beta now it was taken as the move's exact score.
TEST_F(SplitSearch, MoveThatBeatAStaleBetaIsSearchedAgainRegression) {
    jobSearch = searchMove;
    root.end();
    setUp("4k3/8/8/3q4/8/8/8/3QK3 w - - 0 1");  // Qxd5 wins the queen
    rootKey = orgPosition.hashKey;
    constexpr int kDepth = 10;  // the root reports every search of a move from depth 10 on

    static std::atomic<int> searches{0};
    static std::atomic<int> polls{0};
    static int reopenAt = 0;
    static int* betaWord = nullptr;
    static Position* splitNode = nullptr;
    newCurMove = [](int, Position*, int) { searches.fetch_add(1); };
    // During the first search of the move beta is opened again, as a re-search at the node's
    // first beta does it, without a raise that would restart this search. The search is the same
    // in every run, so the last poll of that search, counted in a run without the re-opening,
    // lies inside the search of the child, after its window was read.
    intervalRoutine = [] {
        if (searches.load() != 1) return;
        if (polls.fetch_add(1) + 1 != reopenAt) return;
        lockSplitPoint(*splitNode);
        storeBound(*betaWord, 9999);
        unlockSplitPoint(*splitNode);
    };
    struct Run {
        int beta, alpha, searches, polls;
    };
    auto run = [&](int at) -> Run {
        hashTab.clear();
        root.start();
        actualMoves = kDepth;
        Position& node = orgPosition;
        node.origBeta = 9999;
        node.hashMove = noMove;
        node.nLegal = 1;
        node.bestSoFar = 0;
        node.keptThreat = noMove;  // the capture parries the threat on the queen
        Position child;
        child.killers[0] = child.killers[1] = noMove;
        child.pg = &orgContext;
        child.matedScore = node.matedScore + 1;
        int beta = 30, alpha = 0;  // beta narrowed below origBeta
        Move killers[2] = {noMove, noMove}, pv[pvLength] = {noMove};
        searches = 0;
        polls = 0;
        reopenAt = at;
        betaWord = &beta;
        splitNode = &node;
        Position scratch;
        perftRoot(scratch);
        const Move m = parseMoveText(scratch, "d1d5");
        // The child record as the node's first move leaves it.
        node.playMove(m, child);
        child.unplayMove();
        EXPECT_EQ(moveItThread(&node, kDepth, beta, alpha, killers, pv, m, &child), 1);
        endSplitPoint(&node);
        root.end();
        return {beta, alpha, searches.load(), polls.load()};
    };
    // Without the re-opening the move fails high at the narrowed beta and is searched again at
    // origBeta.
    const Run plain = run(0);
    ASSERT_EQ(plain.searches, 2);
    ASSERT_GT(plain.polls, 0);
    ASSERT_GT(plain.alpha, 30);
    const Run reopened = run(plain.polls);
    intervalRoutine = nullptr;
    newCurMove = nullptr;
    root.start();
    EXPECT_EQ(reopened.beta, 9999);
    EXPECT_EQ(reopened.searches, 2) << "searched again at the beta the node has now";
    EXPECT_EQ(reopened.alpha, plain.alpha) << "the move's score, as without the re-opening";
}

// The owner narrowed beta after a move from an alpha it had read before a worker's raise: beta
// could fall to or below the raised alpha, and the node left its loop as if a move had failed
// high. A raise is made under the split point's lock; here the raise holds it while the owner
// narrows.
// The engine set up, so that the game's Context is the engine thread's (threadId 1), whose split
// point lock the narrowing takes.
class SplitWindow : public SearchFixture {
protected:
    void SetUp() override {
        SearchFixture::SetUp();
        useThreads(2);
        setUp(kKiwipete);
    }
};

TEST_F(SplitWindow, NarrowingAfterAMoveStaysAboveARaiseMadeMeanwhileRegression) {
    ASSERT_EQ(orgContext.threadId, 1);
    struct Case {
        int raiseTo;
        bool open;
        int beta;
    };
    for (const Case& c : {Case{50, true, 51}, Case{400, false, 400}}) {
        SCOPED_TRACE(c.raiseTo);
        Position node;
        node.pg = &orgContext;
        node.searchFlags = 0;
        int beta = 400, alpha = 10;
        const int iidScore = -100;
        lockSplitPoint(node);  // a worker's raise in progress
        std::atomic<bool> narrowing{false};
        bool open = false;
        std::thread owner([&] {
            narrowing = true;
            open = narrowSplitWindow(node, beta, alpha, iidScore);
        });
        ASSERT_TRUE(eventually([&] { return narrowing.load(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::atomic_ref<int>(alpha).store(c.raiseTo);
        unlockSplitPoint(node);
        owner.join();
        EXPECT_EQ(open, c.open);
        EXPECT_EQ(beta, c.beta);
        if (open) {
            EXPECT_GT(beta, alpha);
        }
    }
}

}  // namespace
}  // namespace qvtest
