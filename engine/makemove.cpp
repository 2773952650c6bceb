/*
 * Plays a move on the board shared through a Context, takes it back, and checks the resulting
 * bookkeeping. playMove changes the Context in place and fills a child Position seen from the
 * opponent's side; hashUpdate, called on that child while the move still stands, derives its key;
 * unplayMove, also called on the child, reverses the Context. Moves must be undone last first,
 * because a captured record returns through links it kept from the moment it left. nullMove fills
 * a child without changing the board. checkConsistency recomputes the same state from scratch and
 * reports the first mismatch.
 */
#include "makemove.h"

#include <atomic>
#include <cstdio>

#include "bitboard.h"
#include "check.h"
#include "game.h"
#include "interface.h"
#include "keys.h"
#include "movegen.h"
#include "prepare.h"
#include "prepared.h"

namespace qv {

namespace {

inline int fileOf(int sq) {
    return sq & 7;
}

// The type a promotion makes: a plain move to the last rank is the queen; a code names its piece
// by ranges of the to byte.
inline int promotedType(int toByte, int colour) {
    // Each colour has its own code ranges, so the colour argument matters only for the queen. The
    // tests run from the highest range down and rely on that order: 0x94 fails every test down to
    // 0xA0 and stops at 0x90, a white bishop.
    if ((toByte & 0x80) == 0) return colour > 0 ? wQueen : bQueen;
    if (toByte >= 0xF0) return bRook;
    if (toByte >= 0xE0) return bBishop;
    if (toByte >= 0xD0) return bKnight;
    if (toByte >= 0xA0) return wKnight;
    if (toByte >= 0x90) return wBishop;
    return wRook;
}

// A side without pawn, rook and queen cannot win with at most one minor piece, nor with at most
// two knights against no pawn.
inline bool cannotWin(const Context* ctx, int c) {
    // The piece codes mirror around Empty, so one multiple of c reaches the same kind for either
    // colour: 1 is the pawn, 2 the knight, 3 the bishop.
    const PieceDesc* d = ctx->pieceDescs;
    if (d[Empty + c].count + d[Empty + 4 * c].count + d[Empty + 5 * c].count != 0) return false;
    const int knights = d[Empty + 2 * c].count;
    const int bishops = d[Empty + 3 * c].count;
    // Two knights against one pawn: the enemy pawn count fails the first half and 2 <= 1 fails the
    // second, so a win stays possible. Once that pawn is gone the first half holds.
    return (bishops == 0 && knights <= 2 && d[Empty - c].count == 0) || knights + bishops <= 1;
}

// The pull that the preparation took off the score is given back once the clock is reset.
inline int32_t endFiftyMovePull(Position& c, const Context* ctx, int moverSide) {
    // Clearing the flag makes a second call return 0, so a capturing pawn, which comes through
    // here twice, gets the pull back once. Only the child's flags change; the parent keeps its own
    // for the next move tried.
    if ((c.posFlags & pfFiftyPull) == 0) return 0;
    c.posFlags &= ~pfFiftyPull;
    return moverSide == whiteBlack ? -ctx->fiftyMovePull : ctx->fiftyMovePull;
}

// The king is the last record of its list, so only its removal reaches the Context itself, whose
// empty record must keep its links.
inline void unlink(Context* ctx, PTtype* r) {
    // The record keeps its own prev and next, which are all that relink has to work from. This
    // holds only while removals are undone in reverse order, so that its old neighbours are
    // adjacent again.
    r->prev->next = r->next;
    if (!ctx->isEmpty(r->next)) r->next->prev = r->prev;
}

inline void relink(Context* ctx, PTtype* r) {
    r->prev->next = r;
    if (!ctx->isEmpty(r->next)) r->next->prev = r;
}

// The node counter of orgContext also receives the counts of the worker threads, so its increment
// is an atomic addition; a worker's own counter has this thread as its only writer.
inline void countNode(Context* ctx) {
    // Relaxed order is enough because the count guards no other data. With a single writer, the
    // separate load and store lose no count and avoid an atomic read-modify-write.
    std::atomic_ref<uint64_t> nodes(ctx->nodes);
    if (ctx == &orgContext)
        nodes.fetch_add(1, std::memory_order_relaxed);
    else
        nodes.store(nodes.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

#if QV_DEBUG_CHECKS
void debugCheck(const Position& p, const char* where) {
    // The key is not among these checks because playMove leaves hashKey unset; hashUpdate fills it
    // in afterwards.
    const int checks = ccStructure | (p.pg == &orgContext ? ccMaterial : 0);
    const char* what = checkConsistency(p, checks);
    if (what != nullptr) checkFailed(what, where, __FILE__, __LINE__);
}
#endif

}  // namespace

// Called on the position before the move, which stays unchanged and must outlive c, since c points
// back to it as parent. The two early returns leave step 11 undone; unplayMove copes because no
// special move has been flagged by then, and it reverses only what was really done.
void Position::playMove(Move m, Position& c) {
    Context* const ctx = pg;
    // 1, 2. The node count, and what the child inherits with the sides exchanged.
    countNode(ctx);
    c.posFlags = posFlags;
    c.pg = ctx;
    c.searchFlags = 0;
    c.side = otherSide;
    c.otherSide = side;
    SideInfo* const childSide = mySide->other;
    c.mySide = childSide;
    c.parent = this;

    // 3. The board.
    const int from = moveFrom(m);
    const int to = promotionTarget(moveTo(m));
    PTtype* const mover = ctx->at(from);
    // The victim must be read before the mover is written over it. An empty square gives the empty
    // record, so later steps test it with isEmpty.
    PTtype* victim = ctx->at(to);
    ctx->at(from) = ctx->none();
    ctx->at(to) = mover;
    mover->square = to;

    // 4, 5. Bitboards and the child's generator.
    c.otherPieces = (ownPieces & bitCX[from]) | bitMX[to];
    c.ownPieces = otherPieces;
    c.ownPawns = otherPawns;
    c.otherPawns = ownPawns;
    c.resetGenerator();
    c.repCount = 0;

    // 6. The mover's value and the score, from the child's view.
    const int32_t oldValue = mover->value;
    c.savedValue = oldValue;
    // For a rook this is the value without the open-file bonus; revalueRook in step 11 settles
    // that part. The old value stays in savedValue for the undo.
    const int32_t newValue = mover->descCopy.posVal[to] + mover->desc->value;
    mover->value = newValue;
    // The child's score is the negated parent score plus initiative, less what the mover gained.
    // With score 40, initiative 5 and a value going from 100 to 110, it is 5 + 100 - 110 - 40 =
    // -45.
    int32_t s = initiative + oldValue - newValue - score;

    // 7. Nothing is handed down to try first.
    c.tryFirst = static_cast<Move>((c.tryFirst & 0x00FF) | (noSquare << 8));
    c.lastMove = m;
    const int kind = mover->descCopy.kind;

    // 8. En passant: the victim stands behind the target square.
    if ((searchFlags & sfEnPassant) && to == epGiven && kind == wPawn) {
        // c.side points from the target back to the pawn that passed it. White capturing on c6
        // (82) has c.side -1, so the victim is on 82 - 16 = 66, which is c5.
        const int v = to + 16 * c.side;
        victim = ctx->at(v);
        // The set-up admits only an en-passant square that a double step can have left.
        QV_CHECK(victim->colour == c.side && victim->descCopy.kind == wPawn);
        ctx->at(v) = ctx->none();
        c.ownPieces &= bitCX[v];
        c.ownPawns &= bitCX[v];
        c.searchFlags |= sfSpecialMove;
    }
    c.captured = victim;

    if (!ctx->isEmpty(victim)) {
        // 9. A capture.
        s -= victim->value;
        unlink(ctx, victim);
        // Adding 8 moves the square into the off-board half of its rank, so onBoard rejects a
        // captured record while its place is still known: 52 becomes 60, and the undo subtracts 8
        // again.
        victim->square += 8;
        --victim->desc->count;
        --ctx->nPieces;
        const int victimKind = victim->descCopy.kind;
        if (victimKind == wPawn) {
            c.ownPawns &= bitCX[to];
            s += subPawn(ctx, c.side, fileOf(to));
            s -= childSide->pawnTable[to] + childSide->pawnTable[to + 8];
        } else {
            // Material counts neither pawns nor kings, so 0 means a pawn ending. The pawns are
            // then revalued by 100, which unplayMove reverses with -100.
            ctx->material -= victim->descCopy.value1;
            if (ctx->material == 0) {
                c.searchFlags |= sfPawnsOnly;
                s += revalueAllPawns(ctx, c.side, 100);
            }
        }
        c.ownPieces &= bitCX[to];
        if (kind == wPawn) {
            // A pawn changes file only by capturing, so its file counts are shifted here and not
            // in step 11. Both results are from the mover's view, hence the minus signs.
            s -= addPawn(ctx, side, fileOf(to));
            s -= subPawn(ctx, side, fileOf(from));
        }
        if (victimKind == wKing) {
            // The side to move in the child has lost its king, so the score is negative from its
            // view. A pawn that takes the king on the last rank is not promoted, and the undo then
            // treats it as a plain pawn capture.
            c.score = -9999;
            c.posFlags |= pfTerminal;
            c.halfMoveClock = 0;
            c.allPieces = c.ownPieces | c.otherPieces;
#if QV_DEBUG_CHECKS
            debugCheck(c, "playMove");
#endif
            return;
        }
        // Both sides are tested, not only the one that lost a piece: taking the last enemy pawn
        // can leave the capturer with two knights that no longer suffice.
        if (cannotWin(ctx, white)) c.posFlags |= pfWhiteCannotWin;
        if (cannotWin(ctx, black)) c.posFlags |= pfBlackCannotWin;
        c.halfMoveClock = 0;
        s += endFiftyMovePull(c, ctx, side);
    } else {
        // 10. No capture: the fifty-move state and the shuffle of moves taken back.
        c.halfMoveClock = halfMoveClock + 1;
        if (c.halfMoveClock >= 3) {
            // Pawn moves are excluded because the clock still counts them here; step 11 resets it
            // to 0 only later.
            if (c.halfMoveClock >= 100 && kind != wPawn)
                c.posFlags |= c.side > 0 ? pfWhiteCannotWin : pfBlackCannotWin;
            // The last move of this position was the opponent's, so the mover's own previous move
            // is the one that led to the parent.
            const Position* g = parent;
            if (g != nullptr && from == moveTo(g->lastMove) && moveTo(m) == moveFrom(g->lastMove)) {
                // The opponent's move in between breaks the pattern when it passed over the
                // square the mover returns to; a null move in between breaks it too.
                const int oFrom = moveFrom(lastMove);
                const int oTo = promotionTarget(moveTo(lastMove));
                bool broken = true;
                if (onBoard(oFrom) && onBoard(oTo)) {
                    const int d = diffx88Step[oTo - oFrom];
                    // All three differences must give one step for the square to lie on the path.
                    // If the opponent went from a4 (48) to h4 (55) and the mover returns to d4
                    // (51), the differences are 7, 4 and 3, all along the rank, so the pattern is
                    // broken.
                    broken = diffx88Step[oTo - to] == d && diffx88Step[to - oFrom] == d;
                }
                if (!broken) {
                    // The count runs on through both sides' moves. If each side shuttles one
                    // piece, plies 3 to 8 each take back a move and count 1 to 6; the starting
                    // position stood after plies 0, 4 and 8, so 6 marks its third appearance.
                    c.repCount = repCount + 1;
                    if (c.repCount >= 6) {
                        c.score = 0;
                        c.posFlags |= pfTerminal;
                        c.allPieces = c.ownPieces | c.otherPieces;
#if QV_DEBUG_CHECKS
                        debugCheck(c, "playMove");
#endif
                        return;
                    }
                }
            }
        }
    }

    // 11. By the kind of the mover.
    switch (kind) {
        case wKing:
            if (to - from == 2 || from - to == 2) {
                // Castling: the rook jumps over the king.
                const int rookFrom = to > from ? to + 1 : to - 2;
                const int rookTo = to > from ? to - 1 : to + 1;
                PTtype* rook = ctx->at(rookFrom);
                ctx->at(rookFrom) = ctx->none();
                ctx->at(rookTo) = rook;
                rook->square = rookTo;
                // The rook's old bit is set and its new one clear, so one exclusive-or swaps both.
                c.otherPieces ^= bitMX[rookFrom] | bitMX[rookTo];
                c.searchFlags |= sfSpecialMove;
                s -= revalueRook(rook);
            }
            c.posFlags &= side > 0 ? ~(pfWhiteShort | pfWhiteLong) : ~(pfBlackShort | pfBlackLong);
            break;
        case wRook:
            s -= revalueRook(mover);
            break;
        case wPawn:
            if (to >= 16 && to < 112) {
                c.otherPawns = (c.otherPawns & bitCX[from]) | bitMX[to];
                // e2 (20) to e4 (52) differs by 32, so the square passed over is 52 - 16 = 36, e3.
                // epSquare stays noSquare until hashUpdate has seen whether a pawn can take there.
                if (to - from == 32 * side) {
                    c.searchFlags |= sfEnPassant;
                    c.epGiven = to - 16 * side;
                    c.epSquare = noSquare;
                }
            } else {
                // Promotion: the pawn's record takes the new type in place, keeping its list
                // place among the pawns.
                --mover->desc->count;
                PieceDesc* const nd = &ctx->pieceDescs[promotedType(moveTo(m), side)];
                mover->desc = nd;
                c.searchFlags |= sfSpecialMove;
                // Material still excludes the new piece, so 0 means that this promotion ends a
                // pawn ending and the pawns are revalued back. sfPawnsOnly therefore marks a
                // change in either direction.
                if (ctx->material == 0) {
                    c.searchFlags |= sfPawnsOnly;
                    s += revalueAllPawns(ctx, c.side, -100);
                }
                ++nd->count;
                mover->descCopy = *nd;
                const int32_t promotedValue = nd->posVal[to] + nd->value;
                s += mover->value - promotedValue;
                mover->value = promotedValue;
                ctx->material += nd->value1;
                // The pawn leaves the count of the target file, not of the file it came from: a
                // capture has already shifted it there in step 9, and without a capture both files
                // are the same.
                s -= subPawn(ctx, side, fileOf(to));
                c.otherPawns &= bitCX[from];
            }
            if (ctx->isEmpty(victim)) s += mySide->pawnTable[from] - mySide->pawnTable[to];
            c.halfMoveClock = 0;
            s += endFiftyMovePull(c, ctx, side);
            break;
        default:
            break;
    }

    // 12. The occupancy the child's generator and attack tests use.
    c.allPieces = c.ownPieces | c.otherPieces;
    c.score = s;
#if QV_DEBUG_CHECKS
    debugCheck(c, "playMove");
#endif
}

// Called on the child, so side and mySide belong to the victim and otherSide to the mover. Scores
// returned by the revaluations are dropped, as the parent Position still holds its own score.
void Position::unplayMove() {
    Context* const ctx = pg;
    const int from = moveFrom(lastMove);
    const int to = promotionTarget(moveTo(lastMove));
    PTtype* const mover = ctx->at(to);
    PTtype* const victim = captured;

    // 1. The mover goes back; whatever was taken (or nothing) returns to the target square.
    ctx->at(from) = mover;
    mover->square = from;
    ctx->at(to) = victim;

    // 2. The special moves.
    if (searchFlags & sfSpecialMove) {
        // The mover's present kind tells the special moves apart: a promoted record no longer
        // reads as a pawn, so a pawn here means en passant and anything but pawn or king means
        // promotion.
        const int kind = mover->descCopy.kind;
        if (kind == wPawn) {
            // En passant: the victim goes back behind the target square.
            ctx->at(to) = ctx->none();
            ctx->at(to + 16 * side) = victim;
        } else if (kind == wKing) {
            const int rookAt = to > from ? to - 1 : to + 1;
            const int rookHome = to > from ? to + 1 : to - 2;
            PTtype* rook = ctx->at(rookAt);
            ctx->at(rookAt) = ctx->none();
            ctx->at(rookHome) = rook;
            rook->square = rookHome;
            revalueRook(rook);
        } else {
            // Promotion: the record is a pawn again, counted on the file the move put it on.
            --mover->desc->count;
            // The piece is taken off before the test, so the test sees the same material that
            // playMove saw before adding it.
            ctx->material -= mover->descCopy.value1;
            PieceDesc* const pawn = &ctx->pieceDescs[mover->colour > 0 ? wPawn : bPawn];
            mover->desc = pawn;
            ++pawn->count;
            mover->descCopy = *pawn;
            if (ctx->material == 0) revalueAllPawns(ctx, 1, 100);
            addPawn(ctx, otherSide, fileOf(to));
        }
    }

    // 3. The captured record, back in its list.
    if (!ctx->isEmpty(victim)) {
        relink(ctx, victim);
        victim->square -= 8;
        ++victim->desc->count;
        ++ctx->nPieces;
        SideInfo* const victimSide = mySide;
        SideInfo* const moverSide = mySide->other;
        if (victim->descCopy.kind == wPawn) {
            const int f = fileOf(to) + 1;
            // The increment comes after the comparison, so this asks whether the file was open
            // until now. If so, the returning pawn closes it and the rooks on it must be revalued.
            if (victimSide->pawnsOnFile[f]++ == 0 && moverSide->pawnsOnFile[f] == 0)
                revalueAllRooks(ctx, fileOf(to));
        } else {
            // Tested before the victim is added back: 0 here means that its capture had brought on
            // the pawn ending. A promotion has already been undone in step 2, the reverse of
            // playMove's order.
            if (ctx->material == 0) revalueAllPawns(ctx, 1, -100);
            ctx->material += victim->descCopy.value1;
        }
        // This relies on step 2 having made a promoted record a pawn again, so a capturing
        // promotion also gets its file counts moved back.
        if (mover->descCopy.kind == wPawn) {
            const int ff = fileOf(from) + 1;
            const int ft = fileOf(to) + 1;
            if (moverSide->pawnsOnFile[ff]++ == 0 && victimSide->pawnsOnFile[ff] == 0)
                revalueAllRooks(ctx, fileOf(from));
            if (--moverSide->pawnsOnFile[ft] == 0 && victimSide->pawnsOnFile[ft] == 0)
                revalueAllRooks(ctx, fileOf(to));
        }
    }

    // 4. The mover's value as it was.
    mover->value = savedValue;
#if QV_DEBUG_CHECKS
    if (parent != nullptr) debugCheck(*parent, "unplayMove");
#endif
}

// Passes the turn without touching any piece record, so unplayMove is not needed afterwards, and
// must not be called with noMove as the last move.
void Position::nullMove(Position& c) {
    Context* const ctx = pg;
    c.posFlags = posFlags;
    c.pg = ctx;
    c.searchFlags = 0;
    c.side = otherSide;
    c.otherSide = side;
    c.mySide = mySide->other;
    c.ownPieces = otherPieces;
    c.otherPieces = ownPieces;
    c.ownPawns = otherPawns;
    c.otherPawns = ownPawns;
    c.allPieces = allPieces;
    c.parent = this;
    c.matedScore = matedScore + 1;
    c.captured = ctx->none();
    c.resetGenerator();
    c.repCount = 0;
    // The same formula as in playMove with no change of piece value: score 40 and initiative 5
    // give -35.
    c.score = initiative - score;
    // The opponent may now play the move it threatened.
    if (searchFlags & sfThreatKnown)
        c.tryFirst = threat;
    else
        c.tryFirst = static_cast<Move>((c.tryFirst & 0x00FF) | (noSquare << 8));
    // The move this side meant to try first is what the opponent must now meet.
    if (moveTo(tryFirst) != noSquare) {
        c.threat = tryFirst;
        c.threatened = ctx->at(promotionTarget(moveTo(tryFirst)));
        // The kind is 1 when the attacking piece's class is at least that of the piece on the
        // target. An empty target is compared through the empty record.
        c.threatKind =
            ctx->at(moveFrom(tryFirst))->descCopy.pieceClass >= c.threatened->descCopy.pieceClass
                ? 1
                : 0;
        c.searchFlags = sfThreatKnown;
    }
    c.lastMove = noMove;
    c.halfMoveClock = halfMoveClock + 1;
    c.savedValue = 0;
    c.hashKey = hashKey ^ colorHash;
}

// Works on the child while the move is still on the board, because the mover is read from its
// target square. It changes the parent's key only by the terms that differ, so the parent's key
// must already be final.
void Position::hashUpdate() {
    const Position& p = *parent;
    const Context* const ctx = pg;
    const int from = moveFrom(lastMove);
    const int to = promotionTarget(moveTo(lastMove));
    const PTtype* mover = ctx->at(to);
    const uint64_t* keys = mover->descCopy.keys;
    uint64_t key = p.hashKey ^ keys[from] ^ keys[to] ^ colorHash;
    // 1. The parent's en-passant term leaves.
    if ((p.searchFlags & sfEnPassant) && p.epSquare != noSquare) key ^= enPassantHash[p.epSquare];
    // 2. A double step counts its square only when a pawn of the side to move can take there.
    if (searchFlags & sfEnPassant) {
        const int e = epGiven;
        const int pawn = Empty + side;
        // After e2-e4 Black is to move (side -1) and e is 36, so the squares looked at are 51 (d4)
        // and 53 (f4). At the board's edge the off-board record answers, and its index never
        // matches a pawn.
        if (ctx->at(e - 15 * side)->descCopy.index == pawn ||
            ctx->at(e - 17 * side)->descCopy.index == pawn) {
            epSquare = e;
            key ^= enPassantHash[e];
        } else {
            epSquare = noSquare;
        }
    }
    // 3. The captured piece leaves.
    if (!ctx->isEmpty(captured)) key ^= captured->descCopy.keys[to];
    // 4. The special moves.
    if (searchFlags & sfSpecialMove) {
        const int kind = mover->descCopy.kind;
        if (kind == wKing) {
            const int rookAt = to > from ? to - 1 : to + 1;
            const int rookHome = to > from ? to + 1 : to - 2;
            const uint64_t* rookKeys = ctx->at(rookAt)->descCopy.keys;
            key ^= rookKeys[rookAt] ^ rookKeys[rookHome];
        } else if (kind == wPawn) {
            const uint64_t* victimKeys = captured->descCopy.keys;
            key ^= victimKeys[to] ^ victimKeys[to - 16 * otherSide];
        } else {
            const int pawn = mover->colour > 0 ? wPawn : bPawn;
            // The opening line used the new piece's keys for both squares. Applying its from key
            // again removes it, and the pawn's from key takes its place.
            key ^= keys[from] ^ ctx->pieceDescs[pawn].keys[from];
        }
    }
    hashKey = key;
}

// ---- Consistency check ----

namespace {

// One buffer per thread, so workers do not overwrite each other's message; a returned text lasts
// until the same thread's next failure.
thread_local char failure[160];

const char* fail(const char* what, int a = 0, int b = 0) {
    std::snprintf(failure, sizeof failure, "%s (%d, %d)", what, a, b);
    return failure;
}

bool isRecord(const Context* ctx, const PTtype* r) {
    return r >= ctx->pieces && r < ctx->pieces + nPieceSlots;
}

int slotOf(const Context* ctx, const PTtype* r) {
    return static_cast<int>(r - ctx->pieces);
}

// The count is not compared, because moves change it in the shared descriptor while the copy keeps
// the number from when it was made.
bool sameFixedFields(const PieceDesc& a, const PieceDesc& b) {
    return a.index == b.index && a.kind == b.kind && a.pieceClass == b.pieceClass &&
           a.letter == b.letter && a.colour == b.colour && a.attackBit == b.attackBit &&
           a.firstDir == b.firstDir && a.lastDir == b.lastDir && a.posVal == b.posVal &&
           a.keys == b.keys;
}

bool isRookSlot(int slot) {
    return slot == 2 || slot == 3 || slot == 29 || slot == 30;
}

const char* checkStructure(const Position& pos, bool terminal) {
    const Context* ctx = pos.pg;
    // The Context's own address serves as the empty record, both on empty squares and as the end
    // of the lists.
    const PTtype* none = reinterpret_cast<const PTtype*>(ctx);
    if (ctx->sideByColour[0] != &ctx->blackSide || ctx->sideByColour[2] != &ctx->whiteSide ||
        ctx->listHeads[0] != &ctx->blackSide.listHead ||
        ctx->listHeads[2] != &ctx->whiteSide.listHead ||
        ctx->kings[0] != &ctx->pieces[slotBlackKing] ||
        ctx->kings[2] != &ctx->pieces[slotWhiteKing] || ctx->whiteSide.other != &ctx->blackSide ||
        ctx->blackSide.other != &ctx->whiteSide)
        return fail("per-colour pointers");
    if (pos.side != white && pos.side != black) return fail("side", pos.side);
    if (pos.otherSide != -pos.side) return fail("otherSide", pos.otherSide);
    if (pos.mySide != ctx->sideByColour[pos.side + 1]) return fail("mySide");
    for (const PTtype* r : {&ctx->emptyRecord, &ctx->offBoard}) {
        if (r->colour != 0 || r->square != noSquare || r->value != 0 ||
            r->descCopy.index != Empty || r->next != none || r->prev != none)
            return fail(r == &ctx->offBoard ? "offBoard record" : "empty record");
    }

    // The board: records where pieces stand, the Context on empty squares and square 12, the
    // off-board record everywhere else.
    uint64_t bits[3] = {0, 0, 0};
    uint64_t pawnBits[3] = {0, 0, 0};
    int onBoardOfColour[3] = {0, 0, 0};
    int counts[nPieceTypes] = {};
    int pawnsOnFile[3][10] = {};
    // The margins around the board are checked as well, since pawn and en-passant lookups near an
    // edge read them without a bounds test.
    for (int sq = -boardOffset; sq < boardSize - boardOffset; ++sq) {
        const PTtype* r = ctx->at(sq);
        if (!(sq >= 0 && sq < 128 && onBoard(sq))) {
            const PTtype* expected = sq == noSquare ? none : &ctx->offBoard;
            if (r != expected) return fail("off-board entry", sq);
            continue;
        }
        if (r == none) continue;
        if (!isRecord(ctx, r)) return fail("board entry is no record", sq);
        if (r->square != sq) return fail("record square", sq, r->square);
        if (r->colour != white && r->colour != black) return fail("record colour", sq, r->colour);
        if (r->owner != ctx) return fail("record owner", sq);
        const int type = r->descCopy.index;
        if (type < 0 || type >= nPieceTypes || type == Empty) return fail("record type", sq, type);
        if (r->desc != &ctx->pieceDescs[type]) return fail("record desc", sq, type);
        if (!sameFixedFields(r->descCopy, *r->desc)) return fail("descCopy", sq, type);
        if (r->desc->colour != r->colour) return fail("record colour vs type", sq, type);
        const int slot = slotOf(ctx, r);
        if ((r->colour > 0) != (slot > slotSeparator)) return fail("record slot", sq, slot);
        const int c = r->colour + 1;
        bits[c] |= bitMX[sq];
        ++onBoardOfColour[c];
        ++counts[type];
        if (r->descCopy.kind == wPawn) {
            pawnBits[c] |= bitMX[sq];
            ++pawnsOnFile[c][fileOf(sq) + 1];
        }
    }

    // The lists: every piece of the colour, in slot order, linked both ways, ending at the
    // Context.
    for (int colour : {white, black}) {
        const SideInfo* side = ctx->sideByColour[colour + 1];
        const PTtype* prev = &side->listHead;
        int n = 0;
        // White's slots rise from the separator and Black's fall from it, so both walks can start
        // there.
        int lastSlot = slotSeparator;
        for (const PTtype* r = side->listHead.next; r != none; prev = r, r = r->next) {
            // The limit of 16 also ends the walk if the links form a loop.
            if (!isRecord(ctx, r) || ++n > 16) return fail("list runs wild", colour, n);
            if (r->prev != prev) return fail("list back link", colour, slotOf(ctx, r));
            if (r->colour != colour) return fail("list colour", colour, slotOf(ctx, r));
            if (!onBoard(r->square) || ctx->at(r->square) != r)
                return fail("list record off the board", colour, slotOf(ctx, r));
            const int slot = slotOf(ctx, r);
            if (colour > 0 ? slot <= lastSlot : slot >= lastSlot)
                return fail("list slot order", colour, slot);
            lastSlot = slot;
        }
        // The walk has shown each record to be distinct and standing on its square, so equal
        // numbers mean that no piece on the board is missing from the list.
        if (n != onBoardOfColour[colour + 1])
            return fail("list length", colour, n - onBoardOfColour[colour + 1]);
    }

    // Counts.
    int total = 0;
    for (int t = 0; t < nPieceTypes; ++t) {
        if (t == Empty) continue;
        if (ctx->pieceDescs[t].count != counts[t])
            return fail("type count", t, ctx->pieceDescs[t].count - counts[t]);
        total += counts[t];
    }
    if (ctx->nPieces != total) return fail("nPieces", ctx->nPieces, total);
    for (int colour : {white, black}) {
        const int32_t* kept = ctx->sideByColour[colour + 1]->pawnsOnFile;
        // Entries 0 and 9 are guard files beside the board and must stay 0, because
        // isolatedCharges reads a neighbour on each side.
        for (int f = 0; f < 10; ++f)
            if (kept[f] != pawnsOnFile[colour + 1][f]) return fail("pawnsOnFile", colour, f - 1);
    }
    if (!terminal) {
        if (ctx->kings[0]->colour != black || !onBoard(ctx->kings[0]->square) ||
            ctx->kings[2]->colour != white || !onBoard(ctx->kings[2]->square))
            return fail("king missing");
    }

    // Bitboards; a terminal child keeps no pawn bitboards.
    if (pos.ownPieces != bits[pos.side + 1]) return fail("ownPieces");
    if (pos.otherPieces != bits[pos.otherSide + 1]) return fail("otherPieces");
    if (pos.allPieces != (bits[0] | bits[2])) return fail("allPieces");
    if (!terminal) {
        if (pos.ownPawns != pawnBits[pos.side + 1]) return fail("ownPawns");
        if (pos.otherPawns != pawnBits[pos.otherSide + 1]) return fail("otherPawns");
    }
    return nullptr;
}

const char* checkMaterial(const Position& pos) {
    const Context* ctx = pos.pg;
    // Starting at minus two kings makes them cancel in the sum. After a king capture the total is
    // one king short, which matches playMove's subtraction.
    int32_t material = -2 * ctx->pieces[slotWhiteKing].descCopy.value1;
    for (const PTtype& r : ctx->pieces)
        if (r.colour != 0 && onBoard(r.square) && r.descCopy.kind != wPawn)
            material += r.descCopy.value1;
    if (ctx->material != material) return fail("material", ctx->material, material);
    return nullptr;
}

bool epCapturable(const Position& pos) {
    const Context* ctx = pos.pg;
    const int e = pos.epGiven;
    const int pawn = Empty + pos.side;
    return ctx->at(e - 15 * pos.side)->descCopy.index == pawn ||
           ctx->at(e - 17 * pos.side)->descCopy.index == pawn;
}

const char* checkKey(const Position& pos) {
    if ((pos.searchFlags & sfEnPassant) && onBoard(pos.epGiven)) {
        const int expected = epCapturable(pos) ? pos.epGiven : noSquare;
        if (pos.epSquare != expected) return fail("epSquare", pos.epSquare, expected);
    }
    if (pos.hashKey != computeKey(pos)) return fail("hashKey");
    return nullptr;
}

const char* checkValues(const Position& pos) {
    const Context* ctx = pos.pg;
    for (const PTtype& r : ctx->pieces) {
        if (r.colour == 0 || !onBoard(r.square)) continue;
        const int sq = r.square;
        const int slot = slotOf(ctx, &r);
        if (r.descCopy.kind == wRook) {
            const int32_t base = r.descCopy.posVal[sq] + ctx->pieceDescs[wRook].value;
            const int32_t bonus = ctx->prepared.rookOpenFileBonus;
            const int f = fileOf(sq) + 1;
            const bool open =
                ctx->whiteSide.pawnsOnFile[f] == 0 && ctx->blackSide.pawnsOnFile[f] == 0;
            // A rook made by promotion is revalued only when it moves.
            const bool ok = isRookSlot(slot) ? r.value == base + (open ? bonus : 0)
                                             : r.value == base || r.value == base + bonus;
            if (!ok) return fail("rook value", sq, r.value - base);
        } else if (r.value != r.descCopy.posVal[sq] + r.desc->value) {
            return fail("piece value", sq, r.value - r.descCopy.posVal[sq] - r.desc->value);
        }
    }
    return nullptr;
}

int32_t isolatedCharges(const Context* ctx, int colour) {
    const int32_t* n = ctx->sideByColour[colour + 1]->pawnsOnFile + 1;
    const PreparedTables& t = ctx->prepared;
    int32_t charge = 0;
    for (int f = 0; f < 8; ++f) {
        // Only a file with pawns and none on either neighbour is charged. Counts of 1, 0, 2, 1 on
        // files a to d charge the a-pawn at the single rate and nothing for c, because d has a
        // pawn.
        if (n[f] == 0 || n[f - 1] != 0 || n[f + 1] != 0) continue;
        charge +=
            n[f] == 1 ? t.isolatedPenalty[colour + 1][f] : t.isolatedSeveralPenalty[colour + 1][f];
    }
    return charge;
}

}  // namespace

// Sums piece values and isolated-pawn charges only. The initiative and pawnTable terms that
// playMove adds are not included.
int32_t scratchScore(const Position& pos) {
    const Context* ctx = pos.pg;
    int32_t s = 0;
    for (const PTtype& r : ctx->pieces)
        if (r.colour != 0 && onBoard(r.square)) s += r.colour == pos.side ? r.value : -r.value;
    return s - isolatedCharges(ctx, pos.side) + isolatedCharges(ctx, pos.otherSide);
}

const char* checkConsistency(const Position& pos, int checks, int scoreOffset) {
    const bool terminal = (pos.posFlags & pfTerminal) != 0;
    const char* what = nullptr;
    // Structure comes first because the later checks follow the pointers and squares it verifies.
    if ((checks & ccStructure) && (what = checkStructure(pos, terminal)) != nullptr) return what;
    if ((checks & ccMaterial) && (what = checkMaterial(pos)) != nullptr) return what;
    // A terminal child was left before step 11, so its key, values and score are not expected to
    // match.
    if (terminal) return nullptr;
    if ((checks & ccKey) && (what = checkKey(pos)) != nullptr) return what;
    if ((checks & ccValues) && (what = checkValues(pos)) != nullptr) return what;
    // The offset stands for the score terms that scratchScore leaves out and has to come from the
    // caller.
    if ((checks & ccScore) && pos.score != scratchScore(pos) + scoreOffset)
        return fail("score", pos.score, scratchScore(pos) + scoreOffset);
    return nullptr;
}

}  // namespace qv
