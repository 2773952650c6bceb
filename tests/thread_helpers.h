// Shared by the thread-layer tests: the thread count, waits on the workers with a deadline that
// only guards against a hang, and a watchdog that ends the process when a scope hangs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "threads.h"

namespace qv {

// The thread count n: the pool is created on the first call and re-counted after it.
inline void useThreads(int n) {
    initializeThreads(n);
    changeNumberOfThreads(n);
}

inline uint64_t jobsDone() {
    uint64_t n = 0;
    for (const ThreadSlot& s : thread) n += s.jobs.load();
    return n;
}

// Spins until cond holds; the deadline only guards against a hang.
inline bool eventually(const std::function<bool()>& cond) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

inline int parkedWorkers() {
    int n = 0;
    for (int i = 1; i <= workerCount(); ++i) n += thread[i].parked.load() ? 1 : 0;
    return n;
}

// Every worker that is not parked has come back to the idle ring.
inline bool allIdle() {
    return eventually([] { return threadQueue.size() == workerCount() - parkedWorkers(); });
}

// Ends the process when a scope does not end in time: a hang is reported, not waited out.
class Watchdog {
public:
    Watchdog(int seconds, std::string what) : what(std::move(what)) {
        guard = std::thread([this, seconds] {
            std::unique_lock<std::mutex> hold(lock);
            if (!wake.wait_for(hold, std::chrono::seconds(seconds), [this] { return done; })) {
                std::fprintf(stderr, "watchdog: %s did not end\n", this->what.c_str());
                std::abort();
            }
        });
    }
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> hold(lock);
            done = true;
        }
        wake.notify_one();
        guard.join();
    }

private:
    std::string what;
    std::mutex lock;
    std::condition_variable wake;
    bool done = false;
    std::thread guard;
};

}  // namespace qv
