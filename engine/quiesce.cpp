#include "search.h"

namespace qv {

// Link stubs until the low-depth search lands.
int Position::lowMinMax(int, int, int alpha, Move*, Move* pv) {
    pv[0] = noMove;
    return alpha;
}

int Position::interestingMinMax(int, int alpha, Move*, Move* pv) {
    pv[0] = noMove;
    return alpha;
}

}  // namespace qv
