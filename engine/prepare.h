// Evaluation preparation: the driver `Position::prepare`, the piece values, thresholds and weights
// it derives from the engine parameters, and the save pool with which the search keeps a
// preparation aside while a subtree uses a renewed one.
//
// The values, thresholds and weights are written only by a preparation with first = 1, on the
// engine thread before any worker joins the search; every other reader runs later in that search.
//
// Save pool: a slot is claimed only by a compare-and-swap of its owner from null, so two threads
// never hold one slot; only its holder frees it. A full pool is reported, never waited on: the
// caller then searches the subtree on the preparation it has.
#pragma once

#include <cstdint>

#include "board.h"
#include "edition.h"
#include "prepared.h"

namespace qv {

// --- Values set by initAllPrepare ---

// Material thresholds, compared with Context::material.
extern int32_t endGameVal;       // 4 B + 2 Q + 1: below it the endgame rules start
extern int32_t deepEndGameVal;   // Q + B: at or below it the deep-endgame preparation runs
extern int32_t deepEndGame1Val;  // 2 (B + R)
extern int32_t deepEndGame2Val;  // R + Q + B

// Weights of the table builder, each a parameter word in percent times a factor.
extern int32_t arg77, arg10, arg104;                             // centre
extern int32_t arg58, arg84, arg80, arg92, arg68, arg64, arg60;  // king attack
extern int32_t arg01, arg63, arg12, arg97, arg05;                // pawn structure
extern int32_t arg19, arg111, arg82, arg47, arg112, arg98;       // king in the endgame
extern int32_t arg04, arg32;                                     // passed pawns

// Passed-pawn bonus by rank counted from the pawn's own side; entries 0 and 7 stay 0. They hold
// their values at 100 % from program start. 2n serves while a queen is on the board, 1a without.
extern int32_t passedBonus1a[8];
extern int32_t passedBonus2n[8];

// Kind values of both colours, the thresholds, the weights and the passed-pawn tables from `ep`.
// The records' descriptor copies take the new values and Context::material is counted in them.
void initAllPrepare(Context* ctx);

// --- Search globals that every preparation writes ---

extern int32_t initiative;  // tempo term the make code adds to every child score
extern int32_t slack;       // futility slack of the search
extern int32_t randTerm;    // randomness term of the root, set by the iterative-deepening driver

// Tempo against the engine's side for the ordinary preparation: more while queens and much
// material are on the board.
int32_t prepareTempo(const Context* ctx);

// --- Save pool ---

inline constexpr int kSavePoolSize[2] = {800, 1000};
inline constexpr int MAX_SP = kSavePoolSize[kEdition];

// One saved preparation: everything a preparation rewrites in a Context.
struct SavedPrepare {
    Context* owner;  // null when free; claimed and freed through std::atomic_ref
    PreparedTables prepared;
    int16_t descValues[nPieceTypes];   // PieceDesc::value in chain order, black king first
    int16_t pieceValues[nPieceSlots];  // PTtype::value in slot order
    int32_t endGameMode;
    int32_t fiftyMovePull;
    const int8_t* kingRefTable;
    // SideInfo::pawnTable and squareFlags of both sides: [0] Black, [1] White.
    int16_t pawnTable[2][128];
    uint8_t squareFlags[2][120];
};

extern SavedPrepare allSP[MAX_SP];

// Claims the lowest free slot and saves ctx's preparation into it; null when every slot is held.
SavedPrepare* savePrepare(Context* ctx);
// Puts the saved preparation back into ctx and frees the slot; a null slot does nothing.
void restorePrepare(Context* ctx, SavedPrepare* slot);
// Exchanges ctx's preparation with the one its held slot keeps; the slot stays held. Twice in a row
// gives back both as they were.
void swapPrepare(Context* ctx, SavedPrepare* slot);
// Frees every slot; only while no search thread holds one.
void resetPrepare();

}  // namespace qv
