/*
 * Checks the engine's board state: the piece templates and global objects as they stand before any
 * setup, then the Context that initEngine builds from them and the way Context::copy reproduces
 * it. The fixture starts the engine once for its suite and the tests share the global orgContext,
 * so a test that needs a given position calls setUp first. Copies are judged by address: a pointer
 * must fall inside the copy itself, except for tables such as the keys and step directions, which
 * contexts share. The last test repeats the copying while a second thread changes two words of the
 * source.
 */
#include "board.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <thread>
#include <vector>

#include "bitboard.h"
#include "edition.h"
#include "game.h"
#include "keys.h"
#include "position.h"

namespace qv {
namespace {

// --- Static initialisation (each test runs in a fresh process under ctest) ---------------------

TEST(StaticInit, GlobalsReadyBeforeMain) {
    // No engine call comes first, so these values can only come from the objects' own
    // initialisation. In a process where another test had already set up a position they could
    // differ.
    for (const Position* p : {&orgPosition, &noSplitPosition}) {
        EXPECT_EQ(p->killers[0], noMove);
        EXPECT_EQ(p->pg, &orgContext);
        EXPECT_EQ(p->hashKey, 0u);
    }
    EXPECT_FALSE(wClock.running);
    EXPECT_EQ(wClock.interval(), 0);
    EXPECT_FALSE(bClock.running);
    EXPECT_EQ(bClock.interval(), 0);
}

// --- Descriptor templates ------------------------------------------------------------------------

TEST(Templates, ChainedInPieceTypeOrder) {
    // The walk needs both orders to agree: the n-th template on the chain must be
    // pieceTemplates[n] and carry index n. It starts at bKing_, so black's king is type 0.
    const PieceDesc* d = &bKing_;
    for (int type = 0; type < nPieceTypes; ++type) {
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d, pieceTemplates[type]);
        EXPECT_EQ(d->index, type);
        d = d->next;
    }
    // The null after exactly nPieceTypes steps rules out an extra link. With the check below it
    // also makes wKing the highest type number.
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(&wKing_, pieceTemplates[wKing]);
    EXPECT_EQ(&Empty_, pieceTemplates[Empty]);
}

// White's templates as the board rules need them; Black's mirror them.
TEST(Templates, KindsLettersStepsAndValues) {
    struct Expected {
        int type;
        int pieceClass;
        char letter;
        int attackBit;
        // Positions in the direction array, both ends included: the knight's 8 to 15 are eight
        // steps, the rook's 0 to 3 are four.
        int firstDir, lastDir;     // -1: no steps
        int value1[2], value2[2];  // by edition
    };
    // A knight has its own kind but shares the bishop's pieceClass, so the two fields are not
    // interchangeable. In the value pairs kEdition picks the column: a pawn's value1 is 52 for
    // edition 0 and 54 for edition 1.
    const Expected rows[] = {
        {wPawn, wPawn, 'P', abWhitePawn, -1, -1, {52, 54}, {84, 82}},
        {wKnight, wBishop, 'N', abKnight, 8, 15, {225, 232}, {308, 306}},
        {wBishop, wBishop, 'B', abBishop, 4, 7, {247, 250}, {319, 317}},
        {wRook, wRook, 'R', abRook, 0, 3, {350, 353}, {511, 511}},
        {wQueen, wQueen, 'Q', abQueen, 0, 7, {720, 716}, {992, 989}},
        {wKing, wKing, 'K', abKing, 0, 7, {14000, 14000}, {14000, 14000}},
    };
    for (const Expected& e : rows) {
        const PieceDesc& w = *pieceTemplates[e.type];
        // Types mirror around the middle of the range: wKing - wKing is 0, the black king. Both
        // colours carry white's number in kind, so kind alone does not tell the side.
        const PieceDesc& b = *pieceTemplates[wKing - e.type];
        SCOPED_TRACE(e.letter);
        EXPECT_EQ(w.kind, e.type);
        EXPECT_EQ(b.kind, e.type);
        EXPECT_EQ(w.pieceClass, e.pieceClass);
        EXPECT_EQ(b.pieceClass, e.pieceClass);
        EXPECT_EQ(w.letter, e.letter);
        EXPECT_EQ(b.letter, std::tolower(e.letter));
        EXPECT_EQ(w.colour, white);
        EXPECT_EQ(b.colour, black);
        EXPECT_EQ(w.attackBit, e.attackBit);
        // Only pawns have an attack bit for each colour; the other pieces share one between white
        // and black.
        EXPECT_EQ(b.attackBit, e.type == wPawn ? abBlackPawn : e.attackBit);
        for (const PieceDesc* d : {&w, &b}) {
            EXPECT_EQ(d->value1, e.value1[kEdition]);
            EXPECT_EQ(d->value2, e.value2[kEdition]);
            if (e.firstDir < 0) {
                EXPECT_EQ(d->firstDir, nullptr);
                EXPECT_EQ(d->lastDir, nullptr);
            } else {
                EXPECT_EQ(d->firstDir, direction + e.firstDir);
                EXPECT_EQ(d->lastDir, direction + e.lastDir);
            }
            // Templates hold no per-game data. The piece-square pointer is filled in for each
            // Context, where it leads into that Context's own tables.
            EXPECT_EQ(d->posVal, nullptr);
            EXPECT_EQ(d->count, 0);
            EXPECT_EQ(d->value, 0);
        }
    }
    const PieceDesc& empty = Empty_;
    EXPECT_EQ(empty.kind, Empty);
    EXPECT_EQ(empty.pieceClass, Empty);
    EXPECT_EQ(empty.letter, 'E');
    EXPECT_EQ(empty.colour, 0);
    EXPECT_EQ(empty.attackBit, 0);
    EXPECT_EQ(empty.value1, 0);
    EXPECT_EQ(empty.firstDir, nullptr);
}

// --- Context -------------------------------------------------------------------------------------

class ContextTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { initEngine(1ul << 20, 0); }
    static void TearDownTestSuite() { closeEngine(); }

