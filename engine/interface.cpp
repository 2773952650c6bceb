#include "interface.h"

#include <cstring>
#include <ctime>
#include <mutex>

#include "hash.h"
#include "keys.h"
#include "threads.h"

namespace qv {

UCIEngineParms ep = defaultEP;

void (*newMainLine)(int, int, Move*, int) = nullptr;
void (*newCurMove)(int, Position*, int) = nullptr;
void (*timeoutRequest)(long, long) = oneShot;
std::atomic<int (*)(Context*, int, int, int*)> probeBoard{nullptr};
void (*intervalRoutine)() = nullptr;

std::atomic<int32_t> moveCancelled{0};
std::atomic<int32_t> canStop{0};
std::atomic<int32_t> canStop1{0};
std::atomic<int32_t> thinking{0};
std::atomic<int64_t> maximumTime{0};
std::atomic<int64_t> absoluteTime{0};
std::atomic<int32_t> curBest{0};
std::atomic<int32_t> quitScore{-750};

std::atomic<Clock*> thinkingClock{nullptr};
std::atomic<Move> rootTableMove{noMove};
std::atomic<Move> rootHashMove{noMove};

int32_t maxPieceInTableBases = 0;
int32_t whiteBlack = 0;
std::atomic<int64_t> tablebaseHits{0};

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

EngineCallbacks engineCallbacks;

// The extension left for the pending alarm.
std::atomic<int64_t> nextTimeout{0};

// The serial of the current search (odd while it runs) and that of the last arm.
std::atomic<int64_t> searchSerial{0};
std::atomic<int64_t> alarmSerial{0};
// 1 from the start of a search until its first main line; the held time-out waits for it. The
// two flags are written and read sequentially consistent, so that the handler holding a time-out
// and the adapter reporting the first line cannot both miss the other.
std::atomic<int32_t> awaitingFirstLine{0};
std::atomic<int32_t> heldTimeout{0};
// 1 from the moment the running search is found to be bound by a clock with no time left (no
// alarm to arm) until it ends: a ponderhit then ends it as a time-out would.
std::atomic<int32_t> outOfTime{0};
// Taken by every arm and disarm outside the signal handler.
std::mutex alarmLock;

// The time-out's stop, held while the search has no main line yet.
void stopOnTimeout() {
    if (awaitingFirstLine.load()) {
        heldTimeout.store(1);
        if (awaitingFirstLine.load()) return;
    }
    moveCancelled.store(1, relaxed);
}

void dllNewMainLine(int depth, int score, Move* line, int flag) {
    if (moveFrom(line[0]) != noSquare && awaitingFirstLine.load()) {
        awaitingFirstLine.store(0);
        if (heldTimeout.load()) moveCancelled.store(1, relaxed);
    }
    if (!engineCallbacks.mainLineHandler) return;
    if (engineCallbacks.nodeHandler)
        engineCallbacks.nodeHandler(
            static_cast<long long>(std::atomic_ref<uint64_t>(orgContext.nodes).load(relaxed)));
    if (moveFrom(line[0]) == noSquare) return;
    Clock* clock = thinkingClock.load(relaxed);
    const long timeMs = clock ? static_cast<long>(clock->interval() / 1000) : 0;
    const int hashfull = hashTab.usage();
    engineCallbacks.mainLineHandler(curBest.load(relaxed), depth, score, timeMs, hashfull, line,
                                    flag);
}

void dllNewCurMove(int depth, Position* pos, int status) {
    if (!engineCallbacks.currentMoveHandler) return;
    if (!pos) {
        engineCallbacks.currentMoveHandler(depth, noMove, 0);
        return;
    }
    const Context* ctx = pos->pg;
    int worker = ctx->threadId / 2 - 2;
    if (worker < 0) worker = 0;
    unsigned flags = static_cast<unsigned>(worker) & 0x7F;
    if (status) flags |= 0x80;
    if (pos->searchFlags & sfSpecialMove) {
        const int to = promotionTarget(moveTo(pos->lastMove));
        const unsigned char letter = static_cast<unsigned char>(ctx->at(to)->descCopy.letter);
        flags |= static_cast<unsigned>(letter) << 8;
    }
    engineCallbacks.currentMoveHandler(depth, pos->lastMove, flags);
}

void dllTimeoutRequest(long soft, long hard) {
    if (!engineCallbacks.timeoutHandler) return;
    if (soft != 0) alarmSerial.store(searchSerial.load(relaxed), relaxed);
    nextTimeout.store(hard - soft, relaxed);
    engineCallbacks.timeoutHandler(soft);
}

int dllTbProbeBoard(Context* ctx, int side, int epSquare, int* out) {
    char board[64];
    for (int rank = 0; rank < 8; ++rank) {
        for (int file = 0; file < 8; ++file) {
            const PTtype* p = ctx->at(16 * rank + file);
            board[8 * rank + file] = static_cast<char>(ctx->isEmpty(p) ? Empty : p->descCopy.index);
        }
    }
    const int ep64 = ((epSquare >> 1) & 0x38) | (epSquare & 7);
    return engineCallbacks.egtbProbe(board, side, ep64, out);
}

}  // namespace

