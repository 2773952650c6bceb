// The search commands in-process: the go parser and the posted "think" text, the engine thread's
// side of a search with a scripted root search standing in for the real one (the driver and the
// front end are real), the ponderhit latch, the held book answer and the learning lock.
#include "think.h"

#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "book.h"
#include "frontend_fixture.h"
#include "movetext.h"
#include "options.h"
#include "report.h"
#include "uci.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::console;
using test::FrontEnd;
using test::linesOf;
using test::moveOf;

constexpr const char* kStart = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
constexpr const char* kStalemate = "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1";

std::string errorLine(const std::string& what, const std::string& text) {
    return "info string Error (" + what + "): " + text;
}

// The think text and the error lines of one go line, parsed as the command loop hands it over.
struct Parsed {
    std::string think;
    int contempt;
    std::vector<std::string> errors;
};

Parsed parse(const std::string& text) {
    std::vector<char> line(text.begin(), text.end()), copy;
    line.push_back('\0');
    copy = line;
    char* tokens[maxLineTokens];
    const int count = vectorizeWb(copy.data(), tokens, maxLineTokens);
    ::testing::internal::CaptureStdout();
    const ThinkArgs args = parseGo(line.data(), tokens, count);
    Parsed p;
    p.errors = linesOf(::testing::internal::GetCapturedStdout());
    char think[256];
    thinkText(think, sizeof think, args);
    p.think = think;
    p.contempt = args.contempt;
    return p;
}

bool armedNow() {
    itimerval t;
    getitimer(ITIMER_REAL, &t);
    return t.it_value.tv_sec != 0 || t.it_value.tv_usec != 0;
}

TEST_F(FrontEnd, GoLinesBecomeThinkCommands) {
    optionSet("Contempt", "20");
    const std::string big = "99999999999999999999999";
    struct Case {
        std::string go;
        std::string think;
        std::vector<std::string> errors;
        int contempt;
    };
    const std::vector<Case> cases = {
        {"go", "think 0 6 0 0 0 0 0 0", {}, 20},
        {"go wtime 300000 btime 300000", "think 0 6 300 300 0 0 0 0", {}, 20},
        {"go wtime 300000 btime 120500 winc 2000 binc 1999 movestogo 40",
         "think 0 6 300 120 40 2 1 0",
         {},
         20},
        {"go depth 8 wtime 60000", "think 0 0 60 8 0 0 0 0", {}, 20},
        {"go wtime 60000 depth 8", "think 0 0 8 8 0 0 0 0", {}, 20},
        {"go movetime 2500", "think 0 4 2500 2500 0 0 0 0", {}, 20},
        {"go infinite", "think 2 1 60 60 0 0 0 0", {}, 0},
        {"go infinite ponder", "think 1 1 60 60 0 0 0 0", {}, 0},
        {"go ponder infinite", "think 2 1 60 60 0 0 0 0", {}, 0},
        {"go ponder wtime 1000 btime 2000", "think 1 6 1 2 0 0 0 0", {}, 20},
        {"go infinite movetime 100", "think 2 4 100 100 0 0 0 0", {}, 0},
        // Negative times: truncation toward zero, and -1000 or less by the rule.
        {"go wtime -500 btime -1000", "think 0 6 0 0 0 0 0 0", {}, 20},
        {"go wtime -1001 btime -999999", "think 0 6 0 0 0 0 0 0", {}, 20},
        // Values that must not be handed on: increments, moves to go, move time and depth.
        {"go winc -1000 binc -999 movestogo -3", "think 0 6 0 0 0 0 0 0", {}, 20},
        {"go movetime 0", "think 0 4 1 1 0 0 0 0", {}, 20},
        {"go movetime -7", "think 0 4 1 1 0 0 0 0", {}, 20},
        {"go depth 0", "think 0 0 1 1 0 0 0 0", {}, 20},
        {"go depth -3", "think 0 0 1 1 0 0 0 0", {}, 20},
        {"go depth abc", "think 0 0 1 1 0 0 0 0", {}, 20},
        // Numbers beyond 64 bits saturate.
        {"go wtime " + big + " btime -" + big + " movestogo " + big,
         "think 0 6 9223372036854775 0 9223372036854775807 0 0 0",
         {},
         20},
        // Errors.
        {"go depth", "think 0 6 0 0 0 0 0 0", {errorLine("missing argument", "go depth")}, 20},
        {"go wtime 5000 movestogo",
         "think 0 6 5 0 0 0 0 0",
         {errorLine("missing argument", "go wtime 5000 movestogo")},
         20},
        {"go searchmoves e2e4 d2d4",
         "think 0 6 0 0 0 0 0 0",
         {errorLine("unsupported option searchmoves", "go searchmoves e2e4 d2d4")},
         20},
        {"go mate 3 depth 5",
         "think 0 0 5 5 0 0 0 0",
         {errorLine("unsupported option mate", "go mate 3 depth 5")},
         20},
        {"go nodes 100000",
         "think 0 6 0 0 0 0 0 0",
         {errorLine("unsupported option nodes", "go nodes 100000")},
         20},
        {"go mate", "think 0 6 0 0 0 0 0 0", {errorLine("missing argument", "go mate")}, 20},
        // Tokens that are no keyword are skipped; the line is shown as it came.
        {"go  foo 12  wtime 5000 Depth 3 ", "think 0 6 5 0 0 0 0 0", {}, 20},
        // A keyword takes the next token as its value, whatever it is.
        {"go depth depth 4", "think 0 0 1 1 0 0 0 0", {}, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.go);
        const Parsed p = parse(c.go);
        EXPECT_EQ(p.think, c.think);
        EXPECT_EQ(p.errors, c.errors);
        EXPECT_EQ(p.contempt, c.contempt);
    }
    // The later tests of this program read their scores without contempt.
    optionSet("Contempt", "0");
}

