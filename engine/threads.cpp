#include "threads.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "check.h"
#include "interface.h"
#include "search.h"

namespace qv {

ThreadSlot thread[threadSlots];
ThreadQueue threadQueue;
sema_t nActiveThreads;
sema_t nSplitPoints;
SplitManager splitManager(&nSplitPoints, &nActiveThreads);

int32_t nProcessors = 1;
std::atomic<int32_t> maxProcessors{0};
std::atomic<int32_t> nThreads{3};
std::atomic<bool> threadsInitialized{false};
std::atomic<JobSearch> jobSearch{searchMove};

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

pthread_mutex_t scoreMutex = PTHREAD_MUTEX_INITIALIZER;

// The Positions of the workers, handed to their slots when a worker is created.
Position workerPositions[threadSlots];
Position childPositions[threadSlots];

std::atomic<int32_t> workersCreated{0};

// A worker's copy of the root searches with an empty exclusion list, so it makes the root
// reports; below the root it has none.
const Move rootExclusion[1] = {noMove};

// nProcessors is a plain int (the front end prints it at start-up); the search threads read it.
int32_t processors() {
    return std::atomic_ref<int32_t>(nProcessors).load(relaxed);
}

void setCount(int count) {
    std::atomic_ref<int32_t>(nProcessors).store(count, relaxed);
    nThreads.store(2 * count + 1, relaxed);
}

// The killer pair of a Position as one 32-bit word, read and swapped atomically. The word type
// may alias the two moves.
using KillerWord [[gnu::may_alias]] = uint32_t;
static_assert(offsetof(Position, killers) % alignof(uint32_t) == 0);
static_assert(sizeof(Position::killers) == sizeof(KillerWord));
KillerWord* killerWord(Position& p) {
    return reinterpret_cast<KillerWord*>(p.killers);
}
uint32_t loadKillers(Position& p) {
    return __atomic_load_n(killerWord(p), __ATOMIC_RELAXED);
}
void storeKillers(Position& p, uint32_t pair) {
    __atomic_store_n(killerWord(p), pair, __ATOMIC_RELAXED);
}
// Replaces p's pair by `pair` when it still equals `expected`.
void swapKillers(Position& p, uint32_t expected, uint32_t pair) {
    __atomic_compare_exchange_n(killerWord(p), &expected, pair, false, __ATOMIC_RELAXED,
                                __ATOMIC_RELAXED);
}

// Copies the state block of src, which may be a live split node or its child: the words that the
// node's workers change meanwhile (nLegal, the killer pair, bestSoFar) are read atomically.
static_assert(offsetof(Position, killers) == offsetof(Position, nLegal) + sizeof(int32_t));
void copyStateShared(Position& d, Position& src) {
    auto copyBytes = [&d, &src](size_t from, size_t to) {
        std::memcpy(reinterpret_cast<char*>(&d) + from, reinterpret_cast<const char*>(&src) + from,
                    to - from);
    };
    constexpr size_t nLegalAt = offsetof(Position, nLegal);
    constexpr size_t killersEnd = offsetof(Position, killers) + sizeof(Position::killers);
    constexpr size_t bestAt = offsetof(Position, bestSoFar);
    static_assert(positionStateBegin < nLegalAt && killersEnd <= bestAt);
    copyBytes(positionStateBegin, nLegalAt);
    copyBytes(killersEnd, bestAt);
    copyBytes(bestAt + sizeof(int32_t), positionStateEnd);
    d.nLegal = std::atomic_ref<int32_t>(src.nLegal).load(relaxed);
    storeKillers(d, loadKillers(src));
    d.bestSoFar = std::atomic_ref<int32_t>(src.bestSoFar).load(relaxed);
    d.moveTop = d.moveStack;
}

// Moves a pointer into `from` to the same offset in `to`; other pointers stay as they are.
template <class T>
T* moved(T* p, const Context* from, Context* to) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    const uintptr_t base = reinterpret_cast<uintptr_t>(from);
    if (at < base || at - base >= sizeof(Context)) return p;
    return reinterpret_cast<T*>(reinterpret_cast<char*>(to) + (at - base));
}

// A copied Position played on `to` from now on: an empty stack, and every pointer into the
// source's Context re-pointed into `to`. `parent` keeps naming the source's parent, which stays
// read-only while the copy is searched.
void rebase(Position& d, const Context* from, Context* to) {
    d.moveTop = d.historyEnd = d.moveStack;
    d.pg = to;
    d.mySide = to->sideByColour[d.side + 1];
    d.captured = moved(d.captured, from, to);
    d.threatened = moved(d.threatened, from, to);
    d.genCursor = moved(d.genCursor, from, to);
}

