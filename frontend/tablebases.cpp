#include "tablebases.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtb-probe.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "regularfile.h"

namespace qv {
namespace {

constexpr int nKinds = 5;          // pawn, knight, bishop, rook, queen: the glue's slot order
constexpr int maxMen = 3;          // pieces besides the kings in the largest table the library has
constexpr int kingSlot = 15;       // of the glue's square lists
constexpr int fieldBits = 7;       // per square in an index
constexpr unsigned noField = 127;  // an index field for "off the board" or "no e.p. square"
constexpr int maxPlies = 1023;     // far beyond any mate in these tables: a longer one is damage
constexpr unsigned long defaultCacheBytes = 1ul << 20;  // until FTbSetCacheSize says otherwise
constexpr int preflightTimeoutMs = 10000;  // a table read that takes longer counts as broken

// Materials of one to three pieces besides the kings, a material and its colour swap once: the
// most tables one set-up can number.
constexpr int countMaterials() {
    int sums[1024] = {};
    int n = 0;
    for (int code = 0; code < 1024; ++code) {
        int s = 0;
        for (int k = 0; k < nKinds; ++k) s += (code >> 2 * k) & 3;
        if (s <= maxMen) sums[n++] = s;
    }
    int total = 0;
    for (int i = 0; i < n; ++i) {
        for (int j = i; j < n; ++j) {
            if (sums[i] + sums[j] >= 1 && sums[i] + sums[j] <= maxMen) ++total;
        }
    }
    return total;
}
constexpr int maxTables = countMaterials();
static_assert(maxTables == 145);  // 5 of three pieces, 30 of four, 110 of five

// One numbered table: the pieces of its white side [0] and its black side [1], by kind.
struct Table {
    uint8_t count[2][nKinds];
    uint32_t code[2];  // count packed two bits a kind, for comparing materials at once
    int men;           // pieces besides the kings
};

Table tables[maxTables];
int nTables = 0;  // table numbers run from 1 to nTables

const char** libraryPaths = nullptr;  // the directory list the library was last started with
unsigned long cacheBytes = defaultCacheBytes;

uint32_t sideCode(const int* counts) {
    uint32_t code = 0;
    for (int k = 0; k < nKinds; ++k) code |= static_cast<uint32_t>(counts[k]) << 2 * k;
    return code;
}

void setCodes(Table& t) {
    int counts[2][nKinds];
    t.men = 0;
    for (int side = 0; side < 2; ++side) {
        for (int k = 0; k < nKinds; ++k) {
            counts[side][k] = t.count[side][k];
            t.men += t.count[side][k];
        }
        t.code[side] = sideCode(counts[side]);
    }
}

// --- Index ---

struct IndexWriter {
    unsigned long long bits = 0;
    int shift = 0;
    void put(unsigned field) {
        bits |= static_cast<unsigned long long>(field & noField) << shift;
        shift += fieldBits;
    }
};
struct IndexReader {
    unsigned long long bits;
    unsigned get() {
        const unsigned field = static_cast<unsigned>(bits & noField);
        bits >>= fieldBits;
        return field;
    }
};

unsigned long long packIndex(const Table& t, const unsigned* first, const unsigned* second,
                             unsigned epSquare, int invert) {
    const unsigned flip = invert ? 56 : 0;
    IndexWriter index;
    const unsigned* lists[2] = {first, second};
    for (int side = 0; side < 2; ++side) {
        const unsigned* list = lists[side];
        for (int k = 0; k < nKinds; ++k) {
            for (int n = 0; n < t.count[side][k]; ++n) {
                const unsigned sq = list[3 * k + n];
                index.put(sq < 64 ? sq ^ flip : noField);
            }
        }
        const unsigned king = list[kingSlot];
        index.put(king < 64 ? king ^ flip : noField);
    }
    index.put(epSquare < 64 ? epSquare ^ flip : noField);
    return index.bits;
}

template <size_t T>
unsigned long long indexOf(unsigned* first, unsigned* second, unsigned epSquare, int invert) {
    return packIndex(tables[T], first, second, epSquare, invert);
}

template <size_t... T>
constexpr std::array<TbIndexFunction, sizeof...(T)> makeIndexFunctions(std::index_sequence<T...>) {
    return {indexOf<T>...};
}
constexpr std::array<TbIndexFunction, maxTables> indexFunctions =
    makeIndexFunctions(std::make_index_sequence<maxTables>());

// --- Asking the library ---

// A position in the library's terms: per side its pieces, then its king, then the end marks.
struct LibraryPosition {
    unsigned squares[2][maxMen + 2];
    unsigned char pieces[2][maxMen + 2];
    int n[2] = {0, 0};