// go posts exactly what it parsed; the engine thread takes the side to move's time and increment.
TEST_F(FrontEnd, GoPostsThinkAndTheEngineThreadTakesTheSideToMovesClock) {
    struct Case {
        const char* fen;
        const char* go;
        const char* think;
        long arg[4];
    };
    // Clocks under a second give a budget of nothing: each search is short.
    const Case cases[] = {
        {kStart,
         "go wtime 900 btime 300000 winc 2000 binc 3000 movestogo 5",
         "think 0 6 0 300 5 2 3 0",
         {0, 5, 2, 0}},
        {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1",
         "go wtime 300000 btime 900 winc 2000 binc 3000 movestogo 5",
         "think 0 6 300 0 5 2 3 0",
         {0, 5, 3, 0}},
        {kStart, "go depth 2", "think 0 0 2 2 0 0 0 0", {2, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.go);
        EXPECT_EQ(console(std::string("position fen ") + c.fen), "");
        ::testing::internal::CaptureStdout();
        char line[256];
        std::snprintf(line, sizeof line, "%s", c.go);
        executeCommand(c_argcmd, line);
        EXPECT_STREQ(s_evars.command, c.think);
        sendToEngine("waitforidle");
        const std::vector<std::string> out = linesOf(::testing::internal::GetCapturedStdout());
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back().rfind("bestmove ", 0), 0u) << out.back();
        EXPECT_NE(validMove(out.back().substr(9, 4).c_str()), noMove) << out.back();
        EXPECT_EQ(gc.tcMode, c.think[8] - '0');
        for (int i = 0; i < 4; ++i) EXPECT_EQ(gc.tcArg[i], c.arg[i]) << i;
    }
}

// --- The search road with a scripted root search ---

// Each root search answers with the first legal move of the root, scored `score`, reports it as
// the root move search does unless the search has been stopped, and runs `during` first (once per
// search).
struct Script {
    int score = 15;
    std::function<void()> during;
    bool ran = false;
    std::vector<int> thinkingSeen;
} script;

int scriptedRoot(Position& root, int depth, int, int, Move*, Move* pv, const Move* excluded) {
    if (!script.ran && script.during) script.during();
    script.ran = true;
    script.thinkingSeen.push_back(thinking.load());
    pv[0] = firstLegalMoveOf(root);
    pv[1] = noMove;
    root.nLegal = 20;
    const bool firstLine = excluded == nullptr || isEmptyMove(*excluded);
    if (firstLine && newMainLine && !isEmptyMove(pv[0]) && !moveCancelled.load())
        newMainLine(depth, script.score, pv, 0);
    return script.score;
}