void addNodes(Context* x) {
    std::atomic_ref<uint64_t> own(x->nodes);
    std::atomic_ref<uint64_t>(orgContext.nodes).fetch_add(own.load(relaxed), relaxed);
    own.store(0, relaxed);
}

void createWorker(int i) {
    ThreadSlot& slot = thread[i];
    slot.ownPos = &workerPositions[i];
    slot.childPos = &childPositions[i];
    for (Position* p : {slot.ownPos, slot.childPos}) {
        p->killers[0] = noMove;
        p->pg = &slot.context;
    }
    slot.workerPos = slot.ownPos;
    slot.context.threadId = i + 1;

    pthread_attr_t attr;
    QV_PTHREAD(pthread_attr_init(&attr));
    QV_PTHREAD(pthread_attr_setstacksize(&attr, workerStackBytes));
    // Workers live until the process ends and are never joined.
    QV_PTHREAD(pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED));
    const int err = pthread_create(&slot.pthread, &attr, parallelMoveIt,
                                   reinterpret_cast<void*>(static_cast<intptr_t>(i)));
    if (err != 0) std::fprintf(stderr, "%s\n", std::strerror(err));
    QV_CHECK(err == 0);
    QV_PTHREAD(pthread_attr_destroy(&attr));
}

// Creates workers until the pool holds `target` of them (never beyond the table).
void growPool(int target) {
    if (target > threadSlots - 1) target = threadSlots - 1;
    for (int i = workersCreated.load(relaxed) + 1; i <= target; ++i) {
        createWorker(i);
        workersCreated.store(i, relaxed);
    }
}

// The tokens for `count` searching threads, one of them held by the engine thread.
void resetTokens(int count) {
    QV_PTHREAD(sema_init(&nActiveThreads, static_cast<unsigned>(count)));
    QV_PTHREAD(sema_wait(&nActiveThreads));
    QV_PTHREAD(sema_init(&nSplitPoints, static_cast<unsigned>(count)));
}

// The merge of a searched copy of the split node into the node itself: s is the copy's nLegal
// before the search, k the child's killer pair it started from.
void mergeJob(Position& master, Position& masterChild, const Position& p, int32_t s, uint32_t k,
              Position& y) {
    if (p.nLegal > s) std::atomic_ref<int32_t>(master.nLegal).fetch_add(1, relaxed);
    // The child's killer pair goes back unless another job changed it first. The owner's own
    // job merges while its split point is a copy, so the raise is the atomic one in every case.
    swapKillers(masterChild, k, loadKillers(y));
    atomicRaise(master.bestSoFar, p.bestSoFar);
}

// No worker is idle even with a token in hand: the owner searches the move itself with that token,
// the way a worker would: on a copy of the node that stands in as its split point meanwhile, and
// on a child record of its own (its workers still read the node's child). The node's own fields
// change only through the merge, as for every other job. Its claims carry an owner byte of their
// own, so that its workers do not take this sibling line for their path. An abort that reaches
// this search is one of the node itself (its workers' raises only restart them), and the node
// then leaves its loop and stores nothing. The token goes back when it is done.
void searchHere(Position* node, int depth, int& beta, int& alpha, Move* killers, Move* pv, Move m,
                Position* child) {
    Context* const pg = node->pg;
    Position p;
    copyStateShared(p, *node);
    p.historyEnd = p.moveStack;
    Position y;
    copyStateShared(y, *child);
    const uint32_t k = loadKillers(y);
    const int32_t s = p.nLegal;
    const Move* excluded = node->parent ? nullptr : rootExclusion;
    pg->splitPoint = &p;
    if (windowOpen(p, beta, alpha)) {
        ownMoveMarks = ownMoveMarkOffset;
        jobSearch.load(relaxed)(p, depth, beta, alpha, killers, pv, m, y, excluded);
        ownMoveMarks = 0;
    }
    pg->splitPoint = node;
    QV_PTHREAD(sema_post(&nActiveThreads));
    mergeJob(*node, *child, p, s, k, y);
    thread[pg->threadId - 1].jobs.fetch_add(1, relaxed);
}

// An idle worker below the count, or -1 when none is idle; `arriving` also waits for a worker
// that has ended its job and is on its way back. An index at or above nThreads is dropped: that
// worker stays parked in its mailbox.
int takeIdleWorker(int limit, bool arriving) {
    int w;
    while ((w = arriving ? threadQueue.dequeueArriving() : threadQueue.tryDequeue()) >= limit)
        thread[w].parked.store(true, relaxed);
    return w;
}

