// The program shell: the command loop end to end through both built programs, and the shell's
// routines (tokenizer, dispatch, output, alarm timer) driven directly.
#include "uci.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "uci_harness.h"

namespace qv {
namespace {

using test::UciProcess;
using test::UciProgram;
using test::UciScript;

// The error line as the program writes it: cut at the output limit.
std::string errorLine(const std::string& what, const std::string& text) {
    std::string line = "info string Error (" + what + "): " + text;
    // The cut applies to the whole line, prefix included. "info string Error (Unknown command): "
    // takes 37 characters, so a text of 4100 makes 4137 before the cut. A shorter line is left as
    // it is, because resize would otherwise pad it.
    if (line.size() > static_cast<size_t>(maxOutputChars)) line.resize(maxOutputChars);
    return line;
}

// --- End to end ---

std::vector<UciScript> shellScripts() {
    // Lines far longer than any buffer of a fixed few kilobytes are read whole.
    const std::string tooLong(4100, 'x');
    // One unbroken token of 3999 characters, so it is looked up as a command word and answered as
    // unknown, not as a line refused for its length.
    const std::string justFits(3999, 'y');
    // 5 + 3994 + 1 = 4000 characters that split into just two tokens, "debug" and "z". The
    // expected output has no line for it, since debug is ignored even at this length.
    const std::string debugPadded = "debug" + std::string(3994, ' ') + "z";

    std::vector<UciScript> scripts;
    // Each script is a name, the input lines and the answers in order. Of these 18 inputs 12 are
    // answered; the two blank lines and the four debug lines stay silent. Count errors quote the
    // line with its blanks, and "\r" and "\t" belong to the word beside them. Adding an input
    // means adding its answer at the same place in the second list.
    scripts.push_back({
        "failure table",
        {
            "foo",
            "isready extra",
            "setoption name",
            "position",
            "",
            "      ",
            "uci\r",
            "go\tinfinite",
            "UCI",
            "QUIT",
            "Quit",
            "debug",
            "debug on",
            "debug on off and more",
            "  isready   extra ",
            tooLong,
            justFits,
            debugPadded,
        },
        {
            errorLine("Unknown command", "foo"),
            errorLine("too many parameters", "isready extra"),
            errorLine("too few parameters", "setoption name"),
            errorLine("too few parameters", "position"),
            errorLine("Unknown command", "uci\r"),
            errorLine("Unknown command", "go\tinfinite"),
            errorLine("Unknown command", "UCI"),
            errorLine("Unknown command", "QUIT"),
            errorLine("Unknown command", "Quit"),
            errorLine("too many parameters", "  isready   extra "),
            errorLine("Unknown command", tooLong),
            errorLine("Unknown command", justFits),
        },
    });
    // The input ends at once, so the loop has to stop at end of input without a quit and without
    // an error line.
    scripts.push_back({"no input", {}, {}});
    scripts.push_back({"blank lines only", {"", " ", "   ", ""}, {}});
    // "bar" would draw an error if it were read as a command; its absence from the answers shows
    // that nothing after quit is executed.
    scripts.push_back({
        "quit ends the loop",
        {"foo", "quit", "bar"},
        {errorLine("Unknown command", "foo")},
    });
    // Two tokens exceed the limit of one for quit, so the handler is not called and the loop goes
    // on: "bar" still gets its answer.
    scripts.push_back({
        "quit with a parameter is refused",
        {"quit now", "bar"},
        {errorLine("too many parameters", "quit now"), errorLine("Unknown command", "bar")},
    });
    scripts.push_back({"quit with blanks around it", {"   quit  ", "bar"}, {}});
    return scripts;
}

// The parameter is an index into test::uciPrograms(), so each test below runs once per program.
// The values come from INSTANTIATE_TEST_SUITE_P and must stay within that list.
class UciShellE2E : public ::testing::TestWithParam<int> {
protected:
    const UciProgram& program() const { return test::uciPrograms()[GetParam()]; }
};

TEST_P(UciShellE2E, Scripts) {
    for (const UciScript& script : shellScripts()) {
        // Puts the script's name into any failure message from this round of the loop; without it
        // a failure would not tell which script broke.
        SCOPED_TRACE(script.name);
        const test::UciRun run = test::runUci(program().path, script.input);
        // EXPECT rather than ASSERT, so one failing script does not keep the remaining ones from
        // running.
        EXPECT_TRUE(test::matchesScript(run, program(), script));
    }
}

TEST_P(UciShellE2E, BannerLeavesWithTheFirstAnswer) {
    UciProcess child;
    ASSERT_TRUE(child.start(program().path));
    std::string line;
    // The banner is not flushed by itself: nothing arrives before the first answer.
    EXPECT_FALSE(child.readLine(&line, 300));
    ASSERT_TRUE(child.send("nonsense"));
    // The first answer brings two lines, the banner and then the error, so they are read in that
    // order.
    ASSERT_TRUE(child.readLine(&line));
    EXPECT_EQ(line, program().banner);
    ASSERT_TRUE(child.readLine(&line));
    EXPECT_EQ(line, errorLine("Unknown command", "nonsense"));
    // Answers after the first are flushed each on its own.
    ASSERT_TRUE(child.send("isready now"));
    ASSERT_TRUE(child.readLine(&line));
    EXPECT_EQ(line, errorLine("too many parameters", "isready now"));
    ASSERT_TRUE(child.send("quit"));
    // Both programs are expected to leave with status 1 after a plain quit; here 1 does not signal
    // a failure.
    EXPECT_EQ(child.finish(), 1);
    EXPECT_FALSE(child.timedOut());
    // The banner and the two error lines; quit itself writes nothing.
    EXPECT_EQ(child.lines().size(), 3u);
    EXPECT_EQ(child.errors(), "");
}

TEST_P(UciShellE2E, EndOfInputWithoutNewlineStillExecutesTheLastLine) {
    UciProcess child;
    ASSERT_TRUE(child.start(program().path));
    // The command arrives in two pieces and no newline follows, so the program has to join them
    // and treat the end of input as the end of the line. The quoted text in the error shows that
    // both pieces were kept.
    ASSERT_TRUE(child.write("isready"));
    ASSERT_TRUE(child.write(" now"));
    EXPECT_EQ(child.finish(), 1);
    EXPECT_EQ(child.lines(), (std::vector<std::string>{
                                 program().banner,
                                 errorLine("too many parameters", "isready now"),
                             }));
}

// The alarm handler is installed before the first command is read: an alarm neither kills the
// program nor ends its command loop.
TEST_P(UciShellE2E, AlarmSignalsDoNotEndTheCommandLoop) {
    UciProcess child;
    ASSERT_TRUE(child.start(program().path));
    ASSERT_TRUE(child.send("first"));
    // Seeing this answer proves that the command loop is running, so the handler is in place
    // before the first signal is sent. A signal sent right after the start could hit the program
    // while SIGALRM still has its default action, which ends a process.
    ASSERT_TRUE(child.waitForLine("info string Error (Unknown command): first", 10000));
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(child.signal(SIGALRM));
        // A second SIGALRM that comes while one is pending is merged with it. The pause gives each
        // signal time to be delivered on its own.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(child.send("second"));
    std::string line;
    ASSERT_TRUE(child.readLine(&line, 10000));
    EXPECT_EQ(line, errorLine("Unknown command", "second"));
    ASSERT_TRUE(child.send("quit"));
    EXPECT_EQ(child.finish(), 1);
    EXPECT_FALSE(child.timedOut());
    EXPECT_EQ(child.errors(), "");
}

// The harness itself, on the system shell: exit statuses come through, and a child that overruns
// its deadline is killed instead of hanging the test.
TEST(UciHarness, ReportsTheExitStatus) {
    UciProcess child;
    ASSERT_TRUE(child.start("/bin/sh"));
    // Output and errors go to different streams and the status is neither 0 nor 1, so a mix-up of
    // the three would show in the checks below.
    ASSERT_TRUE(child.send("echo one; echo two >&2; exit 3"));
    EXPECT_EQ(child.finish(), 3);
    EXPECT_EQ(child.lines(), std::vector<std::string>{"one"});
    EXPECT_EQ(child.errors(), "two\n");
    EXPECT_FALSE(child.timedOut());
}

TEST(UciHarness, KillsAChildThatOverrunsItsDeadline) {
    UciProcess child;
    ASSERT_TRUE(child.start("/bin/sh"));
    // With exec the shell process itself becomes the sleep. Without it the kill could hit the
    // shell alone and leave a sleep behind that still holds the output pipe open.
    ASSERT_TRUE(child.send("echo started; exec sleep 60"));
    std::string line;
    EXPECT_TRUE(child.waitForLine("started", 5000, &line));
    EXPECT_FALSE(child.readLine(&line, 100));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(child.finish(300), test::killedStatus);
    EXPECT_TRUE(child.timedOut());
    // The bound lies far above the 300 ms deadline, to allow for a loaded machine, and far below
    // the 60 s sleep, so waiting for the child to end by itself would fail.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

INSTANTIATE_TEST_SUITE_P(Programs, UciShellE2E, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // The name becomes the suffix of each test's name, so it must be
                             // unique and made of letters, digits or underscores. A third program
                             // needs a further case here, or two tests would share a name.
                             return std::string(info.param == 0 ? "quenvar" : "tavrel");
                         });

// --- The tokenizer ---

std::vector<std::string> split(std::string text, int maxTokens = maxLineTokens) {
    // vectorizeWb takes a writable C string, so it gets a private copy with its own terminator.
    // The result is built from copies of the tokens and does not depend on this buffer after the
    // return.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    // One slot more than the capacity passed on, preset to null, serves as a guard: a token stored
    // at index maxTokens would change it.
    std::vector<char*> tokens(maxTokens + 1, nullptr);
    const int n = vectorizeWb(buffer.data(), tokens.data(), maxTokens);
    EXPECT_EQ(tokens[maxTokens], nullptr);  // never writes past the capacity
    return std::vector<std::string>(tokens.begin(), tokens.begin() + n);
}

TEST(UciShell, OnlyTheBlankSeparatesTokens) {
    using V = std::vector<std::string>;
    EXPECT_EQ(split(""), V{});
    EXPECT_EQ(split("    "), V{});
    EXPECT_EQ(split("uci"), V{"uci"});
    EXPECT_EQ(split("  go   infinite "), (V{"go", "infinite"}));
    // A tab does not separate, so this is a single token. That is why the shell answers
    // "go\tinfinite" with an unknown command instead of running go.
    EXPECT_EQ(split("go\tinfinite"), V{"go\tinfinite"});
    EXPECT_EQ(split("uci\r"), V{"uci\r"});
    EXPECT_EQ(split("a \r b"), (V{"a", "\r", "b"}));
    EXPECT_EQ(split("setoption name Hash value 64"),
              (V{"setoption", "name", "Hash", "value", "64"}));
}

TEST(UciShell, TokensBeyondTheCapacityAreDropped) {
    std::string line;
    // Makes 700 tokens, t0 to t699. With a capacity of 512 the first 512 are kept, so the last one
    // returned is t511.
    for (int i = 0; i < 700; ++i) line += "t" + std::to_string(i) + " ";
    const std::vector<std::string> tokens = split(line, 512);
    ASSERT_EQ(tokens.size(), 512u);
    EXPECT_EQ(tokens.front(), "t0");
    EXPECT_EQ(tokens.back(), "t511");
    EXPECT_EQ(split("a b c d", 2), (std::vector<std::string>{"a", "b"}));
}

TEST(UciShell, StripCutsAtTheFirstNewlineOnly) {
    struct Case {
        const char* in;
        const char* out;
    };
    // The carriage return of "uci\r\n" survives the cut and stays in the word, and text after the
    // first newline is lost. A line without a newline is left unchanged.
    for (const Case c : {Case{"uci\n", "uci"}, Case{"a\nb\n", "a"}, Case{"isready", "isready"},
                         Case{"uci\r\n", "uci\r"}, Case{"\n", ""}, Case{" go \n", " go "}}) {
        char buffer[32];
        std::strcpy(buffer, c.in);
        stripWb(buffer);
        EXPECT_STREQ(buffer, c.out);
    }
}

// --- Dispatch ---

struct HandlerCall {
    // Kept for comparing addresses only. Once dispatch() has returned, its buffer is gone and this
    // pointer must not be followed; the two fields below are copies and stay valid.
    const char* linePointer;
    std::string line;
    std::vector<std::string> tokens;
};
// Handlers are plain functions without a context argument, so the recorders share this list. The
// Dispatch fixture clears it before each test.
std::vector<HandlerCall> calls;

bool recordCall(char* line, char** tokens, int count) {
    calls.push_back({line, line, std::vector<std::string>(tokens, tokens + count)});
    return true;
}
bool recordAndStop(char* line, char** tokens, int count) {
    recordCall(line, tokens, count);
    return false;
}

// A row holds the name, the least and greatest token count and the handler. The counts include the
// command word itself, so "pair a" counts 2, and -1 means no upper limit. The debug row has a real
// handler so that a call would be noticed. The row with the null name ends the table and must stay
// last.
const ArgCmd testTable[] = {
    {"any", 1, -1, recordCall},    {"pair", 2, 3, recordCall},
    {"debug", 1, 2, recordCall},  // ignored whatever it holds
    {"halt", 1, 1, recordAndStop}, {"silent", 1, 1, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Runs one line through the dispatcher; returns its result and what it wrote.
bool dispatch(std::string text, std::string* output) {
    std::vector<char> line(text.begin(), text.end());
    line.push_back('\0');
    ::testing::internal::CaptureStdout();
    const bool more = executeCommand(testTable, line.data());
    *output = ::testing::internal::GetCapturedStdout();
    return more;
}

class Dispatch : public ::testing::Test {
protected:
    void SetUp() override { calls.clear(); }
    std::string out;
};

// Calls executeCommand directly instead of dispatch(), because the address of the line must be
// known here to compare it with the one the handler got. The unchanged blanks show that splitting
// leaves no terminators in the handler's line.
TEST_F(Dispatch, HandlerGetsTheUnchangedLineAndItsTokens) {
    const std::string text = "  any   infinite ";
    std::vector<char> line(text.begin(), text.end());
    line.push_back('\0');
    EXPECT_TRUE(executeCommand(testTable, line.data()));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].linePointer, line.data());
    EXPECT_EQ(calls[0].line, text);
    EXPECT_EQ(calls[0].tokens, (std::vector<std::string>{"any", "infinite"}));
}

TEST_F(Dispatch, TokenCountsAreCheckedAgainstTheRow) {
    EXPECT_TRUE(dispatch("pair", &out));
    EXPECT_EQ(out, errorLine("too few parameters", "pair") + "\n");
    EXPECT_TRUE(dispatch("pair a b c", &out));
    EXPECT_EQ(out, errorLine("too many parameters", "pair a b c") + "\n");
    EXPECT_TRUE(calls.empty());
    // The row allows 2 to 3 tokens, and these two lines sit on the two bounds. Each dispatch
    // overwrites out, so the count of calls below is what vouches for the first of them.
    EXPECT_TRUE(dispatch("pair a", &out));
    EXPECT_TRUE(dispatch("pair a  b ", &out));
    EXPECT_EQ(out, "");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].tokens.size(), 3u);
}

