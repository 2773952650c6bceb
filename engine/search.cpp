#include "search.h"

namespace qv {

std::atomic<int32_t> inMain{0};

// Link stubs until the search lands.
int Position::minMax(int, int, int alpha, Move*, Move* pv, const Move*) {
    pv[0] = noMove;
    return alpha;
}

void Position::getSecondBest(int, int, int, Move*) {}

void Position::moveIt(int, int&, int&, Move*, Move*, Move, Position&, const Move*) {}

}  // namespace qv
