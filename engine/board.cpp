#include "board.h"

#include <cstring>

#include "bitboard.h"
#include "edition.h"
#include "position.h"

namespace qv {

namespace {

// Material values at 100 %, by kind, one row per edition.
struct KindValues {
    int32_t value1;  // middle game
    int32_t value2;  // endgame
};
struct EditionValues {
    KindValues king, queen, rook, bishop, knight, pawn;
};
constexpr EditionValues kEditionValues[2] = {
    {{14000, 14000}, {720, 992}, {350, 511}, {247, 319}, {225, 308}, {52, 84}},
    {{14000, 14000}, {716, 989}, {353, 511}, {250, 317}, {232, 306}, {54, 82}},
};
constexpr const EditionValues& kv = kEditionValues[kEdition];

// Row of PreparedTables::pst that holds a pieceType's piece-square table; -1 for Empty.
constexpr int pstRowOf(int type) {
    return type > Empty ? wKing - type : (type < Empty ? pstBK + type : -1);
}

int16_t* posValOf(Context& ctx, int type) {
    const int row = pstRowOf(type);
    return row < 0 ? emptyPosVal : ctx.prepared.pst[row];
}

constexpr PieceDesc makeDesc(PieceDesc* next, int index, int kind, int pieceClass, char letter,
                             int colour, int attackBit, KindValues v, const int* firstDir,
                             const int* lastDir) {
    return PieceDesc{next,     index,    kind,    pieceClass, letter,  colour, attackBit, v.value1,
                     v.value2, firstDir, lastDir, nullptr,    nullptr, 0,      0};
}

}  // namespace

// The templates, chained in pieceType order. posVal, keys, count and value start empty; the keys
// are drawn by initEngine.
constinit PieceDesc bKing_ =
    makeDesc(&bQueen_, bKing, wKing, wKing, 'k', black, abKing, kv.king, direction, direction + 7);
constinit PieceDesc bQueen_ = makeDesc(&bRook_, bQueen, wQueen, wQueen, 'q', black, abQueen,
                                       kv.queen, direction, direction + 7);
constinit PieceDesc bRook_ =
    makeDesc(&bBishop_, bRook, wRook, wRook, 'r', black, abRook, kv.rook, direction, direction + 3);
constinit PieceDesc bBishop_ = makeDesc(&bKnight_, bBishop, wBishop, wBishop, 'b', black, abBishop,
                                        kv.bishop, direction + 4, direction + 7);
constinit PieceDesc bKnight_ = makeDesc(&bPawn_, bKnight, wKnight, wBishop, 'n', black, abKnight,
                                        kv.knight, direction + 8, direction + 15);
constinit PieceDesc bPawn_ =
    makeDesc(&Empty_, bPawn, wPawn, wPawn, 'p', black, abBlackPawn, kv.pawn, nullptr, nullptr);
constinit PieceDesc Empty_ =
    makeDesc(&wPawn_, Empty, Empty, Empty, 'E', 0, 0, {0, 0}, nullptr, nullptr);
constinit PieceDesc wPawn_ =
    makeDesc(&wKnight_, wPawn, wPawn, wPawn, 'P', white, abWhitePawn, kv.pawn, nullptr, nullptr);
constinit PieceDesc wKnight_ = makeDesc(&wBishop_, wKnight, wKnight, wBishop, 'N', white, abKnight,
                                        kv.knight, direction + 8, direction + 15);
constinit PieceDesc wBishop_ = makeDesc(&wRook_, wBishop, wBishop, wBishop, 'B', white, abBishop,
                                        kv.bishop, direction + 4, direction + 7);
constinit PieceDesc wRook_ =
    makeDesc(&wQueen_, wRook, wRook, wRook, 'R', white, abRook, kv.rook, direction, direction + 3);
constinit PieceDesc wQueen_ = makeDesc(&wKing_, wQueen, wQueen, wQueen, 'Q', white, abQueen,
                                       kv.queen, direction, direction + 7);
constinit PieceDesc wKing_ =
    makeDesc(nullptr, wKing, wKing, wKing, 'K', white, abKing, kv.king, direction, direction + 7);

PieceDesc* const pieceTemplates[nPieceTypes] = {
    &bKing_, &bQueen_,  &bRook_,   &bBishop_, &bKnight_, &bPawn_, &Empty_,
    &wPawn_, &wKnight_, &wBishop_, &wRook_,   &wQueen_,  &wKing_,
};

int16_t emptyPosVal[120];

constinit Context orgContext;

std::atomic<int32_t> globalUpdateNo{0};

void Context::init() {
    sideByColour[0] = &blackSide;
    sideByColour[1] = nullptr;
    sideByColour[2] = &whiteSide;
    listHeads[0] = &blackSide.listHead;
    listHeads[1] = nullptr;
    listHeads[2] = &whiteSide.listHead;
    kings[0] = &pieces[slotBlackKing];
    kings[1] = nullptr;
    kings[2] = &pieces[slotWhiteKing];

    for (const PieceDesc* t = pieceTemplates[0]; t != nullptr; t = t->next)
        pieceDescs[t->index] = *t;
    for (int i = 0; i < nPieceTypes; ++i) {
        pieceDescs[i].next = i + 1 < nPieceTypes ? &pieceDescs[i + 1] : nullptr;
        pieceDescs[i].posVal = posValOf(*this, i);
    }

    for (PTtype& rec : pieces) rec.owner = this;
    whiteSide.listHead.owner = this;
    blackSide.listHead.owner = this;

    std::atomic_ref<int32_t>(updateNo).store(globalUpdateNo.load(std::memory_order_relaxed),
                                             std::memory_order_relaxed);
    threadId = 1;
    parentContext = this;
    splitPoint = &noSplitPosition;
    std::atomic_ref<uint64_t>(nodes).store(0, std::memory_order_relaxed);
}

void Context::copy(const Context& src) {
    // 1. Everything as it is, then every internal pointer moved into this Context. The master's
    // workers may bump src's update number and add to its node count meanwhile: those two words
    // are read atomically and the rest is copied around them (nodes restart at 0 below).
    constexpr size_t nodesAt = offsetof(Context, nodes);
    constexpr size_t updateAt = offsetof(Context, updateNo);
    static_assert(nodesAt < updateAt);
    auto copyBytes = [this, &src](size_t from, size_t to) {
        std::memcpy(reinterpret_cast<char*>(this) + from,
                    reinterpret_cast<const char*>(&src) + from, to - from);
    };
    copyBytes(0, nodesAt);
    copyBytes(nodesAt + sizeof nodes, updateAt);
    copyBytes(updateAt + sizeof updateNo, sizeof(Context));
    std::atomic_ref<int32_t>(updateNo).store(
        std::atomic_ref<int32_t>(const_cast<int32_t&>(src.updateNo))
            .load(std::memory_order_relaxed),
        std::memory_order_relaxed);

    // 2. Per-colour arrays.
    sideByColour[0] = &blackSide;
    sideByColour[2] = &whiteSide;
    listHeads[0] = &blackSide.listHead;
    listHeads[2] = &whiteSide.listHead;
    kings[0] = &pieces[slotBlackKing];
    kings[2] = &pieces[slotWhiteKing];

    // 3. Descriptor chain and piece-square rows; keys and steps are shared constant data.
    for (int i = 0; i < nPieceTypes; ++i) {
        pieceDescs[i].next = i + 1 < nPieceTypes ? &pieceDescs[i + 1] : nullptr;
        pieceDescs[i].posVal = posValOf(*this, i);
    }

    // 4. List heads.
    for (SideInfo* side : {&whiteSide, &blackSide}) {
        side->listHead.next = side->listHead.prev = none();
        side->listHead.desc = &pieceDescs[Empty];
        side->listHead.descCopy = pieceDescs[Empty];
    }

    // 5. Board: off-board everywhere, then the board proper and square 12 empty.
    for (PTtype*& entry : board) entry = &offBoard;
    for (int sq = 0; sq < 128; ++sq)
        if (onBoard(sq)) at(sq) = none();
    at(noSquare) = none();

    // 6. The side blocks point at each other.
    whiteSide.other = &blackSide;
    blackSide.other = &whiteSide;

    // 7. Records: own descriptors, and the board entries of those on it.
    for (PTtype& rec : pieces) {
        if (rec.desc != nullptr) {
            rec.desc = &pieceDescs[rec.desc->index];
            rec.descCopy = *rec.desc;
        }
        if (rec.colour != 0 && onBoard(rec.square)) at(rec.square) = &rec;
        rec.owner = this;
    }

    // 8. The list heads belong to this Context.
    whiteSide.listHead.owner = this;
    blackSide.listHead.owner = this;

    // 9. The separator and the two records cloned from it.
    PTtype& separator = pieces[slotSeparator];
    separator.next = separator.prev = none();
    offBoard = separator;
    offBoard.square = noSquare;
    emptyRecord = offBoard;

    // 10. Lists in slot order: records on the board only.
    auto link = [this](PTtype* head, int first, int last, int step) {
        PTtype* tail = head;
        for (int i = first; i != last + step; i += step) {
            PTtype& rec = pieces[i];
            if (rec.colour != 0 && onBoard(rec.square)) {
                rec.prev = tail;
                tail->next = &rec;
                tail = &rec;
            } else {
                rec.next = rec.prev = none();
            }
        }
        tail->next = none();
    };
    link(&whiteSide.listHead, slotSeparator + 1, slotWhiteKing, 1);
    link(&blackSide.listHead, slotSeparator - 1, slotBlackKing, -1);

    // 11. A worker counts only its own nodes.
    std::atomic_ref<uint64_t>(nodes).store(0, std::memory_order_relaxed);
}

}  // namespace qv
