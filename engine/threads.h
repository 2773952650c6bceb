// The thread layer of the parallel search: the worker pool, split points and the score lock.
//
// A node of the main search that has searched its first move may hand each further move to an
// idle worker (moveItThread). The worker searches that one move on a private copy of the node and
// its Context, sharing the node's bounds through pointers, and returns; the owner closes the node
// with endSplitPoint, which waits until every job it handed out is done.
//
// Tokens. `nActiveThreads` holds one token per thread that may search at once; the engine thread
// holds one from the moment the pool exists. A thread that becomes a split owner gives its token
// back (SplitManager::candidate), each job carries one token from the owner to its worker, and
// the worker gives it back before it reports the job done, so no post can land after a search
// has ended. `nSplitPoints` is taken without waiting when a thread becomes an owner and given back
// by endSplitPoint. An owner takes an idle worker first and the token second, so no owner waits
// for a worker that may never come. When none was idle it looks again once it has the token,
// waiting only for a worker whose job has just ended and that is on its way back to the ring;
// only when there is none does it search the move itself, with that token. (Without that search
// an owner could wait for ever: owners that have handed out their last move and wait for their
// jobs hold no token but keep their workers, so a chain of them can leave every worker busy.)
//
// Update numbers. Each slot keeps the raise number of the split point its thread owns; a raise
// of a split node's alpha, always made under the split point's lock, increments it. A worker
// searches under the number it read there (its Context's updateNo) and restarts its move when the
// number has passed it. A thread that owns a nested split point keeps its own updateNo as the
// number of the point it works for, so an outer raise makes it and, through it, all its workers
// obsolete at once (boundsChanged in search.h walks up the owners).
//
// Who writes what. A slot's job fields, ownPos, childPos and context are written by the owner
// that hands the job over, before ServerClient::enqueue, while the worker waits in its mailbox;
// from then on only the worker touches them. At a split node the shared words are the node's beta
// and alpha (atomic loads and stores, alpha raised by compare-and-swap), its nLegal (atomic add),
// its bestSoFar (atomic maximum), its child's killer pair (one 32-bit compare-and-swap), and the
// line and killers a raise writes, which are written under the split point's lock
// (lockSplitPoint). The pool size, nThreads and the tokens change only between searches.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "board.h"
#include "edition.h"
#include "position.h"
#include "sync.h"

namespace qv {

// Threads that may search at once: the table holds one slot for the engine thread and two
// workers for each of them.
inline constexpr int kMaxSearchThreads[2] = {40, 50};
inline constexpr int maxSearchThreads = kMaxSearchThreads[kEdition];
inline constexpr int threadSlots = 2 * maxSearchThreads + 1;
static_assert(threadSlots == threadRingSize, "every worker fits the ring of idle workers");

// Search frames hold several Position copies, and lines reach about 130 plies.
inline constexpr size_t workerStackBytes = size_t{16} << 20;

// One slot of the thread table. Slot 0 is the engine thread's (only its scatterGather and
// splitLock are used); slot i > 0 holds worker i, whose Context has threadId i + 1.
struct ThreadSlot {
    ServerClient serverClient;    // the worker's job mailbox
    ScatterGather scatterGather;  // jobs this slot's thread handed out as a split owner
    Context context;              // the worker's board, a copy of its owner's at each job
    pthread_t pthread;

    // --- the job: written by the owner before the hand-over ---
    Position* master;       // the split node, in the owner's frame
    Position* workerPos;    // the Position the job is searched on (always ownPos)
    Position* masterChild;  // the split node's child record, in the owner's frame
    int32_t depth;
    int* beta;  // the split node's bounds, in the owner's frame
    int* alpha;
    Move* killers;  // the killer pair the split node passes to its moves
    Move* pv;       // the split node's line buffer
    Move move;

    // --- kept: set when the worker is created ---
    Position* ownPos;    // the copy of the split node
    Position* childPos;  // the job's child record, the split node's child as the owner left it

    // --- kept for the life of the process ---
    pthread_mutex_t splitLock;  // lock of the split point this slot's thread owns
    // The update number of the last raise of alpha at the split point this slot's thread owns.
    // Its workers restart when it passes their own Context's updateNo; the thread's own updateNo
    // stays the number it searches under at the split point above it, if any.
    std::atomic<int32_t> raiseNo{0};
    std::atomic<bool> parked{};    // dropped from the idle ring while its index was too high
    std::atomic<uint64_t> jobs{};  // moves this slot's thread searched as handed-out jobs

