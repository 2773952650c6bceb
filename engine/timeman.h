// Iterative deepening and time management: the driver Position::computerMove and its state.
#pragma once

#include <cstdint>

namespace qv {

// Depth of the iteration being searched; the root move search and the main node read it.
extern int32_t actualMoves;
// Root score of the last completed iteration (-9999 at the start of a search).
extern int32_t lastLevelScore;

}  // namespace qv
