// The stopwatch: microseconds accumulated over a millisecond time base.
//
// A Clock is used in two ways: accumulating (start and stop around each run, interval for the
// total: the game clocks) or as a lap timer that is never stopped (each start begins a new lap:
// the search clock and the front end's output clock).
//
// The fields are plain so that a Clock stays trivially copyable, and every access goes through
// std::atomic_ref: other threads read a running search clock, and any search thread may restart
// the output clock. A reading taken during a restart may mix old and new values; callers accept
// that one-update error.
//
// The time base is a monotonic millisecond count (a wall-clock jump must never cut a search
// short), so readings move in whole steps of 1000 microseconds. Tests replace `clockMillis`.
#pragma once

#include <cstdint>
#include <type_traits>

namespace qv {

// Milliseconds of the monotonic system clock.
int64_t monotonicMillis();

// The time source of every Clock; monotonicMillis unless a test replaces it.
extern int64_t (*clockMillis)();

struct Clock {
    bool running;
    int64_t startTime;  // microseconds; read only while running
    int64_t elapsed;    // microseconds of the runs that stop has closed

    constexpr Clock() : running(false), startTime(0), elapsed(0) {}

    // The current time in microseconds, a multiple of 1000.
    static int64_t now() { return clockMillis() * 1000; }

    void start();
    void stop();
    void cancel();
    int64_t interval() const;
};
static_assert(std::is_trivially_copyable_v<Clock>);

// The default of the engine's time-out hook: arms nothing.
void oneShot(long soft, long hard);

}  // namespace qv