TEST_F(Dispatch, DebugIsIgnoredWhateverItsCount) {
    for (const char* line : {"debug", "debug on", "debug on off", "debug a b c d e"}) {
        EXPECT_TRUE(dispatch(line, &out));
        EXPECT_EQ(out, "") << line;
    }
    EXPECT_TRUE(calls.empty());
}

TEST_F(Dispatch, UnknownWordsAndEmptyLines) {
    // Names are compared with regard to case, and the error quotes just the first word, unlike the
    // count errors, which quote the line.
    EXPECT_TRUE(dispatch("Any thing", &out));
    EXPECT_EQ(out, errorLine("Unknown command", "Any") + "\n");
    // "any" is a command of the table, but a word that merely begins with it must not match.
    EXPECT_TRUE(dispatch("anything", &out));
    EXPECT_EQ(out, errorLine("Unknown command", "anything") + "\n");
    EXPECT_TRUE(dispatch("", &out));
    EXPECT_EQ(out, "");
    EXPECT_TRUE(dispatch("     ", &out));
    EXPECT_EQ(out, "");
    // A null handler makes the command valid but without effect: no output, no error, and the loop
    // goes on.
    EXPECT_TRUE(dispatch("silent", &out));
    EXPECT_EQ(out, "");
    EXPECT_TRUE(calls.empty());
}

