// The soak test: the two programs play a few dozen short games against each other through their
// consoles, as a match runner drives them: a fast clock with an increment, some games with
// pondering (ponderhit when the expected move comes, stop and a new search when not), some with
// several threads. Every best move is checked for legality by this program's own move generator
// (the front end linked into the test), every answer must come before its side's clock runs
// out, and every wait has a deadline, so a stuck game ends and fails the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "uci_session.h"

namespace qv {
namespace {

using test::Answer;
using test::Session;

// Two plies each: every opening is played once with each program as White.
const char* const kOpenings[] = {
    "e2e4 e7e5", "d2d4 d7d5", "c2c4 e7e5", "g1f3 d7d5", "e2e4 c7c5", "d2d4 g8f6",
    "e2e4 e7e6", "e2e4 c7c6", "b1c3 d7d5", "f2f4 d7d5", "e2e4 d7d5", "g2g3 e7e5",
};
constexpr int kGames = 2 * static_cast<int>(std::size(kOpenings));
constexpr int kParallelGames = 4;
constexpr int kMaxPlies = 160;  // a longer game is called a draw
constexpr double kClockMs = 3000;
constexpr double kIncrementMs = 100;
// A search may answer this much after the clock it was given has run out before the game is
// given up as stuck (the clock check itself fails at once).
constexpr int kGraceMs = 3000;

// The front end of this process is one game position: the legality checks take turns.
std::mutex oracleLock;

bool legalText(const std::string& position, const std::string& move) {
    std::lock_guard<std::mutex> lock(oracleLock);
    return test::isLegalText(position, move);
}

int legalMovesOf(const std::string& position) {
    std::lock_guard<std::mutex> lock(oracleLock);
    return test::legalMovesOf(position);
}

struct Game {
    int number;
    int white;    // the program playing White: 0 quenvar, 1 quenvar-tavrel
    bool ponder;  // both programs ponder
    int threads;
    std::string opening;
};

struct Outcome {
    std::vector<std::string> faults;
    int plies = 0;
    int moves = 0;
    int ponderhits = 0;
    int ponderMisses = 0;
    double worstShare = 0;  // the largest share of the clock one answer took
    std::string end;
};

struct Player {
    Session session;
    double clock = kClockMs;
    bool pondering = false;
    std::string expected;  // the move pondered on
    std::string ponderPosition;
};

class GameRunner {
public:
    GameRunner(const Game& g, Outcome& o) : game_(g), out_(o) {}

    void play() {
        const std::vector<std::string> options = {
            "setoption name Ponder value " + std::string(game_.ponder ? "true" : "false"),
            "setoption name Threads value " + std::to_string(game_.threads),
            "setoption name Hash value 16",
        };
        for (int side = 0; side < 2; ++side) {
            const test::UciProgram& program =
                test::uciPrograms()[side == 0 ? game_.white : 1 - game_.white];
            if (!player_[side].session.start(program, options)) {
                fault("no start");
                return;
            }
            player_[side].session.send("ucinewgame");
        }
        std::istringstream opening(game_.opening);
        for (std::string m; opening >> m;) moves_.push_back(m);

        for (out_.plies = static_cast<int>(moves_.size()); out_.plies < kMaxPlies; ++out_.plies) {
            const std::string position = positionText();
            if (legalMovesOf(position) == 0) {
                out_.end = "no legal move";
                break;
            }
            if (!move(out_.plies % 2, position)) break;
        }
        if (out_.end.empty()) out_.end = "move limit";
        for (Player& p : player_) {
            if (p.pondering) {
                p.session.send("stop");
                if (!p.session.waitFor("bestmove", kGraceMs).got) fault("no answer to stop");
            }
            if (p.session.quit() != 1) fault("exit status");
        }
    }

private:
    std::string positionText() const {
        std::string text = "position startpos moves";
        for (const std::string& m : moves_) text += " " + m;
        return text;
    }

    std::string goText(const char* kind) const {
        char text[160];
        std::snprintf(text, sizeof text, "go %swtime %.0f btime %.0f winc %.0f binc %.0f", kind,
                      player_[0].clock, player_[1].clock, kIncrementMs, kIncrementMs);
        return text;
    }

