// A search root for the tests and the search-speed program: the start of a search as the
// iterative-deepening driver makes it (root set-up, preparation, a new table generation with the
// game-history marks, the root threat search), then root searches at chosen depths with an empty
// exclusion list, and the end of the search (the marks erased). It leaves out the driver's time
// rules, extra main lines and reports: the driver itself lives in engine/timeman.cpp.
#pragma once

#include <cstdint>

#include "board.h"
#include "position.h"
#include "search.h"

namespace qv {

struct SearchRoot {
    Move killers[2];      // the root's killer record, kept over the iterations
    Move line[pvLength];  // the root line
    Move excluded[1];     // an empty exclusion list: noMove alone
    int score = 0;        // score of the last root search

    // The start of a search on orgPosition, whose game must be set up.
    void start();
    // One root search at depth, as one iteration makes it; returns its score.
    int iterate(int depth);
    // Iterations from `first` up to maxDepth; returns the last score.
    int deepen(int maxDepth, int first = 1);
    // Erases the game-history marks.
    void end();
};

// Plays a move given as UCI text (e2e4, e7e8n) as a game move; false when it is not legal.
bool playGameMove(const char* text);

}  // namespace qv
