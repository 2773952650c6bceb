// quenvar-perft: counts the legal move paths from a position, split by root move, or prints the
// key of a position after a sequence of game moves.
//
//   quenvar-perft '<FEN>' <depth>             one line "<move> <count>" per root move, then
//                                             "nodes <N> time <ms> nps <nodes per second>"
//   quenvar-perft --key '<FEN>' [<move> ...]  plays the moves as game moves, prints "key 0x..."
//
// "startpos" stands for the start position. A refused position or move prints an error line and
// exits with status 1.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "game.h"
#include "perftlib.h"

namespace {

using namespace qv;

int usage() {
    std::fprintf(stderr,
                 "usage: quenvar-perft '<FEN>|startpos' <depth>\n"
                 "       quenvar-perft --key '<FEN>|startpos' [<move> ...]\n");
    return 2;
}

int printKey(const char* fen, int nMoves, char** moves) {
    if (!perftSetUp(fen)) {
        std::puts("error: illegal position");
        return 1;
    }
    for (int i = 0; i < nMoves; ++i) {
        Position scratch;
        perftRoot(scratch);
        const Move m = parseMoveText(scratch, moves[i]);
        if (isEmptyMove(m)) {
            std::printf("error: illegal move %s\n", moves[i]);
            return 1;
        }
        engineMakeMove(0, m, 0);
    }
    std::printf("key 0x%016" PRIX64 "\n", orgPosition.hashKey);
    return 0;
}

int runPerft(const char* fen, const char* depthText) {
    char* end = nullptr;
    const long depth = std::strtol(depthText, &end, 10);
    if (end == depthText || *end != '\0' || depth < 0 || depth > 20) return usage();
    if (!perftSetUp(fen)) {
        std::puts("error: illegal position");
        return 1;
    }
    static Position root;
    perftRoot(root);
    const auto start = std::chrono::steady_clock::now();
    uint64_t nodes = 1;
    if (depth > 0) {
        static PerftSplit splits[maxPseudoLegalMoves];
        const int n = perftDivide(root, static_cast<int>(depth), splits, maxPseudoLegalMoves);
        nodes = 0;
        char text[6];
        for (int i = 0; i < n; ++i) {
            moveText(root, splits[i].move, text);
            std::printf("%s %" PRIu64 "\n", text, splits[i].nodes);
            nodes += splits[i].nodes;
        }
    }
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    const uint64_t nps = us > 0 ? nodes * 1000000 / static_cast<uint64_t>(us) : 0;
    std::printf("nodes %" PRIu64 " time %lld nps %" PRIu64 "\n", nodes,
                static_cast<long long>(us / 1000), nps);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--key") == 0)
        return printKey(argv[2], argc - 3, argv + 3);
    if (argc != 3) return usage();
    return runPerft(argv[1], argv[2]);
}
