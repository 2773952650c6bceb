// The tablebase layer, and the probe glue over it, against the Gaviota 3-piece tables installed
// on the machine. The oracles are chess facts: mates in one, positions that are mate or stalemate
// now, the longest mates of KQK (10 moves) and KRK (16 moves), and the symmetry of a position and
// its colour-exchanged mirror image.
#include "tablebases.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine.h"
#include "gaviota_tables.h"
#include "probe.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

using test::gaviotaTables;

// Squares a1 = 0 ... h8 = 63.
enum : int { a1 = 0, b1, c1, d1, e1, f1, g1, h1, a2 = 8, b2, c2, h2 = 15, b3 = 17 };
enum : int { f5 = 37, b6 = 41, h6 = 47, a7 = 48, c7 = 50, h7 = 55, a8, b8, c8, d8, e8, f8, g8, h8 };

struct Piece {
    int sq, type;
};
using Board = std::array<char, 64>;

Board makeBoard(std::initializer_list<Piece> pieces) {
    Board b;
    b.fill(Empty);
    for (const Piece& p : pieces) b[p.sq] = static_cast<char>(p.type);
    return b;
}

// The board with the colours exchanged and the ranks mirrored: the same position for the other
// side.
Board mirror(const Board& b) {
    Board m;
    for (int sq = 0; sq < 64; ++sq) m[sq ^ 56] = b[sq] == Empty ? Empty : 12 - b[sq];
    return m;
}

constexpr int kUntouched = 0x7357;

// The glue's answer: 1 and the distance, or 0 and the output untouched.
std::pair<int, int> probe(Board b, int side, int ep64 = 0) {
    int out = kUntouched;
    const int r = dllEGTBProbe(b.data(), side, ep64, &out);
    return {r, out};
}

// The layer's value for a position given in the table's own colours, asked as the glue would.
int layerValue(const Board& b, int sideIndex) {
    int counters[10] = {};
    unsigned lists[2][16] = {};
    int met[10] = {};
    for (int sq = 0; sq < 64; ++sq) {
        const int c = b[sq];
        if (c == wKing) lists[0][15] = sq;
        if (c == bKing) lists[1][15] = sq;
        if (c >= wPawn && c <= wQueen) {
            const int k = c - wPawn;
            lists[0][3 * k + met[k]++] = sq;
            ++counters[k];
        }
        if (c >= bQueen && c <= bPawn) {
            const int k = bPawn - c;
            lists[1][3 * k + met[5 + k]++] = sq;
            ++counters[5 + k];
        }
    }
    const int table = IDescFindFromCounters(counters);
    EXPECT_GT(table, 0);
    if (table <= 0) return tbNoValue;
    const TbIndexFunction index = PfnIndCalcFun(table, sideIndex);
    EXPECT_NE(index, nullptr);
    if (!index) return tbNoValue;
    return L_TbtProbeTable(table, sideIndex, index(lists[0], lists[1], 127, 0));
}

// Runs f with the process's standard output going to a file; returns what was written there.
std::string captureStdout(const std::function<void()>& f) {
    char name[] = "/tmp/quenvar-stdout-XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    dup2(fd, STDOUT_FILENO);
    f();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(fd);
    std::ifstream in(name, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(name);
    return text;
}

// A folder of its own under the temporary directory, removed with the object.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "quenvar-tb-XXXXXX").string();
        if (mkdtemp(pattern.data())) path_ = pattern;
        EXPECT_FALSE(path_.empty());
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void copy(const std::string& from, const std::string& name) const {
        fs::copy_file(from + "/" + name, file(name), fs::copy_options::overwrite_existing);
    }

private:
    std::string path_;
};

const Board kQueenMateInOne = makeBoard({{b6, wKing}, {h7, wQueen}, {a8, bKing}});

class Tablebases : public ::testing::Test {
protected:
    void SetUp() override { QV_NEEDS_GAVIOTA(QUENVAR_GAVIOTA_TABLES); }
    void TearDown() override { IInitializeTb(""); }
};

// --- Values and distances ---

