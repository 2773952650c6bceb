// The thread layer of the parallel search: the worker pool, split points and the score lock.
#pragma once

#include <cstdint>

#include "board.h"
#include "position.h"

namespace qv {

// Threads that may search at once; before the engine is opened, the processors online.
extern int32_t nProcessors;

// Creates the workers on the first call; later calls re-count as changeNumberOfThreads.
void initializeThreads(int n);
// Sets the number of searching threads; only between searches.
int changeNumberOfThreads(int n);

// Offers move m of node to an idle worker: 1 when one took it, 0 when the caller searches it.
int moveItThread(Position* node, int depth, int& beta, int& alpha, Move* killers, Move* pv, Move m,
                 Position* child);
// Closes the caller's split point and waits for its workers.
void endSplitPoint(Position* node);

// Held around every tablebase probe.
void takeScoreMutex();
void releaseScoreMutex();

}  // namespace qv
