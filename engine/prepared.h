// The prepared evaluation block at the end of every Context, and the incremental hooks that the
// make and unmake code call. During a search only the `pst` rows, `rookOpenFileBonus` and the two
// isolated-pawn penalty tables are read; everything else is working data of one preparation.
#pragma once

#include <cstdint>

namespace qv {

struct Context;
struct PTtype;

// Read from the view of the colour whose array it is in (start values in the comments: W / B).
struct PawnFileRecord {
    int32_t rearPawn;     // rank of the rearmost own pawn (7 / 0)
    int32_t frontPawn;    // rank of the most advanced own pawn (0 / 7)
    int32_t passedLimit;  // an own pawn at or beyond this rank is passed (0 / 7)
    int32_t enemyLimit;   // nearest rank held or attacked by an enemy pawn (7 / 0)
};

// Rows of PreparedTables::pst.
enum PstRow : int {
    pstWK = 0,
    pstWQ,
    pstWR,
    pstWB,
    pstWN,
    pstWP,
    pstBK,
    pstBQ,
    pstBR,
    pstBB,
    pstBN,
    pstBP,
};

struct PreparedTables {
    int16_t pst[12][120];
    uint64_t occupied;
    uint64_t whitePawns, blackPawns;
    uint64_t whitePawnAttacks, blackPawnAttacks;
    uint64_t whitePieces, blackPieces;
    uint64_t whiteLineDecay, blackLineDecay;
    uint64_t whitePawnZone, blackPawnZone;
    uint64_t whiteAttackSpan, blackAttackSpan;
    uint64_t whiteSafeAdvance, blackSafeAdvance;
    uint64_t pinTargets;
    uint64_t sliders;
    uint64_t centreSquares;
    int32_t rookOpenFileBonus;
    int16_t lineWeights[128];    // [sq] White's line pieces, [sq + 8] Black's
    int16_t knightWeights[128];  // same layout
    int32_t whiteKingRef, blackKingRef;
    int32_t queensOn;
    int32_t middlegame;
    int32_t oppositeBishops;
    int32_t rich;
    int32_t drawLevel;
    int16_t backwardPenalty[3][8];  // by colour + 1 and file; row 1 unused
    int16_t isolatedPenalty[3][8];
    int16_t isolatedSeveralPenalty[3][8];
    PawnFileRecord whiteFiles[10];  // index file + 1; files -1 and 8 are sentinels
    PawnFileRecord blackFiles[10];
    int32_t highestWhitePawn;
    int32_t lowestBlackPawn;
    int32_t pawnSpread;
    int32_t openFiles;
    const int32_t* passedTable;
};

// Incremental hooks of the make and unmake code. Each is a few array look-ups and at most four
// rook revaluations; none writes PreparedTables. Colour is +1 White, -1 Black; file 0 to 7.

// Recomputes a rook's value (table entry, kind value, open-file bonus); returns new minus old in
// the owner's view.
int32_t revalueRook(PTtype* rook);
// Revalues the rooks of the four start-position rook slots that stand on the file; returns the
// change in White's view. Captured rooks and rooks made by promotion are not looked at.
int32_t revalueAllRooks(Context* ctx, int file);
// Kept for the make code's calls when the pieces leave the board or return: it changes nothing.
int32_t revalueAllPawns(Context* ctx, int colour, int amount);
// Count a pawn of the colour onto / off the file; return the change of the score in that colour's
// view, the pawn's own value excluded (isolated-pawn penalties and rooks on opened files).
int32_t addPawn(Context* ctx, int colour, int file);
int32_t subPawn(Context* ctx, int colour, int file);

}  // namespace qv
