// End-to-end harness: runs a built program as a child process with its standard input, output and
// error on pipes, the way a chess user interface drives it.
//
// Every wait has a deadline; a child that overruns it is killed, so a test never hangs. Two ways
// to use it:
// - a script: runUci writes every input line, closes the input, collects all output until the
//   child ends, and returns the lines and the exit status; matchesScript compares the run with a
//   UciScript (the table row of a test);
// - a conversation: UciProcess with send, readLine and waitForLine for tests that must react to
//   the output (wait for "bestmove", then send the next command).
//
// The programs under test: QUENVAR_BIN and QUENVAR_TAVREL_BIN (set by the build), listed in
// uciPrograms with the identification line each writes at start-up.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace qv::test {

struct UciProgram {
    const char* path;
    std::string banner;  // the identification line written at start-up
};

// quenvar and quenvar-tavrel.
const std::vector<UciProgram>& uciPrograms();

// Exit status of a child killed after its deadline or ended by a signal.
inline constexpr int killedStatus = -1;

struct UciRun {
    std::vector<std::string> lines;  // standard output, split at newlines (newlines removed)
    std::string errors;              // standard error, as written
    int exitStatus = killedStatus;
    bool timedOut = false;
};

class UciProcess {
public:
    UciProcess() = default;
    UciProcess(const UciProcess&) = delete;
    UciProcess& operator=(const UciProcess&) = delete;
    ~UciProcess();  // kills a child still running

    // Starts the program; false when it cannot be started.
    bool start(const char* path);
    // Writes text and a newline; false when the child no longer reads or the deadline passed.
    bool send(std::string_view text, int timeoutMs = 5000);
    // Writes the bytes as they are (a line without its newline, say).
    bool write(std::string_view bytes, int timeoutMs = 5000);
    // Closes the child's standard input: end of input for the program.
    void closeInput();
    // Sends the signal to the running child; false when there is none.
    bool signal(int sig);
    // Next output line; false at end of output or when none arrives within the time.
    bool readLine(std::string* line, int timeoutMs = 5000);
    // Reads lines until one starts with prefix (kept in *line when given); every line read is in
    // lines(). False at end of output or after the time.
    bool waitForLine(std::string_view prefix, int timeoutMs = 5000, std::string* line = nullptr);
    // Reads the remaining output, closes the input and waits for the child to end; kills it after
    // the time. Returns the exit status, or killedStatus.
    int finish(int timeoutMs = 10000);

    // Every output line read so far, in order.
    const std::vector<std::string>& lines() const { return lines_; }
    const std::string& errors() const { return errors_; }
    bool timedOut() const { return timedOut_; }

private:
    // Moves data between the pipes until the input is written (when wantWrite), a line is
    // complete (when wantLine), the output ends, or the deadline passes. Returns false on the
    // deadline.
    bool pump(long long deadlineMs, bool wantWrite, bool wantLine);
    void kill();

    pid_t pid_ = -1;
    int in_ = -1;   // child's standard input (we write)
    int out_ = -1;  // child's standard output (we read)
    int err_ = -1;  // child's standard error (we read)
    std::string pendingInput_;
    std::string partialLine_;
    std::vector<std::string> lines_;
    size_t nextLine_ = 0;  // first line of lines_ not yet returned by readLine
    std::string errors_;
    bool timedOut_ = false;
    int exitStatus_ = killedStatus;
};

// Runs the program on the input lines (each written with a newline) and collects everything.
UciRun runUci(const char* path, const std::vector<std::string>& input, int timeoutMs = 10000);

// One scripted conversation: input lines and the exact output expected after the banner.
struct UciScript {
    const char* name;
    std::vector<std::string> input;
    std::vector<std::string> expected;
    int exitStatus = 1;
};

// The run wrote the banner, then exactly the expected lines, to standard output, nothing to
// standard error, and ended with the script's exit status.
::testing::AssertionResult matchesScript(const UciRun& run, const UciProgram& program,
                                         const UciScript& script);

// Printable form of a line: control characters shown as \r, \t, \xNN.
std::string visible(std::string_view text);

}  // namespace qv::test