TEST_F(Dispatch, AHandlerEndsTheLoopByReturningFalse) {
    EXPECT_FALSE(dispatch("halt", &out));
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_TRUE(dispatch("halt now", &out));  // refused by its count: the loop goes on
    EXPECT_EQ(calls.size(), 1u);
}

// A line at the length limit, made of one-character tokens, reaches the handler with every token;
// one character more and the line is refused whole.
TEST_F(Dispatch, LongLineReachesTheHandlerWithEveryTokenOrIsRefused) {
    std::string line = "any";
    while (line.size() + 2 <= static_cast<size_t>(maxLineChars)) line += " a";
    EXPECT_TRUE(dispatch(line, &out));
    EXPECT_EQ(out, "");
    ASSERT_EQ(calls.size(), 1u);
    // Three characters are "any", and each further token takes two, a blank and an "a". For "any a
    // a", 7 characters, this gives 1 + (7 - 3) / 2 = 3 tokens.
    EXPECT_EQ(calls[0].tokens.size(), 1 + (line.size() - 3) / 2);
    EXPECT_EQ(calls[0].line, line);

    // The loop above may stop one character short of the limit, as it adds two at a time. Padding
    // to exactly maxLineChars makes the "b" the one character too many.
    line.resize(maxLineChars, 'a');
    line += "b";
    EXPECT_TRUE(dispatch(line, &out));
    EXPECT_EQ(out, errorLine("line too long", line.substr(0, refusedLineShown) + "...") + "\n");
    EXPECT_EQ(calls.size(), 1u);
}

