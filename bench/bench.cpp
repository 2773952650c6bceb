// The bench: a fixed set of positions searched to a fixed depth through the engine interface, as
// the front end drives it (the table cleared before each position, a fixed-depth time control,
// the node count from the node callback). With one thread the node total is a signature of the
// search: it changes only when the search's behaviour changes.
//
//   quenvar-bench [--depth D] [--threads N] [--hash MB]
//   quenvar-bench --expect FILE    compare with the signature in FILE (exit 77 when FILE is
//                                  missing)
//   quenvar-bench --record FILE    write the signature at the given depth into FILE
//
// A signature is taken with one thread and the default table; other values are refused.
//
// A signature file holds one line: "depth D nodes N".
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine.h"
#include "perftlib.h"

namespace {

using namespace qv;

// Openings, middlegames and endgames, each with moves for the side to move.
const char* const kPositions[] = {
    // Openings.
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r1bqkbnr/1ppp1ppp/p1n5/1B2p3/4P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 0 4",
    "rnbqkb1r/1p2pppp/p2p1n2/8/3NP3/2N5/PPP2PPP/R1BQKB1R w KQkq - 0 6",
    "rnbqk2r/ppp1bppp/4pn2/3p2B1/2PP4/2N5/PP2PPPP/R2QKBNR w KQkq - 2 5",
    "rnbq1rk1/ppp1ppbp/3p1np1/8/2PPP3/2N2N2/PP3PPP/R1BQKB1R w KQ - 1 6",
    "rnbqk1nr/ppp2ppp/4p3/3p4/1b1PP3/2N5/PPP2PPP/R1BQKBNR w KQkq - 2 4",
    "rn1qkbnr/pp2pppp/2p5/3pPb2/3P4/8/PPP2PPP/RNBQKBNR w KQkq - 1 4",
    "rnbqkb1r/ppp2ppp/8/3np3/8/2N3P1/PP1PPP1P/R1BQKBNR w KQkq - 0 5",
    // Middlegames.
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "r1bq1rk1/pp1nbppp/2p1pn2/3p4/2PP4/5NP1/PPQNPPBP/R1B2RK1 w - - 0 9",
    "r1b2rk1/2qnbppp/p2ppn2/1p4B1/3NPP2/2N2Q2/PPP3PP/2KR1B1R w - - 0 11",
    "r1bqr1k1/pp3ppp/2nb1n2/3p4/3P4/2NBBN2/PP3PPP/R2Q1RK1 w - - 0 11",
    "2r2rk1/pb1nqppp/1p2p3/2b5/2P1N3/P3PN2/1BQ2PPP/3R1RK1 w - - 0 17",
    "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
    "3r2k1/p4ppp/1p2p3/8/2qPQ3/P7/5PPP/2R3K1 w - - 0 25",
    "r2q1rk1/ppp2ppp/2n1bn2/2b1p3/4P3/2NP1N2/PPPBBPPP/R2QK2R b KQ - 4 7",
    "r1b1k2r/ppppnppp/2n2q2/2b5/3NP3/2P1B3/PP3PPP/RN1QKB1R w KQkq - 1 7",
    "6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1",
    // Endgames.
    "1K1k4/1P6/8/8/8/8/r7/2R5 w - - 0 1",
    "4k3/8/8/3PK3/8/8/8/r6R b - - 0 1",
    "8/8/8/4k3/8/8/4P3/4K3 w - - 0 1",
    "8/5k2/8/p7/8/8/6PK/8 w - - 0 1",
    "8/5pk1/4n1p1/3B4/8/6P1/5PKP/8 w - - 0 40",
    "8/6pk/8/8/3Q4/8/5qPP/7K w - - 0 50",
    "8/pp3pkp/6p1/8/8/1P3PP1/P4K1P/2r2R2 w - - 0 30",
    "8/8/3k4/1p6/1P6/2K5/4B3/8 w - - 0 1",
    "8/4k3/3n1p2/1p2p1p1/1P2P1P1/3N1P2/4K3/8 w - - 0 1",
    "8/5k2/4p3/3pPp2/3P1P2/2BK4/8/6b1 w - - 0 1",
    "8/8/8/3k4/8/8/2r5/K3Q3 w - - 0 1",
    "8/P7/8/8/8/8/p7/k6K w - - 0 1",
    "8/8/4k3/8/2p5/2P5/3K4/8 b - - 0 1",
};

constexpr int kDefaultDepth = 8;
constexpr int kDefaultHashMB = 16;
constexpr int kSkipped = 77;  // CTest's skip code

// What the callbacks report for the position being searched.
Move bestMove = noMove;
long long nodeCount = 0;

void onMainLine(int pvIndex, int, int, long, int, Move* line, int) {
    if (pvIndex == 0) bestMove = line[0];
}
void onNodes(long long nodes) {
    nodeCount = nodes;
}
int noTablebases(char*, int, int, int*) {
    return 0;
}
// The front end installs its progress routine after EngineInit, and the search makes its
// abort test on entering a node only where it calls that routine: without one, the workers of a
// split node would not drop a move whose bounds have changed. The bench's routine prints nothing.
void noProgressLines() {}

// The UCI text of m in the game position: e2e4, e7e8q, a2a1n.
void moveText(Move m, char out[6]) {
    if (isEmptyMove(m))
        std::strcpy(out, "0000");
    else
        moveText(orgPosition, m, out);
}

// The worker threads may still run: flush and leave without static destructors.
[[noreturn]] void finish(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

struct Options {
    int depth = kDefaultDepth;
    int threads = 1;
    long hashMB = kDefaultHashMB;
    const char* expect = nullptr;
    const char* record = nullptr;
};

void usage() {
    std::fprintf(stderr,
                 "usage: quenvar-bench [--depth D] [--threads N] [--hash MB]\n"
                 "       quenvar-bench --expect FILE\n"
                 "       quenvar-bench [--depth D] --record FILE\n");
}

bool readNumber(const char* text, long lo, long hi, long& out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) return false;
    out = v;
    return true;
}

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (i + 1 >= argc) return false;
        const char* v = argv[++i];
        long n = 0;
        if (std::strcmp(a, "--depth") == 0 && readNumber(v, 1, 60, n)) {
            o.depth = static_cast<int>(n);
        } else if (std::strcmp(a, "--threads") == 0 && readNumber(v, 1, 1024, n)) {
            o.threads = static_cast<int>(n);
        } else if (std::strcmp(a, "--hash") == 0 && readNumber(v, 1, 1 << 20, n)) {
            o.hashMB = n;
        } else if (std::strcmp(a, "--expect") == 0) {
            o.expect = v;
        } else if (std::strcmp(a, "--record") == 0) {
            o.record = v;
        } else {
            return false;
        }
    }
    return true;
}

