// The per-ply search state. All Positions of a search line are played on one Context, which holds
// the board; a Position holds what differs from ply to ply.
//
// The state block is every field from `ownPieces` to `inCheck`. Positions are copied by copying
// the state block whole and pointing `moveTop` at the copy's own empty stack (`copyState`); the
// move stack is never copied. Pointers in the block keep pointing at the source's objects, which
// is right while the copy is played on the same Context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "board.h"

namespace qv {

// posFlags: game state, inherited by the child at every move.
inline constexpr int pfWhiteShort = 0x0002;
inline constexpr int pfBlackShort = 0x0004;
inline constexpr int pfWhiteLong = 0x0008;
inline constexpr int pfBlackLong = 0x0010;
inline constexpr int pfCastling = pfWhiteShort | pfBlackShort | pfWhiteLong | pfBlackLong;
inline constexpr int pfWhiteCannotWin = 0x0020;
inline constexpr int pfBlackCannotWin = 0x0040;
inline constexpr int pfEvasionUsed = 0x0080;
inline constexpr int pfQuiesceTryFirst = 0x0100;
inline constexpr int pfFiftyPull = 0x0400;
inline constexpr int pfTerminal = 0x0800;
inline constexpr int pfWhiteRecurse = 0x1000;
inline constexpr int pfBlackRecurse = 0x2000;

// searchFlags: per node, 0 in a freshly made child unless stated.
inline constexpr int sfSpecialMove = 0x0001;
inline constexpr int sfThreatPending = 0x0002;
inline constexpr int sfEnPassant = 0x0004;
inline constexpr int sfThreatKnown = 0x0008;
inline constexpr int sfSingular = 0x0020;
inline constexpr int sfCapturesOnly = 0x0040;
inline constexpr int sfMateThreat = 0x0080;
inline constexpr int sfScout = 0x0200;
inline constexpr int sfExtended = 0x0400;
inline constexpr int sfHistorySorted = 0x0800;
inline constexpr int sfPawnsOnly = 0x1000;
inline constexpr int sfWorkerNode = 0x2000;
inline constexpr int sfTryFirstPushed = 0x8000;

// Bound bits stored in a hash entry.
inline constexpr int boundUpper = 0x4000;
inline constexpr int boundLower = 0x8000;
inline constexpr int boundExact = 0xC000;

// Room for every pseudo-legal move a position can have, plus the moves pushed ahead of them.
inline constexpr int moveStackSize = 384;

struct Position {
    Move moveStack[moveStackSize];  // not part of the state block

    // --- state block ---
    uint64_t ownPieces;
    uint64_t otherPieces;
    uint64_t allPieces;
    uint64_t ownPawns;
    uint64_t otherPawns;
    int32_t posFlags;
    int32_t searchFlags;
    int32_t score;
    int32_t savedValue;
    int32_t futilityMargin;
    int32_t matedScore;
    PTtype* captured;
    PTtype* genCursor;
    PTtype* threatened;
    uint64_t hashKey;
    int32_t epGiven;
    int32_t epSquare;
    int32_t side;
    int32_t otherSide;
    int32_t repCount;
    int32_t halfMoveClock;
    Move threat;
    Move tryFirst;
    Move lastMove;
    int32_t threatKind;
    int32_t nLegal;   // a split node's is shared: std::atomic_ref
    Move killers[2];  // a split node's child pair is shared: std::atomic_ref
    Position* parent;
    SideInfo* mySide;
    int32_t genStage;
    Move* historyEnd;
    Move* moveTop;
    Context* pg;
    int32_t origBeta;
    int32_t iidScore;
    int32_t bounds;
    int32_t bestSoFar;  // a split node's is shared: std::atomic_ref
    Move hashMove;
    Move keptThreat;
    int32_t inCheck;
    // --- end of state block ---

    // Copy the state block of src and start with an empty move stack.
    void copyState(const Position& src);
    // The move generator back at its start: an empty stack, the side's first piece, stage 0.
    void resetGenerator() {
        moveTop = moveStack;
        genCursor = &mySide->listHead;
        genStage = 0;
    }

    // Moves of later modules are declared below, grouped by module.

    // Game set-up and game moves
    // Builds the game position on this Position's Context from the parsed text; 0 done, -1 a
    // refused placement (nothing changed). The int argument is not used.
    int setup(struct GameContext& g, int unused);

