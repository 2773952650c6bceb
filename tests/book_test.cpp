#include "book.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fcntl.h>
#include <future>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "book_bytes.h"
#include "perftlib.h"

namespace qv {
namespace {

constexpr uint64_t kStartKey = 0x8A728BF864136298ull;
constexpr uint64_t kAfterE4Key = 0xFF696497ECA23587ull;

// --- Bytes as the files hold them ---

using test::bookBytes;
using test::Bytes;
using test::learnBytes;
using test::sortByteWise;
using Rec = test::BookRecord;
using Lrn = test::LearnRecord;

// A move from its squares alone, legal or not: from | to << 8 on the 0x88 board.
Move rawMove(const char* t) {
    const int from = (t[0] - 'a') + 16 * (t[1] - '1');
    const int to = (t[2] - 'a') + 16 * (t[3] - '1');
    return makeMove(from, to);
}

// --- The game position ---

// Sets the game up from fen (null: the start position) and plays the moves, each legal.
::testing::AssertionResult setGame(const char* fen, std::vector<const char*> moves = {}) {
    if (!perftSetUp(fen ? fen : "startpos"))
        return ::testing::AssertionFailure() << "set-up refused: " << (fen ? fen : "startpos");
    for (const char* t : moves) {
        Position root;
        perftRoot(root);
        const Move m = parseMoveText(root, t);
        if (m == noMove) return ::testing::AssertionFailure() << "no legal move " << t;
        engineMakeMove(0, m, 0);
    }
    return ::testing::AssertionSuccess();
}

// p becomes the game position under another key: the board decides legality, the key the book
// lookup.
void withKey(Position& p, uint64_t key) {
    p.copyState(orgPosition);
    p.hashKey = key;
}

// A seed after which the generator's next value is `draw`.
unsigned seedFor(int draw) {
    static std::map<int, unsigned> found;
    if (auto it = found.find(draw); it != found.end()) return it->second;
    for (unsigned s = 1; s != 0; ++s) {
        qv::srand(s);
        if (qv::rand() == draw) return found[draw] = s;
    }
    ADD_FAILURE() << "no seed gives " << draw;
    return 0;
}

class BookTest : public ::testing::Test {
protected:
    std::filesystem::path dir;

