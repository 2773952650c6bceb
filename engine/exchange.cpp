#include "exchange.h"

namespace qv {

// Link stubs until the exchange and threat routines land.
int Position::squareMinMax(int, int alpha, Move*) {
    return alpha;
}

void Position::searchThreat(int, int) {}

int Position::verifyThreat(Move) {
    return 1;
}

int threatening(int, PTtype*, uint64_t, int) {
    return noSquare;
}

}  // namespace qv
