#include "options.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "book.h"
#include "enginethread.h"
#include "movetext.h"
#include "probe.h"
#include "uci.h"

namespace qv {

OptionEntry option[nOptions + 1] = {
    {"Hash", optionListed, "16", "spin", "min 4 max 4095", {}},
    {"Ponder", optionListed, "false", "check", "", {}},
    {"OwnBook", optionListed, "true", "check", "", {}},
    {"Book_file", optionListed, "quenvar13_portable.bin", "string", "", {}},
    {"Book_selectivity", optionListed, "15", "spin", "min 0 max 30", {}},
    {"Book_learning", optionListed, "true", "check", "", {}},
    {"MultiPV", optionListed, "1", "spin", "min 1 max 50", {}},
    // The engine adds it to every score, and the reports take it off again.
    {"Contempt", optionListed | optionClamped, "0", "spin", "min -500 max 500", {}},
    {"Use_tablebases", optionListed, "true", "check", "", {}},
    {"NalimovPath", optionListed, "/Library/Tbs", "string", "", {}},
    // Megabytes to allocate: a huge count is a request no allocator can meet.
    {"NalimovCache", optionListed | optionClamped, "32", "spin", "min 1 max 256", {}},
    {"UCI_LimitStrength", optionListed, "false", "check", "", {}},
    {"UCI_ELO", optionListed, "3000", "spin", "min 1200 max 3000", {}},
    {"Clear_hash", optionListed, "false", "check", "", {}},
    {"Threads", optionListed, nThreadDefault, "spin", nThreadMinMax, {}},
    {"UCI_EngineAbout", optionListed, editionTexts.about, "string", "", {}},
    {nullptr, 0, nullptr, nullptr, nullptr, {}},
};

HashAllocator hashTrialAllocator = callocTable;

namespace {

constexpr int64_t maxHashBytes = 4095 * oneMB;

// The tablebase layer's read cache; replaced, and the old block freed, at every new set-up.
void* tbCache = nullptr;

// A new cache block of NalimovCache MB for the tablebase layer. The layer lets go of the old
// block when it gets the new one (or none, when the allocation fails), so the old one is freed
// only then.
void newTablebaseCache() {
    const int32_t mb = optionInt("NalimovCache");
    void* block = mb > 0 ? std::malloc(static_cast<size_t>(mb) * oneMB) : nullptr;
    if (block)
        FTbSetCacheSize(block, static_cast<unsigned long>(mb) * oneMB);
    else
        FTbSetCacheSize(nullptr, 0);
    std::free(tbCache);
    tbCache = block;
}

// The largest piece count of the tables found, with a fresh cache; 0 when tablebases are off.
// Each table file found but left out is named once.
int openTablebases() {
    if (!optionOn("Use_tablebases")) return 0;
    const int n = IInitializeTb(optionValue("NalimovPath"));
    for (const TableLeftOut& t : tablesLeftOut()) errorUCI(t.why, t.file.c_str());
    newTablebaseCache();
    return n;
}

void openBook() {
    // A stale errno must not be reported as the book's.
    errno = 0;
    opLib.initOpenLib(optionValue("Book_file"), optionOn("Book_learning") ? 1 : 0);
    if (!opLib.file) {
        sendToUCI("%s", std::strerror(errno));
        optionSet("OwnBook", "false");
    }
    initToLearn(toLearn);
}

}  // namespace

bool myStringEqual(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const int ca = std::tolower(static_cast<unsigned char>(*a));
        const int cb = std::tolower(static_cast<unsigned char>(*b));
        if (ca != cb) return false;
        if (ca == '\0') return true;
    }
}

OptionEntry* optionFind(const char* name) {
    for (OptionEntry* row = option; row->name; ++row)
        if (myStringEqual(row->name, name)) return row;
    return nullptr;
}

void optionSet(const char* name, const char* text) {
    OptionEntry* row = optionFind(name);
    if (!row) return;
    std::snprintf(row->value, sizeof row->value, "%s", text);
}

const char* optionValue(const char* name) {
    const OptionEntry* row = optionFind(name);
    return row ? row->value : "";
}

int32_t optionInt(const char* name) {
    const OptionEntry* row = optionFind(name);
    if (!row) return 0;
    const int32_t v = readInt32(row->value);
    int lo = 0, hi = 0;
    if ((row->flags & optionClamped) && std::sscanf(row->range, "min %d max %d", &lo, &hi) == 2)
        return v < lo ? lo : (v > hi ? hi : v);
    return v;
}

bool optionOn(const char* name) {
    return myStringEqual(optionValue(name), "true");
}

void optionDefaults() {
    for (OptionEntry* row = option; row->name; ++row) optionSet(row->name, row->defaultValue);
}

void optionList() {
    for (const OptionEntry* row = option; row->name; ++row) {
        if (!(row->flags & optionListed)) continue;
        if (row->range[0] != '\0')
            sendToUCI("option name %s type %s default %s %s", row->name, row->type, row->value,
                      row->range);
        else
            sendToUCI("option name %s type %s default %s", row->name, row->type, row->value);
    }
}

int multiPVWanted() {
    const int32_t n = optionInt("MultiPV");
    return n < 1 ? 1 : (n > 50 ? 50 : n);
}

bool cmdUCI(char*, char**, int count) {
    QV_UCI_ASSERT(count == 1);
    sendToUCI("id name %s", editionTexts.name);
    optionSet("UCI_EngineAbout", editionTexts.about);
    sendToUCI("id author %s", editionTexts.author);
    optionList();
    sendToUCI("uciok");
    return true;
}

