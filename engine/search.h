// The search: the main alpha-beta node, the per-move search, the low-depth search and
// quiescence (their code is in search.cpp and quiesce.cpp; the exchange and threat routines they
// use are in exchange.h).
//
// Scores are from the side to move's view; 9999 is the open bound and the child score of an
// illegal or excluded move. Bounds travel fail-high first, as (beta, alpha).
#pragma once

#include <atomic>
#include <cstdint>

#include "board.h"
#include "position.h"

namespace qv {

// A line buffer: the node's move and at most 18 moves of the child's line, noMove ending a
// shorter one.
inline constexpr int pvLength = 19;

// 1 while the root move searched at an iteration of depth 10 or more is the root's hash move;
// written by whichever thread searches the root move.
extern std::atomic<int32_t> inMain;

}  // namespace qv