struct Known {
    const char* name;
    Board board;   // in the table's own colours
    int side;      // 1 white to move, -1 black
    int value;     // of the layer
    int distance;  // of the glue
};

const Known kKnown[] = {
    {"KQK Qh7: white mates in one", kQueenMateInOne, 1, 32766, 1},
    {"KQK Qh7: black is mated after two plies", kQueenMateInOne, -1, -32765, -3},
    {"KQK Qa7: black is mated now", makeBoard({{b6, wKing}, {a7, wQueen}, {a8, bKing}}), -1, -32766,
     -2},
    {"KRK Rh1: white mates in one", makeBoard({{b6, wKing}, {h1, wRook}, {a8, bKing}}), 1, 32766,
     1},
    {"KRK Rh8: black is mated now", makeBoard({{b6, wKing}, {h8, wRook}, {a8, bKing}}), -1, -32766,
     -2},
    {"KPK c7: white promotes with mate", makeBoard({{b6, wKing}, {c7, wPawn}, {a8, bKing}}), 1,
     32766, 1},
    {"KPK c7: black to move is stalemated", makeBoard({{b6, wKing}, {c7, wPawn}, {a8, bKing}}), -1,
     0, 0},
    {"KBK: a draw", makeBoard({{e1, wKing}, {c1, wBishop}, {e8, bKing}}), 1, 0, 0},
    {"KNK: a draw", makeBoard({{e1, wKing}, {b1, wKnight}, {e8, bKing}}), -1, 0, 0},
};

TEST_F(Tablebases, KnownResultsAndDistances) {
    ASSERT_EQ(IInitializeTb(gaviotaTables(4).c_str()), 3);
    for (const Known& k : kKnown) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(layerValue(k.board, k.side > 0 ? 0 : 1), k.value);
        const int64_t hits = tablebaseHits.load();
        EXPECT_EQ(probe(k.board, k.side), std::make_pair(1, k.distance));
        EXPECT_EQ(tablebaseHits.load(), hits + 1);
        // The same position with the colours exchanged is found swapped and gives the same.
        EXPECT_EQ(probe(mirror(k.board), -k.side), std::make_pair(1, k.distance)) << "mirrored";
    }
}

// Whether a white piece of the given type on from attacks target, with one other piece on block.
bool attacks(int type, int from, int target, int block) {
    const int df = target % 8 - from % 8, dr = target / 8 - from / 8;
    if (type == wPawn) return dr == 1 && (df == 1 || df == -1);
    const bool straight = df == 0 || dr == 0;
    const bool diagonal = df == dr || df == -dr;
    if (from == target || !((type == wQueen && (straight || diagonal)) ||
                            (type == wRook && straight) || (type == wBishop && diagonal))) {
        return false;
    }
    const int delta = 8 * ((dr > 0) - (dr < 0)) + ((df > 0) - (df < 0));
    for (int sq = from + delta; sq != target; sq += delta) {
        if (sq == block) return false;
    }
    return true;
}

// A king and one white piece against a king: kings apart, pawns off the first and last ranks,
// and with White to move the black king not in check.
bool legal(int wk, int type, int x, int bk, int side) {
    const int df = wk % 8 - bk % 8, dr = wk / 8 - bk / 8;
    if (df >= -1 && df <= 1 && dr >= -1 && dr <= 1) return false;
    if (type == wPawn && (x < 8 || x >= 56)) return false;
    return side < 0 || !attacks(type, x, bk, wk);
}

