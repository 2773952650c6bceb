#include "report.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "enginethread.h"
#include "movetext.h"
#include "think.h"
#include "uci.h"

namespace qv {

std::atomic<int32_t> kBest{1};
std::atomic<int64_t> nodesReported{0};
std::atomic<int32_t> mainLineScore{0};

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

// Taken by the main-line and current-move handlers, the root copy and the best move.
std::mutex reportLock;

// --- Under reportLock ---

// The root of the current search, on a Context of its own.
Context copyContext;
Position copyRoot;
bool haveCopy = false;
// The children of a line being replayed.
Position replayed[pvLength];

char nBestPVString[maxBestLines][pvTextSize];
int nBestScore[maxBestLines];

// The current-move numbering: the root moves counted in this iteration.
int moveNo = 0;
Move moves[maxRootMoves];

// --- End of what reportLock guards ---

// Tried, never waited for: one progress line at a time, and no search thread waits to write one.
std::mutex progressLock;

long long int64Of(const std::atomic<int64_t>& v) {
    return static_cast<long long>(v.load(relaxed));
}

// The letter of the piece on the move's from square of p's board.
char moverLetter(const Position& p, Move m) {
    return p.pg->at(moveFrom(m))->descCopy.letter;
}

// Replays line on the root copy as far as its moves are legal there: the text (each move after a
// blank) into text, the legal moves into legal (noMove after the last); returns their number.
// The copy is the same afterwards.
int replayLine(const Move* line, char* text, size_t size, Move* legal) {
    size_t length = 0;
    text[0] = '\0';
    Position* at = &copyRoot;
    int n = 0;
    for (; n < pvLength; ++n) {
        const Move m = line[n];
        if (isEmptyMove(m) || !isLegalMoveOf(*at, m)) break;
        char move[moveTextSize];
        algebraic(move, m, moverLetter(*at, m));
        const int wrote = std::snprintf(text + length, size - length, " %s", move);
        if (wrote > 0) length += static_cast<size_t>(wrote);
        if (length >= size) length = size - 1;
        legal[n] = m;
        Position& child = replayed[n];
        child.killers[0] = noMove;
        child.tryFirst = noMove;
        at->playMove(m, child);
        at = &child;
    }
    for (int i = n - 1; i >= 0; --i) replayed[i].unplayMove();
    for (int i = n; i < pvLength; ++i) legal[i] = noMove;
    return n;
}

// The figures shared by the single-line and the MultiPV formats.
struct Figures {
    long long nodes, nps, tbhits;
    long timeMs;
    int hashfull;
};

}  // namespace

int correctedScore(int score) {
    if (score >= -8999 && score <= 8999 && score != 0) return score - eParms.contempt;
    return score;
}

void scoreText(char* out, size_t size, int score) {
    if (score >= 9000)
        std::snprintf(out, size, "mate %d", (9999 - score) / 2);
    else if (score <= -9000)
        std::snprintf(out, size, "mate %d", (-9999 - score) / 2);
    else
        std::snprintf(out, size, "cp %d", score);
}

void takeRootCopy() {
    std::lock_guard<std::mutex> lock(reportLock);
    // The game position on a Context of its own, as a worker's copy is made.
    copyRoot.pg = &copyContext;
    copyRoot.splitThread(orgPosition);
    copyRoot.parent = nullptr;
    haveCopy = true;
    for (int i = 0; i < maxBestLines; ++i) {
        nBestPVString[i][0] = '\0';
        nBestScore[i] = 0;
    }
    moveNo = 0;
}

const Position& rootCopy() {
    return copyRoot;
}

Move legalAtRootOr(Move preferred, Move other) {
    std::lock_guard<std::mutex> lock(reportLock);
    return haveCopy && isLegalMoveOf(copyRoot, preferred) ? preferred : other;
}

void bestMoveText(char* out, size_t size, Move best, Move ponder) {
    std::lock_guard<std::mutex> lock(reportLock);
    const Move named = !haveCopy                       ? noMove
                       : isLegalMoveOf(copyRoot, best) ? best
                                                       : firstLegalMoveOf(copyRoot);
    if (isEmptyMove(named)) {
        std::snprintf(out, size, "bestmove 0000");
        return;
    }
    char bestText[moveTextSize];
    algebraic(bestText, named, moverLetter(copyRoot, named));
    // The ponder move answers the move named, on the board after it.
    Position& after = replayed[0];
    after.killers[0] = noMove;
    after.tryFirst = noMove;
    copyRoot.playMove(named, after);
    const bool withPonder = named == best && isLegalMoveOf(after, ponder);
    char ponderText[moveTextSize];
    if (withPonder) algebraic(ponderText, ponder, moverLetter(after, ponder));
    after.unplayMove();
    if (withPonder)
        std::snprintf(out, size, "bestmove %s ponder %s", bestText, ponderText);
    else
        std::snprintf(out, size, "bestmove %s", bestText);
}

