// The table builder: its constant tables, the steps with worked numbers, the draw levels and their
// scaling, and invariants over a corpus of positions prepared through Position::prepare, with the
// make code's incremental score checked against a recomputation from the same tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "bitboard.h"
#include "board.h"
#include "edition.h"
#include "game.h"
#include "interface.h"
#include "keys.h"
#include "maketables.h"
#include "movegen.h"
#include "position.h"
#include "prepare.h"
#include "prepared.h"
#include "table_fixture.h"

namespace qv {
namespace {

std::vector<std::string> corpus() {
    return readFens("prepare_positions.fen");
}

// The position with the colours exchanged: ranks mirrored, piece letters and castling rights
// swapped, the other side to move.
std::string mirrored(const std::string& fen) {
    std::istringstream in(fen);
    std::string placement, side, castling, ep;
    in >> placement >> side >> castling >> ep;
    std::vector<std::string> ranks(1);
    for (char c : placement) {
        if (c == '/')
            ranks.emplace_back();
        else
            ranks.back() +=
                std::isalpha(static_cast<unsigned char>(c))
                    ? static_cast<char>(std::isupper(c) ? std::tolower(c) : std::toupper(c))
                    : c;
    }
    std::string out;
    for (auto r = ranks.rbegin(); r != ranks.rend(); ++r) out += (out.empty() ? "" : "/") + *r;
    for (char& c : castling)
        if (c != '-') c = static_cast<char>(std::isupper(c) ? std::tolower(c) : std::toupper(c));
    if (ep != "-") ep[1] = static_cast<char>('1' + ('8' - ep[1]));
    return out + (side == "w" ? " b " : " w ") + castling + " " + ep;
}

class Tables : public TableFixture {
protected:
    PieceDesc* desc() { return orgContext.pieceDescs; }
};

// ---- Constant tables ----

TEST(KingPosVal, ShapeOfTheTable) {
    const auto at = [](int dr, int df) { return _kPosVal[16 * dr + df + 119]; };
    for (int dr : {-1, 0})
        for (int df : {-1, 0}) EXPECT_EQ(at(dr, df), 7);
    EXPECT_EQ(at(1, 0), 6);
    EXPECT_EQ(at(-2, 1), 5);
    EXPECT_EQ(at(3, 3), 2);  // the four corners of the diamond hold 2, not 1
    EXPECT_EQ(at(-4, -4), 2);
    EXPECT_EQ(at(-4, 3), 2);
    EXPECT_EQ(at(3, -4), 2);
    EXPECT_EQ(at(3, 2), 2);
    EXPECT_EQ(at(4, 3), 0);
    EXPECT_EQ(at(-7, -7), 0);
    EXPECT_EQ(at(7, 7), 0);
    EXPECT_EQ(_kPosVal[sq("g1") - sq("e5") + 119], 2);
    // Centre-symmetric on the board: a square and its mirror through the centre weigh the same.
    for (int a = 0; a < 120; ++a) {
        if (!onBoard(a)) continue;
        EXPECT_EQ(_kPosVal[a - sq("e5") + 119], _kPosVal[(0x77 - a) - sq("e5") + 119]) << a;
    }
}

TEST(KingRef, WingsFoldOntoTheCastlingSquares) {
    for (int s = 0; s < 128; ++s) {
        if (!onBoard(s)) {
            EXPECT_EQ(kingRef1[s], 0);
            EXPECT_EQ(kingRef2[s], 0);
            continue;
        }
        EXPECT_EQ(kingRef1[s], s);
    }
    for (const char* n : {"a1", "b1", "c1", "a2", "b2", "c2"}) EXPECT_EQ(kingRef2[sq(n)], sq("b1"));
    for (const char* n : {"f1", "g1", "h1", "f2", "g2", "h2"}) EXPECT_EQ(kingRef2[sq(n)], sq("g1"));
    for (const char* n : {"a8", "b8", "c8", "a7", "b7", "c7"}) EXPECT_EQ(kingRef2[sq(n)], sq("b8"));
    for (const char* n : {"f8", "g8", "h8", "f7", "g7", "h7"}) EXPECT_EQ(kingRef2[sq(n)], sq("g8"));
    for (const char* n : {"d1", "e1", "d2", "e7", "a3", "h6", "e4"})
        EXPECT_EQ(kingRef2[sq(n)], sq(n));
}

// ---- Steps with worked numbers ----

TEST_F(Tables, QueensOffTheEndgameValuesApply) {
    // Both queens exchanged, two rooks and two minors each.
    build("r1b1k2r/ppp2ppp/2n5/8/8/5N2/PPP2PPP/R1B1K2R w KQkq -", 3);
    EXPECT_EQ(T().middlegame, 0);
    const int bonus = kTavrel ? 5 : 4;
    for (int type : {wPawn, wRook, wQueen, wKing}) {
        EXPECT_EQ(desc()[type].value, desc()[type].value2) << type;
        EXPECT_EQ(desc()[wKing - type].value, desc()[type].value2) << type;
    }
    EXPECT_EQ(desc()[wBishop].value, desc()[wBishop].value2 + bonus);
    EXPECT_EQ(desc()[bBishop].value, desc()[wBishop].value2 + bonus);
    EXPECT_EQ(desc()[wKnight].value, desc()[wKnight].value2);
    EXPECT_EQ(desc()[bKnight].value, desc()[wKnight].value2);
    EXPECT_EQ(T().passedTable, passedBonus1a);
}

TEST_F(Tables, MiddleGameKeepsTheMiddleGameValues) {
    build("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -", 3);
    EXPECT_EQ(T().middlegame, 1);
    EXPECT_EQ(T().queensOn, 1);
    EXPECT_EQ(T().rich, 1);
    for (int type = wPawn; type <= wKing; ++type) {
        EXPECT_EQ(desc()[type].value, desc()[type].value1);
        EXPECT_EQ(desc()[wKing - type].value, desc()[type].value1);
    }
    EXPECT_EQ(T().passedTable, passedBonus2n);
}

TEST_F(Tables, QueenAndBishopAgainstQueenAndTwoPawns) {
    // K = Bv - 2 bPv >= -J and w = Bv: drawLevel 2 and P = (2 K) / -3, a third of the lead kept
    // before the scaling.
    TableBuild b = build("3qk3/pp6/8/8/8/8/8/3QKB2 w - -", 11);
    const int Bv = kTavrel ? 317 : 319, bPv = kTavrel ? 82 : 84;
    EXPECT_EQ(T().middlegame, 0);
    EXPECT_EQ(b.K, Bv - 2 * bPv);
    EXPECT_EQ(b.w, Bv);
    EXPECT_EQ(T().drawLevel, 2);
    EXPECT_EQ(b.P, (2 * (Bv - 2 * bPv)) / (-3));
    runTableSteps(b, 12, 30);
    const int f = kTavrel ? 14 : 17;
    EXPECT_EQ(b.P, (((2 * (Bv - 2 * bPv)) / (-3)) * f + 32) >> 6);
}

TEST_F(Tables, LonePawnWithAMinorAgainstAMinor) {
    // The pawn type's value carries (2 (K - pawn)) / 3 and P the opposite.
    TableBuild b = build("4k3/8/8/3n4/8/8/4P3/2B1K3 w - -", 11);
    const int pawn = kTavrel ? 82 : 84;
    const int x = (2 * (b.K - pawn)) / 3;
    EXPECT_EQ(b.K, b.J + pawn);
    EXPECT_EQ(x, 7);
    EXPECT_EQ(desc()[wPawn].value, pawn + x);
    EXPECT_EQ(desc()[bPawn].value, pawn);
    EXPECT_EQ(b.P, -x);
}

struct DrawCase {
    const char* fen;
    int drawLevel;
    int oppositeBishops;
};

TEST_F(Tables, DrawLevels) {
    const DrawCase cases[] = {
        // Opposite bishops, pawns 3 against 2 on files c to e.
        {"4k3/2b5/8/2p1p3/2P1P3/3P4/8/4KB2 w - -", 2, 1},
        // Opposite bishops with the pawns spread over seven files.
        {"4k3/2b5/8/p1p5/P1P4P/8/8/4KB2 w - -", 1, 1},
        // Wrong bishop for the rook pawn (dark bishop, light a8; light bishop, dark h8).
        {"8/5k2/8/8/8/8/P7/K1B5 w - -", 2, 0},
        {"8/5k2/8/8/8/8/7P/5B1K w - -", 2, 0},
        {"k1b5/p7/8/8/8/8/5K2/8 b - -", 2, 0},
        // The right bishop: drawish only because of the few pawns.
        {"8/5k2/8/8/8/8/P7/KB6 w - -", 1, 0},
        // Queen against rook and pawn.
        {"8/8/8/4k3/4p3/4r3/8/1Q1K4 w - -", 2, 0},
        // Balanced rooks, pawns close together.
        {"3rk3/5ppp/8/8/8/8/5PPP/3RK3 w - -", 1, 0},
        // Balanced rooks, pawns on both wings.
        {"3rk3/pp3ppp/8/8/8/8/PPP2PPP/3RK3 w - -", 0, 0},
        // Queens and much material: the step does not look.
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -", 0, 0},
    };
    for (const DrawCase& c : cases) {
        SCOPED_TRACE(c.fen);
        build(c.fen, 11);
        EXPECT_EQ(T().drawLevel, c.drawLevel);
        EXPECT_EQ(T().oppositeBishops, c.oppositeBishops);
    }
}

TEST_F(Tables, OppositeBishopsScaleEverythingToAQuarter) {
    TableBuild b = build("4k3/2b5/8/2p1p3/2P1P3/3P4/8/4KB2 w - -", 29);
    ASSERT_EQ(T().drawLevel, 2);
    int16_t rows[12][120];
    std::memcpy(rows, T().pst, sizeof rows);
    int32_t values[nPieceTypes];
    for (int t = 0; t < nPieceTypes; ++t) values[t] = desc()[t].value;
    const int16_t isolated = T().isolatedPenalty[2][3];
    const int32_t P = b.P;
    runTableSteps(b, 30, 30);
    const int f = kTavrel ? 14 : 17;
    const auto scale = [f](int x) { return (x * f + 32) >> 6; };
    for (int r = 0; r < 12; ++r)
        for (int s = 0; s < 120; ++s)
            if (onBoard(s)) {
                EXPECT_EQ(T().pst[r][s], scale(rows[r][s])) << r << " " << s;
            }
    for (int t = 0; t < nPieceTypes; ++t) {
        const bool king = t == wKing || t == bKing;
        EXPECT_EQ(desc()[t].value, king ? values[t] : scale(values[t])) << t;
    }
    EXPECT_EQ(desc()[wBishop].value, kTavrel ? 69 : 85);
    EXPECT_EQ(T().isolatedPenalty[2][3], scale(isolated));
    EXPECT_EQ(b.P, scale(P));
    for (int s = 0; s < 120; ++s) EXPECT_EQ(emptyPosVal[s], 0);
}

TEST_F(Tables, DrawLevelsOffKeepsTheValueCorrections) {
    ep.drawLevels = 0;
    setUp("4k3/8/8/3n4/8/8/4P3/2B1K3 w - -");
    initAllPrepare(&orgContext);
    std::memset(&orgContext.prepared, 0, sizeof orgContext.prepared);
    orgContext.prepared.occupied = orgPosition.allPieces;
    flags = orgPosition.posFlags;
    makeTables(&orgContext, flags, 0);
    const int pawn = kTavrel ? 82 : 84;
    EXPECT_EQ(T().drawLevel, 0);
    EXPECT_EQ(desc()[wPawn].value, pawn + 7);
    EXPECT_EQ(desc()[wBishop].value, desc()[wBishop].value2);
}

TEST_F(Tables, FiftyMovePull) {
    // Clock 30 with pawns and the queens exchanged.
    TableBuild b = build("r3k2r/ppp2ppp/8/8/8/8/PPP2PPP/R3K2R w KQkq -", 9, 30);
    EXPECT_EQ(orgContext.fiftyMovePull, 240);
    EXPECT_NE(flags & pfFiftyPull, 0);
    ep.fiftyMovePercent = 50;
    b = build("r3k2r/ppp2ppp/8/8/8/8/PPP2PPP/R3K2R w KQkq -", 9, 30);
    EXPECT_EQ(orgContext.fiftyMovePull, 120);
    // No pawn: no pull, the bit stays clear.
    b = build("r3k2r/8/8/8/8/8/8/R3K2R w KQkq -", 9, 30);
    EXPECT_EQ(orgContext.fiftyMovePull, 0);
    EXPECT_EQ(flags & pfFiftyPull, 0);
    // The heavy middle game never pulls.
    b = build("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -", 9, 30);
    EXPECT_EQ(orgContext.fiftyMovePull, 0);
    EXPECT_EQ(flags & pfFiftyPull, 0);
}

TEST_F(Tables, FiftyMoveScaleFactorNeverTurnsNegative) {
    // Rook and pawn each, the clock far past the rule: the factor bottoms out at 1/64.
    for (const int clock : {100, 150, 400}) {
        SCOPED_TRACE(clock);
        build("3rk3/7p/8/8/8/8/7P/3RK3 w - -", 30, clock);
        ASSERT_NE(flags & pfFiftyPull, 0);
        const int rook = desc()[wRook].value2;
        EXPECT_EQ(desc()[wRook].value, (rook * 1 + 32) >> 6);
        EXPECT_GT(desc()[wRook].value, 0);
    }
    // Half-way the factor is ((100 - 50) * 34 + 150) / 100 = 18 (tavrel 38: 20); the single
    // pawns make the ending very drawish, which caps it at 17 (14).
    build("3rk3/7p/8/8/8/8/7P/3RK3 w - -", 30, 50);
    ASSERT_EQ(T().drawLevel, 2);
    const int f = kTavrel ? 14 : 17;
    EXPECT_EQ(desc()[wRook].value, (desc()[wRook].value2 * f + 32) >> 6);
}

TEST_F(Tables, UncastledKingValuedByItsCastlingSquare) {
    // King on e1 with the short right only: the reference is g1 and the e1 entry changes by
    // M (_kPosVal[g1 - e5] - 4) - a1 = -2 M - a1.
    TableBuild b = build("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w K -", 27);
    ASSERT_EQ(T().whiteKingRef, sq("g1"));
    const int before = T().pst[pstWK][sq("e1")];
    runTableSteps(b, 28, 28);
    EXPECT_EQ(T().pst[pstWK][sq("e1")] - before, kTavrel ? 12 - 50 : 16 - 51);
    EXPECT_EQ(b.M, kTavrel ? -6 : -8);
}

TEST_F(Tables, KingReferences) {
    struct Case {
        const char* fen;
        const char* white;
        const char* black;
    };
    const Case cases[] = {
        {"r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R w Kq -", "g1", "e8"},
        {"r4rk1/pppppppp/8/8/8/8/PPPPPPPP/2KR3R w - -", "b1", "g8"},
        {"1kr4r/pppppppp/8/8/8/8/PPPPPPPP/R4K1R w - -", "g1", "b8"},
        {"r2k3r/pppppppp/8/8/8/8/PPPPPPPP/R2K3R w - -", "d1", "d8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fen);
        build(c.fen, 14);
        EXPECT_EQ(T().whiteKingRef, sq(c.white));
        EXPECT_EQ(T().blackKingRef, sq(c.black));
    }
    // Little material: no references, and the reference map follows the queens.
    build("4k3/8/8/8/8/8/8/3QK3 w - -", 15);
    EXPECT_EQ(T().whiteKingRef, noSquare);
    EXPECT_EQ(T().blackKingRef, noSquare);
    build("r3k2r/8/8/8/8/8/8/R3K2R w KQkq -", 15);
    EXPECT_EQ(orgContext.endGameMode, 1);
    EXPECT_EQ(orgContext.kingRefTable, nullptr);
    build("rnb1kbnr/pppppppp/8/8/8/8/PPPPPPPP/RNB1KBNR w KQkq -", 15);
    EXPECT_EQ(orgContext.kingRefTable, kingRef1);
    build("r2qk2r/8/8/8/8/8/8/R2QK2R w KQkq -", 15);
    EXPECT_EQ(orgContext.kingRefTable, kingRef2);
}

TEST_F(Tables, ShutInRooks) {
    TableBuild b = build("4k3/pppppppp/8/8/8/8/PPPPPPPP/R4KR1 w - -", 21);
    EXPECT_EQ(b.whiteShortLimit, sq("g1"));  // e1, f1 shut in
    EXPECT_EQ(b.whiteLongLimit, sq("a1"));   // b1 to e1
    // A rook on a file without own pawns is free: no wing is shut in.
    b = build("4k3/pppppppp/8/8/8/8/PPPPPP1P/4K1R1 w - -", 21);
    EXPECT_EQ(b.whiteShortLimit, sq("e1"));
    int first = 0, limit = 0;
    blockRook(&orgContext, sq("h1"), sq("e1"), white, first, limit);
    EXPECT_EQ(first, sq("e1"));
    EXPECT_EQ(limit, sq("e1"));
}

TEST_F(Tables, BishopColourFromTheBishopOnTheBoard) {
    // A bishop made by promotion on a8 lives in a pawn record while the bishop records stay off
    // the board; its own square gives the colour.
    setUp("4k3/P7/8/8/8/8/8/4K3 w - -");
    static Position child;
    child.pg = &orgContext;
    child.killers[0] = noMove;
    orgPosition.playMove(makeMove(sq("a7"), 0x90), child);
    ASSERT_EQ(orgContext.at(sq("a8"))->descCopy.kind, wBishop);
    initAllPrepare(&orgContext);
    std::memset(&orgContext.prepared, 0, sizeof orgContext.prepared);
    orgContext.prepared.occupied = child.allPieces;
    flags = child.posFlags;
    TableBuild b = beginTables(&orgContext, flags, 0);
    runTableSteps(b, 1, 4);
    EXPECT_EQ(b.wB, 1);
    EXPECT_EQ(b.cW, 1);  // a8 is a light square
    EXPECT_EQ(b.cB, -1);
    child.unplayMove();
}

// A second bishop that hangs on the last move's square leaves the counts with one bishop, whose
// colour must come from the bishop that stays: against a light enemy bishop, a staying light one
// makes no opposite-bishop ending, a staying dark one does. The driver hands the hanging piece on.
TEST_F(Tables, HangingBishopGivesNoColour) {
    struct Case {
        const char* fen;
        const char* from;
        const char* to;
        int oppositeBishops;
    };
    const Case cases[] = {
        {"7k/6B1/2b2pp1/8/8/8/r4PP1/1B1RK3 b - -", "d4", "g7", 0},  // b1 stays, light
        {"6Bk/8/2b2pp1/8/8/8/r4PP1/2BRK3 b - -", "d5", "g8", 1},    // c1 stays, dark
        {"7K/6b1/8/6PP/2B5/8/R4pp1/1b1rk3 w - -", "d4", "g7", 0},   // b1 stays, light
        {"6bK/8/8/6PP/2B5/8/R4pp1/2brk3 w - -", "d5", "g8", 1},     // c1 stays, dark
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fen);
        setUp(c.fen);
        lastCapture(c.from, c.to);
        orgPosition.prepare(1);
        ASSERT_EQ(orgContext.prepared.passedTable, passedBonus1a);  // the table builder ran
        EXPECT_EQ(T().oppositeBishops, c.oppositeBishops);
    }
}

TEST_F(Tables, PromotedRookOnAnOpenFileGetsTheBonus) {
    // Three white rooks, the third in a pawn record, on the open e-file.
    build("6k1/ppp2ppp/8/8/8/8/PPP2PPP/RR2R1K1 w - -", 31);
    const PTtype* rook = orgContext.at(sq("e1"));
    ASSERT_EQ(rook->descCopy.kind, wRook);
    ASSERT_LT(rook - orgContext.pieces, 29);  // not a start-position rook slot
    const int bonus = kTavrel ? 3 : 4;
    EXPECT_EQ(T().rookOpenFileBonus, bonus);
    EXPECT_EQ(rook->value, T().pst[pstWR][sq("e1")] + desc()[wRook].value + bonus);
}

TEST_F(Tables, FilePenaltiesHeavierOnFilesOpenToEnemyRooks) {
    // Base penalties and the open-file addition at 100 %: backward 3, isolated 6, several 2,
    // addition 8 (tavrel 2, 6, 4 and 7). The addition doubles in the endgame mode, and the
    // several-pawn penalty takes it once more doubled.
    const int backward = kTavrel ? 2 : 3, isolated = 6, several = kTavrel ? 4 : 2;
    const int open = kTavrel ? 7 : 8;
    struct Case {
        const char* fen;
        int endGameMode;
    };
    const Case cases[] = {
        // Middle game: only the e-file lacks a black pawn and only the d-file a white one.
        {"rnbqkbnr/pppp1ppp/8/8/8/8/PPP1PPPP/RNBQKBNR w KQkq -", 0},
        // Rook endgame: White has a pawn on b only, Black on a and b.
        {"3rk3/pp6/8/8/8/8/1P6/3RK3 w - -", 1},
    };
    const auto hasPawnOnFile = [](int colour, int f) {
        return orgContext.sideByColour[colour + 1]->pawnsOnFile[f + 1] > 0;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fen);
        build(c.fen, 10);
        ASSERT_EQ(orgContext.endGameMode, c.endGameMode);
        const int add = open << c.endGameMode;
        for (int colour : {white, black}) {
            for (int f = 0; f < 8; ++f) {
                const bool openToRooks = !hasPawnOnFile(-colour, f);
                const int row = colour + 1;
                EXPECT_EQ(T().backwardPenalty[row][f], backward + (openToRooks ? add : 0))
                    << colour << " " << f;
                EXPECT_EQ(T().isolatedPenalty[row][f], isolated + (openToRooks ? add : 0))
                    << colour << " " << f;
                EXPECT_EQ(T().isolatedSeveralPenalty[row][f], several + (openToRooks ? 2 * add : 0))
                    << colour << " " << f;
            }
        }
    }
}

TEST_F(Tables, PawnChainsAgainstACastledKing) {
    const int chain = kTavrel ? 20 : 30;
    struct Case {
        std::string fen;
        int change;
    };
    // Black pawns f4 and e5 against the king on g1; c4 and d5 against the king on c1 (reference
    // b1); then the same with the colours exchanged, and once with an open file.
    const std::string kingside = "r1bq1rk1/ppp3pp/2np1n2/2b1p3/4Pp2/2NP1N2/PPP1BPPP/R1BQ1RK1 w - -";
    const std::string queenside = "2kr1b1r/pp3ppp/2n1bn2/q2p4/2pP4/2N1PN2/PPQBBPPP/2KR3R w - -";
    const Case cases[] = {
        {kingside, -chain},
        {queenside, -chain},
        {mirrored(kingside), chain},
        {mirrored(queenside), chain},
        {"r1bq1rk1/1pp3pp/2np1n2/2b1p3/4Pp2/2NP1N2/1PP1BPPP/R1BQ1RK1 w - -", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fen);
        TableBuild b = build(c.fen.c_str(), 23);
        ASSERT_TRUE(b.big);
        const int32_t before = b.P;
        runTableSteps(b, 24, 24);
        EXPECT_EQ(b.P - before, c.change);
    }
}

TEST_F(Tables, TrappedPieces) {
    const int v = kTavrel ? 110 : 130;
    struct Entry {
        int row;
        const char* square;
    };
    struct Case {
        const char* fen;
        std::vector<Entry> lowered;
    };
    const Case cases[] = {
        // b3 shuts a bishop in on a2 and a2 a knight on a1; g3 is attacked by the h4 pawn and
        // shuts nothing in.
        {"4k3/8/8/8/7p/1P4P1/P7/4K3 w - -", {{pstBB, "a2"}, {pstBN, "a1"}}},
        // a3 and b2 shut the white rook in on a2; b7, a6, g7 and h6 the black rooks on a7 and
        // h7; a7 and h7 the white knights on a8 and h8.
        {"4k3/pp4pp/p6p/8/8/P7/1P6/4K3 w - -",
         {{pstWR, "a2"}, {pstBR, "a7"}, {pstBR, "h7"}, {pstWN, "a8"}, {pstWN, "h8"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fen);
        TableBuild b = build(c.fen, 25);
        int16_t rows[12][120];
        std::memcpy(rows, T().pst, sizeof rows);
        runTableSteps(b, 26, 26);
        int16_t expected[12][120];
        std::memcpy(expected, rows, sizeof expected);
        for (const Entry& e : c.lowered) expected[e.row][sq(e.square)] -= v;
        for (int r = 0; r < 12; ++r)
            for (int s = 0; s < 120; ++s)
                EXPECT_EQ(T().pst[r][s], expected[r][s]) << "row " << r << " square " << s;
    }
}

TEST_F(Tables, DrawScaleFactors) {
    // The factor shows in the rook value: (511 f + 32) >> 6 in both editions. Level 1 caps a
    // factor of 18 or more at 39; level 2 turns a factor of 18 or more into 17 (tavrel: 15 or
    // more into 14). The clock gives ((100 - clock) 34 + 150) / 100 (tavrel 38).
    const char* level1 = "3rk3/5ppp/8/8/8/8/5PPP/3RK3 w - -";
    const char* level2 = "3rk3/7p/8/8/8/8/7P/3RK3 w - -";
    struct Case {
        const char* fen;
        int level;
        int clock;
        int factor, factorTavrel;
    };
    const Case cases[] = {
        {level1, 1, 0, 39, 39},   // 64 capped
        {level1, 1, 20, 28, 31},  // 28 (31) kept
        {level1, 1, 60, 15, 16},  // below 18: kept, in both editions
        {level2, 2, 0, 17, 14},   // 64
        {level2, 2, 58, 15, 14},  // 15 (17)
        {level2, 2, 70, 11, 12},  // 11 (12) kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fen) + " clock " + std::to_string(c.clock));
        build(c.fen, 30, c.clock);
        ASSERT_EQ(T().drawLevel, c.level);
        const int f = kTavrel ? c.factorTavrel : c.factor;
        EXPECT_EQ(desc()[wRook].value, (511 * f + 32) >> 6);
        EXPECT_EQ(desc()[bRook].value, (511 * f + 32) >> 6);
        EXPECT_EQ(desc()[wKing].value, desc()[wKing].value2);
    }
}

TEST_F(Tables, MaterialLeadOnFewOpenFiles) {
    // Without draw scaling, a lead of at least two knights against a rook gains 12 while one to
    // three files are open (tavrel: one or two, or none when the material is not rich).
    ep.drawLevels = 0;
    struct Case {
        const char* fen;
        int change, changeTavrel;
    };
    const Case cases[] = {
        {"r1bqkbnr/3ppppp/8/8/8/8/3PPPPP/RNBQKBNR w KQkq -", 12, 0},     // 3 open, rich
        {"r1bqkbnr/2pppppp/8/8/8/8/2PPPPPP/RNBQKBNR w KQkq -", 12, 12},  // 2 open
        {"rnbqkbnr/2pppppp/8/8/8/8/2PPPPPP/R1BQKBNR w KQkq -", -12, -12},
        {"r1bqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -", 0, 0},  // none open, rich
        {"4k3/pppppppp/8/8/8/8/PPPPPPPP/4KN2 w - -", 0, 12},             // none open, not rich
        {"4kn2/pppppppp/8/8/8/8/PPPPPPPP/4K3 w - -", 0, -12},
        {"r1bqkbnr/4pppp/8/8/8/8/4PPPP/RNBQKBNR w KQkq -", 0, 0},  // 4 open
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fen);
        TableBuild b = build(c.fen, 29);
        ASSERT_EQ(T().drawLevel, 0);
        const int32_t before = b.P;
        runTableSteps(b, 30, 30);
        EXPECT_EQ(b.P - before, kTavrel ? c.changeTavrel : c.change);
    }
}

// ---- Invariants over the corpus ----

class Corpus : public Tables {};

TEST_F(Corpus, PreparedValuesComeFromTheTables) {
    const std::vector<std::string> fens = corpus();
    ASSERT_GE(fens.size(), 40u);
    int prepared = 0;
    for (const std::string& fen : fens) {
        setUp(fen.c_str());
        whiteBlack = orgPosition.side;
        orgPosition.prepare(1);
        if (orgContext.material <= deepEndGameVal) continue;
        ++prepared;
        expectValuesFromTables(orgContext, fen);
        // The kind values of the two colours agree but for the corrections of single sides.
        EXPECT_EQ(desc()[wRook].value, desc()[bRook].value) << fen;
        EXPECT_EQ(desc()[wQueen].value, desc()[bQueen].value) << fen;
    }
    EXPECT_GE(prepared, 30);
}

TEST_F(Corpus, PreparingTwiceGivesTheSameTables) {
    for (const std::string& fen : corpus()) {
        setUp(fen.c_str());
        if (orgContext.material <= deepEndGameVal) continue;
        whiteBlack = orgPosition.side;
        orgPosition.halfMoveClock = 24;  // let the pull rules take part
        orgPosition.prepare(1);
        static Snapshot a, b;
        a.take();
        orgPosition.prepare(1);
        b.take();
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << fen;
    }
}

TEST_F(Corpus, EveryPositionBuildsUnderAnyHalfMoveClock) {
    // The builder also runs on the material the deep-endgame rules take, and with any clock; under
    // the sanitizers this catches a write past a row.
    for (const std::string& fen : corpus()) {
        for (const int clock : {0, 37, 99, 180}) {
            setUp(fen.c_str());
            initAllPrepare(&orgContext);
            std::memset(&orgContext.prepared, 0, sizeof orgContext.prepared);
            orgContext.prepared.occupied = orgPosition.allPieces;
            int32_t f = orgPosition.posFlags;
            makeTables(&orgContext, f, clock);
            EXPECT_EQ(orgContext.prepared.occupied, orgPosition.allPieces) << fen;
            expectValuesFromTables(orgContext, fen);
        }
    }
}

// Without queens every rule of the builder treats the colours alike: the mirrored position scores
// the negated score. (With queens the king-attack rules measure the distance to the king
// differently for the two kings, and the last-guard tables start a rank further for White's
// pawns on the left, so there the two may differ by a few points.)
TEST_F(Corpus, MirroredPositionsScoreTheNegatedScore) {
    const auto build = [&](const std::string& fen) {
        setUp(fen.c_str());
        initAllPrepare(&orgContext);
        std::memset(&orgContext.prepared, 0, sizeof orgContext.prepared);
        orgContext.prepared.occupied = orgPosition.allPieces;
        orgPosition.setCastling();
        int32_t f = orgPosition.posFlags;
        return makeTables(&orgContext, f, 0);
    };
    int compared = 0;
    for (const std::string& fen : corpus()) {
        if (fen.find_first_of("Qq") < fen.find(' ')) continue;
        const int32_t a = build(fen);
        const int32_t b = build(mirrored(fen));
        EXPECT_EQ(a, -b) << fen << " / " << mirrored(fen);
        ++compared;
    }
    EXPECT_GE(compared, 15);
    EXPECT_EQ(build("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -"), 0);
}

// The make code keeps the score incrementally; after every move it must equal the recomputation
// from the same tables plus what the make code adds outside the piece values: the initiative of
// every move, the pawn-table charges and the fifty-move pull it gives back. Where a pawn arrives
// at or leaves an isolated file that keeps other own pawns, the hooks charge per pawn and the
// recomputation per file; the check then takes the new difference as its base.
TEST_F(Corpus, IncrementalScoreFollowsTheTables) {
    uint32_t seed = 12345;
    int moves = 0;
    for (const std::string& fen : corpus()) {
        for (int walk = 0; walk < 24; ++walk) {
            setUp(fen.c_str());
            if (orgContext.material <= deepEndGameVal) break;
            whiteBlack = orgPosition.side;
            orgPosition.halfMoveClock = (walk % 4) * 9;
            orgPosition.prepare(1);
            moves += walkChecked(fen, seed);
        }
    }
    EXPECT_GT(moves, 1000);
}

}  // namespace
}  // namespace qv
