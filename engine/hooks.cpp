#include "prepared.h"

#include "board.h"
#include "check.h"

namespace qv {

namespace {

// Piece slots of the rooks of the initial position; a promoted rook lives in a pawn slot.
constexpr int whiteRookSlots[2] = {29, 30};
constexpr int blackRookSlots[2] = {2, 3};

// The penalty given back (or charged) when the pawns of a neighbouring file stop (or start) being
// isolated: a file of several pawns is settled with the several-pawn penalty as a whole.
inline int32_t neighbourPenalty(const PreparedTables& t, int c, int file, int32_t count) {
    return count == 1 ? t.isolatedPenalty[c + 1][file] : t.isolatedSeveralPenalty[c + 1][file];
}

// A file that closes or opens for the rooks on it; the change in White's view turned into the view
// of colour c.
inline int32_t fileRooks(Context* ctx, int c, int file) {
    const int32_t d = revalueAllRooks(ctx, file);
    return c > 0 ? d : -d;
}

}  // namespace

int32_t revalueRook(PTtype* rook) {
    const int sq = rook->square;
    QV_CHECK(onBoard(sq));
    Context* ctx = rook->owner;
    // Both rook kinds always carry the same value, so the white one serves for either colour.
    int32_t value = rook->descCopy.posVal[sq] + ctx->pieceDescs[wRook].value;
    const int slot = (sq & 15) + 1;
    if (ctx->whiteSide.pawnsOnFile[slot] == 0 && ctx->blackSide.pawnsOnFile[slot] == 0)
        value += ctx->prepared.rookOpenFileBonus;
    const int32_t old = rook->value;
    rook->value = value;
    return value - old;
}

int32_t revalueAllRooks(Context* ctx, int file) {
    // A captured record's square is raised by 8 and a record not in use stands on square 12, so
    // neither matches a file 0 to 7.
    int32_t d = 0;
    for (int slot : whiteRookSlots) {
        PTtype* rook = &ctx->pieces[slot];
        if ((rook->square & 15) == file) d += revalueRook(rook);
    }
    for (int slot : blackRookSlots) {
        PTtype* rook = &ctx->pieces[slot];
        if ((rook->square & 15) == file) d -= revalueRook(rook);
    }
    return d;
}

// The pawn values do not depend on whether pieces are left, so the caller's score stays as it is.
int32_t revalueAllPawns(Context*, int, int) {
    return 0;
}

int32_t addPawn(Context* ctx, int c, int f) {
    QV_CHECK(f >= 0 && f < 8);
    // n[f] is the count of file f; n[-1] and n[8] are the sentinels that stay 0. Files f - 2 and
    // f + 2 are read only behind a non-zero neighbour, so they always lie inside the array.
    int32_t* n = ctx->sideByColour[c + 1]->pawnsOnFile + 1;
    const PreparedTables& t = ctx->prepared;
    int32_t r = 0;
    if (n[f - 1] == 0 && n[f + 1] == 0) r = -t.isolatedPenalty[c + 1][f];
    if (n[f]++ != 0) return r;
    if (n[f - 1] > 0 && n[f - 2] == 0) r += neighbourPenalty(t, c, f - 1, n[f - 1]);
    if (n[f + 1] > 0 && n[f + 2] == 0) r += neighbourPenalty(t, c, f + 1, n[f + 1]);
    if (ctx->sideByColour[1 - c]->pawnsOnFile[f + 1] == 0) r += fileRooks(ctx, c, f);
    return r;
}

int32_t subPawn(Context* ctx, int c, int f) {
    QV_CHECK(f >= 0 && f < 8);
    int32_t* n = ctx->sideByColour[c + 1]->pawnsOnFile + 1;
    QV_CHECK(n[f] > 0);
    const PreparedTables& t = ctx->prepared;
    int32_t r = 0;
    if (n[f - 1] == 0 && n[f + 1] == 0) r = t.isolatedPenalty[c + 1][f];
    if (--n[f] != 0) return r;
    if (n[f - 1] > 0 && n[f - 2] == 0) r -= neighbourPenalty(t, c, f - 1, n[f - 1]);
    if (n[f + 1] > 0 && n[f + 2] == 0) r -= neighbourPenalty(t, c, f + 1, n[f + 1]);
    if (ctx->sideByColour[1 - c]->pawnsOnFile[f + 1] == 0) r += fileRooks(ctx, c, f);
    return r;
}

}  // namespace qv