// One job of worker iThread, from its mailbox to its merge into the split node.
void runJob(ThreadSlot& slot, int iThread) {
    Position* const p = slot.workerPos;
    Context* const pg = p->pg;
    QV_CHECK(pg->threadId == iThread + 1);
    Position* const master = slot.master;

    // 3. The child record was copied from the split node's child at the hand-over; its killer
    // pair is the one that child holds now.
    Position& y = *slot.childPos;
    const uint32_t k = loadKillers(*slot.masterChild);
    storeKillers(y, k);

    // 4, 5. Search the move, again whenever a bound of the split node changes meanwhile.
    const int32_t s = p->nLegal;
    p->searchFlags |= sfWorkerNode;
    const Move* excluded = master->parent ? nullptr : rootExclusion;
    // The number is taken before the bounds are read: a raise after it restarts the move.
    do {
        p->nLegal = s;
        updateNoOf(pg).store(raiseNoOf(pg->parentContext), std::memory_order_release);
        if (windowOpen(*p, *slot.beta, *slot.alpha))
            jobSearch.load(relaxed)(*p, slot.depth, *slot.beta, *slot.alpha, slot.killers, slot.pv,
                                    slot.move, y, excluded);
        addNodes(pg);
    } while (restartable(pg) && moveCancelled.load(relaxed) == 0);

    // 6. Merge into the split node.
    mergeJob(*master, *slot.masterChild, *p, s, k, y);
    slot.jobs.fetch_add(1, relaxed);
}

}  // namespace

thread_local int32_t ownMoveMarks = 0;

void announceRaise(Context* raiser, bool worker) {
    // The numbers of one split point only grow, whatever a new search does to the others.
    globalUpdateNo.fetch_add(1);
    Context* const owner = worker ? raiser->parentContext : raiser;
    const int32_t g = thread[owner->threadId - 1].raiseNo.fetch_add(1) + 1;
    // The raiser itself searches on under the new bound.
    if (worker) updateNoOf(raiser).store(g, std::memory_order_release);
}

bool windowOpen(const Position& node, const int& beta, const int& alpha) {
    lockSplitPoint(node);
    const bool open = std::atomic_ref<int>(const_cast<int&>(alpha)).load(relaxed) <
                      std::atomic_ref<int>(const_cast<int&>(beta)).load(relaxed);
    unlockSplitPoint(node);
    return open;
}

void searchMove(Position& node, int depth, int& beta, int& alpha, Move* killers, Move* pv, Move m,
                Position& child, const Move* excluded) {
    node.moveIt(depth, beta, alpha, killers, pv, m, child, excluded);
}

ThreadSlot::ThreadSlot() {
    QV_PTHREAD(pthread_mutex_init(&splitLock, nullptr));
}

int onlineProcessors() {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    if (online < 1) return 1;
    return online > maxSearchThreads ? maxSearchThreads : static_cast<int>(online);
}

int workerCount() {
    return workersCreated.load(relaxed);
}

void initializeThreads(int n) {
    // 1.
    if (threadsInitialized.load(std::memory_order_acquire)) {
        changeNumberOfThreads(n);
        return;
    }
    // 2, 3. A machine with more processors than the table has threads uses the table's limit.
    const int online = onlineProcessors();
    maxProcessors.store(online, relaxed);
    const int count = n >= 1 && n <= online ? n : online;
    setCount(count);
    // 4. The score lock exists from program start.
    resetTokens(count);
    // 5. Set only once the pool exists: moveItThread hands out nothing before.
    growPool(2 * online);
    threadsInitialized.store(true, std::memory_order_release);
}

int changeNumberOfThreads(int n) {
    const bool inRange = n >= 1 && n <= maxSearchThreads;
    if (!threadsInitialized.load(std::memory_order_acquire)) {
        // Recorded only: without a pool there are no tokens to reset.
        if (inRange) setCount(n);
        return 0;
    }
    const int count = inRange ? n : maxProcessors.load(relaxed);
    setCount(count);
    growPool(2 * count);
    // Workers parked by a lower count come back into the idle ring.
    const int limit = nThreads.load(relaxed);
    const int created = workersCreated.load(relaxed);
    for (int i = 1; i <= created && i < limit; ++i) {
        if (thread[i].parked.exchange(false, relaxed)) threadQueue.enqueue(i);
    }
    resetTokens(count);
    return 0;
}

