/*
 * Feeds position texts and moves to the engine's global game and checks the state they leave
 * behind. A text passes two stages that can each refuse it: setupPosition reads it into gc, then
 * orgPosition.setup builds the board in orgContext from gc. Accepted positions go through
 * expectConsistent, which recounts the derived data from the squares alone. The move tests
 * continue on the same globals with engineMakeMove, repeat that check after each move, and compare
 * the kept key with that of a text set up on a scratch board. Because the state is process-wide, a
 * test must set up its own position before it checks anything.
 */
#include "game.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bitboard.h"
#include "hash.h"
#include "interface.h"
#include "keys.h"
#include "position.h"

namespace qv {
namespace {

// Placement field only. On its own it is refused for want of a side to move, and it is also what
// gc.fen holds after the start position is set up.
constexpr const char* kStart = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR";

// The caller's text must bring its own leading blank, since nothing is put between the two parts.
std::string withStart(const char* rest) {
    return std::string(kStart) + rest;
}

// Type numbers lie on both sides of Empty: above it white, below it black. Empty itself gives 0,
// the colour of a free record.
int typeColour(int type) {
    return type > Empty ? white : (type < Empty ? black : 0);
}
// Maps a black type to its white counterpart by reflection, so one comparison with wPawn serves
// both colours. Type 0, for example, becomes wKing.
int typeKind(int type) {
    return type >= Empty ? type : wKing - type;
}

// The game position checked against its board: records, lists, counts, bitboards and key.
void expectConsistent(const Position& p) {
    const Context& c = *p.pg;
    // The address of the Context itself, seen as a record, marks an empty square and the end of a
    // list. It is only compared here, never read through.
    const PTtype* none = reinterpret_cast<const PTtype*>(&c);
    int counts[nPieceTypes] = {};
    // The first index is colour + 1, so black uses row 0 and white row 2. Files are shifted up by
    // one, which leaves columns 0 and 9 as an empty border beside files a and h.
    int pawnsOnFile[3][10] = {};
    // The loop adds value1 for everything but pawns, kings included, so starting at minus two
    // kings makes the total cover queens, rooks, bishops and knights alone.
    int material = -2 * c.pieceDescs[wKing].value1;
    int onBoardCount = 0;
    uint64_t own = 0, other = 0, ownPawns = 0, otherPawns = 0;
    for (int sq = 0; sq < 128; ++sq) {
        // Squares are numbered 16 to a rank with 8 in use, so half of the 128 indexes are off the
        // board and must be skipped before the lookup.
        if (!onBoard(sq)) continue;
        const PTtype* r = c.at(sq);
        if (r == none) continue;
        // The checks below read through r, so a pointer outside the record array has to stop here.
        // ASSERT leaves this helper only; the calling test goes on.
        ASSERT_TRUE(r >= c.pieces && r < c.pieces + nPieceSlots) << sq;
        EXPECT_EQ(r->square, sq);
        ASSERT_NE(r->colour, 0) << sq;
        EXPECT_EQ(r->owner, &c);
        // A record holds both its own copy of the description and a pointer to the shared one. A
        // promotion has to change both, so they are compared field by field.
        const int type = r->descCopy.index;
        EXPECT_EQ(r->desc, &c.pieceDescs[type]);
        EXPECT_EQ(r->colour, typeColour(type));
        EXPECT_EQ(r->descCopy.letter, r->desc->letter);
        EXPECT_EQ(r->descCopy.posVal, r->desc->posVal);
        ++counts[type];
        ++onBoardCount;
        if (typeKind(type) == wPawn)
            ++pawnsOnFile[r->colour + 1][(sq & 7) + 1];
        else
            material += r->desc->value1;
        // The bitboards are relative to the side to move, not to a colour: the same white piece is
        // in own with White to move and in other with Black to move.
        const uint64_t bit = 1ull << x88to64[sq];
        (r->colour == p.side ? own : other) |= bit;
        if (typeKind(type) == wPawn) (r->colour == p.side ? ownPawns : otherPawns) |= bit;
    }
    // Covers every type index, so a count left behind by a piece that was captured or promoted
    // shows up even when no such piece is on the board.
    for (int t = 0; t < nPieceTypes; ++t) EXPECT_EQ(c.pieceDescs[t].count, counts[t]) << t;
    for (int t = 0; t < nPieceTypes; ++t) EXPECT_EQ(c.pieceDescs[t].value, c.pieceDescs[t].value1);
    EXPECT_EQ(c.nPieces, onBoardCount);
    EXPECT_EQ(c.material, material);
    // Includes the border columns 0 and 9, which must stay zero because a pawn's column is between
    // 1 and 8.
    for (int f = 0; f < 10; ++f) {
        EXPECT_EQ(c.whiteSide.pawnsOnFile[f], pawnsOnFile[2][f]) << f;
        EXPECT_EQ(c.blackSide.pawnsOnFile[f], pawnsOnFile[0][f]) << f;
    }
    EXPECT_EQ(p.ownPieces, own);
    EXPECT_EQ(p.otherPieces, other);
    EXPECT_EQ(p.ownPawns, ownPawns);
    EXPECT_EQ(p.otherPawns, otherPawns);
    EXPECT_EQ(p.allPieces, own | other);

    // Lists: every record on the board, in slot order, back links matching.
    int listed = 0;
    for (int colour : {white, black}) {
        const SideInfo& s = *c.sideByColour[colour + 1];
        // The first record's back link points to the list head inside SideInfo, not to the end
        // marker.
        const PTtype* prev = &s.listHead;
        int lastSlot = slotSeparator;  // white runs upwards from it, black downwards
        for (const PTtype* r = s.listHead.next; r != none; r = r->next) {
            // Bounds the walk: a list linked into a circle would otherwise never reach the end
            // marker. The count runs on over both colours.
            ASSERT_LE(++listed, nPieceSlots);
            const int slot = static_cast<int>(r - c.pieces);
            EXPECT_EQ(r->colour, colour);
            EXPECT_EQ(c.at(r->square), r);
            EXPECT_EQ(r->prev, prev);
            // Slots strictly rise or fall along a list, so no record can be listed twice.
            EXPECT_TRUE(colour == white ? slot > lastSlot : slot < lastSlot) << slot;
            lastSlot = slot;
            prev = r;
        }
    }
    // Listed records are distinct and each is found on its own square, so equal totals mean the
    // lists hold exactly the pieces on the board.
    EXPECT_EQ(listed, onBoardCount);
    // Colour 0 marks a free record. It must be unlinked and off the board, or a later promotion or
    // set-up could pick up stale links.
    for (const PTtype& r : c.pieces) {
        if (r.colour != 0) continue;
        EXPECT_EQ(r.square, noSquare);
        EXPECT_EQ(r.next, none);
        EXPECT_EQ(r.prev, none);
    }

    EXPECT_EQ(p.otherSide, -p.side);
    EXPECT_EQ(p.mySide, c.sideByColour[p.side + 1]);
    // The kept key is compared with one computed from scratch. After a move this catches an update
    // that was left out or applied twice.
    EXPECT_EQ(p.hashKey, computeKey(p));
}

// The fields a set-up must leave in the game position.
void expectFreshSetup(const Position& p) {
    const Context& c = *p.pg;
    // Generation starts at the list head of the side to move, one step before its first piece.
    EXPECT_EQ(p.genCursor, &p.mySide->listHead);
    EXPECT_EQ(p.captured, reinterpret_cast<const PTtype*>(&c));
    EXPECT_EQ(p.futilityMargin, -9999);
    EXPECT_EQ(p.killers[0], noMove);
    EXPECT_EQ(moveTo(p.lastMove), noSquare);
    EXPECT_EQ(p.moveTop, p.moveStack);
    EXPECT_EQ(p.genStage, 0);
    EXPECT_EQ(p.repCount, 0);
    EXPECT_EQ(p.halfMoveClock, 0);
    // The history holds the set-up position itself as its single entry, at index 0 to match a
    // half-move clock of 0.
    EXPECT_EQ(nPrevHash, 1);
    EXPECT_EQ(prevHash[0], p.hashKey);
    // Each side's mask has every bit set except its own recursion flag, so applying it with AND
    // clears that flag and keeps the rest.
    EXPECT_EQ(c.whiteSide.recursionMask, ~pfWhiteRecurse);
    EXPECT_EQ(c.blackSide.recursionMask, ~pfBlackRecurse);
}

// The engine is opened once for the suite, so its globals carry over from test to test. The
// fixture puts back only the parameters in ep.
class Setup : public ::testing::Test {
protected:
    static void SetUpTestSuite() { initEngine(1ul << 20, 0); }
    static void TearDownTestSuite() { closeEngine(); }
    // Undoes changes such as the cannotWinRules = 0 in one of the tests below, whatever order the
    // tests run in.
    void SetUp() override { ep = defaultEP; }

