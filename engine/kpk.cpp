// The pawn-ending draw recogniser: a side whose only pawn cannot promote against the defending
// king (a blockade in front of it, or a rook pawn whose corner the defender holds, or whose
// bishop does not cover the corner) cannot win.
#include "position.h"

#include "board.h"
#include "interface.h"

namespace qv {

namespace {

inline int rankOf(int sq) {
    return sq >> 4;
}

inline int fileOf(int sq) {
    return sq & 7;
}

// The first record of the kind in the side's list; null when none. A promoted piece may hold a
// pawn's record, so records are told apart by kind, not by place.
const PTtype* firstOfKind(const Context* ctx, const SideInfo& side, int kind) {
    for (const PTtype* p = side.listHead.next; !ctx->isEmpty(p); p = p->next)
        if (p->descCopy.kind == kind) return p;
    return nullptr;
}

// White's lone pawn on p, the black king on a, the white king on b.
bool whiteCannotWin(const Context* ctx, int p, int a, int b) {
    // 1. The pawn can capture its way past.
    if (ctx->at(p + 15)->descCopy.index == bPawn || ctx->at(p + 17)->descCopy.index == bPawn)
        return false;
    const bool pawnEnding = ctx->material == 0;
    if (!pawnEnding) {
        // 2. A bishop that does not cover the promotion square, with the defender ahead of the
        // attacking king.
        const PTtype* bishop = firstOfKind(ctx, ctx->whiteSide, wBishop);
        if (bishop == nullptr) return false;
        const int s = bishop->square;
        if ((s + s / 16 + p) % 2 != 0 || ep.cannotWinRules == 0) return false;
        if (!(a >= 0x70 || rankOf(a) > rankOf(b))) return false;
    } else {
        // 3. The defender blockades the pawn.
        if (a == p + 16 && a < 0x70) return true;
        if (a == p + 32 && a < 0x70 && ctx->pieceDescs[bPawn].count == 0) return true;
    }
    // 4. A rook pawn.
    if (fileOf(p) == 7) {
        if (a - p < 14) return false;
        return fileOf(a) >= 6 || (pawnEnding && fileOf(a) == 5 && fileOf(b) == 7 && b > p);
    }
    if (fileOf(p) == 0) {
        if (a - p < 14) return false;
        return fileOf(a) <= 1 || (pawnEnding && fileOf(a) == 2 && fileOf(b) == 0 && b > p);
    }
    return false;
}

// Black's lone pawn on p, the black king on a, the white king (the defender) on b.
bool blackCannotWin(const Context* ctx, int p, int a, int b) {
    if (ctx->at(p - 15)->descCopy.index == wPawn || ctx->at(p - 17)->descCopy.index == wPawn)
        return false;
    const bool pawnEnding = ctx->material == 0;
    if (!pawnEnding) {
        const PTtype* bishop = firstOfKind(ctx, ctx->blackSide, wBishop);
        if (bishop == nullptr) return false;
        const int s = bishop->square;
        if ((s + s / 16 + p) % 2 == 0 || ep.cannotWinRules == 0) return false;
        if (!(b < 0x10 || rankOf(b) < rankOf(a))) return false;
    } else {
        if (b == p - 16 && b >= 0x10) return true;
        if (b == p - 32 && b >= 0x10 && ctx->pieceDescs[wPawn].count == 0) return true;
    }
    if (fileOf(p) == 7) {
        if (p - b < 14) return false;
        return fileOf(b) >= 6 || (pawnEnding && fileOf(b) == 5 && fileOf(a) == 7 && a < p);
    }
    if (fileOf(p) == 0) {
        if (p - b < 14) return false;
        return fileOf(b) <= 1 || (pawnEnding && fileOf(b) == 2 && fileOf(a) == 0 && a < p);
    }
    return false;
}

}  // namespace

void Position::kpkTerminal() {
    const Context* const ctx = pg;
    const int whiteKing = ctx->kings[white + 1]->square;
    const int blackKing = ctx->kings[black + 1]->square;
    int bits = 0;
    if (ctx->pieceDescs[wPawn].count == 1) {
        const PTtype* pawn = firstOfKind(ctx, ctx->whiteSide, wPawn);
        if (pawn != nullptr && whiteCannotWin(ctx, pawn->square, blackKing, whiteKing))
            bits |= pfWhiteCannotWin;
    }
    if (ctx->pieceDescs[bPawn].count == 1) {
        const PTtype* pawn = firstOfKind(ctx, ctx->blackSide, wPawn);
        if (pawn != nullptr && blackCannotWin(ctx, pawn->square, blackKing, whiteKing))
            bits |= pfBlackCannotWin;
    }
    // A side in check may have to give up the blockade.
    if (bits != 0 && !attacked(ctx->kings[side + 1]->square)) posFlags |= bits;
}

}  // namespace qv
