/*
 * Drives the engine's host interface from the host's side: it installs recording callbacks with
 * EngineInit, calls operations directly or through the filled EngineOperations record, and checks
 * what comes back. The callbacks append their arguments to the global rec, which the fixture
 * resets together with the control words thinking, canStop, canStop1 and moveCancelled. Time-out
 * and ponder tests set those words by hand to put the engine in a chosen state without running a
 * search. The later fixtures build small positions or replace the clock to test the hooks
 * newCurMove, newMainLine and probeBoard, which translate engine data into callback arguments.
 */
#include "engine.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "hash.h"

namespace qv {
namespace {

// --- Recording callbacks ---

struct MainLineCall {
    int pvIndex, depth, score;
    long timeMs;
    int hashfull;
    // Only the pointer is kept, so a test can check that the caller's own array was passed on; the
    // moves must be read while that array lives.
    Move* line;
    int flag;
};
struct CurMoveCall {
    int depth;
    Move move;
    unsigned flags;
};
// Holds a copy of the 64 bytes, because the callback receives just a pointer to the board.
struct ProbeCall {
    std::array<char, 64> board;
    int side, ep64;
};

// The vectors collect calls in order of arrival. probeResult and probeValue go the other way: a
// test sets them to choose what recordProbe answers.
struct Recorder {
    std::vector<long> timeouts;
    std::vector<MainLineCall> mainLines;
    std::vector<long long> nodes;
    std::vector<CurMoveCall> curMoves;
    std::vector<ProbeCall> probes;
    int probeResult = 0;
    int probeValue = 0;
};
// Global because the callbacks are plain functions whose arguments carry no pointer back to the
// test.
Recorder rec;

int recordTimeout(long t) {
    rec.timeouts.push_back(t);
    return 0;
}
void recordMainLine(int pv, int depth, int score, long ms, int hashfull, Move* line, int flag) {
    rec.mainLines.push_back({pv, depth, score, ms, hashfull, line, flag});
}
void recordCurMove(int depth, Move move, unsigned flags) {
    rec.curMoves.push_back({depth, move, flags});
}
void recordNodes(long long n) {
    rec.nodes.push_back(n);
}
int recordProbe(char* board64, int side, int ep64, int* out) {
    ProbeCall call;
    std::memcpy(call.board.data(), board64, 64);
    call.side = side;
    call.ep64 = ep64;
    rec.probes.push_back(call);
    // The value is stored only for a non-zero result, so a test can tell an untouched output from
    // one that was written.
    if (rec.probeResult) *out = rec.probeValue;
    return rec.probeResult;
}

EngineCallbacks recordingCallbacks() {
    // Value-initialising first leaves the members not assigned below null.
    EngineCallbacks cb = {};
    cb.timeoutHandler = recordTimeout;
    cb.mainLineHandler = recordMainLine;
    cb.currentMoveHandler = recordCurMove;
    cb.nodeHandler = recordNodes;
    cb.egtbProbe = recordProbe;
    return cb;
}

// Every test starts from a freshly initialised interface with recording callbacks and the control
// words of an idle engine.
class InterfaceTest : public ::testing::Test {
protected:
    void SetUp() override { init(recordingCallbacks()); }

    // Also called in the middle of a test, either to start a fresh case or to install a changed
    // set of callbacks. EngineInit must come before timeoutRequest, since it installs that hook.
    void init(EngineCallbacks cb) {
        rec = Recorder();
        callbacks = cb;
        ops = {};
        EngineInit(&callbacks, &ops);
        dllEngineStart();
        thinking = 0;
        maximumTime = 0;
        absoluteTime = 0;
        curBest = 0;
        thinkingClock = nullptr;
        timeoutRequest(0, 0);  // no extension left over from another test
        // The disarming request above reaches recordTimeout as well, so its entry is dropped;
        // tests can then compare the list from its first element.
        rec.timeouts.clear();
    }

