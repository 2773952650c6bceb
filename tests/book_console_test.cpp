// The opening book and learning through the consoles of both programs: a book of three records
// and learning files written here byte by byte, the book answer with its depth-0 report (held
// for ponderhit under go ponder), and the learning records the programs append after their
// searches, compared byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "book_bytes.h"
#include "uci_session.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::Answer;
using test::Bytes;
using test::Session;

constexpr uint64_t kStartKey = 0x8A728BF864136298ull;
constexpr uint64_t kAfterE4Key = 0xFF696497ECA23587ull;
constexpr uint16_t kE2E4 = 0x3414, kD2D4 = 0x3313, kE7E5 = 0x4464;

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// The three records: e2e4 (weight 1000) and d2d4 (stored 40000, which counts as 0) at the start
// position, e7e5 after 1.e4; sorted by the key bytes as stored, so the 1.e4 record comes first.
Bytes threeRecordBook() {
    std::vector<test::BookRecord> recs = {
        {kStartKey, kE2E4, 1000}, {kStartKey, kD2D4, 40000}, {kAfterE4Key, kE7E5, 1000}};
    test::sortByteWise(recs);
    return test::bookBytes(recs);
}

const std::string kBookReport =
    "info score cp 0 depth 0 nodes 0 nps 0 tbhits 0 time 0 hashfull 0 pv  ";

class BookConsole : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("quenvar-book-" + std::to_string(getpid()) + "-" + std::to_string(GetParam()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        book = (dir / "three.bin").string();
        writeFile(book, threeRecordBook());
    }
    void TearDown() override { fs::remove_all(dir); }

    const test::UciProgram& program() const { return test::uciPrograms()[GetParam()]; }

    // A program with the book on, set before the engine starts.
    void start(Session& s, const std::vector<std::string>& more = {}) {
        test::UciProcess& p = s.process();
        ASSERT_TRUE(p.start(program().path));
        p.send("setoption name Book_file value " + book);
        for (const std::string& o : more) p.send(o);
        ASSERT_TRUE(s.ask("isready", "readyok", 30000).got);
    }

    // The lines of one book answer to go: its depth-0 report, then its best move.
    static std::vector<std::string> bookAnswer(const std::string& move) {
        return {kBookReport + move, "bestmove " + move};
    }

    fs::path dir;
    std::string book;
};

TEST_P(BookConsole, ThreeRecordBookAnswersAndLearns) {
    Session s;
    start(s);
    // From the start position with a clock: the book's move and its depth-0 report.
    s.send("position startpos");
    Answer a = s.ask("go wtime 60000 btime 60000", "bestmove", 10000);
    EXPECT_EQ(a.lines, bookAnswer("e2e4"));
    // After 1.e4 the record that the byte-wise order put first.
    s.send("position startpos moves e2e4");
    a = s.ask("go wtime 60000 btime 60000", "bestmove", 10000);
    EXPECT_EQ(a.lines, bookAnswer("e7e5"));
    // A position the book does not hold is searched.
    s.send("position startpos moves d2d4");
    a = s.ask("go depth 2", "bestmove", 30000);
    EXPECT_NE(a.lines.front().rfind(kBookReport, 0), 0u) << a.lines.front();
    EXPECT_TRUE(test::isLegalText("position startpos moves d2d4", test::bestOf(a.line)));
    EXPECT_EQ(s.quit(), 1);

    // A learning file with a +1 record for d2d4 at the start position: d2d4 is played; with
    // learning off, the book alone again.
    writeFile(book + ".lrn", test::learnBytes({{kStartKey, kD2D4, 1}}));
    Session learned;
    start(learned);
    learned.send("position startpos");
    a = learned.ask("go wtime 60000 btime 60000", "bestmove", 10000);
    EXPECT_EQ(a.lines, bookAnswer("d2d4"));
    learned.send("setoption name Book_learning value false");
    a = learned.ask("go wtime 60000 btime 60000", "bestmove", 10000);
    EXPECT_EQ(a.lines, bookAnswer("e2e4"));
    EXPECT_EQ(learned.quit(), 1);
}

// An analysis never asks the book: it searches until stop.
TEST_P(BookConsole, AnalysisDoesNotAskTheBook) {
    QV_NEEDS_SEARCH();
    Session s;
    start(s);
    s.send("position startpos");
    s.send("go infinite");
    const Answer early = s.waitFor("bestmove", 500);
    EXPECT_FALSE(early.got);
    const Answer a = s.ask("stop", "bestmove", 5000);
    ASSERT_TRUE(a.got);
    std::vector<std::string> lines = early.lines;
    lines.insert(lines.end(), a.lines.begin(), a.lines.end());
    for (const std::string& l : lines) EXPECT_NE(l.rfind(kBookReport, 0), 0u) << l;
    EXPECT_GT(test::deepestDepth(lines), 0);
    EXPECT_EQ(s.quit(), 1);
}