    // Not the gtest hook SetUp, so each test calls it by itself. A null fen gives the 32-piece
    // starting position. A failed ASSERT leaves only this helper, and the calling test goes on.
    static void setUp(const char* fen) {
        ASSERT_EQ(setupPosition(fen), 0) << fen;
        ASSERT_EQ(orgPosition.setup(gc, 0), 0) << fen;
    }

    // Half-open range over the object's bytes: the address just past the Context counts as
    // outside.
    static bool inside(const void* p, const Context& c) {
        auto* b = reinterpret_cast<const char*>(&c);
        auto* q = reinterpret_cast<const char*>(p);
        return q >= b && q < b + sizeof(Context);
    }

    // Every pointer of c that must refer into c does, and the shared ones equal src's.
    static void expectSelfContained(const Context& c, const Context& src) {
        // Covers the border entries around the board as well as the squares; subtracting
        // boardOffset turns the array index back into a square number for the message.
        for (int i = 0; i < boardSize; ++i) ASSERT_TRUE(inside(c.board[i], c)) << i - boardOffset;
        auto checkDesc = [&](const PieceDesc& d, int type) {
            if (d.next != nullptr) {
                EXPECT_TRUE(inside(d.next, c));
            }
            EXPECT_EQ(d.next == nullptr, type == wKing);
            // The Empty type is the exception: its table is the global emptyPosVal, shared by
            // contexts, while a real piece's table must lie in c, since writing to it must not
            // reach another Context.
            EXPECT_TRUE(type == Empty ? d.posVal == emptyPosVal : inside(d.posVal, c)) << type;
            EXPECT_EQ(d.keys, src.pieceDescs[type].keys);
            EXPECT_EQ(d.firstDir, src.pieceDescs[type].firstDir);
        };
        for (int t = 0; t < nPieceTypes; ++t) checkDesc(c.pieceDescs[t], t);
        auto checkRecord = [&](const PTtype& r) {
            EXPECT_TRUE(inside(r.next, c));
            EXPECT_TRUE(inside(r.prev, c));
            EXPECT_TRUE(inside(r.desc, c));
            EXPECT_TRUE(inside(r.owner, c));
            // Each record embeds its own copy of a descriptor, whose next and posVal pointers have
            // to be redirected just like those in pieceDescs.
            checkDesc(r.descCopy, r.desc->index);
        };
        for (const PTtype& r : c.pieces) checkRecord(r);
        checkRecord(c.whiteSide.listHead);
        checkRecord(c.blackSide.listHead);
        checkRecord(c.offBoard);
        EXPECT_TRUE(inside(c.emptyRecord.next, c));
        EXPECT_TRUE(inside(c.emptyRecord.desc, c));
        // Black sits at index 0 and white at 2; the entry between them is null, so it is left out
        // here.
        for (int i : {0, 2}) {
            EXPECT_TRUE(inside(c.sideByColour[i], c));
            EXPECT_TRUE(inside(c.listHeads[i], c));
            EXPECT_TRUE(inside(c.kings[i], c));
        }
        EXPECT_EQ(c.listHeads[0], &c.blackSide.listHead);
        EXPECT_EQ(c.listHeads[2], &c.whiteSide.listHead);
        EXPECT_EQ(c.kings[0], &c.pieces[slotBlackKing]);
        EXPECT_EQ(c.kings[2], &c.pieces[slotWhiteKing]);
        EXPECT_EQ(c.whiteSide.other, &c.blackSide);
        EXPECT_EQ(c.blackSide.other, &c.whiteSide);
    }

