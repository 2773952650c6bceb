#include "prepare.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <type_traits>
#include <utility>

#include "check.h"
#include "interface.h"
#include "maketables.h"
#include "movegen.h"
#include "position.h"

namespace qv {

namespace {

// Factors at 100 %, one row per edition.
struct KindFactors {
    int32_t value1;  // middle game
    int32_t value2;  // endgame
};
struct PrepareEdition {
    KindFactors pawn, knight, bishop, rook, queen, king;
    // centrePercent
    int32_t arg77, arg10, arg104;
    // kingAttackPercent
    int32_t arg58, arg84, arg80, arg92, arg68, arg64, arg60;
    // pawnStructurePercent
    int32_t arg01, arg63, arg12, arg97, arg05;
    // kingEndgamePercent
    int32_t arg19, arg111, arg82, arg47, arg112, arg98;
    // passedPawnPercent
    int32_t arg04, arg32;
    int32_t passed1a[6];  // ranks 1 to 6
    int32_t passed2n[6];
    int32_t bigTempo;  // tempo while queens and much material are on the board
};
// clang-format off
constexpr PrepareEdition kPrepareEdition[2] = {
    {
        {52, 84}, {225, 308}, {247, 319}, {350, 511}, {720, 992}, {14000, 14000},
        5, 3, 4,
        9, 8, 10, 9, 7, 51, 8,
        6, 3, 2, 8, 6,
        7, 10, 11, 9, 14, 23,
        7, 3,
        {1, 1, 12, 45, 98, 153},
        {2, 2, 6, 36, 101, 158},
        7,
    },
    {
        {54, 82}, {232, 306}, {250, 317}, {353, 511}, {716, 989}, {14000, 14000},
        5, 2, 3,
        9, 8, 8, 6, 4, 50, 6,
        6, 2, 4, 7, 7,
        5, 8, 9, 9, 14, 23,
        16, 1,
        {3, 3, 16, 47, 98, 153},
        {4, 4, 4, 31, 103, 156},
        6,
    },
};
// clang-format on
constexpr const PrepareEdition& pe = kPrepareEdition[kEdition];

constexpr int32_t percentOf(int32_t word, int32_t factor) {
    return word * factor / 100;
}

void setKind(Context* ctx, int whiteType, int32_t v1, int32_t v2) {
    for (int type : {whiteType, wKing - whiteType}) {
        ctx->pieceDescs[type].value1 = v1;
        ctx->pieceDescs[type].value2 = v2;
    }
}

void setKind(Context* ctx, int whiteType, int32_t word, KindFactors f) {
    setKind(ctx, whiteType, percentOf(word, f.value1), percentOf(word, f.value2));
}

// Re-preparations run on search threads while other threads read `initiative` and `slack`. Within
// one search every preparation computes the same values, so storing only a change keeps the
// readers free of concurrent stores.
inline void setSearchGlobal(int32_t& global, int32_t value) {
    if (global != value) global = value;
}

// The new kind values reach the records' descriptor copies, and `material` is counted afresh in
// them, so that a capture subtracts what the count holds, on this Context and on every copy of it.
void recountMaterial(Context* ctx) {
    int32_t material = -2 * ctx->pieceDescs[wKing].value1;
    for (PTtype& p : ctx->pieces) {
        if (p.desc == nullptr) continue;
        p.descCopy = *p.desc;
        if (p.colour != 0 && onBoard(p.square) && p.descCopy.kind != wPawn)
            material += p.descCopy.value1;
    }
    ctx->material = material;
}

std::atomic_ref<Context*> ownerOf(SavedPrepare& slot) {
    return std::atomic_ref<Context*>(slot.owner);
}

}  // namespace

int32_t endGameVal, deepEndGameVal, deepEndGame1Val, deepEndGame2Val;

int32_t arg77, arg10, arg104;
int32_t arg58, arg84, arg80, arg92, arg68, arg64, arg60;
int32_t arg01, arg63, arg12, arg97, arg05;
int32_t arg19, arg111, arg82, arg47, arg112, arg98;
int32_t arg04, arg32;

int32_t passedBonus1a[8] = {0,
                            pe.passed1a[0],
                            pe.passed1a[1],
                            pe.passed1a[2],
                            pe.passed1a[3],
                            pe.passed1a[4],
                            pe.passed1a[5],
                            0};
int32_t passedBonus2n[8] = {0,
                            pe.passed2n[0],
                            pe.passed2n[1],
                            pe.passed2n[2],
                            pe.passed2n[3],
                            pe.passed2n[4],
                            pe.passed2n[5],
                            0};

int32_t initiative;
int32_t slack;
int32_t randTerm;

SavedPrepare allSP[MAX_SP];

void initAllPrepare(Context* ctx) {
    // Kind values of both colours.
    const int32_t pawns = ep.pawnValuePercent;
    const int32_t pieces = ep.pieceValuePercent;
    setKind(ctx, wPawn, pawns, pe.pawn);
    setKind(ctx, wKnight, pieces, pe.knight);
    setKind(ctx, wBishop, pieces, pe.bishop);
    setKind(ctx, wRook, pieces, pe.rook);
    setKind(ctx, wQueen, pieces, pe.queen);
    setKind(ctx, wKing, pe.king.value1, pe.king.value2);
    recountMaterial(ctx);

    // Thresholds from the new white values.
    const int32_t b1 = ctx->pieceDescs[wBishop].value1;
    const int32_t r1 = ctx->pieceDescs[wRook].value1;
    const int32_t q1 = ctx->pieceDescs[wQueen].value1;
    endGameVal = 4 * b1 + 2 * q1 + 1;
    deepEndGameVal = q1 + b1;
    deepEndGame1Val = 2 * (b1 + r1);
    deepEndGame2Val = r1 + q1 + b1;

    // Weights, word by word.
    const int32_t centre = ep.centrePercent;
    arg77 = percentOf(centre, pe.arg77);
    arg10 = percentOf(centre, pe.arg10);
    arg104 = percentOf(centre, pe.arg104);

    const int32_t king = ep.kingAttackPercent;
    arg58 = percentOf(king, pe.arg58);
    arg84 = percentOf(king, pe.arg84);
    arg80 = percentOf(king, pe.arg80);
    arg92 = percentOf(king, pe.arg92);
    arg68 = percentOf(king, pe.arg68);
    arg64 = percentOf(king, pe.arg64);
    arg60 = percentOf(king, pe.arg60);

    const int32_t structure = ep.pawnStructurePercent;
    arg01 = percentOf(structure, pe.arg01);
    arg63 = percentOf(structure, pe.arg63);
    arg12 = percentOf(structure, pe.arg12);
    arg97 = percentOf(structure, pe.arg97);
    arg05 = percentOf(structure, pe.arg05);

    const int32_t kingEnd = ep.kingEndgamePercent;
    arg19 = percentOf(kingEnd, pe.arg19);
    arg111 = percentOf(kingEnd, pe.arg111);
    arg82 = percentOf(kingEnd, pe.arg82);
    arg47 = percentOf(kingEnd, pe.arg47);
    arg112 = percentOf(kingEnd, pe.arg112);
    arg98 = percentOf(kingEnd, pe.arg98);

    const int32_t passed = ep.passedPawnPercent;
    arg04 = percentOf(passed, pe.arg04);
    arg32 = percentOf(passed, pe.arg32);
    for (int rank = 1; rank <= 6; ++rank) {
        passedBonus1a[rank] = percentOf(passed, pe.passed1a[rank - 1]);
        passedBonus2n[rank] = percentOf(passed, pe.passed2n[rank - 1]);
    }
}

int32_t prepareTempo(const Context* ctx) {
    const bool queens = ctx->pieceDescs[wQueen].count + ctx->pieceDescs[bQueen].count > 0;
    return queens && ctx->material >= endGameVal ? pe.bigTempo : 3;
}

void Position::prepare(int first) {
    Context* ctx = pg;

    // 1. Values and weights once per search; no slot of the pool outlives the search.
    if (first != 0) {
        initAllPrepare(ctx);
        resetPrepare();
    }

    // 2. Every table starts from zero.
    std::memset(&ctx->prepared, 0, sizeof ctx->prepared);
    ctx->prepared.occupied = allPieces;

    // 3. Deep endgames have a preparation of their own, closing steps included.
    if (ctx->material <= deepEndGameVal) {
        prepare2(first);
        return;
    }

    // 4. Rights whose rook has gone would make the tables count a castling that cannot happen.
    setCastling();

    // 5. and 6. The tables see the material as it stands once a hanging piece is lost.
    PTtype* hanging = leaveOutHanging();
    const int32_t whiteScore = makeTables(ctx, posFlags, halfMoveClock, hanging);
    putBackHanging(hanging);

    // 7. to 11.
    finishPrepare(whiteScore, prepareTempo(ctx));
}

void Position::finishPrepare(int32_t whiteScore, int32_t tempo) {
    Context* ctx = pg;
    int32_t s = whiteScore;

    // Tempo counts against the side the engine plays, whoever is to move.
    s += whiteBlack > 0 ? -tempo : tempo;
    if (side == black) s = -s;

    setSearchGlobal(slack, initiative - 10 - randTerm);
    s += initiative / 2;

    // Fifty-move pull: a large score loses f, a large negative one gains f, and a score near zero
    // keeps a third of itself. The make code gives the stored pull back when the clock resets.
    if (posFlags & pfFiftyPull) {
        int32_t f = ctx->fiftyMovePull;
        if (s < (3 * f) / 2) f = s > (-3 * f) / 2 ? (2 * s) / 3 : -f;
        ctx->fiftyMovePull = f;
        s -= f;
        if (side != whiteBlack) ctx->fiftyMovePull = -f;
    }

    s += side == whiteBlack ? ep.contempt : -ep.contempt;
    score = s;
}

void Position::setCastling() {
    Context* ctx = pg;
    const PieceDesc* whiteRook = &ctx->pieceDescs[wRook];
    const PieceDesc* blackRook = &ctx->pieceDescs[bRook];
    if (posFlags & (pfWhiteShort | pfWhiteLong)) {
        if (ctx->at(0x00)->desc != whiteRook) posFlags &= ~pfWhiteLong;
        if (ctx->at(0x07)->desc != whiteRook) posFlags &= ~pfWhiteShort;
    }
    if (posFlags & (pfBlackShort | pfBlackLong)) {
        if (ctx->at(0x70)->desc != blackRook) posFlags &= ~pfBlackLong;
        if (ctx->at(0x77)->desc != blackRook) posFlags &= ~pfBlackShort;
    }
}

PTtype* Position::leaveOutHanging() {
    Context* ctx = pg;
    // Only a capture or a special move (castling, promotion, en passant) can leave a piece hanging.
    if (captured == ctx->none() && !(searchFlags & sfSpecialMove)) return nullptr;
    const int s = promotionTarget(moveTo(lastMove));
    if (!onBoard(s)) return nullptr;
    PTtype* x = ctx->at(s);
    if (x->colour == 0 || x->descCopy.kind == wKing) return nullptr;

    // It hangs when the side to move takes it with a cheaper piece, or takes it undefended.
    const int attacker = squareGetMove(s, ctx->listHeads[side + 1], allPieces);
    if (attacker == noSquare) return nullptr;
    const bool cheaper = ctx->at(attacker)->descCopy.pieceClass < x->descCopy.pieceClass;
    if (!cheaper && squareGetMove(s, ctx->listHeads[otherSide + 1], allPieces) != noSquare)
        return nullptr;

    x->desc->count -= 1;
    if (x->descCopy.kind != wPawn) ctx->material -= x->descCopy.value1;
    return x;
}

void Position::putBackHanging(PTtype* piece) {
    if (piece == nullptr) return;
    piece->desc->count += 1;
    if (piece->descCopy.kind != wPawn) pg->material += piece->descCopy.value1;
}

namespace {

// Every field a slot keeps, with the Context's field it keeps: f(kept, live) for each, so that
// saving, restoring and swapping cover the same fields.
template <class F>
void eachPreparedField(Context* ctx, SavedPrepare* slot, F&& f) {
    f(slot->prepared, ctx->prepared);
    for (int i = 0; i < nPieceTypes; ++i) f(slot->descValues[i], ctx->pieceDescs[i].value);
    for (int i = 0; i < nPieceSlots; ++i) f(slot->pieceValues[i], ctx->pieces[i].value);
    f(slot->endGameMode, ctx->endGameMode);
    f(slot->fiftyMovePull, ctx->fiftyMovePull);
    f(slot->kingRefTable, ctx->kingRefTable);
    f(slot->pawnTable[0], ctx->blackSide.pawnTable);
    f(slot->pawnTable[1], ctx->whiteSide.pawnTable);
    f(slot->squareFlags[0], ctx->blackSide.squareFlags);
    f(slot->squareFlags[1], ctx->whiteSide.squareFlags);
}

// to = from, for a field or a table; piece values are kept in 16 bits.
template <class To, class From>
void put(To& to, const From& from) {
    if constexpr (std::is_array_v<To>) {
        static_assert(sizeof(To) == sizeof(From));
        std::copy(std::begin(from), std::end(from), std::begin(to));
    } else {
        to = static_cast<To>(from);
    }
}

}  // namespace

SavedPrepare* savePrepare(Context* ctx) {
    // Scan from slot 0 each time so that held slots cluster at the front; a lost race rescans.
    SavedPrepare* slot = nullptr;
    for (int i = 0; i < MAX_SP && slot == nullptr;) {
        Context* expected = nullptr;
        if (ownerOf(allSP[i]).load(std::memory_order_relaxed) != nullptr) {
            ++i;
        } else if (ownerOf(allSP[i]).compare_exchange_strong(expected, ctx,
                                                             std::memory_order_seq_cst)) {
            slot = &allSP[i];
        } else {
            i = 0;
        }
    }
    if (slot == nullptr) return nullptr;
    eachPreparedField(ctx, slot, [](auto& kept, const auto& live) { put(kept, live); });
    return slot;
}

void restorePrepare(Context* ctx, SavedPrepare* slot) {
    if (slot == nullptr) return;
    QV_CHECK(ownerOf(*slot).load(std::memory_order_relaxed) == ctx);
    eachPreparedField(ctx, slot, [](const auto& kept, auto& live) { put(live, kept); });
    ownerOf(*slot).store(nullptr, std::memory_order_release);
}

void swapPrepare(Context* ctx, SavedPrepare* slot) {
    QV_CHECK(ownerOf(*slot).load(std::memory_order_relaxed) == ctx);
    eachPreparedField(ctx, slot, [](auto& kept, auto& live) {
        if constexpr (std::is_same_v<std::remove_reference_t<decltype(kept)>,
                                     std::remove_reference_t<decltype(live)>>) {
            std::swap(kept, live);
        } else {
            const auto was = kept;
            put(kept, live);
            put(live, was);
        }
    });
}

void resetPrepare() {
    for (SavedPrepare& slot : allSP) ownerOf(slot).store(nullptr, std::memory_order_relaxed);
}

}  // namespace qv