    // Move generation
    // 1 when a piece of the side not to move attacks the square, the occupied squares being
    // `occupancy` (0 stands for allPieces).
    int attacked(int square, uint64_t occupancy = 0) const;
    // The next pseudo-legal move of the node, pushed moves first; noMove when exhausted.
    Move getMove();
    // The next capture, en-passant capture or pawn step onto the last two ranks, best first.
    Move interestingGetMove();
    void captureGetMove();           // pushes the interesting moves of the side to move
    void nonCaptureGetMove();        // pushes the quiet moves of the piece at genCursor
    void sortNonCaptures();          // pushes every quiet move, ordered by history
    void tryMove(Move m);            // pushes m when it is a plausible move of the side to move
    void captureKiller(int square);  // pushes the captures by the two least valuable attackers
    void pushMove(Move m);           // a plain push
    // The next move of a search loop: the pushed moves first, empty entries skipped, then those
    // of `generate`; false when both are exhausted. `prePushed` turns false at the first
    // generated move.
    template <Move (Position::*generate)()>
    bool nextMove(Move& m, bool& prePushed) {
        while (moveTop != moveStack) {
            m = *--moveTop;
            if (!isEmptyMove(m)) return true;
        }
        prePushed = false;
        m = (this->*generate)();
        return !isEmptyMove(m);
    }

    // Making and unmaking moves
    // Makes m into child; the Context changes in place and this Position is not written.
    void playMove(Move m, Position& child);
    // Called on the child: takes its lastMove back on the Context.
    void unplayMove();
    // Fills child as the position after a null move; the Context is not touched.
    void nullMove(Position& child);
    // Called on a child after playMove: its hashKey (and epSquare) from the parent's key.
    void hashUpdate();

    // Evaluation preparation
    // Prepares this position's Context and sets `score`; first = 1 at the root of a search, which
    // also recomputes the piece values and weights and frees the save pool.
    void prepare(int first);
    // The preparation of a deep endgame, in place of the table builder and the closing steps;
    // called by prepare with its `first`. It computes its own weights only when `first` is set.
    void prepare2(int first);
    // Drops the castling rights whose rook has left its corner.
    void setCastling();
    // Leaves out of the counts and `material` a piece that hangs on the last move's target square;
    // returns it (null when none) for putBackHanging.
    PTtype* leaveOutHanging();
    void putBackHanging(PTtype* piece);
    // Closing steps: from a score in White's view, the tempo against the engine's side, the side
    // to move's view, the initiative, the fifty-move pull and contempt.
    void finishPrepare(int32_t whiteScore, int32_t tempo);

    // Search: the main node and the root's second-best search
    // Fail-soft alpha-beta node; bounds fail-high first. `excluded` points at the newest move of
    // an exclusion list (read back to a move whose from byte is 12); null means no list.
    int minMax(int depth, int beta, int alpha, Move* killers, Move* pv, const Move* excluded);
    void getSecondBest(int depth, int beta, int alpha, Move* killers);
    // Searches move m of this node into child; beta and alpha are the node's (shared at a split
    // node).
    void moveIt(int depth, int& beta, int& alpha, Move* killers, Move* pv, Move m, Position& child,
                const Move* excluded);

    // Low-depth search and quiescence
    int lowMinMax(int depth, int beta, int alpha, Move* killers, Move* pv);
    int interestingMinMax(int beta, int alpha, Move* killers, Move* pv);

    // Static exchange and threats
    // Exchange on the last move's target square; *best (when not null) gets the refutation.
    int squareMinMax(int beta, int alpha, Move* best);
    // Null-move threat search: sets or clears the node's known threat.
    void searchThreat(int alpha, int depth);
    // 1 when the opponent's threat still works in this position.
    int verifyThreat(Move threat);

    // Pawn-ending draws: may add the cannot-win bits to posFlags.
    void kpkTerminal();

    // Parallel search: makes this Position and its own Context a private copy of src's.
    void splitThread(Position& src);

    // Iterative deepening: the whole search of the game position.
    void computerMove(int nBest);
};
static_assert(std::is_standard_layout_v<Position>);
static_assert(std::is_trivially_copyable_v<Position>);

inline constexpr size_t positionStateBegin = offsetof(Position, ownPieces);
inline constexpr size_t positionStateEnd = offsetof(Position, inCheck) + sizeof(int32_t);

// The game position, played on orgContext; every search starts from it.
extern Position orgPosition;
// Used only for its address: the value of Context::splitPoint when no split point is owned.
extern Position noSplitPosition;

}  // namespace qv
