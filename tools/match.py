#!/usr/bin/env python3
"""Plays games between two UCI engines under a clock, checking every move.

A third engine (default: stockfish) serves as the referee: it lists the legal moves of every
position ("go perft 1") and gives the FEN after each move ("d"), so that no move of either player
is taken on trust. A game ends on mate, stalemate, threefold repetition, the fifty-move rule or
bare material, or is lost by a fault: an illegal move or ponder move, a flag fall, a hang, or an
answer while pondering.

    tools/match.py build/quenvar /usr/games/glaurung --games 10 --tc 10+0.1 --option Threads=1
    tools/match.py build/quenvar /usr/games/toga2 --option1 Threads=1 \\
        --option2 "Number of Threads=1"
    tools/match.py build/quenvar build/quenvar-tavrel --tc 5+0.05 --option Threads=1 \\
        --option1 Ponder=true

Options: --option1 NAME=VALUE goes to the first engine, --option2 NAME=VALUE to the second,
--option NAME=VALUE to both; each may be given many times. A name that the engine does not list in
its answer to "uci" is refused (names are compared without regard to case), and so the engines
run with their own defaults, threads included, unless told otherwise.

Ponder=true makes that engine ponder as an interface lets it: after its move it is sent
"go ponder" on the reply its "bestmove ... ponder" line expects. When the opponent plays that
reply it is sent "ponderhit" and its clock runs from then; otherwise it is sent "stop", its answer
is ignored, and it gets the actual position and a new "go". Time spent pondering is not charged.

Prints one line per game, then the score of the first engine and the count of checked moves and
of ponder hits and misses. Exits 1 when a game was lost by a fault of either engine, 2 when an
engine cannot be started or set up.
"""
import argparse
import os
import shutil
import select
import subprocess
import sys
import time

OPENINGS = [
    "",
    "e2e4 e7e5",
    "d2d4 d7d5",
    "e2e4 c7c5",
    "d2d4 g8f6 c2c4 e7e6",
    "e2e4 e7e6 d2d4 d7d5",
    "c2c4 e7e5",
    "g1f3 d7d5 g2g3",
    "e2e4 c7c6 d2d4 d7d5",
    "d2d4 g8f6 c2c4 g7g6",
]

# How long an engine may take to answer "stop" (or "isready") before it counts as hanging.
ANSWER_SECONDS = 3


class Silent(Exception):
    """The engine did not send the line waited for in time, or its output ended."""


class SetupError(Exception):
    """An engine cannot be started or refuses its options: no game can be played."""


class Fault(Exception):
    """An engine broke the rules of the game or of the protocol: it loses the game."""

    def __init__(self, engine, why):
        super().__init__(why)
        self.engine = engine
        self.why = why