// Under go ponder the book's answer waits for ponderhit or stop.
TEST_P(BookConsole, BookAnswerToPonderWaitsForPonderhitOrStop) {
    Session s;
    start(s);
    for (const char* command : {"ponderhit", "stop"}) {
        SCOPED_TRACE(command);
        s.send("position startpos");
        s.send("go ponder wtime 60000 btime 60000");
        const Answer held = s.waitFor("bestmove", 1000);
        EXPECT_FALSE(held.got);
        const Answer a = s.ask(command, "bestmove", 2000);
        EXPECT_EQ(a.line, "bestmove e2e4");
        EXPECT_LE(a.ms, 500);
        std::vector<std::string> lines = held.lines;
        lines.insert(lines.end(), a.lines.begin(), a.lines.end());
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), kBookReport + "e2e4");
    }
    EXPECT_EQ(s.quit(), 1);
}

// The learning file after searches: the book move's record with the result of the first decisive
// search after it; at the end of a game a draw after 40 quiet searches, nothing after 39.
TEST_P(BookConsole, LearningRecordsAfterSearches) {
    const std::string lrn = book + ".lrn";
    struct Case {
        int quietSearches;
        const char* end;  // the command that ends the game
        Bytes expected;
    };
    const Case cases[] = {
        {39, "ucinewgame", {}},
        {40, "ucinewgame", test::learnBytes({{kStartKey, kE2E4, 0}})},
        {40, "quit", test::learnBytes({{kStartKey, kE2E4, 0}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.quietSearches) + " then " + c.end);
        fs::remove(lrn);
        Session s;
        start(s);
        s.send("position startpos");
        EXPECT_EQ(s.ask("go wtime 60000 btime 60000", "bestmove", 10000).line, "bestmove e2e4");
        // Quiet: a level position out of the book, one ply deep.
        s.send("position startpos moves g1f3 g8f6");
        for (int i = 0; i < c.quietSearches; ++i)
            ASSERT_TRUE(s.ask("go depth 1", "bestmove", 10000).got) << i;
        if (std::string(c.end) == "quit") {
            EXPECT_EQ(s.quit(), 1);
        } else {
            s.send(c.end);
            EXPECT_TRUE(s.ask("isready", "readyok", 10000).got);
            EXPECT_EQ(s.quit(), 1);
        }
        EXPECT_EQ(readFile(lrn), c.expected);
    }
}

TEST_P(BookConsole, DecisiveSearchWritesTheBookMovesResult) {
    QV_NEEDS_SEARCH();
    const std::string lrn = book + ".lrn";
    struct Case {
        const char* position;  // after the book move, a search from the engine's side
        int16_t result;
    };
    const Case cases[] = {
        {"position fen 4k3/8/8/8/8/8/PPPPPPPP/RNBQKBNR w KQ - 0 1", 1},
        {"position fen rnbqkbnr/pppppppp/8/8/8/8/8/4K3 w kq - 0 1", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        fs::remove(lrn);
        Session s;
        start(s);
        s.send("position startpos");
        EXPECT_EQ(s.ask("go wtime 60000 btime 60000", "bestmove", 10000).line, "bestmove e2e4");
        s.send(c.position);
        ASSERT_TRUE(s.ask("go depth 3", "bestmove", 30000).got);
        EXPECT_EQ(s.quit(), 1);
        EXPECT_EQ(readFile(lrn), test::learnBytes({{kStartKey, kE2E4, c.result}}));
    }
}

// A learning file that is a FIFO, a link to /dev/zero or a directory: the book answers at once
// as it would without learning, one info string says learning is off for that file, and stop and
// isready are answered. (The FIFO held the first book answer for good; the link to /dev/zero
// kept the engine reading, deaf to stop and isready.)
TEST_P(BookConsole, LearningFileThatIsNoRegularFileCountsAsAbsent) {
    const std::string lrn = book + ".lrn";
    const std::string said =
        "info string Error (learning file is not a regular file, learning off): " + lrn;
    for (const char* what : {"FIFO", "link to /dev/zero", "directory"}) {
        SCOPED_TRACE(what);
        fs::remove_all(lrn);
        const std::string w = what;
        if (w == "FIFO") {
            ASSERT_EQ(mkfifo(lrn.c_str(), 0600), 0);
        } else if (w == "directory") {
            fs::create_directory(lrn);
        } else {
            fs::create_symlink("/dev/zero", lrn);
        }
        Session s;
        start(s);
        s.send("position startpos");
        Answer a = s.ask("go wtime 60000 btime 60000", "bestmove", 5000);
        ASSERT_TRUE(a.got);
        std::vector<std::string> expected = {said};
        const std::vector<std::string> answer = bookAnswer("e2e4");
        expected.insert(expected.end(), answer.begin(), answer.end());
        EXPECT_EQ(a.lines, expected);
        // Said once.
        a = s.ask("go wtime 60000 btime 60000", "bestmove", 5000);
        EXPECT_EQ(a.lines, answer);
        s.send("stop");
        EXPECT_TRUE(s.ask("isready", "readyok", 5000).got);
        EXPECT_EQ(s.quit(), 1);
        std::error_code ec;
        EXPECT_FALSE(fs::is_regular_file(lrn, ec));
    }
    fs::remove_all(lrn);
}

INSTANTIATE_TEST_SUITE_P(Programs, BookConsole, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == 0 ? "quenvar" : "tavrel");
                         });

}  // namespace
}  // namespace qv
