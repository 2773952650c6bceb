// The engine interface: the host (the UCI front end) reaches the engine through the operations
// record that EngineInit fills, and the engine reports back through the host's callbacks, which
// the engine's hooks reach through the adapters of this module. Every time value that crosses the
// interface is in microseconds.
//
// The slot order of both records is fixed; unused slots stay null.
//
// Control words are std::atomic and used relaxed: no order between two words is relied on, a stop
// is seen at the search's next poll. The alarm-signal handler calls dllEngineTimeout, which
// touches only these words and the host's timeout callback, so every word must be lock-free.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "board.h"
#include "clock.h"
#include "game.h"
#include "position.h"

namespace qv {

// Time values cross the interface as long; they need 64 bits.
static_assert(sizeof(long) == 8);

// --- Engine parameters ---

struct UCIEngineParms {
    int32_t reserved0;
    int32_t randomness;
    int32_t cannotWinRules;
    int32_t threads;
    int32_t contempt;
    int32_t rootLowerBound;
    int32_t clearHashEachSearch;
    int32_t reserved7;
    int32_t reserved8;
    int32_t deepThreatSearch;
    int32_t reserved10;
    int32_t reserved11;
    int32_t drawLevels;
    int32_t strengthPercent;
    int32_t reserved14;
    int32_t reserved15;
    int32_t pawnValuePercent;
    int32_t pieceValuePercent;
    int32_t kingAttackPercent;
    int32_t fiftyMovePercent;
    int32_t pawnAdvancePercent;
    int32_t centrePercent;
    int32_t pawnStructurePercent;
    int32_t kingEndgamePercent;
    int32_t passedPawnPercent;
    int32_t maxDepth;
};
static_assert(sizeof(UCIEngineParms) == 104);
static_assert(offsetof(UCIEngineParms, maxDepth) == 25 * 4);

inline constexpr UCIEngineParms defaultEP = {
    0,      // reserved0
    0,      // randomness
    1,      // cannotWinRules
    0,      // threads
    0,      // contempt
    -9999,  // rootLowerBound
    0,      // clearHashEachSearch
    4,      // reserved7
    1,      // reserved8
    1,      // deepThreatSearch
    1,      // reserved10
    1,      // reserved11
    1,      // drawLevels
    100,    // strengthPercent
    100,    // reserved14
    100,    // reserved15
    100,    // pawnValuePercent
    100,    // pieceValuePercent
    100,    // kingAttackPercent
    100,    // fiftyMovePercent
    100,    // pawnAdvancePercent
    100,    // centrePercent
    100,    // pawnStructurePercent
    100,    // kingEndgamePercent
    100,    // passedPawnPercent
    60,     // maxDepth
};

// The engine's live parameters.
extern UCIEngineParms ep;

// --- Records exchanged by EngineInit ---

struct EngineOperations {
    void (*setEngineParameters)(UCIEngineParms* parms);
    void (*getDefaultEngineParameters)(UCIEngineParms* out);
    void (*clearHash)();
    long (*engineOpen)(unsigned long hashBytes, unsigned long tbPieces);
    void (*engineClose)();
    int (*setupPosition)(char* fen);
    int (*makeMove)(Move move, char promotion);
    void (*setTimeControls)(TimeMode mode, long a1, long a2, long a3, long a4);
    void (*unused8)();
    void (*setMoveNo)(unsigned moveNumber);
    void (*engineStart)();
    void (*engineCompute)(int nBest, int ponder);
    void (*engineStopPondering)();
    void (*engineAbort)();
    void (*engineTimeout)();
    void (*unused15)();
};
static_assert(sizeof(EngineOperations) == 16 * sizeof(void*));
static_assert(offsetof(EngineOperations, setTimeControls) == 7 * sizeof(void*));
static_assert(offsetof(EngineOperations, setMoveNo) == 9 * sizeof(void*));
static_assert(offsetof(EngineOperations, engineTimeout) == 14 * sizeof(void*));

struct EngineCallbacks {
    void (*unused0)();
    void (*unused1)();
    // Arms the one-shot alarm after |microseconds|; 0 disarms. A negative value is an extension.
    int (*timeoutHandler)(long microseconds);
    void (*mainLineHandler)(int pvIndex, int depth, int score, long timeMs, int hashfull,
                            Move* line, int flag);
    void (*currentMoveHandler)(int depth, Move move, unsigned flags);
    void (*nodeHandler)(long long nodes);
    int (*egtbProbe)(char* board64, int side, int ep64, int* out);
    void (*unused7)();
};
static_assert(sizeof(EngineCallbacks) == 8 * sizeof(void*));
static_assert(offsetof(EngineCallbacks, timeoutHandler) == 2 * sizeof(void*));
static_assert(offsetof(EngineCallbacks, egtbProbe) == 6 * sizeof(void*));

// Copies the callbacks, fills the operations, resets the parameters and points the hooks at the
// adapters. Called once by the host before anything else reaches the engine.
void EngineInit(EngineCallbacks* from, EngineOperations* to);

// --- Engine hooks, called by the search ---
// Callers test every hook but timeoutRequest for null.

extern void (*newMainLine)(int depth, int score, Move* line, int flag);
extern void (*newCurMove)(int depth, Position* pos, int status);
extern void (*timeoutRequest)(long soft, long hard);  // never null; oneShot until EngineInit
// Atomic because the search clears and restores it while other search threads read it.
extern std::atomic<int (*)(Context* ctx, int side, int epSquare, int* out)> probeBoard;
static_assert(std::atomic<int (*)(Context*, int, int, int*)>::is_always_lock_free);
extern void (*intervalRoutine)();

// --- Control words ---

extern std::atomic<int32_t> moveCancelled;  // 1 = stop the search now
extern std::atomic<int32_t> canStop;        // 1 once the search has completed an iteration
extern std::atomic<int32_t> canStop1;       // 1 when the budget says stop but the search goes on
extern std::atomic<int32_t> thinking;       // 0 idle, 1 searching, 2 pondering or analysing
extern std::atomic<int64_t> maximumTime;    // soft limit of the running search
extern std::atomic<int64_t> absoluteTime;   // hard limit of the running search
extern std::atomic<int32_t> curBest;        // index of the main line being searched
extern std::atomic<int32_t> quitScore;      // score threshold of the easy-move tests

static_assert(std::atomic<int32_t>::is_always_lock_free);
static_assert(std::atomic<int64_t>::is_always_lock_free);

// The move of the root's table entry at the start of the search (noMove for none), unchecked: the
// host's answer to a search stopped before its first line, when it is legal.
extern std::atomic<Move> rootTableMove;
// The move the latest root search of the running search tried first (the previous iteration's
// best, or what the root's internal deepening found), noMove until there is one: the best the
// search knows before its first line. Written by the thread searching the root.
extern std::atomic<Move> rootHashMove;
static_assert(std::atomic<Move>::is_always_lock_free);

// The search clock, pointed at by the iterative-deepening driver at every search start; null
// before the first search.
extern std::atomic<Clock*> thinkingClock;
static_assert(std::atomic<Clock*>::is_always_lock_free);

// Other engine globals written by the operations.
extern int32_t maxPieceInTableBases;  // largest piece count the search probes
extern int32_t whiteBlack;            // side to move at the root: the side the engine plays
// Successful tablebase probes; the probe glue counts on search threads.
extern std::atomic<int64_t> tablebaseHits;

// --- Operations ---

void dllSetEngineParameters(UCIEngineParms* parms);
void dllGetDefaultEngineParameters(UCIEngineParms* out);
void dllClearHash();
long dllEngineOpen(unsigned long hashBytes, unsigned long tbPieces);
void dllEngineClose();
int dllSetupPosition(char* fen);
int dllMakeMove(Move move, char promotion);
void dllSetTimeControls(TimeMode mode, long a1, long a2, long a3, long a4);
void dllSetMoveNo(unsigned moveNumber);
void dllEngineStart();
void dllEngineCompute(int nBest, int ponder);
void dllEngineStopPondering();
void dllEngineAbort();
// Runs inside the alarm-signal handler: touches only the control words and the timer.
void dllEngineTimeout();

// The move with an under-promotion re-encoded from an upper-case letter 'R', 'B' or 'N', when
// pieceKind (the colourless kind on the from-square) is a pawn; any other input is unchanged.
Move underPromotionMove(Move move, int pieceKind, char letter);

// Holds a finished ponder or analysis search (thinking 2) until ponderhit or stop.
void waitForPonderEnd();

// --- The alarm of a search ---
// Every search has a serial number (odd while it runs, even between searches). An arm records
// the serial of the search it is made for, and a time-out whose serial is not the current one is
// ignored, so no alarm outlives its search. Arming, the ponderhit re-arm and the end-of-search
// disarm take one lock (the signal handler never does), so a ponderhit that races the end of a
// search cannot arm the alarm again after it. A time-out that would stop a search before its
// first main line exists is held, and acts as soon as the main-line adapter sees a line.

// Called by the driver at the start of a search, before its limits are set.
void searchAlarmBegins();
// Arms the alarm for (maximumTime, absoluteTime) through the hook timeoutRequest, unless the
// search ponders or analyses (thinking 2); ponderhit arms it then.
void armSearchAlarm();
// Called by the driver instead of the arm when the search is bound by a clock that left it no
// time (its limits are 0): the search ends after its first iteration, and a ponderhit ends a
// ponder search as a time-out would (at once when it has a main line, else at its first).
void searchHasNoTime();
// Sets both limits to 0, ends the search's serial, then disarms through timeoutRequest(0, 0).
void searchAlarmEnds();
// The serial number of the current search, or of the pause after it.
int64_t searchSerialNumber();
// Whether a time-out is being held until the first main line of the running search.
bool timeoutHeld();

}  // namespace qv
