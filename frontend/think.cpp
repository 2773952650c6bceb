#include "think.h"

#include <cstring>
#include <ctime>
#include <mutex>

#include "book.h"
#include "movetext.h"
#include "options.h"
#include "report.h"
#include "uci.h"

namespace qv {

std::atomic<bool> ponderHitCame{false};
std::atomic<bool> ponderHitToCheck{false};

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

// The alarm arms counted when the last ponderhit came, before it re-armed the alarm.
std::atomic<uint32_t> armsAtPonderHit{0};

// Keeps the learning steps of the engine thread and the main thread apart.
std::mutex learnLock;
bool learningClosed = false;  // under learnLock

// Keywords of go and what each does with its value.
enum class GoKey {
    binc,
    btime,
    depth,
    infinite,
    mate,
    movestogo,
    movetime,
    nodes,
    ponder,
    searchmoves,
    winc,
    wtime
};
struct GoKeyword {
    const char* word;
    GoKey key;
    bool takesValue;
};
constexpr GoKeyword goKeywords[] = {
    {"binc", GoKey::binc, true},         {"btime", GoKey::btime, true},
    {"depth", GoKey::depth, true},       {"infinite", GoKey::infinite, false},
    {"mate", GoKey::mate, true},         {"movestogo", GoKey::movestogo, true},
    {"movetime", GoKey::movetime, true}, {"nodes", GoKey::nodes, true},
    {"ponder", GoKey::ponder, false},    {"searchmoves", GoKey::searchmoves, false},
    {"winc", GoKey::winc, true},         {"wtime", GoKey::wtime, true},
};

// A clock time in milliseconds as whole seconds; -1000 or less (and so every negative time)
// counts as 0.
long clockSeconds(int64_t ms) {
    return ms <= -1000 ? 0 : static_cast<long>(ms / 1000);
}

void pause10ms() {
    const timespec t = {0, 10000000};
    nanosleep(&t, nullptr);
}

}  // namespace

ThinkArgs parseGo(const char* line, char** tokens, int count) {
    // 1, 2.
    ThinkArgs a = {0, tmClock, 0, 0, 0, 0, 0, optionInt("Contempt")};
    // 3. Later tokens override earlier ones; tokens that are no keyword are skipped.
    for (int i = 1; i < count; ++i) {
        const GoKeyword* k = nullptr;
        for (const GoKeyword& row : goKeywords)
            if (std::strcmp(tokens[i], row.word) == 0) k = &row;
        if (!k) continue;
        int64_t v = 0;
        if (k->takesValue) {
            if (i + 1 >= count) {
                errorUCI("missing argument", line);
                continue;
            }
            v = readInt64(tokens[++i]);
        }
        switch (k->key) {
            case GoKey::wtime:
                a.whiteTime = clockSeconds(v);
                break;
            case GoKey::btime:
                a.blackTime = clockSeconds(v);
                break;
            case GoKey::winc:
                a.whiteInc = clockSeconds(v);
                break;
            case GoKey::binc:
                a.blackInc = clockSeconds(v);
                break;
            case GoKey::movestogo:
                a.movesToGo = v < 0 ? 0 : static_cast<long>(v);
                break;
            case GoKey::depth:
                a.mode = tmDepth;
                a.whiteTime = a.blackTime = v < 1 ? 1 : static_cast<long>(v);
                break;
            case GoKey::movetime:
                a.mode = tmMoveTime;
                a.whiteTime = a.blackTime = v < 1 ? 1 : static_cast<long>(v);
                break;
            case GoKey::infinite:
                a.mode = tmInfinite;
                a.whiteTime = a.blackTime = 60;
                a.ponder = 2;
                a.contempt = 0;
                break;
            case GoKey::ponder:
                a.ponder = 1;
                break;
            case GoKey::searchmoves:
                errorUCI("unsupported option searchmoves", line);
                break;
            case GoKey::mate:
                errorUCI("unsupported option mate", line);
                break;
            case GoKey::nodes:
                errorUCI("unsupported option nodes", line);
                break;
        }
    }
    return a;
}

bool cmdGo(char* line, char** tokens, int count) {
    QV_UCI_ASSERT(count >= 1);
    // 4, 5. The search is prepared and posted once the engine thread is idle.
    postThink(parseGo(line, tokens, count));
    return true;
}

bool cmdThink(char*, char** tokens, int count) {
    QV_UCI_ASSERT(count == 9);
    auto number = [&](int i) { return static_cast<long>(readInt64(tokens[i])); };
    const bool whiteToMove = orgPosition.side == white;
    think(static_cast<int>(readInt32(tokens[1])), static_cast<TimeMode>(readInt32(tokens[2])),
          number(whiteToMove ? 3 : 4), number(5), number(whiteToMove ? 6 : 7), number(8));
    return true;
}

