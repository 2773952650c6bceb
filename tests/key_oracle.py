#!/usr/bin/env python3
"""Checks position keys against a model of the key rule written from scratch.

Random games are played with the legal moves that quenvar-perft lists; the board is kept here by
its own rules, its key is computed here from the generator formula and the draw order, and both
are compared with what `quenvar-perft --key` reports after the same game moves.

usage: key_oracle.py PATH/TO/quenvar-perft [games] [plies]
"""
import random
import subprocess
import sys

MASK = (1 << 64) - 1


def draw_keys():
    state = 0

    def rand():
        nonlocal state
        state = (state * 214013 + 2531011) & MASK
        return (state >> 16) & 0x7FFF

    def key():
        k = 0
        for _ in range(5):
            k = ((k << 15) | rand()) & MASK
        return k

    order = "kqrbnpEPNBRQK"  # black king first, white king last
    pieces = {}
    for letter in order:
        pieces[letter] = [key() for _ in range(64)]
    colour = key()
    ep = [key() for _ in range(64)]
    return pieces, colour, ep


PIECES, COLOUR, EP = draw_keys()


def square(name):
    return (ord(name[1]) - ord("1")) * 8 + ord(name[0]) - ord("a")


class Board:
    def __init__(self):
        self.sq = {}
        back = "RNBQKBNR"
        for f in range(8):
            self.sq[f] = back[f]
            self.sq[8 + f] = "P"
            self.sq[48 + f] = "p"
            self.sq[56 + f] = back[f].lower()
        self.white = True
        self.ep = None  # square passed by the last double step
        self.rights = set("KQkq")

    def play(self, move):
        fr, to = square(move[0:2]), square(move[2:4])
        piece = self.sq.pop(fr)
        for s, r in ((4, "KQ"), (60, "kq"), (7, "K"), (0, "Q"), (63, "k"), (56, "q")):
            if s in (fr, to):
                self.rights -= set(r)
        self.sq.pop(to, None)
        if piece in "Pp" and to == self.ep:
            self.sq.pop(to - 8 if piece == "P" else to + 8)
        if piece in "Kk" and abs(to - fr) == 2:
            rook_from, rook_to = (fr + 3, fr + 1) if to > fr else (fr - 4, fr - 1)
            self.sq[rook_to] = self.sq.pop(rook_from)
        if len(move) == 5:
            piece = move[4].upper() if piece == "P" else move[4].lower()
        self.sq[to] = piece
        self.ep = (fr + to) // 2 if piece in "Pp" and abs(to - fr) == 16 else None
        self.white = not self.white

    def fen(self):
        ranks = []
        for r in range(7, -1, -1):
            text, empty = "", 0
            for f in range(8):
                p = self.sq.get(r * 8 + f)
                if p is None:
                    empty += 1
                    continue
                text += (str(empty) if empty else "") + p
                empty = 0
            ranks.append(text + (str(empty) if empty else ""))
        rights = "".join(c for c in "KQkq" if c in self.rights) or "-"
        ep = "-" if self.ep is None else "abcdefgh"[self.ep % 8] + str(self.ep // 8 + 1)
        return "%s %s %s %s 0 1" % ("/".join(ranks), "w" if self.white else "b", rights, ep)

    def key(self):
        k = 0
        for s, p in self.sq.items():
            k ^= PIECES[p][s]
        if not self.white:
            k ^= COLOUR
        if self.ep is not None:
            f = self.ep % 8
            own, behind = ("P", -8) if self.white else ("p", 8)
            if any(
                0 <= f + df < 8 and self.sq.get(self.ep + behind + df) == own for df in (-1, 1)
            ):
                k ^= EP[self.ep]
        return k


def legal_moves(perft, board):
    out = run(perft, [board.fen(), "1"])
    return sorted(line.split()[0] for line in out if not line.startswith("nodes"))


def run(perft, args):
    res = subprocess.run([perft] + args, capture_output=True, text=True, timeout=60)
    if res.returncode != 0:
        sys.exit("quenvar-perft %s failed: %s" % (args, res.stderr or res.stdout))
    return res.stdout.splitlines()


def main():
    perft = sys.argv[1]
    games = int(sys.argv[2]) if len(sys.argv) > 2 else 12
    plies = int(sys.argv[3]) if len(sys.argv) > 3 else 60
    rng = random.Random(20261219)
    checked = 0
    for game in range(games):
        board, moves = Board(), []
        for _ in range(plies):
            choices = legal_moves(perft, board)
            if not choices:
                break
            move = rng.choice(choices)
            board.play(move)
            moves.append(move)
            want = board.key()
            got = int(run(perft, ["--key", "startpos"] + moves)[0].split()[1], 16)
            if got != want:
                print("key mismatch after", " ".join(moves))
                print("engine 0x%016X, model 0x%016X" % (got, want))
                print("0 passed, 1 failed")
                return 1
            checked += 1
    print("checked %d keys over %d games" % (checked, games))
    print("%d passed, 0 failed" % checked)
    return 0


if __name__ == "__main__":
    sys.exit(main())
