// The engine thread and its mailbox, in-process. A busy engine thread is simulated by holding its
// idle semaphore, as a running command holds it.
#include "enginethread.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "frontend_fixture.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::console;
using test::FrontEnd;
using test::linesOf;

std::string errorLine(const std::string& what, const std::string& text) {
    std::string line = "info string Error (" + what + "): " + text;
    if (line.size() > static_cast<size_t>(maxOutputChars)) line.resize(maxOutputChars);
    return line;
}

// Holds the mailbox as a running command does, until release or the end of the scope.
class BusyEngine {
public:
    BusyEngine() { s_evars.engineIdle.take(); }
    ~BusyEngine() { release(); }
    void release() {
        if (held_) s_evars.engineIdle.give();
        held_ = false;
    }

private:
    bool held_ = true;
};

// Waits for a call made on another thread; false when it has not returned in time.
bool returnsWithin(std::future<void>& call, std::chrono::milliseconds limit) {
    return call.wait_for(limit) == std::future_status::ready;
}

TEST_F(FrontEnd, PostsBeforeTheEngineThreadExistsAreDropped) {
    if (didInitEngine) GTEST_SKIP() << "needs a process of its own (CTest gives each test one)";
    dllEngineAbort();  // a stop: a search posted now must not undo it
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(sendToEngine("waitforidle"));
    EXPECT_FALSE(postThink({0, tmClock, 300, 300, 0, 0, 0, 0}));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              errorLine("Wait error", "") + "\n" + errorLine("Wait error", "") + "\n");
    EXPECT_EQ(moveCancelled.load(), 1);
    EXPECT_FALSE(didInitEngine);
    EXPECT_FALSE(engineThreadRunning());

    // The first isready starts the thread; later ones only wait for it.
    EXPECT_EQ(console("isready"), "readyok\n");
    EXPECT_TRUE(didInitEngine);
    EXPECT_TRUE(engineThreadRunning());
    EXPECT_EQ(console("isready"), "readyok\n");
}

TEST_F(FrontEnd, EngineThreadRunsItsOwnCommandsAndReportsTheRest) {
    // A stalemate: the one search posted below answers with its best-move line alone.
    EXPECT_EQ(console("position fen 7k/5Q2/6K1/8/8/8/8/8 b - - 0 1"), "");
    const std::string longCommand(3000, 'x');
    ::testing::internal::CaptureStdout();
    for (const char* command : {"bogus 1 2", "waitforidle extra", "think 1 2", "Waitforidle", "",
                                "   ", "bogus\nsecond line", "think 0 6 1 1 0 0 0 0"})
        EXPECT_TRUE(sendToEngine("%s", command)) << command;
    sendToEngine("%s", longCommand.c_str());
    sendToEngine("waitforidle");  // returns once everything before it has run
    EXPECT_EQ(linesOf(::testing::internal::GetCapturedStdout()),
              (std::vector<std::string>{
                  errorLine("internal error", "bogus 1 2"),
                  errorLine("internal error", "waitforidle extra"),
                  errorLine("internal error", "think 1 2"),
                  errorLine("internal error", "Waitforidle"),
                  errorLine("internal error", "bogus"),
                  "bestmove 0000",
                  errorLine("internal error", std::string(maxEngineCommandChars, 'x')),
              }));
}

// Every wait of the hand-off goes on through the alarm signal: no command is lost or doubled.
TEST_F(FrontEnd, NoPostedCommandIsLostToTheAlarm) {
    EXPECT_EQ(console("isready"), "readyok\n");
    constexpr int posts = 2000;
    itimerval every = {{0, 100}, {0, 100}};
    ::testing::internal::CaptureStdout();
    setitimer(ITIMER_REAL, &every, nullptr);
    for (int i = 0; i < posts; ++i) sendToEngine("bogus %d", i);
    sendToEngine("waitforidle");
    const itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    const std::vector<std::string> lines = linesOf(::testing::internal::GetCapturedStdout());
    ASSERT_EQ(lines.size(), static_cast<size_t>(posts));
    for (int i = 0; i < posts; ++i)
        ASSERT_EQ(lines[i], errorLine("internal error", "bogus " + std::to_string(i)));
}