    // The slots of a side's list, in list order.
    static std::vector<int> listSlots(const Context& c, const SideInfo& side) {
        std::vector<int> slots;
        // A list ends at the Context's own address, not at null, because emptyRecord is the first
        // thing in the Context. NoPieceAndOffBoardConventions pins that layout.
        for (const PTtype* r = side.listHead.next; r != reinterpret_cast<const PTtype*>(&c);
             r = r->next) {
            slots.push_back(static_cast<int>(r - c.pieces));
            // Stops a list that loops back on itself: the result then has nPieceSlots + 1 entries
            // and fails the caller's comparison instead of hanging the test.
            if (slots.size() > nPieceSlots) break;
        }
        return slots;
    }
};

TEST_F(ContextTest, InitFromTemplates) {
    const Context& c = orgContext;
    EXPECT_EQ(c.sideByColour[0], &c.blackSide);
    EXPECT_EQ(c.sideByColour[1], nullptr);
    EXPECT_EQ(c.sideByColour[2], &c.whiteSide);
    EXPECT_EQ(c.listHeads[1], nullptr);
    EXPECT_EQ(c.kings[1], nullptr);
    for (int t = 0; t < nPieceTypes; ++t) {
        const PieceDesc& d = c.pieceDescs[t];
        EXPECT_EQ(d.index, t);
        EXPECT_EQ(d.letter, pieceTemplates[t]->letter);
        EXPECT_EQ(d.value1, pieceTemplates[t]->value1);
        EXPECT_EQ(d.next, t + 1 < nPieceTypes ? &c.pieceDescs[t + 1] : nullptr);
    }
    // Piece-square rows: white king first, black pawn last.
    EXPECT_EQ(c.pieceDescs[wKing].posVal, c.prepared.pst[pstWK]);
    EXPECT_EQ(c.pieceDescs[wPawn].posVal, c.prepared.pst[pstWP]);
    EXPECT_EQ(c.pieceDescs[bKing].posVal, c.prepared.pst[pstBK]);
    EXPECT_EQ(c.pieceDescs[bKnight].posVal, c.prepared.pst[pstBN]);
    EXPECT_EQ(c.pieceDescs[bPawn].posVal, c.prepared.pst[pstBP]);
    EXPECT_EQ(c.pieceDescs[Empty].posVal, emptyPosVal);
    EXPECT_EQ(c.pieces[7].owner, &c);
    EXPECT_EQ(c.whiteSide.listHead.owner, &c);
}

