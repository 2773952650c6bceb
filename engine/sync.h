// Thread primitives of the parallel search: a counting semaphore with a limit, the ring of idle
// workers, the job counter of a split owner, the one-job mailbox of a worker and the table of
// split owners.
//
// Each object is a few counters behind one POSIX mutex, with a condition variable where a thread
// may wait. All of them are process-wide, constructed before any thread exists and never
// destroyed. Every pthread call is checked: a failure prints the text of the error number it
// returned and ends the process with the check "ret==0". Misuse of a protocol (a post beyond the
// limit, a second job in a mailbox, a full ring) is an always-on check failure as well.
//
// Lock order: a mailbox before the job counter it counts on (ServerClient::enqueue and finish);
// the split table before one semaphore at a time (SplitManager::candidate). Nothing else holds
// two of these locks.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "edition.h"

namespace qv {

// Ends the process when a pthread call returned an error number; `ret` 0 passes.
void checkPthread(int ret, const char* function, const char* file, int line);
#define QV_PTHREAD(call) ::qv::checkPthread((call), __func__, __FILE__, __LINE__)

// --- Counting semaphore ---

// Guarded by `mutex`; `created` is written only by the first sema_init, before other threads use
// the semaphore.
struct sema_t {
    uint32_t count_;      // tokens available
    uint32_t max_count_;  // the limit, also the initial count
    int32_t waiters;      // threads blocked in sema_wait
    bool created;
    pthread_mutex_t mutex;
    pthread_cond_t cond;
};

// count_ = max_count_ = n. The first call creates the mutex and condition; a later one resets the
// counts under the lock (no thread may wait on the semaphore then). Returns 0 or an error number.
int sema_init(sema_t* s, unsigned n);
// Blocks while no token is left, then takes one. Returns 0 or an error number.
int sema_wait(sema_t* s);
// Takes a token when there is one and returns 0; returns 1 without waiting when there is none.
int sema_trywait(sema_t* s);
// Gives a token back and wakes one waiter; a post at the limit ends the process.
int sema_post(sema_t* s);
// The tokens available now (read under the lock).
unsigned sema_value(sema_t* s);
// The threads blocked in sema_wait now.
int sema_waiters(sema_t* s);

// --- Ring of idle workers ---

// One entry more than the workers that can exist, so a full ring is never mistaken for an empty
// one.
inline constexpr int kThreadRingSize[2] = {81, 101};
inline constexpr int threadRingSize = kThreadRingSize[kEdition];

// A worker that has ended its job announces that it is on its way back before it gives its
// token back, and arrives once its mailbox is free again: an owner woken by that token can wait
// for it rather than find the ring empty for the moment.
class ThreadQueue {
public:
    ThreadQueue();
    // Never blocks; a full ring ends the process.
    void enqueue(int index);
    // Blocks while the ring is empty; indices come out in the order they went in.
    int dequeue();
    // The next index, or -1 at once when the ring is empty.
    int tryDequeue();
    // One more worker will arrive.
    void announce();
    // enqueue of an announced worker.
    void arrive(int index);
    // The next index; on an empty ring it waits while an announced worker has yet to arrive, and
    // returns -1 when none is left to arrive.
    int dequeueArriving();
    int size();
    int waiting();
    int arrivals();  // announced workers that have not arrived yet

private:
    void put(int index);  // under the lock; a full ring ends the process
    int take();           // under the lock, from a ring that is not empty

    int32_t ring[threadRingSize];
    int32_t head = 0;  // next index to take
    int32_t tail = 0;  // next free place; head == tail when empty
    int32_t waiters = 0;
    int32_t announced = 0;  // workers announced and not yet arrived
    pthread_mutex_t mutex;
    pthread_cond_t cond;
};

// --- Job counter of a split owner ---

class ScatterGather {
public:
    ScatterGather();
    void spawn();   // one more job handed out
    void finish();  // one job done; wakes the waiter when none is left
    void wait();    // blocks until every job handed out is done
    int pending();
    int waiting();

private:
    int32_t children = 0;  // jobs handed out and not yet done
    int32_t waiters = 0;
    pthread_mutex_t mutex;
    pthread_cond_t cond;
};

// --- One-job mailbox of a worker ---

// The job itself travels in the worker's slot, written before enqueue; the mailbox lock makes it
// visible to the worker that returns from dequeue.
class ServerClient {
public:
    enum Status : int32_t { idle = 0, assigned = 1, workInProgress = 2 };

    ServerClient();
    // Hands a job over and counts it on g; the mailbox must be empty.
    void enqueue(ScatterGather* g);
    // The worker waits for a job and takes it.
    void dequeue();
    // The worker is done: the mailbox is empty again and the job is counted off its owner.
    void finish();
    Status state();
    int waiting();

private:
    int32_t status = idle;
    int32_t waiters = 0;
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    ScatterGather* gather = nullptr;  // counter of the thread that handed the job over
};

// --- Split owners ---

// At most two threads own a split point at once. A thread becomes an owner by taking a token of
// `splitPoints` and gives its token of `activeThreads` back: an owner does not count as searching
// while it hands out moves. The slots are read without the lock first; a thread's own id is
// written and cleared only by that thread, so it always sees its own slot right.
class SplitManager {
public:
    static constexpr int count = 2;

    SplitManager(sema_t* splitPoints, sema_t* activeThreads);
    // 1 when threadId owns a split point or has just become an owner; 0 otherwise.
    int candidate(int threadId);
    // Frees the first slot holding threadId; no change when it holds none.
    void close(int threadId);
    int owner(int slot) const { return owners[slot].load(std::memory_order_relaxed); }

private:
    std::atomic<int32_t> owners[count] = {};  // threadId of each owner; 0 = free
    sema_t* splitPoints;
    sema_t* activeThreads;
    pthread_mutex_t mutex;

    bool owns(int threadId) const;
};

// Raises a word that other threads raise too to at least v; true when this call stored v.
inline bool atomicRaise(int32_t& word, int32_t v) {
    std::atomic_ref<int32_t> a(word);
    int32_t seen = a.load(std::memory_order_relaxed);
    while (v > seen)
        if (a.compare_exchange_weak(seen, v, std::memory_order_relaxed)) return true;
    return false;
}

}  // namespace qv
