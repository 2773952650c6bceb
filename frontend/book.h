// The opening book and learning from the games played out of it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "engine.h"

namespace qv {

struct OpLib {
    std::FILE* file = nullptr;  // the open book, null when none
    int64_t nRecords = 0;

    // (Re)opens the book at path and sets the learning switch; file stays null on failure.
    void initOpenLib(const char* path, int learning);
    // The book move of position, or noMove.
    Move findOpeningMove(Position& position, int unused, int selectivity);
};

inline constexpr int maxLearnMoves = 100;

// The current game's book moves, written to the learning file once the game's outcome shows.
struct ToLearn {
    int32_t side;
    int32_t result;
    int32_t count;
    int32_t engineMoves;
    Move moves[maxLearnMoves];
    uint64_t keys[maxLearnMoves];
};

extern OpLib opLib;
extern ToLearn toLearn;

void initToLearn(ToLearn& record);
void writeToLearn(ToLearn& record);

}  // namespace qv
