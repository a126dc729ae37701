"""End-to-end runs with the run diagnostics: a short DNS run with and without
--diagnostics, the series it writes (on the default grid and on 64 points and
four processes), and the post-processing tool on its directory.

Environment: VORTANE_EXE, MPIEXEC, VORTANE_SOURCE_DIR.
"""

import csv
import filecmp
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np

import vortane_testing as vt
import netCDF4

NPROC = 2  # the program's default process count, for its default grid of 512
SOURCE = os.environ.get("VORTANE_SOURCE_DIR", os.path.join(os.path.dirname(__file__), ".."))
POST = os.path.join(SOURCE, "tools", "vortane-post")
sys.path.insert(0, os.path.join(SOURCE, "python"))
from vortane import post  # noqa: E402

STEPS = 30
DT = np.float32(0.0025)
RE = float(np.float32(2933.544))
TIME_REPORT = "***Total Elapsed Time***"
SUCCESS = "*** SUCCESS writing netcdf file! ***"


def vortane(cwd, *args, timeout=900, nproc=NPROC):
    return vt.run(vt.launcher(args, nproc=nproc), cwd, timeout=timeout)


def read_series(path):
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    names = [h.split(" [")[0] for h in rows[0]]
    return rows[0], names, [dict(zip(names, r)) for r in rows[1:]]


def root_lines(stdout):
    """The banner and progress lines of the root, in order, and the count of
    success lines; every process writes its success line when its own snapshot
    is done, so where those fall among the root's lines is up to the launcher.
    The time report, a processor time, differs from run to run."""
    lines = stdout.splitlines()
    ours = [line for line in lines if not line.startswith(TIME_REPORT) and line != SUCCESS]
    return ours, lines.count(SUCCESS)


class DiagnosticsRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._tmp = tempfile.TemporaryDirectory()
        top = cls._tmp.name
        cls.plain, cls.every1, cls.every10, cls.default, cls.grid64 = (
            os.path.join(top, d) for d in ("plain", "every1", "every10", "default", "grid64"))
        for d in (cls.plain, cls.every1, cls.every10, cls.default, cls.grid64):
            os.mkdir(d)
        os.mkdir(os.path.join(cls.every10, "out"))
        common = ("--steps", str(STEPS), "--plot-freq", "5")
        cls.runs = {
            "plain": vortane(cls.plain, *common),
            "every1": vortane(cls.every1, *common, "--diagnostics", "--diagnostics-every", "1"),
            "every10": vortane(cls.every10, *common, "--diagnostics", "out/series.csv",
                               "--diagnostics-every", "10"),
            "default": vortane(cls.default, *common, "--diagnostics"),
            "grid64": vortane(cls.grid64, *common, "--n", "64", "--nproc", "4", "--diagnostics",
                              "--diagnostics-every", "1", nproc=4),
        }

    @classmethod
    def tearDownClass(cls):
        cls._tmp.cleanup()

    def test_runs_succeed(self):
        for name, r in self.runs.items():
            with self.subTest(run=name):
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertEqual(r.stderr.strip(), "")

    def test_run_is_bit_identical_with_and_without_diagnostics(self):
        plain = self.runs["plain"]
        # Without --diagnostics the run writes its snapshots and nothing else.
        snapshots = sorted(os.listdir(self.plain))
        self.assertEqual(snapshots, ["project%03d.nc" % r for r in range(NPROC)])
        self.assertEqual(root_lines(plain.stdout)[1], NPROC)
        for name, d in (("every1", self.every1), ("every10", self.every10), ("default", self.default)):
            with self.subTest(run=name):
                self.assertEqual(root_lines(self.runs[name].stdout), root_lines(plain.stdout))
                self.assertTrue(any(line.startswith(" Timestep #") for line in plain.stdout.splitlines()))
                match, mismatch, errors = filecmp.cmpfiles(self.plain, d, snapshots, shallow=False)
                self.assertEqual((mismatch, errors), ([], []))

    def test_series_of_every_step(self):
        for d in (self.every1, self.grid64):
            with self.subTest(run=os.path.basename(d)):
                self.check_series_of_every_step(d)

    def check_series_of_every_step(self, d):
        header, names, rows = read_series(os.path.join(d, "diagnostics.csv"))
        self.assertEqual(names, ["step", "time", "E", "Z", "eps", "CFL", "omega_max", "imag_ratio"])
        for h in header:
            self.assertRegex(h, r"^\w+ \[[^\]]+\]$")
        self.assertEqual([int(r["step"]) for r in rows], list(range(0, STEPS + 1)))
        for r in rows:
            self.assertEqual(np.float32(r["time"]), np.float32(np.float32(int(r["step"])) * DT))
            self.assertAlmostEqual(float(r["eps"]), 2 * float(r["Z"]) / RE, delta=1e-12 * float(r["Z"]))
            self.assertGreater(float(r["CFL"]), 0)
            self.assertGreater(float(r["omega_max"]), 0)
            self.assertLess(float(r["imag_ratio"]), 1e-4)
        e = np.array([float(r["E"]) for r in rows])
        z = np.array([float(r["Z"]) for r in rows])
        self.assertGreater(e[0], 0)
        self.assertTrue(np.all(np.diff(e) < 0), e)
        self.assertTrue(np.all(np.diff(z) < 0), z)

    def test_cadence_and_file_name(self):
        _, _, every1 = read_series(os.path.join(self.every1, "diagnostics.csv"))
        _, _, every10 = read_series(os.path.join(self.every10, "out", "series.csv"))
        _, _, default = read_series(os.path.join(self.default, "diagnostics.csv"))
        self.assertFalse(os.path.exists(os.path.join(self.every10, "diagnostics.csv")))
        self.assertEqual([int(r["step"]) for r in every10], [0, 10, 20, 30])
        # Without --diagnostics-every the cadence is the progress line's.
        self.assertEqual([int(r["step"]) for r in default], list(range(0, STEPS + 1, 5)))
        # A sample depends only on the state it measures, not on the cadence.
        for rows in (every10, default):
            for r in rows:
                self.assertEqual(r, every1[int(r["step"])])

    def test_last_sample_agrees_with_the_snapshot(self):
        for d, n in ((self.every1, 512), (self.grid64, 64)):
            with self.subTest(run=os.path.basename(d)):
                self.check_last_sample_agrees_with_the_snapshot(d, n)

    def check_last_sample_agrees_with_the_snapshot(self, d, n):
        # The final vorticity, stitched by the tool, measured another way: its
        # spectrum sums to E, half its mean square is Z, its largest value is
        # the largest |omega|.
        r = subprocess.run([sys.executable, POST, d], capture_output=True, text=True, timeout=600)
        self.assertEqual(r.returncode, 0, r.stderr)
        _, _, rows = read_series(os.path.join(d, "diagnostics.csv"))
        last = rows[-1]
        with netCDF4.Dataset(os.path.join(d, "vorticity.nc")) as nc:
            w = np.asarray(nc.variables["vorticity"][:], dtype=np.float64)
        self.assertEqual(w.shape, (n, n))
        k, e = post.energy_spectrum(w)
        self.assertAlmostEqual(e.sum() / float(last["E"]), 1.0, delta=1e-5)
        self.assertAlmostEqual(0.5 * np.mean(w * w) / float(last["Z"]), 1.0, delta=1e-5)
        self.assertAlmostEqual(np.abs(w).max() / float(last["omega_max"]), 1.0, delta=1e-5)
        for name in ("vorticity.png", "spectrum.png", "diagnostics.png", "spectrum.csv"):
            self.assertTrue(os.path.getsize(os.path.join(d, name)) > 0, name)


