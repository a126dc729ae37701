"""The benchmark's one-process peer (bench/peer.py) computes the flow it is
timed on: its check mode passes in both precisions (the nonlinear term of a
two-mode flow against its closed form, the decaying Taylor–Green vortex and
a random flow over halvings of dt at each scheme's order, the energy of a
random flow falling at every step) and fails on a flow whose nonlinear term
has the wrong sign; its timing lines have the form bench/compare reads; a
wrong option gets one line and status 64.

Needs pyfftw (Debian python3-pyfftw, installed by scripts/setup --bench);
without it the whole program is skipped (status 77, with the reason).
"""

import contextlib
import io
import os
import re
import subprocess
import sys
import unittest

SKIPPED = 77
SOURCE = os.environ.get("VORTANE_SOURCE_DIR",
                        os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
PEER = os.path.join(SOURCE, "bench", "peer.py")
sys.path.insert(0, os.path.join(SOURCE, "bench"))

import peer  # noqa: E402


def run(*args, timeout=300):
    return subprocess.run([sys.executable, PEER, *args], capture_output=True, text=True,
                          timeout=timeout)


class Checks(unittest.TestCase):
    def test_check_mode_passes(self):
        for precision in ("single", "double"):
            with self.subTest(precision=precision):
                r = run("--check", "--precision", precision)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                lines = r.stdout.splitlines()
                # one line per check: the term, then each scheme's three checks
                self.assertEqual(len(lines), 1 + 3 * len(peer.SCHEMES), r.stdout)
                self.assertTrue(all(line.startswith("ok ") for line in lines), r.stdout)

    def test_check_mode_fails_on_a_flipped_term(self):
        # The sign of −(u·∇)u reversed: the closed form of the first check
        # no longer holds, though the energy still falls.
        plain = peer.Flow.nonlinear

        def flipped(self, uh, vh, nx, ny):
            plain(self, uh, vh, nx, ny)
            nx *= -1
            ny *= -1

        peer.Flow.nonlinear = flipped
        out = io.StringIO()
        try:
            with contextlib.redirect_stdout(out):
                good = peer.check(type("Args", (), {"precision": "double"})())
        finally:
            peer.Flow.nonlinear = plain
        self.assertFalse(good, out.getvalue())
        self.assertRegex(out.getvalue(), r"FAIL nonlinear term")


class Timing(unittest.TestCase):
    def test_lines_per_scheme(self):
        r = run("--n", "32", "--reps", "4", "--schemes", "cnab2,etdrk4")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        steps = [line for line in r.stdout.splitlines() if " step " in line]
        self.assertEqual(len(steps), 2, r.stdout)
        for line, scheme in zip(steps, ("cnab2", "etdrk4")):
            self.assertRegex(line, rf"^peer {scheme} step +\d+\.\d{{4}} ms   \(median of 4; ")

    def test_wrong_options(self):
        for args in (("--schemes", "rk4"), ("--n", "33"), ("--reps", "0"), ("--threads", "0")):
            with self.subTest(args=args):
                r = run(*args)
                self.assertEqual(r.returncode, 64, r.stdout + r.stderr)
                self.assertEqual(r.stdout, "")
                self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)


if __name__ == "__main__":
    if peer.pyfftw is None:
        print("test_peer: skipped: pyfftw is not installed (scripts/setup --bench installs it)")
        sys.exit(SKIPPED)
    unittest.main()