    // Runs both stages. The result -2 means the text was refused, while -1 comes from setup and
    // means a readable text with an impossible placement. A null text gives the start position.
    static int setUp(const char* fen) {
        if (setupPosition(fen) != 0) return -2;
        return orgPosition.setup(gc, 0);
    }
};

// Snapshot of the game position, to prove that a refused set-up changed nothing.
struct Snapshot {
    Context ctx;
    Position pos;
    int32_t moveCount;
    // Copies raw bytes, padding and pointers included. The copied pointers still refer to the live
    // game, so a snapshot is good for comparing but not for playing on.
    void take() {
        std::memcpy(static_cast<void*>(&ctx), &orgContext, sizeof ctx);
        std::memcpy(static_cast<void*>(&pos), &orgPosition, sizeof pos);
        // The qualifier is needed because the member of the same name hides the global.
        moveCount = qv::moveCount;
    }
    // Compares board, position and move counter. gc, the clocks and the key history are outside
    // the snapshot.
    bool same() const {
        return std::memcmp(&ctx, &orgContext, sizeof ctx) == 0 &&
               std::memcmp(&pos, &orgPosition, sizeof pos) == 0 && moveCount == qv::moveCount;
    }
};

TEST_F(Setup, FenAcceptanceTable) {
    constexpr int x = -99;  // not looked at
    constexpr int K = pfWhiteShort, Q = pfWhiteLong, k = pfBlackShort, q = pfBlackLong;
    constexpr int all = K | Q | k | q;
    struct Row {
        const char* what;
        std::string fen;
        bool nullText;
        // A refusal here ends the row: the columns after it hold x and are not compared.
        int parse;  // setupPosition
        int setup;  // Position::setup, when the text was accepted
        // castling is what remains after rights without king or rook at home are dropped. epGiven
        // is the square the text names if the board bears it out; epSquare is set only if a pawn
        // can capture there.
        int side, castling, epGiven, epSquare, moveNumber;
    };
    const std::string longFen =  // a legal position of 82 characters
        "r1b1k1n1/1p1p1p1p/p1p1p1p1/1q1r1b1n/N1B1R1Q1/1P1P1P1P/P1P1P1P1/1N1B1K1R w - - 0 1 ";
    std::string fen255 = withStart(" w KQkq -");
    // Pads to the longest accepted length: 43 characters of placement plus 9 of fields leave 203
    // blanks. One more blank gives the shortest text refused for its length.
    fen255 += std::string(255 - fen255.size(), ' ');
    const std::string fen256 = fen255 + " ";
    // Squares count file + 16 * rank from zero, so e3 is 4 + 16 * 2 = 0x24, while 12 would be file
    // 12 and is off the board. With the white king on e1 and one rook on h1, KQkq shrinks to K.
    // Missing castling fields count as all rights before the same filter.
    const Row rows[] = {
        // Accepted.
        {"no text", "", true, 0, 0, white, all, noSquare, noSquare, 1},
        {"start with clock fields", withStart(" w KQkq - 0 1"), false, 0, 0, white, all, 12, 12,
         21},
        {"placement and side only", "r3k2r/8/8/8/8/8/8/R3K2R b", false, 0, 0, black, all, 12, 12,
         21},
        {"side only, white king off e1", "r3k2r/8/8/8/8/8/8/R4K1R w", false, 0, 0, white, k | q, 12,
         12, 21},
        {"upper-case side letter", withStart(" B KQkq -"), false, 0, 0, black, all, 12, 12, 21},
        {"upper-case W", withStart(" W KQkq -"), false, 0, 0, white, all, 12, 12, 21},
        {"nil for castling and e.p.", withStart(" w nil nil"), false, 0, 0, white, 0, 12, 12, 21},
        {"dash for castling and e.p.", withStart(" w - - 5 40"), false, 0, 0, white, 0, 12, 12, 21},
        {"castling letters in any order, repeated", withStart(" w qKkK -"), false, 0, 0, white,
         K | k | q, 12, 12, 21},
        {"KQkq", withStart(" w KQkq -"), false, 0, 0, white, all, 12, 12, 21},
        {"castling subset", withStart(" w Kq -"), false, 0, 0, white, K | q, 12, 12, 21},
        {"castling field last", withStart(" w Qk"), false, 0, 0, white, Q | k, 12, 12, 21},
        {"rights without their rook", "4k3/8/8/8/8/8/8/4K2R w KQkq -", false, 0, 0, white, K, 12,
         12, 21},
        {"rights without their king", "r3k2r/8/8/8/8/8/8/R2K3R w KQkq -", false, 0, 0, white, k | q,
         12, 12, 21},
        {"rights of a pawn record re-typed as rook", "4k3/8/8/8/8/8/1PPPPPPP/RR2K2R w KQ -", false,
         0, 0, white, K | Q, 12, 12, 21},
        {"several blanks between fields", withStart("   w   KQkq   -   "), false, 0, 0, white, all,
         12, 12, 21},
        {"e.p. square no pawn can use",
         "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1", false, 0, 0, black, all,
         0x24, 12, 21},
        {"e.p. square a white pawn can use",
         "rnbqkbnr/1pp1pppp/p7/3pP3/8/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 3", false, 0, 0, white, all,
         0x53, 0x53, 21},
        {"e.p. square a black pawn can use",
         "rnbqkbnr/pppp1ppp/8/8/3Pp3/8/PPP1PPPP/RNBQKBNR b KQkq d3 0 2", false, 0, 0, black, all,
         0x23, 0x23, 21},
        {"e.p. on the wrong rank is no square",
         "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e6 0 1", false, 0, 0, black, all, 12,
         12, 21},
        {"e.p. without the pawn in front is no square",
         "rnbqkbnr/pppppppp/8/4P3/8/8/PPPP1PPP/RNBQKBNR w KQkq d6", false, 0, 0, white, all, 12, 12,
         21},
        {"e.p. with the square behind taken is no square",
         "rnbqkbnr/ppppppp1/8/3pP3/8/8/PPPP1PPP/RNBQKBNR w KQkq d6", false, 0, 0, white, all, 12,
         12, 21},
        {"e.p. on a taken square is no square", "4k3/8/3n4/3pP3/8/8/8/4K3 w - d6", false, 0, 0,
         white, 0, 12, 12, 21},
        {"e.p. for the side to move's own pawn is no square", "4k3/8/8/3Pp3/8/8/8/4K3 w - d6",
         false, 0, 0, white, 0, 12, 12, 21},
        {"legal FEN longer than 80 characters", longFen, false, 0, 0, white, 0, 12, 12, 21},
        {"text of 255 characters", fen255, false, 0, 0, white, all, 12, 12, 21},
        {"promoted knight on a pawn record", "4k3/8/8/8/8/8/PPPPPPP1/NNN1K3 w - -", false, 0, 0,
         white, 0, 12, 12, 21},
        {"three black queens", "qqq1k3/pppppp2/8/8/8/8/8/4K3 b - -", false, 0, 0, black, 0, 12, 12,
         21},
        {"whatever follows h1 is ignored", "4k3/8/8/8/8/8/8/4K3xyz/9 w", false, 0, 0, white, 0, 12,
         12, 21},
        {"white space inside the placement", "4k3/8/8/\t8/8/8/8/4K3 w", false, 0, 0, white, 0, 12,
         12, 21},
        {"a pawn in front of the king gives no check", "4k3/4P3/8/8/8/8/8/4K3 w - -", false, 0, 0,
         white, 0, 12, 12, 21},
        {"a blocked rook gives no check", "4k3/8/8/8/4n3/8/4R3/4K3 w - -", false, 0, 0, white, 0,
         12, 12, 21},
        {"side to move may be in check", "4k3/8/8/8/8/8/4R3/4K3 b - -", false, 0, 0, black, 0, 12,
         12, 21},
        // Refused text.
        {"placement only", kStart, false, -1, x, x, x, x, x, x},
        {"blank but no side", withStart(" "), false, -1, x, x, x, x, x, x},
        {"side letter x", withStart(" x KQkq -"), false, -1, x, x, x, x, x, x},
        {"side field of two letters", withStart(" wb KQkq -"), false, -1, x, x, x, x, x, x},
        {"castling letter x", withStart(" w KQx -"), false, -1, x, x, x, x, x, x},
        {"dash followed by a letter", withStart(" w -K -"), false, -1, x, x, x, x, x, x},
        {"nil followed by a letter", withStart(" w nilK -"), false, -1, x, x, x, x, x, x},
        {"e.p. rank 9", withStart(" w KQkq e9"), false, -1, x, x, x, x, x, x},
        {"e.p. file i", withStart(" w KQkq i3"), false, -1, x, x, x, x, x, x},
        {"e.p. of one character", withStart(" w KQkq e"), false, -1, x, x, x, x, x, x},
        {"e.p. followed by text", withStart(" w KQkq e3x 0 1"), false, -1, x, x, x, x, x, x},
        {"e.p. dash followed by text", withStart(" w KQkq -x"), false, -1, x, x, x, x, x, x},
        {"text of 256 characters", fen256, false, -1, x, x, x, x, x, x},
        // Refused placement.
        {"no white king", "4k3/8/8/8/8/8/8/8 w - -", false, 0, -1, x, x, x, x, x},
        {"no king at all", "8/8/8/8/8/8/8/8 w - -", false, 0, -1, x, x, x, x, x},
        {"two white kings", "4k3/8/8/8/8/8/8/3KK3 w - -", false, 0, -1, x, x, x, x, x},
        {"two black kings", "3kk3/8/8/8/8/8/8/4K3 b - -", false, 0, -1, x, x, x, x, x},
        {"side not to move in check by a rook", "4k3/8/8/8/8/8/4R3/4K3 w - -", false, 0, -1, x, x,
         x, x, x},
        {"... by a pawn", "4k3/3P4/8/8/8/8/8/4K3 w - -", false, 0, -1, x, x, x, x, x},
        {"... by a knight", "4k3/8/3N4/8/8/8/8/4K3 w - -", false, 0, -1, x, x, x, x, x},
        {"... by a distant bishop", "4k3/8/8/8/B7/8/8/4K3 w - -", false, 0, -1, x, x, x, x, x},
        {"... by the other king", "8/8/8/8/8/8/3k4/4K3 w - -", false, 0, -1, x, x, x, x, x},
        {"... white by a black pawn", "4k3/8/8/8/8/8/3p4/4K3 b - -", false, 0, -1, x, x, x, x, x},
        {"... white, black to move", "4k3/8/8/8/8/8/4r3/4K3 b - -", false, 0, -1, x, x, x, x, x},
        {"a ninth pawn", "4k3/8/8/8/8/P7/PPPPPPPP/4K3 w - -", false, 0, -1, x, x, x, x, x},
        {"promoted piece beyond the pawn records", "4k3/8/8/8/8/8/PPPPPPPP/NNN1K3 w - -", false, 0,
         -1, x, x, x, x, x},
        {"nine squares: letter after two fours", "4k3/8/8/8/8/8/44P/4K3 w", false, 0, -1, x, x, x,
         x, x},
        {"nine pawns on a rank", "4k3/8/8/8/8/8/PPPPPPPPP/4K3 w", false, 0, -1, x, x, x, x, x},
        {"digit running past the rank", "4k3/8/8/8/8/8/P8/4K3 w", false, 0, -1, x, x, x, x, x},
        {"rank of seven squares", "4k3/7/8/8/8/8/8/4K3 w", false, 0, -1, x, x, x, x, x},
        {"text stops after seven ranks", "4k3/8/8/8/8/8/8 w", false, 0, -1, x, x, x, x, x},
        {"bad letter", "4k3/8/8/8/8/8/8/4X3 w", false, 0, -1, x, x, x, x, x},
        {"digit 9", "4k3/9/8/8/8/8/8/4K3 w", false, 0, -1, x, x, x, x, x},
        {"digit 0", "4k3/08/8/8/8/8/8/4K3 w", false, 0, -1, x, x, x, x, x},
    };

    // Static storage keeps this whole board copy out of the test's stack frame.
    static Snapshot before;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A distinctive game to fall back on.
        ASSERT_EQ(setUp("r3k2r/pppq1ppp/8/8/8/8/PPPQ1PPP/R3K2R b KQkq - 0 1"), 0);
        before.take();

        // The flag tells a null pointer from an empty string, which the fen field alone could not
        // express.
        const int parsed = setupPosition(row.nullText ? nullptr : row.fen.c_str());
        ASSERT_EQ(parsed, row.parse);
        if (parsed != 0) {
            EXPECT_TRUE(before.same());
            continue;
        }
        const int built = orgPosition.setup(gc, 0);
        ASSERT_EQ(built, row.setup);
        if (built != 0) {
            // The text was accepted and gc already changed, yet board, position and moveCount must
            // still be those of the previous game.
            EXPECT_TRUE(before.same());
            continue;
        }
        EXPECT_EQ(orgPosition.side, row.side);
        EXPECT_EQ(orgPosition.posFlags & pfCastling, row.castling);
        EXPECT_EQ(orgPosition.epGiven, row.epGiven);
        EXPECT_EQ(orgPosition.epSquare, row.epSquare);
        // The flag goes with the square given, not with the usable one: the row with e3 that no
        // pawn can use still expects it.
        EXPECT_EQ((orgPosition.searchFlags & sfEnPassant) != 0, row.epGiven != noSquare);
        EXPECT_EQ(moveCount, row.moveNumber);
        EXPECT_EQ(gc.result, gameUndecided);
        expectConsistent(orgPosition);
        expectFreshSetup(orgPosition);
    }
}

TEST_F(Setup, PromotedPiecesTakeTheLowestFreePawnRecord) {
    ASSERT_EQ(setUp("4k3/8/8/8/8/8/PPPPPPP1/NNN1K3 w - -"), 0);
    // Rank 2 comes first and takes pawn records 17 to 23; the knights of a1 and b1 take the
    // knight records 25 and 26, and the one of c1 the last free pawn record.
    const PTtype& third = orgContext.pieces[24];
    // 0x02 is c1. Its record sits in the pawn range but counts and acts as a knight, so code must
    // take the type from the description and not from the slot number.
    EXPECT_EQ(third.square, 0x02);
    EXPECT_EQ(third.desc, &orgContext.pieceDescs[wKnight]);
    EXPECT_EQ(third.descCopy.index, wKnight);
    // Counts go by type: two knight records and one re-typed pawn record make three knights, and
    // the pawns number seven.
    EXPECT_EQ(orgContext.pieceDescs[wKnight].count, 3);
    EXPECT_EQ(orgContext.pieceDescs[wPawn].count, 7);
    EXPECT_EQ(orgContext.pieces[17].square, 0x10);
    EXPECT_EQ(orgContext.pieces[25].square, 0x00);

    // For Black rank 8 is read first, so the extra queens of b8 and c8 take pawn records 8 and 9
    // before the six pawns of rank 7 are placed, which then use the records after them.
    ASSERT_EQ(setUp("qqq1k3/pppppp2/8/8/8/8/8/4K3 b - -"), 0);
    EXPECT_EQ(orgContext.pieces[1].square, 0x70);
    EXPECT_EQ(orgContext.pieces[8].square, 0x71);
    EXPECT_EQ(orgContext.pieces[8].desc, &orgContext.pieceDescs[bQueen]);
    EXPECT_EQ(orgContext.pieces[9].square, 0x72);
    EXPECT_EQ(orgContext.pieceDescs[bQueen].count, 3);
}

TEST_F(Setup, FindPiece) {
    ASSERT_EQ(setUp(nullptr), 0);
    // The letter is upper case for both colours; the second argument alone chooses between the
    // white and black description.
    EXPECT_EQ(findPiece('N', white), &orgContext.pieceDescs[wKnight]);
    EXPECT_EQ(findPiece('Q', black), &orgContext.pieceDescs[bQueen]);
    EXPECT_EQ(findPiece('R', black), &orgContext.pieceDescs[bRook]);
    EXPECT_EQ(findPiece('B', white), &orgContext.pieceDescs[wBishop]);
    // Kings and pawns are refused just like an unknown letter, so a caller must be ready for a
    // null result even with a valid piece letter.
    EXPECT_EQ(findPiece('K', white), nullptr);
    EXPECT_EQ(findPiece('P', black), nullptr);
    EXPECT_EQ(findPiece('X', white), nullptr);
}

TEST_F(Setup, StartPositionCounts) {
    ASSERT_EQ(setUp(nullptr), 0);
    // A fixed value, so any change to the key tables or to the way they are combined fails here,
    // even if kept and recomputed keys still agree with each other.
    EXPECT_EQ(orgPosition.hashKey, 0x8A728BF864136298ull);
    EXPECT_EQ(orgContext.nPieces, 32);
    const PieceDesc* d = orgContext.pieceDescs;
    // The total is the sum of both sides, not their difference, and leaves out pawns and kings.
    EXPECT_EQ(orgContext.material, 2 * (d[wQueen].value1 + 2 * d[wRook].value1 +
                                        2 * d[wBishop].value1 + 2 * d[wKnight].value1));
    for (int f = 1; f <= 8; ++f) EXPECT_EQ(orgContext.whiteSide.pawnsOnFile[f], 1);
    EXPECT_EQ(orgContext.whiteSide.pawnsOnFile[0], 0);
    EXPECT_EQ(orgContext.whiteSide.pawnsOnFile[9], 0);
    // Equality with the castling bits alone also shows that no cannot-win or other flag is set.
    EXPECT_EQ(orgPosition.posFlags, pfCastling);
    EXPECT_EQ(orgPosition.searchFlags, 0);
    EXPECT_EQ(std::string(gc.fen), kStart);
}

TEST_F(Setup, SameTextTwiceGivesTheSameGame) {
    const char* fen = "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4";
    ASSERT_EQ(setUp(fen), 0);
    static Snapshot first;
    first.take();
    // A very different position in between: anything setup failed to clear from it would show in
    // the byte comparison with the first snapshot.
    ASSERT_EQ(setUp("8/8/8/4k3/8/8/8/4K3 b - -"), 0);
    ASSERT_EQ(setUp(fen), 0);
    EXPECT_TRUE(first.same());
}

// The cannot-win flags follow the make rule: no pawn, rook or queen, and either at most one
// minor piece, or knights alone (at most two) against no pawn.
TEST_F(Setup, CannotWinFlags) {
    constexpr int W = pfWhiteCannotWin, B = pfBlackCannotWin;
    // Bishop and knight are two minor pieces that are not both knights, so White loses its flag
    // while the bare black king keeps B. Three knights exceed the limit of two and give B as well.
    // A lone bishop keeps W even against a pawn.
    const struct {
        const char* fen;
        int flags;
    } rows[] = {
        {"4k3/8/8/8/8/8/8/4K3 w - -", W | B},
        {"4k3/8/8/8/8/8/8/4KN2 w - -", W | B},
        {"4k3/8/8/8/8/8/8/3NKN2 w - -", W | B},
        {"4k3/4p3/8/8/8/8/8/3NKN2 w - -", 0},  // two knights can win against a pawn
        {"4k3/4p3/8/8/8/8/8/4KB2 w - -", W},
        {"4k3/8/8/8/8/8/8/3BKN2 w - -", B},
        {"4k3/8/8/8/8/8/8/2NNKN2 w - -", B},
        {"4k3/8/8/8/8/8/8/4K2R w - -", B},
        {"4k3/8/8/8/8/8/4P3/4K3 w - -", B},
        {"4k3/8/8/8/8/8/8/3QK3 b - -", B},
        {"3nkn2/8/8/8/8/8/4P3/4K3 b - -", 0},
        {"3nkn2/8/8/8/8/8/8/4K3 b - -", W | B},
    };
    for (const auto& row : rows) {
        ASSERT_EQ(setUp(row.fen), 0) << row.fen;
        EXPECT_EQ(orgPosition.posFlags & (W | B), row.flags) << row.fen;
        // The side's bit is present whether or not its flag is set, since it says which flag that
        // side may receive.
        EXPECT_EQ(orgContext.whiteSide.cannotWinBit, W);
        EXPECT_EQ(orgContext.blackSide.cannotWinBit, B);
    }
    // With the rule off each side's bit becomes zero, so there is nothing left to set in posFlags.
    ep.cannotWinRules = 0;
    ASSERT_EQ(setUp("4k3/8/8/8/8/8/8/4K3 w - -"), 0);
    EXPECT_EQ(orgContext.whiteSide.cannotWinBit, 0);
    EXPECT_EQ(orgContext.blackSide.cannotWinBit, 0);
}

TEST_F(Setup, TextResetsTheGame) {
    // Set before the text is read, to show below that the time control survives.
    gc.tcMode = tmClock;
    ASSERT_EQ(setupPosition(withStart(" b - - 12 30").c_str()), 0);
    EXPECT_EQ(gc.halfMoveClock, 0);  // the text's clock is not read
    // A text starts at move 21 whatever its last field says, here 30. The null text below starts
    // at 1.
    EXPECT_EQ(gc.moveNumber, 21);
    EXPECT_EQ(gc.result, gameUndecided);
    EXPECT_EQ(std::string(gc.fen), kStart);  // cut at its first blank
    EXPECT_EQ(gc.tcMode, tmClock);           // the time control is not the set-up's
    // One clock is left running and the other holds used time, so the reset has to both stop and
    // clear.
    wClock.start();
    bClock.elapsed = 5000;
    ASSERT_EQ(setupPosition(nullptr), 0);
    EXPECT_EQ(gc.moveNumber, 1);
    EXPECT_FALSE(wClock.running);
    EXPECT_EQ(wClock.interval(), 0);
    EXPECT_EQ(bClock.interval(), 0);
}

// --- Game moves ----------------------------------------------------------------------------------

int squareOf(const char* name) {
    return (name[0] - 'a') + 16 * (name[1] - '1');
}
// Covers moves given by two squares, castling included as the king's two-file step. An
// under-promotion needs its target built by hand.
Move moveOf(const char* text) {
    return makeMove(squareOf(text), squareOf(text + 2));
}

// Time in milliseconds that stands still until a test changes it, so measured intervals are exact.
int64_t fakeMillis = 0;
int64_t fakeClock() {
    return fakeMillis;
}

// Replaces the engine's time source for the length of a test. TearDown must restore it, because
// the pointer is global and would otherwise stay in force for later suites.
class GameMoves : public Setup {
protected:
    void SetUp() override {
        // The base version has to be called explicitly, or the parameters in ep would not be reset
        // for these tests.
        Setup::SetUp();
        savedClock = clockMillis;
        clockMillis = fakeClock;
        fakeMillis = 1000;
    }
    void TearDown() override { clockMillis = savedClock; }