    EngineCallbacks callbacks;
    EngineOperations ops;
};

// --- EngineInit and the records ---

void sentinel() {}

TEST_F(InterfaceTest, InitFillsTheOperationSlotsAndLeavesTheUnusedOnes) {
    EngineOperations to;
    // Known values are put in the two unused slots beforehand; finding them again proves that
    // EngineInit wrote nothing there.
    to.unused8 = sentinel;
    to.unused15 = sentinel;
    EngineInit(&callbacks, &to);
    EXPECT_EQ(to.setEngineParameters, dllSetEngineParameters);
    EXPECT_EQ(to.getDefaultEngineParameters, dllGetDefaultEngineParameters);
    EXPECT_EQ(to.clearHash, dllClearHash);
    EXPECT_EQ(to.engineOpen, dllEngineOpen);
    EXPECT_EQ(to.engineClose, dllEngineClose);
    EXPECT_EQ(to.setupPosition, dllSetupPosition);
    EXPECT_EQ(to.makeMove, dllMakeMove);
    EXPECT_EQ(to.setTimeControls, dllSetTimeControls);
    EXPECT_EQ(to.setMoveNo, dllSetMoveNo);
    EXPECT_EQ(to.engineStart, dllEngineStart);
    EXPECT_EQ(to.engineCompute, dllEngineCompute);
    EXPECT_EQ(to.engineStopPondering, dllEngineStopPondering);
    EXPECT_EQ(to.engineAbort, dllEngineAbort);
    EXPECT_EQ(to.engineTimeout, dllEngineTimeout);
    EXPECT_EQ(to.unused8, sentinel);
    EXPECT_EQ(to.unused15, sentinel);
}

TEST_F(InterfaceTest, InitResetsParametersHooksAndQuitScore) {
    // Each item is first moved away from its initial state, so the checks below cannot pass on
    // values left by the fixture's own EngineInit.
    ep.maxDepth = 7;
    ep.contempt = 33;
    intervalRoutine = sentinel;
    newMainLine = nullptr;
    newCurMove = nullptr;
    timeoutRequest = oneShot;
    probeBoard = nullptr;
    quitScore = -750;
    EngineInit(&callbacks, &ops);
    EXPECT_EQ(std::memcmp(&ep, &defaultEP, sizeof ep), 0);
    EXPECT_EQ(intervalRoutine, nullptr);
    EXPECT_NE(newMainLine, nullptr);
    EXPECT_NE(newCurMove, nullptr);
    EXPECT_NE(timeoutRequest, oneShot);
    EXPECT_NE(probeBoard.load(), nullptr);
    EXPECT_EQ(quitScore.load(), -9999);
}

TEST_F(InterfaceTest, InitCopiesTheCallbacksWhole) {
    callbacks.timeoutHandler = nullptr;  // a later change of the host's record does not reach in
    timeoutRequest(1000, 2000);
    ASSERT_EQ(rec.timeouts.size(), 1u);
    EXPECT_EQ(rec.timeouts[0], 1000);
}

// Uses no fixture: the defaults must be available before EngineInit has run.
TEST(EngineParameters, DefaultsAreTheTable) {
    constexpr int32_t table[26] = {0,   0,   1,   0,   0,   -9999, 0,   4,   1,
                                   1,   1,   1,   1,   100, 100,   100, 100, 100,
                                   100, 100, 100, 100, 100, 100,   100, 60};
    UCIEngineParms out;
    // Filling the block with a pattern makes a word that the call fails to write differ from the
    // table.
    std::memset(&out, 0x5A, sizeof out);
    dllGetDefaultEngineParameters(&out);
    // The block is compared as 26 consecutive 32-bit words, so the order of the fields matters as
    // well as their values.
    int32_t words[26];
    std::memcpy(words, &out, sizeof words);
    for (int i = 0; i < 26; ++i) EXPECT_EQ(words[i], table[i]) << "word " << i;
    EXPECT_EQ(out.threads, 0);
    EXPECT_EQ(out.rootLowerBound, -9999);
    EXPECT_EQ(out.maxDepth, 60);
}

TEST_F(InterfaceTest, SetParametersCopiesTheBlock) {
    UCIEngineParms p = defaultEP;
    p.contempt = -120;
    p.maxDepth = 5;
    p.clearHashEachSearch = 1;
    dllSetEngineParameters(&p);
    EXPECT_EQ(std::memcmp(&ep, &p, sizeof p), 0);
}

// A table size of 0 returns 0 yet still stores the piece limit. The second call shows that a limit
// of 0 overwrites the earlier 5.
TEST_F(InterfaceTest, OpenWithoutTableRecordsOnlyThePieceLimit) {
    maxPieceInTableBases = 0;
    EXPECT_EQ(dllEngineOpen(0, 5), 0);
    EXPECT_EQ(maxPieceInTableBases, 5);
    EXPECT_EQ(dllEngineOpen(0, 0), 0);
    EXPECT_EQ(maxPieceInTableBases, 0);
}

TEST_F(InterfaceTest, TimeControlsAndMoveNumberReachTheGame) {
    dllSetTimeControls(tmClock, 300, 40, 2, 0);
    EXPECT_EQ(gc.tcMode, tmClock);
    EXPECT_EQ(gc.tcArg[0], 300);
    EXPECT_EQ(gc.tcArg[1], 40);
    EXPECT_EQ(gc.tcArg[2], 2);
    EXPECT_EQ(gc.tcArg[3], 0);
    ops.setTimeControls(tmMoveTime, 2500, 0, 0, 0);
    EXPECT_EQ(gc.tcMode, tmMoveTime);
    EXPECT_EQ(gc.tcArg[0], 2500);

    // moveCount is a global that the fixture does not reset, so the test puts the old value back.
    const int32_t saved = moveCount;
    dllSetMoveNo(37);
    EXPECT_EQ(moveCount, 37);
    moveCount = saved;
}

// --- Control words ---

TEST_F(InterfaceTest, StartClearsTheStopAndCanStopFlags) {
    moveCancelled = 1;
    canStop = 1;
    canStop1 = 1;
    thinking = 1;
    ops.engineStart();
    EXPECT_EQ(moveCancelled.load(), 0);
    EXPECT_EQ(canStop.load(), 0);
    EXPECT_EQ(canStop1.load(), 0);
    EXPECT_EQ(thinking.load(), 1);  // left to the compute operation
}

// An abort takes a pondering engine from 2 to 1, not to 0, and asks for no alarm.
TEST_F(InterfaceTest, AbortStopsAndLeavesThinkingAtOne) {
    thinking = 2;
    ops.engineAbort();
    EXPECT_EQ(moveCancelled.load(), 1);
    EXPECT_EQ(thinking.load(), 1);
    EXPECT_TRUE(rec.timeouts.empty());
}

// --- The time-out state machine ---

TEST_F(InterfaceTest, AlarmBeforeAnIterationExtendsOnceThenCancels) {
    timeoutRequest(2000000, 5000000);
    ASSERT_EQ(rec.timeouts, std::vector<long>{2000000});

    ops.engineTimeout();  // soft limit, no iteration completed yet
    EXPECT_EQ(moveCancelled.load(), 0);
    ASSERT_EQ(rec.timeouts, (std::vector<long>{2000000, -3000000}));

    ops.engineTimeout();  // hard limit
    EXPECT_EQ(moveCancelled.load(), 1);
    EXPECT_EQ(rec.timeouts.size(), 2u);
}

// canStop says that an iteration has completed, so there is a move to play and the remaining
// extension is not used.
TEST_F(InterfaceTest, AlarmAfterAnIterationCancelsAtOnce) {
    timeoutRequest(2000000, 5000000);
    canStop = 1;
    ops.engineTimeout();
    EXPECT_EQ(moveCancelled.load(), 1);
    EXPECT_EQ(rec.timeouts.size(), 1u);  // not re-armed
}

TEST_F(InterfaceTest, AlarmWithoutExtensionCancels) {
    timeoutRequest(3000000, 3000000);  // hard limit equals soft limit
    ops.engineTimeout();
    EXPECT_EQ(moveCancelled.load(), 1);
    EXPECT_EQ(rec.timeouts.size(), 1u);
}

// The first request leaves 3000000 of extension. Unless the disarm dropped it, the stray alarm
// would arm the timer again instead of cancelling.
TEST_F(InterfaceTest, DisarmRequestLeavesNoExtension) {
    timeoutRequest(1000000, 4000000);
    timeoutRequest(0, 0);
    ASSERT_EQ(rec.timeouts, (std::vector<long>{1000000, 0}));
    ops.engineTimeout();  // a stray alarm after the disarm
    EXPECT_EQ(moveCancelled.load(), 1);
    EXPECT_EQ(rec.timeouts.size(), 2u);
}

TEST_F(InterfaceTest, WithoutTimeoutCallbackNothingIsArmed) {
    // The engine works on its own copy of the callbacks, so removing one takes a new init.
    EngineCallbacks cb = recordingCallbacks();
    cb.timeoutHandler = nullptr;
    init(cb);
    timeoutRequest(1000000, 4000000);
    ops.engineStopPondering();
    EXPECT_TRUE(rec.timeouts.empty());
}

// --- Ponderhit ---

TEST_F(InterfaceTest, PonderhitAfterIterationAndBudgetCancelsAtOnce) {
    thinking = 2;
    canStop = 1;
    canStop1 = 1;
    ops.engineStopPondering();
    EXPECT_EQ(moveCancelled.load(), 1);
    EXPECT_EQ(thinking.load(), 1);
    EXPECT_TRUE(rec.timeouts.empty());  // maximumTime is 0: the search has ended
}

TEST_F(InterfaceTest, PonderhitTurnsTheSearchIntoATimedOne) {
    struct Case {
        int canStop, canStop1;
    };
    // With at least one flag missing, the search goes on as a timed one: thinking drops from 2 to
    // 1 and maximumTime is armed. absoluteTime supplies the extension, 9000000 - 4000000,
    // requested as -5000000.
    for (const Case c : {Case{0, 0}, Case{1, 0}, Case{0, 1}}) {
        SCOPED_TRACE(testing::Message() << "canStop " << c.canStop << " canStop1 " << c.canStop1);
        // The previous pass leaves recorded alarms and perhaps a set moveCancelled, so each case
        // starts afresh.
        init(recordingCallbacks());
        thinking = 2;
        canStop = c.canStop;
        canStop1 = c.canStop1;
        maximumTime = 4000000;
        absoluteTime = 9000000;
        ops.engineStopPondering();
        EXPECT_EQ(moveCancelled.load(), 0);
        EXPECT_EQ(thinking.load(), 1);
        ASSERT_EQ(rec.timeouts, std::vector<long>{4000000});  // armed from this moment

        // The re-armed alarm follows the usual rule: one extension up to the hard limit, unless
        // an iteration has completed.
        ops.engineTimeout();
        // Only canStop counts when the alarm arrives; canStop1 alone still gets the extension.
        if (c.canStop) {
            EXPECT_EQ(moveCancelled.load(), 1);
        } else {
            EXPECT_EQ(moveCancelled.load(), 0);
            EXPECT_EQ(rec.timeouts, (std::vector<long>{4000000, -5000000}));
        }
    }
}

// --- Holding a finished ponder search ---

TEST_F(InterfaceTest, PonderWaitEndsOnlyAtPonderhitOrStop) {
    using namespace std::chrono_literals;
    struct Case {
        const char* what;
        void (*release)();
    };
    for (const Case c : {Case{"ponderhit", dllEngineStopPondering}, Case{"stop", dllEngineAbort}}) {
        SCOPED_TRACE(c.what);
        init(recordingCallbacks());
        thinking = 2;
        // Written by the waiter and read by the test thread, hence atomic.
        std::atomic<bool> done{false};
        std::thread waiter([&] {
            waitForPonderEnd();
            done = true;
        });
        // Longer than two of the 100 ms pauses, so a wait that ended after its first check would
        // be noticed.
        std::this_thread::sleep_for(250ms);
        EXPECT_FALSE(done.load());
        c.release();
        // Polls for up to 500 * 20 ms = 10 s, so a slow machine does not fail the test.
        for (int i = 0; i < 500 && !done.load(); ++i) std::this_thread::sleep_for(20ms);
        // EXPECT and not ASSERT: returning early would destroy a std::thread that has not been
        // joined, which terminates the process.
        EXPECT_TRUE(done.load());
        waiter.join();
    }
}

TEST_F(InterfaceTest, PonderWaitDoesNotHoldATimedSearch) {
    // The value 1 stands for a timed search, 2 for pondering; only the latter is held.
    thinking = 1;
    const auto t0 = std::chrono::steady_clock::now();
    waitForPonderEnd();
    // One pause would take 100 ms; anything less, however loaded the machine, took none.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
}

// --- The under-promotion letter of makeMove ---

TEST(UnderPromotion, LetterReencodesThePawnMove) {
    struct Case {
        // kind is wPawn for both colours; which way the code shifts depends on the last rank
        // reached.
        int from, to, kind;
        char letter;
        int expectedTo;
    };
    // R, B and N move the destination one, two or three ranks beyond the board. White counts up,
    // so 0x74 with N becomes 0x74 + 0x30 = 0xA4. Black counts down and wraps within a byte: 0x04
    // with R is 0x04 - 0x10, that is 0xF4.
    const Case cases[] = {
        // White: e7-e8 and a7-a8, h7xg8.
        {0x64, 0x74, wPawn, 'R', 0x84},
        {0x64, 0x74, wPawn, 'B', 0x94},
        {0x64, 0x74, wPawn, 'N', 0xA4},
        {0x60, 0x70, wPawn, 'N', 0xA0},
        {0x67, 0x76, wPawn, 'B', 0x96},
        // Black: e2-e1, h2-h1, b2xa1.
        {0x14, 0x04, wPawn, 'R', 0xF4},
        {0x14, 0x04, wPawn, 'B', 0xE4},
        {0x14, 0x04, wPawn, 'N', 0xD4},
        {0x17, 0x07, wPawn, 'R', 0xF7},
        {0x11, 0x00, wPawn, 'N', 0xD0},
        // Unchanged: queen, lower case, blank, no letter, a piece other than a pawn, a square
        // off the last ranks.
        {0x64, 0x74, wPawn, 'Q', 0x74},
        {0x64, 0x74, wPawn, 'r', 0x74},
        {0x14, 0x04, wPawn, 'n', 0x04},
        {0x64, 0x74, wPawn, ' ', 0x74},
        {0x64, 0x74, wPawn, '\0', 0x74},
        {0x64, 0x74, wRook, 'N', 0x74},
        {0x64, 0x74, wKing, 'R', 0x74},
        {0x34, 0x44, wPawn, 'N', 0x44},
        {0x54, 0x64, wPawn, 'R', 0x64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "from 0x" << c.from << " to 0x" << c.to
                                        << " letter '" << c.letter << "'");
        const Move m = underPromotionMove(makeMove(c.from, c.to), c.kind, c.letter);
        EXPECT_EQ(moveFrom(m), c.from);
        EXPECT_EQ(moveTo(m), c.expectedTo);
        // A code decodes back to the square the pawn moves to.
        EXPECT_EQ(promotionTarget(moveTo(m)), c.to);
    }
}

// --- Set-up and game moves through the operations ---

class GameOperations : public InterfaceTest {
protected:
    void SetUp() override {
        // The base set-up fills ops, so it has to run before engineOpen is called through it.
        InterfaceTest::SetUp();
        // A positive result means a table was obtained. A fatal failure here makes gtest skip the
        // test body.
        ASSERT_GT(ops.engineOpen(1 << 20, 0), 0);
    }
    void TearDown() override { ops.engineClose(); }

