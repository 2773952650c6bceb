#include "engine.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <vector>

namespace qv {
namespace {

constexpr int64_t s = oneSecond;

// --- The budget ---

struct BudgetCase {
    const char* what;
    TimeMode mode;
    int64_t arg[4];
    int64_t moveNumber;
    int64_t used;  // microseconds of the side's game clock
    int64_t wanted, maximum, absolute;
};

void expectBudget(const BudgetCase& c) {
    SCOPED_TRACE(c.what);
    const TimeBudget b = timeBudget(c.mode, c.arg, c.moveNumber, c.used);
    EXPECT_EQ(b.wanted, c.wanted);
    EXPECT_EQ(b.maximum, c.maximum);
    EXPECT_EQ(b.absolute, c.absolute);
}

TEST(TimeBudget, EveryModeByHand) {
    const BudgetCase cases[] = {
        {"clock 60 s", tmClock, {60, 0, 0, 0}, 1, 0, 1875000, 10000000, 24000000},
        {"clock 60 s, 9 to go", tmClock, {60, 9, 0, 0}, 1, 0, 6000000, 14666666, 24000000},
        {"clock 60 s, 1 to go", tmClock, {60, 1, 0, 0}, 1, 0, 30000000, 36000000, 36000000},
        {"clock 0 s", tmClock, {0, 0, 0, 0}, 1, 0, 1, 0, 0},
        {"clock below 0", tmClock, {-7, 5, 0, 0}, 1, 0, 1, 0, 0},
        {"clock, increment not used", tmClock, {60, 0, 30, 0}, 1, 0, 1875000, 10000000, 24000000},
        {"clock, the game clock not used",
         tmClock,
         {60, 9, 0, 0},
         1,
         50 * s,
         6000000,
         14666666,
         24000000},
        {"move time 1000 ms", tmMoveTime, {1000, 0, 0, 0}, 1, 0, 1, 1000000, 1000000},
        {"move time 2500 ms", tmMoveTime, {2500, 0, 0, 0}, 1, 0, 1000000, 2500000, 2500000},
        {"move time 4000 ms", tmMoveTime, {4000, 0, 0, 0}, 1, 0, 3000000, 4000000, 4000000},
        {"infinite, 60 s", tmInfinite, {60, 0, 0, 0}, 1, 0, 60000000, 480000000, 480000000},
        {"infinite below 0", tmInfinite, {-5, 0, 0, 0}, 1, 0, 1, -40000000, -40000000},
        {"sudden death 300 s, move 10, 100 s used",
         tmSuddenDeath,
         {300, 0, 0, 0},
         10,
         100 * s,
         2272727,
         33000000,
         79200000},
        {"sudden death reads no increment",
         tmSuddenDeath,
         {300, 5, 0, 0},
         10,
         100 * s,
         2272727,
         33000000,
         79200000},
        {"sudden death 300 s + 2 s, move 40, 150 s used",
         tmSuddenDeathInc,
         {300, 2, 0, 0},
         40,
         150 * s,
         9125000,
         46000000,
         91200000},
        // More than half the game used by move 20: the share is negative, R / 20 counts.
        {"sudden death 300 s, move 20, 200 s used",
         tmSuddenDeath,
         {300, 0, 0, 0},
         20,
         200 * s,
         4900000,
         16333333,
         39200000},
        {"sudden death 300 s, move 40, 299 s used",
         tmSuddenDeath,
         {300, 0, 0, 0},
         40,
         299 * s,
         1,
         0,
         0},
        // The increments received count back: U' = 50 - 5 x 30 s; the maximum is capped by the
        // absolute limit.
        {"sudden death 60 s + 30 s, move 5, 50 s used",
         tmSuddenDeathInc,
         {60, 30, 0, 0},
         5,
         50 * s,
         34814814,
         63200000,
         63200000},
        {"tournament 600 s / 40 then 300 s / 20, move 45, 700 s used",
         tmTournament,
         {600, 40, 300, 20},
         45,
         700 * s,
         11764705,
         45000000,
         80000000},
        {"tournament, one period for the game",
         tmTournament,
         {600, 0, 300, 20},
         10,
         100 * s,
         15625000,
         83333333,
         200000000},
        {"tournament, first period, move 10",
         tmTournament,
         {600, 40, 300, 20},
         10,
         100 * s,
         15625000,
         106451612,
         200000000},
        {"tournament, rest of the game after 40",
         tmTournament,
         {600, 40, 300, 0},
         41,
         550 * s,
         10937500,
         58333333,
         140000000},
        {"tournament, first move of the second period",
         tmTournament,
         {600, 40, 300, 20},
         41,
         590 * s,
         14761904,
         68200000,
         124000000},
        {"tournament, last move of the second period",
         tmTournament,
         {600, 40, 300, 20},
         60,
         880 * s,
         10000000,
         12000000,
         12000000},
        {"tournament, time used up", tmTournament, {600, 40, 300, 20}, 45, 950 * s, 1, 0, 0},
        {"fixed depth", tmDepth, {8, 0, 0, 0}, 1, 0, 1, 0, 0},
        {"unknown mode", static_cast<TimeMode>(7), {60, 0, 0, 0}, 1, 0, 1, 0, 0},
    };
    for (const BudgetCase& c : cases) expectBudget(c);
}

TEST(TimeBudget, MoveTimeOfZeroOrLessIsOneMillisecond) {
    for (int64_t ms : {int64_t{0}, int64_t{-1}, int64_t{-5000}, int64_t{LLONG_MIN}}) {
        const BudgetCase c = {"move time", tmMoveTime, {ms, 0, 0, 0}, 1, 0, 1, 1000, 1000};
        SCOPED_TRACE(ms);
        expectBudget(c);
    }
}

TEST(TimeBudget, MovesToGoIsAThirtyTwoBitCountCappedAt10000) {
    const BudgetCase cases[] = {
        {"10000 to go", tmClock, {60, 10000, 0, 0}, 1, 0, 5999, 12002400, 24000000},
        {"20000 to go", tmClock, {60, 20000, 0, 0}, 1, 0, 5999, 12002400, 24000000},
        {"2^31 - 1 to go", tmClock, {60, INT32_MAX, 0, 0}, 1, 0, 5999, 12002400, 24000000},
        {"2^32 + 9 to go",
         tmClock,
         {60, (int64_t{1} << 32) + 9, 0, 0},
         1,
         0,
         6000000,
         14666666,
         24000000},
        {"-3 to go: the rest of the game",
         tmClock,
         {60, -3, 0, 0},
         1,
         0,
         1875000,
         10000000,
         24000000},
        {"2^32 to go: none",
         tmClock,
         {60, int64_t{1} << 32, 0, 0},
         1,
         0,
         1875000,
         10000000,
         24000000},
    };
    for (const BudgetCase& c : cases) expectBudget(c);
}

// Whatever the host passes, nothing overflows (the sanitizer build would stop on it), and a value
// beyond a bound gives the budget of the bound.
TEST(TimeBudget, InputsBeyondTheBoundsCountAsTheBounds) {
    struct Case {
        const char* what;
        TimeMode mode;
        int64_t huge[4], bounded[4];
        int64_t hugeMove, boundedMove, hugeUsed, boundedUsed;
    };
    const int64_t S = kMaxBudgetSeconds, I = kMaxIncrementSeconds, P = kMaxPeriodMoves;
    const int64_t M = kMaxBudgetMoves, U = kMaxBudgetSeconds * s;
    const Case cases[] = {
        {"infinite", tmInfinite, {LLONG_MAX, 0, 0, 0}, {S, 0, 0, 0}, 1, 1, 0, 0},
        {"infinite below", tmInfinite, {LLONG_MIN, 0, 0, 0}, {-S, 0, 0, 0}, 1, 1, 0, 0},
        {"move time", tmMoveTime, {LLONG_MAX, 0, 0, 0}, {S * 1000, 0, 0, 0}, 1, 1, 0, 0},
        {"clock", tmClock, {LLONG_MAX, 1, 0, 0}, {S, 1, 0, 0}, 1, 1, 0, 0},
        {"clock, most moves to go",
         tmClock,
         {LLONG_MAX, INT32_MAX, 0, 0},
         {S, 10000, 0, 0},
         1,
         1,
         0,
         0},
        {"sudden death", tmSuddenDeath, {LLONG_MAX, 0, 0, 0}, {S, 0, 0, 0}, 5, 5, LLONG_MAX, U},
        {"sudden death, increments",
         tmSuddenDeathInc,
         {LLONG_MAX, LLONG_MAX, 0, 0},
         {S, I, 0, 0},
         LLONG_MAX,
         M,
         LLONG_MAX,
         U},
        {"sudden death, increments, nothing used",
         tmSuddenDeathInc,
         {LLONG_MAX, LLONG_MAX, 0, 0},
         {S, I, 0, 0},
         INT32_MAX,
         M,
         LLONG_MIN,
         0},
        {"tournament, periods",
         tmTournament,
         {LLONG_MAX, 1, LLONG_MAX, 1},
         {S, 1, S, 1},
         LLONG_MAX,
         M,
         0,
         0},
        {"tournament, counts",
         tmTournament,
         {60, LLONG_MAX, 60, LLONG_MAX},
         {60, P, 60, P},
         7,
         7,
         0,
         0},
        {"tournament, below",
         tmTournament,
         {LLONG_MIN, LLONG_MIN, LLONG_MIN, LLONG_MIN},
         {-S, 0, -S, 0},
         LLONG_MIN,
         0,
         LLONG_MIN,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TimeBudget a = timeBudget(c.mode, c.huge, c.hugeMove, c.hugeUsed);
        const TimeBudget b = timeBudget(c.mode, c.bounded, c.boundedMove, c.boundedUsed);
        EXPECT_EQ(a.wanted, b.wanted);
        EXPECT_EQ(a.maximum, b.maximum);
        EXPECT_EQ(a.absolute, b.absolute);
        EXPECT_GE(a.wanted, 1);
    }
    // One worked row at the bound: 10^8 s with one move to go.
    const BudgetCase c = {"clock at the bound", tmClock,      {LLONG_MAX, 1, 0, 0}, 1, 0,
                          50000000 * s,         60000000 * s, 60000000 * s};
    expectBudget(c);
}

// --- The time rules of one iteration ---

TEST(TimeRules, RatioIsPerCentOfTheWantedTime) {
    if constexpr (kTavrel) {
        EXPECT_FLOAT_EQ(timeRatio(123456, 1000000), 12.3456f);
        EXPECT_FLOAT_EQ(timeRatio(49999, 1000000), 4.9999f);
        EXPECT_FLOAT_EQ(timeRatio(3000000, 1875000), 160.0f);
    } else {
        EXPECT_EQ(timeRatio(123456, 1000000), 12);
        EXPECT_EQ(timeRatio(49999, 1000000), 4);
        EXPECT_EQ(timeRatio(3000000, 1875000), 160);
    }
    EXPECT_EQ(timeRatio(0, 1), 0);
}

TEST(TimeRules, ProbeAndDeepeningThresholds) {
    EXPECT_TRUE(easyMoveRatio(4));
    EXPECT_FALSE(easyMoveRatio(5));
    EXPECT_TRUE(ratioAllowsDeepening(59));
    EXPECT_FALSE(ratioAllowsDeepening(60));
    if constexpr (kTavrel) {
        EXPECT_TRUE(easyMoveRatio(4.99f));
        EXPECT_TRUE(ratioAllowsDeepening(59.9f));
    }
}

TEST(TimeRules, EasyMoveFactorAtTheThresholds) {
    struct Case {
        int drop;
        bool recapture;
        int64_t timeMul;
        int margin;
    };
    const Case cases[] = {
        {-40, false, 10, 0},   {0, true, 10, 0},     {70, false, 10, 0},    {70, true, 10, 0},
        {71, false, 20, 71},   {71, true, 30, 71},   {149, false, 20, 71},  {149, true, 30, 71},
        {150, false, 30, 150}, {150, true, 50, 150}, {900, false, 30, 150}, {900, true, 50, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "d " << c.drop << " recapture " << c.recapture);
        const EasyMoveFactor f = easyMoveFactor(c.drop, c.recapture);
        EXPECT_EQ(f.timeMul, c.timeMul);
        EXPECT_EQ(f.margin, c.margin);
    }
}

struct DepthCase {
    int depth;
    float ratio;
    int stored, maxDepth, next;
};

void expectDepths(const DepthCase* cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const DepthCase& c = cases[i];
        SCOPED_TRACE(testing::Message() << "D " << c.depth << " J " << c.ratio << " H " << c.stored
                                        << " max " << c.maxDepth);
        EXPECT_EQ(nextDepth(c.depth, static_cast<TimeRatio>(c.ratio), c.stored, c.maxDepth),
                  c.next);
    }
}

TEST(TimeRules, NextDepth) {
    const DepthCase cases[] = {
        // A root entry of stored depth 5.
        {3, 0, 5, 60, 5},
        {5, 0, 5, 60, 6},
        {6, 0, 5, 60, 9},
        {4, 0, 5, 60, 5},  // D + 1 = H: no extra step
        {4, 0, 4, 60, 5},  // D + 1 = H + 1
        {3, 0, 4, 60, 4},
        {2, 0, 4, 60, 4},  // the second step would start from H
        // A fresh search (no entry: H = 0).
        {3, 0, 0, 60, 6},
        {6, 0, 0, 60, 9},
        {9, 0, 0, 60, 12},
        // The ratio.
        {6, 3, 0, 60, 9},
        {6, 4, 0, 60, 8},
        {6, 34, 0, 60, 8},
        {6, 35, 0, 60, 7},
        {6, 59, 0, 60, 7},
        {6, 200, 0, 60, 7},
        // The cap.
        {58, 0, 0, 60, 60},
        {59, 0, 0, 60, 60},
        {10, 0, 0, 11, 11},
        {10, 50, 0, 10, 10},
    };
    expectDepths(cases, std::size(cases));
}

TEST(TimeRules, NextDepthWithRealRatio) {
    if constexpr (!kTavrel) GTEST_SKIP() << "the ratio is an integer in quenvar";
    const DepthCase cases[] = {
        {6, 34.9f, 0, 60, 8},
        {6, 35.0f, 0, 60, 7},
        {6, 3.99f, 0, 60, 9},
        {6, 4.0f, 0, 60, 8},
    };
    expectDepths(cases, std::size(cases));
}

constexpr Move e2e4 = makeMove(0x14, 0x34);
constexpr Move d2d4 = makeMove(0x13, 0x33);
constexpr Move g1f3 = makeMove(0x06, 0x25);
constexpr Move c2c4 = makeMove(0x12, 0x32);
constexpr Move b1c3 = makeMove(0x01, 0x22);

struct AdjustCase {
    const char* what;
    float ratio;
    int score, lastLevelScore;
    Move best, previousBest;
    bool probed;
    TimeMode mode;
    int64_t mul;
    Move easyMove;
    int threshold;
    float adjusted;
};

void expectAdjusted(const AdjustCase& c) {
    SCOPED_TRACE(c.what);
    EasyMoveState easy;
    easy.move = c.easyMove;
    easy.threshold = c.threshold;
    const IterationOutcome it = {static_cast<TimeRatio>(c.ratio),
                                 c.score,
                                 c.lastLevelScore,
                                 c.best,
                                 c.previousBest,
                                 c.probed,
                                 c.mode};
    const TimeRatio j = adjustRatio(it, c.mul, easy);
    if constexpr (kTavrel)
        EXPECT_FLOAT_EQ(j, c.adjusted);
    else
        EXPECT_EQ(j, static_cast<int64_t>(c.adjusted));
}

TEST(TimeRules, ScoreFactorsOfBothEditions) {
    // The best move is kept and no easy move counts, so only the score factors act (in
    // quenvar-tavrel the stability count starts at 0 and stays below 3).
    const AdjustCase cases[] = {
        {"no change", 30, 10, 10, e2e4, e2e4, false, tmClock, 10, noMove, 0, 30},
        {"score 21 down", 30, 0, 21, e2e4, e2e4, false, tmClock, 10, noMove, 0, 20},
        {"score 20 down", 30, 0, 20, e2e4, e2e4, false, tmClock, 10, noMove, 0, 30},
        {"score -51", 40, -51, -51, e2e4, e2e4, false, tmClock, 10, noMove, 0, 30},
        {"score -50", 40, -50, -50, e2e4, e2e4, false, tmClock, 10, noMove, 0, 40},
        {"both, drop first", 30, -60, 0, e2e4, e2e4, false, tmClock, 10, noMove, 0, 15},
        {"infinite: neither", 30, -60, 0, e2e4, e2e4, false, tmInfinite, 10, noMove, 0, 30},
        {"move time: neither", 30, -60, 0, e2e4, e2e4, false, tmMoveTime, 10, noMove, 0, 30},
        {"sudden death: both", 30, -60, 0, e2e4, e2e4, false, tmSuddenDeath, 10, noMove, 0, 15},
        {"tournament: both", 30, -60, 0, e2e4, e2e4, false, tmTournament, 10, noMove, 0, 15},
    };
    for (const AdjustCase& c : cases) expectAdjusted(c);
}

TEST(TimeRules, EasyMoveFactorInQuenvar) {
    if constexpr (kTavrel) GTEST_SKIP() << "the quenvar rule";
    const AdjustCase cases[] = {
        {"easy move", 10, 50, 50, e2e4, e2e4, false, tmClock, 30, e2e4, -50, 30},
        {"easy move at K", 10, -50, -50, e2e4, e2e4, false, tmClock, 30, e2e4, -50, 30},
        {"below K", 10, -51, -51, e2e4, e2e4, false, tmClock, 30, e2e4, -50, 7},
        {"another best move", 10, 50, 50, d2d4, e2e4, false, tmClock, 30, e2e4, -50, 10},
        {"neutral factor", 10, 50, 50, e2e4, e2e4, false, tmClock, 10, e2e4, -50, 10},
        {"later iteration, any ratio", 20, 50, 50, e2e4, e2e4, false, tmClock, 30, e2e4, 0, 60},
        {"recapture factor", 12, 50, 50, e2e4, e2e4, false, tmClock, 50, e2e4, 0, 60},
        // The easy-move factor comes before the score factors: 7 x 3 = 21, then 2/3.
        {"factor, then drop", 7, 0, 21, e2e4, e2e4, false, tmClock, 30, e2e4, -100, 14},
        {"factor, then drop, then negative", 7, -60, 0, e2e4, e2e4, false, tmClock, 30, e2e4, -100,
         10},
    };
    for (const AdjustCase& c : cases) expectAdjusted(c);
}

TEST(TimeRules, EasyMoveFactorInTavrel) {
    if constexpr (!kTavrel) GTEST_SKIP() << "the quenvar-tavrel rule";
    const AdjustCase cases[] = {
        {"probed: the easy move", 4, 50, 50, e2e4, noMove, true, tmClock, 30, e2e4, -50, 12},
        {"not probed: the previous best", 4, 50, 50, e2e4, e2e4, false, tmClock, 30, d2d4, -50, 12},
        {"not probed, best changed", 4, 50, 50, e2e4, d2d4, false, tmClock, 30, e2e4, -50, 4},
        {"below K", 4, -51, -51, e2e4, noMove, true, tmClock, 30, e2e4, -50, 3},
        {"neutral factor", 4.5f, 50, 50, e2e4, e2e4, true, tmClock, 10, e2e4, -50, 4.5f},
        {"real factor", 4.9f, 50, 50, e2e4, e2e4, true, tmClock, 50, e2e4, -50, 24.5f},
        // At 5 and more the easy move does not count; a changed best move gives 4/5.
        {"ratio 5, best changed", 5, 50, 50, e2e4, d2d4, true, tmClock, 50, e2e4, -50, 4},
        {"factor, then drop", 4, 0, 21, e2e4, noMove, true, tmClock, 30, e2e4, -100, 8},
    };
    for (const AdjustCase& c : cases) expectAdjusted(c);
}

TEST(TimeRules, StabilityCountInTavrel) {
    if constexpr (!kTavrel) GTEST_SKIP() << "the quenvar-tavrel rule";
    struct Step {
        float ratio;
        Move best, previousBest;
        float adjusted;
        int count;
    };
    const Step steps[] = {
        {30, e2e4, noMove, 24, 0},  // the first iteration has no previous best
        {30, e2e4, e2e4, 30, 1},    // unchanged once
        {30, e2e4, e2e4, 30, 2},    // twice
        {4, e2e4, e2e4, 4, 2},      // below 5 the count is not kept
        {30, e2e4, e2e4, 50, 3},    // the third: 5/3
        {36, e2e4, e2e4, 60, 4},    // and on
        {30, d2d4, e2e4, 24, 0},    // a new best move
        {30, d2d4, d2d4, 30, 1},
    };
    EasyMoveState easy;
    for (const Step& st : steps) {
        SCOPED_TRACE(testing::Message() << "J " << st.ratio << " count " << easy.stableCount);
        const IterationOutcome it = {
            static_cast<TimeRatio>(st.ratio), 10, 10, st.best, st.previousBest, false, tmClock};
        EXPECT_FLOAT_EQ(static_cast<float>(adjustRatio(it, 10, easy)), st.adjusted);
        EXPECT_EQ(easy.stableCount, st.count);
    }
}

// --- The driver ---

// A time source the tests move by hand.
int64_t fakeMillis = 0;
int64_t readFake() {
    return fakeMillis;
}

struct AlarmCall {
    long soft, hard;
    int64_t maximum, absolute;  // the limits when the call came
};
struct LineCall {
    int pvIndex, depth, score;
    std::vector<Move> line;
    int flag;
};
struct RootCall {
    int depth, beta, alpha;
    std::vector<Move> excluded;  // newest first
    bool reporting;              // the main-line hook was set
};

// What the hooks and callbacks received.
struct Record {
    std::vector<AlarmCall> alarms;
    std::vector<LineCall> lines;
    std::vector<int> depthReports;  // current-move reports without a position
    std::vector<long> timeouts;     // the host's timer callback
    std::vector<long long> nodes;
} rec;

std::vector<Move> lineOf(const Move* line) {
    std::vector<Move> v;
    for (int i = 0; i < pvLength && !isEmptyMove(line[i]); ++i) v.push_back(line[i]);
    return v;
}

std::vector<Move> exclusionList(const Move* newest) {
    std::vector<Move> v;
    for (const Move* p = newest; moveFrom(*p) != noSquare; --p) v.push_back(*p);
    return v;
}

void recordAlarm(long soft, long hard) {
    rec.alarms.push_back({soft, hard, maximumTime.load(), absoluteTime.load()});
}
void recordLine(int depth, int score, Move* line, int flag) {
    rec.lines.push_back({curBest.load(), depth, score, lineOf(line), flag});
}
void recordCurMove(int depth, Position* pos, int) {
    if (pos == nullptr) rec.depthReports.push_back(depth);
}
int recordTimeout(long t) {
    rec.timeouts.push_back(t);
    return 0;
}
void recordMainLine(int pv, int depth, int score, long, int, Move* line, int flag) {
    rec.lines.push_back({pv, depth, score, lineOf(line), flag});
}
void recordNodes(long long n) {
    rec.nodes.push_back(n);
}
int noProbe(char*, int, int, int*) {
    return 0;
}

// A scripted root: its legal moves with their scores. A root search returns the best move that
// the exclusion list leaves and counts the moves it leaves, whatever the window; it moves the clock
// by msPerSearch and then runs `during`.
struct ScriptedRoot {
    struct Entry {
        Move move;
        int score;
    };
    std::vector<Entry> moves;
    int64_t msPerSearch = 0;
    std::function<void(const RootCall&, Position&)> during;
    bool reports = false;  // report the best move of each first line, as the root move search does
    std::vector<RootCall> calls;
} script;

int scriptedSearch(Position& root, int depth, int beta, int alpha, Move*, Move* pv,
                   const Move* excluded) {
    RootCall call = {depth, beta, alpha, exclusionList(excluded), newMainLine != nullptr};
    script.calls.push_back(call);
    fakeMillis += script.msPerSearch;
    if (script.during) script.during(call, root);
    const ScriptedRoot::Entry* best = nullptr;
    int left = 0;
    for (const ScriptedRoot::Entry& e : script.moves) {
        bool out = false;
        for (Move m : call.excluded) out |= m == e.move;
        if (out) continue;
        ++left;
        if (!best || e.score > best->score) best = &e;
    }
    root.nLegal = left;
    if (!best) return -9998;
    pv[0] = best->move;
    pv[1] = noMove;
    if (script.reports && call.excluded.empty() && newMainLine)
        newMainLine(depth, best->score, pv, 0);
    return best->score;
}

// A root search that finds no move, as the search's link stub did: the driver then ends every
// search after its first iteration, at the "no best move" exit.
int noMoveSearch(Position&, int, int, int alpha, Move*, Move* pv, const Move*) {
    pv[0] = noMove;
    return alpha;
}

// Each test opens the engine through its operations with recording callbacks, sets a position
// up, and replaces the hooks it watches; the clock is the test's.
class DriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        rec = Record();
        script = ScriptedRoot();
        callbacks = {};
        callbacks.timeoutHandler = recordTimeout;
        callbacks.mainLineHandler = recordMainLine;
        callbacks.nodeHandler = recordNodes;
        callbacks.egtbProbe = noProbe;
        EngineInit(&callbacks, &ops);
        ASSERT_GT(ops.engineOpen(1 << 20, 0), 0);
        savedMillis = clockMillis;
        clockMillis = readFake;
        fakeMillis = 100000;
        watchHooks();
        setup("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
        ops.engineStart();
        thinking = 1;
        ops.setTimeControls(tmDepth, 5, 0, 0, 0);
    }
    void TearDown() override {
        rootSearch = searchRoot;
        clockMillis = savedMillis;
        ops.engineClose();
        ep = defaultEP;
        thinking = 0;
        moveCancelled = 0;
    }