    // Plays the moves, checking the game position after each.
    static void play(std::initializer_list<Move> moves) {
        for (Move m : moves) {
            SCOPED_TRACE(testing::Message() << "move " << std::hex << m);
            // Read before the move, because making it changes side. The clock checks below need to
            // know who moved.
            const int mover = orgPosition.side;
            ASSERT_EQ(engineMakeMove(0, m, 0), mmOk);
            ASSERT_EQ(orgPosition.side, -mover);
            expectConsistent(orgPosition);
            // A game move must leave nothing on the search's move stack.
            EXPECT_EQ(orgPosition.moveTop, orgPosition.moveStack);
            // A capture or pawn move sets the clock to 0 and the history shrinks to the new
            // position alone; other moves append one key. The current key therefore always sits at
            // the index given by the clock.
            EXPECT_EQ(nPrevHash, orgPosition.halfMoveClock + 1);
            EXPECT_EQ(prevHash[orgPosition.halfMoveClock], orgPosition.hashKey);
            EXPECT_FALSE((mover == white ? wClock : bClock).running);
            EXPECT_TRUE((mover == white ? bClock : wClock).running);
        }
    }

    // The key of a set-up of the text on a scratch Context; the game is left as it was.
    static uint64_t setUpKey(const char* fen) {
        static Position scratch;
        static Context scratchContext;
        static GameContext savedGc;
        static uint64_t savedHistory[prevHashKeys];
        // The scratch board starts as a copy of the game's, then pg is pointed at it. Without that
        // second step setup would not build on the scratch board.
        scratchContext.copy(orgContext);
        scratch.pg = &scratchContext;
        // Both set-up stages write globals besides the position they build: gc, the clocks, the
        // move counter and the key history. All must be saved before the first call.
        savedGc = gc;
        const Clock savedW = wClock, savedB = bClock;
        const int32_t savedMoveCount = moveCount, savedPrev = nPrevHash;
        std::memcpy(savedHistory, prevHash, sizeof prevHash);

        // EXPECT rather than ASSERT: the function returns a value, which ASSERT does not allow,
        // and the restoring below must run after a failure too.
        EXPECT_EQ(setupPosition(fen), 0) << fen;
        EXPECT_EQ(scratch.setup(gc, 0), 0) << fen;

        gc = savedGc;
        wClock = savedW;
        bClock = savedB;
        moveCount = savedMoveCount;
        nPrevHash = savedPrev;
        std::memcpy(prevHash, savedHistory, sizeof prevHash);
        return scratch.hashKey;
    }

