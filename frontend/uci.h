// The UCI front end's shell: the program entry, the command loop with its command table, and the
// output routines through which every line the program writes reaches standard output.
//
// Threads: the command loop and every command handler run on the main thread; sendToUCI is called
// from the main thread, the engine thread and any search thread at once. Each call formats into
// its own buffer and writes the line in one locked call, so lines never interleave.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine.h"

namespace qv {

// A command handler gets the whole line (newline removed), the tokens of a separate copy of it
// and their number. It returns false to end the command loop.
using CommandHandler = bool (*)(char* line, char** tokens, int count);

// One row of a command table.
struct ArgCmd {
    const char* name;        // the command word, compared exactly
    int32_t minArgs;         // least number of tokens, the command word included
    int32_t maxArgs;         // greatest number of tokens, the command word included; -1: no limit
    CommandHandler handler;  // null: the line is accepted and ignored
};

// The command table of the command loop, ended by a row whose name is null.
extern const ArgCmd c_argcmd[];

// Input line limits of the command loop. An interface sends the whole game with every position
// command, so a line is read whole up to a length no game reaches: the longest game the 75-move
// rule allows is under 17,700 plies, under 89,000 characters of moves with their blanks. A longer
// line is refused as a whole. Every line within the limit has room for all its tokens.
inline constexpr int maxLineChars = 131071;
inline constexpr int maxLineTokens = (maxLineChars + 1) / 2;
// Characters of a refused line shown in its error line.
inline constexpr int refusedLineShown = 80;
// Output line limit of sendToUCI (characters beyond are cut).
inline constexpr int maxOutputChars = 2047;

// Name under which front-end invariant failures are reported.
inline constexpr const char* frontEndModule = "ucitodll";

// --- Module state ---

extern char nThreadDefault[20];
extern char nThreadMinMax[20];
extern EngineCallbacks fromEngine;
extern EngineOperations toEngine;
extern Clock tClock;        // the output clock of the once-a-second progress line
extern bool didInitEngine;  // the engine thread has been started (or its start attempted)
extern UCIEngineParms eParms;

// --- Entry and command loop ---

// Start-up, the banner and the command loop; returns the process's exit status.
int uciMain();
// Start-up without the banner: the processor count and the Threads texts, the option values,
// the alarm handler, the engine interface and the output clock.
void uciStartUp();

// Reads and executes lines from standard input until its end or until a handler returns false.
void readFromUCI();

// Executes one input line (already cut at its newline) against a command table; returns false
// when the handler asks to end the command loop. A line longer than maxLineChars is refused with
// an error line. Main thread only: the token buffers are static.
bool executeCommand(const ArgCmd* table, char* line);

// The error line of a line refused for its length, showing its first characters.
void refuseLongLine(const char* start);

// Splits text in place at blanks into at most maxTokens tokens; returns their number. Only the
// blank separates: tabs and carriage returns belong to tokens. Text after the last token taken is
// left unsplit.
int vectorizeWb(char* text, char** tokens, int maxTokens);

// Cuts text at its first newline.
void stripWb(char* text);

// --- Numbers from the console ---

// The leading decimal integer of text as atoi reads it (blanks, a sign, digits; anything else ends
// it; no digits give 0), but saturated at the limits of the type instead of overflowing.
int64_t readInt64(const char* text);
int32_t readInt32(const char* text);

// --- Output ---

// Writes one printf-formatted line, cut at maxOutputChars, and flushes standard output.
void sendToUCI(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes the error line "info string Error (what): text".
void errorUCI(const char* what, const char* text);

// Reports a failed invariant of the front end and ends the process at once with status 1.
[[noreturn]] void assertFailedW(const char* module, int line);

#define QV_UCI_ASSERT(cond)                                      \
    do {                                                         \
        if (!(cond)) [[unlikely]]                                \
            ::qv::assertFailedW(::qv::frontEndModule, __LINE__); \
    } while (0)

// --- Command handlers of this module ---

bool cmdQuit(char* line, char** tokens, int count);

// --- The alarm timer ---

// Installs timerProc for SIGALRM; reads interrupted by the alarm are resumed.
void installAlarmHandler();

// The SIGALRM handler: calls the engine's time-out operation.
void timerProc(int signal);

// Arms the one-shot real-time timer for |t| microseconds; 0 disarms. Returns setitimer's status.
int uciTimeoutHandler(long t);

// The arms with a positive time (a search's alarm, the ponderhit re-arm); extensions, which the
// signal handler makes, are not counted.
extern std::atomic<uint32_t> alarmArms;

}  // namespace qv
