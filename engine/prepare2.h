// The deep-endgame preparation: `Position::prepare2` stands in for the table builder when the
// non-pawn material is at or below deepEndGameVal. It drops the middle-game rules (king zones,
// shelters, castling, shut-in rooks) and adds endgame ones: the value of a lone pawn, wrong and
// opposite-coloured bishops, the rule of the square, a fifty-move pull that grows twice as fast
// without pieces, strongly penalised trapped pieces.
//
// It shares the pawn-table builder, the line sweep and the pin walker of maketables.h, with its
// own rules for each: pawns are pin targets, a last guard is worth 53/64 of the passed bonus, the
// open-file bonus is 9, the sweeps never decay, and the x-ray amounts are its own.
//
// Weights. The module keeps its own weights in namespace qv::deep, namesakes of some of the table
// builder's. They are computed only at a root preparation (first = 1) that finds a deep endgame,
// and kept from one such root to the next: a re-preparation inside a search whose root was not a
// deep endgame uses the weights of the last deep-endgame root, or the start values (the scalars
// 0, passedBonus1a at full value) when there was none. Only a root preparation writes them, while
// no worker searches.
//
// Every step is a function over one DeepBuild, which carries the working quantities from step to
// step, so that a test can run the steps up to one of them and look at what that step wrote.
#pragma once

#include <cstdint>

#include "bitboard.h"
#include "board.h"
#include "maketables.h"
#include "position.h"

namespace qv::deep {

// ---- Weights ----

extern int32_t arg01, arg97, arg05;                  // pawn structure
extern int32_t arg111, arg82, arg47, arg112, arg98;  // king in the endgame
extern int32_t arg04, arg32;                         // passed pawns
// Passed-pawn bonus by rank counted from the pawn's own side; entries 0 and 7 stay 0.
extern int32_t passedBonus1a[8];

// The king-centring table and the step table, the same as the table builder's.
inline constexpr const int32_t (&_kPosVal)[240] = kKingPosValTable.entry;
inline constexpr const int (&direction)[20] = qv::direction;

// The weights from the engine parameters `ep`.
void computeWeights();
// Puts the weights back to their start values; tests use it so that none depends on what an
// earlier one prepared.
void resetWeights();

// ---- The steps ----

struct DeepBuild {
    Position* pos;
    Context* ctx;
    int32_t first;
    int32_t h;        // the half-move clock as the call begins
    PTtype* hanging;  // left out of the counts and material until the closing steps

    // Counts by kind, without the hanging piece.
    int32_t wQ, wR, wB, wN, bQ, bR, bB, bN;
    int32_t pW, pB;  // pawns
    int32_t nW, nB;  // knights to queens

    // Kind values of step 4.
    int32_t N, B, R, Q;
    int32_t cW, cB;  // square colour of a side's single bishop, -1 for none or several
    int32_t I;       // piece balance, White minus Black
    int32_t E;       // exchange margin: two knights minus a rook
    int32_t G;       // bishop minus knight
    int32_t D;       // material balance with the pawns
    int32_t c;       // score correction, White's view

    int32_t F;      // scale factor of the draw scaling; 64 when nothing is scaled
    bool scaled;    // the draw scaling runs
    int32_t score;  // the final sum, White's view
};

DeepBuild beginDeep(Position& pos, int first);

void weights(DeepBuild& b);           // 1
void setUp(DeepBuild& b);             // 2
void flags(DeepBuild& b);             // 3
void kindValues(DeepBuild& b);        // 4
void counts(DeepBuild& b);            // 5
void pawnTables(DeepBuild& b);        // 6
void balances(DeepBuild& b);          // 7
void fiftyMovePull(DeepBuild& b);     // 8
void filePenalties(DeepBuild& b);     // 9
void drawLevels(DeepBuild& b);        // 10
void bishopPair(DeepBuild& b);        // 11
void kingReference(DeepBuild& b);     // 12
void pieceSquareTerms(DeepBuild& b);  // 13, deepterms.cpp
void initiativeStep(DeepBuild& b);    // 14
void scalingDecision(DeepBuild& b);   // 15
void drawScaling(DeepBuild& b);       // 16
void finalSum(DeepBuild& b);          // 17
void closingSteps(DeepBuild& b);      // 18

inline constexpr int nDeepSteps = 18;
// The steps in their order; kDeepSteps[n - 1] is step n.
extern void (*const kDeepSteps[nDeepSteps])(DeepBuild&);

// Runs steps first to last (1-based, both included).
void runDeepSteps(DeepBuild& b, int first, int last);

// The parts of step 13 in their order (deepterms.cpp). The first four run only while a piece
// other than kings and pawns is on the board.
void squareWeights(DeepBuild& b);  // 13.1
void knightRows(DeepBuild& b);     // 13.2
void lineSweeps(DeepBuild& b);     // 13.3
void xrays(DeepBuild& b);          // 13.4
void pawnSpan(DeepBuild& b);       // 13.5
void squareLoop(DeepBuild& b);     // 13.6
void kingProximity(DeepBuild& b);  // 13.7
void trappedPieces(DeepBuild& b);  // 13.8

inline constexpr int nTermSteps = 8;
extern void (*const kTermSteps[nTermSteps])(DeepBuild&);

// The pawn tables and x-ray amounts of this preparation.
extern const PawnTableRules kPawnRules;
extern const PinRules kPinRules;

}  // namespace qv::deep
