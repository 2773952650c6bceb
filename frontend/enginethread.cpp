/*
 * Passes text commands from the main thread to one engine thread through a single buffer guarded
 * by two semaphores. A poster takes engineIdle, fills the buffer and gives commandPosted; the
 * engine thread takes that, copies and splits the text, runs the matching table row and gives
 * engineIdle back. A search goes the same way, with its flags and main line set between the take
 * and the post. Until engineThreadStartStep has started the thread, every post is refused with an
 * error line.
 */
#include "enginethread.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "options.h"
#include "think.h"

namespace qv {

// The counts start the mailbox in its idle state, so the first post goes through without waiting.
EngineVars s_evars = {
    {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 0},
    {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 1},
    {},
};

// The bounds count the command word too: "think" and its eight numbers make 9.
const ArgCmd c_argecmdEngine[] = {
    {"waitforidle", 1, 1, waitForEngineIdle},
    {"think", 9, 9, cmdThink},
    {nullptr, 0, 0, nullptr},
};

std::atomic<Move> aheadAndLine[pvLength];
std::atomic<bool> openEndedSearch{false};
std::atomic<int> postedPonder{0};

namespace {

std::atomic<bool> threadRunning{false};

void* DwEngine(void*) {
    for (;;) processEngineCommand();
    return nullptr;
}

// A search that only stop or ponderhit can end: posted and not over, or the engine says so.
bool openEnded() {
    // The flag covers the gap between posting a search and the engine thread starting it, when
    // thinking may not show it yet.
    return openEndedSearch.load() || thinking.load(std::memory_order_relaxed) == 2;
}

// Takes engineIdle for the main thread; false, with the "Wait error" line, without an engine
// thread.
bool takeIdle() {
    if (!threadRunning.load()) {
        errorUCI("Wait error", "");
        return false;
    }
    if (openEnded()) abortEngine();
    s_evars.engineIdle.take();
    return true;
}

// Writes the command, cut at its first newline, and hands it over; the caller holds engineIdle.
void post(char* text) {
    stripWb(text);
    std::snprintf(s_evars.command, sizeof s_evars.command, "%s", text);
    s_evars.commandPosted.give();
}

}  // namespace

void BinarySemaphore::take() {
    pthread_mutex_lock(&mutex);
    while (count == 0) pthread_cond_wait(&changed, &mutex);
    count = 0;
    pthread_mutex_unlock(&mutex);
}

void BinarySemaphore::give() {
    pthread_mutex_lock(&mutex);
    // Sets rather than adds, so a give that comes before the take is kept, and two in a row count
    // as one.
    count = 1;
    pthread_cond_signal(&changed);
    pthread_mutex_unlock(&mutex);
}

bool initEngineThread() {
    if (!engineInit()) return false;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_t thread;
    const bool created = pthread_attr_setstacksize(&attributes, engineThreadStack) == 0 &&
                         pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
                         pthread_create(&thread, &attributes, DwEngine, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    if (created) threadRunning.store(true);
    return created;
}

void engineThreadStartStep(const char* line) {
    if (didInitEngine) return;
    if (!initEngineThread()) errorUCI("Engine initialization failed", line);
    didInitEngine = true;
}

bool engineThreadRunning() {
    return threadRunning.load();
}

bool sendToEngine(const char* format, ...) {
    if (!takeIdle()) return false;
    char text[4096];
    va_list args;
    va_start(args, format);
    // A failed format posts an empty command, which runs no handler but still gives back the
    // engineIdle taken above.
    if (std::vsnprintf(text, sizeof text, format, args) < 0) text[0] = '\0';
    va_end(args);
    post(text);
    return true;
}

void processEngineCommand() {
    s_evars.commandPosted.take();

    char line[maxEngineCommandChars + 1];
    char copy[maxEngineCommandChars + 1];
    char* tokens[maxEngineTokens];
    std::memcpy(line, s_evars.command, sizeof line);
    line[maxEngineCommandChars] = '\0';
    // Splitting works on the copy, so handlers and the error line get the text whole.
    std::memcpy(copy, line, sizeof copy);
    const int count = vectorizeWb(copy, tokens, maxEngineTokens);

    if (count > 0) {
        const ArgCmd* row = c_argecmdEngine;
        while (row->name && std::strcmp(row->name, tokens[0]) != 0) ++row;
        if (row->name && count >= row->minArgs && (row->maxArgs == -1 || count <= row->maxArgs))
            row->handler(line, tokens, count);
        else
            errorUCI("internal error", line);
    }

    // Whatever ran is over: no search runs any more, open-ended or pondering.
    openEndedSearch.store(false);
    // Both flags are cleared before engineIdle is given: afterwards the main thread may already be
    // posting a search whose flags this would wipe out.
    postedPonder.store(0);
    s_evars.engineIdle.give();
}

bool waitForEngineIdle(char*, char**, int) {
    return false;
}

void abortEngine() {
    toEngine.engineAbort();
}

void startEngine() {
    aheadAndLine[0].store(noMove);
    aheadAndLine[1].store(noMove);
    toEngine.engineStart();
}

void thinkText(char* out, size_t size, const ThinkArgs& a) {
    // Mode 4 with whiteTime 5000 and the rest 0 gives "think 0 4 5000 0 0 0 0 0".
    std::snprintf(out, size, "think %d %d %ld %ld %ld %ld %ld 0", a.ponder, a.mode, a.whiteTime,
                  a.blackTime, a.movesToGo, a.whiteInc, a.blackInc);
}

bool postThink(const ThinkArgs& args) {
    if (!takeIdle()) return false;
    eParms.contempt = args.contempt;
    ponderHitCame.store(false);
    ponderHitToCheck.store(false);
    startEngine();
    openEndedSearch.store(args.ponder != 0);
    postedPonder.store(args.ponder);
    char text[256];
    thinkText(text, sizeof text, args);
    post(text);
    return true;
}

bool cmdIsReady(char* line, char**, int count) {
    QV_UCI_ASSERT(count == 1);
    engineThreadStartStep(line);
    // Waiting here would block the loop that must read the stop of such a search.
    if (!openEnded()) sendToEngine("waitforidle");
    // Sent even when the engine thread could not be started.
    sendToUCI("readyok");
    return true;
}

}  // namespace qv