TEST_F(ContextTest, NoPieceAndOffBoardConventions) {
    setUp("4k3/8/8/8/8/8/8/4K3 w - -");
    const Context& c = orgContext;
    EXPECT_EQ(reinterpret_cast<const void*>(&c.emptyRecord), reinterpret_cast<const void*>(&c));
    for (int sq = 0; sq < 128; ++sq) {
        // Squares are 16 to a rank, so e1 is 0x04 and e8 is 0x74, the two kings of the position
        // above. Numbers that onBoard rejects are skipped.
        if (!onBoard(sq) || sq == 0x04 || sq == 0x74) continue;
        const PTtype* r = c.at(sq);
        ASSERT_EQ(r, reinterpret_cast<const PTtype*>(&c)) << sq;
        EXPECT_EQ(r->descCopy.index, Empty);
        EXPECT_EQ(r->colour, 0);
        EXPECT_EQ(r->value, 0);
        EXPECT_EQ(r->descCopy.posVal, emptyPosVal);
    }
    EXPECT_TRUE(c.isEmpty(c.at(noSquare)));
    // Every step of at most 33 from an on-board square stays inside the array.
    for (int sq = 0; sq < 128; ++sq) {
        if (!onBoard(sq)) continue;
        // A step of 33 is two ranks and one file. From 0 to 0x77 the targets therefore run from
        // -33 to 152, and the array needs entries for that whole span.
        for (int step = -33; step <= 33; ++step) {
            const int t = sq + step;
            // noSquare is left out because its entry holds the empty record, as checked above, and
            // not offBoard.
            if (onBoard(t) || t == noSquare) continue;
            const PTtype* r = c.at(t);
            ASSERT_EQ(r, &c.offBoard) << t;
            EXPECT_EQ(r->colour, 0);
            EXPECT_EQ(r->square, noSquare);
            EXPECT_EQ(r->descCopy.index, Empty);
        }
    }
    // The highest square, h8, is 0x77 or 119, so 120 entries cover the board.
    for (int sq = 0; sq < 120; ++sq) EXPECT_EQ(c.pieceDescs[Empty].posVal[sq], 0);
}

TEST_F(ContextTest, CopyIsSelfContainedAndIndependent) {
    setUp(nullptr);
    // Values other than zero, so that the copy shows which fields carry over: threadId and
    // updateNo do, while nodes starts again from 0.
    orgContext.nodes = 77;
    orgContext.threadId = 1;
    orgContext.updateNo = 5;
    static Context before;
    // A raw byte image for the memcmp at the end. Its pointers still lead into orgContext, so it
    // serves for comparison only and not as a usable Context.
    std::memcpy(static_cast<void*>(&before), &orgContext, sizeof(Context));

    static Context copy;
    copy.copy(orgContext);
    expectSelfContained(copy, orgContext);
    EXPECT_EQ(copy.nodes, 0u);
    EXPECT_EQ(copy.threadId, 1);
    EXPECT_EQ(copy.updateNo, 5);
    EXPECT_EQ(copy.parentContext, orgContext.parentContext);
    EXPECT_EQ(copy.splitPoint, orgContext.splitPoint);
    EXPECT_EQ(copy.material, orgContext.material);
    EXPECT_EQ(copy.nPieces, 32);

    // Same position, piece for piece.
    for (int sq = 0; sq < 128; ++sq) {
        if (!onBoard(sq)) continue;
        const PTtype* a = orgContext.at(sq);
        const PTtype* b = copy.at(sq);
        if (orgContext.isEmpty(a)) {
            EXPECT_TRUE(copy.isEmpty(b)) << sq;
        } else {
            // Records are matched by slot number, since their addresses differ between the two
            // contexts.
            EXPECT_EQ(b - copy.pieces, a - orgContext.pieces) << sq;
            EXPECT_EQ(b->square, sq);
        }
    }
    EXPECT_EQ(listSlots(copy, copy.whiteSide), listSlots(orgContext, orgContext.whiteSide));
    EXPECT_EQ(listSlots(copy, copy.blackSide), listSlots(orgContext, orgContext.blackSide));

    // A move and a revaluation on the copy leave the source as it was.
    PTtype* pawn = copy.at(0x14);
    copy.at(0x14) = copy.none();
    copy.at(0x34) = pawn;
    pawn->square = 0x34;
    pawn->value = 99;
    copy.pieceDescs[wPawn].value = 123;
    // This write goes through a pointer, so if posVal still led into the source's tables, the 17
    // would show up in the comparison below.
    copy.pieceDescs[wPawn].posVal[0x34] = 17;
    copy.whiteSide.pawnsOnFile[5] = 3;
    EXPECT_EQ(std::memcmp(&before, &orgContext, sizeof(Context)), 0);
}

