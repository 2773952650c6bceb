/*
 * Moves the cell of a piece and square up or down by the squared depth, so deep results outweigh
 * shallow ones. The update that pushes a cell past the bound halves the whole table itself, which
 * keeps the ratios between cells roughly intact.
 */
#include "history.h"

#include <cstring>

#include "check.h"

namespace qv {

History h;

namespace {

std::atomic_ref<int32_t> cell(History& t, int piece, int square) {
    // A square off the board would index another row or run past the table.
    QV_CHECK(piece >= 0 && piece < nPieceTypes);
    QV_CHECK(square >= 0 && square < historySquares && onBoard(square));
    return std::atomic_ref<int32_t>(t.value[piece][square]);
}

}  // namespace

// The fill is not atomic, so no other thread may use the table meanwhile.
void History::clear() {
    std::memset(value, 0, sizeof(value));
    std::atomic_ref<int32_t>(busy).store(0, std::memory_order_relaxed);
}

void History::good(pieceType piece, int square, int depth) {
    int add = depth * depth;
    // fetch_add returns the old value, hence the second add: at depth 10, 29950 becomes 30050 and
    // the halving leaves 15025.
    if (cell(*this, piece, square).fetch_add(add, std::memory_order_relaxed) + add > historyBound)
        reduce();
}

void History::bad(pieceType piece, int square, int depth) {
    int sub = depth * depth;
    if (cell(*this, piece, square).fetch_sub(sub, std::memory_order_relaxed) - sub < -historyBound)
        reduce();
}

void History::reduce() {
    std::atomic_ref<int32_t> gate(busy);
    int32_t idle = 0;
    // A thread that finds a halving running leaves without waiting; its own update is already in
    // the cell.
    if (!gate.compare_exchange_strong(idle, 1, std::memory_order_acquire,
                                      std::memory_order_relaxed))
        return;
    for (int piece = 0; piece < nPieceTypes; ++piece) {
        for (int square = 0; square < historySquares; ++square) {
            if (!onBoard(square)) continue;
            std::atomic_ref<int32_t> c(value[piece][square]);
            int32_t v = c.load(std::memory_order_relaxed);
            // Division truncates toward zero, so both signs shrink alike.
            while (!c.compare_exchange_weak(v, v / 2, std::memory_order_relaxed)) {
            }
        }
    }
    gate.store(0, std::memory_order_release);
}

int History::read(int piece, int square) const {
    return cell(const_cast<History&>(*this), piece, square).load(std::memory_order_relaxed);
}

}  // namespace qv
