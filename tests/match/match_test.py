#!/usr/bin/env python3
"""Tests of tools/match.py: its pondering, its clock and the options of each engine, against
scripted engines (fake_engine.py), and a pondering match between the two editions.

Needs the referee engine (QUENVAR_REFEREE, else stockfish); the editions' match needs QUENVAR_BIN
and QUENVAR_TAVREL_BIN, the programs to play.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
MATCH = os.path.join(HERE, "..", "..", "tools", "match.py")
FAKE = os.path.join(HERE, "fake_engine.py")
REFEREE = os.environ.get("QUENVAR_REFEREE") or shutil.which("stockfish") or "/usr/games/stockfish"

# White mates on its fourth move; the first engine plays White in the first game.
SCHOLAR = "e2e4 e7e5 f1c4 b8c6 d1h5 g8f6 h5f7"


def run_match(args, timeout=120):
    done = subprocess.run([sys.executable, MATCH, "--referee", REFEREE] + args,
                          capture_output=True, text=True, timeout=timeout)
    return done.returncode, done.stdout, done.stderr


class ScriptedGames(unittest.TestCase):
    """One game of the scholar's mate between two scripted engines; the first ponders."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.logs = [os.path.join(self.folder.name, f"{n}.log") for n in ("first", "second")]

    def tearDown(self):
        self.folder.cleanup()

    def play(self, first_flags, second_flags, *extra, tc="1+0"):
        engines = [f"{sys.executable} {FAKE} --script '{SCHOLAR}' --log {log} {flags}"
                   for log, flags in zip(self.logs, (first_flags, second_flags))]
        return run_match(engines + ["--games", "1", "--tc", tc] + list(extra))

    def received(self, which):
        with open(self.logs[which]) as f:
            return f.read().splitlines()

    def test_ponder_hits_leave_the_clock_alone(self):
        # The second thinks 400 ms on each of its three moves while the first ponders.
        rc, out, err = self.play("", "--think 400", "--option1", "Ponder=true", tc="2+0")
        self.assertEqual(rc, 0, out + err)
        self.assertIn("game 1: first as white: 1.0 (mate)", out)
        self.assertIn("moves checked: 7, ponder moves checked: 3, ponder hits: 3, misses: 0", out)
        first = self.received(0)
        self.assertEqual(sum(l.startswith("go ponder") for l in first), 3)
        self.assertEqual(first.count("ponderhit"), 3)
        self.assertNotIn("stop", first)
        # Each ponder search is on the position after the reply expected.
        for line, ply in (("e2e4 e7e5", 2), ("e2e4 e7e5 f1c4 b8c6", 4)):
            at = first.index(f"position startpos moves {line}")
            self.assertTrue(first[at + 1].startswith("go ponder"), first[at:at + 2])
        # The second sees the first's clock as it was: time spent pondering is not taken off
        # (charged, 400 ms would go at each move).
        wtimes = [int(re.search(r"wtime (\d+)", l).group(1))
                  for l in self.received(1) if l.startswith("go ")]
        self.assertEqual(len(wtimes), 3)
        self.assertTrue(all(w >= 1800 for w in wtimes), wtimes)

    def test_time_after_ponderhit_is_charged(self):
        rc, out, err = self.play("--after-hit 400", "", "--option1", "Ponder=true")
        self.assertEqual(rc, 1, out + err)
        self.assertRegex(out, r"game 1: first as white: 0\.0 \(first loses on time")

    def test_missed_ponder_is_stopped_and_searched_again(self):
        # After e2e4 the first expects d7d5 and ponders on it; e7e5 comes. Its answer to stop,
        # a1a1, is ignored.
        rc, out, err = self.play("--guess 0=d7d5", "", "--option1", "Ponder=true")
        self.assertEqual(rc, 0, out + err)
        self.assertIn("game 1: first as white: 1.0 (mate)", out)
        self.assertIn("ponder hits: 2, misses: 1", out)
        first = self.received(0)
        at = first.index("position startpos moves e2e4 d7d5")
        self.assertEqual(first[at + 2:at + 4], ["stop", "position startpos moves e2e4 e7e5"])
        self.assertTrue(first[at + 1].startswith("go ponder"))
        self.assertTrue(first[at + 4].startswith("go wtime"))

    def test_faults_of_a_pondering_engine_lose_the_game(self):
        cases = [
            ("answers go ponder at once", "--early", "first answers while pondering"),
            ("never answers stop", "--guess 0=d7d5 --deaf",
             "first hangs after stop of its ponder search"),
            ("expects an illegal reply", "--guess 0=e7e4",
             "first gives illegal ponder move e7e4 after 'e2e4'"),
        ]
        for name, flags, why in cases:
            with self.subTest(name):
                rc, out, err = self.play(flags, "--think 500", "--option1", "Ponder=true")
                self.assertEqual(rc, 1, out + err)
                self.assertIn(f"game 1: first as white: 0.0 ({why}", out)

    def test_no_ponder_without_the_option(self):
        rc, out, err = self.play("", "--think 100")
        self.assertEqual(rc, 0, out + err)
        self.assertIn("ponder hits: 0, misses: 0", out)
        self.assertFalse(any("ponder" in l for l in self.received(0) if l.startswith("go")))

    def test_options_go_to_their_engine(self):
        # --option goes to both (first, in the engine's own spelling), then each its own.
        rc, out, err = self.play("", "", "--option", "threads=1", "--option1", "Threads=3",
                                 "--option2", "THREADS=2")
        self.assertEqual(rc, 0, out + err)
        for which, value in ((0, "3"), (1, "2")):
            sets = [l for l in self.received(which) if l.startswith("setoption")]
            self.assertEqual(sets, ["setoption name Threads value 1",
                                    f"setoption name Threads value {value}"])

    def test_options_an_engine_lacks_are_refused(self):
        cases = [
            ("ponder where there is no Ponder", "--no-ponder-option", ["--option2", "Ponder=true"],
             "second (", "has no option 'Ponder'"),
            ("misspelt name", "", ["--option1", "Thread=1"], "first (", "has no option 'Thread'"),
            ("no value", "", ["--option1", "Threads"], "", "'Threads' is not NAME=VALUE"),
        ]
        for name, second_flags, extra, who, why in cases:
            with self.subTest(name):
                rc, out, err = self.play("", second_flags, *extra)
                self.assertEqual(rc, 2, out + err)
                self.assertIn(why, err)
                self.assertIn(who, err)
                self.assertNotIn("game 1", out)