TEST_F(ContextTest, CopyDropsCapturedRecordsAndKeepsSlotOrder) {
    setUp(nullptr);
    static Context a;
    a.copy(orgContext);
    // Take the black pawn of d7 the way the make code does: unlinked, square raised by 8.
    PTtype* victim = a.at(0x63);
    const int victimSlot = static_cast<int>(victim - a.pieces);
    // Only the neighbours are relinked; the victim keeps its old next and prev in a. The copy has
    // to clear them, which the checks on b confirm.
    victim->prev->next = victim->next;
    victim->next->prev = victim->prev;
    a.at(0x63) = a.none();
    // 0x63 becomes 0x6B, column 11 of a 16-wide rank and so beyond files 0 to 7. The record keeps
    // its colour but no longer names a square on the board.
    victim->square += 8;

    static Context b;
    b.copy(a);
    expectSelfContained(b, a);
    EXPECT_TRUE(b.isEmpty(b.at(0x63)));
    EXPECT_EQ(b.pieces[victimSlot].colour, black);
    EXPECT_TRUE(b.isEmpty(b.pieces[victimSlot].next));
    EXPECT_TRUE(b.isEmpty(b.pieces[victimSlot].prev));

    const std::vector<int> blackSlots = listSlots(b, b.blackSide);
    ASSERT_EQ(blackSlots.size(), 15u);
    // Strictly falling slots also exclude duplicates. Black's list runs down to its king, while
    // white's runs upward from the slot after the separator.
    for (size_t i = 1; i < blackSlots.size(); ++i) EXPECT_GT(blackSlots[i - 1], blackSlots[i]);
    for (int s : blackSlots) EXPECT_NE(s, victimSlot);
    EXPECT_EQ(blackSlots.back(), slotBlackKing);
    const std::vector<int> whiteSlots = listSlots(b, b.whiteSide);
    ASSERT_EQ(whiteSlots.size(), 16u);
    for (size_t i = 0; i < whiteSlots.size(); ++i)
        EXPECT_EQ(whiteSlots[i], slotSeparator + 1 + static_cast<int>(i));
    // Back links agree with forward links.
    for (const SideInfo* s : {&b.whiteSide, &b.blackSide}) {
        // The list head is itself a record, so the first piece's prev is the head and unlinking
        // that piece needs no special case.
        const PTtype* prev = &s->listHead;
        for (const PTtype* r = s->listHead.next; !b.isEmpty(r); r = r->next) {
            EXPECT_EQ(r->prev, prev);
            prev = r;
        }
    }
    // The separator is never on the board nor in a list.
    EXPECT_TRUE(b.isEmpty(b.pieces[slotSeparator].next));
    EXPECT_EQ(b.offBoard.square, noSquare);
    EXPECT_EQ(b.emptyRecord.square, noSquare);
}

// While a master copies its Context for a worker, the master's other workers bump its
// `updateNo` and add to its node count. The copy must read those two words atomically (a
// thread-sanitizer build reports a plain read), take the update number as it stood and count
// no nodes of its own.
TEST_F(ContextTest, CopyWhileOtherThreadsBumpTheSharedWords) {
    setUp(nullptr);
    std::atomic_ref<int32_t>(orgContext.updateNo).store(1);
    std::atomic<bool> done{false};
    std::thread bumper([&] {
        while (!done.load(std::memory_order_relaxed)) {
            // Relaxed order is enough, since the test relies only on each word's own sequence of
            // values: updateNo just grows, so later copies cannot see a smaller number.
            std::atomic_ref<int32_t>(orgContext.updateNo).fetch_add(1, std::memory_order_relaxed);
            std::atomic_ref<uint64_t>(orgContext.nodes).fetch_add(3, std::memory_order_relaxed);
        }
    });
    static Context copy;
    int32_t last = 1;
    for (int i = 0; i < 200; ++i) {
        copy.copy(orgContext);
        const int32_t seen = std::atomic_ref<int32_t>(copy.updateNo).load();
        EXPECT_GE(seen, last);
        // The source is read again after the copy, so it may have moved on; the copied number must
        // lie between the previous one and this later reading.
        EXPECT_LE(seen, std::atomic_ref<int32_t>(orgContext.updateNo).load());
        last = seen;
        ASSERT_EQ(std::atomic_ref<uint64_t>(copy.nodes).load(), 0u);
    }
    done = true;
    // The thread uses done by reference, so it must have ended before the test's locals go away.
    bumper.join();
    expectSelfContained(copy, orgContext);
}

}  // namespace
}  // namespace qv
