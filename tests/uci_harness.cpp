/*
 * Runs a console program as a child process over three pipes and compares what it writes with a
 * script. A UciProcess is started, then fed and read, then finished; sending, reading and
 * finishing all go through pump, which moves data in every direction at once, so neither side
 * stays blocked on a full pipe. Collected lines stay in lines_, with nextLine_ marking the next
 * one to hand out. A descriptor or pid_ of -1 means closed or no child. runUci wraps the whole
 * sequence for a fixed input, and matchesScript turns its result into a test verdict.
 */
#include "uci_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <sstream>

#include "edition.h"

extern char** environ;

namespace qv::test {

namespace {

// Milliseconds on the monotonic clock, so setting the system time does not move a deadline. 12 s
// and 345678901 ns give 12345.
long long nowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string bannerOf(int edition) {
    return std::string(kEditionTexts[edition].name) + " by " + kEditionTexts[edition].author;
}

// Takes the descriptor by reference and sets it to -1, so closing twice is harmless and cannot hit
// a number that has since been reused.
void closeFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

const std::vector<UciProgram>& uciPrograms() {
    // Built on the first call and kept until exit, so references to it stay valid. The position is
    // the edition number and also the test parameter.
    static const std::vector<UciProgram> programs = {
        {QUENVAR_BIN, bannerOf(0)},
        {QUENVAR_TAVREL_BIN, bannerOf(1)},
    };
    return programs;
}

// A child that was not finished is killed and reaped here, so a test that stops early leaves no
// process behind.
UciProcess::~UciProcess() {
    kill();
    closeFd(in_);
    closeFd(out_);
    closeFd(err_);
}

// Returns false with nothing left open if a pipe or the spawn fails. Call it once per object,
// since pid_ and the descriptors are overwritten.
bool UciProcess::start(const char* path) {
    // A child that stops reading must give us EPIPE, not end the test process.
    std::signal(SIGPIPE, SIG_IGN);

    int inPipe[2], outPipe[2], errPipe[2];
    // Close-on-exec keeps the parent's ends out of the child. Otherwise the child would hold a
    // write end of its own input and never see end of file. The copies made by dup2 as 0, 1 and 2
    // do not carry the flag and stay open.
    if (pipe2(inPipe, O_CLOEXEC) != 0) return false;
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        close(inPipe[0]), close(inPipe[1]);
        return false;
    }
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(inPipe[0]), close(inPipe[1]), close(outPipe[0]), close(outPipe[1]);
        return false;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    // The child starts as a user interface would start it: default SIGPIPE (ignored here) and no
    // blocked signals (a test thread may block SIGALRM), so its alarm timer works.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    // The same set serves twice: empty as the signal mask, which is already copied into the
    // attributes, and now with SIGPIPE as the signals to reset.
    sigaddset(&signals, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char* argv[] = {const_cast<char*>(path), nullptr};
    const int rc = posix_spawn(&pid_, path, &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);

    // The parent must give up the child's ends. While it held the write ends of the output pipes,
    // reading them would never reach end of file.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    in_ = inPipe[1];
    out_ = outPipe[0];
    err_ = errPipe[0];
    if (rc != 0) {
        pid_ = -1;
        closeFd(in_);
        closeFd(out_);
        closeFd(err_);
        return false;
    }
    // Only the input is non-blocking: a large write to a full pipe would otherwise stop here while
    // the child waits for its output to be read. Reads need no such flag, as they follow a poll
    // that reported the descriptor.
    fcntl(in_, F_SETFL, fcntl(in_, F_GETFL) | O_NONBLOCK);
    return true;
}

// With wantWrite it runs until the pending input is written, with wantLine until a new line
// arrives or the output closes, with neither until both outputs close. Each mode also collects
// output and errors meanwhile. False means that the deadline passed or poll failed; true can also
// mean that the pipe is gone, so callers check the descriptors.
bool UciProcess::pump(long long deadlineMs, bool wantWrite, bool wantLine) {
    const size_t linesBefore = lines_.size();
    for (;;) {
        if (wantWrite && pendingInput_.empty()) return true;
        if (wantLine && (lines_.size() > linesBefore || out_ < 0)) return true;
        if (out_ < 0 && err_ < 0 && (!wantWrite || in_ < 0))
            return true;                        // nothing more can happen
        if (wantWrite && in_ < 0) return true;  // the input is gone; what was pending is dropped

        pollfd fds[3];
        int n = 0;
        int outAt = -1, errAt = -1, inAt = -1;
        if (out_ >= 0) outAt = n, fds[n++] = {out_, POLLIN, 0};
        if (err_ >= 0) errAt = n, fds[n++] = {err_, POLLIN, 0};
        // Polled for writing only while something is pending. An idle pipe is nearly always
        // writable, and poll would return at once again and again.
        if (in_ >= 0 && !pendingInput_.empty()) inAt = n, fds[n++] = {in_, POLLOUT, 0};

        // Worked out anew each round, so interrupted calls and a slow trickle of output cannot
        // stretch the deadline.
        const long long left = deadlineMs - nowMs();
        if (left <= 0) return false;
        const int ready = poll(fds, n, static_cast<int>(left));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (ready == 0) return false;

        char buffer[4096];
        // Any event leads to a read, including a hang-up, because the end of the output shows up
        // as a read of 0 bytes.
        if (outAt >= 0 && fds[outAt].revents) {
            const ssize_t got = read(out_, buffer, sizeof buffer);
            if (got > 0) {
                partialLine_.append(buffer, static_cast<size_t>(got));
                size_t newline;
                // A read may end in the middle of a line. From "uciok\nread" the line "uciok" is
                // stored and "read" waits for the next chunk.
                while ((newline = partialLine_.find('\n')) != std::string::npos) {
                    lines_.push_back(partialLine_.substr(0, newline));
                    partialLine_.erase(0, newline + 1);
                }
            } else if (got == 0 || errno != EINTR) {
                // Text without a final newline still counts as a line once the output ends.
                if (!partialLine_.empty()) lines_.push_back(partialLine_), partialLine_.clear();
                closeFd(out_);
            }
        }
        if (errAt >= 0 && fds[errAt].revents) {
            const ssize_t got = read(err_, buffer, sizeof buffer);
            if (got > 0)
                errors_.append(buffer, static_cast<size_t>(got));
            else if (got == 0 || errno != EINTR)
                closeFd(err_);
        }
        if (inAt >= 0 && fds[inAt].revents) {
            // The pipe may take only part of the data; what it accepted is removed and the rest
            // waits for the next round.
            const ssize_t put = ::write(in_, pendingInput_.data(), pendingInput_.size());
            if (put > 0)
                pendingInput_.erase(0, static_cast<size_t>(put));
            else if (put < 0 && errno != EAGAIN && errno != EINTR) {
                // The child no longer reads. The emptied buffer makes pump return true, which is
                // why write() also looks at in_.
                pendingInput_.clear();
                closeFd(in_);
            }
        }
    }
}

bool UciProcess::send(std::string_view text, int timeoutMs) {
    std::string line(text);
    line.push_back('\n');
    return write(line, timeoutMs);
}

// True means the pipe took all bytes, not that the child has read them. After a timeout the unsent
// rest stays pending and a later pump goes on with it.
bool UciProcess::write(std::string_view bytes, int timeoutMs) {
    if (in_ < 0) return false;
    pendingInput_.append(bytes);
    if (!pump(nowMs() + timeoutMs, true, false)) {
        timedOut_ = true;
        return false;
    }
    return pendingInput_.empty() && in_ >= 0;
}

void UciProcess::closeInput() {
    pendingInput_.clear();
    closeFd(in_);
}

bool UciProcess::signal(int sig) {
    // The check on pid_ matters: kill with -1 would signal all processes this user may signal.
    return pid_ >= 0 && ::kill(pid_, sig) == 0;
}

bool UciProcess::readLine(std::string* line, int timeoutMs) {
    const long long deadline = nowMs() + timeoutMs;
    // Lines already collected are handed out first, even after the output has closed. A timeout
    // here returns false without setting timedOut_.
    while (nextLine_ >= lines_.size()) {
        if (out_ < 0) return false;
        if (!pump(deadline, false, true)) return false;
    }
    if (line) *line = lines_[nextLine_];
    ++nextLine_;
    return true;
}

// Lines that do not match are consumed, and one deadline covers the whole search.
bool UciProcess::waitForLine(std::string_view prefix, int timeoutMs, std::string* line) {
    const long long deadline = nowMs() + timeoutMs;
    std::string got;
    for (;;) {
        const long long left = deadline - nowMs();
        if (left <= 0 || !readLine(&got, static_cast<int>(left))) return false;
        if (got.compare(0, prefix.size(), prefix) == 0) {
            if (line) *line = got;
            return true;
        }
    }
}

// The order matters: send what is pending, close the input so the child sees its end, drain both
// outputs, then wait. Waiting first could hang on a child blocked by a full pipe. One deadline
// covers all the steps.
int UciProcess::finish(int timeoutMs) {
    const long long deadline = nowMs() + timeoutMs;
    if (!pendingInput_.empty() && !pump(deadline, true, false)) timedOut_ = true;
    closeInput();
    if (!timedOut_ && !pump(deadline, false, false)) timedOut_ = true;
    if (pid_ < 0) return exitStatus_;
    // The output is closed; the child should be ending. Poll for it until the deadline.
    while (!timedOut_) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // A child ended by a signal has no exit code and is reported as killedStatus.
            exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : killedStatus;
            pid_ = -1;
            return exitStatus_;
        }
        if (done < 0 && errno != EINTR) break;
        if (nowMs() >= deadline) {
            timedOut_ = true;
            break;
        }
        const timespec pause = {0, 5000000};
        nanosleep(&pause, nullptr);
    }
    kill();
    return killedStatus;
}