    int setup(const char* fen) {
        // The operation gets a writable local copy, so string literals can be used as arguments.
        // Texts longer than 127 characters would be cut.
        char text[128];
        std::snprintf(text, sizeof text, "%s", fen);
        return ops.setupPosition(text);
    }
    // White pieces show capital letters and black ones small letters.
    char letterOn(int sq) { return orgContext.at(sq)->descCopy.letter; }
};

TEST_F(GameOperations, SetupReportsUnusableTexts) {
    EXPECT_EQ(setup("4k3/8/8/8/8/8/8/4K3 w - -"), 0);
    EXPECT_EQ(letterOn(0x04), 'K');
    EXPECT_NE(setup("no position at all"), 0);
    EXPECT_NE(setup("8/8/8/8/8/8/8/8 w - -"), 0);  // no kings
}

// Both moves are played in one game, White's first. The letter must be a capital even for Black: b
// falls through to the plain move, which makes a queen.
TEST_F(GameOperations, MakeMovePlaysTheUnderPromotionOfTheLetter) {
    ASSERT_EQ(setup("4k3/P7/8/8/8/8/7p/4K3 w - -"), 0);
    EXPECT_EQ(ops.makeMove(makeMove(0x60, 0x70), 'N'), 0);  // a8=N
    EXPECT_EQ(letterOn(0x70), 'N');
    EXPECT_EQ(ops.makeMove(makeMove(0x17, 0x07), 'b'), 0);  // lower case: h1=Q
    EXPECT_EQ(letterOn(0x07), 'q');
}

TEST_F(GameOperations, MakeMovePassesCodedMovesAndOtherLettersUnchanged) {
    ASSERT_EQ(setup("4k3/P7/8/8/8/8/7p/4K3 w - -"), 0);
    // 0x80 is 0x70 plus one rank, the code for a rook, and a blank letter leaves it alone.
    EXPECT_EQ(ops.makeMove(makeMove(0x60, 0x80), ' '), 0);  // already coded: a8=R
    EXPECT_EQ(letterOn(0x70), 'R');
    // The new rook on a8 gives check along the empty eighth rank, and the king steps to e7. The N
    // is ignored because the moving piece is not a pawn.
    EXPECT_EQ(ops.makeMove(makeMove(0x74, 0x64), 'N'), 0);  // a king move keeps its square
    EXPECT_EQ(letterOn(0x64), 'k');
}

// --- The current-move adapter ---

class CurrentMoveTest : public InterfaceTest {
protected:
    void SetUp() override {
        InterfaceTest::SetUp();
        // ctx and pos are static and shared by the tests of this class, so they are wiped each
        // time. The casts to void* keep compilers from warning about clearing a class type with
        // memset.
        std::memset(static_cast<void*>(&ctx), 0, sizeof ctx);
        std::memset(static_cast<void*>(&pos), 0, sizeof pos);
        pos.pg = &ctx;
        // Thread 1 contributes no flag bits, so tests about other bits start from 0.
        ctx.threadId = 1;
    }