// Reads "depth D nodes N"; returns 1 when read, 0 when the file is missing, -1 when unreadable.
int readSignature(const char* path, int& depth, unsigned long long& nodes) {
    FILE* f = std::fopen(path, "r");
    if (!f) return 0;
    const int n = std::fscanf(f, " depth %d nodes %llu", &depth, &nodes);
    std::fclose(f);
    return n == 2 && depth >= 1 && depth <= 60 ? 1 : -1;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o) || (o.expect && o.record)) {
        usage();
        finish(2);
    }
    unsigned long long expected = 0;
    if (o.expect) {
        const int r = readSignature(o.expect, o.depth, expected);
        if (r == 0) {
            std::printf("no signature file %s: skipped\n", o.expect);
            finish(kSkipped);
        }
        if (r < 0) {
            std::fprintf(stderr, "%s: not a signature (\"depth D nodes N\")\n", o.expect);
            finish(1);
        }
    }
    // The table size moves the count at greater depths: a signature holds for one size only.
    if ((o.expect || o.record) && (o.threads != 1 || o.hashMB != kDefaultHashMB)) {
        std::fprintf(stderr, "a signature is taken with one thread and the default table (%d MB)\n",
                     kDefaultHashMB);
        finish(2);
    }

    EngineCallbacks callbacks = {};
    callbacks.mainLineHandler = onMainLine;
    callbacks.nodeHandler = onNodes;
    callbacks.egtbProbe = noTablebases;
    EngineOperations ops = {};
    EngineInit(&callbacks, &ops);
    intervalRoutine = noProgressLines;
    if (ops.engineOpen(static_cast<unsigned long>(o.hashMB) << 20, 0) <= 0) {
        std::fprintf(stderr, "no transposition table of %ld MB\n", o.hashMB);
        finish(1);
    }
    UCIEngineParms parms;
    ops.getDefaultEngineParameters(&parms);
    parms.threads = o.threads;
    ops.setEngineParameters(&parms);

    unsigned long long total = 0;
    int64_t totalMs = 0;
    int index = 0;
    for (const char* fen : kPositions) {
        ++index;
        char text[gcFenSize];
        std::snprintf(text, sizeof text, "%s", fen);
        ops.clearHash();
        if (ops.setupPosition(text) != 0) {
            std::fprintf(stderr, "position %d refused: %s\n", index, fen);
            finish(1);
        }
        ops.setTimeControls(tmDepth, o.depth, 0, 0, 0);
        bestMove = noMove;
        nodeCount = 0;
        ops.engineStart();
        const int64_t start = monotonicMillis();
        ops.engineCompute(1, 0);
        const int64_t ms = monotonicMillis() - start;
        char move[6];
        moveText(bestMove, move);
        std::printf("%2d %-5s nodes %12lld time %6" PRId64 "\n", index, move, nodeCount, ms);
        total += static_cast<unsigned long long>(nodeCount);
        totalMs += ms;
    }
    const unsigned long long nps =
        total * 1000 / static_cast<unsigned long long>(totalMs ? totalMs : 1);
    std::printf("nodes %llu time %" PRId64 " nps %llu\n", total, totalMs, nps);
    std::fflush(stdout);

    if (o.record) {
        FILE* f = std::fopen(o.record, "w");
        if (!f || std::fprintf(f, "depth %d nodes %llu\n", o.depth, total) < 0 ||
            std::fclose(f) != 0) {
            std::fprintf(stderr, "%s: cannot write the signature\n", o.record);
            finish(1);
        }
    }
    if (o.expect && total != expected) {
        std::printf("signature mismatch at depth %d: %llu nodes, %llu expected\n", o.depth, total,
                    expected);
        finish(1);
    }
    finish(0);
}
