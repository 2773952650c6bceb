#include "keys.h"

#include <cstring>

#include "bitboard.h"
#include "board.h"
#include "game.h"
#include "hash.h"
#include "position.h"

namespace qv {

namespace {

uint64_t holdrand = 0;

// Five draws shifted together; the first keeps its low 4 bits in key bits 60 to 63.
uint64_t drawKey() {
    uint64_t k = 0;
    for (int i = 0; i < 5; ++i) k = (k << 15) | static_cast<uint64_t>(rand());
    return k;
}

}  // namespace

uint64_t hashSpace[hashSpaceSize];
uint64_t colorHash;
uint64_t enPassantHash[120];
int64_t hashKB;

void srand(unsigned seed) {
    holdrand = seed;
}

int rand() {
    holdrand = holdrand * 214013u + 2531011u;
    return static_cast<int>((holdrand >> 16) & 0x7FFF);
}

void generateKeys() {
    std::memset(hashSpace, 0, sizeof hashSpace);
    std::memset(enPassantHash, 0, sizeof enPassantHash);
    holdrand = 0;
    // The template chain is the draw order.
    for (PieceDesc* d = pieceTemplates[0]; d != nullptr; d = d->next) {
        d->keys = pieceKeys(d->index);
        for (int sq = 0; sq < 128; ++sq)
            if (onBoard(sq)) d->keys[sq] = drawKey();
    }
    colorHash = drawKey();
    for (int sq = 0; sq < 128; ++sq)
        if (onBoard(sq)) enPassantHash[sq] = drawKey();
}

long initEngine(unsigned long hashBytes, int) {
    generateKeys();
    std::memset(emptyPosVal, 0, sizeof emptyPosVal);
    hashKB = static_cast<int64_t>(hashBytes >> 10);
    const long obtained = static_cast<long>(hashTab.init(static_cast<int64_t>(hashBytes)));
    initBitBoards();
    orgContext.init();
    orgPosition.pg = &orgContext;
    // Until the first set-up the game is the start position: a refused first set-up, or a move
    // or search asked for before any, must find a whole board, never one of null entries.
    if (orgContext.at(0) == nullptr) {
        setupPosition(nullptr);
        orgPosition.setup(gc, 0);
    }
    return obtained;
}

void closeEngine() {
    hashTab.close();
}

}  // namespace qv