    void add(int side, unsigned sq, unsigned char piece) {
        squares[side][n[side]] = sq;
        pieces[side][n[side]++] = piece;
    }
    void close() {
        for (int side = 0; side < 2; ++side) {
            squares[side][n[side]] = tb_NOSQUARE;
            pieces[side][n[side]] = tb_NOPIECE;
        }
    }
};

unsigned char libraryPiece(int kind) {
    static constexpr unsigned char pieces[nKinds] = {tb_PAWN, tb_KNIGHT, tb_BISHOP, tb_ROOK,
                                                     tb_QUEEN};
    return pieces[kind];
}

// The library's answer as a value of L_TbtProbeTable. A distance whose parity contradicts the
// result, or one longer than any mate in the tables, can only come from a damaged file.
int probeLibrary(const LibraryPosition& p, int sideIndex, unsigned epSquare) {
    unsigned info = tb_UNKNOWN;
    unsigned plies = 0;
    if (!tb_probe_hard(static_cast<unsigned>(sideIndex), epSquare, tb_NOCASTLE, p.squares[0],
                       p.squares[1], p.pieces[0], p.pieces[1], &info, &plies)) {
        return tbNoValue;
    }
    if (info == tb_DRAW) return 0;
    if (info != tb_WMATE && info != tb_BMATE) return tbNoValue;
    if (plies > maxPlies) return tbNoValue;
    const bool moverWins = (info == tb_WMATE) == (sideIndex == tb_WHITE_TO_MOVE);
    if (moverWins != (plies % 2 == 1)) return tbNoValue;
    const int n = static_cast<int>(plies);
    return moverWins ? 32767 - (n + 1) / 2 : -32766 + n / 2;
}

// --- Finding the files ---

// Parses "k<pieces>k<pieces>.gtb.cp<N>", pieces written with the letters q r b n p.
bool parseTableName(const char* name, Table& t, int& scheme) {
    std::memset(&t, 0, sizeof t);
    if (*name++ != 'k') return false;
    int side = 0;
    for (;; ++name) {
        int kind;
        switch (*name) {
            case 'p':
                kind = 0;
                break;
            case 'n':
                kind = 1;
                break;
            case 'b':
                kind = 2;
                break;
            case 'r':
                kind = 3;
                break;
            case 'q':
                kind = 4;
                break;
            case 'k':
                if (side == 1) return false;
                side = 1;
                continue;
            default:
                kind = -1;
                break;
        }
        if (kind < 0) break;
        if (++t.men > maxMen) return false;
        ++t.count[side][kind];
    }
    if (side != 1 || t.men == 0) return false;
    if (std::strncmp(name, ".gtb.cp", 7) != 0) return false;
    name += 7;
    if (name[0] < '1' || name[0] > '4' || name[1] != '\0') return false;
    scheme = name[0] - '0';
    setCodes(t);
    return true;
}

// The directories of a path list: split on ',', ';' and ':', blanks around each trimmed. A
// directory too long for the library's file names is left out.
std::vector<std::string> splitPaths(const char* paths) {
    std::vector<std::string> dirs;
    if (!paths) return dirs;
    const char* p = paths;
    for (;;) {
        const char* end = p + std::strcspn(p, ",;:");
        const char* b = p;
        const char* e = end;
        while (b < e && (*b == ' ' || *b == '\t')) ++b;
        while (e > b && (e[-1] == ' ' || e[-1] == '\t')) --e;
        // room for "/", the longest table name and its end
        if (e > b && static_cast<size_t>(e - b) + 32 < tb_MAXPATHLEN) dirs.emplace_back(b, e);
        if (*end == '\0') break;
        p = end + 1;
    }
    return dirs;
}

struct FoundFile {
    Table table;
    int scheme;
    std::string path;
    const char* unusable;  // why the file cannot serve, null when it may
};

constexpr const char* notRegularWhy = "tablebase left out, not a regular file";
constexpr const char* emptyWhy = "tablebase left out, empty file";
constexpr const char* noValueWhy = "tablebase left out, no value read from it";

// Table files in the directories, in list order and by name within a directory. Only regular,
// non-empty files can serve; the others are kept with the reason.
std::vector<FoundFile> findFiles(const std::vector<std::string>& dirs) {
    std::vector<FoundFile> found;
    for (const std::string& dir : dirs) {
        DIR* d = opendir(dir.c_str());
        if (!d) continue;
        std::vector<std::pair<std::string, FoundFile>> inDir;
        while (const dirent* entry = readdir(d)) {
            FoundFile f;
            if (!parseTableName(entry->d_name, f.table, f.scheme)) continue;
            f.path = dir + "/" + entry->d_name;
            struct stat st;
            if (stat(f.path.c_str(), &st) != 0) continue;
            f.unusable = !S_ISREG(st.st_mode) ? notRegularWhy
                         : st.st_size == 0    ? emptyWhy
                                              : nullptr;
            inDir.emplace_back(entry->d_name, f);
        }
        closedir(d);
        std::sort(inDir.begin(), inDir.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [name, f] : inDir) found.push_back(f);
    }
    return found;
}

bool sameMaterial(const Table& a, const Table& b) {
    return (a.code[0] == b.code[0] && a.code[1] == b.code[1]) ||
           (a.code[0] == b.code[1] && a.code[1] == b.code[0]);
}

// The materials of one scheme, each once (the first usable file the library would open).
std::vector<FoundFile> materialsOf(const std::vector<FoundFile>& found, int scheme) {
    std::vector<FoundFile> list;
    for (const FoundFile& f : found) {
        if (f.unusable || f.scheme != scheme || static_cast<int>(list.size()) == maxTables)
            continue;
        bool seen = false;
        for (const FoundFile& t : list) seen = seen || sameMaterial(t.table, f.table);
        if (!seen) list.push_back(f);
    }
    return list;
}

// The scheme with the largest tables, then the most of them; cp4 before cp3 before cp2. cp1 is
// never chosen (see the header). 0 when no file of a usable scheme is there.
int chooseScheme(const std::vector<FoundFile>& found) {
    int best = 0;
    int bestMen = 0;
    size_t bestCount = 0;
    for (int scheme : {4, 3, 2}) {
        const std::vector<FoundFile> list = materialsOf(found, scheme);
        int men = 0;
        for (const FoundFile& f : list) men = std::max(men, f.table.men);
        if (men > bestMen || (men == bestMen && list.size() > bestCount)) {
            best = scheme;
            bestMen = men;
            bestCount = list.size();
        }
    }
    return best;
}

// --- Starting the library ---

const char** makeLibraryPaths(const std::vector<std::string>& dirs) {
    const char** paths = tbpaths_init();
    for (const std::string& dir : dirs) {
        if (!paths) break;
        paths = tbpaths_add(paths, dir.c_str());
    }
    return paths;
}

// (Re)starts the library on dirs with its own verbosity 0, so it writes nothing, and keeps the
// cache from serving blocks of the files it had before.
bool startLibrary(const std::vector<std::string>& dirs, int scheme, unsigned long cache) {
    const char** paths = makeLibraryPaths(dirs);
    if (!paths) return false;
    if (tb_is_initialized()) {
        tb_restart(0, scheme, paths);
    } else {
        tb_init(0, scheme, paths);
    }
    if (libraryPaths) tbpaths_done(libraryPaths);
    libraryPaths = paths;
    // A probe before the cache exists fails for good, so the cache comes with the tables.
    if (tbcache_is_on()) {
        tbcache_flush();
    } else {
        tbcache_init(cache, 0);
    }
    return tb_is_initialized();
}

// Whether the library gives any value for the material: a few placements from a fixed sequence,
// each with both sides to move, until one is legal and answered.
bool tableAnswers(const Table& t) {
    uint64_t seed = 0x9E3779B97F4A7C15ull ^ (t.code[0] * 1024u + t.code[1]);
    auto next = [&seed](unsigned lo, unsigned hi) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return lo + static_cast<unsigned>((seed >> 33) % (hi - lo));
    };
    for (int attempt = 0; attempt < 64; ++attempt) {
        LibraryPosition p;
        bool used[64] = {};
        auto place = [&](int side, unsigned char piece) {
            const bool pawn = piece == tb_PAWN;
            unsigned sq;
            do sq = pawn ? next(8, 56) : next(0, 64);
            while (used[sq]);
            used[sq] = true;
            p.add(side, sq, piece);
        };
        for (int side = 0; side < 2; ++side) {
            for (int k = 0; k < nKinds; ++k) {
                for (int n = 0; n < t.count[side][k]; ++n) place(side, libraryPiece(k));
            }
            place(side, tb_KING);
        }
        p.close();
        for (int sideIndex = 0; sideIndex < 2; ++sideIndex) {
            if (probeLibrary(p, sideIndex, tb_NOSQUARE) != tbNoValue) return true;
        }
    }
    return false;
}

// The child of the preflight: starts the library, then writes 'R' and one byte per table from
// start on, '1' when it answered and '0' when not. Never returns.
[[noreturn]] void preflightChild(int fd, const std::vector<FoundFile>& list, size_t start,
                                 const std::vector<std::string>& dirs, int scheme) {
    // Whatever the library prints must stay off the UCI channel, and a crash here leaves no core
    // file behind.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    prctl(PR_SET_DUMPABLE, 0);
    const rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    if (!startLibrary(dirs, scheme, defaultCacheBytes)) _exit(1);
    char c = 'R';
    if (write(fd, &c, 1) != 1) _exit(1);
    for (size_t i = start; i < list.size(); ++i) {
        c = tableAnswers(list[i].table) ? '1' : '0';
        if (write(fd, &c, 1) != 1) _exit(1);
    }
    _exit(0);
}

long long nowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000ll + ts.tv_nsec / 1000000;
}