    // A record showing `letter`, standing on sq.
    PTtype* place(int slot, int sq, char letter) {
        // Links record and board both ways. The square the record stood on before is not cleared;
        // a caller reusing a slot has to wipe the board.
        PTtype* p = &ctx.pieces[slot];
        p->square = sq;
        p->descCopy.letter = letter;
        ctx.at(sq) = p;
        return p;
    }

    static Context ctx;
    static Position pos;
};
Context CurrentMoveTest::ctx;
Position CurrentMoveTest::pos;

TEST_F(CurrentMoveTest, NoPositionReportsNoMove) {
    // The status of 1 would normally set the repeat bit, but without a position the flags stay 0.
    newCurMove(14, nullptr, 1);
    ASSERT_EQ(rec.curMoves.size(), 1u);
    EXPECT_EQ(rec.curMoves[0].depth, 14);
    EXPECT_EQ(rec.curMoves[0].move, noMove);
    EXPECT_EQ(rec.curMoves[0].flags, 0u);
}

TEST_F(CurrentMoveTest, ThreadAndRepeatBits) {
    struct Case {
        int threadId, status;
        unsigned flags;
    };
    // The low bits are half the thread id, rounded down, minus 2, and not below 0: 9 gives 4 - 2 =
    // 2 and 81 gives 40 - 2 = 0x26. Any non-zero status, negative ones included, adds 0x80, so 81
    // with -1 gives 0xA6.
    const Case cases[] = {
        {1, 0, 0x00}, {2, 0, 0x00},  {5, 0, 0x00}, {6, 0, 0x01}, {7, 0, 0x01},
        {9, 0, 0x02}, {21, 0, 0x08}, {1, 1, 0x80}, {9, 3, 0x82}, {81, -1, 0xA6},
    };
    pos.lastMove = makeMove(0x06, 0x25);  // g1-f3, nothing special
    place(25, 0x25, 'N');
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "thread " << c.threadId << " status " << c.status);
        rec.curMoves.clear();
        ctx.threadId = c.threadId;
        newCurMove(11, &pos, c.status);
        ASSERT_EQ(rec.curMoves.size(), 1u);
        EXPECT_EQ(rec.curMoves[0].depth, 11);
        EXPECT_EQ(rec.curMoves[0].move, pos.lastMove);
        EXPECT_EQ(rec.curMoves[0].flags, c.flags);
    }
}

