// The evaluation table builder: from the root position it writes the twelve piece-square rows,
// the current value of every piece type and piece, the pawn side tables of the make code, the
// fifty-move pull and the score terms that belong to no single piece.
//
// Entry points, called by the preparation driver `Position::prepare` (prepare.cpp):
// - `makeTables` for every position with more material than the deep-endgame rules take; it runs
//   the 31 steps below in their order on a PreparedTables block that the driver has zeroed (with
//   `occupied` set) and returns the score in White's view;
// - the building blocks below (pawn tables, line sweeps, pins and a few per-square rules), which
//   the deep-endgame preparation (prepare2.h) shares; where the two preparations differ, a block
//   takes the rules as an argument and its short form gives the table builder's.
//
// Every step is a function over one TableBuild, which carries the working quantities from step to
// step, so a test can run the steps up to one of them on a set-up position and look at what that
// step writes. A row entry is written only for an on-board square, except where the pawn-shelter
// step writes into the off-board column next to an edge file, which nothing reads.
#pragma once

#include <cstdint>

#include "board.h"
#include "prepared.h"

namespace qv {

// ---- Entry points ----

// Builds the prepared evaluation of ctx; posFlags is read and written (bit pfFiftyPull). `hanging`
// is the piece the driver has left out of the counts and the material (null for none): it still
// stands on the board, and no rule may read a square colour from it.
int32_t makeTables(Context* ctx, int32_t& posFlags, int32_t halfMoveClock,
                   const PTtype* hanging = nullptr);

// ---- Helpers shared by the builder's files ----

// The bitboard bit of a 0x88 square; 0 for a number off the board.
inline constexpr uint64_t sqBit(int sq) {
    return sq >= 0 && sq < 128 && onBoard(sq) ? uint64_t{1} << (((sq >> 4) << 3) | (sq & 7)) : 0;
}
inline constexpr int rankOf(int sq) {
    return sq >> 4;
}
inline constexpr int fileOf(int sq) {
    return sq & 7;
}
// The pieceType on a square (Empty for an empty or off-board square).
inline int typeAt(const Context* ctx, int sq) {
    return ctx->at(sq)->descCopy.index;
}
// The row of PreparedTables::pst of a piece type other than Empty.
inline constexpr int rowOfType(int type) {
    return type > Empty ? wKing - type : pstBK + type;
}
// Adds v to one entry of a piece-square row, wrapping as the 16-bit entry does.
inline void addToRow(PreparedTables& T, int row, int sq, int32_t v) {
    int16_t& e = T.pst[row][sq];
    e = static_cast<int16_t>(e + v);
}
// Does the side have a pawn on the file? A file off the board has none.
inline bool hasPawn(const Context* ctx, int colour, int file) {
    return file >= 0 && file < 8 && ctx->sideByColour[colour + 1]->pawnsOnFile[file + 1] > 0;
}
// Does the side have pawns on the file and on no other?
bool pawnsOnlyOnFile(const Context* ctx, int colour, int file);
// Files without a pawn of either side.
int32_t openFileCount(const Context* ctx);
// x scaled by f/64, rounded.
inline constexpr int32_t scale64(int32_t x, int32_t f) {
    return (x * f + 32) >> 6;
}
// Scales by f/64 the two isolated-pawn penalty tables, every kind value but the kings' (the empty
// kind's shared row stays all zero) and the on-board squares of the twelve piece-square rows.
void scalePrepared(Context* ctx, int32_t f);

// ---- Constant tables ----

struct KingPosValTable {
    int32_t entry[240];
};
struct KingRefTable {
    int8_t entry[128];
};

// Centre-distance weight of a 0x88 difference d = 16 dr + df: 7 - a - b, at least 0, with a = dr
// for dr >= 0 and -1 - dr below (b likewise from df); the four corners of its diamond hold 2.
constexpr KingPosValTable makeKingPosVal() {
    KingPosValTable t{};
    for (int dr = -7; dr <= 7; ++dr) {
        for (int df = -7; df <= 7; ++df) {
            const int a = dr >= 0 ? dr : -1 - dr;
            const int b = df >= 0 ? df : -1 - df;
            int v = 7 - a - b;
            if (v < 0) v = 0;
            if ((dr == -4 || dr == 3) && (df == -4 || df == 3)) v = 2;
            t.entry[16 * dr + df + 119] = v;
        }
    }
    return t;
}

// Every on-board square maps to itself; with `castled`, the wings of the first two and the last
// two ranks fold onto b1/g1 and b8/g8.
constexpr KingRefTable makeKingRef(bool castled) {
    KingRefTable t{};
    for (int sq = 0; sq < 128; ++sq) {
        if (!onBoard(sq)) continue;
        const int r = sq >> 4, f = sq & 7;
        int to = sq;
        if (castled && (r <= 1 || r >= 6) && (f <= 2 || f >= 5)) {
            to = (r <= 1 ? 0x00 : 0x70) + (f <= 2 ? 1 : 6);
        }
        t.entry[sq] = static_cast<int8_t>(to);
    }
    return t;
}

inline constexpr KingPosValTable kKingPosValTable = makeKingPosVal();
inline constexpr KingRefTable kKingRef1Table = makeKingRef(false);
inline constexpr KingRefTable kKingRef2Table = makeKingRef(true);

// Indexed by a 0x88 difference d (-119..120) at d + 119.
inline constexpr const int32_t (&_kPosVal)[240] = kKingPosValTable.entry;
// King reference maps by 0x88 square (off-board entries 0).
inline constexpr const int8_t (&kingRef1)[128] = kKingRef1Table.entry;
inline constexpr const int8_t (&kingRef2)[128] = kKingRef2Table.entry;

// ---- Building blocks ----

// Where the pawn tables of the two preparations differ.
struct PawnTableRules {
    bool pawnsArePinTargets;    // pinTargets takes the pawns as well as the other pieces
    int32_t noAdvanceFactor;    // share of the passed-pawn bonus a last guard is worth, in 64ths
    int32_t rookOpenFileBonus;  // while fewer than four files are open
};

// Pawn bitboards, file records, attack spans, pawn extremes, pawnSpread, the noAdvance side tables
// and rookOpenFileBonus. Needs openFiles and passedTable already set. The short form takes the
// table builder's rules.
void buildPawnTable(Context* ctx);
void buildPawnTable(Context* ctx, const PawnTableRules& rules);

// Adds amount along the colour's pawnTable, from one rank past (rank, file) toward the colour's
// own side: a positive amount into [t], a negative one as a magnitude into [t + 8].
void noAdvancePawn(Context* ctx, int colour, int rank, int file, int amount);

// One line sweep from `from` toward `to` (excluded) in direction[dirIndex]: each square collects
// the line weights of the squares behind it into the queen and rook or bishop rows. With `decays`
// the running sums lose a quarter on the squares of the line-decay sets.
void extend(Context* ctx, int from, int to, int dirIndex, bool decays = true);
// Every rank and file both ways, then every diagonal of two or more squares both ways.
void sweepLines(Context* ctx, bool ranksAndFiles, bool diagonals, bool decays);

// What a pin walk beyond a target is worth (the amount L); a walk worth 0 is skipped. A target is
// guarded when a pawn of its own colour attacks its square.
struct PinAmounts {
    int32_t own, ownGuarded;      // a piece of the slider's colour
    int32_t enemy, enemyGuarded;  // a piece of the other colour
    int32_t pawn;                 // a pawn of either colour, when pawns are targets
};
struct PinRules {
    PinAmounts first;   // pieces that would expose a more valuable enemy piece behind them
    PinAmounts second;  // pieces an enemy line piece could pin against the slider
};
// Pin, skewer and x-ray terms in the queen, rook, bishop and king rows. The short form takes the
// table builder's amounts.
void pins(Context* ctx);
void pins(Context* ctx, const PinRules& rules);

// The square colour of the side's first bishop in its list other than `skip` ((rank + file) & 1,
// 0 for the colour of a1); -1 when it has none. The counts leave a hanging piece out while its
// record stays in the list, so a side counted with one bishop may list two: pass the hanging piece
// as `skip`.
int32_t bishopColour(const Context* ctx, int colour, const PTtype* skip);
// The knight rows grow by the knight weights of every square a knight there attacks.
void addKnightRows(Context* ctx);
// Squares of its own half that a side's pawns can no longer contest while enemy pawns hold them:
// White's such squares count -1, Black's +1.
int32_t pawnControlBalance(const PreparedTables& T);
// Around every pawn, the enemy king's row grows by the pawn's worth to take (its row entry and
// pawnValue, times `nearWeight` in 64ths) and the own king's by `passedWeight` per rank of a passed
// pawn. The pawn values are given per colour.
void addKingPawnProximity(Context* ctx, int32_t whitePawnValue, int32_t blackPawnValue,
                          int32_t nearWeight, int32_t passedWeight);
// Bishops, knights and rooks that enemy or own pawns shut in lose `amount` on their square.
void trapPieces(PreparedTables& T, int32_t amount);
// Every piece's value from its row and kind value (a rook's open-file bonus included); returns the
// sum in White's view with the isolated-pawn charges.
int32_t valuePieces(Context* ctx);
// The three per-file pawn penalties of one colour.
struct FilePenalties {
    int32_t backward, isolated, isolatedSeveral;
};
// Every file starts at `base` for both colours; a file where the enemy has no pawn and at least one
// rook gains `open` on top.
void setFilePenalties(Context* ctx, const FilePenalties& base, const FilePenalties& open,
                      int32_t whiteRooks, int32_t blackRooks);
// How far the king's own rook is shut in on one wing: the squares from kingSquare (included)
// toward limit (excluded). first always ends equal to kingSquare.
void blockRook(Context* ctx, int corner, int kingSquare, int colour, int& first, int& limit);

// ---- The steps ----

struct TableBuild {
    Context* ctx;
    int32_t* posFlags;
    int32_t halfMoveClock;
    const PTtype* hanging;  // left out of the counts by the driver, still on the board