    // The hooks of the search record what reaches them directly.
    void watchHooks() {
        timeoutRequest = recordAlarm;
        newMainLine = recordLine;
        newCurMove = recordCurMove;
    }

    void setup(const char* fen) {
        char text[128];
        std::snprintf(text, sizeof text, "%s", fen);
        ASSERT_EQ(ops.setupPosition(text), 0) << fen;
    }

    void play(Move m) { ASSERT_EQ(ops.makeMove(m, ' '), 0); }

    void scripted(std::vector<ScriptedRoot::Entry> moves, int64_t msPerSearch = 0) {
        script.calls.clear();
        script.during = nullptr;
        script.moves = std::move(moves);
        script.msPerSearch = msPerSearch;
        rootSearch = scriptedSearch;
    }

    // The depths of the first-line root searches, in order.
    std::vector<int> iterationDepths() const {
        std::vector<int> v;
        for (const RootCall& c : script.calls)
            if (c.excluded.empty()) v.push_back(c.depth);
        return v;
    }

    // Every search ends the same way: the limits are 0 before the disarm, which comes last.
    void expectEnded() {
        ASSERT_FALSE(rec.alarms.empty());
        const AlarmCall& last = rec.alarms.back();
        EXPECT_EQ(last.soft, 0);
        EXPECT_EQ(last.hard, 0);
        EXPECT_EQ(last.maximum, 0);
        EXPECT_EQ(last.absolute, 0);
        EXPECT_EQ(maximumTime.load(), 0);
        EXPECT_EQ(absoluteTime.load(), 0);
        EXPECT_EQ(probeBoard.load(), savedProbe);
        EXPECT_EQ(searchSerialNumber() % 2, 0);
        EXPECT_FALSE(timeoutHeld());
    }

