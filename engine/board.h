// Board representation: squares, moves, piece kinds, piece descriptors, piece records and the
// per-thread board state `Context`.
//
// Everything inside a Context is reached by address. Two conventions carry the hot code:
// - the Context itself is the no-piece record: `emptyRecord` is its first member, so a board
//   entry, list link or `captured` equal to the Context's address reads an Empty record;
// - every board entry off the 0x88 board (margins included), except square 12, points at
//   `offBoard`, so any on-board square plus a piece step reads a record of colour 0.
// A Context is trivially copyable; `Context::copy` re-bases every internal pointer of a copy.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "prepared.h"

namespace qv {

// Squares are 0x88 numbers: 16 * rank + file, rank 0 is White's first rank.
inline constexpr int noSquare = 12;
inline constexpr bool onBoard(int sq) {
    return (sq & 0x88) == 0;
}

// Colours: +1 white, -1 black, 0 none. Per-colour arrays have three entries, index colour + 1.
inline constexpr int white = 1;
inline constexpr int black = -1;

// Move: low byte the from-square, high byte the to-square or an under-promotion code.
using Move = uint16_t;
inline constexpr Move noMove = 0x0C0C;
inline constexpr int moveFrom(Move m) {
    return m & 0xFF;
}
inline constexpr int moveTo(Move m) {
    return m >> 8;
}
inline constexpr Move makeMove(int from, int to) {
    return static_cast<Move>((from & 0xFF) | ((to & 0xFF) << 8));
}
inline constexpr bool isEmptyMove(Move m) {
    return moveFrom(m) == noSquare;
}
// The target square of a to-byte: an under-promotion code (bit 7 set) maps to its last-rank square.
inline constexpr int promotionTarget(int to) {
    return (to & 0x80) ? ((to & 0x0F) | (to < 0xC0 ? 0x70 : 0)) : to;
}

// Piece codes: 6 + colour * rank with K 6, Q 5, R 4, B 3, N 2, P 1.
enum pieceType : int {
    bKing = 0,
    bQueen = 1,
    bRook = 2,
    bBishop = 3,
    bKnight = 4,
    bPawn = 5,
    Empty = 6,
    wPawn = 7,
    wKnight = 8,
    wBishop = 9,
    wRook = 10,
    wQueen = 11,
    wKing = 12,
};
inline constexpr int nPieceTypes = 13;

// Attacker kind bits, shared with the difference table `diffPiece`.
inline constexpr int abKing = 1;
inline constexpr int abQueen = 2;
inline constexpr int abRook = 4;
inline constexpr int abBishop = 8;
inline constexpr int abKnight = 16;
inline constexpr int abWhitePawn = 32;
inline constexpr int abBlackPawn = 64;

struct Context;

struct PieceDesc {
    PieceDesc* next;  // chain in pieceType order; null after wKing
    int32_t index;    // pieceType
    int32_t kind;     // colourless kind 6..12
    int32_t pieceClass;
    char letter;
    int32_t colour;
    int32_t attackBit;
    int32_t value1;  // middle-game value
    int32_t value2;  // endgame value
    const int* firstDir;
    const int* lastDir;
    int16_t* posVal;  // piece-square row inside the owning Context's PreparedTables
    uint64_t* keys;   // position-hash keys by 0x88 square
    int32_t count;
    int32_t value;
};
static_assert(sizeof(PieceDesc) == 80);

// The thirteen descriptor templates, chained bKing_ -> ... -> wKing_ in pieceType order.
extern PieceDesc bKing_, bQueen_, bRook_, bBishop_, bKnight_, bPawn_, Empty_, wPawn_, wKnight_,
    wBishop_, wRook_, wQueen_, wKing_;
extern PieceDesc* const pieceTemplates[nPieceTypes];

// The Empty type's piece-square table, all zero, shared by every Context.
extern int16_t emptyPosVal[120];

struct PTtype {
    PTtype* next;  // next record of the side's list; the last points at the owning Context
    PTtype* prev;
    int32_t square;  // 12 when not on the board; raised by 8 while captured
    int32_t value;
    int32_t colour;  // 0 = record not in use
    PieceDesc* desc;
    PieceDesc descCopy;
    Context* owner;
};

struct SideInfo {
    PTtype listHead;
    SideInfo* other;
    Move evasionKillers[128];
    int32_t pawnsOnFile[10];  // element file + 1
    // pawnTable and squareFlags form one area that the pawn-table builder zeroes as a whole.
    int16_t pawnTable[128];
    uint8_t squareFlags[120];
    int32_t recursionMask;
    int32_t cannotWinBit;
};

// Fixed record slots of Context::pieces.
inline constexpr int slotBlackKing = 0;
inline constexpr int slotSeparator = 16;
inline constexpr int slotWhiteKing = 32;
inline constexpr int nPieceSlots = 33;

// Board array: squares -128 to 255, element square + 128.
inline constexpr int boardOffset = 128;
inline constexpr int boardSize = 384;

struct Position;

struct Context {
    PTtype emptyRecord;  // must stay first: the Context's address is the no-piece value
    PTtype pieces[nPieceSlots];
    PTtype offBoard;
    PTtype* board[boardSize];
    PTtype* listHeads[3];  // by colour + 1: the list heads of blackSide / whiteSide
    PTtype* kings[3];
    int32_t material;
    int32_t nPieces;
    SideInfo whiteSide;
    SideInfo blackSide;
    SideInfo* sideByColour[3];
    PieceDesc pieceDescs[nPieceTypes];
    // Workers add their counts to orgContext's while it counts its own: std::atomic_ref.
    alignas(std::atomic_ref<uint64_t>::required_alignment) uint64_t nodes;
    int32_t fiftyMovePull;
    int32_t endGameMode;
    const int8_t* kingRefTable;  // constant king reference map, or null
    int32_t updateNo;            // reached through std::atomic_ref: the parallel search bumps it
    int32_t threadId;
    Context* parentContext;
    Position* splitPoint;
    PreparedTables prepared;

    PTtype*& at(int sq) { return board[sq + boardOffset]; }
    PTtype* at(int sq) const { return board[sq + boardOffset]; }
    PTtype* none() { return reinterpret_cast<PTtype*>(this); }
    const PTtype* none() const { return reinterpret_cast<const PTtype*>(this); }
    bool isEmpty(const PTtype* p) const { return p == reinterpret_cast<const PTtype*>(this); }

    void init();
    Context& operator=(const Context& src) = default;
    void copy(const Context& src);
};
static_assert(std::is_standard_layout_v<Context>);
static_assert(std::is_trivially_copyable_v<Context>);
static_assert(offsetof(Context, emptyRecord) == 0);

extern Context orgContext;

// Bound-change number of the parallel search: a worker that raises a split node's alpha bumps it,
// and every Context compares its own `updateNo` against it to notice the change.
extern std::atomic<int32_t> globalUpdateNo;

}  // namespace qv