// Every KQK, KRK and KPK placement, each side to move: exactly the legal positions have a value,
// the glue gives the same answer for a position and its colour-exchanged mirror image (the KPK
// mirror needs the table's ranks turned over), and the longest wins are the known 10 and 16 moves.
TEST_F(Tablebases, WholeTablesAreSymmetricAndHaveTheKnownLongestMates) {
    ASSERT_EQ(IInitializeTb(gaviotaTables(4).c_str()), 3);
    const struct {
        int piece;
        int longestWin;  // in moves; 0: not checked
    } kTables[] = {{wQueen, 10}, {wRook, 16}, {wPawn, 0}};
    for (const auto& t : kTables) {
        SCOPED_TRACE(t.piece);
        int longest = 0;
        for (int wk = 0; wk < 64; ++wk) {
            for (int x = 0; x < 64; ++x) {
                for (int bk = 0; bk < 64; ++bk) {
                    if (x == wk || bk == wk || bk == x) continue;
                    const Board b = makeBoard({{wk, wKing}, {x, t.piece}, {bk, bKing}});
                    for (int side : {1, -1}) {
                        const auto got = probe(b, side);
                        ASSERT_EQ(got.first, legal(wk, t.piece, x, bk, side) ? 1 : 0)
                            << wk << " " << x << " " << bk << " " << side;
                        ASSERT_EQ(probe(mirror(b), -side), got) << wk << " " << x << " " << bk;
                        if (got.first && got.second > longest) longest = got.second;
                    }
                }
            }
        }
        if (t.longestWin) {
            EXPECT_EQ(longest, t.longestWin);
        }
    }
}

TEST_F(Tablebases, IllegalPositionsHaveNoValue) {
    ASSERT_EQ(IInitializeTb(gaviotaTables(4).c_str()), 3);
    const struct {
        const char* name;
        Board board;
        int side;
    } kIllegal[] = {
        {"the side not to move is in check", makeBoard({{b6, wKing}, {a7, wQueen}, {a8, bKing}}),
         1},
        {"kings side by side", makeBoard({{a1, wKing}, {h7, wQueen}, {b2, bKing}}), -1},
        {"a pawn on the last rank", makeBoard({{a1, wKing}, {d8, wPawn}, {f5, bKing}}), 1},
        {"a pawn on the first rank", makeBoard({{a1, wKing}, {d1, wPawn}, {f5, bKing}}), -1},
    };
    for (const auto& c : kIllegal) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(layerValue(c.board, c.side > 0 ? 0 : 1), tbNoValue);
        const int64_t hits = tablebaseHits.load();
        EXPECT_EQ(probe(c.board, c.side), std::make_pair(0, kUntouched));
        EXPECT_EQ(tablebaseHits.load(), hits);
    }

    // Lists the glue cannot make: two pieces on one square, a square off the board.
    int counters[10] = {0, 0, 0, 0, 1};
    const int table = IDescFindFromCounters(counters);
    ASSERT_GT(table, 0);
    const TbIndexFunction index = PfnIndCalcFun(table, 0);
    for (unsigned queen : {unsigned(b6), 64u, 200u}) {
        unsigned white[16] = {};
        unsigned black[16] = {};
        white[12] = queen;
        white[15] = b6;
        black[15] = a8;
        EXPECT_EQ(L_TbtProbeTable(table, 0, index(white, black, 127, 0)), tbNoValue) << queen;
    }
}

// --- Tables and their numbers ---