// One byte from fd within timeoutMs: 1 read, 0 end of file, -1 error or time out.
int readByteWithin(int fd, char* c, int timeoutMs) {
    const long long deadline = nowMs() + timeoutMs;
    for (;;) {
        const long long left = deadline - nowMs();
        if (left <= 0) return -1;
        pollfd pfd = {fd, POLLIN, 0};
        const int r = poll(&pfd, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return -1;
        const ssize_t n = read(fd, c, 1);
        if (n < 0 && errno == EINTR) continue;
        return n == 1 ? 1 : n == 0 ? 0 : -1;
    }
}

void endChild(pid_t pid) {
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Which of the tables the library can read without harm: each is probed once in a child process,
// and a table whose probe ends the child (or takes too long) is left out. When the library cannot
// even start there, or no child can be made, no table is used.
std::vector<bool> preflight(const std::vector<FoundFile>& list,
                            const std::vector<std::string>& dirs, int scheme) {
    std::vector<bool> usable(list.size(), false);
    size_t next = 0;
    while (next < list.size()) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) break;
        // Nothing buffered may be written twice, by the child as well.
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            preflightChild(fds[1], list, next, dirs, scheme);
        }
        close(fds[1]);
        if (pid < 0) {
            close(fds[0]);
            break;
        }
        char c = 0;
        const bool ready = readByteWithin(fds[0], &c, preflightTimeoutMs) == 1 && c == 'R';
        while (ready && next < list.size() && readByteWithin(fds[0], &c, preflightTimeoutMs) == 1) {
            usable[next++] = c == '1';
        }
        endChild(pid);
        close(fds[0]);
        if (!ready) break;
        if (next < list.size()) ++next;  // this table ended the child: leave it out
    }
    return usable;
}

