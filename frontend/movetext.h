// Move text in and out, and the position command.
//
// Move text out is UCI long algebraic: from square, to square and, for a promotion, the
// upper-case letter of the new piece (e7e8Q, a7b8N); castling is the king's move (e1g1). Move
// text in is read against the moves the engine generates for the game position: coordinates,
// short algebraic with piece letters, castling as O-O or 0-0, promotion letters in either case.
//
// The game record: the text of the last accepted set-up and every move played since. After the
// engine is re-opened (a new table size) the game is set up from it again, so a search never runs
// on a half-reset board.
//
// Threads: validMove, setboard, advance and cmdPosition run on the main thread while the engine
// thread is idle; legalMoves runs on the engine thread before a search. They all play on the
// engine's main Context, so nothing else may use it meanwhile.
#pragma once

#include "engine.h"

namespace qv {

inline constexpr const char* startPositionText =
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
// Longest position text a position command can hand to the engine.
inline constexpr int maxFenChars = 255;
// Longest move token that can fit a move.
inline constexpr int maxMoveTokenChars = 19;
// Room for a move text and its NUL.
inline constexpr int moveTextSize = 6;

// Writes m's text into out (moveTextSize characters). letter is the moving piece's letter; only
// 'P' and 'p' matter (a pawn reaching the last rank without an under-promotion code is a queen
// promotion).
void algebraic(char* out, Move m, char letter);
// The first generated move of the game position that fits the token, or noMove. The generator is
// pseudo-legal: a move that leaves the own king attacked can fit.
Move validMove(const char* token);
// The move, made in the game position, leaves the mover's king unattacked.
bool isLegalGameMove(Move m);
// The number of legal moves of the game position.
int legalMoves();

// The same questions for any position: p is only read, its Context is changed and restored.
// Resets the generator of p, a copy of a position, to the start, as at the root of a search.
void generationRoot(Position& p);
// m is a move that the generator produces for p and that leaves the mover's king unattacked.
bool isLegalMoveOf(const Position& p, Move m);
// The first legal move of p in generation order, or noMove when p has none.
Move firstLegalMoveOf(const Position& p);
// The legal moves of p in generation order into out (room for maxPseudoLegalMoves); their number.
int legalMovesOf(const Position& p, Move* out);

// Sets the game up from a position text; false (the game as it was) when the engine refuses it.
bool setboard(char* fen);
// Plays the legal move that the token names and records it; false when there is none.
bool advance(const char* token);
// Sets the game recorded by the position commands up again (the start position before any).
void replayGame();

bool cmdPosition(char* line, char** tokens, int count);

}  // namespace qv