TEST_F(Tablebases, MaterialsFoundAsTheyStandOrSwapped) {
    ASSERT_EQ(IInitializeTb(gaviotaTables(4).c_str()), 3);
    int kqk[10] = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
    int kkq[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const int table = IDescFindFromCounters(kqk);
    EXPECT_GT(table, 0);
    EXPECT_EQ(IDescFindFromCounters(kkq), -table);
    EXPECT_EQ(FRegisteredFun(table, 0), 1);
    EXPECT_EQ(FRegisteredFun(table, 1), 1);
    EXPECT_NE(PfnIndCalcFun(table, 1), nullptr);

    // Each installed material has a table of its own.
    std::vector<int> numbers;
    for (int kind = 0; kind < 5; ++kind) {
        int counters[10] = {};
        counters[kind] = 1;
        numbers.push_back(IDescFindFromCounters(counters));
        EXPECT_GT(numbers.back(), 0) << kind;
    }
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end());

    // Absent: KRKR and KQKQ (not installed), bare kings, and four of a kind, which no table may
    // report (the glue has three slots a kind).
    const std::array<int, 10> kAbsent[] = {{0, 0, 0, 1, 0, 0, 0, 0, 1, 0},
                                           {0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
                                           {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                           {0, 0, 0, 0, 4, 0, 0, 0, 0, 0}};
    for (std::array<int, 10> c : kAbsent) EXPECT_EQ(IDescFindFromCounters(c.data()), 0);
    EXPECT_EQ(probe(makeBoard({{a1, wKing}, {b1, wRook}, {h8, bKing}, {h7, bRook}}), 1),
              std::make_pair(0, kUntouched));

    for (int bad : {0, -table, 1000}) {
        EXPECT_EQ(FRegisteredFun(bad, 0), 0) << bad;
        EXPECT_EQ(PfnIndCalcFun(bad, 0), nullptr) << bad;
        EXPECT_EQ(L_TbtProbeTable(bad, 0, 0), tbNoValue) << bad;
    }
    EXPECT_EQ(FRegisteredFun(table, 2), 0);
}

// The index function reads the slots of its table's material and nothing else, and lists handed
// over with the colours exchanged pack as the mirror image, e.p. square included.
TEST_F(Tablebases, IndexOfTheMaterialsSlots) {
    ASSERT_EQ(IInitializeTb(gaviotaTables(4).c_str()), 3);
    int counters[10] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const int table = IDescFindFromCounters(counters);
    ASSERT_GT(table, 0);
    const TbIndexFunction index = PfnIndCalcFun(table, 0);
    unsigned white[16] = {}, black[16] = {};
    unsigned noisyWhite[16], noisyBlack[16];
    for (int i = 0; i < 16; ++i) noisyWhite[i] = noisyBlack[i] = 0xDEAD0000u + i;
    white[0] = noisyWhite[0] = c7;
    white[15] = noisyWhite[15] = b6;
    black[15] = noisyBlack[15] = a8;
    const unsigned long long clean = index(white, black, 127, 0);
    EXPECT_EQ(index(noisyWhite, noisyBlack, 127, 0), clean);
    EXPECT_EQ(L_TbtProbeTable(table, 0, clean), 32766);

    unsigned mirrored[2][16] = {};
    mirrored[0][0] = c7 ^ 56;
    mirrored[0][15] = b6 ^ 56;
    mirrored[1][15] = a8 ^ 56;
    for (unsigned ep : {127u, unsigned(b3), unsigned(h6)}) {
        EXPECT_EQ(index(mirrored[0], mirrored[1], ep == 127 ? ep : ep ^ 56, 1),
                  index(white, black, ep, 0))
            << ep;
    }
}

// --- Set-up ---

TEST_F(Tablebases, PathListsAndTheLargestPieceCount) {
    const std::string longDir = "/" + std::string(1100, 'x');
    const struct {
        std::string paths;
        int pieces;
    } kCases[] = {
        {gaviotaTables(4), 3},
        {"", 0},
        {"/nonexistent", 0},
        {" /nonexistent ; " + gaviotaTables(4) + " ,:", 3},
        {"/a,/b;/c:" + gaviotaTables(4), 3},
        {gaviotaTables(3), 3},
        {gaviotaTables(1), 0},  // cp1 is never used
        {gaviotaTables(1) + ";" + gaviotaTables(2), 3},
        {longDir, 0},
        {longDir + ":" + gaviotaTables(4), 3},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.paths.substr(0, 120));
        ASSERT_EQ(IInitializeTb(c.paths.c_str()), c.pieces);
        EXPECT_EQ(probe(kQueenMateInOne, 1),
                  c.pieces ? std::make_pair(1, 1) : std::make_pair(0, kUntouched));
    }
    EXPECT_EQ(IInitializeTb(nullptr), 0);
}

// Files of several schemes: the one with the largest tables, then the most tables, is taken.
TEST_F(Tablebases, OneCompressionScheme) {
    const Board rookMate = makeBoard({{b6, wKing}, {h1, wRook}, {a8, bKing}});
    const Board pawnMate = makeBoard({{b6, wKing}, {c7, wPawn}, {a8, bKing}});
    TempDir dir;
    dir.copy(gaviotaTables(2), "kqk.gtb.cp2");
    dir.copy(gaviotaTables(3), "krk.gtb.cp3");
    dir.copy(gaviotaTables(3), "kpk.gtb.cp3");
    ASSERT_EQ(IInitializeTb(dir.path().c_str()), 3);
    EXPECT_EQ(probe(kQueenMateInOne, 1).first, 0);
    EXPECT_EQ(probe(rookMate, 1), std::make_pair(1, 1));
    EXPECT_EQ(probe(pawnMate, 1), std::make_pair(1, 1));
}

// A new set-up replaces the tables of the one before.
TEST_F(Tablebases, ReinitialisationReplacesTheTables) {
    const Board rookMate = makeBoard({{b6, wKing}, {h1, wRook}, {a8, bKing}});
    TempDir empty;
    TempDir rookOnly;
    rookOnly.copy(gaviotaTables(4), "krk.gtb.cp4");
    const std::string output = captureStdout([&] {
        for (int round = 0; round < 3; ++round) {
            ASSERT_EQ(IInitializeTb(gaviotaTables(4).c_str()), 3);
            EXPECT_EQ(probe(kQueenMateInOne, 1), std::make_pair(1, 1));
            ASSERT_EQ(IInitializeTb(empty.path().c_str()), 0);
            EXPECT_EQ(probe(kQueenMateInOne, 1), std::make_pair(0, kUntouched));
            ASSERT_EQ(IInitializeTb(rookOnly.path().c_str()), 3);
            EXPECT_EQ(probe(kQueenMateInOne, 1), std::make_pair(0, kUntouched));
            EXPECT_EQ(probe(rookMate, 1), std::make_pair(1, 1));
            ASSERT_EQ(IInitializeTb(gaviotaTables(3).c_str()), 3);
            EXPECT_EQ(probe(kQueenMateInOne, -1), std::make_pair(1, -3));
        }
    });
    EXPECT_EQ(output, "");
}

TEST_F(Tablebases, CacheSizes) {
    ASSERT_EQ(IInitializeTb(gaviotaTables(4).c_str()), 3);
    std::vector<char> block(8 << 20);
    EXPECT_NE(FTbSetCacheSize(block.data(), block.size()), 0);
    EXPECT_EQ(probe(kQueenMateInOne, -1), std::make_pair(1, -3));
    EXPECT_NE(FTbSetCacheSize(nullptr, 0), 0);
    EXPECT_EQ(probe(kQueenMateInOne, 1), std::make_pair(1, 1));
    EXPECT_NE(FTbSetCacheSize(nullptr, 1 << 20), 0);
}

// --- Damaged files ---

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A damaged KQK file never crashes the program, never writes to standard output and never gives
// a value other than the intact file's; the other tables beside it keep working.
TEST_F(Tablebases, DamagedFilesGiveNoValue) {
    const Board rookMate = makeBoard({{b6, wKing}, {h1, wRook}, {a8, bKing}});
    const std::string intact = readFile(gaviotaTables(4) + "/kqk.gtb.cp4");
    ASSERT_GT(intact.size(), 100u);

    // The truth, from the intact tables, for a sample of KQK positions.
    struct Sample {
        Board board;
        int side;
        std::pair<int, int> answer;
    };
    std::vector<Sample> samples;
    ASSERT_EQ(IInitializeTb(gaviotaTables(4).c_str()), 3);
    for (int i = 0; i < 64 * 64 * 64; i += 97) {
        const int wk = i % 64, q = i / 64 % 64, bk = i / 4096;
        if (wk == q || wk == bk || q == bk) continue;
        const Board b = makeBoard({{wk, wKing}, {q, wQueen}, {bk, bKing}});
        for (int side : {1, -1}) samples.push_back({b, side, probe(b, side)});
    }

    std::string garbage(intact.size(), '\0');
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 7919 % 251);
    // Four header bytes that, set to 0xff, make the library crash at the first probe.
    std::string badHeader = intact;
    for (int i = 32; i < 36; ++i) badHeader[i] = '\xff';
    const struct {
        const char* name;
        std::function<void(const std::string&)> damage;
        bool anyValue;  // whether intact parts may still answer
    } kDamage[] = {
        {"empty", [](const std::string& f) { writeFile(f, ""); }, false},
        {"garbage", [&](const std::string& f) { writeFile(f, garbage); }, false},
        {"bad header", [&](const std::string& f) { writeFile(f, badHeader); }, false},
        {"cut in half",
         [&](const std::string& f) { writeFile(f, intact.substr(0, intact.size() / 2)); }, true},
        {"a folder", [](const std::string& f) { fs::create_directory(f); }, false},
        {"unreadable",
         [&](const std::string& f) {
             writeFile(f, intact);
             chmod(f.c_str(), 0);
         },
         geteuid() == 0},  // root reads it all the same
    };
    for (const auto& d : kDamage) {
        SCOPED_TRACE(d.name);
        TempDir dir;
        for (const char* name : {"kbk.gtb.cp4", "knk.gtb.cp4", "kpk.gtb.cp4", "krk.gtb.cp4"}) {
            dir.copy(gaviotaTables(4), name);
        }
        d.damage(dir.file("kqk.gtb.cp4"));
        const std::string output = captureStdout([&] {
            ASSERT_EQ(IInitializeTb(dir.path().c_str()), 3);
            EXPECT_EQ(probe(rookMate, 1), std::make_pair(1, 1));
            int values = 0;
            for (const Sample& s : samples) {
                const auto got = probe(s.board, s.side);
                if (got.first) {
                    ++values;
                    EXPECT_EQ(got, s.answer);
                }
            }
            if (!d.anyValue) {
                EXPECT_EQ(values, 0);
            }
        });
        EXPECT_EQ(output, "");
    }
}

