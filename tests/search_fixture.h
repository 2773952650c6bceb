// Shared by the search tests: a fixture that sets a game up and searches it as the driver's start
// of a search does, the table invariant every search must leave, snapshots of the Context, and an
// independent mate finder (plain minimax over legal moves) that confirms mate distances.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>

#include "check.h"
#include "game.h"
#include "hash.h"
#include "interface.h"
#include "movegen.h"
#include "perftlib.h"
#include "position.h"
#include "prepare.h"
#include "search.h"
#include "searchroot.h"
#include "timeman.h"

namespace qvtest {

using namespace qv;

inline int square(const char* name) {
    return (name[0] - 'a') + 16 * (name[1] - '1');
}

inline std::string text(const Position& p, Move m) {
    if (isEmptyMove(m)) return "none";
    char t[6];
    moveText(p, m, t);
    return t;
}

// The Context without what a search may change and still leave the board as it was: the node
// counter, the evasion killers it learns, and the count and value of a record's descriptor copy
// (the descriptor holds them).
inline std::unique_ptr<Context> snapshot(const Context& c) {
    auto s = std::make_unique<Context>();
    std::memcpy(static_cast<void*>(s.get()), &c, sizeof c);
    s->nodes = 0;
    for (Move& m : s->whiteSide.evasionKillers) m = noMove;
    for (Move& m : s->blackSide.evasionKillers) m = noMove;
    for (PTtype& r : s->pieces) {
        r.descCopy.count = 0;
        r.descCopy.value = 0;
    }
    return s;
}

// Where two Contexts differ first: a byte offset and the field's rough name; empty when equal.
inline std::string contextDiff(const Context& a, const Context& b) {
    const auto* x = reinterpret_cast<const unsigned char*>(&a);
    const auto* y = reinterpret_cast<const unsigned char*>(&b);
    for (size_t i = 0; i < sizeof(Context); ++i) {
        if (x[i] == y[i]) continue;
        std::ostringstream out;
        out << "byte " << i;
        if (i >= offsetof(Context, prepared))
            out << " (prepared tables)";
        else if (i >= offsetof(Context, pieceDescs))
            out << " (descriptors)";
        else if (i >= offsetof(Context, whiteSide))
            out << " (side blocks)";
        else if (i >= offsetof(Context, board))
            out << " (board, lists, counts)";
        else
            out << " (piece records)";
        return out.str();
    }
    return "";
}

// Every slot of the save pool is free.
inline bool savePoolFree() {
    for (SavedPrepare& s : allSP)
        if (std::atomic_ref<Context*>(s.owner).load() != nullptr) return false;
    return true;
}

// What every search must leave in the table: no claim held, no entry on a path, depth-255 marks
// only for the game's own history keys while they are planted, and the root never stored.
inline ::testing::AssertionResult tableInvariant(uint64_t rootKey, bool marksPlanted) {
    for (int64_t i = 0; i < hashTabSize; ++i) {
        const HashEntry& e = hashTab.entries[i];
        const int flags = e.loadFlags();
        const int depth = e.loadDepth();
        const uint64_t key = e.loadKey();
        if (depth == hashMarkDepth) {
            bool history = false;
            for (int k = 0; k < nPrevHash; ++k) history = history || prevHash[k] == key;
            if (!marksPlanted || !history || (flags & hashOwnerMask) != hashMarkThreadId ||
                !(flags & hashOnPath) || (flags & boundExact) != 0)
                return ::testing::AssertionFailure()
                       << "slot " << i << ": a depth-255 entry that is no game mark, flags 0x"
                       << std::hex << flags;
            continue;
        }
        if ((flags & hashOwnerMask) != 0)
            return ::testing::AssertionFailure()
                   << "slot " << i << " still claimed by thread " << (flags & hashOwnerMask);
        if (flags & hashOnPath)
            return ::testing::AssertionFailure() << "slot " << i << " keeps the on-path bit";
        if (key == rootKey && depth != 0)
            return ::testing::AssertionFailure() << "slot " << i << ": the root was stored";
    }
    return ::testing::AssertionSuccess();
}

class SearchFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        perftInitEngine();
        hashTab.init(4 << 20);
    }
    void SetUp() override {
        ep = defaultEP;
        moveCancelled.store(0);
        probeBoard.store(nullptr);
        newMainLine = nullptr;
        newCurMove = nullptr;
        intervalRoutine = nullptr;
        maxPieceInTableBases = 0;
        hashTab.clear();
    }
    void TearDown() override { SetUp(); }

    // The game: a FEN text, then game moves in UCI text.
    void setUp(const char* fen, std::initializer_list<const char*> moves = {}) {
        ASSERT_TRUE(perftSetUp(fen)) << fen;
        for (const char* m : moves) ASSERT_TRUE(playGameMove(m)) << m;
    }

    // A whole search from depth `first` to maxDepth; the table invariant is checked before and
    // after the marks are erased. Returns the last root score.
    int search(int maxDepth, int first = 1) {
        root.start();
        rootKey = orgPosition.hashKey;
        const int score = root.deepen(maxDepth, first);
        EXPECT_TRUE(tableInvariant(rootKey, true));
        root.end();
        EXPECT_TRUE(tableInvariant(rootKey, false));
        return score;
    }

    std::string best() const { return text(orgPosition, root.line[0]); }

    SearchRoot root;
    uint64_t rootKey = 0;
};

