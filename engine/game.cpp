#include "game.h"

#include <cctype>
#include <cstring>

#include "bitboard.h"
#include "hash.h"
#include "interface.h"
#include "keys.h"

namespace qv {

GameContext gc;
int32_t moveCount;
constinit Clock wClock, bClock;

const char startPositionFen[] = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR W KQkq -";

namespace {

// The type each record slot carries after a set-up, before any re-typing.
constexpr int8_t kSlotType[nPieceSlots] = {
    bKing, bQueen, bRook, bRook,   bBishop, bBishop, bKnight, bKnight, bPawn, bPawn,  bPawn,
    bPawn, bPawn,  bPawn, bPawn,   bPawn,   Empty,   wPawn,   wPawn,   wPawn, wPawn,  wPawn,
    wPawn, wPawn,  wPawn, wKnight, wKnight, wBishop, wBishop, wRook,   wRook, wQueen, wKing,
};
constexpr int firstWhitePawnSlot = 17;
constexpr int firstBlackPawnSlot = 8;

constexpr int colourOf(int type) {
    return type > Empty ? white : (type < Empty ? black : 0);
}
// Colourless kind: the white code of the type.
constexpr int kindOf(int type) {
    return type >= Empty ? type : wKing - type;
}

// FEN letters by pieceType; '.' stands for Empty, which has no letter in a placement.
constexpr char kTypeLetters[] = "kqrbnp.PNBRQK";

int typeOfLetter(char c) {
    const char* p = c != '\0' && c != '.' ? std::strchr(kTypeLetters, c) : nullptr;
    return p != nullptr ? static_cast<int>(p - kTypeLetters) : -1;
}

// A placement read from the text and checked before the game is touched: which record goes
// where, with which type.
struct Placement {
    int8_t typeOfSlot[nPieceSlots];
    int8_t squareOfSlot[nPieceSlots];  // noSquare for a record left free
    int8_t typeAt[128];                // Empty where no piece stands
};

// The free record of lowest slot of the type; failing that, for anything but a king, the free
// pawn record of lowest slot of the colour, to be re-typed. -1 when there is none.
int chooseSlot(const Placement& pl, int type) {
    for (int slot = 0; slot < nPieceSlots; ++slot)
        if (pl.squareOfSlot[slot] == noSquare && pl.typeOfSlot[slot] == type) return slot;
    if (kindOf(type) == wKing) return -1;
    const int first = colourOf(type) == white ? firstWhitePawnSlot : firstBlackPawnSlot;
    for (int slot = first; slot < first + 8; ++slot)
        if (pl.squareOfSlot[slot] == noSquare) return slot;
    return -1;
}

// Reads the placement field: ranks 8 to 1, each of exactly eight squares. White space is
// skipped; whatever follows h1 is ignored.
bool readPlacement(const char* text, Placement& pl) {
    std::memcpy(pl.typeOfSlot, kSlotType, sizeof kSlotType);
    std::memset(pl.squareOfSlot, noSquare, sizeof pl.squareOfSlot);
    std::memset(pl.typeAt, Empty, sizeof pl.typeAt);
    int n = 112;  // a8
    for (const char* c = text; n != 8; ++c) {
        const char ch = *c;
        if (ch == '\0') return false;
        if (std::isspace(static_cast<unsigned char>(ch))) continue;
        const int given = n & 0x0F;  // squares of the current rank already given
        if (ch == '/') {
            if (given != 8) return false;
            n -= 24;
        } else if (ch >= '1' && ch <= '8') {
            if (given + (ch - '0') > 8) return false;
            n += ch - '0';
        } else {
            const int type = typeOfLetter(ch);
            if (type < 0 || given == 8) return false;
            const int slot = chooseSlot(pl, type);
            if (slot < 0) return false;
            pl.typeOfSlot[slot] = static_cast<int8_t>(type);
            pl.squareOfSlot[slot] = static_cast<int8_t>(n);
            pl.typeAt[n] = static_cast<int8_t>(type);
            ++n;
        }
    }
    return true;
}

int pieceAt(const Placement& pl, int sq) {
    return onBoard(sq) ? pl.typeAt[sq] : static_cast<int>(Empty);
}

// Whether a piece of colour `by` attacks sq.
bool attacked(const Placement& pl, int sq, int by) {
    const int pawnSource = by == white ? -16 : 16;
    if (pieceAt(pl, sq + pawnSource - 1) == 6 + by || pieceAt(pl, sq + pawnSource + 1) == 6 + by)
        return true;
    for (int d = 0; d < 16; ++d) {
        const int step = direction[d];
        if (d >= 8) {
            if (pieceAt(pl, sq + step) == 6 + by * 2) return true;
            continue;
        }
        const int slider = d < 4 ? 4 : 3;  // rook or bishop rank
        for (int s = sq + step; onBoard(s); s += step) {
            const int type = pl.typeAt[s];
            if (type == Empty) continue;
            if (colourOf(type) == by) {
                const int rank = (type - 6) * by;
                if (rank == slider || rank == 5 || (rank == 6 && s == sq + step)) return true;
            }
            break;
        }
    }
    return false;
}

// Exactly one king per side, and the side not to move not in check.
bool placementLegal(const Placement& pl, int side) {
    int kingSquare[3] = {noSquare, noSquare, noSquare};
    int kings[3] = {0, 0, 0};
    for (int sq = 0; sq < 128; ++sq) {
        if (!onBoard(sq) || kindOf(pl.typeAt[sq]) != wKing) continue;
        const int c = colourOf(pl.typeAt[sq]);
        ++kings[c + 1];
        kingSquare[c + 1] = sq;
    }
    if (kings[0] != 1 || kings[2] != 1) return false;
    return !attacked(pl, kingSquare[-side + 1], side);
}

// An en-passant square counts only where a double step of the side not to move can just have
// ended: on the sixth rank with White to move (third with Black), that square and the one the
// pawn came from empty, and the pawn in front of it.
bool epPlausible(const Placement& pl, int e, int side) {
    if (!onBoard(e) || (e >> 4) != (side == white ? 5 : 2)) return false;
    const int behind = e + 16 * side;
    const int front = e - 16 * side;
    return pl.typeAt[e] == Empty && pl.typeAt[behind] == Empty && pl.typeAt[front] == 6 - side;
}

PieceDesc* findPieceIn(Context& ctx, char letter, int colour) {
    for (PieceDesc* d = &ctx.pieceDescs[0]; d != nullptr; d = d->next)
        if (d->colour == colour && std::toupper(static_cast<unsigned char>(d->letter)) == letter &&
            d->kind >= wKnight && d->kind <= wQueen)
            return d;
    return nullptr;
}

void linkList(Context& ctx, PTtype* head, int first, int last, int step) {
    PTtype* tail = head;
    for (int i = first; i != last + step; i += step) {
        PTtype& rec = ctx.pieces[i];
        if (rec.colour != 0) {
            rec.prev = tail;
            tail->next = &rec;
            tail = &rec;
        } else {
            rec.next = rec.prev = ctx.none();
        }
    }
    tail->next = ctx.none();
}

// A side with no pawn, rook or queen cannot win with at most one minor piece, nor with knights
// alone (at most two) against no pawn.
bool cannotWin(const Context& ctx, int colour, int otherPawns) {
    const auto count = [&](int kind) { return ctx.pieceDescs[6 + colour * (kind - 6)].count; };
    if (count(wPawn) + count(wRook) + count(wQueen) != 0) return false;
    const int knights = count(wKnight);
    const int bishops = count(wBishop);
    return (bishops == 0 && knights <= 2 && otherPawns == 0) || knights + bishops <= 1;
}

}  // namespace

int setupPosition(const char* fen) {
    // 1. A new game.
    gc.halfMoveClock = 0;
    gc.moveNumber = 1;
    gc.epSquare = noSquare;
    gc.side = white;
    gc.castling = pfCastling;
    wClock = Clock();
    bClock = Clock();
    gc.result = gameUndecided;

    // 2. The text.
    if (fen == nullptr) {
        std::strcpy(gc.fen, startPositionFen);
    } else {
        if (std::strlen(fen) >= sizeof gc.fen) return -1;
        std::strcpy(gc.fen, fen);
        gc.moveNumber = 21;
    }

    // 3. The placement field ends at the first blank.
    char* c = std::strchr(gc.fen, ' ');
    if (c == nullptr) return -1;
    *c++ = '\0';
    auto skipBlanks = [&c] {
        while (*c == ' ') ++c;
    };

    // 4, 5. Side to move.
    skipBlanks();
    const char sideLetter = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    if (sideLetter == 'W') {
        gc.side = white;
    } else if (sideLetter == 'B') {
        gc.side = black;
    } else {
        return -1;
    }
    ++c;
    if (*c == '\0') return 0;
    if (*c != ' ') return -1;

    // 6, 7. Castling rights.
    skipBlanks();
    if (*c == '\0') return 0;
    gc.castling = 0;
    if (*c == '-' || std::strncmp(c, "nil", 3) == 0) {
        c += *c == '-' ? 1 : 3;
        if (*c != '\0' && *c != ' ') return -1;
    } else {
        for (; *c != '\0' && *c != ' '; ++c) {
            switch (*c) {
                case 'K':
                    gc.castling |= pfWhiteShort;
                    break;
                case 'Q':
                    gc.castling |= pfWhiteLong;
                    break;
                case 'k':
                    gc.castling |= pfBlackShort;
                    break;
                case 'q':
                    gc.castling |= pfBlackLong;
                    break;
                default:
                    return -1;
            }
        }
    }

    // 8, 9, 10. En-passant square; the clock fields are not read.
    skipBlanks();
    if (*c == '\0') return 0;
    if (*c == '-' || std::strncmp(c, "nil", 3) == 0) {
        c += *c == '-' ? 1 : 3;
    } else {
        if (c[1] == '\0') return -1;
        const int s = c[0] + 16 * c[1] - 881;  // file - 'a' + 16 * (rank - '1')
        if (s < 0 || s > 119 || !onBoard(s)) return -1;
        gc.epSquare = s;
        c += 2;
    }
    if (*c != '\0' && *c != ' ') return -1;
    return 0;
}

PieceDesc* findPiece(char letter, int colour) {
    return findPieceIn(orgContext, letter, colour);
}

int Position::setup(GameContext& g, int) {
    Context& ctx = *pg;
    Position& p = *this;

    // Nothing of the game changes before the placement has passed every test.
    Placement pl;
    if (!readPlacement(g.fen, pl) || !placementLegal(pl, g.side)) return -1;

    // 1. Game state of a fresh position.
    p.posFlags = 0;
    p.searchFlags = 0;
    p.lastMove = static_cast<Move>((p.lastMove & 0x00FF) | (noSquare << 8));
    p.repCount = 0;
    p.hashKey = 0;

    // 2. List heads, typed Empty.
    for (SideInfo* s : {&ctx.whiteSide, &ctx.blackSide}) {
        s->listHead.next = s->listHead.prev = ctx.none();
        s->listHead.desc = &ctx.pieceDescs[Empty];
        s->listHead.descCopy = ctx.pieceDescs[Empty];
        s->listHead.square = noSquare;
        s->listHead.colour = 0;
        s->listHead.value = 0;
    }

    // 3. Board: off-board everywhere, then the board proper and square 12 empty.
    for (PTtype*& entry : ctx.board) entry = &ctx.offBoard;
    for (int sq = 0; sq < 128; ++sq)
        if (onBoard(sq)) ctx.at(sq) = ctx.none();
    ctx.at(noSquare) = ctx.none();

    // 4. The side blocks; the cannot-win bits count only under the cannot-win rules.
    const bool cannotWinRules = ep.cannotWinRules != 0;
    ctx.whiteSide.other = &ctx.blackSide;
    ctx.whiteSide.recursionMask = ~pfWhiteRecurse;
    ctx.whiteSide.cannotWinBit = cannotWinRules ? pfWhiteCannotWin : 0;
    ctx.blackSide.other = &ctx.whiteSide;
    ctx.blackSide.recursionMask = ~pfBlackRecurse;
    ctx.blackSide.cannotWinBit = cannotWinRules ? pfBlackCannotWin : 0;

    // 5. Records typed by slot, all free. The descriptors are reset first, so that no record's
    // copy carries a previous game's count.
    for (PieceDesc& d : ctx.pieceDescs) {
        d.value = d.value1;
        d.count = 0;
    }
    for (int slot = 0; slot < nPieceSlots; ++slot) {
        PTtype& rec = ctx.pieces[slot];
        rec.desc = &ctx.pieceDescs[kSlotType[slot]];
        rec.colour = 0;
        rec.square = noSquare;
        rec.descCopy = *rec.desc;
        rec.value = 0;
        rec.owner = &ctx;
    }

    // 6, 7. The pieces.
    p.ownPieces = p.otherPieces = p.ownPawns = p.otherPawns = 0;
    for (int slot = 0; slot < nPieceSlots; ++slot) {
        const int sq = pl.squareOfSlot[slot];
        if (sq == noSquare) continue;
        PTtype& rec = ctx.pieces[slot];
        const int type = pl.typeOfSlot[slot];
        rec.colour = colourOf(type);
        if (type != kSlotType[slot]) {
            // A promoted piece on a pawn record.
            const char letter = static_cast<char>(
                std::toupper(static_cast<unsigned char>(ctx.pieceDescs[type].letter)));
            rec.desc = findPieceIn(ctx, letter, rec.colour);
            QV_CHECK(rec.desc != nullptr && rec.desc->index == type);
            rec.descCopy = *rec.desc;
        }
        rec.square = sq;
        ctx.at(sq) = &rec;
        p.hashKey ^= rec.desc->keys[sq];
        const bool own = rec.colour == g.side;
        (own ? p.ownPieces : p.otherPieces) |= bitMX[sq];
        if (kindOf(type) == wPawn) (own ? p.ownPawns : p.otherPawns) |= bitMX[sq];
    }

    // 8. Side to move and castling rights: a right needs its king at home ...
    p.side = g.side;
    if (p.side == black) p.hashKey ^= colorHash;
    p.otherSide = -p.side;
    p.mySide = ctx.sideByColour[p.side + 1];
    p.halfMoveClock = g.halfMoveClock;
    moveCount = g.moveNumber;
    p.posFlags |= g.castling;
    if (ctx.at(0x04) != &ctx.pieces[slotWhiteKing]) p.posFlags &= ~(pfWhiteShort | pfWhiteLong);
    if (ctx.at(0x74) != &ctx.pieces[slotBlackKing]) p.posFlags &= ~(pfBlackShort | pfBlackLong);
    // ... and its rook in the corner.
    p.setCastling();

    // 9. En passant; a square no double step can have left is no square.
    const int e = epPlausible(pl, g.epSquare, p.side) ? g.epSquare : noSquare;
    p.epGiven = e;
    p.epSquare = noSquare;
    if (e != noSquare) {
        p.searchFlags |= sfEnPassant;
        const int pawn = 6 + p.side;
        const int from1 = e - 15 * p.side, from2 = e - 17 * p.side;
        if (pieceAt(pl, from1) == pawn || pieceAt(pl, from2) == pawn) {
            p.epSquare = e;
            p.hashKey ^= enPassantHash[e];
        }
    }

    // 10. The separator and the two records cloned from it.
    PTtype& separator = ctx.pieces[slotSeparator];
    separator.next = separator.prev = ctx.none();
    ctx.offBoard = separator;
    ctx.offBoard.square = noSquare;
    ctx.emptyRecord = ctx.offBoard;

    // 11. Lists in slot order.
    linkList(ctx, &ctx.whiteSide.listHead, slotSeparator + 1, slotWhiteKing, 1);
    linkList(ctx, &ctx.blackSide.listHead, slotSeparator - 1, slotBlackKing, -1);

    // 12. (Every descriptor's value is its value1: done with step 5.)

    // 13. An empty move stack, the generator at its start, no capture.
    p.allPieces = p.ownPieces | p.otherPieces;
    p.resetGenerator();
    p.futilityMargin = -9999;
    p.captured = ctx.none();
    p.killers[0] = noMove;

    // 14. The set-up position starts the game history.
    addPrevHash(p.hashKey, p.halfMoveClock);

    // 15. Counts.
    ctx.material = -2 * ctx.pieceDescs[wKing].value1;
    for (PieceDesc& d : ctx.pieceDescs) d.count = 0;
    ctx.nPieces = 0;
    for (int f = 1; f <= 8; ++f) ctx.whiteSide.pawnsOnFile[f] = ctx.blackSide.pawnsOnFile[f] = 0;
    for (SideInfo* s : {&ctx.whiteSide, &ctx.blackSide}) {
        for (PTtype* rec = s->listHead.next; !ctx.isEmpty(rec); rec = rec->next) {
            ++rec->desc->count;
            ++ctx.nPieces;
            if (rec->desc->kind == wPawn)
                ++s->pawnsOnFile[(rec->square & 7) + 1];
            else
                ctx.material += rec->desc->value1;
        }
    }

    // 16. Material a side cannot win with.
    p.posFlags &= ~(pfWhiteCannotWin | pfBlackCannotWin);
    if (cannotWin(ctx, white, ctx.pieceDescs[bPawn].count)) p.posFlags |= pfWhiteCannotWin;
    if (cannotWin(ctx, black, ctx.pieceDescs[wPawn].count)) p.posFlags |= pfBlackCannotWin;
    return 0;
}

int engineMakeMove(int, Move m, int) {
    // 1. The mover's clock stops.
    (orgPosition.side == white ? wClock : bClock).stop();

    // 2, 3. The move is made into a child, whose state becomes the game position.
    Position child{};
    child.killers[0] = noMove;
    child.pg = &orgContext;
    orgPosition.playMove(m, child);
    child.hashUpdate();
    child.setCastling();
    orgPosition.copyState(child);

    // 4. A capture or pawn move (clock 0) starts the game history afresh.
    addPrevHash(orgPosition.hashKey, orgPosition.halfMoveClock);

    // 5, 6. The new side's clock runs; a move of Black completes a full move.
    (orgPosition.side == white ? wClock : bClock).start();
    if (orgPosition.side == white) ++moveCount;
    return mmOk;
}

uint64_t computeKey(const Position& p) {
    const Context& ctx = *p.pg;
    uint64_t key = 0;
    for (int sq = 0; sq < 128; ++sq) {
        if (!onBoard(sq)) continue;
        const PTtype* rec = ctx.at(sq);
        if (rec->colour != 0) key ^= pieceKey(rec->descCopy.index, sq);
    }
    if (p.side == black) key ^= colorHash;
    const int e = p.epGiven;
    if ((p.searchFlags & sfEnPassant) && onBoard(e)) {
        const int pawn = 6 + p.side;
        for (const int from : {e - 15 * p.side, e - 17 * p.side}) {
            const PTtype* rec = ctx.at(from);
            if (rec->colour == p.side && rec->descCopy.index == pawn) {
                key ^= enPassantHash[e];
                break;
            }
        }
    }
    return key;
}

}  // namespace qv