const Table* tableOf(int table) {
    return table >= 1 && table <= nTables ? &tables[table - 1] : nullptr;
}

std::vector<TableLeftOut> leftOut;

}  // namespace

int IInitializeTb(const char* paths) {
    nTables = 0;
    leftOut.clear();
    const std::vector<std::string> dirs = splitPaths(paths);
    const std::vector<FoundFile> found = findFiles(dirs);
    const int scheme = chooseScheme(found);
    if (scheme == 0) return 0;
    for (const FoundFile& f : found) {
        if (f.unusable && f.scheme == scheme) leftOut.push_back({f.path, f.unusable});
    }
    const std::vector<FoundFile> list = materialsOf(found, scheme);
    const std::vector<bool> usable = preflight(list, dirs, scheme);
    for (size_t i = 0; i < list.size(); ++i) {
        if (!usable[i]) leftOut.push_back({list[i].path, noValueWhy});
    }
    if (std::find(usable.begin(), usable.end(), true) == usable.end()) return 0;
    if (!startLibrary(dirs, scheme, cacheBytes)) return 0;

    int men = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        if (!usable[i]) continue;
        tables[nTables++] = list[i].table;
        men = std::max(men, list[i].table.men);
    }
    return men + 2;
}

const std::vector<TableLeftOut>& tablesLeftOut() {
    return leftOut;
}