// An abort stops the search at once, whether or not it has reported a line: a stop held until the
// first line never came for a search deep enough to report none for minutes.
TEST_F(FrontEnd, AbortBeforeTheFirstLineIsNotHeld) {
    for (const bool line : {false, true}) {
        SCOPED_TRACE(line ? "a line" : "no line yet");
        dllEngineAbort();
        thinking = 2;
        startEngine();
        EXPECT_TRUE(isEmptyMove(aheadAndLine[0].load()));
        EXPECT_TRUE(isEmptyMove(aheadAndLine[1].load()));
        EXPECT_EQ(moveCancelled.load(), 0);

        if (line) aheadAndLine[0] = makeMove(0x14, 0x34);
        abortEngine();
        EXPECT_EQ(moveCancelled.load(), 1);
        EXPECT_EQ(thinking.load(), 1);  // a ponder or analysis wait ends too
        thinking = 0;
    }
}

TEST_F(FrontEnd, IsReadyWaitsForATimedSearchButNotForOneOnlyStopCanEnd) {
    EXPECT_EQ(console("isready"), "readyok\n");
    struct Case {
        const char* name;
        int thinkingWord;
        bool openEndedPosted;
        bool answersAtOnce;
    };
    const Case cases[] = {
        {"a timed search", 1, false, false},
        {"a ponder or infinite search", 2, false, true},
        {"such a search posted, not yet begun", 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startEngine();
        aheadAndLine[0] = makeMove(0x14, 0x34);
        BusyEngine busy;
        thinking = c.thinkingWord;
        openEndedSearch = c.openEndedPosted;
        ::testing::internal::CaptureStdout();
        std::future<void> ready = std::async(std::launch::async, [] {
            char line[] = "isready";
            char* tokens[] = {line};
            cmdIsReady(line, tokens, 1);
        });
        const bool atOnce = returnsWithin(ready, c.answersAtOnce ? 5000ms : 300ms);
        busy.release();  // the running command ends
        ready.wait();
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "readyok\n");
        EXPECT_EQ(atOnce, c.answersAtOnce);
        EXPECT_EQ(moveCancelled.load(), 0);  // isready never stops a search
        thinking = 0;
        openEndedSearch = false;
        sendToEngine("waitforidle");
    }
}

// The main thread never waits for ever on a search that only stop or ponderhit can end.
TEST_F(FrontEnd, PostingDuringAnOpenEndedSearchStopsItFirst) {
    EXPECT_EQ(console("isready"), "readyok\n");
    startEngine();
    aheadAndLine[0] = makeMove(0x14, 0x34);
    BusyEngine busy;
    thinking = 2;
    std::future<void> post = std::async(std::launch::async, [] { sendToEngine("waitforidle"); });
    for (int i = 0; i < 500 && moveCancelled.load() == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(moveCancelled.load(), 1);
    EXPECT_NE(thinking.load(), 2);
    // The post itself still waits for the search to end.
    EXPECT_FALSE(returnsWithin(post, 100ms));
    busy.release();
    EXPECT_TRUE(returnsWithin(post, 5000ms));
}

// A search is prepared only once the engine is idle: a stop of the running search is not undone,
// and the new search does not start stopped.
TEST_F(FrontEnd, PostThinkPreparesTheSearchAfterTheWait) {
    EXPECT_EQ(console("isready"), "readyok\n");
    dllEngineAbort();
    BusyEngine busy;
    std::future<bool> post = std::async(std::launch::async, [] {
        return postThink({1, tmClock, 300, -1, 40, 2, 3, 0});
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(moveCancelled.load(), 1);
    busy.release();
    ASSERT_EQ(post.wait_for(5000ms), std::future_status::ready);
    EXPECT_TRUE(post.get());
    EXPECT_EQ(moveCancelled.load(), 0);
    EXPECT_STREQ(s_evars.command, "think 1 6 300 -1 40 2 3 0");
    // Nine tokens: the engine thread takes it as its search command, with no error line.
    EXPECT_EQ(console("isready"), "readyok\n");
}

}  // namespace
}  // namespace qv