void EngineInit(EngineCallbacks* from, EngineOperations* to) {
    to->setEngineParameters = dllSetEngineParameters;
    to->getDefaultEngineParameters = dllGetDefaultEngineParameters;
    to->clearHash = dllClearHash;
    to->engineOpen = dllEngineOpen;
    to->engineClose = dllEngineClose;
    to->setupPosition = dllSetupPosition;
    to->makeMove = dllMakeMove;
    to->setTimeControls = dllSetTimeControls;
    to->setMoveNo = dllSetMoveNo;
    to->engineStart = dllEngineStart;
    to->engineCompute = dllEngineCompute;
    to->engineStopPondering = dllEngineStopPondering;
    to->engineAbort = dllEngineAbort;
    to->engineTimeout = dllEngineTimeout;

    engineCallbacks = *from;

    quitScore.store(-9999, relaxed);
    intervalRoutine = nullptr;
    ep = defaultEP;

    newMainLine = dllNewMainLine;
    newCurMove = dllNewCurMove;
    timeoutRequest = dllTimeoutRequest;
    probeBoard.store(dllTbProbeBoard, relaxed);
}

void dllSetEngineParameters(UCIEngineParms* parms) {
    const int32_t oldThreads = ep.threads;
    ep = *parms;
    if (ep.threads != oldThreads) changeNumberOfThreads(ep.threads);
}

void dllGetDefaultEngineParameters(UCIEngineParms* out) {
    *out = defaultEP;
}

void dllClearHash() {
    hashTab.clear();
}

long dllEngineOpen(unsigned long hashBytes, unsigned long tbPieces) {
    maxPieceInTableBases = static_cast<int32_t>(tbPieces);
    if (hashBytes == 0) return 0;
    const long obtained = initEngine(hashBytes, 0);
    initializeThreads(ep.threads);
    return obtained;
}

void dllEngineClose() {
    closeEngine();
}

int dllSetupPosition(char* fen) {
    const int r = setupPosition(fen);
    if (r != 0) return r;
    return orgPosition.setup(gc, 0);
}

Move underPromotionMove(Move move, int pieceKind, char letter) {
    if (pieceKind != wPawn) return move;
    int step;
    switch (letter) {
        case 'R':
            step = 0x10;
            break;
        case 'B':
            step = 0x20;
            break;
        case 'N':
            step = 0x30;
            break;
        default:
            return move;
    }
    // Read as a signed byte, an under-promotion code (bit 7) counts as a first-rank square.
    const int to = static_cast<int8_t>(moveTo(move));
    int code;
    if (to >= 0x70)
        code = to + step;
    else if (to <= 0x0F)
        code = to - step;
    else
        return move;
    return makeMove(moveFrom(move), code & 0xFF);
}