// Only regular files are offered to the library: a FIFO, a link to /dev/zero and a folder under
// table names, beside the real tables, leave those tables usable and are each named once with
// the reason, as are an empty file and one that gives no value. (The FIFO blocked the library's
// start in the child that tries the tables, and then no table was used at all.)
TEST_F(Tablebases, TableFilesThatAreNoRegularFilesAreNotOffered) {
    TempDir dir;
    dir.copy(gaviotaTables(4), "kqk.gtb.cp4");
    fs::create_symlink("/dev/zero", dir.file("kbk.gtb.cp4"));
    fs::create_directory(dir.file("knk.gtb.cp4"));
    ASSERT_EQ(mkfifo(dir.file("knnk.gtb.cp4").c_str(), 0600), 0);
    writeFile(dir.file("kpk.gtb.cp4"), "");
    std::string garbage(9000, '\0');
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 7919 % 251);
    writeFile(dir.file("krk.gtb.cp4"), garbage);

    const std::string output = captureStdout([&] {
        ASSERT_EQ(IInitializeTb(dir.path().c_str()), 3);
        EXPECT_EQ(probe(kQueenMateInOne, 1), std::make_pair(1, 1));
    });
    EXPECT_EQ(output, "");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {dir.file("kbk.gtb.cp4"), "tablebase left out, not a regular file"},
        {dir.file("knk.gtb.cp4"), "tablebase left out, not a regular file"},
        {dir.file("knnk.gtb.cp4"), "tablebase left out, not a regular file"},
        {dir.file("kpk.gtb.cp4"), "tablebase left out, empty file"},
        {dir.file("krk.gtb.cp4"), "tablebase left out, no value read from it"},
    };
    std::vector<std::pair<std::string, std::string>> got;
    for (const TableLeftOut& t : tablesLeftOut()) got.emplace_back(t.file, t.why);
    EXPECT_EQ(got, expected);
    // The library itself opens none of them.
    EXPECT_EQ(qvTablebaseFopen(dir.file("knnk.gtb.cp4").c_str(), "rb"), nullptr);
    EXPECT_EQ(qvTablebaseFopen(dir.file("kbk.gtb.cp4").c_str(), "rb"), nullptr);
    EXPECT_EQ(qvTablebaseFopen(dir.file("knk.gtb.cp4").c_str(), "rb"), nullptr);
    std::FILE* f = qvTablebaseFopen(dir.file("kqk.gtb.cp4").c_str(), "rb");
    EXPECT_NE(f, nullptr);
    if (f) std::fclose(f);
    // A new set-up forgets them.
    ASSERT_EQ(IInitializeTb(gaviotaTables(4).c_str()), 3);
    EXPECT_TRUE(tablesLeftOut().empty());
}

}  // namespace
}  // namespace qv
