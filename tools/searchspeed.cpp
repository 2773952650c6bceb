// quenvar-searchspeed: searches fixed positions to a fixed depth on one thread, with a cleared
// table before each, and prints the nodes and nodes per second of each and of all.
//
//   quenvar-searchspeed [depth] ['<FEN>' ...]     default: depth 10, four middlegame positions
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "game.h"
#include "hash.h"
#include "perftlib.h"
#include "searchroot.h"

namespace {

using namespace qv;

const char* const kPositions[] = {
    "r1bqkb1r/pp3ppp/2n1pn2/2pp4/3P4/2PBPN2/PP3PPP/RNBQK2R w KQkq - 0 6",
    "r2q1rk1/pp2bppp/2n1pn2/3p4/3P4/2NBPN2/PP3PPP/R2Q1RK1 w - - 4 10",
    "r1bq1rk1/ppp1bppp/2n2n2/3pp3/4P3/2NP1N2/PPP1BPPP/R1BQ1RK1 w - - 0 7",
    "2rq1rk1/pb1nbppp/1p2pn2/2pp4/2PP4/1PN1PN2/PB2BPPP/2RQ1RK1 w - - 0 11",
};

}  // namespace

int main(int argc, char** argv) {
    const int depth = argc > 1 ? std::atoi(argv[1]) : 10;
    const char* const* fens = argc > 2 ? argv + 2 : kPositions;
    const int n = argc > 2 ? argc - 2 : static_cast<int>(sizeof kPositions / sizeof *kPositions);
    perftInitEngine();
    hashTab.init(64 << 20);
    uint64_t total = 0;
    double seconds = 0;
    for (int i = 0; i < n; ++i) {
        if (!perftSetUp(fens[i])) {
            std::printf("error: illegal position %s\n", fens[i]);
            return 1;
        }
        hashTab.clear();
        SearchRoot root;
        const auto t0 = std::chrono::steady_clock::now();
        root.start();
        const int score = root.deepen(depth);
        root.end();
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const uint64_t nodes = orgContext.nodes;
        char best[6];
        moveText(orgPosition, root.line[0], best);
        std::printf("%d: depth %d score %d best %s nodes %" PRIu64 " time %.3f s nps %.0f\n", i + 1,
                    depth, score, best, nodes, s, s > 0 ? nodes / s : 0.0);
        total += nodes;
        seconds += s;
    }
    std::printf("total nodes %" PRIu64 " time %.3f s nps %.0f\n", total, seconds,
                seconds > 0 ? total / seconds : 0.0);
    return 0;
}
