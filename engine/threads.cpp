#include "threads.h"

#include <mutex>

namespace qv {

int32_t nProcessors = 1;

namespace {
std::mutex scoreMutex;
}

// Stubs until the parallel search lands: no split, one thread searches everything.
void initializeThreads(int) {}

int changeNumberOfThreads(int) {
    return 0;
}

int moveItThread(Position*, int, int&, int&, Move*, Move*, Move, Position*) {
    return 0;
}

void endSplitPoint(Position*) {}

void takeScoreMutex() {
    scoreMutex.lock();
}

void releaseScoreMutex() {
    scoreMutex.unlock();
}

void Position::splitThread(Position&) {}

}  // namespace qv