int FTbSetCacheSize(void*, unsigned long bytes) {
    cacheBytes = bytes;
    return tbcache_is_on() ? tbcache_restart(bytes, 0) : tbcache_init(bytes, 0);
}

int IDescFindFromCounters(int* counters) {
    for (int i = 0; i < 2 * nKinds; ++i) {
        if (counters[i] < 0 || counters[i] > maxMen) return 0;
    }
    const uint32_t white = sideCode(counters);
    const uint32_t black = sideCode(counters + nKinds);
    for (int i = 0; i < nTables; ++i) {
        if (tables[i].code[0] == white && tables[i].code[1] == black) return i + 1;
    }
    for (int i = 0; i < nTables; ++i) {
        if (tables[i].code[0] == black && tables[i].code[1] == white) return -(i + 1);
    }
    return 0;
}

int FRegisteredFun(int table, int sideIndex) {
    return tableOf(table) && (sideIndex == 0 || sideIndex == 1) ? 1 : 0;
}

TbIndexFunction PfnIndCalcFun(int table, int) {
    return tableOf(table) ? indexFunctions[table - 1] : nullptr;
}

int L_TbtProbeTable(int table, int sideIndex, unsigned long long index) {
    const Table* t = tableOf(table);
    if (!t || (sideIndex != 0 && sideIndex != 1)) return tbNoValue;
    IndexReader fields = {index};
    LibraryPosition p;
    for (int side = 0; side < 2; ++side) {
        for (int k = 0; k < nKinds; ++k) {
            for (int n = 0; n < t->count[side][k]; ++n) {
                const unsigned sq = fields.get();
                if (sq >= 64) return tbNoValue;
                p.add(side, sq, libraryPiece(k));
            }
        }
        const unsigned king = fields.get();
        if (king >= 64) return tbNoValue;
        p.add(side, king, tb_KING);
    }
    const unsigned ep = fields.get();
    p.close();
    return probeLibrary(p, sideIndex, ep < 64 ? ep : static_cast<unsigned>(tb_NOSQUARE));
}

}  // namespace qv

std::FILE* qvTablebaseFopen(const char* path, const char* mode) {
    if (mode[0] != 'r' || std::strchr(mode, '+')) return std::fopen(path, mode);
    off_t size = 0;
    bool notRegular = false;
    const int fd = qv::openRegular(path, O_RDONLY, size, notRegular);
    if (fd < 0) {
        // What is no regular file is no table for the library.
        if (notRegular) errno = ENOENT;
        return nullptr;
    }
    std::FILE* f = fdopen(fd, mode);
    if (!f) close(fd);
    return f;
}