    void run(int nBest = 1) {
        savedProbe = probeBoard.load();
        orgPosition.computerMove(nBest);
    }

    EngineCallbacks callbacks;
    EngineOperations ops;
    int64_t (*savedMillis)() = nullptr;
    int (*savedProbe)(Context*, int, int, int*) = nullptr;
};

// With a root search that finds no move every search ends after its first iteration, at the "no
// best move" exit, with the final report. The budget and the alarm follow the mode.
TEST_F(DriverTest, EveryModeArmsAsItShouldAndEndsDisarmed) {
    rootSearch = noMoveSearch;
    ep.deepThreatSearch = 0;  // the root threat search of depth 60 - 11 is a real search
    struct Case {
        const char* what;
        TimeMode mode;
        long arg0, arg1;
        int thinking;
        int64_t wanted, maximum, absolute;
        bool armed;
        int depth;
    };
    const Case cases[] = {
        {"fixed depth", tmDepth, 5, 0, 1, 1, 0, 0, false, 5},
        {"fixed depth beyond the maximum", tmDepth, 100, 0, 1, 1, 0, 0, false, 60},
        {"fixed depth 0", tmDepth, 0, 0, 1, 1, 0, 0, false, 0},
        {"clock", tmClock, 60, 0, 1, 1875000, 10000000, 24000000, true, 3},
        {"clock, pondering", tmClock, 60, 0, 2, 1875000, 10000000, 24000000, false, 3},
        {"clock at 0", tmClock, 0, 0, 1, 1, 0, 0, false, 3},
        {"move time", tmMoveTime, 2500, 0, 1, 1000000, 2500000, 2500000, true, 3},
        {"move time 0", tmMoveTime, 0, 0, 1, 1, 1000, 1000, true, 3},
        {"infinite", tmInfinite, 60, 0, 2, 60000000, 480000000, 480000000, false, 3},
        {"infinite, timed", tmInfinite, 60, 0, 1, 60000000, 480000000, 480000000, true, 3},
        // A set-up from a FEN text is move 21.
        {"sudden death", tmSuddenDeath, 300, 0, 1, 13636363, 49666666, 119200000, true, 3},
        {"sudden death with increment", tmSuddenDeathInc, 300, 2, 1, 19000000, 64666666, 136000000,
         true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rec = Record();
        ops.engineStart();
        ops.setTimeControls(c.mode, c.arg0, c.arg1, 0, 0);
        thinking = c.thinking;
        run();

        EXPECT_EQ(wantedTime, c.wanted);
        ASSERT_EQ(rec.alarms.size(), c.armed ? 2u : 1u);
        if (c.armed) {
            EXPECT_EQ(rec.alarms[0].soft, c.maximum);
            EXPECT_EQ(rec.alarms[0].hard, c.absolute);
        }
        expectEnded();
        // The final report of the single iteration, with no move.
        ASSERT_EQ(rec.lines.size(), 1u);
        EXPECT_EQ(rec.lines[0].depth, c.depth);
        EXPECT_TRUE(rec.lines[0].line.empty());
        EXPECT_EQ(actualMoves, c.depth);
    }
}

TEST_F(DriverTest, SuddenDeathReadsTheMoveNumberAndTheGameClock) {
    rootSearch = noMoveSearch;  // one iteration: the test's clock does not run
    // Black's clock runs from Black's first move on: 100 s of it by move 10.
    setup("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
    play(e2e4);
    fakeMillis += 100000;
    ops.setMoveNo(10);
    ops.setTimeControls(tmSuddenDeath, 300, 0, 0, 0);
    run();
    EXPECT_EQ(wantedTime, 2272727);
    ASSERT_EQ(rec.alarms.size(), 2u);
    EXPECT_EQ(rec.alarms[0].soft, 33000000);
    EXPECT_EQ(rec.alarms[0].hard, 79200000);
}

TEST_F(DriverTest, CancelBeforeTheRootSearchEndsWithoutAReport) {
    scripted({{e2e4, 20}});
    ops.setTimeControls(tmClock, 60, 0, 0, 0);
    ops.engineAbort();
    run();
    EXPECT_TRUE(script.calls.empty());
    EXPECT_TRUE(rec.lines.empty());
    ASSERT_EQ(rec.alarms.size(), 2u);  // armed at the start all the same
    expectEnded();
}

TEST_F(DriverTest, CancelDuringARootSearchEndsWithoutAReport) {
    struct Case {
        const char* what;
        int cancelAtCall;  // in the order of root searches: line 0 of depth 3, the probe, ...
        int nBest;
        size_t searches;
        int canStop;  // an iteration counts as complete only when no stop came before its end
    };
    const Case cases[] = {
        {"first root search", 1, 1, 1, 0},
        {"easy-move probe", 2, 1, 2, 0},
        {"second iteration", 3, 1, 3, 1},
        {"second principal variation", 2, 2, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rec = Record();
        ops.engineStart();
        ops.setTimeControls(tmClock, 60, 0, 0, 0);
        scripted({{e2e4, 20}, {d2d4, 10}});
        script.during = [&](const RootCall&, Position&) {
            if (static_cast<int>(script.calls.size()) == c.cancelAtCall) ops.engineAbort();
        };
        run(c.nBest);
        EXPECT_EQ(script.calls.size(), c.searches);
        EXPECT_EQ(canStop.load(), c.canStop);
        for (const LineCall& l : rec.lines) EXPECT_EQ(l.depth, 3) << "a report of depth 3 only";
        if (c.nBest == 1) {
            EXPECT_TRUE(rec.lines.empty());  // no final report
        }
        expectEnded();
    }
}

TEST_F(DriverTest, FixedDepthSearchesOneIteration) {
    scripted({{e2e4, 20}, {d2d4, 10}});
    ops.setTimeControls(tmDepth, 14, 0, 0, 0);
    run();
    EXPECT_EQ(iterationDepths(), std::vector<int>{14});
    EXPECT_EQ(script.calls.size(), 1u);  // no easy-move probe either
    EXPECT_EQ(rec.depthReports, std::vector<int>{14});
    ASSERT_EQ(rec.lines.size(), 1u);
    EXPECT_EQ(rec.lines[0].pvIndex, 0);  // the one line there is
    EXPECT_EQ(rec.lines[0].depth, 14);
    EXPECT_EQ(rec.lines[0].score, 20);
    EXPECT_EQ(rec.lines[0].line, std::vector<Move>{e2e4});
    EXPECT_EQ(rec.alarms.size(), 1u);  // the disarm only
    expectEnded();
}

// A fixed depth is searched as given, up to the maximum: depth 0 as depth 0 (a root search of
// depth 0 plays the best capture or quiet move it sees). Only a depth below 0, which no host may
// pass, counts as 0.
TEST_F(DriverTest, FixedDepthZeroIsNotRaisedToOne) {
    struct Case {
        long depth;
        int searched;
    };
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{-1, 0}, Case{LONG_MIN, 0}}) {
        SCOPED_TRACE(c.depth);
        rec = Record();
        scripted({{e2e4, 20}, {d2d4, 10}});
        ops.setTimeControls(tmDepth, c.depth, 0, 0, 0);
        run();
        EXPECT_EQ(iterationDepths(), std::vector<int>{c.searched});
        ASSERT_EQ(rec.lines.size(), 1u);
        EXPECT_EQ(rec.lines[0].depth, c.searched);
        EXPECT_EQ(rec.lines[0].line, std::vector<Move>{e2e4});
    }
}

TEST_F(DriverTest, DepthReportsAndRootThreatsFromDepthTwelve) {
    for (int deep : {1, 0}) {
        SCOPED_TRACE(deep);
        rec = Record();
        scripted({{e2e4, 20}, {d2d4, 10}});
        ep.deepThreatSearch = deep;
        ep.maxDepth = 18;
        ops.setTimeControls(tmInfinite, 60, 0, 0, 0);
        thinking = 2;
        run();
        // 3, 6, 9, 12, 15, 18: J stays 0 on the test's clock.
        EXPECT_EQ(iterationDepths(), (std::vector<int>{3, 6, 9, 12, 15, 18}));
        EXPECT_EQ(rec.depthReports, deep ? (std::vector<int>{12, 15, 18}) : std::vector<int>{});
    }
}

// The depth the table holds for the root at the start changes the steps (stored depth byte 10:
// H = 5), and the ratio decides how many extra steps are taken.
TEST_F(DriverTest, IterationDepthsFollowTheStoredDepthAndTheRatio) {
    struct Case {
        const char* what;
        int depthByte;
        int64_t msPerSearch;
        std::vector<int> depths;
    };
    // Open-ended analysis of 60 s: 600 ms is one per cent. The probe is a search too.
    const Case cases[] = {
        {"no entry", 0, 0, {3, 6, 9, 12}},
        {"stored depth 5", 10, 0, {3, 5, 6, 9, 12}},
        {"stored depth 5 with the threat bit", 11, 0, {3, 5, 6, 9, 12}},
        {"ratio 1, 3, 5, 6", 0, 600, {3, 6, 9, 11, 12}},
        {"ratio 10, 20 ...", 0, 6000, {3, 5, 7, 9, 10, 11, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rec = Record();
        hashTab.clear();
        if (c.depthByte) {
            uint32_t old;
            HashEntry* e = hashTab.findAndGrab(orgPosition.hashKey, c.depthByte, 2, old);
            ASSERT_NE(e, nullptr);
            e->storeKey(orgPosition.hashKey);
            e->storeResult(c.depthByte, e2e4, 20, boundLower);
        }
        scripted({{e2e4, 20}, {d2d4, 10}}, c.msPerSearch);
        ep.maxDepth = 12;
        ops.setTimeControls(tmInfinite, 60, 0, 0, 0);
        thinking = 2;
        run();
        EXPECT_EQ(iterationDepths(), c.depths);
        expectEnded();
    }
}

TEST_F(DriverTest, SingleLegalMoveEndsDeeperThanSix) {
    struct Case {
        const char* what;
        int score, quit;
        std::vector<int> depths;
    };
    const Case cases[] = {
        {"a playable score", -300, -9999, {3, 6, 9}},
        {"a mate against", -9000, -9999, {3, 6, 9}},
        // The quit score the interface has before it is set up.
        {"at the quit score", -750, -750, {3, 6, 9, 12}},
        {"below the quit score", -800, -750, {3, 6, 9, 12}},
        {"above the quit score", -749, -750, {3, 6, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rec = Record();
        scripted({{e2e4, c.score}});
        quitScore = c.quit;
        ep.maxDepth = 12;
        ops.setTimeControls(tmInfinite, 60, 0, 0, 0);
        thinking = 2;
        run();
        EXPECT_EQ(iterationDepths(), c.depths);
        ASSERT_FALSE(rec.lines.empty());
        EXPECT_EQ(rec.lines.back().depth, c.depths.back());  // the final report
    }
}

TEST_F(DriverTest, NoLegalMoveEndsAfterOneIterationWithoutALine) {
    setup("7k/5Q2/6K1/8/8/8/8/8 b - - 0 1");  // stalemate
    scripted({});
    ops.setTimeControls(tmClock, 60, 0, 0, 0);
    run(0);
    EXPECT_EQ(iterationDepths(), std::vector<int>{3});
    EXPECT_TRUE(rec.lines.empty());  // nBest 0: no final report
    expectEnded();
}

// When the budget runs out (J >= 60) a timed search ends with its final report; a ponder search,
// an analysis and a fixed-time search go on (canStop1 set) until they are stopped or reach the
// maximum depth. A budget of 1 microsecond is spent by any iteration, even one that ends before
// the millisecond clock moves: a clock with no time left ends after depth 3 (no alarm could stop
// a deeper one), and a short fixed move time deepens one ply at a time. Regression: with the
// clock still at 0 the ratio was 0, and a search with no time left went on from 3 to 6, 9, 12 ...
// as long as the table answered within the millisecond, until one iteration ran for seconds.
TEST_F(DriverTest, SpentBudgetEndsOnlyATimedSearch) {
    struct Case {
        const char* what;
        TimeMode mode;
        long arg0;
        int thinking;
        std::vector<int> depths;
    };
    // The clock moves 80 % of the wanted time per root search: J = 80 after the first (64 in
    // quenvar-tavrel, whose first iteration has no best move to keep).
    const Case cases[] = {
        {"clock", tmClock, 60, 1, {3}},
        {"clock, pondering", tmClock, 60, 2, {3, 4, 5, 6, 7, 8}},
        {"infinite, timed", tmInfinite, 60, 1, {3}},
        {"infinite", tmInfinite, 60, 2, {3, 4, 5, 6, 7, 8}},
        {"move time", tmMoveTime, 8000, 1, {3, 4, 5, 6, 7, 8}},
        // Budgets of 1 microsecond: the clock does not move at all.
        {"clock at 0", tmClock, 0, 1, {3}},
        {"clock at 0, pondering", tmClock, 0, 2, {3, 4, 5, 6, 7, 8}},
        {"move time 1000 ms", tmMoveTime, 1000, 1, {3, 4, 5, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rec = Record();
        ops.engineStart();
        ops.setTimeControls(c.mode, c.arg0, 0, 0, 0);
        thinking = c.thinking;
        ep.maxDepth = 8;
        const int64_t wanted = timeBudget(c.mode, gc.tcArg, moveCount, 0).wanted;
        scripted({{e2e4, 20}, {d2d4, 10}}, wanted * 80 / 100 / 1000);
        run();
        EXPECT_EQ(iterationDepths(), c.depths);
        EXPECT_EQ(canStop1.load(), 1);
        EXPECT_EQ(canStop.load(), 1);
        ASSERT_FALSE(rec.lines.empty());
        EXPECT_EQ(rec.lines.back().depth, c.depths.back());
        expectEnded();
    }
}

// The start of a search, as the first root search sees it.
TEST_F(DriverTest, StartOfSearchResets) {
    // Leftovers of an earlier search.
    orgContext.nodes = 999;
    tablebaseHits = 5;
    canStop = 1;
    canStop1 = 1;
    lastLevelScore = 123;
    timeMul = 50;
    globalUpdateNo = 7;
    orgContext.updateNo = 7;
    orgPosition.posFlags |= pfFiftyPull;
    orgPosition.parent = &noSplitPosition;
    orgPosition.matedScore = 0;
    orgPosition.killers[0] = e2e4;
    orgPosition.tryFirst = e2e4;
    orgPosition.pushMove(d2d4);
    orgContext.whiteSide.evasionKillers[40] = e2e4;
    orgContext.blackSide.evasionKillers[127] = e2e4;
    h.good(wKnight, 0x25, 6);
    ep.randomness = 0;

    scripted({{e2e4, 20}});
    ops.setTimeControls(tmClock, 60, 0, 0, 0);
    fakeMillis += 250;  // the search clock starts with the search, not before
    const int64_t start = fakeMillis;
    bool seen = false;
    script.during = [&](const RootCall& c, Position& root) {
        if (seen) return;
        seen = true;
        EXPECT_EQ(&root, &orgPosition);
        EXPECT_EQ(c.depth, 3);
        EXPECT_EQ(c.beta, 9999);
        EXPECT_EQ(c.alpha, -9999);
        EXPECT_TRUE(c.excluded.empty());
        EXPECT_EQ(orgContext.nodes, 0u);
        EXPECT_EQ(tablebaseHits.load(), 0);
        EXPECT_EQ(canStop.load(), 0);
        EXPECT_EQ(canStop1.load(), 0);
        EXPECT_EQ(lastLevelScore, -9999);
        EXPECT_EQ(timeMul, 10);
        EXPECT_EQ(actualMoves, 3);
        EXPECT_EQ(curBest.load(), 0);
        EXPECT_EQ(globalUpdateNo.load(), 1);
        EXPECT_EQ(orgContext.updateNo, 1);
        EXPECT_EQ(orgContext.parentContext, &orgContext);
        EXPECT_EQ(orgContext.splitPoint, &noSplitPosition);
        EXPECT_EQ(root.parent, nullptr);
        EXPECT_EQ(root.matedScore, -9998);
        EXPECT_EQ(root.killers[0], noMove);
        EXPECT_EQ(moveTo(root.tryFirst), noSquare);
        EXPECT_EQ(root.posFlags & pfFiftyPull, 0);
        EXPECT_EQ(root.posFlags & (pfWhiteRecurse | pfBlackRecurse),
                  pfWhiteRecurse | pfBlackRecurse);
        EXPECT_EQ(root.posFlags & pfCastling, pfCastling);
        EXPECT_EQ(root.moveTop, root.moveStack);
        EXPECT_EQ(root.genStage, 0);
        EXPECT_EQ(root.genCursor, &root.mySide->listHead);
        EXPECT_EQ(root.futilityMargin, -9999);
        EXPECT_EQ(root.threatKind, 0);
        for (const SideInfo* side : {&orgContext.whiteSide, &orgContext.blackSide})
            for (Move m : side->evasionKillers) ASSERT_EQ(m, noMove);
        EXPECT_EQ(h.read(wKnight, 0x25), 0);
        EXPECT_EQ(thinkingClock.load()->interval(), (fakeMillis - start) * 1000);
        EXPECT_EQ(randTerm, 0);
        // The table's new generation holds the game's marks.
        EXPECT_EQ(hashTab.find(root.hashKey)->loadDepth(), hashMarkDepth);
        EXPECT_EQ(maximumTime.load(), 10000000);
        EXPECT_EQ(absoluteTime.load(), 24000000);
        EXPECT_EQ(wantedTime, 1875000);
    };
    script.msPerSearch = 40;
    run();
    EXPECT_TRUE(seen);
    // The marks are gone again.
    const HashEntry* e = hashTab.find(orgPosition.hashKey);
    EXPECT_TRUE(e == nullptr || e->loadDepth() != hashMarkDepth);
    expectEnded();
}

TEST_F(DriverTest, RandomnessDrawsOnceEarlyInTheGame) {
    struct Case {
        int randomness, moveNumber, randTerm;
        bool draws;
    };
    const Case cases[] = {
        {0, 5, 0, false},  {1, 1, -2, true},  {1, 16, -2, true},
        {1, 17, -1, true}, {7, 32, -1, true}, {1, 33, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "randomness " << c.randomness << " move " << c.moveNumber);
        ep.randomness = c.randomness;
        ops.setMoveNo(static_cast<unsigned>(c.moveNumber));
        qv::srand(4321);
        int term = 99;
        scripted({{e2e4, 20}});
        script.during = [&](const RootCall&, Position&) { term = randTerm; };
        run();
        const int next = qv::rand();
        qv::srand(4321);
        if (c.draws) qv::rand();
        EXPECT_EQ(next, qv::rand());
        EXPECT_EQ(term, c.randTerm);
    }
}

// Several principal variations: each line excludes the first moves of the lines before it and
// expects to score no better than 10 above the previous one.
TEST_F(DriverTest, SeveralPrincipalVariations) {
    struct Case {
        const char* what;
        int nBest;
        std::vector<ScriptedRoot::Entry> moves;
        std::vector<Move> firsts;
    };
    const Case cases[] = {
        {"three of five",
         3,
         {{e2e4, 30}, {d2d4, 25}, {g1f3, 20}, {c2c4, 15}, {b1c3, 10}},
         {e2e4, d2d4, g1f3}},
        {"three asked, two legal", 3, {{e2e4, 30}, {d2d4, 25}}, {e2e4, d2d4}},
        {"all five",
         5,
         {{b1c3, 10}, {c2c4, 15}, {g1f3, 20}, {d2d4, 25}, {e2e4, 30}},
         {e2e4, d2d4, g1f3, c2c4, b1c3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rec = Record();
        scripted(c.moves);
        ops.setTimeControls(tmDepth, 4, 0, 0, 0);
        run(c.nBest);

        // One report per line, index 0 first, and no final report.
        ASSERT_EQ(rec.lines.size(), c.firsts.size());
        for (size_t k = 0; k < c.firsts.size(); ++k) {
            EXPECT_EQ(rec.lines[k].pvIndex, static_cast<int>(k));
            EXPECT_EQ(rec.lines[k].depth, 4);
            ASSERT_EQ(rec.lines[k].line.size(), 1u);
            EXPECT_EQ(rec.lines[k].line[0], c.firsts[k]);
        }
        ASSERT_EQ(script.calls.size(), c.firsts.size());
        for (size_t k = 0; k < c.firsts.size(); ++k) {
            const RootCall& call = script.calls[k];
            std::vector<Move> before(c.firsts.begin(), c.firsts.begin() + k);
            std::reverse(before.begin(), before.end());
            EXPECT_EQ(call.excluded, before) << "line " << k;
            EXPECT_EQ(call.alpha, -9999);
            EXPECT_EQ(call.beta, k == 0 ? 9999 : rec.lines[k - 1].score + 10);
        }
        expectEnded();
    }
}

// A further line that comes back without a move ends the lines of the iteration: it is neither
// reported nor added to the exclusion list.
TEST_F(DriverTest, LineWithoutAMoveEndsThePrincipalVariations) {
    scripted({{e2e4, 30}, {d2d4, 25}, {g1f3, 20}});
    ep.maxDepth = 4;
    ops.setTimeControls(tmInfinite, 60, 0, 0, 0);
    thinking = 2;
    script.during = [&](const RootCall& c, Position&) {
        // The third line finds nothing it can play, yet counts moves.
        if (c.excluded.size() == 2) script.moves.resize(2);
    };
    run(3);
    ASSERT_EQ(rec.lines.size(), 4u);  // depth 3: two lines; depth 4 (the maximum): two lines
    EXPECT_EQ(rec.lines[1].line, std::vector<Move>{d2d4});
    EXPECT_EQ(rec.lines[2].depth, 4);
    EXPECT_EQ(rec.lines[2].line, std::vector<Move>{e2e4});
    for (const RootCall& c : script.calls) EXPECT_LE(c.excluded.size(), 2u);
}

// The easy-move probe searches the root without its best move in a window from 151 to 70 below
// its score, with the main-line hook silenced, and only when the ratio is small, the score is
// above the quit score, the mode is not a fixed move time and one line is wanted.
TEST_F(DriverTest, EasyMoveProbeRunsOnlyWhenItShould) {
    struct Case {
        const char* what;
        TimeMode mode;
        int nBest;
        int score;
        int64_t ms;  // per root search; 1 % is 600 ms
        bool probes;
    };
    const Case cases[] = {
        {"analysis", tmInfinite, 1, 20, 0, true},
        {"ratio 4", tmInfinite, 1, 20, 2400, true},
        {"ratio 5", tmInfinite, 1, 20, 3000, false},
        {"two lines", tmInfinite, 2, 20, 0, false},
        {"fixed move time", tmMoveTime, 1, 20, 0, false},
        {"at the quit score", tmInfinite, 1, -9999, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rec = Record();
        ops.engineStart();
        scripted({{e2e4, c.score}, {d2d4, c.score - 100}}, c.ms);
        ep.maxDepth = 4;  // depth 3, then 4, where the depth limit ends the search before a probe
        ops.setTimeControls(c.mode, c.mode == tmMoveTime ? 60000 : 60, 0, 0, 0);
        thinking = 2;
        run(c.nBest);
        // Searches without e2e4: the probe, and the second line when two are wanted.
        std::vector<const RootCall*> without;
        for (const RootCall& call : script.calls)
            if (call.excluded == std::vector<Move>{e2e4}) without.push_back(&call);
        ASSERT_EQ(without.size(), (c.nBest == 2 ? 2u : 0u) + (c.probes ? 1u : 0u));
        if (!c.probes) continue;
        const RootCall& probe = *without.back();
        EXPECT_EQ(probe.depth, 3);
        EXPECT_EQ(probe.beta, c.score - 70);
        EXPECT_EQ(probe.alpha, c.score - 151);
        EXPECT_FALSE(probe.reporting);
        EXPECT_TRUE(script.calls[0].reporting);
        EXPECT_EQ(timeMul, 20);  // d = 100
    }
}

// The easy move shortens the search: once the best move stays the easy move at or above K, the
// ratio counts timeMul / 10 times (an example of the rule: a recapture with d >= 150 stops at 12 %
// of the wanted time).
TEST_F(DriverTest, EasyMoveStopsTheSearchEarly) {
    if constexpr (kTavrel) GTEST_SKIP() << "quenvar-tavrel weighs the easy move only below 5 %";
    // Black to move after exd5: Qxd5 takes back, Ke7 does not.
    setup("3qk3/8/8/3p4/4P3/8/8/3QK3 w - - 0 1");
    play(makeMove(0x34, 0x43));
    const Move qxd5 = makeMove(0x73, 0x43), ke7 = makeMove(0x74, 0x64);
    ASSERT_TRUE(isRecapture(orgPosition, qxd5));
    ASSERT_FALSE(isRecapture(orgPosition, ke7));

    struct Case {
        const char* what;
        Move best, other;
        int drop;
        int64_t ratio;  // J at the end of the second iteration
        bool stops;     // after the second iteration
    };
    const Case cases[] = {
        {"d 250: J x 3", ke7, qxd5, 250, 20, true},
        {"d 250: J x 3, short of 60", ke7, qxd5, 250, 19, false},
        {"d 250, recapture: J x 5", qxd5, ke7, 250, 12, true},
        {"d 250, recapture, short of 60", qxd5, ke7, 250, 11, false},
        {"d 100: J x 2", ke7, qxd5, 100, 30, true},
        {"d 100: J x 2, short", ke7, qxd5, 100, 29, false},
        {"d 100, recapture: J x 3", qxd5, ke7, 100, 20, true},
        {"d 70: no factor", ke7, qxd5, 70, 59, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rec = Record();
        ops.engineStart();
        scripted({{c.best, 40}, {c.other, 40 - c.drop}});
        ops.setTimeControls(tmInfinite, 60, 0, 0, 0);  // 600 ms is 1 %
        ep.maxDepth = 20;
        int64_t start = 0;
        script.during = [&](const RootCall& call, Position&) {
            if (script.calls.size() == 1) start = fakeMillis;
            // The second iteration's root search brings the clock to the case's ratio.
            if (call.excluded.empty() && call.depth > 3) fakeMillis = start + c.ratio * 600;
        };
        run();
        const std::vector<int> depths = iterationDepths();
        ASSERT_GE(depths.size(), 2u);
        EXPECT_EQ(depths.size() == 2, c.stops);
        EXPECT_EQ(depths[1], 6);  // J 0 with the factor: two extra steps
        EXPECT_EQ(timeMul, easyMoveFactor(c.drop, c.best == qxd5).timeMul);
        if (c.stops) {
            ASSERT_FALSE(rec.lines.empty());
            EXPECT_EQ(rec.lines.back().depth, 6);
            EXPECT_EQ(rec.lines.back().line, std::vector<Move>{c.best});
        }
    }
}

// quenvar-tavrel: a best move kept over three iterations at J >= 5 counts 5/3 of the ratio, and
// a changed one 4/5 (which also lets the next depth take an extra step).
TEST_F(DriverTest, StableBestMoveStopsTavrelEarly) {
    struct Case {
        const char* what;
        bool changeAtSecond;
        std::vector<int> tavrel;
    };
    const Case cases[] = {
        {"kept", false, {3, 5, 6, 7}},
        {"changed at the second iteration", true, {3, 5, 7, 9, 10, 11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rec = Record();
        ops.engineStart();
        scripted({{e2e4, 20}, {d2d4, 10}});
        ops.setTimeControls(tmInfinite, 60, 0, 0, 0);
        ep.maxDepth = 20;
        const int64_t start = fakeMillis;
        int iteration = 0;
        script.during = [&](const RootCall& call, Position&) {
            fakeMillis = start + 36 * 600;  // J = 36 at every iteration
            if (!call.excluded.empty()) return;
            ++iteration;
            if (c.changeAtSecond) script.moves[1].score = iteration == 2 ? 30 : 10;
        };
        run();
        // quenvar: one step deeper each time, up to the maximum.
        std::vector<int> quenvar;
        for (int d = 3; d <= 20; ++d) quenvar.push_back(d);
        EXPECT_EQ(iterationDepths(), kTavrel ? c.tavrel : quenvar);
    }
}

// A promotion as the best move of an iteration below depth 6 switches tablebase probing off for
// the rest of the search; the hook comes back at its end.
TEST_F(DriverTest, EarlyPromotionSwitchesTablebasesOff) {
    setup("4k3/P7/8/8/8/8/8/4K3 w - - 0 1");
    const Move a8q = makeMove(0x60, 0x70), a8n = makeMove(0x60, 0xA0), kd2 = makeMove(0x04, 0x13);
    struct Case {
        const char* what;
        Move promotion;
        int bestFrom;           // the promotion is the best move from this depth on
        int firstDepthWithout;  // 0: never
    };
    const Case cases[] = {
        {"queen promotion", a8q, 3, 4},
        {"knight promotion", a8n, 3, 4},
        {"queen promotion at depth 5", a8q, 5, 6},
        {"queen promotion at depth 6", a8q, 6, 0},
        {"king move", a8q, 99, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rec = Record();
        // One step per iteration: J is 50 after the first and grows (an analysis goes on).
        scripted({{c.promotion, 400}, {kd2, 500}}, 30000);
        ep.maxDepth = 8;
        ops.setTimeControls(tmInfinite, 60, 0, 0, 0);
        thinking = 2;
        std::vector<int> without;
        script.during = [&](const RootCall& call, Position&) {
            if (probeBoard.load() == nullptr) without.push_back(call.depth);
            if (call.depth >= c.bestFrom) script.moves[0].score = 600;
        };
        run();
        EXPECT_EQ(iterationDepths(), (std::vector<int>{3, 4, 5, 6, 7, 8}));
        if (c.firstDepthWithout) {
            ASSERT_FALSE(without.empty());
            EXPECT_EQ(without.front(), c.firstDepthWithout);
        } else {
            EXPECT_TRUE(without.empty());
        }
        expectEnded();
    }
}

// --- The alarm ---

// These run with the interface's own alarm adapter, which keeps the serial numbers, and its own
// main-line adapter, which lets a held time-out act.
class AlarmTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        EngineInit(&callbacks, &ops);  // the adapters again
        newCurMove = nullptr;
        script.reports = true;
    }
};

TEST_F(AlarmTest, TimeoutOfAnEndedSearchIsIgnored) {
    scripted({{e2e4, 20}});
    ops.setTimeControls(tmClock, 60, 0, 0, 0);
    run();
    ASSERT_EQ(rec.timeouts, (std::vector<long>{10000000, 0}));
    // The alarm, or a ponderhit re-arm, fires after the search.
    ops.engineTimeout();
    ops.engineStopPondering();
    EXPECT_EQ(moveCancelled.load(), 0);
    EXPECT_EQ(rec.timeouts.size(), 2u);  // nothing armed again

    // A ponder search arms nothing; an old alarm arriving during it is not its own.
    rec = Record();
    script.calls.clear();
    ops.engineStart();
    thinking = 2;
    ep.maxDepth = 6;
    ops.setTimeControls(tmInfinite, 60, 0, 0, 0);
    script.during = [&](const RootCall&, Position&) { ops.engineTimeout(); };
    run();
    EXPECT_EQ(moveCancelled.load(), 0);
    EXPECT_EQ(iterationDepths(), (std::vector<int>{3, 6}));
    EXPECT_EQ(rec.timeouts, std::vector<long>{0});
}

TEST_F(AlarmTest, TimeoutOfTheRunningSearchActs) {
    struct Case {
        const char* what;
        bool iterationDone;
        bool ponderhit;
        std::vector<long> timeouts;
        bool cancels;
    };
    // Clock of 60 s: soft 10 s, hard 24 s; the first alarm extends once unless an iteration is
    // complete.
    const Case cases[] = {
        {"before an iteration", false, false, {10000000, -14000000}, false},
        {"after an iteration", true, false, {10000000}, true},
        {"re-armed by a ponderhit", false, true, {10000000, 10000000, -14000000}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rec = Record();
        ops.engineStart();
        scripted({{e2e4, 20}});
        script.reports = true;
        ops.setTimeControls(tmClock, 60, 0, 0, 0);
        std::vector<long> seen;
        bool cancelled = false;
        script.during = [&](const RootCall&, Position&) {
            // The third root search is the second iteration's (the probe is the second).
            if (script.calls.size() != (c.iterationDone ? 3u : 1u)) return;
            if (c.ponderhit) ops.engineStopPondering();
            ops.engineTimeout();
            seen = rec.timeouts;
            cancelled = moveCancelled.load() != 0;
        };
        run();
        EXPECT_EQ(seen, c.timeouts);
        EXPECT_EQ(cancelled, c.cancels);
    }
}

// A time-out that would stop the search before it has a main line waits for the line.
TEST_F(AlarmTest, EarlyTimeoutWaitsForTheFirstMainLine) {
    ops.setTimeControls(tmMoveTime, 0, 0, 0, 0);  // soft = hard = 1 ms
    scripted({{e2e4, 20}});
    script.reports = false;  // the line comes below, after the time-out
    bool heldBefore = false, cancelledBefore = true, cancelledAfter = false;
    script.during = [&](const RootCall& call, Position&) {
        if (script.calls.size() != 1) return;
        ops.engineTimeout();
        heldBefore = timeoutHeld();
        cancelledBefore = moveCancelled.load() != 0;
        // The root move search reports its first best move.
        Move line[3] = {e2e4, noMove, noMove};
        newMainLine(call.depth, 20, line, 0);
        cancelledAfter = moveCancelled.load() != 0;
    };
    run();
    EXPECT_TRUE(heldBefore);
    EXPECT_FALSE(cancelledBefore);
    EXPECT_TRUE(cancelledAfter);
    EXPECT_EQ(script.calls.size(), 1u);
    ASSERT_EQ(rec.lines.size(), 1u);  // the root search's own line; no final report
    EXPECT_EQ(rec.lines[0].line, std::vector<Move>{e2e4});
    EXPECT_EQ(rec.timeouts, (std::vector<long>{1000, 0}));
    EXPECT_FALSE(timeoutHeld());
}

TEST_F(AlarmTest, TimeoutAfterTheFirstMainLineActsAtOnce) {
    ops.setTimeControls(tmMoveTime, 1000, 0, 0, 0);
    scripted({{e2e4, 20}});
    script.reports = false;
    bool cancelled = false;
    script.during = [&](const RootCall& call, Position&) {
        if (script.calls.size() != 1) return;
        Move line[2] = {e2e4, noMove};
        newMainLine(call.depth, 20, line, 0);
        ops.engineTimeout();
        cancelled = moveCancelled.load() != 0;
    };
    run();
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(timeoutHeld());
}

// A ponderhit that meets the start of a ponder search: whether it comes before the driver's arm
// or after, the search ends up armed once with its own limits.
TEST_F(AlarmTest, PonderhitDuringTheStartArmsTheSearchOnce) {
    for (const bool ponderhitFirst : {true, false}) {
        SCOPED_TRACE(ponderhitFirst ? "ponderhit, then the arm" : "the arm, then ponderhit");
        rec = Record();
        searchAlarmBegins();
        maximumTime.store(10000000);
        absoluteTime.store(24000000);
        thinking.store(2);
        if (ponderhitFirst) {
            // The limits are not set yet when the ponderhit looks; the arm must not skip them.
            maximumTime.store(0);
            ops.engineStopPondering();
            maximumTime.store(10000000);
            armSearchAlarm();
        } else {
            armSearchAlarm();
            ops.engineStopPondering();
        }
        EXPECT_EQ(rec.timeouts, std::vector<long>{10000000});
        EXPECT_EQ(thinking.load(), 1);
        searchAlarmEnds();
    }
}

// A ponderhit makes a ponder search obey its clock. A clock with no time left (0 whole seconds)
// arms no alarm, and the iteration that runs may not end for long (the root score dropped, so it
// may not stop there): the ponderhit ends the search as a time-out would, at once when it has a
// main line, else at its first. It used to leave the search running to the end of the iteration,
// long after the clock had run out. A clock with time re-arms the alarm; a fixed depth, which has
// no clock, searches on to its depth.
TEST_F(AlarmTest, APonderhitWithNoTimeLeftEndsTheSearchAsATimeOutWould) {
    struct Case {
        const char* what;
        TimeMode mode;
        long arg;
        size_t atCall;  // the root search during which the ponderhit comes
        bool lineBefore;
        bool cancelsAtOnce;
        bool held;  // until the first main line
        std::vector<long> timeouts;
    };
    const Case cases[] = {
        {"no time left, the score dropped", tmClock, 0, 3, true, true, false, {}},  // depth 4
        {"no time left, before the first line", tmClock, 0, 1, false, false, true, {}},
        {"a clock of 60 s", tmClock, 60, 3, true, false, false, {10000000}},
        {"a fixed depth", tmDepth, 5, 1, true, false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rec = Record();
        ops.engineStart();
        scripted({{e2e4, 20}, {d2d4, 10}});
        script.reports = false;
        ep.maxDepth = 8;
        thinking = 2;
        ops.setTimeControls(c.mode, c.arg, 0, 0, 0);
        bool cancelled = false, held = false, cancelledByTheLine = false;
        int depthAtPonderhit = 0;
        std::vector<long> timeouts;
        script.during = [&](const RootCall& call, Position&) {
            if (!call.excluded.empty()) return;
            Move line[2] = {e2e4, noMove};
            if (script.calls.size() != c.atCall) {
                newMainLine(call.depth, 20, line, 0);
                return;
            }
            depthAtPonderhit = call.depth;
            if (c.lineBefore) newMainLine(call.depth, 20, line, 0);
            canStop = 0;  // as the root move search leaves it when the score drops
            ops.engineStopPondering();
            cancelled = moveCancelled.load() != 0;
            held = timeoutHeld();
            timeouts = rec.timeouts;
            if (!c.lineBefore) {
                newMainLine(call.depth, 20, line, 0);
                cancelledByTheLine = moveCancelled.load() != 0;
            }
        };
        run();
        EXPECT_EQ(cancelled, c.cancelsAtOnce);
        EXPECT_EQ(held, c.held);
        EXPECT_EQ(cancelledByTheLine, c.held);
        EXPECT_EQ(timeouts, c.timeouts);
        EXPECT_EQ(thinking.load(), 1);
        // A search stopped ends in the iteration of the ponderhit, without a final report.
        if (c.cancelsAtOnce || c.held) {
            EXPECT_EQ(iterationDepths().back(), depthAtPonderhit);
        }
        if (c.mode == tmDepth) {
            EXPECT_EQ(iterationDepths(), std::vector<int>{5});
        }
        ASSERT_FALSE(rec.timeouts.empty());
        EXPECT_EQ(rec.timeouts.back(), 0);  // disarmed at the end
        EXPECT_FALSE(timeoutHeld());
    }
}

// The compute operation runs the search and returns at its end unless it ponders.
TEST_F(AlarmTest, ComputeRunsTheDriver) {
    scripted({{e2e4, 20}});
    ops.setTimeControls(tmDepth, 7, 0, 0, 0);
    savedProbe = probeBoard.load();
    ops.engineCompute(1, 0);
    EXPECT_EQ(thinking.load(), 0);
    EXPECT_EQ(iterationDepths(), std::vector<int>{7});
    ASSERT_EQ(rec.lines.size(), 2u);  // the root search's, then the final report
    EXPECT_EQ(rec.lines[1].line, std::vector<Move>{e2e4});
    EXPECT_EQ(rec.lines[1].depth, 7);
    ASSERT_FALSE(rec.nodes.empty());
    EXPECT_EQ(rec.timeouts, std::vector<long>{0});
    EXPECT_EQ(whiteBlack, white);
}

// --- Whole searches ---

// The real root search, watched: each call is recorded after it returns, and `after` may act on
// what it found.
struct WatchedRoot {
    struct Call {
        int depth;
        std::vector<Move> excluded;
        Move first;
        int legal;
    };
    std::vector<Call> calls;
    std::function<void()> after;
} watched;

int watchedSearch(Position& root, int depth, int beta, int alpha, Move* killers, Move* pv,
                  const Move* excluded) {
    const int score = searchRoot(root, depth, beta, alpha, killers, pv, excluded);
    watched.calls.push_back({depth, exclusionList(excluded), pv[0], root.nLegal});
    if (watched.after) watched.after();
    return score;
}

// These need the search itself; while it is a link stub (a search that finds no move even at
// depth 2) they skip.
class WholeSearchTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        ops.setTimeControls(tmDepth, 2, 0, 0, 0);
        run();
        if (rec.lines.empty() || rec.lines.back().line.empty())
            GTEST_SKIP() << "the search finds no move: it is still a link stub";
        rec = Record();
        watched = WatchedRoot();
        rootSearch = watchedSearch;
    }

    std::vector<int> depths() const {
        std::vector<int> v;
        for (const WatchedRoot::Call& c : watched.calls)
            if (c.excluded.empty()) v.push_back(c.depth);
        return v;
    }
};

TEST_F(WholeSearchTest, FixedDepthSearchesOneIteration) {
    ops.setTimeControls(tmDepth, 5, 0, 0, 0);
    run();
    EXPECT_EQ(depths(), std::vector<int>{5});
    ASSERT_FALSE(rec.lines.empty());
    EXPECT_EQ(rec.lines.back().depth, 5);
    EXPECT_FALSE(rec.lines.back().line.empty());
    EXPECT_GT(orgContext.nodes, 0u);
    expectEnded();
}

TEST_F(WholeSearchTest, SingleLegalMoveEndsWithTheFirstIterationDeeperThanSix) {
    setup("k7/8/8/8/8/8/1r6/K7 w - - 0 1");  // only Kxb2
    ops.setTimeControls(tmClock, 600, 0, 0, 0);
    run();
    const std::vector<int> d = depths();
    ASSERT_FALSE(d.empty());
    EXPECT_GT(d.back(), 6);
    for (size_t i = 0; i + 1 < d.size(); ++i) EXPECT_LE(d[i], 6);
    ASSERT_FALSE(rec.lines.empty());
    EXPECT_EQ(rec.lines.back().depth, d.back());  // the final report
    EXPECT_EQ(rec.lines.back().line.front(), makeMove(0x00, 0x11));
    expectEnded();
}

TEST_F(WholeSearchTest, NoLegalMoveEndsAfterOneIterationWithoutALine) {
    setup("7k/5Q2/6K1/8/8/8/8/8 b - - 0 1");
    ops.setTimeControls(tmClock, 60, 0, 0, 0);
    run(0);
    EXPECT_EQ(depths(), std::vector<int>{3});
    EXPECT_TRUE(rec.lines.empty());
    expectEnded();
}

TEST_F(WholeSearchTest, SeveralPrincipalVariationsHaveDistinctFirstMoves) {
    struct Case {
        const char* what;
        const char* fen;
        int nBest;
        size_t lines;
    };
    const Case cases[] = {
        {"three of twenty", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 3, 3},
        {"three asked, two legal", "k7/8/8/8/8/8/8/K6r w - - 0 1", 3, 2},
        {"one legal", "k7/8/8/8/8/8/1r6/K7 w - - 0 1", 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rec = Record();
        watched = WatchedRoot();
        setup(c.fen);
        ops.setTimeControls(tmDepth, 4, 0, 0, 0);
        run(c.nBest);
        // Line 0 comes with the root search's own reports, then one report per further line, in
        // index order; each index's last report holds its line.
        std::vector<Move> firsts;
        for (const LineCall& l : rec.lines) {
            ASSERT_FALSE(l.line.empty());
            ASSERT_GE(l.pvIndex, static_cast<int>(firsts.size()) - 1) << "out of order";
            if (l.pvIndex == static_cast<int>(firsts.size())) firsts.push_back(noMove);
            ASSERT_LT(l.pvIndex, static_cast<int>(firsts.size()));
            firsts[l.pvIndex] = l.line.front();
        }
        EXPECT_EQ(firsts.size(), c.lines);
        for (size_t i = 0; i < firsts.size(); ++i)
            for (size_t k = 0; k < i; ++k) EXPECT_NE(firsts[i], firsts[k]);
        EXPECT_EQ(rec.lines.back().pvIndex, static_cast<int>(c.lines) - 1);
        expectEnded();
    }
}

TEST_F(WholeSearchTest, CancelAfterTheRootSearchGivesNoFinalReport) {
    ops.setTimeControls(tmClock, 60, 0, 0, 0);
    size_t reportsAtCancel = 0;
    watched.after = [&] {
        if (watched.calls.size() != 1) return;
        ops.engineAbort();
        reportsAtCancel = rec.lines.size();
    };
    run();
    EXPECT_EQ(watched.calls.size(), 1u);
    EXPECT_GT(reportsAtCancel, 0u);                // the root search reported its best moves
    EXPECT_EQ(rec.lines.size(), reportsAtCancel);  // and nothing came after the stop
    expectEnded();
}

// --- The recapture rule ---

TEST_F(DriverTest, RecaptureIsAMoveToTheSquareOfTheLastCapture) {
    struct Case {
        const char* what;
        const char* fen;
        Move last;  // noMove: none played
        Move best;
        bool recapture;
    };
    const Case cases[] = {
        {"takes back", "3qk3/8/8/3p4/4P3/8/8/3QK3 w - - 0 1", makeMove(0x34, 0x43),
         makeMove(0x73, 0x43), true},
        {"elsewhere", "3qk3/8/8/3p4/4P3/8/8/3QK3 w - - 0 1", makeMove(0x34, 0x43),
         makeMove(0x73, 0x53), false},
        {"the last move took nothing", "3qk3/8/8/3p4/4P3/8/8/3QK3 w - - 0 1", makeMove(0x34, 0x44),
         makeMove(0x73, 0x44), false},
        {"no move played", "3qk3/8/8/3p4/4P3/8/8/3QK3 b - - 0 1", noMove, makeMove(0x73, 0x34),
         false},
        // En passant: the pawn taken stood on d5, not on d6 where the capture landed.
        {"en passant, the victim's square", "4k3/8/8/3pP3/8/8/8/3QK3 w - d6 0 1",
         makeMove(0x44, 0x53), makeMove(0x74, 0x43), true},
        {"en passant, the capture's square", "4k3/8/8/3pP3/8/8/8/3QK3 w - d6 0 1",
         makeMove(0x44, 0x53), makeMove(0x74, 0x53), false},
        // Promotions that take back: the code stands for the square.
        {"under-promotion takes back", "rN2k3/P7/8/8/8/8/8/4K3 b - - 0 1", makeMove(0x70, 0x71),
         makeMove(0x60, 0xA1), true},
        {"promotion takes back", "rN2k3/P7/8/8/8/8/8/4K3 b - - 0 1", makeMove(0x70, 0x71),
         makeMove(0x60, 0x71), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setup(c.fen);
        if (!isEmptyMove(c.last)) play(c.last);
        EXPECT_EQ(isRecapture(orgPosition, c.best), c.recapture);
    }
}

}  // namespace
}  // namespace qv