void setThinking(int ponder) {
    thinking.store(ponder != 0 ? 2 : 1);
    // A ponderhit or a stop that came before the store above set 1 first; whichever of the two
    // stores came second, the word ends at 1. A stop raises the engine's stop flag before it
    // writes the word, and the search was prepared with the flag clear.
    if (ponder != 0 && (ponderHitCame.load() || moveCancelled.load() != 0)) thinking.store(1);
}

void recheckPonderHit() {
    if (!ponderHitToCheck.load(relaxed) || !ponderHitToCheck.exchange(false)) return;
    if (moveCancelled.load(relaxed) != 0) return;
    // The search still ponders (its start wrote the word after the ponderhit), or it has a time
    // limit but nothing armed its alarm since the ponderhit: take the ponderhit up now.
    const bool stillPondering = thinking.load() == 2;
    const bool noAlarm = alarmArms.load() == armsAtPonderHit.load() && maximumTime.load() > 0;
    if (stillPondering || noAlarm) toEngine.engineStopPondering();
}

void think(int ponder, TimeMode mode, long time, long movesToGo, long increment, long last) {
    // 1, 2.
    toEngine.setTimeControls(mode, time, movesToGo, increment, last);
    tablebaseHits.store(0, relaxed);
    // A search that reports no line must not be judged by the last one's score.
    mainLineScore.store(0, relaxed);
    takeRootCopy();

    // 3, 4. The book, unless the search is an open-ended analysis.
    setThinking(ponder);
    if (ponder != 2 && optionOn("OwnBook")) {
        const Move m = opLib.findOpeningMove(orgPosition, 0, optionInt("Book_selectivity"));
        if (!isEmptyMove(m)) {
            {
                std::lock_guard<std::mutex> lock(learnLock);
                if (!learningClosed) learnBookMove(toLearn, orgPosition, m);
            }
            nodesReported.store(0, relaxed);
            Move line[2] = {m, noMove};
            uciMainLineHandler(0, 0, 0, 0, 0, line, 0);
            sendMove(m, noMove);
            thinking.store(0);
            return;
        }
    }

    // 5.
    const int legal = legalMoves();
    const int wanted = multiPVWanted();
    kBest.store(legal < wanted ? legal : wanted, relaxed);

    // 6, 7. A ponderhit that has already come makes this a timed search.
    setThinking(ponder);
    int computePonder = ponder != 0 && !ponderHitCame.load() ? ponder : 0;
    if (legal == 0 && computePonder != 0) {
        // Nothing to search: only the hold until ponderhit or stop remains.
        while (thinking.load() == 2 && moveCancelled.load() == 0) pause10ms();
        computePonder = 0;
    }
    toEngine.engineCompute(kBest.load(relaxed), computePonder);

    // 9, then 8: the search counts for learning before its move is out, so a quit that follows
    // the best move at once finds the record up to date.
    {
        std::lock_guard<std::mutex> lock(learnLock);
        if (!learningClosed) learnAfterSearch(toLearn, mainLineScore.load(relaxed));
    }
    // A search stopped before its first line answers with what the table knew of the root, else
    // with the move its root search tried first (the best it knows), else the first legal move.
    const Move best = aheadAndLine[0].load();
    if (isEmptyMove(best))
        sendMove(legalAtRootOr(rootTableMove.load(relaxed), rootHashMove.load(relaxed)), noMove);
    else
        sendMove(best, aheadAndLine[1].load());
}

void sendMove(Move best, Move ponder) {
    // 1. A book answer to go ponder waits for ponderhit or stop.
    while (thinking.load() == 2) {
        uciIntervalRoutine();
        pause10ms();
    }
    // 2.
    char text[64];
    bestMoveText(text, sizeof text, best, ponder);
    sendToUCI("%s", text);
}

bool cmdStop(char* line, char**, int count) {
    QV_UCI_ASSERT(count == 1);
    engineThreadStartStep(line);
    abortEngine();
    return true;
}

bool cmdPonderHit(char*, char**, int count) {
    QV_UCI_ASSERT(count == 1);
    // Only a search started with ponder has a ponderhit to take: an analysis stays open-ended,
    // and a timed search keeps its clock.
    if (postedPonder.load() != 1) return true;
    ponderHitCame.store(true);
    armsAtPonderHit.store(alarmArms.load());
    toEngine.engineStopPondering();
    // The search now has a time limit: isready waits for it again.
    openEndedSearch.store(false);
    ponderHitToCheck.store(true);
    return true;
}

bool cmdUCINewGame(char*, char**, int count) {
    QV_UCI_ASSERT(count == 1);
    abortEngine();
    sendToEngine("waitforidle");
    toEngine.clearHash();
    learningGameEnds();
    return true;
}

void learningGameEnds() {
    std::lock_guard<std::mutex> lock(learnLock);
    if (!learningClosed) learnGameEnd(toLearn);
}

void learningCloses() {
    std::lock_guard<std::mutex> lock(learnLock);
    if (!learningClosed) learnGameEnd(toLearn);
    learningClosed = true;
}

}  // namespace qv
