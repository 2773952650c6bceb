#!/usr/bin/env python3
"""Plays games between two UCI engines under a clock, checking every move.

A third engine (default: stockfish) serves as the referee: it lists the legal moves of every
position ("go perft 1") and gives the FEN after each move ("d"), so that no move of either player
is taken on trust. A game ends on mate, stalemate, threefold repetition, the fifty-move rule,
bare material, an illegal or missing move (a loss), or a flag fall (a loss).

    tools/match.py build/quenvar /usr/games/stockfish --games 10 --tc 10+0.1
    tools/match.py build/quenvar build/quenvar-tavrel --games 20 --tc 5+0.05 --option Threads=2

Prints one line per game and the score of the first engine at the end; exits 1 when a game of
the first engine ended by an illegal move, a flag fall or a hang.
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


class Engine:
    def __init__(self, command, name, options):
        self.name = name
        self.proc = subprocess.Popen(command, shell=True, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     bufsize=0)
        self.pending = b""
        self.send("uci")
        self.wait_for("uciok", 10)
        for key, value in options:
            self.send(f"setoption name {key} value {value}")
        self.send("isready")
        self.wait_for("readyok", 30)

    def send(self, line):
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()

    def read_line(self, deadline):
        # Lines are cut from raw reads: a buffered reader would hide lines from select.
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.proc.stdout], [], [], left)
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 65536)
                if not chunk:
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
                raise RuntimeError(f"{self.name}: no '{prefix}' within {seconds} s")
            lines.append(line)
            if line.startswith(prefix):
                return lines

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


def bare_material(fen):
    pieces = [c for c in fen.split()[0] if c.isalpha() and c not in "kK"]
    return not pieces or (len(pieces) == 1 and pieces[0] in "nNbB")


def play(white, black, referee, opening, base_ms, inc_ms):
    moves = opening.split()
    clocks = {white: base_ms, black: base_ms}
    seen = {}
    for e in (white, black):
        e.send("ucinewgame")
        e.send("isready")
        e.wait_for("readyok", 30)
    while True:
        line = " ".join(moves)
        legal = referee.legal_moves(line)
        fen, in_check = referee.fen(line)
        key = " ".join(fen.split()[:4])
        seen[key] = seen.get(key, 0) + 1
        side = white if len(moves) % 2 == 0 else black
        other = black if side is white else white
        if not legal:
            return (other, "mate") if in_check else (None, "stalemate")
        if seen[key] >= 3:
            return None, "repetition"
        if int(fen.split()[4]) >= 100:
            return None, "fifty moves"
        if bare_material(fen):
            return None, "material"
        side.send(f"position startpos moves {line}".strip())
        side.send(f"go wtime {clocks[white]} btime {clocks[black]} winc {inc_ms} binc {inc_ms}")
        start = time.monotonic()
        try:
            out = side.wait_for("bestmove", clocks[side] / 1000 + 5)
        except RuntimeError:
            return other, f"{side.name} hangs or loses on time"
        used = (time.monotonic() - start) * 1000
        clocks[side] -= used
        if clocks[side] < 0:
            return other, f"{side.name} loses on time ({-clocks[side]:.0f} ms over)"
        clocks[side] += inc_ms
        words = out[-1].split()
        best = words[1] if len(words) > 1 else "(none)"
        # Promotion letters in either case name the same move.
        if best.lower() not in legal:
            return other, f"{side.name} plays illegal {best} after '{line}'"
        moves.append(best.lower())
        if len(moves) > 600:
            return None, "length"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("first")
    parser.add_argument("second")
    parser.add_argument("--games", type=int, default=10)
    parser.add_argument("--tc", default="10+0.1", help="seconds+increment per game")
    parser.add_argument("--referee", default=shutil.which("stockfish") or "/usr/games/stockfish")
    parser.add_argument("--option", action="append", default=[],
                        help="NAME=VALUE for the first engine")
    args = parser.parse_args()
    base, inc = args.tc.split("+")
    base_ms, inc_ms = int(float(base) * 1000), int(float(inc) * 1000)
    options = [tuple(o.split("=", 1)) for o in args.option]
    first = Engine(args.first, "first", options)
    second = Engine(args.second, "second", [])
    referee = Referee(args.referee, "referee", [])
    score, faults = 0.0, 0
    for g in range(args.games):
        opening = OPENINGS[(g // 2) % len(OPENINGS)]
        white, black = (first, second) if g % 2 == 0 else (second, first)
        winner, why = play(white, black, referee, opening, base_ms, inc_ms)
        points = 0.5 if winner is None else (1.0 if winner is first else 0.0)
        score += points
        if winner is not first and ("illegal" in why or "time" in why or "hangs" in why) \
                and "first" in why:
            faults += 1
        print(f"game {g + 1}: first as {'white' if white is first else 'black'}: "
              f"{points} ({why})", flush=True)
    print(f"score of first: {score} / {args.games}")
    for e in (first, second, referee):
        e.quit()
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
