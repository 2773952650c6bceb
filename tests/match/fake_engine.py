#!/usr/bin/env python3
"""A scripted UCI engine for the tests of tools/match.py.

It plays the moves of --script (a whole game from the start position): at a position of k moves
it answers script[k] with the ponder move script[k + 1], or the one --guess K=MOVE gives. Its
misbehaviours are chosen by flags. Every line it receives is appended to --log.
"""
import argparse
import sys
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--think", type=int, default=0, help="ms before the answer to go")
    parser.add_argument("--after-hit", type=int, default=0, help="ms before the answer after ponderhit")
    parser.add_argument("--guess", action="append", default=[], help="K=MOVE: ponder move at k")
    parser.add_argument("--early", action="store_true", help="answer go ponder at once")
    parser.add_argument("--deaf", action="store_true", help="never answer stop while pondering")
    parser.add_argument("--stopped-answer", default="a1a1", help="answer to stop while pondering")
    parser.add_argument("--no-ponder-option", action="store_true")
    args = parser.parse_args()
    script = args.script.split()
    guesses = {int(k): m for k, m in (g.split("=", 1) for g in args.guess)}
    log = open(args.log, "a", buffering=1)

    def say(line):
        sys.stdout.write(line + "\n")
        sys.stdout.flush()

    def answer(k):
        if k >= len(script):
            say("bestmove 0000")
            return
        ponder = guesses.get(k, script[k + 1] if k + 1 < len(script) else None)
        say(f"bestmove {script[k]}" + (f" ponder {ponder}" if ponder else ""))

    k, pondering = 0, False
    for line in sys.stdin:
        line = line.strip()
        log.write(line + "\n")
        words = line.split()
        if not words:
            continue
        if words[0] == "uci":
            say("id name fake")
            if not args.no_ponder_option:
                say("option name Ponder type check default false")
            say("option name Threads type spin default 1 min 1 max 8")
            say("uciok")
        elif words[0] == "isready":
            say("readyok")
        elif words[0] == "position":
            k = len(words) - 3 if "moves" in words else 0
        elif words[0] == "go" and "ponder" in words:
            pondering = True
            if args.early:
                answer(k)
        elif words[0] == "go":
            time.sleep(args.think / 1000)
            answer(k)
        elif words[0] == "ponderhit" and pondering:
            pondering = False
            time.sleep(args.after_hit / 1000)
            answer(k)
        elif words[0] == "stop" and pondering:
            pondering = False
            if not args.deaf:
                say(f"bestmove {args.stopped_answer}")
        elif words[0] == "quit":
            break


if __name__ == "__main__":
    main()