class EnergyBudget(unittest.TestCase):
    """The dissipation rate is the rate at which the run loses energy: over a
    short run E(0) - E(t) equals the time integral of eps (trapezoidal rule
    over every step). Without dissipation eps is 0 and E is conserved up to
    the time-stepping error of the advection, which is what limits the LES
    budget too (measured: DNS 0.18 %, LES 1.1 %, no dissipation 1.9e-7 of E)."""

    def test_energy_lost_equals_integrated_dissipation(self):
        for run_type, rel in (("DNS", 0.01), ("LES", 0.05), ("NONE", None)):
            with self.subTest(run_type=run_type), tempfile.TemporaryDirectory() as d:
                r = vortane(d, "--steps", str(STEPS), "--run-type", run_type, "--diagnostics",
                            "--diagnostics-every", "1")
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                _, _, rows = read_series(os.path.join(d, "diagnostics.csv"))
                t = np.array([float(x["time"]) for x in rows])
                e = np.array([float(x["E"]) for x in rows])
                eps = np.array([float(x["eps"]) for x in rows])
                lost = e[0] - e[-1]
                integral = float(np.sum(0.5 * (eps[1:] + eps[:-1]) * np.diff(t)))
                if rel is None:
                    self.assertTrue(np.all(eps == 0))
                    self.assertLess(abs(lost), 2e-6 * e[0])
                else:
                    self.assertGreater(integral, 0)
                    self.assertAlmostEqual(lost / integral, 1.0, delta=rel)


class DiagnosticsOptions(unittest.TestCase):
    def test_bad_uses_give_one_line_and_no_run(self):
        cases = (
            (("--diagnostics", "no/such/dir/d.csv"), "no/such/dir/d.csv"),
            (("--diagnostics", "--diagnostics-every", "0"), "--diagnostics-every"),
            (("--diagnostics-every", "3"), "--diagnostics"),
        )
        for args, word in cases:
            with self.subTest(args=args), tempfile.TemporaryDirectory() as d:
                r = vortane(d, "--steps", "2", *args, timeout=300)
                self.assertNotEqual(r.returncode, 0)
                # The launcher adds its own lines about the status; ours is one.
                lines = [line for line in r.stderr.splitlines() if line.startswith("vortane: ")]
                self.assertEqual(len(lines), 1, r.stderr)
                self.assertIn(word, lines[0])
                self.assertEqual(r.stdout, "")
                self.assertEqual(os.listdir(d), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