    // Piece counts by type.
    int32_t wQ, wR, wB, wN, wP;
    int32_t bQ, bR, bB, bN, bP;
    int32_t wPieces, bPieces;  // knights to queens
    bool big;                  // a queen on the board and material >= endGameVal

    // Values after the kind-value step.
    int32_t Qv, Rv, Bv, Nv, wPv, bPv;
    int32_t w;  // piece balance in White's view
    int32_t K;  // w with the pawns
    int32_t J;  // bishop minus knight
    int32_t Y;  // two knights minus a rook

    int32_t cW, cB;  // square colour of a side's single bishop, -1 for none or several
    int32_t M;       // king-centring weight
    int32_t centreW, centreB;
    int32_t P;   // score terms outside the piece values, White's view
    int32_t a1;  // deduction for an uncastled king

    // Shut-in rook limits of the four wings (the king square when none is shut in).
    int32_t whiteShortLimit, whiteLongLimit, blackShortLimit, blackLongLimit;
};

// Reads the piece counts of ctx; everything else starts at 0.
TableBuild beginTables(Context* ctx, int32_t& posFlags, int32_t halfMoveClock,
                       const PTtype* hanging = nullptr);

void countOpenFiles(TableBuild& b);       // 1
void classifyMaterial(TableBuild& b);     // 2
void setKindValues(TableBuild& b);        // 3
void findBishopColours(TableBuild& b);    // 4
void pawnTableStep(TableBuild& b);        // 5
void setLineDecay(TableBuild& b);         // 6
void computeBalances(TableBuild& b);      // 7
void kingCentring(TableBuild& b);         // 8
void fiftyMovePull(TableBuild& b);        // 9
void filePenalties(TableBuild& b);        // 10
void drawishMaterial(TableBuild& b);      // 11
void uncastledDeduction(TableBuild& b);   // 12
void bishopPair(TableBuild& b);           // 13
void kingReferences(TableBuild& b);       // 14
void chooseKingRefTable(TableBuild& b);   // 15
void squareWeights(TableBuild& b);        // 16
void knightRows(TableBuild& b);           // 17
void lineSweeps(TableBuild& b);           // 18
void pinStep(TableBuild& b);              // 19
void pawnControl(TableBuild& b);          // 20
void shutInRooks(TableBuild& b);          // 21
void drawLevelSwitch(TableBuild& b);      // 22
void perSquarePass(TableBuild& b);        // 23
void pawnChains(TableBuild& b);           // 24
void kingsAndPawns(TableBuild& b);        // 25
void trappedPieces(TableBuild& b);        // 26
void pawnShelter(TableBuild& b);          // 27
void uncastledKing(TableBuild& b);        // 28
void setInitiative(TableBuild& b);        // 29
void drawScaling(TableBuild& b);          // 30
void pieceValuesAndScore(TableBuild& b);  // 31

inline constexpr int nTableSteps = 31;
// The steps in their order; kTableSteps[n - 1] is step n.
extern void (*const kTableSteps[nTableSteps])(TableBuild&);

// Runs steps first to last (1-based, both included).
void runTableSteps(TableBuild& b, int first, int last);

}  // namespace qv
