#include "movegen.h"

#include <bit>

#include "bitboard.h"
#include "check.h"
#include "history.h"

namespace qv {

namespace {

constexpr int attackerJumps = abKing | abKnight | abWhitePawn | abBlackPawn;

// Under-promotion codes of the to byte, or-ed with the file: rook, bishop, knight.
constexpr int whiteUnderPromotions[3] = {0x80, 0x90, 0xA0};
constexpr int blackUnderPromotions[3] = {0xF0, 0xE0, 0xD0};

inline void checkRoom(const Position& p, int needed) {
    QV_CHECK(p.moveTop - p.moveStack <= moveStackSize - needed);
}

// Pushes from -> each target square, a1 first.
inline Move* pushTargets(Move* top, int from, uint64_t targets) {
    while (targets != 0) {
        *top++ = makeMove(from, x64to88[std::countr_zero(targets)]);
        targets &= targets - 1;
    }
    return top;
}

inline Move* pushUnderPromotions(Move* top, int from, int to, int colour) {
    const int* codes = colour > 0 ? whiteUnderPromotions : blackUnderPromotions;
    for (int i = 0; i < 3; ++i) *top++ = makeMove(from, codes[i] | (to & 7));
    return top;
}

// Whether a threat is known and names a piece of the side to move: its quiet moves come first.
inline bool threatenedPiece(const Position& p) {
    return (p.searchFlags & sfThreatKnown) != 0 && p.threatened->colour == p.side &&
           onBoard(p.threatened->square);
}

}  // namespace

int squareGetMove(int square, const PTtype* list, uint64_t occupancy) {
    const PTtype* const end = reinterpret_cast<const PTtype*>(list->owner);
    for (const PTtype* p = list->next; p != end; p = p->next) {
        const int from = p->square;
        const int bits = p->descCopy.attackBit;
        if ((diffPiece[square - from] & bits) == 0) continue;
        if ((bits & attackerJumps) != 0 || (squaresBetween(from, square) & occupancy) == 0)
            return from;
    }
    return noSquare;
}

bool castlingOpen(const Position& p, int from, int to) {
    const Context* ctx = p.pg;
    const int c = p.side;
    const int rook = Empty + 4 * c;
    const PTtype* enemies = &p.mySide->other->listHead;
    auto empty = [ctx](int sq) { return ctx->isEmpty(ctx->at(sq)); };
    auto safe = [&](int sq) { return squareGetMove(sq, enemies, p.allPieces) == noSquare; };
    if (to == from + 2)
        return (p.posFlags & (c > 0 ? pfWhiteShort : pfBlackShort)) && empty(from + 1) &&
               empty(from + 2) && ctx->at(from + 3)->descCopy.index == rook && safe(from) &&
               safe(from + 1);
    return (p.posFlags & (c > 0 ? pfWhiteLong : pfBlackLong)) && empty(from - 1) &&
           empty(from - 2) && empty(from - 3) && ctx->at(from - 4)->descCopy.index == rook &&
           safe(from) && safe(from - 1);
}

int Position::attacked(int square, uint64_t occupancy) const {
    if (occupancy == 0) occupancy = allPieces;
    return squareGetMove(square, &mySide->other->listHead, occupancy) != noSquare;
}

void Position::pushMove(Move m) {
    checkRoom(*this, 1);
    *moveTop++ = m;
}

Move Position::getMove() {
    Context* const ctx = pg;
    for (;;) {
        if (moveTop != moveStack) return *--moveTop;
        if (genStage == 4) return noMove;
        if (genStage <= 1) {
            const Move m = interestingGetMove();
            if (!isEmptyMove(m)) return m;
            if (searchFlags & sfCapturesOnly) {
                genStage = 4;
                continue;
            }
            // The piece under threat moves first.
            if (threatenedPiece(*this)) {
                genCursor = threatened;
                nonCaptureGetMove();
            }
            genCursor = mySide->listHead.next;
            genStage = 3;
            continue;
        }
        if (searchFlags & sfHistorySorted) {
            sortNonCaptures();
            historyEnd = moveTop;
            genStage = 4;
            continue;
        }
        // One piece at a time: a cut-off spares the rest of the list.
        if (ctx->isEmpty(genCursor)) return noMove;
        if (!(threatenedPiece(*this) && genCursor == threatened)) nonCaptureGetMove();
        genCursor = genCursor->next;
    }
}

Move Position::interestingGetMove() {
    if (genStage == 0) {
        captureGetMove();
        genStage = 1;
        const Context* const ctx = pg;
        const int n = static_cast<int>(moveTop - moveStack);
        const int tryTo = moveTo(tryFirst);
        const int lastTo = moveTo(lastMove);
        // Insertion sort by ascending score, taking the moves from the top down and placing each
        // after the equal ones already there; written back from the bottom, the best is on top and
        // equal scores come out in generation order.
        Move sorted[moveStackSize];
        int32_t keys[moveStackSize];
        for (int i = n - 1, count = 0; i >= 0; --i, ++count) {
            const Move m = moveStack[i];
            const int from = moveFrom(m);
            const int to = moveTo(m);
            const PTtype* mover = ctx->at(from);
            int32_t key = ctx->at(to)->value - mover->descCopy.kind;
            if (mover->descCopy.kind == wPawn && (to < 16 || to >= 112))
                key += mover->descCopy.posVal[to] - mover->descCopy.posVal[from];
            if (to == tryTo)
                key += 1000;
            else if (to == lastTo)
                key += 500;
            int j = count;
            for (; j > 0 && keys[j - 1] > key; --j) {
                keys[j] = keys[j - 1];
                sorted[j] = sorted[j - 1];
            }
            keys[j] = key;
            sorted[j] = m;
        }
        for (int i = 0; i < n; ++i) moveStack[i] = sorted[i];
    }
    if (moveTop == moveStack) return noMove;
    return *--moveTop;
}

void Position::captureGetMove() {
    checkRoom(*this, maxPseudoLegalMoves);
    Context* const ctx = pg;
    const uint64_t all = allPieces;
    const uint64_t targets = otherPieces;
    const int enemy = otherSide;
    const int forward = 16 * side;
    Move* top = moveTop;
    for (PTtype* p = mySide->listHead.next; !ctx->isEmpty(p); p = p->next) {
        const int s = p->square;
        const int s64 = x88to64[s];
        switch (p->descCopy.kind) {
            case wPawn: {
                // Steps onto the last two ranks (the step onto the last one is the queen
                // promotion), then the captures toward the a-side and the h-side in White's order.
                const bool late = side > 0 ? s >= 0x50 : s <= 0x2F;
                if (late && ctx->isEmpty(ctx->at(s + forward))) *top++ = makeMove(s, s + forward);
                if (ctx->at(s + forward - side)->colour == enemy)
                    *top++ = makeMove(s, s + forward - side);
                if (ctx->at(s + forward + side)->colour == enemy)
                    *top++ = makeMove(s, s + forward + side);
                break;
            }
            case wKnight:
                top = pushTargets(top, s, knightMask[s64] & targets);
                break;
            case wBishop:
                top = pushTargets(top, s, bishopAttacks(s64, all) & targets);
                break;
            case wRook:
                top = pushTargets(top, s, rookAttacks(s64, all) & targets);
                break;
            case wQueen:
                top = pushTargets(top, s, queenAttacks(s64, all) & targets);
                break;
            case wKing:
                // The en-passant captures come after every other piece's captures.
                if (searchFlags & sfEnPassant) {
                    const int e = epGiven;
                    const int pawn = Empty + side;
                    if (ctx->at(e - 15 * side)->descCopy.index == pawn)
                        *top++ = makeMove(e - 15 * side, e);
                    if (ctx->at(e - 17 * side)->descCopy.index == pawn)
                        *top++ = makeMove(e - 17 * side, e);
                }
                top = pushTargets(top, s, kingMask[s64] & targets);
                break;
            default:
                QV_CHECK(!"a piece list holds a record of no piece kind");
        }
    }
    moveTop = top;
    genCursor = ctx->none();
}

void Position::nonCaptureGetMove() {
    checkRoom(*this, maxPieceMoves);
    Context* const ctx = pg;
    const PTtype* p = genCursor;
    const int s = p->square;
    const int s64 = x88to64[s];
    const uint64_t empty = ~allPieces;
    Move* top = moveTop;
    switch (p->descCopy.kind) {
        case wPawn: {
            const int c = p->colour;
            const int forward = 16 * c;
            const int enemy = -c;
            // Seen from the pawn's side: rank 7 promotes, ranks 2 to 5 step, rank 6 steps only in
            // the interesting stage.
            const int rank = c > 0 ? s >> 4 : 7 - (s >> 4);
            if (ctx->isEmpty(ctx->at(s + forward))) {
                if (rank == 6) {
                    top = pushUnderPromotions(top, s, s + forward, c);
                } else if (rank <= 4) {
                    *top++ = makeMove(s, s + forward);
                    if (rank <= 1 && ctx->isEmpty(ctx->at(s + 2 * forward)))
                        *top++ = makeMove(s, s + 2 * forward);
                }
            }
            if (rank == 6) {
                if (ctx->at(s + forward - c)->colour == enemy)
                    top = pushUnderPromotions(top, s, s + forward - c, c);
                if (ctx->at(s + forward + c)->colour == enemy)
                    top = pushUnderPromotions(top, s, s + forward + c, c);
            }
            break;
        }
        case wKnight:
            top = pushTargets(top, s, knightMask[s64] & empty);
            break;
        case wBishop:
            top = pushTargets(top, s, bishopAttacks(s64, allPieces) & empty);
            break;
        case wRook:
            top = pushTargets(top, s, rookAttacks(s64, allPieces) & empty);
            break;
        case wQueen:
            top = pushTargets(top, s, queenAttacks(s64, allPieces) & empty);
            break;
        case wKing: {
            // Castling tests the king's square and the square it passes; a king that lands on an
            // attacked square is taken at the next ply.
            if (castlingOpen(*this, s, s + 2)) *top++ = makeMove(s, s + 2);
            if (castlingOpen(*this, s, s - 2)) *top++ = makeMove(s, s - 2);
            top = pushTargets(top, s, kingMask[s64] & empty);
            break;
        }
        default:
            // The list head or the end of the list: nothing to move.
            break;
    }
    moveTop = top;
}

void Position::sortNonCaptures() {
    checkRoom(*this, maxPseudoLegalMoves);
    Context* const ctx = pg;
    Move* const base = moveTop;
    const bool skipThreatened = threatenedPiece(*this);
    for (PTtype* p = mySide->listHead.next; !ctx->isEmpty(p); p = p->next) {
        if (skipThreatened && p == threatened) continue;
        genCursor = p;
        nonCaptureGetMove();
    }
    genCursor = ctx->none();

    // Key: half the piece-square gain plus the history score. Moves with a key of 0 or more come
    // out by descending key, the first generated first among equals; the others after them, last
    // generated first, as plain popping would give them. So the stack holds, from the bottom, the
    // negative keys in generation order and then the others by ascending key, later moves below
    // earlier ones of equal key.
    const int n = static_cast<int>(moveTop - base);
    Move ranked[moveStackSize];
    int32_t keys[moveStackSize];
    int nRanked = 0;
    int nNegative = 0;
    for (int i = 0; i < n; ++i) {
        const Move m = base[i];
        const int from = moveFrom(m);
        const int to = promotionTarget(moveTo(m));
        const PTtype* mover = ctx->at(from);
        const int32_t key = (mover->descCopy.posVal[to] - mover->descCopy.posVal[from]) / 2 +
                            h.read(mover->descCopy.index, to);
        if (key < 0) {
            base[nNegative++] = m;  // never overtakes i: the order of these is kept
            continue;
        }
        int j = nRanked++;
        for (; j > 0 && keys[j - 1] >= key; --j) {
            keys[j] = keys[j - 1];
            ranked[j] = ranked[j - 1];
        }
        keys[j] = key;
        ranked[j] = m;
    }
    for (int i = 0; i < nRanked; ++i) base[nNegative + i] = ranked[i];
}

void Position::tryMove(Move m) {
    Context* const ctx = pg;
    const int from = moveFrom(m);
    const int to = moveTo(m);
    const PTtype* mover = ctx->at(from);
    // An under-promotion code is no square, so onBoard refuses it too.
    if (mover->colour != side || !onBoard(to)) return;
    const PTtype* target = ctx->at(to);
    if (target->colour == side) return;
    const int d = to - from;
    switch (mover->descCopy.kind) {
        case wPawn: {
            const int forward = 16 * side;
            if (d == forward + 1 || d == forward - 1) {
                if (target->colour == 0) return;  // an en-passant capture is not offered here
                break;
            }
            if (target->colour != 0) return;
            if (d == forward) break;
            const int rank = from >> 4;
            if (d == 2 * forward && ctx->isEmpty(ctx->at(from + forward)) &&
                (rank <= 1 || rank >= 6))
                break;
            return;
        }
        case wKnight:
        case wKing:
            if ((diffPiece[d] & mover->descCopy.attackBit) == 0) return;
            break;
        case wBishop:
        case wRook:
        case wQueen:
            if ((diffPiece[d] & mover->descCopy.attackBit) == 0) return;
            if (squaresBetween(from, to) & allPieces) return;
            break;
        default:
            return;
    }
    pushMove(m);
}

void Position::captureKiller(int square) {
    if (!onBoard(square)) return;
    const int a1 = squareGetMove(square, &mySide->listHead, allPieces);
    if (a1 == noSquare) return;
    const int a2 = squareGetMove(square, pg->at(a1), allPieces);
    // The least valuable attacker's capture comes out first.
    if (a2 != noSquare) pushMove(makeMove(a2, square));
    pushMove(makeMove(a1, square));
}

}  // namespace qv
