// Move text in and out and the position command, in-process: the game position is read back
// from the engine after each command.
#include "movetext.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "enginethread.h"
#include "frontend_fixture.h"

namespace qv {
namespace {

using test::console;
using test::FrontEnd;
using test::moveOf;

// Tests drive the engine's one shared game through its console and then look at that game
// directly. The text tests set up a position, then check that validMove turns tokens into the
// moves the generator makes and that algebraic's output reads back as the same move. The position
// tests send whole command lines and compare printed output, hash key, side to move and internal
// consistency. Because the helpers read the current game, a position must be set up before moves
// are generated or written as text.
constexpr const char* kStart = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
constexpr const char* kKiwipete =
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1";
// Only kings and rooks stand here, so nothing blocks castling on either wing. The variants below
// change one thing each: the side to move, an attacked square on the king's path, or the castling
// rights.
constexpr const char* kCastle = "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1";
constexpr const char* kCastleBlack = "r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1";
// The rook on f2 attacks f1, which the king crosses on the way to g1. The queen side stays open,
// since e1, d1 and c1 are not attacked.
constexpr const char* kCastleThroughAttack = "r3k2r/8/8/8/8/8/5r2/R3K2R w KQkq - 0 1";
constexpr const char* kNoRights = "r3k2r/8/8/8/8/8/8/R3K2R w - - 0 1";
constexpr const char* kPromote = "8/4P3/8/8/8/8/8/k6K w - - 0 1";
constexpr const char* kPromoteBlack = "K7/8/8/8/8/8/3p4/7k b - - 0 1";
// The pawn on b7 can push to b8 or take the rook on a8, so promotion by capture is tested with a
// push also available.
constexpr const char* kCapturePromote = "r6k/1P6/8/8/8/8/8/7K w - - 0 1";
constexpr const char* kAfterE4D5 = "rnbqkbnr/ppp1pppp/8/3p4/4P3/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 2";
// The black pawns on d5 and f5 both stand beside the pawn on e5, but the en-passant square is f6.
// So exf6 fits a move and exd6 does not.
constexpr const char* kEnPassant = "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3";
// Both rooks reach a3, one from a1 and one from a5, so the file cannot tell them apart and the
// rank has to.
constexpr const char* kTwoRooks = "4k3/8/8/R7/8/8/8/R3K3 w - - 0 1";
// The knight on e2 shields its king on e1 from the rook on e7, so each knight move is pseudo-legal
// but not legal.
constexpr const char* kPinned = "4k3/4r3/8/8/8/8/4N3/4K3 w - - 0 1";

// The game position set up through the position command.
void setUp(const char* fen) {
    // Empty output means the position was accepted, since a refusal prints a line. ASSERT_EQ
    // returns from this helper only, so the calling test carries on after a failure here.
    ASSERT_EQ(console(std::string("position fen ") + fen), "") << fen;
}

// Reads the letter from the current game, so the square must hold a piece and the move in question
// must not have been played yet. White's letters are upper case and Black's lower case.
char letterOn(int sq) {
    return orgContext.at(sq)->descCopy.letter;
}

// Used for round trips and failure messages. The empty move is handled first because it has no
// from square whose piece could be looked up.
std::string text(Move m) {
    if (isEmptyMove(m)) return "(none)";
    char out[moveTextSize];
    algebraic(out, m, letterOn(moveFrom(m)));
    return out;
}

// Every pseudo-legal move of the game position, in generation order.
std::vector<Move> generated() {
    // Generation runs on a detached copy, so the generator's progress is not recorded in the game
    // position. The resets come after copyState because the cursor is taken from the copy's own
    // side to move.
    Position p;
    p.copyState(orgPosition);
    p.parent = nullptr;
    p.genStage = 0;
    p.genCursor = &p.mySide->listHead;
    p.searchFlags &= sfEnPassant;
    // Puts noSquare in the high byte of tryFirst and keeps the low byte, so no real square is left
    // there when generation starts.
    p.tryFirst = static_cast<Move>((p.tryFirst & 0x00FF) | (noSquare << 8));
    std::vector<Move> moves;
    // getMove hands out one move per call and returns the empty move once it has run out.
    for (Move m = p.getMove(); !isEmptyMove(m); m = p.getMove()) moves.push_back(m);
    return moves;
}

// A square is 16 * rank + file, both counted from zero, so 0x14 is e2 and 0x34 is e4. The
// promotion letter depends on the pawn's colour as well as the rank: 0x60 to 0x70 gives a7a8Q for
// 'P' but a7a8 for 'R', and 0x13 to 0x03 gives d2d1Q for 'p' but d2d1 for 'P'. Under-promotions
// carry a code in place of the target rank, so 0xA1 is a knight on b8.
TEST(MoveText, AlgebraicWritesTheMoveAndItsPromotion) {
    struct Case {
        Move m;
        char letter;
        const char* text;
    };
    const Case cases[] = {
        {makeMove(0x14, 0x34), 'P', "e2e4"},  {makeMove(0x06, 0x25), 'N', "g1f3"},
        {makeMove(0x04, 0x06), 'K', "e1g1"},  {makeMove(0x74, 0x72), 'k', "e8c8"},
        {makeMove(0x60, 0x70), 'P', "a7a8Q"}, {makeMove(0x61, 0x70), 'P', "b7a8Q"},
        {makeMove(0x13, 0x03), 'p', "d2d1Q"}, {makeMove(0x60, 0xA1), 'P', "a7b8N"},
        {makeMove(0x17, 0xF7), 'p', "h2h1R"}, {makeMove(0x60, 0x70), 'R', "a7a8"},
        {makeMove(0x63, 0x73), 'p', "d7d8"},  {makeMove(0x13, 0x03), 'P', "d2d1"},
        {makeMove(0x77, 0x00), 'Q', "h8a1"},
    };
    for (const Case& c : cases) {
        // The longest text has five characters, such as a7b8N, and the buffer must also hold the
        // terminating zero.
        char out[moveTextSize];
        algebraic(out, c.m, c.letter);
        EXPECT_STREQ(out, c.text);
    }
}

// The high digit of the target encodes both the piece and the promoting side, and the low digit
// keeps the file. White uses 0x80, 0x90 and 0xA0, Black 0xF0, 0xE0 and 0xD0, so the text's target
// rank must come from the code.
TEST(MoveText, AlgebraicNamesEveryUnderPromotionCode) {
    struct Code {
        int base;
        char piece;
        int fromRank, toRank;
    };
    const Code codes[] = {
        {0x80, 'R', 7, 8}, {0x90, 'B', 7, 8}, {0xA0, 'N', 7, 8},
        {0xF0, 'R', 2, 1}, {0xE0, 'B', 2, 1}, {0xD0, 'N', 2, 1},
    };
    for (const Code& c : codes) {
        for (int toFile = 0; toFile < 8; ++toFile) {
            // Covers the straight push and both captures. The a and h files have only one
            // neighbour, which leaves 22 from and to pairs per code.
            for (int fromFile = toFile - 1; fromFile <= toFile + 1; ++fromFile) {
                if (fromFile < 0 || fromFile > 7) continue;
                // For a white pawn on b7 taking on a8 as a knight, this is from 16 * 6 + 1 = 0x61
                // and target 0xA0 | 0, which must read b7a8N.
                const Move m = makeMove(16 * (c.fromRank - 1) + fromFile, c.base | toFile);
                const std::string expected = {
                    static_cast<char>('a' + fromFile), static_cast<char>('0' + c.fromRank),
                    static_cast<char>('a' + toFile), static_cast<char>('0' + c.toRank), c.piece};
                char out[moveTextSize];
                algebraic(out, m, c.fromRank == 7 ? 'P' : 'p');
                EXPECT_EQ(out, expected) << std::hex << m;
            }
        }
    }
}

// Each token is matched against the moves of the position set up just before it. The expected
// column uses moveOf's notation, where an under-promotion is e7e8=N, a form validMove itself
// refuses, as the a8=N case shows.
TEST_F(FrontEnd, ValidMoveReadsEveryForm) {
    struct Case {
        const char* fen;
        const char* token;
        const char* move;  // "" when the token fits no move
    };
    // A playable move sits at the very end, so the case fails if an overlong token is judged by
    // its last characters alone.
    const std::string tooLong = std::string(1000, 'x') + "e2e4";
    const Case cases[] = {
        // Coordinates, with a capture or move sign and one trailing mark.
        {kStart, "e2e4", "e2e4"},
        {kStart, "e2-e4", "e2e4"},
        {kStart, "e2xe4", "e2e4"},
        {kStart, "e2e4+", "e2e4"},
        {kStart, "e2e4#", "e2e4"},
        {kStart, "e2e4!", "e2e4"},
        {kStart, "e2e4+!", ""},
        {kStart, "e2e5", ""},
        {kStart, "E2e4", ""},
        {kStart, "e2e4xxxxxxxxxxxxxxxx", ""},  // 20 characters
        {kStart, tooLong.c_str(), ""},
        // A queen letter asks only for no under-promotion code.
        {kStart, "e2e4q", "e2e4"},
        {kStart, "e2e4n", ""},
        // Short algebraic: the destination, then as much of the from square as given, then the
        // piece letter in upper case.
        {kStart, "e4", "e2e4"},
        {kStart, "Nf3", "g1f3"},
        {kStart, "Ng1f3", "g1f3"},
        {kStart, "Ng1-f3", "g1f3"},
        {kStart, "g1f3", "g1f3"},
        {kStart, "Nf3+", "g1f3"},
        {kStart, "N1f3", "g1f3"},
        {kStart, "Ngf3", "g1f3"},
        {kStart, "Nbc3", "b1c3"},
        {kStart, "Ngc3", ""},
        {kStart, "nf3", ""},
        {kStart, "Nf4", ""},
        {kStart, "Bf3", ""},
        {kStart, "Pe4", ""},
        {kStart, "xe4", ""},
        {kStart, "Ke2", ""},
        {kStart, "a1", ""},
        {kStart, "e", ""},
        {kStart, "4", ""},
        {kStart, "+", ""},
        {kStart, "", ""},
        {kStart, "O-O", ""},
        {kAfterE4D5, "exd5", "e4d5"},
        {kAfterE4D5, "ed5", "e4d5"},
        {kAfterE4D5, "d5", "e4d5"},
        {kAfterE4D5, "exd5+", "e4d5"},
        {kAfterE4D5, "cd5", ""},
        {kAfterE4D5, "Qd5", ""},
        {kEnPassant, "exf6", "e5f6"},
        {kEnPassant, "e5f6", "e5f6"},
        {kEnPassant, "exd6", ""},
        {kTwoRooks, "R1a3", "a1a3"},
        {kTwoRooks, "R5a3", "a5a3"},
        {kTwoRooks, "Ra1a3", "a1a3"},
        {kTwoRooks, "Rb5", "a5b5"},
        {kTwoRooks, "R1b5", ""},
        // Castling in both spellings, and as the king's move.
        {kCastle, "O-O", "e1g1"},
        {kCastle, "0-0", "e1g1"},
        {kCastle, "O-O-O", "e1c1"},
        {kCastle, "0-0-0", "e1c1"},
        {kCastle, "O-O+", "e1g1"},
        {kCastle, "e1g1", "e1g1"},
        {kCastle, "Kg1", "e1g1"},
        {kCastle, "o-o", ""},
        {kCastle, "O-O-O-O", ""},
        {kCastleBlack, "O-O", "e8g8"},
        {kCastleBlack, "0-0-0", "e8c8"},
        {kCastleThroughAttack, "O-O", ""},
        {kCastleThroughAttack, "O-O-O", "e1c1"},
        {kNoRights, "O-O", ""},
        {kNoRights, "e1g1", ""},
        // Promotion letters in either case.
        {kPromote, "e7e8q", "e7e8"},
        {kPromote, "e7e8Q", "e7e8"},
        {kPromote, "e7e8n", "e7e8=N"},
        {kPromote, "e7e8N", "e7e8=N"},
        {kPromote, "e8n", "e7e8=N"},
        {kPromote, "e7e8r", "e7e8=R"},
        {kPromote, "e7e8B", "e7e8=B"},
        {kPromote, "e8=Q", ""},
        {kPromote, "Be8", ""},
        {kPromoteBlack, "d2d1n", "d2d1=N"},
        {kPromoteBlack, "d2d1R", "d2d1=R"},
        {kPromoteBlack, "d1b", "d2d1=B"},
        {kPromoteBlack, "d2d1q", "d2d1"},
        {kCapturePromote, "b7a8n", "b7a8=N"},
        {kCapturePromote, "bxa8N", "b7a8=N"},
        {kCapturePromote, "ba8r", "b7a8=R"},
        {kCapturePromote, "a8=N", ""},
        {kCapturePromote, "Qxf7#!", ""},
        // The generator is pseudo-legal: a pinned piece's move fits.
        {kPinned, "Nc3", "e2c3"},
    };
    for (const Case& c : cases) {
        setUp(c.fen);
        const Move m = validMove(c.token);
        // The encoded moves are compared, not their texts, so a wrong promotion code counts as a
        // mismatch.
        EXPECT_EQ(m, moveOf(c.move)) << '"' << c.token << "\" in " << c.fen << ": got " << text(m);
    }
}

// A promotion written without its letter fits the first of the four that the generator makes.
TEST_F(FrontEnd, PromotionWithoutALetterFitsTheFirstGenerated) {
    struct Case {
        const char* fen;
        const char* tokens[2];
        int from, to;
    };
    // Each case gives the coordinate form and a short form of one promotion. The squares are e7 to
    // e8, d2 to d1 and b7 to a8; in the last one the target also keeps the push to b8 out of the
    // search.
    for (const Case c : {Case{kPromote, {"e7e8", "e8"}, 0x64, 0x74},
                         Case{kPromoteBlack, {"d2d1", "d1"}, 0x13, 0x03},
                         Case{kCapturePromote, {"b7a8", "bxa8"}, 0x61, 0x70}}) {
        setUp(c.fen);
        Move first = noMove;
        for (const Move m : generated()) {
            // promotionTarget turns an under-promotion code back into the real square, so the four
            // promotions compare equal here and the generator's order alone decides which one is
            // first.
            if (moveFrom(m) == c.from && promotionTarget(moveTo(m)) == c.to) {
                first = m;
                break;
            }
        }
        ASSERT_FALSE(isEmptyMove(first));
        for (const char* token : c.tokens) EXPECT_EQ(validMove(token), first) << token;
    }
}

// Every generated move's text is read back as that move.
TEST_F(FrontEnd, EveryMoveTextIsReadBackAsItsMove) {
    for (const char* fen :
         {kStart, kKiwipete, kCastle, kCastleBlack, kPromote, kPromoteBlack, kCapturePromote,
          kEnPassant, kTwoRooks, "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
          "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8"}) {
        setUp(fen);
        const std::vector<Move> moves = generated();
        // Without this check an empty move list would let the loop below pass with nothing tested.
        ASSERT_FALSE(moves.empty()) << fen;
        for (const Move m : moves)
            EXPECT_EQ(validMove(text(m).c_str()), m) << text(m) << " in " << fen;
    }
}

// Unlike validMove, legalMoves leaves out moves that expose the king. In kPinned the knight has
// none left and the king has d1, f1, d2 and f2, which makes 4. Stalemate and mate both count 0, so
// the count alone cannot tell them apart.
TEST_F(FrontEnd, LegalMovesCountsByTheKnownPerftOfDepthOne) {
    struct Case {
        const char* fen;
        int legal;
    };
    const Case cases[] = {
        {kStart, 20},
        {kKiwipete, 48},
        {"8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", 14},
        {"r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", 6},
        {"rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", 44},
        {kPinned, 4},
        {"7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", 0},                                 // stalemate
        {"rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3", 0},  // mate
    };
    for (const Case& c : cases) {
        setUp(c.fen);
        // legalMoves works on the game position itself, so the key is saved first to show that the
        // position comes back unchanged.
        const uint64_t key = orgPosition.hashKey;
        EXPECT_EQ(legalMoves(), c.legal) << c.fen;
        // Counting takes every move back.
        EXPECT_EQ(orgPosition.hashKey, key);
        EXPECT_EQ(checkConsistency(orgPosition), nullptr);
    }
}

// --- The position command ---

// Keys from the model of the key rule in tests/key_oracle.py.
TEST_F(FrontEnd, PositionKeysFollowTheRule) {
    struct Case {
        const char* command;
        uint64_t key;
    };
    const Case cases[] = {
        {"position startpos", 0x8A728BF864136298},
        {"position startpos moves e2e4", 0xFF696497ECA23587},
        {"position startpos moves e2e4 e7e5", 0x975BD62077C7D1BC},
        {"position fen rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq e6 0 2",
         0x975BD62077C7D1BC},
        // Here White can take en passant, so the key holds the en-passant term.
        {"position startpos moves e2e4 d7d5 e4e5 f7f5", 0xC0C19D4A4C131377},
        {"position fen rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
         0xC0C19D4A4C131377},
        // Any word in place of startpos gives the start position.
        {"position anything moves e2e4", 0xFF696497ECA23587},
        {"position moves e2e4", 0xFF696497ECA23587},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(console(c.command), "") << c.command;
        // The key carried by the position and the one computeKey works out are both held to the
        // fixed value, so a mistake shared by the two would still show.
        EXPECT_EQ(orgPosition.hashKey, c.key) << c.command;
        EXPECT_EQ(computeKey(orgPosition), c.key) << c.command;
    }
}

TEST_F(FrontEnd, PositionPlaysALongGame) {
    std::ifstream file(QUENVAR_TEST_DATA "/long_game.txt");
    ASSERT_TRUE(file) << "missing " QUENVAR_TEST_DATA "/long_game.txt";
    std::string moves, keyText, line;
    while (std::getline(file, line)) {
        // rfind with start 0 tests for a prefix, and 6 and 4 are the lengths of "moves " and "key
        // ". Other lines are ignored, and a repeated prefix overrides the earlier line.
        if (line.rfind("moves ", 0) == 0) moves = line.substr(6);
        if (line.rfind("key ", 0) == 0) keyText = line.substr(4);
    }
    ASSERT_FALSE(moves.empty());
    ASSERT_FALSE(keyText.empty());
    // std::stoull throws when it finds no digits, so the empty check above has to come first.
    const uint64_t key = std::stoull(keyText, nullptr, 16);
    const std::string command = "position startpos moves " + moves;
    // Guards the purpose of the test: 480 moves of at least four characters plus separators come
    // to nearly 2400, so a shortened data file would be noticed.
    ASSERT_GT(command.size(), 2000u);

    setUp(kKiwipete);  // the game replaces whatever was set up
    EXPECT_EQ(console(command), "");
    EXPECT_EQ(orgPosition.hashKey, key);
    EXPECT_EQ(computeKey(orgPosition), key);
    EXPECT_EQ(checkConsistency(orgPosition), nullptr);
    EXPECT_EQ(orgPosition.side, white);  // 480 plies
}

// Moves before the bad one stay played and those after it are not tried, even when they would fit:
// in the second case g1f3 is dropped after e2e5. The error line repeats the refused token in full.
TEST_F(FrontEnd, PositionStopsAtTheFirstMoveThatCannotBePlayed) {
    struct Case {
        const char* command;
        const char* output;
        const char* sameAs;  // the command that gives the position it must end in
    };
    // These strings must outlive the table below, which keeps pointers into them.
    const std::string longToken(25, 'e');
    const std::string withLong = "position startpos moves e2e4 " + longToken + " e7e5";
    const std::string longOutput = "Illegal move: " + longToken + "\n";
    // In the e1f1 e7f7 case the rook has followed the king and gives check on the f-file, so Nc3
    // fails because it does not answer the check. The last case has no bad move: White's king is
    // back on e1, and the FEN without castling rights must give the same key.
    const Case cases[] = {
        {"position startpos moves e2e5", "Illegal move: e2e5\n", "position startpos"},
        {"position startpos moves e2e4 e7e5 e2e5 g1f3", "Illegal move: e2e5\n",
         "position startpos moves e2e4 e7e5"},
        {"position startpos moves e2e4 O-O e7e5", "Illegal move: O-O\n",
         "position startpos moves e2e4"},
        {withLong.c_str(), longOutput.c_str(), "position startpos moves e2e4"},
        // A pinned piece's move fits the text but would leave the king attacked.
        {"position fen 4k3/4r3/8/8/8/8/4N3/4K3 w - - 0 1 moves e2c3 e1d1", "Illegal move: e2c3\n",
         "position fen 4k3/4r3/8/8/8/8/4N3/4K3 w - - 0 1"},
        {"position fen 4k3/4r3/8/8/8/8/4N3/4K3 w - - 0 1 moves e1f1 e7f7 Nc3",
         "Illegal move: Nc3\n", "position fen 4k3/4r3/8/8/8/8/4N3/4K3 w - - 0 1 moves e1f1 e7f7"},
        {"position startpos moves e2e4 e7e5 Ke2 Ke7 Ke1", "",
         "position fen rnbq1bnr/ppppkppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR b - - 2 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(console(c.command), c.output);
        // Key and side are saved before sameAs runs, because that command replaces the game they
        // are compared with.
        const uint64_t key = orgPosition.hashKey;
        const int side = orgPosition.side;
        EXPECT_EQ(checkConsistency(orgPosition), nullptr);
        EXPECT_EQ(console(c.sameAs), "");
        EXPECT_EQ(key, orgPosition.hashKey);
        EXPECT_EQ(side, orgPosition.side);
    }
}

// A refused position text leaves the game as it was, and the moves are tried on that game.
TEST_F(FrontEnd, RefusedPositionKeepsTheGameAndPlaysTheMovesOnIt) {
    // In each case e7e5 is playable only on the kept game after e2e4, which makes it visible which
    // position the moves were tried on.
    const std::string tooLong = "position fen " + std::string(300, '8') + " w - - 0 1 moves e7e5";
    for (const std::string& refused : {
             std::string("position fen 8/8/8/8/8/8/8/8 w - - 0 1 moves e7e5"),
             std::string("position fen nonsense moves e7e5"),
             std::string("position fen moves e7e5"),
             // The side not to move is in check.
             std::string("position fen 4k3/8/8/8/8/8/8/4R1K1 w - - 0 1 moves e7e5"),
             tooLong,
         }) {
        SCOPED_TRACE(refused.substr(0, 80));
        // Set up afresh for each text, because the previous round has already played e7e5 on the
        // kept game.
        EXPECT_EQ(console("position startpos moves e2e4"), "");
        const GameContext before = gc;
        const std::string out = console(refused);
        if (out == "") {
            // A text the engine takes is no case for this test.
            ADD_FAILURE() << "accepted";
            continue;
        }
        // The exact match also shows that e7e5 was accepted, since a refused move would add an
        // Illegal move line.
        EXPECT_EQ(out, "info string Illegal position\n");
        EXPECT_EQ(orgPosition.hashKey, 0x975BD62077C7D1BCu);  // e2e4 e7e5
        // Compared byte for byte with the copy taken before the command: playing e7e5 changes the
        // position but must leave gc as it was.
        EXPECT_EQ(std::memcmp(&gc, &before, sizeof gc), 0);
        EXPECT_EQ(checkConsistency(orgPosition), nullptr);
    }
}

// With no text after fen, the refusal is the whole output, and a bare moves word adds no line of
// its own.
TEST_F(FrontEnd, EmptyPositionTextIsRefused) {
    EXPECT_EQ(console("position fen"), "info string Illegal position\n");
    EXPECT_EQ(console("position fen moves"), "info string Illegal position\n");
}

}  // namespace
}  // namespace qv