class Engine:
    def __init__(self, command, name, options):
        self.name = name
        self.proc = subprocess.Popen(command, shell=True, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     bufsize=0)
        self.pending = b""
        self.ended = False
        # Ponder state: whether the engine ponders, the reply it expects after its last move
        # (not yet pondered on), the move it is pondering on, and whether a search of it (a
        # ponder search or not) has not answered yet.
        self.ponders = False
        self.expected = None
        self.pondering = None
        self.searching = False
        try:
            self.send("uci")
            lines = self.wait_for("uciok", 10)
        except (Silent, OSError):
            raise SetupError(f"{name} ({command}) does not answer 'uci'")
        known = {}
        for line in lines:
            words = line.split()
            if words[:2] == ["option", "name"] and "type" in words[2:]:
                option = " ".join(words[2:words.index("type", 2)])
                known[option.lower()] = option
        for key, value in options:
            if key.lower() not in known:
                raise SetupError(f"{name} ({command}) has no option '{key}'; it has: "
                                 + ", ".join(sorted(known.values())))
            self.send(f"setoption name {known[key.lower()]} value {value}")
            if key.lower() == "ponder":
                self.ponders = value.lower() == "true"
        try:
            self.send("isready")
            self.wait_for("readyok", 30)
        except (Silent, OSError):
            raise SetupError(f"{name} ({command}) does not answer 'isready' after its options")

    def send(self, line):
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()

    def read_line(self, deadline):
        # Lines are cut from raw reads: a buffered reader would hide lines from select.
        while b"\n" not in self.pending:
            if self.ended:
                return None
            left = max(0.0, deadline - time.monotonic())
            ready, _, _ = select.select([self.proc.stdout], [], [], left)
            if not ready:
                if time.monotonic() >= deadline:
                    return None
                continue
            chunk = os.read(self.proc.stdout.fileno(), 65536)
            if not chunk:
                self.ended = True
                return None
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode(errors="replace").rstrip("\r")

    def wait_for(self, prefix, seconds):
        deadline = time.monotonic() + seconds
        lines = []
        while True:
            line = self.read_line(deadline)
            if line is None:
                raise Silent(f"{self.name}: no '{prefix}' within {seconds} s")
            lines.append(line)
            if line.startswith(prefix):
                return lines

    def quiet_while_pondering(self):
        """Raises a fault when the engine has answered during a ponder search of its own."""
        while True:
            line = self.read_line(time.monotonic())
            if line is None:
                break
            if line.startswith("bestmove"):
                self.searching = False
                raise Fault(self, f"{self.name} answers while pondering, before ponderhit or stop")
        if self.ended:
            raise Fault(self, f"{self.name} exits while pondering")

    def go(self, line, wtime, btime, inc_ms, ponder=False):
        self.send(f"position startpos moves {line}".strip())
        self.send(f"go {'ponder ' if ponder else ''}wtime {wtime:.0f} btime {btime:.0f} "
                  f"winc {inc_ms} binc {inc_ms}")
        self.searching = True

    def stop_ponder(self):
        """Ends a ponder search that is not hit; the engine's answer to it is ignored."""
        self.quiet_while_pondering()
        self.pondering = None
        self.send("stop")
        try:
            self.wait_for("bestmove", ANSWER_SECONDS)
        except Silent:
            raise Fault(self, f"{self.name} hangs after stop of its ponder search")
        self.searching = False

    def settle(self):
        """Ends a search left running when a game ended by a fault; its answer is ignored."""
        self.expected = self.pondering = None
        if self.searching:
            self.searching = False
            try:
                self.send("stop")
                self.wait_for("bestmove", ANSWER_SECONDS)
            except (Silent, OSError):
                pass

    def quit(self):
        try:
            self.send("quit")
            self.proc.wait(2)
        except Exception:
            self.proc.kill()


class Referee(Engine):
    def legal_moves(self, moves):
        self.send(f"position startpos moves {moves}".strip())
        self.send("go perft 1")
        lines = self.wait_for("Nodes searched", 10)
        return {l.split(":")[0].strip() for l in lines if ":" in l and not l.startswith("Nodes")}

    def fen(self, moves):
        self.send(f"position startpos moves {moves}".strip())
        self.send("d")
        lines = self.wait_for("Checkers", 10)
        fen = next(l for l in lines if l.startswith("Fen:"))[5:].strip()
        checkers = lines[-1][len("Checkers:"):].strip()
        return fen, checkers != ""


class Tally:
    def __init__(self):
        self.moves = 0
        self.ponder_moves = 0
        self.hits = 0
        self.misses = 0


def bare_material(fen):
    pieces = [c for c in fen.split()[0] if c.isalpha() and c not in "kK"]
    return not pieces or (len(pieces) == 1 and pieces[0] in "nNbB")


def end_of_game(legal, fen, in_check, seen, key, other, length):
    if not legal:
        return (other, "mate") if in_check else (None, "stalemate")
    if seen[key] >= 3:
        return None, "repetition"
    if int(fen.split()[4]) >= 100:
        return None, "fifty moves"
    if bare_material(fen):
        return None, "material"
    if length > 600:
        return None, "length"
    return None


def play(white, black, referee, opening, base_ms, inc_ms, tally):
    """Plays one game; returns the winner (None for a draw), why the game ended and whether it
    was lost by a fault."""
    try:
        winner, why = play_moves(white, black, referee, opening, base_ms, inc_ms, tally)
        return winner, why, False
    except Fault as fault:
        winner, why = fault.engine.opponent, fault.why
    except OSError:
        # A write to an engine that has exited.
        loser = white if white.proc.poll() is not None else black
        winner, why = loser.opponent, f"{loser.name} exits"
    for e in (white, black):
        e.settle()
    return winner, why, True