class EditionsMatch(unittest.TestCase):
    """Two pondering games between the two editions, on one thread each, every move checked."""

    def test_pondering_match_between_editions(self):
        programs = [os.environ.get("QUENVAR_BIN"), os.environ.get("QUENVAR_TAVREL_BIN")]
        self.assertTrue(all(programs), "QUENVAR_BIN and QUENVAR_TAVREL_BIN name the programs")
        rc, out, err = run_match(programs + ["--games", "2", "--tc", "2+0.02", "--option",
                                             "Threads=1", "--option", "Ponder=true"], timeout=240)
        self.assertEqual(rc, 0, out + err)
        games = re.findall(r"^game \d: .*\((.*)\)$", out, re.M)
        self.assertEqual(len(games), 2, out)
        for why in games:
            self.assertIn(why, ("mate", "stalemate", "repetition", "fifty moves", "material",
                                "length"), out)
        counts = re.search(r"moves checked: (\d+), ponder moves checked: (\d+), "
                           r"ponder hits: (\d+), misses: (\d+)", out)
        self.assertIsNotNone(counts, out)
        moves, ponder_moves, hits, misses = map(int, counts.groups())
        self.assertGreater(moves, 0)
        self.assertGreater(hits + misses, 0, out)
        # Every ponder search ended by a hit or a miss, except one left at each game's end.
        self.assertLessEqual(ponder_moves - hits - misses, 2, out)
        print(out)


if __name__ == "__main__":
    unittest.main()