TEST(UciShell, CommandTableRows) {
    struct Row {
        const char* name;
        int minArgs, maxArgs;
    };
    const Row rows[] = {
        {"uci", 1, 1},        {"debug", 1, 2},     {"isready", 1, 1}, {"setoption", 3, -1},
        {"ucinewgame", 1, 1}, {"position", 2, -1}, {"quit", 1, 1},    {"go", 1, -1},
        {"stop", 1, 1},       {"ponderhit", 1, 1},
    };
    // The rows are compared by index, so the order of c_argcmd matters, not just its content. With
    // 10 rows here, index 10 must hold the null name that ends the table; a new command needs a
    // row in both tables.
    const int n = sizeof rows / sizeof rows[0];
    for (int i = 0; i < n; ++i) {
        // ASSERT stops the test at an early end of the table, before a null name is compared or
        // later rows are read past the end.
        ASSERT_NE(c_argcmd[i].name, nullptr) << i;
        EXPECT_STREQ(c_argcmd[i].name, rows[i].name);
        EXPECT_EQ(c_argcmd[i].minArgs, rows[i].minArgs) << rows[i].name;
        EXPECT_EQ(c_argcmd[i].maxArgs, rows[i].maxArgs) << rows[i].name;
    }
    EXPECT_EQ(c_argcmd[n].name, nullptr);
    EXPECT_EQ(c_argcmd[6].handler, cmdQuit);
    EXPECT_EQ(c_argcmd[1].handler, nullptr);
}