// Plants an entry; its owner byte is the one in flags (0: nobody's).
inline void plant(uint64_t key, int depthByte, int flags, int score, Move m) {
    uint32_t old = 0;
    HashEntry* e = hashTab.findAndGrab(key, depthByte, 9, old);
    ASSERT_NE(e, nullptr);
    e->storeResult(depthByte, m, score, static_cast<uint32_t>(flags));
}

// A child of the game position, made as the main node makes its children, with its key; unmade
// when it goes out of scope.
struct ChildNode {
    Position child;
    Move killers[2] = {noMove, noMove};
    Move line[pvLength] = {noMove};
    explicit ChildNode(const char* move) {
        Position& r = orgPosition;
        child.killers[0] = noMove;
        child.killers[1] = noMove;
        child.pg = &orgContext;
        child.matedScore = r.matedScore + 1;
        Position scratch;
        perftRoot(scratch);
        const Move m = parseMoveText(scratch, move);
        QV_CHECK(!isEmptyMove(m));  // a test's own move must be legal
        r.playMove(m, child);
        child.hashUpdate();
    }
    ~ChildNode() { child.unplayMove(); }
    ChildNode(const ChildNode&) = delete;
    ChildNode& operator=(const ChildNode&) = delete;
    int search(int depth, int beta, int alpha, int flags = 0) {
        child.searchFlags |= flags;
        return child.minMax(depth, beta, alpha, killers, line, nullptr);
    }
    // Makes the child's known threat the check that the move gives to the king on kingSquare.
    void check(int kingSquare) {
        child.threat = makeMove(promotionTarget(moveTo(child.lastMove)), kingSquare);
        child.threatened = child.pg->at(kingSquare);
        child.threatKind = 0;
        child.searchFlags |= sfThreatKnown;
    }
};

// The independent mate finder: whether the side to move can force mate within n moves.
inline bool inCheck(Position& p) {
    return p.attacked(p.pg->kings[p.side + 1]->square) != 0;
}

inline bool forcesMate(Position& p, int n);

// Whether the side to move in c is mated now, or every legal reply allows mate within n moves.
inline bool allRepliesLose(Position& c, int n) {
    Position g;
    g.killers[0] = noMove;
    int legal = 0;
    const PTtype* king = c.pg->kings[c.side + 1];
    for (Move r = c.getMove(); !isEmptyMove(r); r = c.getMove()) {
        c.playMove(r, g);
        const bool ok = c.attacked(king->square, g.allPieces) == 0;
        if (ok) g.setCastling();
        const bool lost = !ok || (n > 0 && forcesMate(g, n));
        g.unplayMove();
        if (ok) ++legal;
        if (!lost) {
            c.moveTop = c.moveStack;
            return false;
        }
    }
    return legal > 0 || inCheck(c);
}

inline bool forcesMate(Position& p, int n) {
    if (n <= 0) return false;
    Position c;
    c.killers[0] = noMove;
    const PTtype* king = p.pg->kings[p.side + 1];
    for (Move m = p.getMove(); !isEmptyMove(m); m = p.getMove()) {
        p.playMove(m, c);
        bool mates = false;
        if (p.attacked(king->square, c.allPieces) == 0) {
            c.setCastling();
            mates = allRepliesLose(c, n - 1);
        }
        c.unplayMove();
        if (mates) {
            p.moveTop = p.moveStack;
            return true;
        }
    }
    return false;
}

// The shortest forced mate of the game position within `limit` moves; 0 when none.
inline int mateDistance(int limit) {
    for (int n = 1; n <= limit; ++n) {
        Position p;
        perftRoot(p);
        if (forcesMate(p, n)) return n;
    }
    return 0;
}

}  // namespace qvtest