int dllMakeMove(Move move, char promotion) {
    move = underPromotionMove(move, orgContext.at(moveFrom(move))->descCopy.kind, promotion);
    return engineMakeMove(0, move, 0);
}

void dllSetTimeControls(TimeMode mode, long a1, long a2, long a3, long a4) {
    gc.tcMode = mode;
    gc.tcArg[0] = a1;
    gc.tcArg[1] = a2;
    gc.tcArg[2] = a3;
    gc.tcArg[3] = a4;
}

void dllSetMoveNo(unsigned moveNumber) {
    moveCount = static_cast<int32_t>(moveNumber);
}

void dllEngineStart() {
    moveCancelled.store(0, relaxed);
    canStop1.store(0, relaxed);
    canStop.store(0, relaxed);
}

void waitForPonderEnd() {
    const timespec pause = {0, 100000000};
    while (thinking.load(relaxed) == 2 && moveCancelled.load(relaxed) == 0)
        nanosleep(&pause, nullptr);
}

void searchAlarmBegins() {
    std::lock_guard<std::mutex> lock(alarmLock);
    outOfTime.store(0, relaxed);
    heldTimeout.store(0);
    awaitingFirstLine.store(1);
    searchSerial.fetch_add(1, relaxed);
}

void armSearchAlarm() {
    // The test of thinking shares the lock with ponderhit's change of it: whichever comes first,
    // the other sees it, so a ponderhit during the start of a search never leaves it unarmed.
    std::lock_guard<std::mutex> lock(alarmLock);
    if (thinking.load(relaxed) == 2) return;
    timeoutRequest(maximumTime.load(relaxed), absoluteTime.load(relaxed));
}

void searchHasNoTime() {
    std::lock_guard<std::mutex> lock(alarmLock);
    outOfTime.store(1, relaxed);
}

void searchAlarmEnds() {
    std::lock_guard<std::mutex> lock(alarmLock);
    outOfTime.store(0, relaxed);
    maximumTime.store(0, relaxed);
    absoluteTime.store(0, relaxed);
    searchSerial.fetch_add(1, relaxed);
    timeoutRequest(0, 0);
    awaitingFirstLine.store(0);
    heldTimeout.store(0);
}

int64_t searchSerialNumber() {
    return searchSerial.load(relaxed);
}

bool timeoutHeld() {
    return heldTimeout.load() != 0;
}

void dllEngineCompute(int nBest, int ponder) {
    whiteBlack = orgPosition.side;
    thinking.store(ponder ? 2 : 1, relaxed);
    orgPosition.computerMove(nBest);
    waitForPonderEnd();
    thinking.store(0, relaxed);
}

void dllEngineStopPondering() {
    if (canStop.load(relaxed) && canStop1.load(relaxed)) moveCancelled.store(1, relaxed);
    // Under the lock, the limits are those of a search that is still running, and the driver's
    // arm either sees the new word or has set the limits this reads.
    std::lock_guard<std::mutex> lock(alarmLock);
    thinking.store(1, relaxed);
    const int64_t soft = maximumTime.load(relaxed);
    if (soft > 0) {
        timeoutRequest(soft, absoluteTime.load(relaxed));
    } else if (outOfTime.load(relaxed)) {
        // No alarm will come, and the iteration that runs may not end for a long time.
        stopOnTimeout();
    }
}

void dllEngineAbort() {
    // In this order and sequentially consistent: the host's engine thread, which writes thinking
    // as a search begins, reads the stop flag after it (a stop before the search is not lost).
    moveCancelled.store(1);
    thinking.store(1);
}

void dllEngineTimeout() {
    // An alarm armed for an earlier search.
    if (alarmSerial.load(relaxed) != searchSerial.load(relaxed)) return;
    const int64_t t = nextTimeout.exchange(0, relaxed);
    if (canStop.load(relaxed) || t == 0) {
        stopOnTimeout();
        return;
    }
    if (engineCallbacks.timeoutHandler) engineCallbacks.timeoutHandler(-t);
}

}  // namespace qv