TEST(UciShell, QuitEndsTheCommandLoop) {
    char line[] = "quit";
    EXPECT_FALSE(executeCommand(c_argcmd, line));
}

// --- Output ---

TEST(UciShell, OutputLinesAreCutAtTheLimit) {
    // The limit counts the text alone: the expected line has maxOutputChars characters and then
    // its newline, so a cut line still ends properly and the next one starts on its own.
    const std::string text(5000, 'o');
    ::testing::internal::CaptureStdout();
    sendToUCI("%s", text.c_str());
    sendToUCI("info depth %d", 12);
    errorUCI("what", "text");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, std::string(maxOutputChars, 'o') + "\ninfo depth 12\n" +
                       "info string Error (what): text\n");
}

TEST(UciShellDeathTest, AssertFailedReportsAndExitsWithOne) {
    // The report goes to standard output; send it to standard error where the death test looks.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            assertFailedW(frontEndModule, 42);
        },
        ::testing::ExitedWithCode(1), "info string Assert Failed: ucitodll\\+42\n\n");
    // The number reported here is the source line of the macro, so the pattern accepts any digits
    // and survives edits to this file. The first case passes 42 itself and can check it exactly.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            QV_UCI_ASSERT(1 + 1 == 3);
        },
        ::testing::ExitedWithCode(1), "info string Assert Failed: ucitodll\\+[0-9]+\n");
}