    // One move of `side`; false when the game cannot go on.
    bool move(int side, const std::string& position) {
        Player& me = player_[side];
        Answer a;
        const std::string last = moves_.empty() ? "" : moves_.back();
        if (me.pondering) {
            me.pondering = false;
            // A ponder search never answers before ponderhit or stop (what it wrote meanwhile is
            // read first).
            const Answer early = me.session.waitFor("bestmove", 20);
            if (early.got) return fault("best move while pondering: " + early.line);
            if (last == me.expected) {
                ++out_.ponderhits;
                a = me.session.ask("ponderhit", "bestmove", static_cast<int>(me.clock) + kGraceMs);
            } else {
                ++out_.ponderMisses;
                const Answer stopped = me.session.ask("stop", "bestmove", kGraceMs);
                if (!stopped.got) return fault("no answer to stop");
                // A ponder move may end the game: then there is no move to answer with.
                const std::string best = test::bestOf(stopped.line);
                const bool noMove = best == "0000" && legalMovesOf(me.ponderPosition) == 0;
                if (!noMove && !legalText(me.ponderPosition, best))
                    return fault("illegal move after stop: " + stopped.line);
            }
        }
        if (!a.got) {
            me.session.send(position);
            a = me.session.ask(goText(""), "bestmove", static_cast<int>(me.clock) + kGraceMs);
        }
        if (!a.got) {
            // Stuck, or ended: its exit status and standard error tell which.
            test::UciProcess& child = me.session.process();
            const int status = child.finish(kGraceMs);
            return fault("no best move in time; the program " +
                         (status == test::killedStatus ? std::string("was stopped by a signal")
                                                       : "exited with " + std::to_string(status)) +
                         "; its standard error: " + test::visible(child.errors()));
        }
        const std::string best = test::bestOf(a.line);
        if (!legalText(position, best)) return fault("illegal move " + a.line + " in " + position);
        out_.worstShare = std::max(out_.worstShare, a.ms / me.clock);
        if (a.ms >= me.clock) {
            return fault("late: " + std::to_string(static_cast<int>(a.ms)) + " ms with " +
                         std::to_string(static_cast<int>(me.clock)) + " ms on the clock");
        }
        me.clock += kIncrementMs - a.ms;
        ++out_.moves;
        moves_.push_back(best);

        const std::string ponder = test::ponderOf(a.line);
        if (!ponder.empty()) {
            const std::string next = test::after(position, best);
            if (!legalText(next, ponder)) return fault("illegal ponder move " + a.line);
            if (game_.ponder) {
                me.ponderPosition = test::after(next, ponder);
                me.session.send(me.ponderPosition);
                me.session.send(goText("ponder "));
                me.pondering = true;
                me.expected = ponder;
            }
        }
        return true;
    }

    bool fault(const std::string& what) {
        out_.faults.push_back("game " + std::to_string(game_.number) + " ply " +
                              std::to_string(out_.plies) + " (" + positionText() + "): " + what);
        return false;
    }

    const Game& game_;
    Outcome& out_;
    Player player_[2];
    std::vector<std::string> moves_;
};

TEST(SelfPlay, TheTwoProgramsPlayLegalGamesInTime) {
    QV_NEEDS_SEARCH();
    std::vector<Game> games;
    for (int i = 0; i < kGames; ++i) {
        const int threads = i % 4 == 2 ? 3 : (i % 4 == 3 ? 2 : 1);
        games.push_back({i, i % 2, i % 3 != 0, threads, kOpenings[i / 2]});
    }
    std::vector<Outcome> outcomes(games.size());
    std::atomic<int> next{0};
    auto worker = [&] {
        for (int i = next++; i < kGames; i = next++) GameRunner(games[i], outcomes[i]).play();
    };
    std::vector<std::future<void>> workers;
    for (int w = 0; w < kParallelGames; ++w)
        workers.push_back(std::async(std::launch::async, worker));
    for (auto& w : workers) w.wait();

    int moves = 0, hits = 0, misses = 0;
    double worst = 0;
    for (const Outcome& o : outcomes) {
        for (const std::string& f : o.faults) ADD_FAILURE() << f;
        moves += o.moves;
        hits += o.ponderhits;
        misses += o.ponderMisses;
        worst = std::max(worst, o.worstShare);
    }
    std::printf(
        "%d games, %d moves, %d ponderhits, %d ponder misses, at most %.0f%% of a clock "
        "for one move\n",
        kGames, moves, hits, misses, 100 * worst);
    for (size_t i = 0; i < outcomes.size(); ++i)
        std::printf("game %zu: %d plies, %s\n", i, outcomes[i].plies, outcomes[i].end.c_str());
    EXPECT_GT(hits, 0);
    EXPECT_GT(misses, 0);
}

}  // namespace
}  // namespace qv
