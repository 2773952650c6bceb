#include "probe.h"

#include <atomic>

#include "interface.h"

namespace qv {
namespace {

// The counter of each board byte: white P N B R Q are 0-4, black P N B R Q 5-9; kings and the
// empty square have none.
constexpr int pieceCounter[16] = {-1, 9, 8, 7, 6, 5, -1, 0, 1, 2, 3, 4, -1, 0, 0, 0};
constexpr unsigned pieceMask = 0xFBE;  // the codes that count: 1-5 and 7-11
constexpr int kingSlot = 15;

bool isCounted(unsigned code) {
    return code < 16 && ((pieceMask >> code) & 1) != 0;
}

}  // namespace

int dllEGTBProbe(char* board64, int side, int ep64, int* out) {
    // 1. The material. The layer reports no table with more than three pieces of a kind, so the
    // slots of step 3 never run into each other.
    int counters[10] = {};
    for (int i = 0; i < 64; ++i) {
        const unsigned code = static_cast<unsigned char>(board64[i]);
        if (isCounted(code)) ++counters[pieceCounter[code]];
    }

    // 2. The table.
    int table = IDescFindFromCounters(counters);
    if (table == 0) return 0;

    // 3. Square lists: kind k at slots 3k to 3k + 2 in the order of the scan, the king in 15.
    unsigned white[16] = {};
    unsigned black[16] = {};
    int met[10] = {};
    for (unsigned sq = 0; sq < 64; ++sq) {
        const unsigned code = static_cast<unsigned char>(board64[sq]);
        if (code == bKing) {
            black[kingSlot] = sq;
        } else if (code == wKing) {
            white[kingSlot] = sq;
        } else if (isCounted(code)) {
            const int counter = pieceCounter[code];
            if (counter < 5) {
                white[3 * counter + met[counter]++] = sq;
            } else {
                black[3 * (counter - 5) + met[counter]++] = sq;
            }
        }
    }

    // 4. Side to move and colours: a table that holds the material with the colours exchanged is
    // probed from the other side, black's pieces first.
    int sideIndex = side > 0 ? 0 : 1;
    unsigned* first = white;
    unsigned* second = black;
    int invert = 0;
    if (table < 0) {
        table = -table;
        invert = 1;
        sideIndex = 1 - sideIndex;
        first = black;
        second = white;
    }

    // 5. The table's file for that side to move.
    if (!FRegisteredFun(table, sideIndex)) return 0;

    // 6. The index; a1 is never an e.p. square, so 0 means none (127 for the layer).
    const unsigned epSquare = ep64 != 0 ? static_cast<unsigned>(ep64) : 127u;
    const unsigned long long index =
        PfnIndCalcFun(table, sideIndex)(first, second, epSquare, invert);

    // 7. The value.
    const int v = L_TbtProbeTable(table, sideIndex, index);
    if (v == tbNoValue) return 0;

    // 8. The distance: wins count up from 1, losses down from -2, a draw is 0.
    *out = v > 0 ? 32767 - v : v < 0 ? -32768 - v : 0;
    tablebaseHits.fetch_add(1, std::memory_order_relaxed);
    return 1;
}

}  // namespace qv