class ScriptedSearch : public FrontEnd {
protected:
    void SetUp() override {
        FrontEnd::SetUp();
        EXPECT_EQ(console(std::string("position fen ") + kStart), "");
        test::engineSettles();
        script = Script();
        rootSearch = scriptedRoot;
        // Searches end by their depth, in a few iterations, and run no search of their own
        // beside the scripted one.
        ep.maxDepth = 8;
        ep.deepThreatSearch = 0;
    }
    void TearDown() override {
        rootSearch = searchRoot;
        ep = eParms;
        uciTimeoutHandler(0);
    }

    // Runs think on this thread as the engine thread would (the engine thread is idle), with a
    // watchdog: a search that does not end by itself is stopped after `limit`. Returns what it
    // wrote; *ended tells whether it ended by itself.
    static std::string runThink(int ponder, TimeMode mode, long time, bool* ended,
                                std::chrono::milliseconds limit = 10s) {
        startEngine();
        postedPonder = ponder;  // as the post of the search sets it
        ::testing::internal::CaptureStdout();
        std::future<void> search =
            std::async(std::launch::async, [=] { think(ponder, mode, time, 0, 0, 0); });
        *ended = search.wait_for(limit) == std::future_status::ready;
        if (!*ended) {
            dllEngineAbort();
            search.wait();
        }
        return ::testing::internal::GetCapturedStdout();
    }
};

TEST_F(ScriptedSearch, ATimedSearchArmsItsAlarmAndEndsWithItsLine) {
    const uint32_t arms = alarmArms.load();
    bool ended = false;
    const std::string out = runThink(0, tmClock, 60, &ended);
    EXPECT_TRUE(ended);
    EXPECT_EQ(alarmArms.load(), arms + 1);
    EXPECT_FALSE(armedNow());  // disarmed at the end
    const std::vector<std::string> lines = linesOf(out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().rfind("info score cp 15 depth 3 ", 0), 0u) << lines.front();
    EXPECT_EQ(lines.back(), "bestmove a2a4");
    EXPECT_EQ(mainLineScore.load(), 15);
}

