#include "uci.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "enginethread.h"
#include "movetext.h"
#include "options.h"
#include "probe.h"
#include "report.h"
#include "think.h"

namespace qv {

char nThreadDefault[20];
char nThreadMinMax[20];
EngineCallbacks fromEngine;
EngineOperations toEngine;
Clock tClock;
bool didInitEngine = false;
UCIEngineParms eParms = defaultEP;

// Rows are searched in this order. "debug" is accepted and ignored.
const ArgCmd c_argcmd[] = {
    {"uci", 1, 1, cmdUCI},
    {"debug", 1, 2, nullptr},
    {"isready", 1, 1, cmdIsReady},
    {"setoption", 3, -1, cmdSetOption},
    {"ucinewgame", 1, 1, cmdUCINewGame},
    {"position", 2, -1, cmdPosition},
    {"quit", 1, 1, cmdQuit},
    {"go", 1, -1, cmdGo},
    {"stop", 1, 1, cmdStop},
    {"ponderhit", 1, 1, cmdPonderHit},
    {nullptr, 0, 0, nullptr},
};

namespace {

// The search clock before the first search: never started, it reads 0.
Clock idleSearchClock;

}  // namespace

void uciStartUp() {
    didInitEngine = false;

    nProcessors = onlineProcessors();
    std::snprintf(nThreadDefault, sizeof nThreadDefault, "%d", nProcessors);
    std::snprintf(nThreadMinMax, sizeof nThreadMinMax, "min 1 max %d", nProcessors);

    optionDefaults();

    installAlarmHandler();

    fromEngine.timeoutHandler = uciTimeoutHandler;
    fromEngine.mainLineHandler = uciMainLineHandler;
    fromEngine.currentMoveHandler = uciCurrentMoveHandler;
    fromEngine.nodeHandler = uciNodeHandler;
    fromEngine.egtbProbe = dllEGTBProbe;
    EngineInit(&fromEngine, &toEngine);

    // After EngineInit, which clears it.
    intervalRoutine = uciIntervalRoutine;
    // The progress line reads the search clock, which the first search sets.
    Clock* none = nullptr;
    thinkingClock.compare_exchange_strong(none, &idleSearchClock);

    tClock.start();
}

int uciMain() {
    uciStartUp();
    // Not flushed here: it leaves together with the first answer.
    char banner[128];
    std::snprintf(banner, sizeof banner, "%s by %s", editionTexts.name, editionTexts.author);
    std::puts(banner);
    readFromUCI();
    return 1;
}

void readFromUCI() {
    static char line[maxLineChars + 1];
    for (;;) {
        // One line up to its newline. A line too long for the buffer is read on to its end and
        // refused whole, so none of its pieces is ever taken for a command.
        size_t length = 0;
        bool tooLong = false;
        bool atEnd = false;
        for (;;) {
            errno = 0;
            const int c = std::getc(stdin);
            if (c == EOF) {
                // With the restart flag an alarm should not end a read; if one does, read on.
                if (!std::feof(stdin) && errno == EINTR) {
                    std::clearerr(stdin);
                    continue;
                }
                atEnd = true;
                break;
            }
            if (c == '\n') break;
            if (length < maxLineChars)
                line[length++] = static_cast<char>(c);
            else
                tooLong = true;
        }
        // End of input: a last line without its newline still counts.
        if (atEnd && length == 0 && !tooLong) return;
        line[length] = '\0';
        if (tooLong)
            refuseLongLine(line);
        else if (!executeCommand(c_argcmd, line))
            return;
        if (atEnd) return;
    }
}

void refuseLongLine(const char* start) {
    char shown[refusedLineShown + 4];
    std::snprintf(shown, sizeof shown, "%.*s...", refusedLineShown, start);
    errorUCI("line too long", shown);
}

bool executeCommand(const ArgCmd* table, char* line) {
    static char copy[maxLineChars + 1];
    static char* tokens[maxLineTokens];

    const size_t length = strnlen(line, maxLineChars + 1);
    if (length > maxLineChars) {
        refuseLongLine(line);
        return true;
    }
    std::memcpy(copy, line, length);
    copy[length] = '\0';
    const int count = vectorizeWb(copy, tokens, maxLineTokens);
    if (count == 0) return true;

    const ArgCmd* row = table;
    while (row->name && std::strcmp(row->name, tokens[0]) != 0) ++row;
    if (!row->name) {
        errorUCI("Unknown command", tokens[0]);
        return true;
    }
    if (std::strcmp(row->name, "debug") == 0) return true;
    if (count < row->minArgs) {
        errorUCI("too few parameters", line);
        return true;
    }
    if (row->maxArgs != -1 && count > row->maxArgs) {
        errorUCI("too many parameters", line);
        return true;
    }
    if (!row->handler) return true;
    return row->handler(line, tokens, count);
}

int vectorizeWb(char* text, char** tokens, int maxTokens) {
    int count = 0;
    char* p = text;
    for (;;) {
        while (*p == ' ') ++p;
        if (*p == '\0' || count == maxTokens) return count;
        tokens[count++] = p;
        while (*p != ' ' && *p != '\0') ++p;
        if (*p == '\0') return count;
        *p++ = '\0';
    }
}

void stripWb(char* text) {
    if (char* newline = std::strchr(text, '\n')) *newline = '\0';
}

int64_t readInt64(const char* text) {
    // strtoll saturates at its limits, which is the rule here; only base 10 is read.
    return static_cast<int64_t>(std::strtoll(text, nullptr, 10));
}

int32_t readInt32(const char* text) {
    const int64_t v = readInt64(text);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

void sendToUCI(const char* format, ...) {
    char buffer[maxOutputChars + 1];
    va_list args;
    va_start(args, format);
    if (std::vsnprintf(buffer, sizeof buffer, format, args) < 0) buffer[0] = '\0';
    va_end(args);
    std::puts(buffer);
    std::fflush(stdout);
}

void errorUCI(const char* what, const char* text) {
    sendToUCI("info string Error (%s): %s", what, text);
}

void assertFailedW(const char* module, int line) {
    sendToUCI("info string Assert Failed: %s+%d\n", module, line);
    std::_Exit(1);
}

bool cmdQuit(char*, char**, int count) {
    QV_UCI_ASSERT(count == 1);
    // A running search is neither stopped nor waited for: the process ends with it.
    learningCloses();
    return false;
}

}  // namespace qv