void uciMainLineHandler(int pvIndex, int depth, int score, long timeMs, int hashfull, Move* line,
                        int) {
    // 1.
    if (!line) return;
    recheckPonderHit();
    std::lock_guard<std::mutex> lock(reportLock);
    if (!haveCopy || pvIndex < 0 || pvIndex >= maxBestLines) return;

    // 2, 3, 5. The text, on the root copy; a line with no legal move shows nothing.
    score = correctedScore(score);
    char text[pvTextSize];
    Move legal[pvLength];
    if (replayLine(line, text, sizeof text, legal) == 0) return;

    // 4. Only the first principal variation names the best move and the score that learning uses.
    if (pvIndex == 0) {
        for (int i = 0; i < pvLength; ++i) aheadAndLine[i].store(legal[i]);
        mainLineScore.store(score, relaxed);
    }

    // 6-8.
    Figures f;
    f.nodes = int64Of(nodesReported);
    f.nps = timeMs > 0 ? f.nodes * 1000 / timeMs : 0;
    f.tbhits = int64Of(tablebaseHits);
    f.timeMs = timeMs;
    f.hashfull = hashfull < 1000 ? hashfull : 1000;
    std::memcpy(nBestPVString[pvIndex], text, sizeof text);
    nBestScore[pvIndex] = score;

    // 9, 10. One line per report, or under MultiPV the block of an iteration once its last line
    // has come. A search of a root without a move (kBest 0) shows nothing, nor does the book
    // answer that follows it before the next search sets kBest.
    const int k = kBest.load(relaxed);
    char s[32];
    if (k == 1) {
        scoreText(s, sizeof s, nBestScore[0]);
        sendToUCI(
            "info score %s depth %d nodes %lld nps %lld tbhits %lld time %ld hashfull %d pv %s", s,
            depth, f.nodes, f.nps, f.tbhits, f.timeMs, f.hashfull, nBestPVString[0]);
    } else if (pvIndex + 1 == k) {
        sendToUCI("info depth %d nodes %lld nps %lld tbhits %lld time %ld hashfull %d", depth,
                  f.nodes, f.nps, f.tbhits, f.timeMs, f.hashfull);
        for (int i = 0; i < k && i < maxBestLines; ++i) {
            scoreText(s, sizeof s, nBestScore[i]);
            sendToUCI("info score %s multipv %d pv %s", s, i + 1, nBestPVString[i]);
        }
    }
}

void uciCurrentMoveHandler(int depth, Move m, unsigned flags) {
    recheckPonderHit();
    std::lock_guard<std::mutex> lock(reportLock);
    // 1. The start of an iteration.
    if (moveTo(m) == noSquare) {
        moveNo = 0;
        sendToUCI("info depth %d nodes %lld", depth, int64Of(nodesReported));
        return;
    }
    // 2. A move searched once more is not counted; a move already counted starts a new round.
    if (!(flags & 0x80)) {
        for (int i = 0; i < moveNo; ++i) {
            if (moves[i] == m) {
                moveNo = 0;
                break;
            }
        }
        if (moveNo < maxRootMoves) moves[moveNo++] = m;
    }
    // 3. A queen promotion gets its letter from the pawn's.
    char letter = static_cast<char>((flags >> 8) & 0xFF);
    if (letter == 'Q') letter = 'P';
    if (letter == 'q') letter = 'p';
    char text[moveTextSize];
    algebraic(text, m, letter);
    sendToUCI("info currmove %s currmovenumber %d", text, moveNo);
}

void uciNodeHandler(long long nodes) {
    nodesReported.store(static_cast<int64_t>(nodes), relaxed);
}

void uciIntervalRoutine() {
    recheckPonderHit();
    // 1. At most one line a second.
    constexpr int64_t second = 1000000;
    if (tClock.interval() < second) return;
    std::unique_lock<std::mutex> lock(progressLock, std::try_to_lock);
    if (!lock.owns_lock() || tClock.interval() < second) return;
    tClock.start();

    // 2-6.
    const Clock* search = thinkingClock.load(relaxed);
    const long long time = search ? static_cast<long long>(search->interval() / 1000) : 0;
    const int64_t nodes =
        static_cast<int64_t>(std::atomic_ref<uint64_t>(orgContext.nodes).load(relaxed));
    nodesReported.store(nodes, relaxed);
    const long long nps = time >= 1 ? static_cast<long long>(nodes) * 1000 / time : 0;
    const int usage = hashTab.usage();
    sendToUCI("info nodes %lld nps %lld tbhits %lld time %lld hashfull %d",
              static_cast<long long>(nodes), nps, int64Of(tablebaseHits), time,
              usage < 1000 ? usage : 1000);
}

}  // namespace qv
