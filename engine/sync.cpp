/*
 * Implements blocking handoff between threads with one pattern throughout: a thread takes the
 * object's mutex, tests a counter or state, and sleeps on the condition in a loop until the test
 * passes. The waking side changes that state under the same mutex and signals only when `waiters`
 * is above zero. A job passes through ServerClient: enqueue counts it on the owner's
 * ScatterGather, dequeue lets the worker start, and finish counts it off, which releases the owner
 * from wait. SplitManager sits on top of two semaphores and moves tokens between them as threads
 * become owners.
 */
#include "sync.h"

#include <cstdio>
#include <cstring>

#include "check.h"

namespace qv {

// The sema_ functions report errors through their return value, so their results can go through
// QV_PTHREAD like those of a pthread call. sema_trywait is the exception: its 1 means no token and
// must be sorted out first, as SplitManager::candidate does.
void checkPthread(int ret, const char* function, const char* file, int line) {
    if (ret == 0) [[likely]]
        return;
    // pthread calls return the error number itself; errno is not set.
    std::fprintf(stderr, "%s\n", std::strerror(ret));
    checkFailed("ret==0", function, file, line);
}

// --- sema_t ---

int sema_init(sema_t* s, unsigned n) {
    // `created` is read before the lock because the mutex may not exist yet. It must therefore be
    // false in a new object, which zeroed storage gives; a stray nonzero value would skip the
    // creation and lock an uninitialised mutex.
    if (!s->created) {
        if (int ret = pthread_mutex_init(&s->mutex, nullptr)) return ret;
        if (int ret = pthread_cond_init(&s->cond, nullptr)) return ret;
        s->created = true;
    }
    if (int ret = pthread_mutex_lock(&s->mutex)) return ret;
    s->count_ = n;
    s->max_count_ = n;
    s->waiters = 0;
    return pthread_mutex_unlock(&s->mutex);
}

int sema_wait(sema_t* s) {
    if (int ret = pthread_mutex_lock(&s->mutex)) return ret;
    // A loop, not a single test: the wait may wake spuriously, or another thread may take the
    // token before this one has the mutex back.
    while (s->count_ == 0) {
        ++s->waiters;
        const int ret = pthread_cond_wait(&s->cond, &s->mutex);
        --s->waiters;
        if (ret) return ret;
    }
    --s->count_;
    return pthread_mutex_unlock(&s->mutex);
}

int sema_trywait(sema_t* s) {
    if (int ret = pthread_mutex_lock(&s->mutex)) return ret;
    const bool taken = s->count_ > 0;
    if (taken) --s->count_;
    if (int ret = pthread_mutex_unlock(&s->mutex)) return ret;
    return taken ? 0 : 1;
}

int sema_post(sema_t* s) {
    if (int ret = pthread_mutex_lock(&s->mutex)) return ret;
    QV_CHECK(s->count_ < s->max_count_);
    // Signalling before the count goes up is harmless, because the woken thread cannot return from
    // its wait until the mutex is released below, and by then it sees the new token.
    if (s->waiters > 0) {
        if (int ret = pthread_cond_signal(&s->cond)) return ret;
    }
    ++s->count_;
    return pthread_mutex_unlock(&s->mutex);
}

// A snapshot: the count may change as soon as the mutex is released, so the result can't guarantee
// that a following sema_wait won't block.
unsigned sema_value(sema_t* s) {
    QV_PTHREAD(pthread_mutex_lock(&s->mutex));
    const unsigned n = s->count_;
    QV_PTHREAD(pthread_mutex_unlock(&s->mutex));
    return n;
}

int sema_waiters(sema_t* s) {
    QV_PTHREAD(pthread_mutex_lock(&s->mutex));
    const int n = s->waiters;
    QV_PTHREAD(pthread_mutex_unlock(&s->mutex));
    return n;
}

// --- ThreadQueue ---

ThreadQueue::ThreadQueue() {
    QV_PTHREAD(pthread_mutex_init(&mutex, nullptr));
    QV_PTHREAD(pthread_cond_init(&cond, nullptr));
}

void ThreadQueue::enqueue(int index) {
    QV_PTHREAD(pthread_mutex_lock(&mutex));
    // One more entry would make the ring look empty and lose every idle worker in it.
    const int32_t next = (tail + 1) % threadRingSize;
    // One place stays unused so that head == tail can only mean empty. With 81 places, tail 80
    // gives next 0; if head is 0 too, 80 indices are queued and the check fails.
    QV_CHECK(next != head);
    if (waiters > 0) QV_PTHREAD(pthread_cond_signal(&cond));
    ring[tail] = index;
    tail = next;
    QV_PTHREAD(pthread_mutex_unlock(&mutex));
}

int ThreadQueue::dequeue() {
    QV_PTHREAD(pthread_mutex_lock(&mutex));
    while (head == tail) {
        ++waiters;
        QV_PTHREAD(pthread_cond_wait(&cond, &mutex));
        --waiters;
    }
    const int index = ring[head];
    head = (head + 1) % threadRingSize;
    QV_PTHREAD(pthread_mutex_unlock(&mutex));
    return index;
}

int ThreadQueue::tryDequeue() {
    QV_PTHREAD(pthread_mutex_lock(&mutex));
    int index = -1;
    if (head != tail) {
        index = ring[head];
        head = (head + 1) % threadRingSize;
    }
    QV_PTHREAD(pthread_mutex_unlock(&mutex));
    return index;
}

int ThreadQueue::size() {
    QV_PTHREAD(pthread_mutex_lock(&mutex));
    // Adding the ring size keeps the difference from going negative after tail has wrapped. With
    // 81 places, head 79 and tail 2 give (2 - 79 + 81) % 81 = 4, the entries at 79, 80, 0 and 1.
    const int n = (tail - head + threadRingSize) % threadRingSize;
    QV_PTHREAD(pthread_mutex_unlock(&mutex));
    return n;
}

int ThreadQueue::waiting() {
    QV_PTHREAD(pthread_mutex_lock(&mutex));
    const int n = waiters;
    QV_PTHREAD(pthread_mutex_unlock(&mutex));
    return n;
}

// --- ScatterGather ---

ScatterGather::ScatterGather() {
    QV_PTHREAD(pthread_mutex_init(&mutex, nullptr));
    QV_PTHREAD(pthread_cond_init(&cond, nullptr));
}

void ScatterGather::spawn() {
    QV_PTHREAD(pthread_mutex_lock(&mutex));
    ++children;
    QV_PTHREAD(pthread_mutex_unlock(&mutex));
}

void ScatterGather::finish() {
    QV_PTHREAD(pthread_mutex_lock(&mutex));
    QV_CHECK(children > 0);
    // Only the last job signals: with three handed out, the count goes 3, 2, 1 in silence and
    // wakes the waiter at 0. One signal wakes one thread, so the counter is meant for a single
    // waiter, the owner.
    if (--children == 0 && waiters > 0) QV_PTHREAD(pthread_cond_signal(&cond));
    QV_PTHREAD(pthread_mutex_unlock(&mutex));
}

// Returns at once when the count is already 0, even if no job was ever handed out, so the owner
// must hand out its jobs before it waits.
void ScatterGather::wait() {
    QV_PTHREAD(pthread_mutex_lock(&mutex));
    while (children != 0) {
        ++waiters;
        QV_PTHREAD(pthread_cond_wait(&cond, &mutex));
        --waiters;
    }
    QV_PTHREAD(pthread_mutex_unlock(&mutex));
}

int ScatterGather::pending() {
    QV_PTHREAD(pthread_mutex_lock(&mutex));
    const int n = children;
    QV_PTHREAD(pthread_mutex_unlock(&mutex));
    return n;
}

int ScatterGather::waiting() {
    QV_PTHREAD(pthread_mutex_lock(&mutex));
    const int n = waiters;
    QV_PTHREAD(pthread_mutex_unlock(&mutex));
    return n;
}

// --- ServerClient ---

ServerClient::ServerClient() {
    QV_PTHREAD(pthread_mutex_init(&mutex, nullptr));
    QV_PTHREAD(pthread_cond_init(&cond, nullptr));
}

void ServerClient::enqueue(ScatterGather* g) {
    QV_PTHREAD(pthread_mutex_lock(&mutex));
    QV_CHECK(status == idle);
    status = assigned;
    gather = g;
    // Counted while the mailbox is still locked, so the worker can't take and finish the job
    // before it is counted. Otherwise the count could reach 0 too early or fail the check in
    // ScatterGather::finish. `g` must not be null here.
    g->spawn();
    if (waiters > 0) QV_PTHREAD(pthread_cond_signal(&cond));
    QV_PTHREAD(pthread_mutex_unlock(&mutex));
}

void ServerClient::dequeue() {
    QV_PTHREAD(pthread_mutex_lock(&mutex));
    // A worker must call finish before it asks for its next job. A job assigned before this call
    // is taken without waiting, since the loop tests the status and not the signal.
    QV_CHECK(status != workInProgress);
    while (status != assigned) {
        ++waiters;
        QV_PTHREAD(pthread_cond_wait(&cond, &mutex));
        --waiters;
    }
    status = workInProgress;
    QV_PTHREAD(pthread_mutex_unlock(&mutex));
}

void ServerClient::finish() {
    QV_PTHREAD(pthread_mutex_lock(&mutex));
    QV_CHECK(status == workInProgress);
    status = idle;
    // Runs under the mailbox lock, so no new enqueue can replace `gather` before the old owner's
    // count is lowered. The status is already idle, so an owner woken by this can hand the worker
    // another job.
    if (gather) gather->finish();
    QV_PTHREAD(pthread_mutex_unlock(&mutex));
}

ServerClient::Status ServerClient::state() {
    QV_PTHREAD(pthread_mutex_lock(&mutex));
    const Status s = static_cast<Status>(status);
    QV_PTHREAD(pthread_mutex_unlock(&mutex));
    return s;
}

int ServerClient::waiting() {
    QV_PTHREAD(pthread_mutex_lock(&mutex));
    const int n = waiters;
    QV_PTHREAD(pthread_mutex_unlock(&mutex));
    return n;
}

// --- SplitManager ---

SplitManager::SplitManager(sema_t* splitPoints, sema_t* activeThreads)
    : splitPoints(splitPoints), activeThreads(activeThreads) {
    QV_PTHREAD(pthread_mutex_init(&mutex, nullptr));
}

// 0 marks a free slot, so thread ids must be nonzero; an id of 0 would match any free slot and
// pass for an owner.
bool SplitManager::owns(int threadId) const {
    for (const auto& o : owners)
        if (o.load(std::memory_order_relaxed) == threadId) return true;
    return false;
}

int SplitManager::candidate(int threadId) {
    // 1. The common answers without the lock.
    if (owns(threadId)) return 1;
    // The unlocked look is only a hint. A slot that seems free is tested again under the lock, and
    // one that wrongly seems taken merely costs this attempt.
    bool anyFree = false;
    for (const auto& o : owners) anyFree |= o.load(std::memory_order_relaxed) == 0;
    if (!anyFree) return 0;

    // 2, 3. Under the lock: a free slot and a split-point token make the thread an owner, and an
    // owner gives its search token back.
    QV_PTHREAD(pthread_mutex_lock(&mutex));
    if (!owns(threadId)) {
        for (auto& o : owners) {
            if (o.load(std::memory_order_relaxed) != 0) continue;
            // The non-waiting form, so the table's mutex is never held while waiting for a token.
            const int ret = sema_trywait(splitPoints);
            if (ret == 0) {
                o.store(threadId, std::memory_order_relaxed);
                // The caller must hold a token of `activeThreads` when it comes here; a post
                // without one could push that semaphore past its limit and end the process.
                QV_PTHREAD(sema_post(activeThreads));
            } else if (ret != 1) {
                QV_PTHREAD(ret);
            }
            // Stops at the first free slot whatever the outcome. Going on after a success would
            // put the same thread into the second slot too and use up another split-point token.
            break;
        }
    }
    // 4.
    const int result = owns(threadId) ? 1 : 0;
    QV_PTHREAD(pthread_mutex_unlock(&mutex));
    return result;
}

// Clears the slot only: neither semaphore is touched, so the token that candidate took from
// `splitPoints` is not given back here, nor is one of `activeThreads` taken again.
void SplitManager::close(int threadId) {
    QV_PTHREAD(pthread_mutex_lock(&mutex));
    for (auto& o : owners) {
        if (o.load(std::memory_order_relaxed) == threadId) {
            o.store(0, std::memory_order_relaxed);
            break;
        }
    }
    QV_PTHREAD(pthread_mutex_unlock(&mutex));
}

}  // namespace qv