TEST_F(CurrentMoveTest, SpecialMoveCarriesTheLetterOnItsDestination) {
    struct Case {
        const char* what;
        int from, to, destination;
        char letter;
    };
    // For under-promotions the move holds a code beyond the board, and the letter has to be looked
    // up on the real square: 0xA4 leads to 0x74 and 0xD1 to 0x01.
    const Case cases[] = {
        {"white castles short", 0x04, 0x06, 0x06, 'K'},
        {"black castles long", 0x74, 0x72, 0x72, 'k'},
        {"en-passant capture", 0x44, 0x53, 0x53, 'P'},
        {"queen promotion", 0x61, 0x71, 0x71, 'Q'},
        {"white knight under-promotion", 0x64, 0xA4, 0x74, 'N'},
        {"white rook under-promotion", 0x67, 0x87, 0x77, 'R'},
        {"black bishop under-promotion", 0x13, 0xE3, 0x03, 'b'},
        {"black knight under-promotion", 0x10, 0xD1, 0x01, 'n'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rec.curMoves.clear();
        // Record 17 is used again in each case; without this wipe its earlier squares would still
        // point to it.
        std::memset(static_cast<void*>(&ctx.board), 0, sizeof ctx.board);
        place(17, c.destination, c.letter);
        pos.lastMove = makeMove(c.from, c.to);
        pos.searchFlags = sfSpecialMove;
        ctx.threadId = 1;
        newCurMove(10, &pos, 0);
        ASSERT_EQ(rec.curMoves.size(), 1u);
        // The move is reported still coded; only the letter lookup uses the decoded square.
        EXPECT_EQ(rec.curMoves[0].move, pos.lastMove);
        // The letter sits in the second byte: N is 0x4E, so the flags are 0x4E00.
        EXPECT_EQ(rec.curMoves[0].flags, static_cast<unsigned>(c.letter) << 8);
    }
}

TEST_F(CurrentMoveTest, OrdinaryMoveCarriesNoLetter) {
    // A piece with a letter does stand on the destination, so the zero flags come from the missing
    // sfSpecialMove.
    place(17, 0x34, 'P');
    pos.lastMove = makeMove(0x14, 0x34);
    pos.searchFlags = sfEnPassant | sfThreatPending;  // other flags do not count
    newCurMove(10, &pos, 0);
    ASSERT_EQ(rec.curMoves.size(), 1u);
    EXPECT_EQ(rec.curMoves[0].flags, 0u);
}

TEST_F(CurrentMoveTest, WithoutCallbackNothingIsReported) {
    EngineCallbacks cb = recordingCallbacks();
    cb.currentMoveHandler = nullptr;
    init(cb);
    pos.lastMove = makeMove(0x14, 0x34);
    // The hook itself stays callable without a callback, with a position and without one.
    newCurMove(10, &pos, 1);
    newCurMove(10, nullptr, 0);
    EXPECT_TRUE(rec.curMoves.empty());
}

// --- The main-line adapter ---

int64_t fakeMillis = 0;
// Takes the place of the clockMillis source, so elapsed times are exact numbers chosen by the
// test.
int64_t readFake() {
    return fakeMillis;
}

class MainLineTest : public InterfaceTest {
protected:
    void SetUp() override {
        InterfaceTest::SetUp();
        // The clock source and the node count are globals outside the fixture's init, so they are
        // saved here and restored in TearDown.
        savedMillis = clockMillis;
        clockMillis = readFake;
        savedNodes = orgContext.nodes;
    }
    void TearDown() override {
        clockMillis = savedMillis;
        orgContext.nodes = savedNodes;
        // A test may have pointed this at a Clock on its own stack, which is gone by now.
        thinkingClock = nullptr;
    }

    int64_t (*savedMillis)() = nullptr;
    uint64_t savedNodes = 0;
};

TEST_F(MainLineTest, ReportsNodesThenTheLineWithElapsedTime) {
    Clock search;
    fakeMillis = 10000;
    search.start();
    thinkingClock = &search;
    fakeMillis = 12457;
    // Larger than 32 bits can hold, so a narrowing on the way to the callback would show.
    orgContext.nodes = 123456789012ull;
    curBest = 2;
    Move line[4] = {makeMove(0x14, 0x34), makeMove(0x64, 0x44), makeMove(0x06, 0x25), noMove};

    newMainLine(9, -37, line, 1);

    ASSERT_EQ(rec.nodes, std::vector<long long>{123456789012ll});
    ASSERT_EQ(rec.mainLines.size(), 1u);
    const MainLineCall& c = rec.mainLines[0];
    EXPECT_EQ(c.pvIndex, 2);
    EXPECT_EQ(c.depth, 9);
    EXPECT_EQ(c.score, -37);
    // The difference of the two fake readings, 12457 - 10000.
    EXPECT_EQ(c.timeMs, 2457);
    EXPECT_EQ(c.hashfull, hashTab.usage());
    EXPECT_EQ(c.line, line);
    EXPECT_EQ(c.flag, 1);
}

// A line is empty when its first move is noMove or starts from noSquare. The node count is still
// reported on each call.
TEST_F(MainLineTest, EmptyLineReportsOnlyTheNodes) {
    orgContext.nodes = 77;
    Move line[2] = {noMove, noMove};
    newMainLine(3, 0, line, 0);
    EXPECT_EQ(rec.nodes, std::vector<long long>{77});
    EXPECT_TRUE(rec.mainLines.empty());

    // Any move from square 12 ends the line.
    line[0] = makeMove(noSquare, 0x34);
    newMainLine(3, 0, line, 0);
    EXPECT_EQ(rec.nodes.size(), 2u);
    EXPECT_TRUE(rec.mainLines.empty());
}

TEST_F(MainLineTest, BeforeTheFirstSearchTheTimeIsZero) {
    Move line[2] = {makeMove(0x14, 0x34), noMove};
    // init left thinkingClock null, and the hook has to report 0 without reading a clock.
    newMainLine(1, 5, line, 0);
    ASSERT_EQ(rec.mainLines.size(), 1u);
    EXPECT_EQ(rec.mainLines[0].timeMs, 0);
}

// The main-line callback decides for both reports: without it the node callback, though present,
// is not called.
TEST_F(MainLineTest, WithoutMainLineCallbackNotEvenNodesAreReported) {
    EngineCallbacks cb = recordingCallbacks();
    cb.mainLineHandler = nullptr;
    init(cb);
    Move line[2] = {makeMove(0x14, 0x34), noMove};
    newMainLine(1, 5, line, 0);
    EXPECT_TRUE(rec.nodes.empty());
    EXPECT_TRUE(rec.mainLines.empty());
}

TEST_F(MainLineTest, WithoutNodeCallbackTheLineStillArrives) {
    EngineCallbacks cb = recordingCallbacks();
    cb.nodeHandler = nullptr;
    init(cb);
    Move line[2] = {makeMove(0x14, 0x34), noMove};
    newMainLine(1, 5, line, 0);
    EXPECT_TRUE(rec.nodes.empty());
    EXPECT_EQ(rec.mainLines.size(), 1u);
}

// --- The tablebase board ---

class ProbeBoardTest : public InterfaceTest {
protected:
    void SetUp() override {
        InterfaceTest::SetUp();
        std::memset(static_cast<void*>(&ctx), 0, sizeof ctx);
        std::memset(static_cast<void*>(descs), 0, sizeof descs);
        // Gives each descriptor its own type number, which is what the probe board is expected to
        // contain.
        for (int t = 0; t < nPieceTypes; ++t) descs[t].index = t;
        ctx.emptyRecord.desc = &descs[Empty];
        ctx.emptyRecord.descCopy = descs[Empty];
        // The whole array, border included, is first marked as off the board; the loop after it
        // then opens the 64 real squares. The order matters, since the first loop overwrites
        // everything.
        for (int i = 0; i < boardSize; ++i) ctx.board[i] = &ctx.offBoard;
        for (int sq = 0; sq < 128; ++sq)
            if (onBoard(sq)) ctx.at(sq) = ctx.none();
    }

    void put(int slot, int sq, pieceType type) {
        PTtype* p = &ctx.pieces[slot];
        p->square = sq;
        // Both the pointer and the copy are set, so the record agrees with itself whichever one is
        // read.
        p->desc = &descs[type];
        p->descCopy = descs[type];
        ctx.at(sq) = p;
    }

    static Context ctx;
    static PieceDesc descs[nPieceTypes];
};
Context ProbeBoardTest::ctx;
PieceDesc ProbeBoardTest::descs[nPieceTypes];

TEST_F(ProbeBoardTest, BoardIsRankByRankFromA1) {
    put(32, 0x04, wKing);    // e1
    put(0, 0x74, bKing);     // e8
    put(29, 0x00, wRook);    // a1
    put(1, 0x77, bQueen);    // h8
    put(17, 0x43, wPawn);    // d5
    put(8, 0x44, bPawn);     // e5
    put(25, 0x16, wKnight);  // g2
    put(4, 0x61, bBishop);   // b7
    rec.probeResult = 1;
    rec.probeValue = -12;

    int out = 0;
    // The hook is an atomic function pointer, so it is loaded before the call.
    EXPECT_EQ(probeBoard.load()(&ctx, -1, 0x54, &out), 1);  // e6 after ...e7-e5
    EXPECT_EQ(out, -12);

    ASSERT_EQ(rec.probes.size(), 1u);
    const ProbeCall& call = rec.probes[0];
    std::array<char, 64> expected;
    expected.fill(Empty);
    // The index is rank * 8 + file: d5 is 0x43, so 4 * 8 + 3 = 35, and b7 is 0x61, so 6 * 8 + 1 =
    // 49. The en-passant square 0x54 becomes 44 in the same way.
    expected[4] = wKing;
    expected[60] = bKing;
    expected[0] = wRook;
    expected[63] = bQueen;
    expected[35] = wPawn;
    expected[36] = bPawn;
    expected[14] = wKnight;
    expected[49] = bBishop;
    for (int i = 0; i < 64; ++i) EXPECT_EQ(call.board[i], expected[i]) << "square " << i;
    EXPECT_EQ(call.side, -1);
    EXPECT_EQ(call.ep64, 44);
}

TEST_F(ProbeBoardTest, EnPassantSquareConversionAndResultPassThrough) {
    put(32, 0x04, wKing);
    put(0, 0x74, bKing);
    struct Case {
        int epSquare, ep64;
    };
    // 0 stands for no en-passant square and is passed on as 0; it cannot clash, since a1 is never
    // one. The rest are the a and h files of the third and sixth ranks, such as 0x57 giving 5 * 8
    // + 7 = 47.
    for (const Case c :
         {Case{0, 0}, Case{0x20, 16}, Case{0x27, 23}, Case{0x50, 40}, Case{0x57, 47}}) {
        rec.probes.clear();
        int out = 99;
        // probeResult is still 0 from init, so the fake probe finds nothing and the hook must
        // return that and leave out alone.
        EXPECT_EQ(probeBoard.load()(&ctx, 1, c.epSquare, &out), 0);
        EXPECT_EQ(out, 99);  // nothing found: nothing stored
        ASSERT_EQ(rec.probes.size(), 1u);
        EXPECT_EQ(rec.probes[0].ep64, c.ep64) << std::hex << c.epSquare;
        EXPECT_EQ(rec.probes[0].side, 1);
    }
}

}  // namespace
}  // namespace qv
