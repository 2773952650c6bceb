#include "exchange.h"

#include <algorithm>

#include "bitboard.h"
#include "check.h"
#include "edition.h"
#include "movegen.h"
#include "prepare.h"
#include "search.h"

namespace qv {

namespace {

struct ExchangeConstants {
    int32_t skipMargin;    // the exchange is not played out when even winning V gains this less
    int32_t threatOffset;  // what the opponent must beat after a null move
    int32_t verifyMargin;  // what a threat must keep of the position before the own move
};
constexpr ExchangeConstants kExchangeConstants[2] = {{8, 7, 7}, {0, 6, 6}};
constexpr const ExchangeConstants& kx = kExchangeConstants[kEdition];

constexpr int jumpers = abKing | abKnight | abWhitePawn | abBlackPawn;
constexpr uint64_t directAttacker = ~uint64_t{0};

// One attacker of the exchange square.
struct ExchangeEntry {
    int32_t square;  // noSquare ends a list
    int32_t value;
    int32_t pstGain;  // its table entry on the exchange square less the one on its own square
    uint64_t bit;
    uint64_t blocker;  // the piece an x-ray attacker waits for; directAttacker when none
};

// A side has at most 16 pieces; one more entry for the end mark.
constexpr int attackerRoom = 17;

// Enters the pieces of one list that attack s, directly or behind the first piece on their line
// when that piece attacks s itself.
void collectAttackers(const Context* ctx, const PTtype* head, int s, ExchangeEntry* out) {
    ExchangeEntry* e = out;
    for (const PTtype* p = head->next; !ctx->isEmpty(p); p = p->next) {
        const int from = p->square;
        const int bits = p->descCopy.attackBit;
        if ((diffPiece[s - from] & bits) == 0) continue;
        uint64_t blocker = directAttacker;
        if ((bits & jumpers) == 0) {
            const int step = diffx88Step[s - from];
            int q = from + step;
            while (ctx->isEmpty(ctx->at(q))) q += step;
            if (q != s) {
                if ((diffPiece[s - q] & ctx->at(q)->descCopy.attackBit) == 0) continue;
                blocker = bitMX[q];
            }
        }
        QV_CHECK(e - out < attackerRoom - 1);
        e->square = from;
        e->value = p->value;
        e->pstGain = p->descCopy.posVal[s] - p->descCopy.posVal[from];
        e->bit = bitMX[from];
        e->blocker = blocker;
        ++e;
    }
    e->square = noSquare;
}

// The least valuable attacker not used yet whose line is open under mask; the first in list
// order among equals. Null when none is left.
const ExchangeEntry* cheapest(const ExchangeEntry* list, uint64_t mask) {
    const ExchangeEntry* found = nullptr;
    for (const ExchangeEntry* e = list; e->square != noSquare; ++e) {
        if ((e->bit & mask) == 0) continue;
        if (e->blocker != directAttacker && (e->blocker & mask) != 0) continue;
        if (found == nullptr || e->value < found->value) found = e;
    }
    return found;
}

}  // namespace

int Position::squareMinMax(int beta, int alpha, Move* best) {
    // 1. Stand pat.
    if (score > alpha) {
        alpha = score;
        if (score >= beta) return score;
    }

    // 2. Nothing to gain: even V for free does not lift alpha. A position after a null move or
    // a set-up has no target square.
    Context* const ctx = pg;
    const int s = promotionTarget(moveTo(lastMove));
    QV_CHECK(onBoard(s));
    const PTtype* const victim = ctx->at(s);
    if (initiative + alpha - score - victim->value >= kx.skipMargin) return alpha;

    // 3. Both sides' attackers, least valuable first in list order.
    ExchangeEntry own[attackerRoom];
    ExchangeEntry other[attackerRoom];
    collectAttackers(ctx, &mySide->listHead, s, own);
    collectAttackers(ctx, &mySide->other->listHead, s, other);

    // 4. Captures and recaptures, each side free to stop after the other's capture.
    uint64_t mask = ~uint64_t{0};
    int32_t g = score + victim->value;
    int32_t t = score;
    Move first = noMove;
    for (int ply = 0;; ++ply) {
        const bool ownTurn = (ply & 1) == 0;
        const ExchangeEntry* a = cheapest(ownTurn ? own : other, mask);
        if (a == nullptr) break;
        if (ply == 0) first = makeMove(a->square, s);
        if (ownTurn) {
            t = g + a->pstGain;
            if (t < beta) {
                beta = t;
                if (t <= alpha) return alpha;
            }
            g -= a->value;
        } else {
            t = g - a->pstGain;
            if (t > alpha) {
                if (best != nullptr) *best = first;
                if (t >= beta) return beta;
                alpha = t;
            }
            g += a->value;
        }
        mask &= ~a->bit;
    }

    // 5. The last capture made stands.
    if (t <= alpha) return alpha;
    if (best != nullptr) *best = first;
    return t < beta ? t : beta;
}

int threatening(int square, PTtype* piece, uint64_t occupancy, int limit) {
    const Context* const ctx = piece->owner;
    const int colour = piece->colour;
    int bits = piece->descCopy.attackBit;
    int pieceClass = piece->descCopy.pieceClass;

    // 1. Pawns: a capture of a piece, else a free promotion square; on the last rank the pawn is
    // about to become a queen of its own colour.
    if (piece->descCopy.kind == wPawn) {
        if (colour > 0 ? square > 0x6F : square < 0x10) {
            const PieceDesc& queen = ctx->pieceDescs[colour > 0 ? wQueen : bQueen];
            bits = queen.attackBit;
            pieceClass = queen.pieceClass;
        } else if (colour > 0) {
            // Black pieces are the indices up to 4, the king 0: the lower index is worth more.
            const int highest = limit == wQueen ? bKing : bKnight;
            const int left = ctx->at(square + 15)->descCopy.index;
            const int right = ctx->at(square + 17)->descCopy.index;
            if (left <= highest && (right > highest || left <= right)) return square + 15;
            if (right <= highest) return square + 17;
            if (square >= 0x60 && ctx->isEmpty(ctx->at(square + 16))) return square + 16;
            return noSquare;
        } else {
            // White pieces are the indices from 8 up, the king 12: the higher index is worth more.
            const int lowest = limit == wQueen ? wKing : wKnight;
            const int left = ctx->at(square - 15)->descCopy.index;
            const int right = ctx->at(square - 17)->descCopy.index;
            if (left >= lowest && (right < lowest || left >= right)) return square - 15;
            if (right >= lowest) return square - 17;
            if (square < 0x20 && ctx->isEmpty(ctx->at(square - 16))) return square - 16;
            return noSquare;
        }
    }

    // 2. Other pieces: the enemy pieces from the king down, while their class is above the limit.
    if (limit == Empty) limit = pieceClass;
    const int enemy = -colour;
    const PTtype* x = ctx->kings[enemy + 1];
    // A taken king keeps its links; the walk goes on from its list neighbour.
    if (!onBoard(x->square)) x = x->prev;
    for (; x->descCopy.pieceClass > limit; x = x->prev) {
        const int xs = x->square;
        if ((diffPiece[xs - square] & bits) == 0) continue;
        if ((bits & jumpers) == 0 && (squaresBetween(square, xs) & occupancy) != 0) continue;
        if (pieceClass < x->descCopy.pieceClass ||
            squareGetMove(xs, ctx->listHeads[enemy + 1], occupancy) == noSquare)
            return xs;
    }
    return noSquare;
}

int threatChild(Position& node, Position& child, int alpha, int depth) {
    // 2. The null child's key comes from the node's, and the deeper searches probe the table.
    if (depth > 0 && node.parent != nullptr) node.hashUpdate();

    // 3. The opponent moves twice.
    child.tryFirst = noMove;
    node.nullMove(child);
    child.killers[0] = child.killers[1] = noMove;
    child.posFlags |= pfEvasionUsed | pfQuiesceTryFirst;
    // A depth-1 search is a quiescence search without the mover's recursion allowance.
    if (depth == 1) child.posFlags &= child.mySide->recursionMask;

    // 4. What the opponent must gain beyond standing still.
    return std::max(child.score + kx.threatOffset, alpha);
}

void noteThreat(Position& node, Move reply, int s) {
    // 6. No reply, or one the threat bookkeeping cannot name: castling and under-promotions. A
    // reply that is no move of the opponent's (a torn table entry) is no threat either.
    Context* const ctx = node.pg;
    const int from = moveFrom(reply);
    const int to = moveTo(reply);
    const PTtype* const mover = ctx->at(from);
    if (isEmptyMove(reply) || !onBoard(from) || !onBoard(to) || mover->colour != node.otherSide ||
        (mover->descCopy.kind == wKing && (to - from == 2 || from - to == 2))) {
        node.searchFlags &= ~sfThreatKnown;
        return;
    }

    // 7. The threat, and whether it mates. The mate bit is only ever added: a mate threat that
    // an earlier threat search of this node found stays marked.
    node.threat = reply;
    node.threatened = ctx->at(to);
    node.threatKind = mover->descCopy.kind >= node.threatened->descCopy.kind ? 1 : 0;
    node.searchFlags |= sfThreatKnown;
    if (s >= 9900) node.searchFlags |= sfThreatKnown | sfMateThreat;
}

void Position::searchThreat(int alpha, int depth) {
    // 1. A line that has ended has no threat to find.
    if (posFlags & pfTerminal) return;

    // 2 to 5. The opponent's best reply to a null move.
    Position n;
    const int a = threatChild(*this, n, alpha, depth);
    Move killers[2] = {noMove, noMove};
    Move line[pvLength];
    line[0] = noMove;
    int s;
    if (depth >= 2)
        s = n.minMax(depth, 9999, a, killers, line, nullptr);
    else if (depth == 1)
        s = n.lowMinMax(1, 9999, a, killers, line);
    else
        s = n.interestingMinMax(9999, a, killers, line);

    // 6, 7.
    noteThreat(*this, line[0], s);
}

int Position::verifyThreat(Move t) {
    // 1, 2. Only a piece that now lines up with the threat's target, as the mover or as what it
    // took, can have changed the exchange there.
    Context* const ctx = pg;
    const int l = promotionTarget(moveTo(lastMove));
    const int target = promotionTarget(moveTo(t));
    QV_CHECK(onBoard(l) && onBoard(target));
    const int d = diffPiece[target - l];
    if ((ctx->at(l)->descCopy.attackBit & d) == 0 && (captured->descCopy.attackBit & d) == 0)
        return 1;

    // 3. Play the threat and let the own side answer on its target square.
    QV_CHECK(ctx->at(moveFrom(t))->colour == side);
    Position q;
    q.tryFirst = noMove;
    playMove(t, q);
    int works = 1;
    // A threat that takes the king works whatever follows (the exchange would stop at its step 2
    // and return b). A threat that ends the line by the repetition pattern leaves a whole board
    // and is judged by the exchange like any other.
    if (q.captured->descCopy.kind != wKing) {
        const int b = std::max(-kx.verifyMargin - score, q.score);
        works = q.squareMinMax(b + 1, b, nullptr) <= b ? 1 : 0;
    }
    q.unplayMove();
    return works;
}

}  // namespace qv
