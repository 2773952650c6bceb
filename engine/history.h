// History table: one score per piece type and 0x88 destination square, raised by quiet moves that
// cut off and lowered for the quiet moves tried before them; it orders quiet moves.
//
// All search threads update and read it without a lock. Every cell is a plain int32 reached
// through std::atomic_ref: an update is one atomic add, a halving replaces each cell by a
// compare-and-swap, so no add is lost, though it may land before or after a halving. `busy` admits
// one halving at a time; readers may see a table halved in part and take it as advice.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "board.h"

namespace qv {

inline constexpr int historySquares = 120;  // 0x88 squares 0 to 0x77
inline constexpr int historyBound = 30000;  // crossing it halves the table

struct History {
    int32_t value[nPieceTypes][historySquares];  // only on-board squares ever change
    int32_t busy;                                // 1 while a halving runs

    void clear();
    void good(pieceType piece, int square, int depth);
    void bad(pieceType piece, int square, int depth);
    void reduce();
    int read(int piece, int square) const;
};
static_assert(sizeof(History) == (nPieceTypes * historySquares + 1) * sizeof(int32_t));
static_assert(std::is_trivially_copyable_v<History>);
static_assert(std::atomic_ref<int32_t>::is_always_lock_free);

extern History h;

}  // namespace qv