// Does nothing once the child has been reaped, so a recorded exit status survives. Otherwise it
// blocks until the child is collected, which SIGKILL makes short, and retries when a signal
// interrupts the wait.
void UciProcess::kill() {
    if (pid_ < 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    exitStatus_ = killedStatus;
}

UciRun runUci(const char* path, const std::vector<std::string>& input, int timeoutMs) {
    UciRun run;
    UciProcess child;
    if (!child.start(path)) return run;
    const long long deadline = nowMs() + timeoutMs;
    for (const std::string& line : input) {
        const long long left = deadline - nowMs();
        // Leaving the loop early still goes on to finish(), so the output written before the
        // failure is reported.
        if (left <= 0 || !child.send(line, static_cast<int>(left))) break;
    }
    const long long left = deadline - nowMs();
    run.exitStatus = child.finish(left > 0 ? static_cast<int>(left) : 1);
    run.timedOut = child.timedOut();
    run.lines = child.lines();
    run.errors = child.errors();
    return run;
}

std::string visible(std::string_view text) {
    std::string out;
    // unsigned char keeps bytes from 0x80 up positive; as negative values they would pass the <
    // 0x20 test and print as long hex numbers. A byte 0x1B becomes \x1B.
    for (unsigned char c : text) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else
            out += static_cast<char>(c);
    }
    return out;
}