    void SetUp() override {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "quenvar-book-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr) << std::strerror(errno);
        dir = tmpl;
        perftInitEngine();
        reset();
    }
    void TearDown() override {
        reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    static void reset() {
        if (opLib.file != nullptr) std::fclose(opLib.file);
        opLib.file = nullptr;
        opLib.nRecords = 0;
        learningOn = 0;
        lrnFileName[0] = '\0';
        initToLearn(toLearn);
        toLearn.engineMoves = 0;
        toLearn.result = 0;
    }

    std::string path(const char* name) const { return (dir / name).string(); }

    static void writeFile(const std::string& p, const Bytes& b) {
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        ASSERT_TRUE(f.good()) << p;
    }
    static Bytes readFile(const std::string& p) {
        std::ifstream f(p, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

    // Writes a book and opens it.
    std::string openBook(const std::vector<Rec>& recs, int learning = 0, const Bytes& tail = {}) {
        const std::string p = path("book.bin");
        Bytes b = bookBytes(recs);
        b.insert(b.end(), tail.begin(), tail.end());
        writeFile(p, b);
        opLib.initOpenLib(p.c_str(), learning);
        EXPECT_NE(opLib.file, nullptr) << p;
        return p;
    }

    // The book's move for position after the generator is set to give `draw` next.
    static Move lookUp(Position& p, int draw, int selectivity = 0) {
        qv::srand(seedFor(draw));
        return opLib.findOpeningMove(p, 0, selectivity);
    }

    // The lookup of a book with learning on, which must end within seconds whatever the learning
    // file is; a lookup that hangs ends the test process, since its thread cannot be taken back.
    static Move lookUpWithin(Position& p, int draw, std::string* output) {
        ::testing::internal::CaptureStdout();
        std::future<Move> m = std::async(std::launch::async, [&] { return lookUp(p, draw); });
        if (m.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            std::fprintf(stderr, "the book lookup did not end within 5 s\n");
            std::_Exit(1);
        }
        *output = ::testing::internal::GetCapturedStdout();
        return m.get();
    }
};

// The keys of the book format are the engine's own: the start position and the position after
// 1.e4 (whose en-passant square no black pawn can use), by the incremental key and by the rule.
TEST_F(BookTest, BookKeysAreTheEnginesPositionKeys) {
    ASSERT_TRUE(setGame(nullptr));
    EXPECT_EQ(orgPosition.hashKey, kStartKey);
    EXPECT_EQ(computeKey(orgPosition), kStartKey);
    ASSERT_TRUE(setGame(nullptr, {"e2e4"}));
    EXPECT_EQ(orgPosition.hashKey, kAfterE4Key);
    EXPECT_EQ(computeKey(orgPosition), kAfterE4Key);
    // The moves of the hand-built book are the engine's move values.
    ASSERT_TRUE(setGame(nullptr));
    Position root;
    perftRoot(root);
    EXPECT_EQ(parseMoveText(root, "e2e4"), Move{0x3414});
    EXPECT_EQ(parseMoveText(root, "d2d4"), Move{0x3313});
    EXPECT_EQ(rawMove("e2e4"), Move{0x3414});
}

TEST_F(BookTest, KeyOrderIsByteWiseLowByteFirst) {
    struct Case {
        uint64_t a, b;
        int sign;
    };
    const Case cases[] = {
        {0x0100, 0x0001, -1},  // stored 00 01 ... before 01 00 ...
        {0x0001, 0x0100, 1},
        {0x0100, 0x0100, 0},
        {kAfterE4Key, kStartKey, -1},       // 87 ... before 98 ..., against numeric order
        {0xFF00000000000000ull, 0x01, -1},  // the top byte decides last
        {0x00000000000000FFull, 0xFE00000000000000ull, 1},
    };
    for (const Case& c : cases) {
        const int got = compareBookKeys(c.a, c.b);
        EXPECT_EQ((got > 0) - (got < 0), c.sign) << std::hex << c.a << " " << c.b;
    }
}

// Every key of a byte-sorted book is found, none that is absent; the keys are drawn so that the
// file's order differs from the numeric one many times.
TEST_F(BookTest, EveryKeyOfAByteSortedBookIsFound) {
    ASSERT_TRUE(setGame(nullptr));
    std::mt19937_64 gen(20240613);
    std::vector<Rec> recs = {{0x0100, rawMove("e2e4"), 1000}, {0x0001, rawMove("e2e4"), 1000}};
    for (int i = 0; i < 300; ++i) recs.push_back({gen() | 1, rawMove("e2e4"), 1000});
    sortByteWise(recs);
    int inversions = 0;
    for (size_t i = 1; i < recs.size(); ++i) inversions += recs[i - 1].key > recs[i].key;
    ASSERT_GT(inversions, 50);
    openBook(recs);
    ASSERT_EQ(opLib.nRecords, static_cast<int64_t>(recs.size()));
    Position p;
    for (const Rec& r : recs) {
        withKey(p, r.key);
        EXPECT_EQ(lookUp(p, 0), rawMove("e2e4")) << std::hex << r.key;
    }
    for (int i = 0; i < 300; ++i) {
        withKey(p, gen() & ~1ull);  // even: none of the book's odd keys
        EXPECT_EQ(lookUp(p, 0), noMove);
    }
}

// The book of three records: the start position with e2e4 (1000) and d2d4 (stored 40000, so 0),
// the position after 1.e4 with e7e5. In the file the 1.e4 record comes first; a numeric search
// would not find it.
TEST_F(BookTest, ThreeRecordBookWithLearning) {
    std::vector<Rec> recs = {{kStartKey, 0x3414, 1000},
                             {kStartKey, 0x3313, 40000},
                             {kAfterE4Key, rawMove("e7e5"), 1000}};
    sortByteWise(recs);
    ASSERT_EQ(recs[0].key, kAfterE4Key);
    const std::string book = openBook(recs);
    EXPECT_EQ(opLib.nRecords, 3);

    ASSERT_TRUE(setGame(nullptr));
    for (int draw : {0, 1, 500, 999, 32767}) EXPECT_EQ(lookUp(orgPosition, draw), 0x3414);
    ASSERT_TRUE(setGame(nullptr, {"e2e4"}));
    EXPECT_EQ(lookUp(orgPosition, 0), rawMove("e7e5"));

    // A learning file with a +1 record for d2d4 at the start position: learning on plays it.
    writeFile(book + ".lrn", learnBytes({{kStartKey, 0x3313, 1}}));
    opLib.initOpenLib(book.c_str(), 1);
    EXPECT_STREQ(lrnFileName, (book + ".lrn").c_str());
    ASSERT_TRUE(setGame(nullptr));
    EXPECT_EQ(lookUp(orgPosition, 0), 0x3313);
    // Learning off: the book alone again.
    opLib.initOpenLib(book.c_str(), 0);
    EXPECT_EQ(learningOn, 0);
    EXPECT_EQ(lookUp(orgPosition, 0), 0x3414);
}

// The worked numbers of the book's choice, each through a real lookup with the generator set to
// a known draw. `draws` is how many values the lookup takes from the generator.
TEST_F(BookTest, WeightsSelectivityAndLearningPickAsWorkedOut) {
    struct Book {
        const char* move;
        uint16_t weight;
    };
    struct Learn {
        const char* move;
        int16_t result;
    };
    struct Case {
        const char* name;
        bool blackToMove;  // the position after 1.e4, else the start position
        std::vector<Book> book;
        std::vector<Learn> learn;
        int selectivity;
        int draw;
        const char* expect;  // null: no move
        int draws;
    };
    const std::vector<Case> cases = {
        // Books are listed in file order. Of three records the search finds the middle one
        // first, so the candidates below come as 500, 300, 100.
        // 500/300/100 at 15: total 900, threshold min(135, 500) drops the 100; total 800.
        {"sel15 850", false, {{"d2d4", 300}, {"e2e4", 500}, {"g1f3", 100}}, {}, 15, 850, "e2e4", 1},
        {"sel15 600", false, {{"d2d4", 300}, {"e2e4", 500}, {"g1f3", 100}}, {}, 15, 600, "d2d4", 1},
        {"sel15 499", false, {{"d2d4", 300}, {"e2e4", 500}, {"g1f3", 100}}, {}, 15, 499, "e2e4", 1},
        {"sel15 500", false, {{"d2d4", 300}, {"e2e4", 500}, {"g1f3", 100}}, {}, 15, 500, "d2d4", 1},
        {"sel15 799", false, {{"d2d4", 300}, {"e2e4", 500}, {"g1f3", 100}}, {}, 15, 799, "d2d4", 1},
        // Without selectivity the 100 stays: 850 of 900 falls on it.
        {"sel0 850", false, {{"d2d4", 300}, {"e2e4", 500}, {"g1f3", 100}}, {}, 0, 850, "g1f3", 1},
        // A weight equal to the threshold stays: 300 of 1000 at 30; the 200 goes.
        {"sel30 equal",
         false,
         {{"d2d4", 300}, {"e2e4", 500}, {"g1f3", 200}},
         {},
         30,
         799,
         "d2d4",
         1},
        // A threshold above the largest weight is cut to it: only the 500 is left.
        {"sel100", false, {{"d2d4", 300}, {"e2e4", 500}, {"g1f3", 100}}, {}, 100, 799, "e2e4", 1},
        // Stored 1500 counts as 1000: 1000 of 1500 falls on the second.
        {"1500 999", false, {{"e2e4", 1500}, {"d2d4", 500}}, {}, 0, 999, "e2e4", 1},
        {"1500 1000", false, {{"e2e4", 1500}, {"d2d4", 500}}, {}, 0, 1000, "d2d4", 1},
        // Stored 40000 is negative as 16 bits, so 0.
        {"40000", false, {{"e2e4", 40000}, {"d2d4", 500}}, {}, 0, 0, "d2d4", 1},
        {"all zero", false, {{"e2e4", 40000}, {"d2d4", 0}}, {}, 0, 0, nullptr, 0},
        // A +1 record, white to move (t = 150): its move is played at once, whatever the draw.
        {"+1 last", false, {{"e2e4", 500}, {"d2d4", 500}}, {{"e2e4", 1}}, 0, 999, "e2e4", 0},
        // ... and, not last, 500 becomes 575 and the other 350; a later 0 record for a third
        // move (t = -50) gives each of them 50: 625 and 400.
        {"+1 then 0 at 624",
         false,
         {{"e2e4", 500}, {"d2d4", 500}},
         {{"e2e4", 1}, {"a2a3", 0}},
         0,
         624,
         "e2e4",
         1},
        {"+1 then 0 at 625",
         false,
         {{"e2e4", 500}, {"d2d4", 500}},
         {{"e2e4", 1}, {"a2a3", 0}},
         0,
         625,
         "d2d4",
         1},
        // Black to move, -1 (t = -150): 500 becomes 425, the other 650.
        {"black -1 at 424",
         true,
         {{"e7e5", 500}, {"d7d5", 500}},
         {{"e7e5", -1}},
         0,
         424,
         "e7e5",
         1},
        {"black -1 at 425",
         true,
         {{"e7e5", 500}, {"d7d5", 500}},
         {{"e7e5", -1}},
         0,
         425,
         "d7d5",
         1},
        // A single candidate and a record for another move: no redistribution, no division.
        {"single", false, {{"e2e4", 500}}, {{"d2d4", -1}}, 0, 0, "e2e4", 1},
        // A +1 record for a legal move the book lacks is played.
        {"+1 outside book", false, {{"e2e4", 500}}, {{"g1f3", 1}}, 0, 0, "g1f3", 0},
        // A +1 record for a move that is not legal here is not played; it still takes 150/1
        // from each of the two candidates: 350 and 350.
        {"+1 illegal at 349",
         false,
         {{"e2e4", 500}, {"d2d4", 500}},
         {{"e2e5", 1}},
         0,
         349,
         "e2e4",
         1},
        {"+1 illegal at 350",
         false,
         {{"e2e4", 500}, {"d2d4", 500}},
         {{"e2e5", 1}},
         0,
         350,
         "d2d4",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        ASSERT_TRUE(c.blackToMove ? setGame(nullptr, {"e2e4"}) : setGame(nullptr));
        const uint64_t key = orgPosition.hashKey;
        std::vector<Rec> recs;
        for (const Book& b : c.book) recs.push_back({key, rawMove(b.move), b.weight});
        std::vector<Lrn> lrns;
        for (const Learn& l : c.learn) lrns.push_back({key, rawMove(l.move), l.result});
        // Records of another position around them change nothing.
        lrns.insert(lrns.begin(), {key ^ 1, rawMove("e2e4"), 1});
        const std::string book = openBook(recs, 1);
        writeFile(book + ".lrn", learnBytes(lrns));

        const unsigned seed = seedFor(c.draw);
        qv::srand(seed);
        for (int i = 0; i < c.draws; ++i) qv::rand();
        const int expectNext = qv::rand();
        qv::srand(seed);
        EXPECT_EQ(opLib.findOpeningMove(orgPosition, 0, c.selectivity),
                  c.expect ? rawMove(c.expect) : noMove);
        // The lookup left the generator where `draws` draws leave it.
        EXPECT_EQ(qv::rand(), expectNext);
    }
}

// The candidates of a run of equal keys: the record found, then backward, then forward. With five
// records of one key the search lands on the third.
TEST_F(BookTest, CandidatesComeFoundThenBackwardThenForward) {
    ASSERT_TRUE(setGame(nullptr));
    const char* moves[] = {"e2e4", "d2d4", "g1f3", "c2c4", "b1c3"};
    std::vector<Rec> recs;
    for (const char* m : moves) recs.push_back({kStartKey, rawMove(m), 100});
    openBook(recs);
    const char* order[] = {"g1f3", "d2d4", "e2e4", "c2c4", "b1c3"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(lookUp(orgPosition, 100 * i + 99), rawMove(order[i]));
}

// Wherever the run of a key lies in a book (first record, last, alone, between other keys), its
// candidates are exactly its records: every draw lands on one of them, and each is reached.
TEST_F(BookTest, RunOfAKeyIsFoundWholeWhereverItLies) {
    ASSERT_TRUE(setGame(nullptr));
    const char* runMoves[] = {"e2e4", "d2d4", "g1f3", "c2c4", "b1c3"};
    const char* otherMoves[] = {"a2a3", "a2a4", "b2b3", "b2b4", "c2c3", "d2d3", "e2e3", "f2f3",
                                "f2f4", "g2g3", "g2g4", "h2h3", "h2h4", "g1h3", "b1a3"};
    for (int before = 0; before <= 5; ++before) {
        for (int length = 1; length <= 5; ++length) {
            for (int after = 0; after <= 5; ++after) {
                SCOPED_TRACE(testing::Message() << before << "+" << length << "+" << after);
                std::vector<Rec> recs;
                int k = 0;
                // Byte 0 below, equal to or above the start key's 0x98.
                for (int i = 0; i < before; ++i)
                    recs.push_back(
                        {(kStartKey & ~0xFFull) | (0x10 + i), rawMove(otherMoves[k++]), 100});
                for (int i = 0; i < length; ++i)
                    recs.push_back({kStartKey, rawMove(runMoves[i]), 100});
                for (int i = 0; i < after; ++i)
                    recs.push_back(
                        {(kStartKey & ~0xFFull) | (0xF0 + i), rawMove(otherMoves[k++]), 100});
                reset();
                openBook(recs);
                std::vector<Move> seen;
                for (int i = 0; i < length; ++i) {
                    seen.push_back(lookUp(orgPosition, 100 * i + 50));
                }
                std::vector<Move> want;
                for (int i = 0; i < length; ++i) want.push_back(rawMove(runMoves[i]));
                std::sort(seen.begin(), seen.end());
                std::sort(want.begin(), want.end());
                EXPECT_EQ(seen, want);
                // A draw past the run's total wraps round into it.
                EXPECT_NE(lookUp(orgPosition, 100 * length), noMove);
            }
        }
    }
}

// Of more than 104 records of one key only 104 are read. Of 110, the search lands on the 55th and
// takes 54 before it and 49 after it, so records 105 to 110 are never candidates.
TEST_F(BookTest, AKeyWithMoreThan104RecordsStopsThere) {
    ASSERT_TRUE(setGame(nullptr));
    std::vector<Rec> recs(110, {kStartKey, rawMove("a2a3"), 0});
    recs[0].move = rawMove("e2e4");
    recs[0].weight = 1000;
    for (int i = 104; i < 110; ++i) recs[i] = {kStartKey, rawMove("h2h4"), 1000};
    openBook(recs);
    for (int draw : {0, 999, 1000, 5000, 32767}) EXPECT_EQ(lookUp(orgPosition, draw), 0x3414);
}

// A total above the generator's range: the running sum does not wrap, so the top draws still
// land on a candidate. With 104 records of 1000 the search lands on the 52nd; the 33rd
// candidate, record 20, takes the draws 32000 to 32767.
TEST_F(BookTest, TotalAboveTheDrawRangeDoesNotWrap) {
    ASSERT_TRUE(setGame(nullptr));
    std::vector<Rec> recs(104, {kStartKey, rawMove("e2e4"), 1000});
    recs[19].move = rawMove("b1c3");
    openBook(recs);
    EXPECT_EQ(lookUp(orgPosition, 31999), rawMove("e2e4"));
    EXPECT_EQ(lookUp(orgPosition, 32000), rawMove("b1c3"));
    EXPECT_EQ(lookUp(orgPosition, 32767), rawMove("b1c3"));
}

// Opening a book seeds the generator from the clock in seconds and drops one draw.
TEST_F(BookTest, OpeningABookSeedsTheGeneratorFromTheClock) {
    const std::string p = path("book.bin");
    writeFile(p, bookBytes({{kStartKey, 0x3414, 1000}}));
    const time_t before = std::time(nullptr);
    opLib.initOpenLib(p.c_str(), 0);
    const int next = qv::rand();
    const time_t after = std::time(nullptr);
    bool matched = false;
    for (time_t t = before; t <= after && !matched; ++t) {
        qv::srand(static_cast<unsigned>(t));
        qv::rand();
        matched = qv::rand() == next;
    }
    EXPECT_TRUE(matched);
}

// A move that is not legal in the position is never played: not a move of the side to move, no
// move at all, a pinned piece's move, a king stepping into check, squares off the board. Such a
// record counts as absent, and with no legal record left there is no book move.
TEST_F(BookTest, IllegalBookMovesCountAsAbsent) {
    struct Case {
        const char* name;
        const char* fen;  // null: the start position
        std::vector<Move> illegal;
        Move legal;  // noMove: none
    };
    const Move offBoard = makeMove(0x08, 0x18);
    const std::vector<Case> cases = {
        {"not movable",
         nullptr,
         {rawMove("e2e5"), rawMove("e1e2"), rawMove("b1b3")},
         rawMove("g1f3")},
        {"other side", nullptr, {rawMove("e7e5"), rawMove("g8f6")}, rawMove("d2d4")},
        {"no move", nullptr, {noMove, Move{0xFFFF}, Move{0}, offBoard}, rawMove("e2e4")},
        {"only illegal", nullptr, {rawMove("e2e5"), rawMove("e7e5"), noMove}, noMove},
        // The bishop on e2 is pinned by the rook on e8; the bishop on c5 covers f2.
        {"pinned",
         "4r1k1/8/8/2b5/8/8/4B3/4K3 w - - 0 1",
         {rawMove("e2d3"), rawMove("e1f2")},
         rawMove("e1d1")},
        // In check from the rook: only moves that meet it.
        {"check",
         "4r1k1/8/8/8/8/8/3P4/4K3 w - - 0 1",
         {rawMove("d2d3"), rawMove("e1e2")},
         rawMove("e1f1")},
        // Long castling passes d1, which the rook on d8 attacks; short castling is free.
        {"castling", "3rk3/8/8/8/8/8/8/R3K2R w KQ - 0 1", {rawMove("e1c1")}, rawMove("e1g1")},
        // Under-promotion to a knight on a8 is White's code 0xA0 with the file. Black's knight
        // code, a knight promotion on d8 and a sideways step are no moves of this pawn.
        {"promotion",
         "1n6/P7/8/8/8/8/k7/4K3 w - - 0 1",
         {Move{0xD060}, Move{0xA360}, rawMove("a7b7")},
         Move{0xA060}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        ASSERT_TRUE(setGame(c.fen));
        const uint64_t key = orgPosition.hashKey;
        std::vector<Rec> recs;
        for (Move m : c.illegal) recs.push_back({key, m, 1000});
        if (c.legal != noMove) recs.insert(recs.begin() + recs.size() / 2, {key, c.legal, 1});
        openBook(recs);
        for (int draw : {0, 1, 999, 1000, 4321, 32767})
            EXPECT_EQ(lookUp(orgPosition, draw), c.legal);
    }
}

// A book that is missing, a directory, empty or shorter than a record: no book moves, and the
// reason is left in errno for the caller's report. A failed open closes the book open before and
// keeps the learning switch and name.
TEST_F(BookTest, BookThatCannotBeUsed) {
    ASSERT_TRUE(setGame(nullptr));
    const std::string good = openBook({{kStartKey, 0x3414, 1000}}, 1);
    ASSERT_EQ(lookUp(orgPosition, 0), 0x3414);

    errno = 0;
    opLib.initOpenLib(path("missing.bin").c_str(), 0);
    EXPECT_EQ(opLib.file, nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(learningOn, 1);
    EXPECT_STREQ(lrnFileName, (good + ".lrn").c_str());
    EXPECT_EQ(lookUp(orgPosition, 0), noMove);

    errno = 0;
    opLib.initOpenLib(dir.c_str(), 1);
    EXPECT_EQ(opLib.file, nullptr);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(lookUp(orgPosition, 0), noMove);

    for (size_t size : {0, 1, 11}) {
        const Bytes whole = bookBytes({{kStartKey, 0x3414, 1000}});
        writeFile(path("short.bin"), Bytes(whole.begin(), whole.begin() + size));
        opLib.initOpenLib(path("short.bin").c_str(), 0);
        ASSERT_NE(opLib.file, nullptr);
        EXPECT_EQ(opLib.nRecords, 0);
        EXPECT_EQ(lookUp(orgPosition, 0), noMove);
    }
}

// A size that is not a multiple of 12 counts the whole records only: a partial record after a run
// of the key is not read, though its first bytes hold the key and a move.
TEST_F(BookTest, TruncatedBookReadsWholeRecordsOnly) {
    ASSERT_TRUE(setGame(nullptr));
    const Bytes partial = bookBytes({{kStartKey, 0x3313, 1000}});
    for (size_t cut : {8, 10, 11}) {
        SCOPED_TRACE(cut);
        reset();
        openBook({{0x10, rawMove("a2a3"), 1000}, {kStartKey, 0x3414, 1}}, 0,
                 Bytes(partial.begin(), partial.begin() + cut));
        EXPECT_EQ(opLib.nRecords, 2);
        for (int draw : {0, 1, 999, 32767}) EXPECT_EQ(lookUp(orgPosition, draw), 0x3414);
    }
}

// A book changed while it is open: records appended after the open are not counted, and reads
// past an end that moved back fail and are taken as the end.
TEST_F(BookTest, BookChangedWhileOpenIsReadWithinItsRecords) {
    ASSERT_TRUE(setGame(nullptr));
    std::vector<Rec> recs;
    for (int i = 0; i < 8; ++i) recs.push_back({0x10 + static_cast<uint64_t>(i), 0x3414, 1000});
    recs.push_back({kStartKey, 0x3414, 1000});
    recs.push_back({kStartKey, 0x3313, 1000});
    const std::string p = openBook(recs);
    {
        std::ofstream grow(p, std::ios::binary | std::ios::app);
        const Bytes more = bookBytes({{kStartKey, rawMove("g1f3"), 1000}});
        grow.write(reinterpret_cast<const char*>(more.data()), 12);
    }
    for (int draw : {0, 999, 1000, 1999, 2000, 2999})
        EXPECT_NE(lookUp(orgPosition, draw), rawMove("g1f3"));
    ASSERT_EQ(truncate(p.c_str(), 9 * bookRecordSize + 5), 0);
    // Record 9 of the key is still whole; record 10 is gone.
    for (int draw : {0, 999, 1000, 1999}) EXPECT_EQ(lookUp(orgPosition, draw), 0x3414);
    ASSERT_EQ(truncate(p.c_str(), bookRecordSize + 5), 0);
    EXPECT_EQ(lookUp(orgPosition, 0), noMove);
}

// --- Learning ---

// The learning file is named after the book: its first 192 characters and ".lrn".
TEST_F(BookTest, LearningFileNameIsTheBookPathCut) {
    for (size_t length : {40, 191, 192, 193, 300}) {
        SCOPED_TRACE(length);
        std::string p = dir.string() + "/";
        while (p.size() + 30 < length) p += std::string(20, 'd') + "/";
        std::filesystem::create_directories(p);
        p += std::string(length - p.size(), 'b');
        writeFile(p, {});
        opLib.initOpenLib(p.c_str(), 1);
        ASSERT_NE(opLib.file, nullptr);
        EXPECT_EQ(learningOn, 1);
        EXPECT_EQ(std::string(lrnFileName), p.substr(0, 192) + ".lrn");
        // Learning off leaves the name as it was.
        opLib.initOpenLib(p.c_str(), 0);
        EXPECT_EQ(learningOn, 0);
        EXPECT_EQ(std::string(lrnFileName), p.substr(0, 192) + ".lrn");
    }
}

// Plays the game's moves one by one; at each move listed in `bookAt` the engine (White) plays it
// from the book first. Returns the keys of the book positions.
std::vector<uint64_t> playBookMoves(const std::vector<const char*>& moves, int bookMoves) {
    std::vector<uint64_t> keys;
    EXPECT_TRUE(setGame(nullptr));
    for (size_t i = 0; i < moves.size(); ++i) {
        if (i % 2 == 0 && static_cast<int>(i / 2) < bookMoves) {
            keys.push_back(orgPosition.hashKey);
            learnBookMove(toLearn, orgPosition, rawMove(moves[i]));
        }
        Position root;
        perftRoot(root);
        const Move m = parseMoveText(root, moves[i]);
        EXPECT_NE(m, noMove) << moves[i];
        engineMakeMove(0, m, 0);
    }
    return keys;
}

const std::vector<const char*> kItalian = {"e2e4", "e7e5", "g1f3", "b8c6",
                                           "f1c4", "f8c5", "c2c3", "g8f6"};

// Four book moves, then a search scoring beyond 250 either way: four records with its result are
// appended, byte for byte, and the record is reset. A score of 250 or -250 decides nothing.
TEST_F(BookTest, DecisiveScoreAfterBookMovesAppendsTheirRecords) {
    struct Case {
        int score;
        int16_t result;  // 2: nothing written
    };
    const Case cases[] = {{300, 1},    {251, 1}, {9998, 1}, {-300, -1}, {-251, -1},
                          {-9997, -1}, {250, 2}, {-250, 2}, {0, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.score);
        reset();
        const std::string book = openBook({{kStartKey, 0x3414, 1000}}, 1);
        std::filesystem::remove(book + ".lrn");
        const std::vector<uint64_t> keys = playBookMoves(kItalian, 4);
        ASSERT_EQ(keys.size(), 4u);
        EXPECT_EQ(keys[0], kStartKey);
        EXPECT_EQ(toLearn.side, white);
        EXPECT_EQ(toLearn.count, 4);

        learnAfterSearch(toLearn, c.score);
        if (c.result == 2) {
            EXPECT_FALSE(std::filesystem::exists(book + ".lrn"));
            EXPECT_EQ(toLearn.count, 4);
            EXPECT_EQ(toLearn.engineMoves, 1);
            continue;
        }
        std::vector<Lrn> want;
        for (int i = 0; i < 4; ++i) want.push_back({keys[i], rawMove(kItalian[2 * i]), c.result});
        EXPECT_EQ(readFile(book + ".lrn"), learnBytes(want));
        EXPECT_EQ(toLearn.count, 0);
        EXPECT_EQ(toLearn.side, 0);
        // The first record as the file holds it.
        const Bytes first = {0x98,
                             0x62,
                             0x13,
                             0x64,
                             0xF8,
                             0x8B,
                             0x72,
                             0x8A,
                             0x14,
                             0x34,
                             static_cast<unsigned char>(c.result & 0xFF),
                             static_cast<unsigned char>((c.result >> 8) & 0xFF),
                             0,
                             0,
                             0,
                             0};
        const Bytes file = readFile(book + ".lrn");
        ASSERT_GE(file.size(), first.size());
        EXPECT_EQ(Bytes(file.begin(), file.begin() + 16), first);
        // Nothing more is written for these moves.
        learnAfterSearch(toLearn, c.score);
        learnGameEnd(toLearn);
        EXPECT_EQ(readFile(book + ".lrn").size(), 4u * learnRecordSize);
    }
}

// At a game's end (ucinewgame, quit) a record that saw 40 or more quiet searches since its last
// book move is written as a draw; with fewer it is dropped. Either way it is reset.
TEST_F(BookTest, GameEndWritesADrawAfterFortyQuietSearches) {
    for (int searches : {0, 1, 39, 40, 41, 100}) {
        SCOPED_TRACE(searches);
        reset();
        const std::string book = openBook({{kStartKey, 0x3414, 1000}}, 1);
        std::filesystem::remove(book + ".lrn");
        const std::vector<uint64_t> keys = playBookMoves(kItalian, 2);
        for (int i = 0; i < searches; ++i) learnAfterSearch(toLearn, i % 2 ? 250 : -250);
        learnGameEnd(toLearn);
        EXPECT_EQ(toLearn.count, 0);
        EXPECT_EQ(toLearn.side, 0);
        if (searches < 40) {
            EXPECT_FALSE(std::filesystem::exists(book + ".lrn"));
        } else {
            EXPECT_EQ(readFile(book + ".lrn"),
                      learnBytes({{keys[0], 0x3414, 0}, {keys[1], rawMove("g1f3"), 0}}));
        }
    }
}

// A book move for the other side drops the record kept so far unwritten; a new book move restarts
// the count of quiet searches; a record holds at most 100 moves.
TEST_F(BookTest, LearningRecordKeepsOneSideAndAtMostAHundredMoves) {
    const std::string book = openBook({{kStartKey, 0x3414, 1000}}, 1);
    ASSERT_TRUE(setGame(nullptr));
    learnBookMove(toLearn, orgPosition, 0x3414);
    for (int i = 0; i < 39; ++i) learnAfterSearch(toLearn, 0);
    ASSERT_TRUE(setGame(nullptr, {"e2e4"}));
    learnBookMove(toLearn, orgPosition, rawMove("e7e5"));
    EXPECT_EQ(toLearn.side, black);
    EXPECT_EQ(toLearn.count, 1);
    EXPECT_EQ(toLearn.engineMoves, 0);
    learnAfterSearch(toLearn, -400);  // Black's view: Black stands badly
    EXPECT_EQ(readFile(book + ".lrn"), learnBytes({{kAfterE4Key, rawMove("e7e5"), -1}}));

    std::filesystem::remove(book + ".lrn");
    ASSERT_TRUE(setGame(nullptr));
    for (int i = 0; i < 105; ++i) learnBookMove(toLearn, orgPosition, 0x3414);
    EXPECT_EQ(toLearn.count, maxLearnMoves);
    learnAfterSearch(toLearn, 300);
    EXPECT_EQ(readFile(book + ".lrn").size(), 100u * learnRecordSize);
}

// With learning off nothing is written; a learning file that cannot be opened for appending
// writes nothing and says nothing. Both still reset the record.
TEST_F(BookTest, LearningOffOrUnwritableWritesNothing) {
    const std::string book = openBook({{kStartKey, 0x3414, 1000}}, 1);
    opLib.initOpenLib(book.c_str(), 0);  // the name stays, learning is off
    ASSERT_STREQ(lrnFileName, (book + ".lrn").c_str());
    playBookMoves(kItalian, 1);
    learnAfterSearch(toLearn, 300);
    EXPECT_FALSE(std::filesystem::exists(book + ".lrn"));
    EXPECT_EQ(toLearn.count, 0);

    std::filesystem::create_directory(path("ro"));
    const std::string ro = path("ro") + "/book.bin";
    writeFile(ro, bookBytes({{kStartKey, 0x3414, 1000}}));
    opLib.initOpenLib(ro.c_str(), 1);
    std::filesystem::create_directory(ro + ".lrn");  // a directory cannot be appended to
    playBookMoves(kItalian, 1);
    learnAfterSearch(toLearn, 300);
    EXPECT_EQ(toLearn.count, 0);
    EXPECT_TRUE(std::filesystem::is_directory(ro + ".lrn"));
}

// What the engine learns it plays again: a +1 record written after a game makes the next lookup
// in that position play the learnt move at once, even one the book weighs at 0.
TEST_F(BookTest, WrittenLearningIsReadBack) {
    const std::string book = openBook({{kStartKey, 0x3414, 1000}, {kStartKey, 0x3313, 40000}}, 1);
    ASSERT_TRUE(setGame(nullptr));
    learnBookMove(toLearn, orgPosition, 0x3313);
    learnAfterSearch(toLearn, 500);
    ASSERT_TRUE(setGame(nullptr));
    EXPECT_EQ(lookUp(orgPosition, 0), 0x3313);
    // A later -1 record for it, white to move (t = -250): 0 stays 0, the other gains; the last
    // record is no longer +1, so the book's e2e4 is played.
    learnBookMove(toLearn, orgPosition, 0x3313);
    learnAfterSearch(toLearn, -500);
    EXPECT_EQ(lookUp(orgPosition, 0), 0x3414);
    // A learning file whose last record is cut short: the part is not read.
    Bytes lrn = readFile(book + ".lrn");
    const Bytes plus = learnBytes({{kStartKey, 0x3313, 1}});
    lrn.insert(lrn.end(), plus.begin(), plus.begin() + 15);
    writeFile(book + ".lrn", lrn);
    EXPECT_EQ(lookUp(orgPosition, 0), 0x3414);
}

// --- Learning files that cannot serve ---

// A learning file that is a FIFO, a link to /dev/zero or a directory counts as absent: the book
// answers as without learning, learning is off for it, said once, and nothing is written to it.
// (The FIFO blocked the first lookup for good, the link to /dev/zero made it read for ever.)
TEST_F(BookTest, LearningFileThatIsNoRegularFileCountsAsAbsent) {
    struct Case {
        const char* what;
        void (*make)(const std::string& lrn);
    };
    const Case cases[] = {
        {"FIFO", [](const std::string& lrn) { ASSERT_EQ(mkfifo(lrn.c_str(), 0600), 0); }},
        {"link to /dev/zero",
         [](const std::string& lrn) { std::filesystem::create_symlink("/dev/zero", lrn); }},
        {"directory", [](const std::string& lrn) { std::filesystem::create_directory(lrn); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        const std::string book = openBook({{kStartKey, 0x3414, 1000}}, 1);
        const std::string lrn = book + ".lrn";
        std::filesystem::remove_all(lrn);
        c.make(lrn);
        ASSERT_TRUE(setGame(nullptr));
        std::string out;
        EXPECT_EQ(lookUpWithin(orgPosition, 0, &out), 0x3414);
        EXPECT_EQ(out, "info string Error (learning file is not a regular file, learning off): " +
                           lrn + "\n");
        EXPECT_EQ(learningOn, 0);
        // Said once; the game's book moves are not written to it.
        EXPECT_EQ(lookUpWithin(orgPosition, 0, &out), 0x3414);
        EXPECT_EQ(out, "");
        learnBookMove(toLearn, orgPosition, 0x3414);
        ::testing::internal::CaptureStdout();
        learnAfterSearch(toLearn, 300);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(toLearn.count, 0);
        std::error_code ec;
        EXPECT_FALSE(std::filesystem::is_regular_file(lrn, ec));
        if (std::filesystem::is_directory(lrn)) {
            EXPECT_TRUE(std::filesystem::is_empty(lrn));
        }
        std::filesystem::remove_all(lrn);
    }
}

// Write functions standing in for a disk that fills up: each call writes at most `step` bytes of
// what it is given, and the call that would pass `limit` bytes in all writes up to it and fails
// from then on.
struct ShortDisk {
    static inline size_t limit = 0, step = 0, written = 0;
    static void use(size_t newLimit, size_t newStep) {
        limit = newLimit;
        step = newStep;
        written = 0;
        learnWriter = write;
    }
    static ssize_t write(int fd, const void* bytes, size_t count) {
        const size_t room = limit - written;
        if (room == 0) {
            errno = ENOSPC;
            return -1;
        }
        const ssize_t n = ::write(fd, bytes, std::min({count, step, room}));
        if (n > 0) written += static_cast<size_t>(n);
        return n;
    }
};

// An append that does not write all its records is undone: the file keeps its bytes exactly, and
// learning stops for it, said once. Writes that come in pieces but complete append every record.
TEST_F(BookTest, LearningAppendThatFailsPartWayIsUndone) {
    struct Case {
        size_t limit, step;
        bool whole;  // every record reaches the file
    };
    const Case cases[] = {
        {0, 64, false},  {20, 64, false},  {20, 7, false}, {31, 64, false},
        {1000, 7, true}, {1000, 64, true}, {32, 16, true},
    };
    const Bytes before = learnBytes({{kAfterE4Key, rawMove("e7e5"), 1}, {0x42, 0x3414, -1}});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.limit) + " by " + std::to_string(c.step));
        reset();
        const std::string book = openBook({{kStartKey, 0x3414, 1000}}, 1);
        const std::string lrn = book + ".lrn";
        writeFile(lrn, before);
        const std::vector<uint64_t> keys = playBookMoves(kItalian, 2);
        ShortDisk::use(c.limit, c.step);
        ::testing::internal::CaptureStdout();
        learnAfterSearch(toLearn, 300);
        const std::string out = ::testing::internal::GetCapturedStdout();
        learnWriter = ::write;
        EXPECT_EQ(toLearn.count, 0);
        if (c.whole) {
            Bytes after = before;
            const Bytes added = learnBytes({{keys[0], 0x3414, 1}, {keys[1], rawMove("g1f3"), 1}});
            after.insert(after.end(), added.begin(), added.end());
            EXPECT_EQ(readFile(lrn), after);
            EXPECT_EQ(out, "");
            EXPECT_EQ(learningOn, 1);
            continue;
        }
        EXPECT_EQ(readFile(lrn), before);
        EXPECT_EQ(out,
                  "info string Error (learning file write failed, learning off): " + lrn + "\n");
        EXPECT_EQ(learningOn, 0);
        // Nothing more is tried on that file.
        playBookMoves(kItalian, 1);
        ::testing::internal::CaptureStdout();
        learnAfterSearch(toLearn, 300);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(readFile(lrn), before);
    }
}

// A learning file that ends in part of a record (left by some earlier failure) is read in whole
// records, and the next append first cuts the part off, so its records are read where they lie.
TEST_F(BookTest, LearningFileWithAPartialRecordIsReadAndExtendedInWholeRecords) {
    const std::string book = openBook({{kStartKey, 0x3414, 1000}, {kStartKey, 0x3313, 40000}}, 1);
    const std::string lrn = book + ".lrn";
    const Bytes whole = learnBytes({{0x42, 0x3414, -1}});
    const Bytes plus = learnBytes({{kStartKey, 0x3313, 1}});
    for (size_t part : {1, 5, 15}) {
        SCOPED_TRACE(part);
        Bytes file = whole;
        file.insert(file.end(), plus.begin(), plus.begin() + part);
        writeFile(lrn, file);
        ASSERT_TRUE(setGame(nullptr));
        EXPECT_EQ(lookUp(orgPosition, 0), 0x3414);
        learnBookMove(toLearn, orgPosition, 0x3313);
        learnAfterSearch(toLearn, 500);
        Bytes after = whole;
        after.insert(after.end(), plus.begin(), plus.end());
        EXPECT_EQ(readFile(lrn), after);
        EXPECT_EQ(lookUp(orgPosition, 0), 0x3313);
    }
}

// A book that is a FIFO is no book: the open neither waits for a writer nor keeps it.
TEST_F(BookTest, BookThatIsAFifoIsRefusedAtOnce) {
    const std::string fifo = path("fifo.bin");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::future<int> opened = std::async(std::launch::async, [&] {
        errno = 0;
        opLib.initOpenLib(fifo.c_str(), 1);
        return errno;
    });
    if (opened.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Let the open go on, so the test can end.
        close(open(fifo.c_str(), O_WRONLY));
        FAIL() << "the book open waited for a writer";
    }
    EXPECT_EQ(opened.get(), EINVAL);
    EXPECT_EQ(opLib.file, nullptr);
}

}  // namespace
}  // namespace qv