def play_moves(white, black, referee, opening, base_ms, inc_ms, tally):
    moves = opening.split()
    clocks = {white: float(base_ms), black: float(base_ms)}
    seen = {}
    for e in (white, black):
        e.send("ucinewgame")
        e.send("isready")
        try:
            e.wait_for("readyok", 30)
        except Silent:
            raise Fault(e, f"{e.name} hangs after ucinewgame")
    while True:
        line = " ".join(moves)
        legal = referee.legal_moves(line)
        fen, in_check = referee.fen(line)
        key = " ".join(fen.split()[:4])
        seen[key] = seen.get(key, 0) + 1
        side = white if len(moves) % 2 == 0 else black
        other = side.opponent
        result = end_of_game(legal, fen, in_check, seen, key, other, len(moves))
        if result:
            for e in (white, black):
                e.expected = None
                if e.pondering is not None:
                    e.stop_ponder()
            return result

        # The reply the last mover expects is checked like a move before it ponders on it.
        if other.expected is not None:
            if other.expected not in legal:
                raise Fault(other, f"{other.name} gives illegal ponder move {other.expected} "
                                   f"after '{line}'")
            tally.ponder_moves += 1
            other.pondering, other.expected = other.expected, None
            other.go(f"{line} {other.pondering}", clocks[white], clocks[black], inc_ms, True)

        if side.pondering is not None and side.pondering == moves[-1]:
            side.quiet_while_pondering()
            side.pondering = None
            side.send("ponderhit")
            tally.hits += 1
        else:
            if side.pondering is not None:
                side.stop_ponder()
                tally.misses += 1
            side.go(line, clocks[white], clocks[black], inc_ms)
        # The clock runs from ponderhit or go.
        start = time.monotonic()
        try:
            out = side.wait_for("bestmove", clocks[side] / 1000 + 5)
        except Silent:
            raise Fault(side, f"{side.name} hangs or loses on time")
        side.searching = False
        clocks[side] -= (time.monotonic() - start) * 1000
        if clocks[side] < 0:
            raise Fault(side, f"{side.name} loses on time ({-clocks[side]:.0f} ms over)")
        clocks[side] += inc_ms
        words = out[-1].split()
        best = words[1].lower() if len(words) > 1 else "(none)"
        # Promotion letters in either case name the same move.
        if best not in legal:
            raise Fault(side, f"{side.name} plays illegal {best} after '{line}'")
        tally.moves += 1
        moves.append(best)
        if side.ponders and len(words) > 3 and words[2] == "ponder":
            side.expected = words[3].lower()


def option_pair(text):
    name, sep, value = text.partition("=")
    if not sep or not name.strip():
        raise argparse.ArgumentTypeError(f"'{text}' is not NAME=VALUE")
    return name.strip(), value.strip()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("first", help="command that starts the first engine")
    parser.add_argument("second", help="command that starts the second engine")
    parser.add_argument("--games", type=int, default=10)
    parser.add_argument("--tc", default="10+0.1", help="seconds+increment per game")
    parser.add_argument("--referee", default=shutil.which("stockfish") or "/usr/games/stockfish")
    parser.add_argument("--option", action="append", default=[], type=option_pair,
                        metavar="NAME=VALUE", help="an option of both engines")
    parser.add_argument("--option1", action="append", default=[], type=option_pair,
                        metavar="NAME=VALUE", help="an option of the first engine")
    parser.add_argument("--option2", action="append", default=[], type=option_pair,
                        metavar="NAME=VALUE", help="an option of the second engine")
    args = parser.parse_args()
    try:
        base, inc = args.tc.split("+")
        base_ms, inc_ms = int(float(base) * 1000), int(float(inc) * 1000)
    except ValueError:
        parser.error(f"--tc '{args.tc}' is not SECONDS+INCREMENT")

    engines = []
    try:
        first = Engine(args.first, "first", args.option + args.option1)
        engines.append(first)
        second = Engine(args.second, "second", args.option + args.option2)
        engines.append(second)
        referee = Referee(args.referee, "referee", [])
        engines.append(referee)
    except SetupError as error:
        print(f"match.py: {error}", file=sys.stderr)
        for e in engines:
            e.quit()
        sys.exit(2)
    first.opponent, second.opponent = second, first

    tally = Tally()
    score, faults = 0.0, 0
    for g in range(args.games):
        opening = OPENINGS[(g // 2) % len(OPENINGS)]
        white, black = (first, second) if g % 2 == 0 else (second, first)
        winner, why, fault = play(white, black, referee, opening, base_ms, inc_ms, tally)
        points = 0.5 if winner is None else (1.0 if winner is first else 0.0)
        score += points
        faults += fault
        print(f"game {g + 1}: first as {'white' if white is first else 'black'}: "
              f"{points} ({why})", flush=True)
    print(f"score of first: {score} / {args.games}")
    print(f"moves checked: {tally.moves}, ponder moves checked: {tally.ponder_moves}, "
          f"ponder hits: {tally.hits}, misses: {tally.misses}")
    for e in engines:
        e.quit()
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