// --- The alarm timer ---

itimerval armed() {
    itimerval now;
    // Gives the time left on the timer, not the time it was set to; zero means that no alarm is
    // pending.
    getitimer(ITIMER_REAL, &now);
    return now;
}

long long micros(const timeval& t) {
    // Widened before the multiplication: 3000 s are 3000000000 microseconds, which does not fit in
    // 32 bits.
    return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_usec;
}

long long steadyMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TEST(UciAlarm, TimeoutHandlerArmsTheMagnitudeOnce) {
    // A short case may expire before it is disarmed: the alarm must not end the test.
    installAlarmHandler();
    struct Case {
        long t;
        long long expected;
    };
    // The sign is dropped, so -14000000 arms 14 s. The last case exceeds 32 bits and would come
    // out wrong if the handler narrowed its argument.
    for (const Case c : {Case{2500000, 2500000}, Case{-14000000, 14000000}, Case{999, 999},
                         Case{-3000000000L, 3000000000LL}}) {
        SCOPED_TRACE(c.t);
        const long long before = steadyMicros();
        EXPECT_EQ(uciTimeoutHandler(c.t), 0);
        const itimerval now = armed();
        const long long taken = steadyMicros() - before;  // a loaded machine may take long here
        EXPECT_LE(micros(now.it_value), c.expected);
        // The timer has been running since some moment after `before`, so it may have lost up to
        // `taken`, and 1000 microseconds are allowed on top. For the 999 case the difference is
        // negative and the bound becomes 0, which accepts an alarm that has already gone off.
        EXPECT_GE(micros(now.it_value), std::max(0LL, c.expected - taken - 1000));
        EXPECT_EQ(micros(now.it_interval), 0);  // one-shot
        // Zero disarms the timer, so no alarm of this case is left to go off in the next one.
        EXPECT_EQ(uciTimeoutHandler(0), 0);
        EXPECT_EQ(micros(armed().it_value), 0);  // disarmed
    }
}

