// The front end driven in-process: start-up once per test process, then console lines executed
// through the command table with everything they write captured.
//
// The engine thread, once started by a test, lives until the process ends, as in the program.
// CTest runs every test in a process of its own, so each test starts from a fresh program.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "enginethread.h"
#include "uci.h"

namespace qv::test {

inline void startFrontEnd() {
    static bool started = false;
    if (started) return;
    started = true;
    uciStartUp();
}

// Executes one console line as the command loop would; returns what was written meanwhile (the
// engine thread's lines included).
inline std::string console(const std::string& text) {
    std::vector<char> line(text.begin(), text.end());
    line.push_back('\0');
    ::testing::internal::CaptureStdout();
    executeCommand(c_argcmd, line.data());
    return ::testing::internal::GetCapturedStdout();
}

// Waits until the engine thread has finished the command posted last. A post returns as soon as
// the command is handed over, and the engine thread ends every command with some bookkeeping of
// the search state (it reports idle last), which must not cross a test's own settings.
inline void engineSettles() {
    if (!engineThreadRunning()) return;
    s_evars.engineIdle.take();
    s_evars.engineIdle.give();
}

// The captured text split into lines (newlines removed).
inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A move written "e2e4", or "e7e8=N" for an under-promotion (rook, bishop or knight code of the
// to-square's file); an empty text is noMove.
inline Move moveOf(const std::string& text) {
    if (text.size() < 4) return noMove;
    auto square = [](const char* name) { return 16 * (name[1] - '1') + (name[0] - 'a'); };
    const int from = square(text.c_str());
    int to = square(text.c_str() + 2);
    if (text.size() == 6) {
        const int rank = text[5] == 'R' ? 0 : text[5] == 'B' ? 1 : 2;
        to = (to >= 0x70 ? 0x80 + 0x10 * rank : 0xF0 - 0x10 * rank) | (to & 7);
    }
    return makeMove(from, to);
}

// Front-end tests start the program and keep the book out of the way: there is no book file, and
// engine start would report that it cannot be opened.
class FrontEnd : public ::testing::Test {
protected:
    void SetUp() override {
        startFrontEnd();
        EXPECT_EQ(console("setoption name OwnBook value false"), "");
    }
};

}  // namespace qv::test
