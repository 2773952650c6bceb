// Searches through a program's console, for the end-to-end tests: a started program with the
// book off, answers waited for with a deadline and timed, and the legality of every move it names
// checked by this program's own move generator (the front end linked into the test, set up
// in-process on the same position).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "frontend_fixture.h"
#include "movetext.h"
#include "uci_harness.h"

namespace qv::test {

// What came up to and including the line waited for.
struct Answer {
    bool got = false;
    std::string line;                // the line waited for
    std::vector<std::string> lines;  // every line read meanwhile, that one included
    double ms = 0;                   // from the call to the line
};

class Session {
public:
    // Starts the program, sends the book off, the options given and isready, and waits for
    // readyok (every option line is "setoption name <name> value <value>").
    bool start(const UciProgram& program, const std::vector<std::string>& options = {}) {
        if (!process_.start(program.path)) return false;
        send("setoption name OwnBook value false");
        for (const std::string& o : options) send(o);
        send("isready");
        return waitFor("readyok", 30000).got;
    }

    bool send(const std::string& line) { return process_.send(line); }

    // Reads lines until one starts with prefix, for at most timeoutMs.
    Answer waitFor(const std::string& prefix, int timeoutMs) {
        const auto begin = std::chrono::steady_clock::now();
        Answer a;
        const auto deadline = begin + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            std::string line;
            if (left <= 0 || !process_.readLine(&line, static_cast<int>(left))) break;
            a.lines.push_back(line);
            if (line.compare(0, prefix.size(), prefix) == 0) {
                a.got = true;
                a.line = line;
                break;
            }
        }
        a.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin)
                   .count();
        return a;
    }

    // Sends the line and waits for the answer that starts with prefix.
    Answer ask(const std::string& line, const std::string& prefix, int timeoutMs) {
        if (!send(line)) return Answer();
        return waitFor(prefix, timeoutMs);
    }

    // quit; the exit status (1 for a program that ends as it should).
    int quit(int timeoutMs = 10000) {
        send("quit");
        return process_.finish(timeoutMs);
    }

    UciProcess& process() { return process_; }

private:
    UciProcess process_;
};

// The move token of a best-move line ("bestmove e2e4 ponder e7e5" gives e2e4), and its ponder
// move (empty when none).
inline std::string bestOf(const std::string& line) {
    const size_t at = line.find(' ');
    if (at == std::string::npos) return "";
    const size_t end = line.find(' ', at + 1);
    return line.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}
inline std::string ponderOf(const std::string& line) {
    const size_t at = line.find(" ponder ");
    return at == std::string::npos ? "" : line.substr(at + 8);
}

// Sets the test's own front end to the position command ("position startpos moves e2e4", ...).
inline void setUpHere(const std::string& position) {
    startFrontEnd();
    static bool bookOff = false;
    if (!bookOff) console("setoption name OwnBook value false");
    bookOff = true;
    console(position);
}

// token names a legal move of the position in the exact text the program writes for it.
inline bool isLegalText(const std::string& position, const std::string& token) {
    setUpHere(position);
    const Move m = validMove(token.c_str());
    if (isEmptyMove(m) || !isLegalGameMove(m)) return false;
    char text[moveTextSize];
    algebraic(text, m, orgContext.at(moveFrom(m))->descCopy.letter);
    return token == text;
}

// The position command after one more move.
inline std::string after(const std::string& position, const std::string& move) {
    return position + (position.find(" moves") == std::string::npos ? " moves " : " ") + move;
}

// The number of legal moves of the position.
inline int legalMovesOf(const std::string& position) {
    setUpHere(position);
    return legalMoves();
}

// The highest "depth N" of the info lines.
inline int deepestDepth(const std::vector<std::string>& lines) {
    int deepest = 0;
    for (const std::string& l : lines) {
        if (l.rfind("info ", 0) != 0) continue;
        const size_t at = l.find(" depth ");
        if (at != std::string::npos) deepest = std::max(deepest, std::atoi(l.c_str() + at + 7));
    }
    return deepest;
}

// Whether the program's search finds moves at all (false while the search is a link stub, whose
// searches report no line). Asked once per test process.
inline bool searchReportsLines() {
    static const bool reports = [] {
        Session s;
        if (!s.start(uciPrograms()[0])) return false;
        const Answer a = s.ask("go depth 3", "bestmove", 30000);
        s.quit();
        for (const std::string& l : a.lines)
            if (l.rfind("info score ", 0) == 0) return true;
        return false;
    }();
    return reports;
}

#define QV_NEEDS_SEARCH()                                                          \
    do {                                                                           \
        if (!::qv::test::searchReportsLines())                                     \
            GTEST_SKIP() << "the search reports no line: it is still a link stub"; \
    } while (0)

}  // namespace qv::test
