// The alarm timer: the engine's time-out requests arm the process's one-shot real-time timer,
// and its signal calls the engine's time-out operation.
#include "uci.h"

#include <cerrno>
#include <csignal>
#include <sys/time.h>

namespace qv {

std::atomic<uint32_t> alarmArms{0};
static_assert(std::atomic<uint32_t>::is_always_lock_free);

void installAlarmHandler() {
    struct sigaction action = {};
    action.sa_handler = timerProc;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGALRM, &action, nullptr);
}

// Runs on whatever thread the signal interrupts: the time-out operation touches only lock-free
// control words and the timer.
void timerProc(int) {
    const int savedErrno = errno;
    if (toEngine.engineTimeout) toEngine.engineTimeout();
    errno = savedErrno;
}

int uciTimeoutHandler(long t) {
    // The magnitude, computed unsigned so that the most negative value does not overflow.
    const unsigned long magnitude =
        t < 0 ? 0UL - static_cast<unsigned long>(t) : static_cast<unsigned long>(t);
    if (t > 0) alarmArms.fetch_add(1, std::memory_order_relaxed);
    itimerval timer = {};
    timer.it_value.tv_sec = static_cast<time_t>(magnitude / 1000000);
    timer.it_value.tv_usec = static_cast<suseconds_t>(magnitude % 1000000);
    return setitimer(ITIMER_REAL, &timer, nullptr);
}

}  // namespace qv
