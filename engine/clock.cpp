/*
 * Implements a stopwatch that sums closed runs and adds the open one when read, using relaxed
 * atomic access field by field.
 */
#include "clock.h"

#include <atomic>
#include <ctime>

namespace qv {

namespace {

template <class T>
T get(const T& field) {
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}

template <class T>
void put(T& field, T value) {
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

}  // namespace

int64_t monotonicMillis() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t (*clockMillis)() = monotonicMillis;

void Clock::start() {
    put(startTime, now());
    put(running, true);
}

void Clock::stop() {
    // A repeated stop would otherwise add the idle time since the previous one.
    if (!get(running)) return;
    const int64_t t = now();
    put(elapsed, get(elapsed) + (t - get(startTime)));
    put(startTime, t);
    put(running, false);
}

// Drops the open run: with 5000 elapsed and a start at 9000, interval at 12000 gives 8000, after
// cancel 5000.
void Clock::cancel() {
    put(running, false);
}

int64_t Clock::interval() const {
    int64_t total = get(elapsed);
    if (get(running)) total += now() - get(startTime);
    return total;
}

void oneShot(long, long) {}

}  // namespace qv