// A ponderhit is never lost, whenever it comes. Each case ends by itself only if the ponder
// search became a timed one with its alarm.
TEST_F(ScriptedSearch, APonderhitIsNeverLost) {
    struct Case {
        const char* name;
        bool beforeThink;  // came after the post, before the engine thread took the search up
        std::function<void()> during;
    };
    const std::vector<Case> cases = {
        {"before the search takes up its ponder flag", true, nullptr},
        {"overwritten by the start of the search", false,
         [] {
             cmdPonderHit(nullptr, nullptr, 1);
             thinking = 2;
         }},
        {"before the budget, and the alarm missed", false,
         [] {
             const int64_t soft = maximumTime.exchange(0);
             cmdPonderHit(nullptr, nullptr, 1);
             maximumTime = soft;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script = Script();
        script.during = c.during;
        ponderHitCame = false;
        ponderHitToCheck = false;
        postedPonder = 1;  // posted: the engine thread has not taken it up yet
        if (c.beforeThink) cmdPonderHit(nullptr, nullptr, 1);
        const uint32_t arms = alarmArms.load();
        bool ended = false;
        const std::string out = runThink(1, tmClock, 60, &ended);
        EXPECT_TRUE(ended);
        EXPECT_GT(alarmArms.load(), arms);
        ASSERT_FALSE(script.thinkingSeen.empty());
        EXPECT_EQ(script.thinkingSeen.back(), 1);
        EXPECT_EQ(linesOf(out).back(), "bestmove a2a4");
    }
    // Without a ponderhit the search waits for one.
    script = Script();
    ponderHitCame = false;
    ponderHitToCheck = false;
    bool ended = true;
    const std::string out = runThink(1, tmClock, 60, &ended, 500ms);
    EXPECT_FALSE(ended);
    EXPECT_EQ(script.thinkingSeen.back(), 2);
}

// A ponderhit reaches only a search started with ponder: an analysis stays open-ended, with no
// alarm (it became a timed search that isready then waited for), and a timed search keeps the
// alarm it armed (the ponderhit armed it again from its own moment).
TEST_F(ScriptedSearch, APonderhitChangesNothingInASearchNotStartedWithPonder) {
    const auto ponderhit = [] {
        openEndedSearch = postedPonder.load() == 2;
        cmdPonderHit(nullptr, nullptr, 1);
        EXPECT_EQ(openEndedSearch.load(), postedPonder.load() == 2);
        EXPECT_FALSE(ponderHitCame.load());
    };
    script = Script();
    script.during = ponderhit;
    ponderHitCame = false;
    uint32_t arms = alarmArms.load();
    bool ended = true;
    std::string out = runThink(2, tmInfinite, 60, &ended, 500ms);
    EXPECT_FALSE(ended);  // stopped by the watchdog
    EXPECT_EQ(alarmArms.load(), arms);
    for (int t : script.thinkingSeen) EXPECT_EQ(t, 2);
    EXPECT_EQ(linesOf(out).back(), "bestmove a2a4");

    script = Script();
    script.during = ponderhit;
    arms = alarmArms.load();
    out = runThink(0, tmClock, 60, &ended);
    EXPECT_TRUE(ended);
    EXPECT_EQ(alarmArms.load(), arms + 1);
    EXPECT_EQ(linesOf(out).back(), "bestmove a2a4");
    openEndedSearch = false;
}

// A search stopped before its first line answers with the move the table held for the root when
// the search began, when it is legal there; else with the move its root search tried first (the
// best the search knows); else with the first legal move.
TEST_F(ScriptedSearch, AStopBeforeTheFirstLineAnswersWithTheBestMoveKnown) {
    struct Case {
        const char* name;
        const char* stored;    // nullptr: no entry
        const char* searched;  // the root search's first move; nullptr: stopped before a search
        const char* answer;
    };
    const Case cases[] = {
        {"no entry", nullptr, nullptr, "bestmove a2a4"},
        {"a legal move", "g1f3", nullptr, "bestmove g1f3"},
        {"a move of another position", "e2e5", nullptr, "bestmove a2a4"},
        {"no entry, a move searched", nullptr, "e2e4", "bestmove e2e4"},
        {"another position's move, a move searched", "e2e5", "d2d4", "bestmove d2d4"},
        {"a legal move and a move searched", "g1f3", "e2e4", "bestmove g1f3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hashTab.clear();
        if (c.stored) {
            uint32_t old;
            HashEntry* e = hashTab.findAndGrab(orgPosition.hashKey, 10, 2, old);
            ASSERT_NE(e, nullptr);
            e->storeKey(orgPosition.hashKey);
            e->storeResult(10, moveOf(c.stored), 20, 0);
        }
        script = Script();
        startEngine();
        if (c.searched) {
            // The root search starts on its move, as the search does, and is stopped then.
            const Move m = moveOf(c.searched);
            script.during = [m] {
                rootHashMove = m;
                dllEngineAbort();
            };
        } else {
            dllEngineAbort();  // the stop came before the engine thread took the search up
        }
        ::testing::internal::CaptureStdout();
        std::future<void> search =
            std::async(std::launch::async, [] { think(0, tmDepth, 40, 0, 0, 0); });
        const bool ended = search.wait_for(5s) == std::future_status::ready;
        search.wait();
        EXPECT_TRUE(ended);
        EXPECT_EQ(script.thinkingSeen.size(), c.searched ? 1u : 0u);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string(c.answer) + "\n");
    }
    // The move of the last search is not the next one's.
    hashTab.clear();
    script = Script();
    startEngine();
    rootHashMove = moveOf("e2e4");
    dllEngineAbort();
    ::testing::internal::CaptureStdout();
    think(0, tmDepth, 40, 0, 0, 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "bestmove a2a4\n");
}

// A root without a legal move: no line ever comes, yet stop and ponderhit end the search at once.
TEST_F(ScriptedSearch, ARootWithoutMovesEndsAtStopOrPonderhit) {
    EXPECT_EQ(console(std::string("position fen ") + kStalemate), "");
    test::engineSettles();
    for (const char* command : {"stop", "ponderhit"}) {
        SCOPED_TRACE(command);
        ponderHitCame = false;
        startEngine();
        postedPonder = 1;
        ::testing::internal::CaptureStdout();
        std::future<void> search =
            std::async(std::launch::async, [] { think(1, tmClock, 60, 0, 0, 0); });
        EXPECT_EQ(search.wait_for(300ms), std::future_status::timeout);
        char line[16];
        std::snprintf(line, sizeof line, "%s", command);
        executeCommand(c_argcmd, line);
        const bool ended = search.wait_for(5s) == std::future_status::ready;
        if (!ended) dllEngineAbort();
        search.wait();
        EXPECT_TRUE(ended);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "bestmove 0000\n");
    }
}

// A book answer to go ponder is held until ponderhit or stop; the held wait keeps writing the
// progress line and ends with the answer.
TEST_F(FrontEnd, AHeldBookAnswerWaitsForPonderhitOrStop) {
    EXPECT_EQ(console(std::string("position fen ") + kStart), "");
    test::engineSettles();
    takeRootCopy();
    for (const char* command : {"ponderhit", "stop"}) {
        SCOPED_TRACE(command);
        startEngine();
        postedPonder = 1;
        ponderHitCame = false;
        ponderHitToCheck = false;
        aheadAndLine[0] = moveOf("e2e4");
        setThinking(1);
        ::testing::internal::CaptureStdout();
        std::future<void> answer =
            std::async(std::launch::async, [] { sendMove(moveOf("e2e4"), noMove); });
        EXPECT_EQ(answer.wait_for(200ms), std::future_status::timeout);
        char line[16];
        std::snprintf(line, sizeof line, "%s", command);
        executeCommand(c_argcmd, line);
        const bool answered = answer.wait_for(5s) == std::future_status::ready;
        if (!answered) thinking = 0;
        answer.wait();
        EXPECT_TRUE(answered);
        EXPECT_EQ(linesOf(::testing::internal::GetCapturedStdout()).back(), "bestmove e2e4");
    }
    // A ponderhit or a stop that came before the answer was taken up holds nothing.
    startEngine();
    ponderHitCame = true;
    setThinking(1);
    EXPECT_EQ(thinking.load(), 1);
    ponderHitCame = false;
    setThinking(1);
    EXPECT_EQ(thinking.load(), 2);
    setThinking(0);
    EXPECT_EQ(thinking.load(), 1);
    dllEngineAbort();
    setThinking(1);
    EXPECT_EQ(thinking.load(), 1);
    thinking = 0;
}

// After quit, no learning record is written, even by a search that ends with a decisive score.
TEST_F(ScriptedSearch, NoLearningRecordIsWrittenAfterQuit) {
    const std::string file =
        (std::filesystem::temp_directory_path() / ("quit_" + std::to_string(getpid()) + ".lrn"))
            .string();
    std::filesystem::remove(file);
    learningOn = 1;
    std::snprintf(lrnFileName, sizeof lrnFileName, "%s", file.c_str());
    initToLearn(toLearn);
    learnBookMove(toLearn, orgPosition, moveOf("e2e4"));
    learnBookMove(toLearn, orgPosition, moveOf("d2d4"));
    toLearn.engineMoves = learnDrawSearches;

    // quit writes the long undecided game as a draw: two records.
    char quit[] = "quit";
    EXPECT_FALSE(executeCommand(c_argcmd, quit));
    EXPECT_EQ(std::filesystem::file_size(file), 2u * learnRecordSize);

    // A book move and a decisive search after it leave the file as it was.
    learnBookMove(toLearn, orgPosition, moveOf("e2e4"));
    script.score = 600;
    bool ended = false;
    runThink(0, tmDepth, 3, &ended);
    EXPECT_TRUE(ended);
    EXPECT_EQ(std::filesystem::file_size(file), 2u * learnRecordSize);
    learningGameEnds();
    EXPECT_EQ(std::filesystem::file_size(file), 2u * learnRecordSize);
    std::filesystem::remove(file);
    learningOn = 0;
}

}  // namespace
}  // namespace qv
