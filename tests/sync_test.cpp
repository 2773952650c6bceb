// The thread primitives: semaphore counts and its limit, the ring of idle workers across its end,
// the job counter, the mailbox protocol and the split-owner table. A wait released by another
// thread is checked through the primitive's own count of blocked threads and a flag set after
// the wait returns, never by sleeping.
#include "sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace qv {
namespace {

// Spins until cond holds; the deadline only guards against a hang.
bool eventually(const std::function<bool()>& cond) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The condition is tried before the clock, so one that already holds succeeds at once, and
    // false means that it was still unmet past the deadline.
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

class SyncDeathTest : public ::testing::Test {
protected:
    // In this style GoogleTest runs each death statement in a freshly started copy of the test
    // program instead of a bare fork. That copy runs the test again from its start, so the set-up
    // before an EXPECT_DEATH happens in the child too.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// --- sema_t ---

TEST(Semaphore, CountsTokensAndTryWaitNeverBlocks) {
    static sema_t s;
    ASSERT_EQ(sema_init(&s, 3), 0);
    EXPECT_EQ(sema_value(&s), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(sema_trywait(&s), 0) << i;
    // An empty semaphore is reported as 1, not as an error, and the count stays at 0. The single
    // post that follows therefore leaves exactly one token, which lets the sema_wait below return
    // without a second thread.
    EXPECT_EQ(sema_trywait(&s), 1) << "no token left";
    EXPECT_EQ(sema_value(&s), 0u);
    EXPECT_EQ(sema_post(&s), 0);
    EXPECT_EQ(sema_value(&s), 1u);
    EXPECT_EQ(sema_wait(&s), 0);
    EXPECT_EQ(sema_value(&s), 0u);
}

TEST(Semaphore, ReinitialisingRefillsToTheNewLimit) {
    static sema_t s;
    ASSERT_EQ(sema_init(&s, 4), 0);
    ASSERT_EQ(sema_wait(&s), 0);
    ASSERT_EQ(sema_wait(&s), 0);
    // Two of the four tokens are out here. The new init does not subtract them: the count goes
    // back to 4, not 2.
    ASSERT_EQ(sema_init(&s, 4), 0);
    EXPECT_EQ(sema_value(&s), 4u) << "tokens in use are forgotten";
    ASSERT_EQ(sema_init(&s, 2), 0);
    EXPECT_EQ(sema_value(&s), 2u);
    EXPECT_EQ(s.max_count_, 2u);
}

TEST(Semaphore, WaitBlocksUntilAnotherThreadPosts) {
    // Static storage lets the captureless lambda given to eventually name the semaphore.
    static sema_t s;
    ASSERT_EQ(sema_init(&s, 1), 0);
    // Takes the only token, so the waiter has to block. It also leaves room for the later post,
    // since the count must be below the limit of 1.
    ASSERT_EQ(sema_wait(&s), 0);
    std::atomic<bool> passed{false};
    std::thread waiter([&] {
        EXPECT_EQ(sema_wait(&s), 0);
        passed = true;
    });
    ASSERT_TRUE(eventually([] { return sema_waiters(&s) == 1; }));
    // The waiter is already counted as blocked at this point, so a false flag does not just mean
    // that its thread has yet to start.
    EXPECT_FALSE(passed) << "a wait without a token went through";
    EXPECT_EQ(sema_post(&s), 0);
    waiter.join();
    EXPECT_TRUE(passed);
    EXPECT_EQ(sema_value(&s), 0u) << "the waiter took the posted token";
    EXPECT_EQ(sema_waiters(&s), 0);
}

TEST_F(SyncDeathTest, PostAtTheLimitEndsTheProcess) {
    static sema_t s;
    // Init fills the semaphore to its limit, so the very first post is one too many: 2 < 2 fails.
    // With limit 0 below, 0 < 0 fails the same way. The post dies in the child process, so this
    // process can set up the same object again.
    ASSERT_EQ(sema_init(&s, 2), 0);
    EXPECT_DEATH(sema_post(&s), "s->count_ < s->max_count_");
    ASSERT_EQ(sema_init(&s, 0), 0);
    EXPECT_DEATH(sema_post(&s), "s->count_ < s->max_count_");
}

TEST_F(SyncDeathTest, FailedPthreadCallPrintsTheTextOfItsErrorNumber) {
    const char* text = std::strerror(EINVAL);
    // The macro is handed the error number directly, in place of a pthread call returning it. The
    // pattern spans newlines because the error text and the failed check may be printed on
    // different lines.
    EXPECT_DEATH(QV_PTHREAD(EINVAL), std::string(text) + "(.|\n)*ret==0");
}

// --- ThreadQueue ---

TEST(ThreadQueue, KeepsOrderAcrossTheEndOfTheRing) {
    static ThreadQueue q;
    EXPECT_EQ(q.tryDequeue(), -1);
    // Batches of different sizes move head and tail around the ring several times.
    int next = 0;
    int expected = 0;
    // threadRingSize - 1 is the largest batch the ring can hold. The sizes add up to 88 + 3 *
    // (threadRingSize - 1), which is 3 * threadRingSize + 85, so the check after the loop holds
    // for any ring size.
    for (int batch : {30, threadRingSize - 1, 7, threadRingSize - 1, 50, 1, threadRingSize - 1}) {
        for (int i = 0; i < batch; ++i) q.enqueue(next++);
        EXPECT_EQ(q.size(), batch);
        // Takes exactly as many entries as went in; one more dequeue would block, with no other
        // thread to end the wait.
        for (int i = 0; i < batch; ++i) ASSERT_EQ(q.dequeue(), expected++);
        EXPECT_EQ(q.size(), 0);
    }
    EXPECT_GT(next, 3 * threadRingSize);
    // Interleaved: the ring never empties while it wraps.
    q.enqueue(1000);
    // One entry is carried from round to round: round 1 adds 1001 and takes 1000, round 2 adds
    // 1002 and takes 1001. The last value added is left over for the dequeue after the loop.
    for (int i = 1; i < 3 * threadRingSize; ++i) {
        q.enqueue(1000 + i);
        ASSERT_EQ(q.tryDequeue(), 1000 + i - 1);
    }
    EXPECT_EQ(q.dequeue(), 1000 + 3 * threadRingSize - 1);
    EXPECT_EQ(q.tryDequeue(), -1);
}

TEST(ThreadQueue, DequeueBlocksUntilAnotherThreadEnqueues) {
    static ThreadQueue q;
    std::atomic<int> got{-1};
    std::thread taker([&] { got = q.dequeue(); });
    ASSERT_TRUE(eventually([] { return q.waiting() == 1; }));
    EXPECT_EQ(got, -1) << "a dequeue on an empty ring returned";
    q.enqueue(42);
    taker.join();
    EXPECT_EQ(got, 42);
    EXPECT_EQ(q.size(), 0);
}

TEST_F(SyncDeathTest, FullRingEndsTheProcess) {
    ThreadQueue q;
    // One slot has to stay free, because a further entry would move the tail onto the head, and
    // equal positions would then look like an empty ring.
    for (int i = 0; i < threadRingSize - 1; ++i) q.enqueue(i);
    EXPECT_EQ(q.size(), threadRingSize - 1) << "a ring holds one entry less than its size";
    EXPECT_DEATH(q.enqueue(99), "next != head");
}

// --- ScatterGather ---

TEST(ScatterGather, WaitWithNothingOutstandingReturnsAtOnce) {
    static ScatterGather g;
    g.wait();
    g.spawn();
    g.finish();
    g.wait();
    EXPECT_EQ(g.pending(), 0);
}

TEST(ScatterGather, WaitEndsOnlyWithTheLastJob) {
    static ScatterGather g;
    // All three jobs are counted before the owner thread starts; otherwise its wait could find a
    // count of zero and return at once.
    for (int i = 0; i < 3; ++i) g.spawn();
    std::atomic<bool> passed{false};
    std::thread owner([&] {
        g.wait();
        passed = true;
    });
    ASSERT_TRUE(eventually([] { return g.waiting() == 1; }));
    g.finish();
    g.finish();
    EXPECT_EQ(g.pending(), 1);
    EXPECT_FALSE(passed) << "the wait ended with a job outstanding";
    g.finish();
    owner.join();
    EXPECT_TRUE(passed);
    EXPECT_EQ(g.pending(), 0);
}

TEST_F(SyncDeathTest, FinishWithNoJobEndsTheProcess) {
    static ScatterGather g;
    EXPECT_DEATH(g.finish(), "children > 0");
}

// --- ServerClient ---

TEST(ServerClient, HandsOneJobOverAndCountsItOffItsOwner) {
    static ServerClient mailbox;
    static ScatterGather owner;
    std::atomic<int> job{0};
    std::atomic<bool> taken{false};
    std::thread worker([&] {
        mailbox.dequeue();
        taken = true;
        EXPECT_EQ(job, 7) << "the job written before the hand-over is visible";
        EXPECT_EQ(mailbox.state(), ServerClient::workInProgress);
        mailbox.finish();
    });
    ASSERT_TRUE(eventually([] { return mailbox.waiting() == 1; }));
    EXPECT_FALSE(taken) << "the worker took a job from an empty mailbox";
    EXPECT_EQ(mailbox.state(), ServerClient::idle);
    job = 7;
    mailbox.enqueue(&owner);
    // The hand-over has already raised the owner's count, so this wait cannot slip through before
    // the worker's finish lowers it again. The mailbox state is read only after the join, when
    // finish has returned.
    owner.wait();
    worker.join();
    EXPECT_TRUE(taken);
    EXPECT_EQ(mailbox.state(), ServerClient::idle);
    EXPECT_EQ(owner.pending(), 0);

    // The mailbox serves the next job the same way.
    mailbox.enqueue(&owner);
    EXPECT_EQ(mailbox.state(), ServerClient::assigned);
    EXPECT_EQ(owner.pending(), 1);
    // The job is already assigned, so a single thread can take and finish it without blocking.
    mailbox.dequeue();
    mailbox.finish();
    EXPECT_EQ(owner.pending(), 0);
}

TEST_F(SyncDeathTest, MailboxProtocolViolationsEndTheProcess) {
    struct Case {
        const char* what;
        std::function<void(ServerClient&, ScatterGather&)> steps;
        const char* check;
    };
    // In each case only the last call may break the protocol. The expected text names the check
    // that must stop it, so a failure in an earlier step with a different check does not pass for
    // the right one.
    const Case cases[] = {
        {"a second job before the first is taken",
         [](ServerClient& m, ScatterGather& g) {
             m.enqueue(&g);
             m.enqueue(&g);
         },
         "status == idle"},
        {"a second job while the first is worked on",
         [](ServerClient& m, ScatterGather& g) {
             m.enqueue(&g);
             m.dequeue();
             m.enqueue(&g);
         },
         "status == idle"},
        {"taking a job before the last one is finished",
         [](ServerClient& m, ScatterGather& g) {
             m.enqueue(&g);
             m.dequeue();
             m.dequeue();
         },
         "status != workInProgress"},
        {"finishing with no job taken", [](ServerClient& m, ScatterGather&) { m.finish(); },
         "status == workInProgress"},
        {"finishing a job handed over but not taken",
         [](ServerClient& m, ScatterGather& g) {
             m.enqueue(&g);
             m.finish();
         },
         "status == workInProgress"},
    };
    for (const Case& c : cases) {
        // The static mailbox and counter are shared by all turns of the loop within one process,
        // but each child runs the statement for its own case only, so every case starts with an
        // idle mailbox.
        EXPECT_DEATH(
            {
                static ServerClient m;
                static ScatterGather g;
                c.steps(m, g);
            },
            c.check)
            << c.what;
    }
}

// --- SplitManager ---

class SplitOwners : public ::testing::Test {
protected:
    static constexpr unsigned kTokens = 4;
    sema_t splitPoints{};
    sema_t active{};

    void SetUp() override {
        ASSERT_EQ(sema_init(&splitPoints, kTokens), 0);
        ASSERT_EQ(sema_init(&active, kTokens), 0);
        // Every thread that asks holds a search token, as a searching thread does.
        for (unsigned i = 0; i < kTokens; ++i) ASSERT_EQ(sema_wait(&active), 0);
    }
};

TEST_F(SplitOwners, AtMostTwoOwnersEachTradingItsSearchToken) {
    SplitManager m(&splitPoints, &active);
    struct Step {
        // Must not be 0, which is what owner() returns for a free slot.
        int threadId;
        int result;
        unsigned splitLeft, activeLeft;  // tokens after the call
        int owner0, owner1;
    };
    const Step steps[] = {
        {5, 1, 3, 1, 5, 0},  // the first owner takes a split token and gives its search token
        {5, 1, 3, 1, 5, 0},  // asking again changes nothing
        {7, 1, 2, 2, 5, 7},  // the second owner
        {9, 0, 2, 2, 5, 7},  // a third thread gets nothing
        {7, 1, 2, 2, 5, 7},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(m.candidate(s.threadId), s.result) << "thread " << s.threadId;
        EXPECT_EQ(sema_value(&splitPoints), s.splitLeft) << "thread " << s.threadId;
        EXPECT_EQ(sema_value(&active), s.activeLeft) << "thread " << s.threadId;
        EXPECT_EQ(m.owner(0), s.owner0);
        EXPECT_EQ(m.owner(1), s.owner1);
    }
    m.close(42);  // owns nothing: no change
    EXPECT_EQ(m.owner(0), 5);
    EXPECT_EQ(m.owner(1), 7);
    m.close(5);
    EXPECT_EQ(m.owner(0), 0);
    EXPECT_EQ(m.owner(1), 7);
    // Thread 9 was refused while both slots were taken. Now it gets slot 0, and thread 7 stays in
    // slot 1 rather than moving up.
    EXPECT_EQ(m.candidate(9), 1) << "a freed slot takes the next owner";
    EXPECT_EQ(m.owner(0), 9);
    // Three successful claims, by 5, 7 and 9, took one token each from the four; close(5) put none
    // back.
    EXPECT_EQ(sema_value(&splitPoints), 1u) << "the closed owner's split token is its owner's to "
                                               "give back, not the table's";
}

TEST_F(SplitOwners, NoSplitTokenMeansNoOwnerAndNoChange) {
    SplitManager m(&splitPoints, &active);
    for (unsigned i = 0; i < kTokens; ++i) ASSERT_EQ(sema_wait(&splitPoints), 0);
    // The call has to return 0 rather than wait for a split token, since no other thread would
    // post one.
    EXPECT_EQ(m.candidate(3), 0);
    EXPECT_EQ(m.owner(0), 0);
    EXPECT_EQ(m.owner(1), 0);
    EXPECT_EQ(sema_value(&splitPoints), 0u);
    EXPECT_EQ(sema_value(&active), 0u) << "no search token was given back";
}

TEST_F(SplitOwners, ConcurrentCandidatesNeverMakeAThirdOwner) {
    SplitManager m(&splitPoints, &active);
    std::atomic<int> owning{0};
    std::atomic<int> most{0};
    std::atomic<int> becameOwner{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kTokens; ++t) {
        // The ids run from 2 to 5, clear of the 0 that marks a free slot.
        threads.emplace_back([&, id = static_cast<int>(t) + 2] {
            for (int i = 0; i < 2000; ++i) {
                if (!m.candidate(id)) continue;
                ++becameOwner;
                // Counted up only after the slot is won and down before it is closed, so the count
                // can fall short of the real number of owners but not exceed it.
                const int now = ++owning;
                int seen = most.load();
                // Raises the maximum without a lock. A failed exchange reloads seen, and the loop
                // ends once the stored value is at least now.
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                // Asking again as an owner must not take a second split token, or the final token
                // counts would not balance.
                EXPECT_EQ(m.candidate(id), 1);
                --owning;
                // Closing as endSplitPoint does: the slot, the split token, then a search token.
                m.close(id);
                EXPECT_EQ(sema_post(&splitPoints), 0);
                // This wait cannot hang for good: each thread gave one search token when it became
                // owner and takes back just one, so posts cover the waits.
                EXPECT_EQ(sema_wait(&active), 0);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    // Without at least one owner the limit below would hold trivially.
    EXPECT_GT(becameOwner, 0);
    // An upper bound only, as the scheduler need not let two owners overlap.
    EXPECT_LE(most, SplitManager::count);
    EXPECT_EQ(sema_value(&splitPoints), kTokens);
    EXPECT_EQ(sema_value(&active), 0u) << "every thread holds its search token again";
    EXPECT_EQ(m.owner(0), 0);
    EXPECT_EQ(m.owner(1), 0);
}

}  // namespace
}  // namespace qv