    ThreadSlot();
};

extern ThreadSlot thread[threadSlots];
extern ThreadQueue threadQueue;    // indices of idle workers
extern SplitManager splitManager;  // the current split owners
extern sema_t nActiveThreads;      // tokens of the threads that may search at once
extern sema_t nSplitPoints;        // tokens of split points

// Threads that may search at once; before the engine is opened, the processors online.
extern int32_t nProcessors;
// Processors online when the pool was created, at most maxSearchThreads.
extern std::atomic<int32_t> maxProcessors;
// 2 * nProcessors + 1: only workers with a slot index below it receive jobs.
extern std::atomic<int32_t> nThreads;
// The pool exists.
extern std::atomic<bool> threadsInitialized;

// Processors online, at least 1 and at most maxSearchThreads: the start-up thread count.
int onlineProcessors();
// Workers created so far: slots 1 to workerCount() hold one.
int workerCount();

// Creates the locks, the semaphores and the pool on the first call; later calls re-count as
// changeNumberOfThreads. 1 <= n <= the processors online is taken, anything else means them all.
void initializeThreads(int n);
// Sets the number of searching threads; only between searches. 1 <= n <= maxSearchThreads is
// taken, anything else means all processors. Workers are created so that the pool holds twice
// the count, and workers parked by a lower count are taken back. Before initializeThreads it only
// records the count.
int changeNumberOfThreads(int n);

// Offers move m of node to an idle worker: 1 when the move is taken care of (by a worker, or by
// the owner itself when none is idle; the node is then the caller's split point), 0 when the
// caller must search it.
int moveItThread(Position* node, int depth, int& beta, int& alpha, Move* killers, Move* pv, Move m,
                 Position* child);
// Closes the caller's split point and waits for its workers.
void endSplitPoint(Position* node);

// Lock of the split point that `node` belongs to: the owner's, whether node is the split node on
// its owner's thread or a worker's copy of it (searchFlags sfWorkerNode). Held by every thread
// around a raise of the split node's alpha with its line copy, the killer update and the root
// report, so the line stays the one of the final alpha.
void lockSplitPoint(const Position& node);
void unlockSplitPoint(const Position& node);

// The update number a Context searches under, which the threads above and below it read.
inline std::atomic_ref<int32_t> updateNoOf(const Context* c) {
    return std::atomic_ref<int32_t>(const_cast<int32_t&>(c->updateNo));
}
// The raise number of the split point that `owner` owns (see ThreadSlot::raiseNo).
inline int32_t raiseNoOf(const Context* owner) {
    return thread[owner->threadId - 1].raiseNo.load(std::memory_order_acquire);
}
// Announces a raise of a split node's alpha, made on a worker's copy of the node (`worker`) or by
// the owner itself on the Context `raiser`: the node's other workers restart their moves.
void announceRaise(Context* raiser, bool worker);
// Whether the search window (beta, alpha) of the split node that `node` belongs to is open, read
// under the split point's lock: a raise and the re-opening of beta that may follow it are made
// under that lock, so the window is never seen closed in between.
bool windowOpen(const Position& node, const int& beta, const int& alpha);

// Offset of the owner byte with which the owner's own search of a handed-out move (no worker was
// idle) claims table entries: its workers count their owner's marks as their own path, and the
// owner's own sibling line is not their path.
inline constexpr int ownMoveMarkOffset = threadSlots;
static_assert(threadSlots + ownMoveMarkOffset <= 0xFF, "every mark id fits the owner byte");
// ownMoveMarkOffset while this thread searches a handed-out move itself, else 0.
extern thread_local int32_t ownMoveMarks;
// The owner byte with which this thread claims table entries now.
inline int markId(const Context* ctx) {
    return ctx->threadId + ownMoveMarks;
}

// How a handed-out move is searched: Position::moveIt on the job's copy of the split node. Tests
// put a stand-in here to drive the hand-out protocol without a search.
using JobSearch = void (*)(Position& node, int depth, int& beta, int& alpha, Move* killers,
                           Move* pv, Move m, Position& child, const Move* excluded);
void searchMove(Position& node, int depth, int& beta, int& alpha, Move* killers, Move* pv, Move m,
                Position& child, const Move* excluded);
extern std::atomic<JobSearch> jobSearch;

// Held around every tablebase probe; exists from program start.
void takeScoreMutex();
void releaseScoreMutex();

// The main loop of worker `slot index` (passed as the pointer's value); never returns.
void* parallelMoveIt(void* slotIndex);

}  // namespace qv