void initForAlarm() {
    // Comes first because an alarm without a handler would end the whole test program. The engine
    // then gets uciTimeoutHandler as its callback, which is how timeoutRequest reaches the real
    // timer.
    installAlarmHandler();
    EngineCallbacks cb = {};
    cb.timeoutHandler = uciTimeoutHandler;
    EngineInit(&cb, &toEngine);
    dllEngineStart();
}

bool waitForCancel(int ms = 10000) {
    // Polls every 5 ms, 2000 times for the default of 10 s. The flag is read once more for the
    // result, so a cancel during the last pause still counts.
    for (int i = 0; i < ms / 5 && !moveCancelled.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return moveCancelled.load() != 0;
}

TEST(UciAlarm, AlarmCancelsASearchThatCompletedAnIteration) {
    initForAlarm();
    // Set before the request, since the alarm may come at any time after it and its handling
    // depends on this flag.
    canStop = 1;
    // Both limits are 20 ms, in microseconds. The zero timer checked at the end shows that the
    // alarm armed nothing further.
    timeoutRequest(20000, 20000);
    EXPECT_TRUE(waitForCancel());
    EXPECT_EQ(micros(armed().it_value), 0);
}

TEST(UciAlarm, AlarmExtendsOnceUpToTheHardLimit) {
    initForAlarm();
    // The soft limit is 20 ms and the hard one 1.52 s, so the extension is armed with about
    // 1500000 microseconds. canStop is not set here, unlike in the test above.
    timeoutRequest(20000, 1520000);
    // The soft alarm re-arms for the rest up to the hard limit instead of cancelling. A timer
    // above 500 ms is the extension (the soft limit is 20 ms); the stop flag read between two
    // such readings is the soft alarm's outcome, as the extension was still pending after it.
    bool extended = false;
    // Starts at a value the flag does not take, so a reading that was not made cannot pass for
    // "not cancelled".
    int32_t cancelledBySoftAlarm = -1;
    for (int i = 0; i < 2000 && !extended; ++i) {
        const long long first = micros(armed().it_value);
        const int32_t cancelled = moveCancelled.load();
        // The second reading is needed: if the extension had run out after the first one, the flag
        // could already hold the cancel of the extension's alarm and be blamed on the soft one.
        if (first > 500000 && micros(armed().it_value) > 500000) {
            extended = true;
            cancelledBySoftAlarm = cancelled;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ASSERT_TRUE(extended);
    EXPECT_EQ(cancelledBySoftAlarm, 0);
    EXPECT_TRUE(waitForCancel());  // the extension's alarm cancels
    EXPECT_EQ(micros(armed().it_value), 0);
}

TEST(UciAlarm, ReadsGoOnThroughTheAlarm) {
    initForAlarm();
    canStop = 1;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Only this thread may take the signal, so the alarm interrupts its read; the writer writes
    // only once the alarm has come.
    std::thread writer([&] {
        // An alarm is sent to the process and may be taken by any thread that does not block it.
        // Blocking it here leaves it to the reading thread.
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &block, nullptr);
        waitForCancel();
        // Leaves the reader time to return from the handler and wait again, so the byte arrives
        // after the interruption.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        (void)!write(fds[1], "x", 1);
    });
    timeoutRequest(20000, 20000);
    char c = 0;
    errno = 0;
    // Blocks until the writer's byte comes. A handler installed without SA_RESTART would make this
    // return -1 with EINTR, and in the shell an alarm could then look like the end of the input.
    const ssize_t got = read(fds[0], &c, 1);
    // Saved at once, because the join and later calls may change errno before it is printed.
    const int error = errno;
    writer.join();
    EXPECT_EQ(got, 1) << std::strerror(error);
    EXPECT_EQ(c, 'x');
    // The writer also writes when its wait runs out after 10 s. Without this check the test could
    // pass although no alarm had interrupted the read.
    EXPECT_EQ(moveCancelled.load(), 1);  // the alarm did arrive meanwhile
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
}  // namespace qv
