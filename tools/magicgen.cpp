// Finds the multipliers of the sliding-piece attack tables and prints them as the C++ tables that
// engine/bitboard.cpp holds. A multiplier serves a square when every subset of the square's
// relevant occupancy lands in the square's block of 2^bits entries and two subsets share an entry
// only when they give the same attack set. Candidates are sparse random numbers from a fixed seed,
// so every run prints the same tables.
//
// Usage: quenvar-magicgen > magics.txt, then paste the two tables into engine/bitboard.cpp.
#include <bit>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr uint64_t kSeed = 0x9E3779B97F4A7C15ull;
uint64_t rngState = kSeed;

// splitmix64: small, fast and fully determined by the seed.
uint64_t nextRandom() {
    uint64_t z = (rngState += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Multipliers with few bits set find a collision-free mapping far sooner.
uint64_t sparseRandom() {
    return nextRandom() & nextRandom() & nextRandom();
}

struct Step {
    int rank, file;
};
constexpr Step kRookSteps[4] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
constexpr Step kBishopSteps[4] = {{-1, -1}, {1, 1}, {-1, 1}, {1, -1}};

bool inside(int rank, int file) {
    return rank >= 0 && rank < 8 && file >= 0 && file < 8;
}

// The relevant occupancy: every ray square except the last one before the edge, whose
// occupancy cannot change the attack set.
uint64_t relevantMask(int sq, const Step (&steps)[4]) {
    uint64_t mask = 0;
    for (const Step& s : steps) {
        int r = sq / 8 + s.rank, f = sq % 8 + s.file;
        while (inside(r + s.rank, f + s.file)) {
            mask |= 1ull << (8 * r + f);
            r += s.rank;
            f += s.file;
        }
    }
    return mask;
}

uint64_t slowAttacks(int sq, const Step (&steps)[4], uint64_t occupancy) {
    uint64_t attacks = 0;
    for (const Step& s : steps) {
        for (int r = sq / 8 + s.rank, f = sq % 8 + s.file; inside(r, f); r += s.rank, f += s.file) {
            uint64_t bit = 1ull << (8 * r + f);
            attacks |= bit;
            if (occupancy & bit) break;
        }
    }
    return attacks;
}

uint64_t findMagic(int sq, const Step (&steps)[4]) {
    const uint64_t mask = relevantMask(sq, steps);
    const int bits = std::popcount(mask);
    std::vector<uint64_t> occupancies, attacks;
    uint64_t subset = 0;
    do {  // every subset of the mask, by carry-rippler
        occupancies.push_back(subset);
        attacks.push_back(slowAttacks(sq, steps, subset));
        subset = (subset - mask) & mask;
    } while (subset != 0);

    std::vector<uint64_t> entry(size_t{1} << bits);
    std::vector<uint32_t> stamp(entry.size(), 0);
    for (uint32_t attempt = 1;; ++attempt) {
        const uint64_t magic = sparseRandom();
        if (std::popcount((mask * magic) >> 56) < 6) continue;  // too few index bits
        bool good = true;
        for (size_t i = 0; i < occupancies.size() && good; ++i) {
            const size_t index = (occupancies[i] * magic) >> (64 - bits);
            if (stamp[index] != attempt) {
                stamp[index] = attempt;
                entry[index] = attacks[i];
            } else if (entry[index] != attacks[i]) {
                good = false;
            }
        }
        if (good) return magic;
    }
}

void printTable(const char* name, const Step (&steps)[4]) {
    std::printf("constexpr uint64_t %s[64] = {\n", name);
    for (int sq = 0; sq < 64; ++sq) {
        std::printf("%s0x%016" PRIX64 "%s", sq % 4 == 0 ? "    " : " ", findMagic(sq, steps),
                    sq == 63 ? "};\n" : (sq % 4 == 3 ? ",\n" : ","));
    }
}

}  // namespace

int main() {
    std::printf("// Printed by quenvar-magicgen (seed 0x%016" PRIX64 ").\n", kSeed);
    printTable("rookMagic", kRookSteps);
    printTable("bishopMagic", kBishopSteps);
    return 0;
}
