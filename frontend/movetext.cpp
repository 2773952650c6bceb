#include "movetext.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "enginethread.h"
#include "uci.h"

namespace qv {

namespace {

// The game record: replaying it gives the game position again.
std::string recordText = startPositionText;
std::vector<Move> recordMoves;

bool rookCode(int toByte) {
    return (toByte >= 0x80 && toByte <= 0x8F) || toByte >= 0xF0;
}
bool bishopCode(int toByte) {
    return (toByte >= 0x90 && toByte <= 0x9F) || (toByte >= 0xE0 && toByte <= 0xEF);
}
bool knightCode(int toByte) {
    return (toByte >= 0xA0 && toByte <= 0xAF) || (toByte >= 0xD0 && toByte <= 0xDF);
}

// A scratch copy of the game position on the main Context, its generator at the start.
void gameRoot(Position& p) {
    p.copyState(orgPosition);
    p.pg = &orgContext;
    generationRoot(p);
}

// The move leaves the mover's king unattacked. The board is the same afterwards, and so is the
// node count of the main Context, which belongs to the searches.
bool legalIn(Position& root, Move m) {
    std::atomic_ref<uint64_t> nodes(orgContext.nodes);
    const uint64_t counted = nodes.load(std::memory_order_relaxed);
    Position child{};
    child.killers[0] = noMove;
    child.tryFirst = noMove;
    const PTtype* king = root.pg->kings[root.side + 1];
    root.playMove(m, child);
    const bool legal = root.attacked(king->square, child.allPieces) == 0;
    child.unplayMove();
    if (root.pg == &orgContext) nodes.store(counted, std::memory_order_relaxed);
    return legal;
}

// Castling words: +2 or -2, the king's step; 0 for any other token.
int castlingStep(const char* t) {
    if (std::strcmp(t, "O-O") == 0 || std::strcmp(t, "0-0") == 0) return 2;
    if (std::strcmp(t, "O-O-O") == 0 || std::strcmp(t, "0-0-0") == 0) return -2;
    return 0;
}

// The token t (n characters, a check or annotation mark already dropped) names m. It is read
// from its end and never before its first character.
bool fits(const char* t, int n, Move m) {
    const int from = moveFrom(m);
    const int toByte = moveTo(m);
    const PieceDesc& mover = orgContext.at(from)->descCopy;

    if (const int step = castlingStep(t)) return mover.kind == wKing && toByte == from + step;

    // 1. A promotion letter must match the move's promotion.
    if (n > 0) {
        bool letter = true;
        switch (t[n - 1]) {
            case 'R':
            case 'r':
                if (!rookCode(toByte)) return false;
                break;
            case 'B':
            case 'b':
                if (!bishopCode(toByte)) return false;
                break;
            case 'N':
            case 'n':
                if (!knightCode(toByte)) return false;
                break;
            case 'Q':
            case 'q':
                if (toByte & 0x80) return false;
                break;
            default:
                letter = false;
        }
        if (letter) --n;
    }
    if (n < 2) return false;

    // 2. The destination.
    const int to = promotionTarget(toByte);
    if (t[n - 2] != 'a' + (to & 7) || t[n - 1] != '1' + (to >> 4)) return false;
    n -= 2;

    // 3. A capture or move sign, when something stands before it.
    if (n >= 2 && (t[n - 1] == '-' || t[n - 1] == 'x')) --n;

    // 4, 5. The from square's rank, then its file, as far as given.
    if (n >= 1 && t[n - 1] >= '1' && t[n - 1] <= '8') {
        if (t[n - 1] != '1' + (from >> 4)) return false;
        --n;
    }
    if (n >= 1 && t[n - 1] >= 'a' && t[n - 1] <= 'h') {
        if (t[n - 1] != 'a' + (from & 7)) return false;
        --n;
    }

    // 6. A piece's letter, in upper case, opens the token.
    if (n >= 1 && mover.kind != wPawn) {
        if (n != 1 || t[0] != std::toupper(static_cast<unsigned char>(mover.letter))) return false;
        --n;
    }
    return n == 0;
}

}  // namespace

void algebraic(char* out, Move m, char letter) {
    const int from = moveFrom(m);
    const int toByte = moveTo(m);
    const int to = promotionTarget(toByte);
    int n = 0;
    out[n++] = static_cast<char>('a' + (from & 7));
    out[n++] = static_cast<char>('1' + (from >> 4));
    out[n++] = static_cast<char>('a' + (to & 7));
    out[n++] = static_cast<char>('1' + (to >> 4));
    if (toByte & 0x80) {
        out[n++] = rookCode(toByte) ? 'R' : (bishopCode(toByte) ? 'B' : 'N');
    } else if ((letter == 'P' && to >= 0x70) || (letter == 'p' && to < 0x10)) {
        out[n++] = 'Q';
    }
    out[n] = '\0';
}

Move validMove(const char* token) {
    char t[maxMoveTokenChars + 1];
    const size_t length = strnlen(token, maxMoveTokenChars + 1);
    if (length > maxMoveTokenChars) return noMove;
    std::memcpy(t, token, length);
    t[length] = '\0';
    int n = static_cast<int>(length);
    if (n > 0 && (t[n - 1] == '+' || t[n - 1] == '#' || t[n - 1] == '!')) t[--n] = '\0';

    Position p;
    gameRoot(p);
    for (Move m = p.getMove(); !isEmptyMove(m); m = p.getMove())
        if (fits(t, n, m)) return m;
    return noMove;
}

bool isLegalGameMove(Move m) {
    Position root;
    gameRoot(root);
    return legalIn(root, m);
}

int legalMoves() {
    Position root;
    gameRoot(root);
    int n = 0;
    for (Move m = root.getMove(); !isEmptyMove(m); m = root.getMove())
        if (legalIn(root, m)) ++n;
    return n;
}

void generationRoot(Position& p) {
    p.parent = nullptr;
    p.killers[0] = noMove;
    p.resetGenerator();
    // Nothing known from a search: no threat, no capture-only or history stage, no move first.
    p.searchFlags &= sfEnPassant;
    p.tryFirst = static_cast<Move>((p.tryFirst & 0x00FF) | (noSquare << 8));
}

bool isLegalMoveOf(const Position& p, Move m) {
    if (isEmptyMove(m)) return false;
    Position root;
    root.copyState(p);
    generationRoot(root);
    for (Move g = root.getMove(); !isEmptyMove(g); g = root.getMove())
        if (g == m) return legalIn(root, m);
    return false;
}

int legalMovesOf(const Position& p, Move* out) {
    Position root;
    root.copyState(p);
    generationRoot(root);
    int n = 0;
    for (Move m = root.getMove(); !isEmptyMove(m); m = root.getMove())
        if (legalIn(root, m) && n < maxPseudoLegalMoves) out[n++] = m;
    return n;
}

Move firstLegalMoveOf(const Position& p) {
    Position root;
    root.copyState(p);
    generationRoot(root);
    for (Move m = root.getMove(); !isEmptyMove(m); m = root.getMove())
        if (legalIn(root, m)) return m;
    return noMove;
}

bool setboard(char* fen) {
    // A refused text leaves the board as it was; the parsed fields and the clocks go back too.
    const GameContext savedGame = gc;
    const Clock savedWhite = wClock, savedBlack = bClock;
    if (toEngine.setupPosition(fen) == 0 && orgPosition.setup(gc, 0) == 0) return true;
    gc = savedGame;
    wClock = savedWhite;
    bClock = savedBlack;
    return false;
}

bool advance(const char* token) {
    const Move m = validMove(token);
    // A move that leaves the own king attacked would make a position no set-up accepts.
    if (isEmptyMove(m) || !isLegalGameMove(m)) return false;
    toEngine.makeMove(m, ' ');
    recordMoves.push_back(m);
    return true;
}

void replayGame() {
    char text[maxFenChars + 1];
    std::snprintf(text, sizeof text, "%s", recordText.c_str());
    setboard(text);
    for (const Move m : recordMoves) toEngine.makeMove(m, ' ');
}

bool cmdPosition(char* line, char** tokens, int count) {
    QV_UCI_ASSERT(count >= 2);
    // 1, 2. The moves follow the word "moves"; before it, "fen" and the position text, or the
    // start position for any other word.
    int movesAt = 1;
    while (movesAt < count && std::strcmp(tokens[movesAt], "moves") != 0) ++movesAt;
    char text[maxFenChars + 1];
    bool textFits = true;
    if (std::strcmp(tokens[1], "fen") == 0) {
        size_t length = 0;
        for (int i = 2; i < movesAt && textFits; ++i) {
            const size_t n = std::strlen(tokens[i]);
            textFits = length + n + 1 <= maxFenChars;
            if (!textFits) break;
            std::memcpy(text + length, tokens[i], n);
            text[length + n] = ' ';
            length += n + 1;
        }
        text[textFits ? length : 0] = '\0';
    } else {
        std::strcpy(text, startPositionText);
    }

    // 3-5. No search runs from here on.
    abortEngine();
    engineThreadStartStep(line);
    sendToEngine("waitforidle");

    // 6. A refused text keeps the game as it was, and the moves are tried on that.
    if (textFits && setboard(text)) {
        recordText = text;
        recordMoves.clear();
    } else {
        sendToUCI("info string Illegal position");
    }

    // 7. Up to the first move that cannot be played.
    for (int i = movesAt + 1; i < count; ++i) {
        if (!advance(tokens[i])) {
            sendToUCI("Illegal move: %s", tokens[i]);
            break;
        }
    }
    return true;
}

}  // namespace qv
