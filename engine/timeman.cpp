#include "timeman.h"

#include "position.h"

namespace qv {

int32_t actualMoves = 0;
int32_t lastLevelScore = -9999;

// Link stub until the driver lands.
void Position::computerMove(int) {}

}  // namespace qv
