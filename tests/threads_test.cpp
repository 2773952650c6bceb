// The thread layer: the pool and its re-counting, the tokens, the hand-out of moves at a split
// node and its close, the copy a worker searches on, and the two locks.
//
// The hand-out tests split a real position at a small depth, so they hold whether the workers
// search their moves or not. Tests that must see the process before the pool exists run their
// body in a child process of their own (EXPECT_EXIT).
#include "threads.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "check.h"
#include "hash.h"
#include "interface.h"
#include "perftlib.h"
#include "prepare.h"
#include "search.h"
#include "thread_helpers.h"

namespace qv {
namespace {

constexpr const char* kKiwipete =
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -";

// The layer's state for `count` searching threads between searches. Returns a text naming the
// first thing that is wrong, or an empty text.
std::string countProblem(int count) {
    char t[160];
    auto fail = [&t](const char* what, long got, long want) {
        std::snprintf(t, sizeof t, "%s is %ld, not %ld", what, got, want);
        return std::string(t);
    };
    const int wantWorkers = 2 * count < threadSlots - 1 ? 2 * count : threadSlots - 1;
    if (nProcessors != count) return fail("nProcessors", nProcessors, count);
    if (nThreads != 2 * count + 1) return fail("nThreads", nThreads, 2 * count + 1);
    if (sema_value(&nActiveThreads) != unsigned(count - 1))
        return fail("free search tokens", sema_value(&nActiveThreads), count - 1);
    if (sema_value(&nSplitPoints) != unsigned(count))
        return fail("split tokens", sema_value(&nSplitPoints), count);
    if (workerCount() < wantWorkers) return fail("workers", workerCount(), wantWorkers);
    if (workerCount() > threadSlots - 1) return fail("workers", workerCount(), threadSlots - 1);
    for (int i = 1; i <= workerCount(); ++i)
        if (thread[i].parked && i < nThreads) return fail("a parked worker", i, nThreads);
    if (!allIdle())
        return fail("idle workers", threadQueue.size(), workerCount() - parkedWorkers());
    return "";
}

// Runs body in a fresh child process, where the pool does not exist yet; body returns an empty
// text when all its checks hold.
void inFreshProcess(const std::function<std::string()>& body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::string problem = body();
            std::fprintf(stderr, "%s\n", problem.c_str());
            std::fflush(stderr);
            std::_Exit(problem.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A root position split as the main search splits it: its first move already searched, the rest
// handed out at a small depth, so that the jobs finish quickly whatever a worker does with them.
class SplitNode : public ::testing::Test {
protected:
    static constexpr int kDepth = 2;
    Position root;
    Position child;
    int beta = 9999;
    int alpha = -9999;
    Move killers[2] = {noMove, noMove};
    Move pv[pvLength] = {};
    std::vector<Move> moves;

    void SetUp() override {
        ASSERT_TRUE(perftSetUp(kKiwipete));
        orgPosition.prepare(1);
        perftRoot(root);
        for (Move m = root.getMove(); !isEmptyMove(m); m = root.getMove())
            if (isLegalMove(root, m)) moves.push_back(m);
        ASSERT_EQ(moves.size(), 48u);
        root.moveTop = root.moveStack;
        root.genStage = 0;
        root.genCursor = &root.mySide->listHead;
        root.nLegal = 1;
        root.bestSoFar = alpha;
        root.killers[0] = root.killers[1] = noMove;
        child.killers[0] = child.killers[1] = noMove;
        child.pg = root.pg;
        child.matedScore = root.matedScore + 1;
        root.playMove(moves[0], child);
        child.unplayMove();
        orgContext.splitPoint = &noSplitPosition;
        orgContext.parentContext = &orgContext;
        orgContext.updateNo = globalUpdateNo.load();
        moveCancelled = 0;
    }

    int handOut(Move m) {
        // As the node's loop does for every move: no threat of the opponent's is left standing.
        root.keptThreat = noMove;
        return moveItThread(&root, kDepth, beta, alpha, killers, pv, m, &child);
    }

    // Hands out n moves (cycling through the later moves) and closes the split point; returns
    // the number of hand-outs that did not take the move.
    int split(int n) {
        int refused = 0;
        for (int i = 0; i < n; ++i) {
            if (handOut(moves[1 + i % (moves.size() - 1)]) != 1) ++refused;
            if (orgContext.splitPoint != &root) ++refused;
        }
        endSplitPoint(&root);
        return refused;
    }

    // What must hold once a split point has closed.
    void expectClosed(int count, bool handedOut = true) {
        EXPECT_EQ(orgContext.splitPoint, handedOut ? nullptr : &noSplitPosition);
        EXPECT_EQ(thread[0].scatterGather.pending(), 0);
        EXPECT_EQ(splitManager.owner(0), 0);
        EXPECT_EQ(splitManager.owner(1), 0);
        EXPECT_EQ(sema_value(&nActiveThreads), unsigned(count - 1));
        EXPECT_EQ(sema_value(&nSplitPoints), unsigned(count));
        for (int i = 1; i <= workerCount(); ++i)
            EXPECT_EQ(thread[i].serverClient.state(), ServerClient::idle) << "worker " << i;
    }
};

// --- Creating and re-counting the pool ---

TEST(ThreadPool, FirstOpenTakesACountUpToTheProcessorsOnline) {
    const int online = onlineProcessors();
    struct Case {
        int n, count;
    };
    const Case cases[] = {{0, online},          {1, 1},       {online, online},
                          {online + 1, online}, {-1, online}, {maxSearchThreads + 1, online}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        inFreshProcess([c, online]() -> std::string {
            initializeThreads(c.n);
            if (!threadsInitialized) return "no pool";
            if (maxProcessors != online) return "maxProcessors";
            // The pool is twice the processors online, whatever the count.
            const int pool = 2 * online < threadSlots - 1 ? 2 * online : threadSlots - 1;
            if (workerCount() != pool) return "pool size " + std::to_string(workerCount());
            if (std::string p = countProblem(c.count); !p.empty()) return p;
            // A second call re-counts like changeNumberOfThreads.
            initializeThreads(3);
            if (std::string p = countProblem(3); !p.empty()) return "again: " + p;
            return "";
        });
    }
}

TEST(ThreadPool, CountBeforeTheOpenIsOnlyRecorded) {
    inFreshProcess([]() -> std::string {
        if (changeNumberOfThreads(3) != 0) return "result";
        if (nProcessors != 3 || nThreads != 7) return "count not recorded";
        // Out of range keeps the recorded count: there is no processor count to fall back on.
        changeNumberOfThreads(0);
        if (nProcessors != 3) return "count lost";
        if (threadsInitialized || workerCount() != 0) return "threads created";
        // Without a pool nothing is handed out, and nothing blocks.
        Position node;
        node.pg = &orgContext;
        orgContext.threadId = 1;
        orgContext.splitPoint = &noSplitPosition;
        int beta = 9999, alpha = -9999;
        Move killers[2] = {noMove, noMove}, pv[pvLength];
        if (moveItThread(&node, 8, beta, alpha, killers, pv, 0x1404, &node) != 0)
            return "handed out without a pool";
        if (orgContext.splitPoint != &noSplitPosition) return "split point taken";
        initializeThreads(2);
        return countProblem(onlineProcessors() >= 2 ? 2 : 1);
    });
}

TEST(ThreadPool, EngineOpenStartsThePoolAndTheThreadsWordRecountsIt) {
    inFreshProcess([]() -> std::string {
        const int online = onlineProcessors();
        UCIEngineParms parms = defaultEP;
        parms.threads = 2;
        dllSetEngineParameters(&parms);  // before the open: recorded only
        if (threadsInitialized) return "pool before the open";
        if (dllEngineOpen(0, 5) != 0 || threadsInitialized) return "an open without a table";
        if (dllEngineOpen(1 << 20, 0) <= 0) return "open failed";
        if (std::string p = countProblem(online >= 2 ? 2 : 1); !p.empty()) return "open: " + p;
        const int pool = workerCount();
        parms.threads = 5;
        dllSetEngineParameters(&parms);
        if (std::string p = countProblem(5); !p.empty()) return "5: " + p;
        // The same threads word does not touch the layer.
        changeNumberOfThreads(7);
        dllSetEngineParameters(&parms);
        if (nProcessors != 7) return "an unchanged threads word re-counted";
        // A second open re-counts from the parameters and keeps the pool.
        if (dllEngineOpen(1 << 20, 0) <= 0) return "second open failed";
        if (std::string p = countProblem(5); !p.empty()) return "reopen: " + p;
        if (workerCount() < pool) return "workers lost";
        return "";
    });
}

TEST(ThreadPool, RecountingKeepsTheCountAndTheTokensItNames) {
    useThreads(2);
    const int all = maxProcessors;
    struct Case {
        int n, count;
    };
    const Case cases[] = {{1, 1},
                          {3, 3},
                          {8, 8},
                          {2, 2},
                          {maxSearchThreads, maxSearchThreads},
                          {0, all},
                          {-2, all},
                          {maxSearchThreads + 1, all},
                          {4, 4}};
    for (const Case& c : cases) {
        EXPECT_EQ(changeNumberOfThreads(c.n), 0);
        EXPECT_EQ(countProblem(c.count), "") << "after changeNumberOfThreads(" << c.n << ")";
    }
    EXPECT_EQ(workerCount(), threadSlots - 1) << "the largest count fills the table";
}

// --- Handing out moves ---

TEST_F(SplitNode, HandedOutJobsAllFinishAndTheTokensComeBack) {
    for (int count : {2, 3, 8}) {
        SCOPED_TRACE(count);
        useThreads(count);
        ASSERT_TRUE(allIdle());
        for (int round = 0; round < 40; ++round) {
            const uint64_t before = jobsDone();
            const int n = 10 + round % 60;
            ASSERT_EQ(split(n), 0) << "round " << round;
            EXPECT_EQ(jobsDone() - before, uint64_t(n)) << "round " << round;
            expectClosed(count);
        }
    }
}

// A worker that gave its token back after reporting its job done could post after the search
// had ended, into the reset of a thread-count change, and end the process on the limit check.
TEST_F(SplitNode, TokenPostedAfterTheSplitClosedRegression) {
    useThreads(3);
    for (int round = 0; round < 300; ++round) {
        ASSERT_EQ(split(6), 0);
        EXPECT_EQ(sema_value(&nActiveThreads), 2u) << "round " << round;
        changeNumberOfThreads(round % 2 ? 3 : 2);
        changeNumberOfThreads(3);
    }
    expectClosed(3);
}

TEST_F(SplitNode, TheWorkerSearchesItsOwnCopyOfTheNode) {
    useThreads(2);
    ASSERT_TRUE(allIdle());
    std::vector<uint64_t> before;
    for (const ThreadSlot& s : thread) before.push_back(s.jobs.load());
    const Move m = moves[5];
    ASSERT_EQ(handOut(m), 1);
    endSplitPoint(&root);
    int w = -1;
    for (int i = 1; i < threadSlots; ++i)
        if (thread[i].jobs.load() != before[i]) w = i;
    ASSERT_GT(w, 0) << "an idle worker took the move";
    const ThreadSlot& s = thread[w];
    EXPECT_EQ(s.move, m);
    EXPECT_EQ(s.master, &root);
    EXPECT_EQ(s.masterChild, &child);
    EXPECT_EQ(s.beta, &beta);
    EXPECT_EQ(s.alpha, &alpha);
    EXPECT_EQ(s.killers, killers);
    EXPECT_EQ(s.pv, pv);
    EXPECT_EQ(s.depth, kDepth);
    EXPECT_EQ(s.workerPos, s.ownPos);
    EXPECT_EQ(s.context.threadId, w + 1);
    EXPECT_EQ(s.context.parentContext, &orgContext);
    EXPECT_EQ(s.context.splitPoint, &noSplitPosition);
    EXPECT_EQ(s.ownPos->pg, &s.context);
    EXPECT_NE(s.ownPos->searchFlags & sfWorkerNode, 0);
    EXPECT_EQ(s.ownPos->hashKey, root.hashKey);
    for (int sq = 0; sq < 128; ++sq) {
        if (!onBoard(sq)) continue;
        EXPECT_EQ(s.context.at(sq)->descCopy.index, orgContext.at(sq)->descCopy.index) << sq;
    }
    expectClosed(2);
}

TEST_F(SplitNode, IndexAtOrAboveTheCountIsDroppedAndTakenBackWhenItGrows) {
    useThreads(8);
    ASSERT_TRUE(allIdle());
    const int pool = workerCount();
    ASSERT_GE(pool, 16);

    // Two threads: workers 5 and up are parked as the owner meets them, and get no job.
    changeNumberOfThreads(2);
    std::vector<uint64_t> before;
    for (const ThreadSlot& s : thread) before.push_back(s.jobs.load());
    ASSERT_EQ(split(pool + 4), 0);
    expectClosed(2);
    for (int i = 1; i <= pool; ++i) {
        EXPECT_EQ(thread[i].parked.load(), i >= 5) << "worker " << i;
        if (i >= 5) {
            EXPECT_EQ(thread[i].jobs.load(), before[i]) << "worker " << i;
        }
    }
    ASSERT_TRUE(allIdle());
    EXPECT_EQ(threadQueue.size(), 4);

    // Eight again: every parked worker below the new limit is back, and each of the sixteen gets
    // one of the next sixteen jobs (the ring hands them out in turn).
    changeNumberOfThreads(8);
    EXPECT_EQ(countProblem(8), "");
    EXPECT_EQ(parkedWorkers(), pool > 16 ? pool - 16 : 0);
    before.clear();
    for (const ThreadSlot& s : thread) before.push_back(s.jobs.load());
    ASSERT_EQ(split(16), 0);
    for (int i = 1; i <= 16; ++i) EXPECT_EQ(thread[i].jobs.load(), before[i] + 1) << "worker " << i;
    expectClosed(8);
}

TEST_F(SplitNode, OwnerSearchesTheMoveItselfWhenNoWorkerIsIdle) {
    useThreads(2);
    ASSERT_TRUE(allIdle());
    // Every idle worker is taken out of the ring, as if all were busy.
    std::vector<int> taken;
    for (int w = threadQueue.tryDequeue(); w >= 0; w = threadQueue.tryDequeue()) taken.push_back(w);
    ASSERT_FALSE(taken.empty());
    const uint64_t own = thread[0].jobs.load();
    const uint64_t all = jobsDone();
    ASSERT_EQ(split(3), 0);
    EXPECT_EQ(thread[0].jobs.load(), own + 3) << "the owner searched the moves";
    EXPECT_EQ(jobsDone(), all + 3) << "and no worker did";
    for (int w : taken) threadQueue.enqueue(w);
    expectClosed(2);
    EXPECT_TRUE(allIdle());
}

TEST_F(SplitNode, OneSearchingThreadNeverSplits) {
    useThreads(1);
    const uint64_t all = jobsDone();
    for (size_t i = 1; i < moves.size(); ++i) EXPECT_EQ(handOut(moves[i]), 0);
    EXPECT_EQ(orgContext.splitPoint, &noSplitPosition);
    EXPECT_EQ(splitManager.owner(0), 0);
    EXPECT_EQ(sema_value(&nActiveThreads), 0u);
    EXPECT_EQ(jobsDone(), all);
}

TEST_F(SplitNode, ClosingASplitPointNotOwnedEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    useThreads(2);
    EXPECT_DEATH(endSplitPoint(&root), "position->pg->splitPoint != &noSplitPosition");
}

// --- The job loop, with a stand-in for the search of a move ---

// What the stand-in saw at one call.
struct FakeCall {
    Move m;
    Position* node;  // the Position the move was searched on
    Position* child;
    Context* pg;
    const Move* excluded;
    bool onOwnerThread;
    bool nodeIsSplitPoint;  // the Context's split point was that Position during the call
    int alpha;
    unsigned freeTokens;
};

std::mutex fakeLock;
std::vector<FakeCall> fakeCalls;
std::thread::id ownerThread;
// What the stand-in does after recording the call; set before the hand-outs.
std::function<void(Position& node, int& beta, int& alpha, Move m, Position& child)> fakeBody;

void fakeSearch(Position& node, int, int& beta, int& alpha, Move*, Move*, Move m, Position& child,
                const Move* excluded) {
    {
        std::lock_guard<std::mutex> hold(fakeLock);
        fakeCalls.push_back({m, &node, &child, node.pg, excluded,
                             std::this_thread::get_id() == ownerThread,
                             node.pg->splitPoint == &node, std::atomic_ref<int>(alpha).load(),
                             sema_value(&nActiveThreads)});
    }
    if (fakeBody) fakeBody(node, beta, alpha, m, child);
}

// A bound change as a worker makes it: alpha raised under the split point's lock, and the raise
// announced to the node's other workers.
void raiseAlpha(Position& node, int& alpha, int to) {
    lockSplitPoint(node);
    std::atomic_ref<int>(alpha).store(to);
    announceRaise(node.pg, (node.searchFlags & sfWorkerNode) != 0);
    unlockSplitPoint(node);
}

class FakeSearch : public SplitNode {
protected:
    void SetUp() override {
        SplitNode::SetUp();
        fakeCalls.clear();
        fakeBody = nullptr;
        ownerThread = std::this_thread::get_id();
        jobSearch = fakeSearch;
    }
    void TearDown() override {
        jobSearch = searchMove;
        fakeBody = nullptr;
        moveCancelled = 0;
    }
    std::vector<FakeCall> callsOf(Move m) {
        std::lock_guard<std::mutex> hold(fakeLock);
        std::vector<FakeCall> out;
        for (const FakeCall& c : fakeCalls)
            if (c.m == m) out.push_back(c);
        return out;
    }
};

TEST_F(FakeSearch, AWorkerSearchesItsOwnCopyWithTheRootsEmptyExclusionList) {
    useThreads(2);
    ASSERT_TRUE(allIdle());
    Position above;  // stands for the frames above a split node that is not the root
    for (Position* parent : {static_cast<Position*>(nullptr), &above}) {
        root.parent = parent;
        fakeCalls.clear();
        ASSERT_EQ(split(1), 0);
        const std::vector<FakeCall> calls = callsOf(moves[1]);
        ASSERT_EQ(calls.size(), 1u);
        const FakeCall& c = calls[0];
        EXPECT_FALSE(c.onOwnerThread);
        EXPECT_NE(c.node, &root);
        EXPECT_NE(c.pg, &orgContext);
        EXPECT_EQ(c.pg->parentContext, &orgContext);
        EXPECT_NE(c.node->searchFlags & sfWorkerNode, 0);
        EXPECT_NE(c.child, &child);
        EXPECT_EQ(c.child->pg, c.pg) << "the job's child record is played on the worker's board";
        if (parent) {
            EXPECT_EQ(c.excluded, nullptr) << "below the root there is no list";
        } else {
            ASSERT_NE(c.excluded, nullptr) << "the root always searches with a list";
            EXPECT_EQ(*c.excluded, noMove) << "and the worker's is empty";
        }
    }
    expectClosed(2);
}

TEST_F(FakeSearch, JobsOfAClosedWindowAreNotSearched) {
    useThreads(3);
    alpha = beta = 40;
    const uint64_t before = jobsDone();
    ASSERT_EQ(split(12), 0);
    EXPECT_TRUE(fakeCalls.empty());
    EXPECT_EQ(jobsDone() - before, 12u) << "every job still ends";
    expectClosed(3);
}

// Worker B's search is overtaken by worker A's raise of the node's alpha: B searches its move
// again with the new bounds unless the window has closed; A does not search again.
TEST_F(FakeSearch, ARaiseRestartsTheOtherWorkersOfTheNodeButNotItself) {
    struct Case {
        int raiseTo;
        size_t searchesOfB;
    };
    for (const Case& c : {Case{100, 2}, Case{9999, 1}}) {
        SCOPED_TRACE(c.raiseTo);
        useThreads(3);
        ASSERT_TRUE(allIdle());
        alpha = -9999;
        fakeCalls.clear();
        const Move a = moves[1], b = moves[2];
        std::atomic<bool> bStarted{false}, aRaised{false};
        fakeBody = [&](Position& node, int&, int& nodeAlpha, Move m, Position&) {
            if (m == b && !bStarted) {
                bStarted = true;
                EXPECT_TRUE(eventually([&] { return aRaised.load(); }));
            } else if (m == a) {
                EXPECT_TRUE(eventually([&] { return bStarted.load(); }));
                raiseAlpha(node, nodeAlpha, c.raiseTo);
                aRaised = true;
            }
        };
        ASSERT_EQ(handOut(b), 1);
        ASSERT_EQ(handOut(a), 1);
        endSplitPoint(&root);
        const std::vector<FakeCall> ofA = callsOf(a), ofB = callsOf(b);
        EXPECT_EQ(ofA.size(), 1u);
        ASSERT_EQ(ofB.size(), c.searchesOfB);
        EXPECT_FALSE(ofB[0].onOwnerThread);
        if (ofB.size() == 2) {
            EXPECT_EQ(ofB[1].alpha, c.raiseTo) << "the new bound";
        }
        EXPECT_EQ(alpha, c.raiseTo);
        expectClosed(3);
    }
}

TEST_F(FakeSearch, StopEndsAJobThatABoundChangeWouldRestart) {
    useThreads(2);
    ASSERT_TRUE(allIdle());
    fakeBody = [](Position& node, int&, int&, Move, Position&) {
        // Another job raised the bound, and the search was stopped.
        announceRaise(node.pg->parentContext, false);
        moveCancelled = 1;
    };
    ASSERT_EQ(split(1), 0);
    EXPECT_EQ(callsOf(moves[1]).size(), 1u);
    expectClosed(2);
}

TEST_F(FakeSearch, AJobMergesItsLegalMoveBestScoreKillersAndNodes) {
    useThreads(3);
    ASSERT_TRUE(allIdle());
    const Move k1 = moves[3], k2 = moves[4], k3 = moves[5];
    child.killers[0] = k1;
    child.killers[1] = k2;
    root.nLegal = 1;
    root.bestSoFar = -9999;
    const uint64_t nodes = orgContext.nodes;

    // A counted move with a better score, whose search learnt the killers (k3, k1).
    fakeBody = [&](Position& node, int&, int&, Move, Position& c) {
        node.nLegal += 1;
        node.bestSoFar = 123;
        c.killers[1] = c.killers[0];
        c.killers[0] = k3;
        node.pg->nodes += 1000;
    };
    ASSERT_EQ(split(1), 0);
    EXPECT_EQ(root.nLegal, 2);
    EXPECT_EQ(root.bestSoFar, 123);
    EXPECT_EQ(child.killers[0], k3);
    EXPECT_EQ(child.killers[1], k1);
    EXPECT_EQ(orgContext.nodes, nodes + 1000) << "the worker's nodes count on the main Context";

    // An uncounted move with a worse score changes neither.
    fakeBody = [&](Position& node, int&, int&, Move, Position&) { node.bestSoFar = 50; };
    ASSERT_EQ(split(1), 0);
    EXPECT_EQ(root.nLegal, 2);
    EXPECT_EQ(root.bestSoFar, 123);
    EXPECT_EQ(child.killers[0], k3);

    // Two jobs started from the same pair: the first to finish sets the child's killers, and the
    // second does not overwrite what it never saw.
    const Move a = moves[6], b = moves[7];
    const uint64_t before = jobsDone();
    std::atomic<bool> bStarted{false};
    fakeBody = [&](Position&, int&, int&, Move m, Position& c) {
        if (m == a) {
            EXPECT_TRUE(eventually([&] { return bStarted.load(); }));
        } else {
            bStarted = true;
            EXPECT_TRUE(eventually([&] { return jobsDone() == before + 1; }));
        }
        c.killers[0] = m;
    };
    ASSERT_EQ(handOut(a), 1);
    ASSERT_EQ(handOut(b), 1);
    endSplitPoint(&root);
    EXPECT_EQ(child.killers[0], a);
    expectClosed(3);
}

TEST_F(FakeSearch, AnOwnerWithNoIdleWorkerSearchesACopyThatStandsInAsSplitPoint) {
    useThreads(2);
    ASSERT_TRUE(allIdle());
    std::vector<int> taken;
    for (int w = threadQueue.tryDequeue(); w >= 0; w = threadQueue.tryDequeue()) taken.push_back(w);
    fakeBody = [](Position& node, int&, int&, Move, Position&) {
        node.nLegal += 1;
        node.bestSoFar = 77;
    };
    ASSERT_EQ(split(1), 0);
    for (int w : taken) threadQueue.enqueue(w);
    const std::vector<FakeCall> calls = callsOf(moves[1]);
    ASSERT_EQ(calls.size(), 1u);
    const FakeCall& c = calls[0];
    EXPECT_TRUE(c.onOwnerThread);
    EXPECT_EQ(c.pg, &orgContext);
    EXPECT_NE(c.node, &root) << "a copy of the node";
    EXPECT_TRUE(c.nodeIsSplitPoint) << "the copy raises alpha as the split node does";
    EXPECT_EQ(c.node->searchFlags & sfWorkerNode, 0) << "the owner does not restart like a worker";
    EXPECT_NE(c.child, &child) << "the workers may still read the node's child";
    EXPECT_EQ(c.freeTokens, 1u) << "the owner searches with a token";
    EXPECT_EQ(root.nLegal, 2);
    EXPECT_EQ(root.bestSoFar, 77);
    expectClosed(2);
}

// An owner that found no idle worker searched the move itself at once, and went on searching it
// when a job ended and its worker came back idle while the owner waited for a token: the node's
// other moves then waited for that search with the workers idle. A job's worker gives its token
// back before it is in the ring again, so the owner that this token wakes must also wait for a
// worker on its way back.
TEST_F(FakeSearch, OwnerWaitingForATokenHandsTheMoveToAWorkerBackMeanwhileRegression) {
    struct Case {
        const char* name;
        bool onItsWay;  // the token comes back before the worker
    };
    for (const Case& c : {Case{"back before its token", false}, Case{"on its way back", true}}) {
        SCOPED_TRACE(c.name);
        useThreads(2);
        ASSERT_TRUE(allIdle());
        // The owner's first job makes it the owner; its worker comes back.
        ASSERT_EQ(handOut(moves[1]), 1);
        ASSERT_TRUE(eventually([] { return thread[0].scatterGather.pending() == 0; }));
        ASSERT_TRUE(allIdle());
        ASSERT_EQ(sema_value(&nActiveThreads), 2u) << "an owner holds no token";

        // Two jobs run, as far as the layer can tell: every worker is out of the ring and both
        // tokens are taken.
        std::vector<int> taken;
        for (int w = threadQueue.tryDequeue(); w >= 0; w = threadQueue.tryDequeue())
            taken.push_back(w);
        ASSERT_FALSE(taken.empty());
        ASSERT_EQ(sema_wait(&nActiveThreads), 0);
        ASSERT_EQ(sema_wait(&nActiveThreads), 0);

        // One of them ends while the owner waits for a token.
        const int back = taken.back();
        taken.pop_back();
        std::thread ending([back, &c] {
            EXPECT_TRUE(eventually([] { return sema_waiters(&nActiveThreads) == 1; }));
            if (c.onItsWay) {
                threadQueue.announce();
                EXPECT_EQ(sema_post(&nActiveThreads), 0);
                EXPECT_TRUE(eventually([] { return threadQueue.waiting() == 1; }))
                    << "the owner waits for the worker";
                threadQueue.arrive(back);
            } else {
                threadQueue.enqueue(back);
                EXPECT_EQ(sema_post(&nActiveThreads), 0);
            }
        });
        const uint64_t own = thread[0].jobs.load();
        const uint64_t ofBack = thread[back].jobs.load();
        fakeCalls.clear();
        EXPECT_EQ(handOut(moves[2]), 1);
        ending.join();
        for (int w : taken) threadQueue.enqueue(w);
        ASSERT_EQ(sema_post(&nActiveThreads), 0);
        endSplitPoint(&root);

        EXPECT_EQ(thread[back].jobs.load(), ofBack + 1) << "the worker that came back took it";
        EXPECT_EQ(thread[0].jobs.load(), own) << "the owner did not search it";
        const std::vector<FakeCall> calls = callsOf(moves[2]);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_FALSE(calls[0].onOwnerThread);
        expectClosed(2);
        ASSERT_TRUE(allIdle());
    }
}

// The owner's own search of a move (no worker was idle) claims entries while its workers search
// the node's other moves. Its claims carried the owner's thread id, which a worker counts as a mark
// of its own path (the engine thread's id also as one of the game's), so a worker that reached the
// same position by moves of its own scored it 0 as a repetition, without a search.
TEST_F(FakeSearch, OwnersOwnSearchOfAMoveMarksNoPathOfItsWorkersRegression) {
    hashTab.init(1 << 20);
    useThreads(2);
    ASSERT_TRUE(allIdle());
    const Move m = moves[1];
    std::atomic<bool> marked{false}, searched{false};
    std::atomic<uint64_t> workerNodes{0};
    fakeBody = [&](Position& node, int&, int&, Move, Position& c) {
        node.playMove(m, c);
        c.hashUpdate();
        if (std::this_thread::get_id() == ownerThread) {
            // The owner's search stands on the position after m, on the path of its search.
            uint32_t old = 0;
            HashEntry* e = hashTab.findAndGrab(c.hashKey, 6, markId(c.pg), old);
            EXPECT_NE(e, nullptr);
            if (e != nullptr) e->storeFlags(e->loadFlags() | hashOnPath);
            marked = true;
            EXPECT_TRUE(eventually([&] { return searched.load(); }));
            if (e != nullptr) e->release(old);
        } else {
            // A worker reaches the same position while the owner's mark stands.
            EXPECT_TRUE(eventually([&] { return marked.load(); }));
            Move k[2] = {noMove, noMove}, line[pvLength];
            std::atomic_ref<uint64_t> nodes(c.pg->nodes);
            const uint64_t before = nodes.load();
            c.minMax(3, 9999, -9999, k, line, nullptr);
            workerNodes = nodes.load() - before;
            searched = true;
        }
        c.unplayMove();
    };
    ASSERT_EQ(handOut(m), 1);
    ASSERT_TRUE(eventually([&] { return callsOf(m).size() == 1; }));
    // No worker is idle now: the owner searches the move itself.
    std::vector<int> taken;
    for (int w = threadQueue.tryDequeue(); w >= 0; w = threadQueue.tryDequeue()) taken.push_back(w);
    ASSERT_EQ(handOut(m), 1);
    endSplitPoint(&root);
    for (int w : taken) threadQueue.enqueue(w);
    const std::vector<FakeCall> calls = callsOf(m);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[1].onOwnerThread);
    EXPECT_GT(workerNodes.load(), 0u) << "the worker took the owner's sibling line for its path";
    expectClosed(2);
}

// --- Stress: nested splits with stops and count changes ---

std::vector<Move> stressMoves;

// A search of a move as far as the thread layer sees one: a little work, now and then a raise of
// the split node's alpha by a worker, and below that a split node of its own whose moves are
// handed out again, as long as the thread may split there and nothing stops it.
void stressSearch(Position& node, int depth, int& beta, int& alpha, Move*, Move*, Move,
                  Position& child, const Move*) {
    thread_local std::minstd_rand rng(
        static_cast<unsigned>(std::hash<std::thread::id>()(std::this_thread::get_id())));
    Context* const pg = node.pg;
    uint64_t work = rng();
    for (int i = 0; i < 200; ++i) work = work * 6364136223846793005u + 1442695040888963407u;
    // The main Context's counter also takes the workers' counts.
    std::atomic_ref<uint64_t>(pg->nodes).fetch_add(work & 1);
    std::atomic_ref<int> a(alpha);
    std::atomic_ref<int> b(beta);
    if ((node.searchFlags & sfWorkerNode) && rng() % 16 == 0) {
        lockSplitPoint(node);
        int seen = a.load();
        if (seen < b.load() - 1 && a.compare_exchange_strong(seen, seen + 1))
            announceRaise(pg, true);
        unlockSplitPoint(node);
    }
    auto aborting = [pg] { return moveCancelled.load() != 0 || boundsChanged(pg); };
    if (depth <= 0 || (pg->splitPoint != &noSplitPosition && pg->splitPoint != nullptr)) return;

    Position n, c;
    n.copyState(node);
    n.parent = &node;
    n.searchFlags = 0;
    n.nLegal = 1;
    n.bestSoFar = -9999;
    c.copyState(child);
    c.pg = pg;
    c.killers[0] = c.killers[1] = noMove;
    int nb = 9999, na = -9999;
    Move k[2] = {noMove, noMove}, line[pvLength];
    const int fanout = 2 + static_cast<int>(rng() % 5);
    for (int i = 0; i < fanout && !aborting(); ++i) {
        const Move m = stressMoves[1 + (rng() % (stressMoves.size() - 1))];
        if (moveItThread(&n, depth - 1, nb, na, k, line, m, &c) == 0)
            stressSearch(n, depth - 1, nb, na, k, line, m, c, nullptr);
        else
            QV_CHECK(pg->splitPoint == &n);
    }
    if (pg->splitPoint == &n) endSplitPoint(&n);
}

TEST_F(FakeSearch, StressNestedSplitsWithStopsAndThreadCountChanges) {
    stressMoves = moves;
    jobSearch = stressSearch;
    const int online = onlineProcessors();
    const int counts[] = {2, 3, 2 * online, 8, 2, 8, 3, 2 * online};
    std::minstd_rand rng(12345);
    uint64_t jobs = jobsDone();
    for (int round = 0; round < 48; ++round) {
        const int count = counts[round % 8];
        SCOPED_TRACE(::testing::Message() << "round " << round << ", " << count << " threads");
        Watchdog watchdog(120, "a split round");
        useThreads(count);
        globalUpdateNo = 1;
        orgContext.updateNo = 1;
        orgContext.splitPoint = &noSplitPosition;
        moveCancelled = 0;
        alpha = -9999;
        beta = 9999;
        // Every other round is stopped after a random moment, as `stop` does.
        std::thread stopper;
        if (round % 2) {
            const auto delay = std::chrono::microseconds(rng() % 3000);
            stopper = std::thread([delay] {
                std::this_thread::sleep_for(delay);
                moveCancelled = 1;
            });
        }
        for (size_t i = 1; i < moves.size(); ++i) {
            if (moveCancelled.load()) break;
            if (moveItThread(&root, 3, beta, alpha, killers, pv, moves[i], &child) != 1) {
                ADD_FAILURE() << "a move of the root split was refused";
                break;
            }
        }
        // A stop before the first hand-out leaves nothing to close.
        const bool handedOut = orgContext.splitPoint == &root;
        if (handedOut) endSplitPoint(&root);
        if (stopper.joinable()) stopper.join();
        expectClosed(count, handedOut);
        ASSERT_TRUE(allIdle());
        if (round % 2 == 0) {
            EXPECT_GT(jobsDone(), jobs) << "an unstopped round hands out work";
        }
        jobs = jobsDone();
    }
}

// --- The copy a worker searches on ---

bool inside(const void* p, const Context& c) {
    const char* a = static_cast<const char*>(p);
    const char* base = reinterpret_cast<const char*>(&c);
    return a >= base && a < base + sizeof(Context);
}

// Every board entry, list link, descriptor and side pointer of copy points into it, keys excepted.
void expectSelfContained(const Context& copy, const Context& src) {
    for (int i = 0; i < boardSize; ++i) ASSERT_TRUE(inside(copy.board[i], copy)) << "board " << i;
    auto record = [&](const PTtype& r, const char* what) {
        EXPECT_TRUE(inside(r.next, copy)) << what;
        EXPECT_TRUE(inside(r.prev, copy)) << what;
        if (r.desc) {
            EXPECT_TRUE(inside(r.desc, copy)) << what;
        }
        EXPECT_EQ(r.owner, &copy) << what;
    };
    for (const PTtype& r : copy.pieces) record(r, "piece record");
    record(copy.whiteSide.listHead, "white list head");
    record(copy.blackSide.listHead, "black list head");
    for (int c : {0, 2}) {
        EXPECT_TRUE(inside(copy.listHeads[c], copy));
        EXPECT_TRUE(inside(copy.kings[c], copy));
        EXPECT_TRUE(inside(copy.sideByColour[c], copy));
    }
    EXPECT_EQ(copy.whiteSide.other, &copy.blackSide);
    EXPECT_EQ(copy.blackSide.other, &copy.whiteSide);
    for (int i = 0; i < nPieceTypes; ++i) {
        const PieceDesc& d = copy.pieceDescs[i];
        if (i + 1 < nPieceTypes) {
            EXPECT_EQ(d.next, &copy.pieceDescs[i + 1]);
        }
        EXPECT_TRUE(i == Empty ? d.posVal == emptyPosVal : inside(d.posVal, copy)) << i;
        EXPECT_EQ(d.keys, src.pieceDescs[i].keys) << "keys are shared constant data";
    }
    // The lists hold exactly the records on the board, as in the source.
    for (int sq = 0; sq < 128; ++sq) {
        if (!onBoard(sq)) continue;
        EXPECT_EQ(copy.at(sq)->descCopy.index, src.at(sq)->descCopy.index) << "square " << sq;
    }
}

struct CopyCase {
    const char* name;
    const char* fen;
    const char* move;  // played before the copy; null copies the root itself
    int depth;
    uint64_t known = 0;  // the perft count at that depth, when known
};

class SplitCopy : public ::testing::TestWithParam<CopyCase> {};

// A Position copied onto a Context of its own is a working board of its own: it walks the same
// perft tree as its source, and its moves leave the source untouched.
TEST_P(SplitCopy, IsAnIndependentWorkingCopy) {
    const CopyCase& c = GetParam();
    ASSERT_TRUE(perftSetUp(c.fen));
    static Position root, played, copy;
    static Context own, snapshot;
    perftRoot(root);
    Position* src = &root;
    if (c.move) {
        const Move m = parseMoveText(root, c.move);
        ASSERT_FALSE(isEmptyMove(m)) << c.move;
        root.playMove(m, played);
        played.setCastling();
        played.killers[0] = noMove;
        src = &played;
    }

    copy.killers[0] = noMove;
    copy.pg = &own;
    copy.splitThread(*src);
    expectSelfContained(own, *src->pg);
    EXPECT_EQ(copy.pg, &own);
    EXPECT_TRUE(inside(copy.mySide, own));
    EXPECT_TRUE(inside(copy.captured, own));
    EXPECT_TRUE(copy.threatened == nullptr || inside(copy.threatened, own));
    EXPECT_TRUE(inside(copy.genCursor, own));
    EXPECT_EQ(copy.moveTop, copy.moveStack);
    EXPECT_EQ(copy.historyEnd, copy.moveStack);
    EXPECT_EQ(copy.parent, src->parent) << "the frames above stay shared";
    EXPECT_EQ(copy.hashKey, src->hashKey);
    EXPECT_EQ(copy.allPieces, src->allPieces);
    EXPECT_EQ(copy.score, src->score);
    if (c.move) {
        EXPECT_EQ(copy.captured - own.pieces, src->captured - orgContext.pieces);
    }

    snapshot = orgContext;
    std::vector<char> state(reinterpret_cast<char*>(src) + positionStateBegin,
                            reinterpret_cast<char*>(src) + positionStateEnd);
    const uint64_t walked = perft(copy, c.depth);
    EXPECT_EQ(std::memcmp(&snapshot, &orgContext, sizeof(Context)), 0)
        << "the copy's moves changed the source's Context";
    EXPECT_EQ(
        std::memcmp(state.data(), reinterpret_cast<char*>(src) + positionStateBegin, state.size()),
        0)
        << "the copy's moves changed the source Position";
    EXPECT_EQ(walked, perft(*src, c.depth)) << "the copy walks the source's tree";
    if (c.known) {
        EXPECT_EQ(walked, c.known);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Positions, SplitCopy,
    ::testing::Values(
        CopyCase{"kiwipeteRoot", kKiwipete, nullptr, 3, 97862},
        CopyCase{"afterACapture", kKiwipete, "e5f7", 3},
        CopyCase{"afterEnPassant", "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
                 "e5f6", 3},
        CopyCase{"afterAPromotion", "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1", "g2h1q", 3}),
    [](const ::testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

// --- Locks ---

TEST(Locks, ScoreLockLetsOneThreadInAtATime) {
    long counter = 0;
    auto add = [&counter] {
        for (int i = 0; i < 100000; ++i) {
            takeScoreMutex();
            ++counter;
            releaseScoreMutex();
        }
    };
    std::thread a(add), b(add);
    a.join();
    b.join();
    EXPECT_EQ(counter, 200000);
}

TEST(Locks, SplitLockIsTheOwnersFromTheNodeAndFromAWorkersCopy) {
    static Context worker;
    worker.threadId = 5;
    worker.parentContext = &orgContext;
    orgContext.threadId = 1;
    Position node, copy;
    node.pg = &orgContext;
    node.searchFlags = 0;
    copy.pg = &worker;
    copy.searchFlags = sfWorkerNode;
    for (const Position* p : {&node, &copy}) {
        lockSplitPoint(*p);
        EXPECT_EQ(pthread_mutex_trylock(&thread[0].splitLock), EBUSY);
        unlockSplitPoint(*p);
        ASSERT_EQ(pthread_mutex_trylock(&thread[0].splitLock), 0);
        pthread_mutex_unlock(&thread[0].splitLock);
    }
    // The worker's own split point has a lock of its own.
    copy.searchFlags = 0;
    lockSplitPoint(copy);
    EXPECT_EQ(pthread_mutex_trylock(&thread[0].splitLock), 0);
    pthread_mutex_unlock(&thread[0].splitLock);
    EXPECT_EQ(pthread_mutex_trylock(&thread[4].splitLock), EBUSY);
    unlockSplitPoint(copy);
}

}  // namespace
}  // namespace qv