bool cmdSetOption(char*, char** tokens, int count) {
    QV_UCI_ASSERT(count >= 3);
    // 1. Only "setoption name <name> value [<value>]" is understood; anything else is ignored.
    if (count < 4 || std::strcmp(tokens[1], "name") != 0 || std::strcmp(tokens[3], "value") != 0)
        return true;

    // 2, 3. One word of name; the value is the rest, joined by single blanks.
    const char* name = tokens[2];
    char value[maxOptionValueChars + 1];
    size_t length = 0;
    auto append = [&](const char* text) {
        while (*text && length < maxOptionValueChars) value[length++] = *text++;
    };
    for (int i = 4; i < count; ++i) {
        if (i > 4) append(" ");
        append(tokens[i]);
    }
    value[length] = '\0';

    // 4. No search runs from here on.
    if (didInitEngine) {
        abortEngine();
        sendToEngine("waitforidle");
    }

    // 5. An unknown name stores nothing; the steps below still run.
    const int32_t oldContempt = optionInt("Contempt");
    optionSet(name, value);

    // The table's scores hold the contempt they were searched with: a new one would read them
    // as its own.
    if (didInitEngine && optionInt("Contempt") != oldContempt) toEngine.clearHash();

    // 6. A new table size re-opens the engine.
    if (didInitEngine && myStringEqual(name, "Hash")) {
        // Above the largest table every value asks for the largest, so a repeat changes nothing.
        int64_t mb = readInt64(value);
        if (mb > maxHashBytes / oneMB) mb = maxHashBytes / oneMB;
        if (mb >= minHashMB && mb * 1024 != hashKB) {
            toEngine.engineClose();
            engineInitHash(mb * oneMB, maxPieceInTableBases);
        }
    }

    // 7. The book follows its file and learning switch while it is in use.
    if ((myStringEqual(name, "Book_file") || myStringEqual(name, "Book_learning")) &&
        optionOn("OwnBook"))
        openBook();

    // 8. The tablebases are found again; only the engine's piece limit changes.
    if (didInitEngine &&
        (myStringEqual(name, "Use_tablebases") || myStringEqual(name, "NalimovPath") ||
         myStringEqual(name, "NalimovCache"))) {
        const int n = openTablebases();
        if (n != maxPieceInTableBases) toEngine.engineOpen(0, static_cast<unsigned long>(n));
    }

    // 9, 10.
    tablebaseHits.store(0, std::memory_order_relaxed);
    initEngineParameters();
    return true;
}

bool engineInit() {
    toEngine.getDefaultEngineParameters(&eParms);
    const int n = openTablebases();
    tablebaseHits.store(0, std::memory_order_relaxed);
    // A Hash of 0, below 0 or no number at all would open the engine without a table or threads.
    int64_t mb = readInt64(optionValue("Hash"));
    if (mb <= 0) mb = minHashMB;
    if (mb > maxHashBytes / oneMB) mb = maxHashBytes / oneMB;
    engineInitHash(mb * oneMB, n);
    if (optionOn("OwnBook")) openBook();
    initEngineParameters();
    return true;
}

void engineInitHash(long long bytes, int tbPieces) {
    // 1, 2. The trial: the block the shrinking rule obtains for one more megabyte than asked.
    const int64_t c = bytes < maxHashBytes ? bytes : maxHashBytes;
    const int64_t g = hashTab.init(c + oneMB, hashTrialAllocator);
    hashTab.close();

    // 3. A usable engine even if the open below gets nothing; its 1 MB table is freed when the
    // open replaces it.
    initEngine(static_cast<unsigned long>(oneMB), 0);

    // 4, 5. The table ends 1 MB smaller than the trial's block.
    const int64_t table = g >= oneMB ? g - oneMB : 0;
    toEngine.engineOpen(static_cast<unsigned long>(table), static_cast<unsigned long>(tbPieces));
    // Without a table of its own the open starts no threads; the engine must have them anyway.
    if (table == 0) initializeThreads(ep.threads);
    hashKB = table / 1024;
    maxPieceInTableBases = tbPieces;

    // 6.
    if (g < c) errorUCI("Hash size was reduced", "");

    // Opening the engine resets the main Context's piece descriptors under the board it keeps:
    // the game must be set up on it again before anything reads it.
    replayGame();
}

void initEngineParameters() {
    eParms.threads = optionInt("Threads");
    eParms.contempt = optionInt("Contempt");
    eParms.clearHashEachSearch = optionOn("Clear_hash") ? 1 : 0;
    if (optionOn("UCI_LimitStrength"))
        setStrengthLimit(optionInt("UCI_ELO"));
    else
        eParms.maxDepth = 60;
    toEngine.setEngineParameters(&eParms);
}

void setStrengthLimit(int elo) {
    struct Step {
        int belowElo;
        int depth;
    };
    static constexpr Step steps[] = {
        {1540, 3}, {1660, 4}, {1840, 5},  {2060, 6},  {2180, 7},
        {2300, 8}, {2420, 9}, {2540, 10}, {2660, 11},
    };
    for (const Step& s : steps) {
        if (elo < s.belowElo) {
            eParms.maxDepth = s.depth;
            return;
        }
    }
    eParms.maxDepth = 60;
}

}  // namespace qv