::testing::AssertionResult matchesScript(const UciRun& run, const UciProgram& program,
                                         const UciScript& script) {
    // Scripts leave out the banner, so it is put in front here and a missing banner shows up as a
    // difference.
    std::vector<std::string> expected;
    expected.push_back(program.banner);
    expected.insert(expected.end(), script.expected.begin(), script.expected.end());

    std::ostringstream why;
    if (run.timedOut) why << "  the program did not end in time and was killed\n";
    if (run.exitStatus != script.exitStatus)
        why << "  exit status " << run.exitStatus << ", expected " << script.exitStatus << "\n";
    if (!run.errors.empty()) why << "  standard error: " << visible(run.errors) << "\n";
    if (run.lines != expected) {
        why << "  output differs:\n";
        // Goes to the longer of the two lists, so missing and surplus lines are both shown, with
        // "(none)" on the other side.
        const size_t n = std::max(run.lines.size(), expected.size());
        for (size_t i = 0; i < n; ++i) {
            const bool have = i < run.lines.size(), want = i < expected.size();
            if (have && want && run.lines[i] == expected[i]) continue;
            why << "   line " << i << ":\n";
            why << "     got:      " << (have ? visible(run.lines[i]) : "(none)") << "\n";
            why << "     expected: " << (want ? visible(expected[i]) : "(none)") << "\n";
        }
    }
    // Each failed check has written to the report, so an empty one means success, and several
    // problems appear together.
    const std::string problems = why.str();
    if (problems.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "script \"" << script.name << "\" on " << program.path << ":\n"
           << problems;
}

}  // namespace qv::test