int moveItThread(Position* node, int depth, int& beta, int& alpha, Move* killers, Move* pv, Move m,
                 Position* child) {
    // 1. No split without the pool, nor with one searching thread.
    if (!threadsInitialized.load(std::memory_order_acquire) || processors() == 1) return 0;

    // 2, 3. The first success for this node makes the thread an owner: it takes a split-point
    // token and gives its search token back.
    Context* const pg = node->pg;
    const int id = pg->threadId;
    if (!splitManager.candidate(id)) return 0;
    pg->splitPoint = node;

    // 4, 5. An idle worker first, then the token it will search with and give back. When none is
    // idle the owner still waits for the token first and looks again: a job that ends gives its
    // token back just before its worker returns to the ring, so the owner waits for a worker on
    // its way back. Only when none is idle or coming even then does the owner search the move
    // itself, with that token: searching at once would leave the node's other moves waiting while
    // workers came back idle.
    const int limit = nThreads.load(relaxed);
    int w = takeIdleWorker(limit, false);
    QV_PTHREAD(sema_wait(&nActiveThreads));
    if (w < 0) w = takeIdleWorker(limit, true);
    if (w < 0) {
        searchHere(node, depth, beta, alpha, killers, pv, m, child);
        return 1;
    }

    // 6. The worker's copy of the node and its Context.
    ThreadSlot& slot = thread[w];
    Context* const wc = &slot.context;
    slot.ownPos->pg = wc;
    slot.ownPos->splitThread(*node);
    wc->threadId = w + 1;
    updateNoOf(wc).store(raiseNoOf(pg), relaxed);
    wc->parentContext = pg;
    wc->splitPoint = &noSplitPosition;
    // The child record is copied here, on the owner's thread: the owner's child may be played on
    // again once the node stops, while the worker is still starting.
    copyStateShared(*slot.childPos, *child);
    rebase(*slot.childPos, pg, wc);

    // 7. The job.
    slot.master = node;
    slot.workerPos = slot.ownPos;
    slot.depth = depth;
    slot.beta = &beta;
    slot.alpha = &alpha;
    slot.killers = killers;
    slot.pv = pv;
    slot.move = m;
    slot.masterChild = child;

    // 8.
    slot.serverClient.enqueue(&thread[id - 1].scatterGather);
    return 1;
}

void endSplitPoint(Position* position) {
    // 1.
    QV_CHECK(position->pg->splitPoint != &noSplitPosition);
    Context* const pg = position->pg;
    // 2.
    splitManager.close(pg->threadId);
    pg->splitPoint = nullptr;
    // 3. Every job handed out from this thread is done.
    thread[pg->threadId - 1].scatterGather.wait();
    // 4. The thread searches again.
    QV_PTHREAD(sema_post(&nSplitPoints));
    QV_PTHREAD(sema_wait(&nActiveThreads));
}

void Position::splitThread(Position& src) {
    // 1. The Context, with every internal pointer moved into this one.
    Context* const own = pg;
    own->copy(*src.pg);
    // 2, 3, 4. The state block, played on the own Context from now on.
    copyStateShared(*this, src);
    rebase(*this, src.pg, own);
}

void lockSplitPoint(const Position& node) {
    const Context* owner = (node.searchFlags & sfWorkerNode) ? node.pg->parentContext : node.pg;
    QV_PTHREAD(pthread_mutex_lock(&thread[owner->threadId - 1].splitLock));
}

void unlockSplitPoint(const Position& node) {
    const Context* owner = (node.searchFlags & sfWorkerNode) ? node.pg->parentContext : node.pg;
    QV_PTHREAD(pthread_mutex_unlock(&thread[owner->threadId - 1].splitLock));
}

void takeScoreMutex() {
    QV_PTHREAD(pthread_mutex_lock(&scoreMutex));
}

void releaseScoreMutex() {
    QV_PTHREAD(pthread_mutex_unlock(&scoreMutex));
}

void* parallelMoveIt(void* slotIndex) {
    const int iThread = static_cast<int>(reinterpret_cast<intptr_t>(slotIndex));
    ThreadSlot& slot = thread[iThread];
    threadQueue.enqueue(iThread);
    for (;;) {
        // 1. Idle: in the ring, waiting for a job.
        slot.serverClient.dequeue();
        // 2 to 6.
        runJob(slot, iThread);
        // 7. The token goes back before the job is reported done, so none is posted after the
        // owner (and perhaps the whole search) has moved on. An owner that the token wakes may
        // find the ring empty before this worker is back in it: the worker is announced first.
        threadQueue.announce();
        QV_PTHREAD(sema_post(&nActiveThreads));
        slot.serverClient.finish();
        threadQueue.arrive(iThread);
    }
    return nullptr;
}

}  // namespace qv
