// The engine thread and the hand-off of commands to it.
//
// Every search runs on one engine thread, started by the first `isready`, `position` or `stop`,
// so that the command loop can read `stop` and `ponderhit` meanwhile. Commands reach it as text
// through a mailbox of one slot: the command buffer and two binary semaphores.
//   idle    engineIdle 1, commandPosted 0
//   posted  engineIdle 0, commandPosted 1  (the main thread took engineIdle and wrote the text)
//   running both 0                         (the engine thread took commandPosted)
// and back to idle when the engine thread has run the command. Only the main thread posts, and
// only from idle, so posting doubles as waiting for the running command to end: that is how
// `isready`, `position`, `setoption` and `ucinewgame` synchronise with a search. The command
// buffer needs no lock: the semaphores hand it from one thread to the other.
//
// An abort (stop, position, setoption, ucinewgame) ends the running search at once, whatever it
// has found: the best-move line then names the best line the search reported, and before its
// first line the root's table move when that is legal, else the move its root search tried first
// (the best it knows), else the first legal move.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine.h"
#include "uci.h"

namespace qv {

// A semaphore counting 0 or 1, given and taken by different threads. Its wait sleeps on a
// condition variable and looks at its count again after every wake-up, so a signal never makes
// it fail. Statically initialised and never destroyed: the engine thread waits on it until the
// process ends.
struct BinarySemaphore {
    pthread_mutex_t mutex;
    pthread_cond_t changed;
    int count;

    void take();
    void give();
};

inline constexpr int maxEngineCommandChars = 2047;
inline constexpr int maxEngineTokens = 256;

struct EngineVars {
    BinarySemaphore commandPosted;  // given by the main thread, taken by the engine thread
    BinarySemaphore engineIdle;     // given by the engine thread, taken by the main thread
    char command[maxEngineCommandChars + 1];
};
extern EngineVars s_evars;

// The engine thread's own command table, ended by a row whose name is null.
extern const ArgCmd c_argecmdEngine[];

// Stack of the engine thread: it runs the root of every search.
inline constexpr size_t engineThreadStack = 32u << 20;

// --- Search state shared with the reporting callbacks ---

// The current main line as last reported: [0] the best move so far, [1] the move to ponder on,
// noMove where the line ends. Written by the reporting search thread, reset by startEngine.
extern std::atomic<Move> aheadAndLine[pvLength];
// A search that only stop or ponderhit can end has been posted and is not over. Set by postThink,
// cleared by the engine thread when the command ends; ponderhit clears it too, since the search
// then has a time limit.
extern std::atomic<bool> openEndedSearch;
// The ponder flag of the search posted last (1 for go ponder) until the engine thread has ended
// it; 0 when no search runs. Only a search started with ponder takes a ponderhit.
extern std::atomic<int> postedPonder;

// --- Starting the engine thread ---

// Sets the engine up from the options on the calling (main) thread, then starts the engine
// thread; false at the first failure.
bool initEngineThread();
// The first isready, position or stop starts the engine thread; a failed start is reported with
// the command line and never retried.
void engineThreadStartStep(const char* line);
// The engine thread runs and can take commands.
bool engineThreadRunning();

// --- The mailbox ---

// Waits until the engine thread is idle, then posts one printf-formatted command (cut at its
// first newline and at maxEngineCommandChars). Returns false, with the "Wait error" line, when
// there is no engine thread. Main thread only. A search that only stop or ponderhit can end is
// aborted first, so the wait always ends.
bool sendToEngine(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Takes one posted command, runs it from c_argecmdEngine and reports idle. Engine thread only.
void processEngineCommand();
// "waitforidle": does nothing; posting it waits for the command before it to end.
bool waitForEngineIdle(char* line, char** tokens, int count);
// "think" with its eight numbers: runs one search and writes its best move.
bool cmdThink(char* line, char** tokens, int count);

// --- Search control shared by the search commands ---

// Stops the running search at once.
void abortEngine();
// Prepares a new search: an empty main line, the engine's stop flags cleared.
void startEngine();
// What go asks of the engine thread: the eight numbers of "think" but its last (always 0), and
// the contempt to take off the scores shown.
struct ThinkArgs {
    int ponder;      // 0 normal, 1 ponder, 2 open-ended analysis
    int mode;        // TimeMode
    long whiteTime;  // whole seconds, or the depth (mode 0) or the move time in ms (mode 4)
    long blackTime;
    long movesToGo;  // 0: none given
    long whiteInc;   // whole seconds
    long blackInc;
    int contempt;
};

// The engine-thread command that posts args: "think" and eight numbers.
void thinkText(char* out, size_t size, const ThinkArgs& args);

// Posts a search: waits for the engine thread to be idle (stopping a search that only stop or
// ponderhit can end), sets the shown contempt, prepares the new search with startEngine and
// posts the "think" text of args. Preparing after the wait keeps a stop that came before from
// being undone, and the running search's reports from being shown with the new contempt.
bool postThink(const ThinkArgs& args);

bool cmdIsReady(char* line, char** tokens, int count);

}  // namespace qv