    // Holds the engine's own time function between SetUp and TearDown.
    int64_t (*savedClock)() = nullptr;
};

// A first set-up that is refused keeps "the previous game"; before any set-up that is the start
// position, so the moves the front end goes on with find a whole board.
TEST_F(GameMoves, RefusedFirstSetUpLeavesTheStartPosition) {
    // The engine of a process that has never set a game up.
    std::memset(static_cast<void*>(&orgContext), 0, sizeof orgContext);
    // Position and context are both wiped and joined again through pg before the engine opens, so
    // that initEngine finds no game and has to lay out the start position itself.
    orgPosition = Position{};
    orgPosition.killers[0] = noMove;
    orgPosition.pg = &orgContext;
    initEngine(1ul << 20, 0);

    // A missing king is no fault of the text, so the first stage accepts it and the refusal comes
    // from setup.
    ASSERT_EQ(setupPosition("4k3/8/8/8/8/8/8/8 w - -"), 0);
    EXPECT_EQ(orgPosition.setup(gc, 0), -1);
    expectConsistent(orgPosition);
    expectFreshSetup(orgPosition);
    EXPECT_EQ(orgPosition.hashKey, 0x8A728BF864136298ull);
    EXPECT_EQ(moveCount, 1);
    play({moveOf("e2e4")});
    EXPECT_EQ(orgPosition.hashKey, 0xFF696497ECA23587ull);

    // Opening the engine again leaves the game's board as it stands.
    initEngine(1ul << 20, 0);
    EXPECT_EQ(orgContext.at(squareOf("e4"))->descCopy.index, wPawn);
    EXPECT_EQ(orgPosition.hashKey, 0xFF696497ECA23587ull);
}

TEST_F(GameMoves, KeysAfterTheOpeningMoves) {
    ASSERT_EQ(setUp(nullptr), 0);
    play({moveOf("e2e4")});
    EXPECT_EQ(orgPosition.hashKey, 0xFF696497ECA23587ull);
    // The double step names e3, but Black has no pawn on d4 or f4 to capture there, so epSquare
    // stays empty.
    EXPECT_EQ(orgPosition.epGiven, squareOf("e3"));
    EXPECT_EQ(orgPosition.epSquare, noSquare);
    EXPECT_EQ(orgPosition.hashKey,
              setUpKey("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1"));
    play({moveOf("a7a6"), moveOf("e4e5"), moveOf("d7d5")});
    EXPECT_EQ(orgPosition.hashKey, 0xC467FC50DEBE1585ull);
    // Now White's pawn on e5 stands beside the one that just reached d5, so the square becomes
    // usable.
    EXPECT_EQ(orgPosition.epSquare, squareOf("d6"));
    EXPECT_EQ(orgPosition.posFlags & pfCastling, pfCastling);
    EXPECT_EQ(moveCount, 3);
}

// Captures, an en-passant capture, a capturing promotion and both castlings: the kept key
// follows the rule at every move and ends equal to the key of the final position's set-up.
TEST_F(GameMoves, KeysFollowTheRuleThroughAGame) {
    ASSERT_EQ(setUp(nullptr), 0);
    // The pawn takes d5 en passant, then c7, then promotes by capturing on b8, where the a8 rook
    // takes the new piece. Four quiet developing moves then clear the way for castling short.
    play({moveOf("e2e4"), moveOf("a7a6"), moveOf("e4e5"), moveOf("d7d5"), moveOf("e5d6"),
          moveOf("e7e6"), moveOf("d6c7"), moveOf("d8d7"), moveOf("c7b8"), moveOf("a8b8"),
          moveOf("g1f3"), moveOf("g8f6"), moveOf("f1e2"), moveOf("f8e7")});
    // Black's a8 rook has left its corner; White's rooks are at home.
    EXPECT_EQ(orgPosition.posFlags & pfCastling, pfWhiteShort | pfWhiteLong | pfBlackShort);
    play({moveOf("e1g1"), moveOf("e8g8")});
    EXPECT_EQ(orgPosition.posFlags & pfCastling, 0);
    // The last capture was a8b8. Four developing moves and two castlings follow, which makes 6;
    // sixteen half-moves in all bring the move number to 9.
    EXPECT_EQ(orgPosition.halfMoveClock, 6);
    EXPECT_EQ(moveCount, 9);
    // The set-up has a clock of 0 and move number 21, unlike the game, so equal keys also show
    // that neither enters the key.
    EXPECT_EQ(orgPosition.hashKey,
              setUpKey("1rb2rk1/1p1qbppp/p3pn2/8/8/5N2/PPPPBPPP/RNBQ1RK1 w - - 0 9"));
}

TEST_F(GameMoves, UnderPromotionAndLongCastling) {
    ASSERT_EQ(setUp("4k3/1P6/8/8/8/8/8/4K3 w - -"), 0);
    // The target is no board square: its low digit 1 is the file b and the high part selects the
    // piece, which is why moveOf cannot build it.
    play({makeMove(squareOf("b7"), 0xA0 | 1)});  // b8 = knight
    EXPECT_EQ(orgContext.at(squareOf("b8"))->descCopy.index, wKnight);
    EXPECT_EQ(orgPosition.hashKey, setUpKey("1N2k3/8/8/8/8/8/8/4K3 b - -"));

    ASSERT_EQ(setUp("r3k3/8/8/8/8/8/8/4K3 b q -"), 0);
    play({moveOf("e8c8")});
    // Only the king's move is given; the rook's step from a8 to d8 is made by the engine and has
    // to reach the key as well.
    EXPECT_EQ(orgContext.at(squareOf("d8"))->descCopy.index, bRook);
    EXPECT_EQ(orgPosition.posFlags & pfCastling, 0);
    EXPECT_EQ(orgPosition.hashKey, setUpKey("2kr4/8/8/8/8/8/8/4K3 w - -"));
    EXPECT_EQ(moveCount, 22);  // a text starts at move 21; Black's move ends it
}

TEST_F(GameMoves, ClocksAndMoveNumber) {
    ASSERT_EQ(setUp(nullptr), 0);
    fakeMillis = 2000;
    play({moveOf("g1f3")});  // White's clock was not running: nothing to add
    EXPECT_EQ(wClock.interval(), 0);
    EXPECT_EQ(moveCount, 1);
    // Black's clock has run since 2000, so 30 milliseconds count as 30000: intervals are in
    // microseconds.
    fakeMillis = 2030;
    play({moveOf("g8f6")});
    EXPECT_EQ(bClock.interval(), 30000);
    EXPECT_EQ(moveCount, 2);
    // White's clock started at 2030 and gains 50 milliseconds. Black's was stopped by its own move
    // and must stay at 30000.
    fakeMillis = 2080;
    play({moveOf("f3g1")});
    EXPECT_EQ(wClock.interval(), 50000);
    EXPECT_EQ(bClock.interval(), 30000);
    EXPECT_EQ(moveCount, 2);
    // Another 20 milliseconds are added to Black's earlier 30, so a clock accumulates over moves
    // and does not start again from zero.
    fakeMillis = 2100;
    play({moveOf("f6g8")});
    EXPECT_EQ(bClock.interval(), 50000);
    EXPECT_EQ(moveCount, 3);
    // Back at the start: the same key, and four positions of history since the last pawn move.
    EXPECT_EQ(orgPosition.hashKey, 0x8A728BF864136298ull);
    // Four knight moves leave the clock at 4, so the history has five entries, the first and last
    // of which are the same position.
    EXPECT_EQ(nPrevHash, 5);
    EXPECT_EQ(prevHash[0], prevHash[4]);
}

}  // namespace
}  // namespace qv
