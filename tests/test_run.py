"""End-to-end runs of the real executable under mpiexec: the process-count
checks, the default run, runs on other grids and process counts, short runs
with options, bad options, and the snapshot failures provoked for real (a
directory in the way, an unwritable directory, netCDF calls failing through
the preload seam tests/nc_fail.c).

Environment: VORTANE_EXE, MPIEXEC, and VORTANE_NC_FAIL_LIB for the seam. Every
run has a directory of its own and an outer timeout.
"""

import csv
import ctypes
import ctypes.util
import filecmp
import os
import re
import shutil
import stat
import subprocess
import tempfile
import unittest

import netCDF4
import numpy as np

import vortane_testing as vt
from vortane_testing import EXE, IS_ROOT, SHIM, snapshot_name  # noqa: F401

# The program's own defaults: a run without --n or --nproc is made for 512
# points per direction on two processes.
N = 512
NPROC = 2
NROWS = N // NPROC

STARS = "*" * 53
DT = np.float32(0.0025)
PROGRESS = re.compile(
    r"^ Timestep # +(\d+) Model time: +(\S+) u: \((\S+), (\S+)\)$")
TIME_REPORT = re.compile(r"^\*\*\*Total Elapsed Time\*\*\*: (\S+)$")
SUCCESS = "*** SUCCESS writing netcdf file! ***"
DIVIDE = "***Number of processors must divide evenly into n***"
BLOCK = "***block size is not correct***"

_netcdf = ctypes.CDLL(ctypes.util.find_library("netcdf"))
_netcdf.nc_strerror.restype = ctypes.c_char_p


def library_message(status):
    """The library's text for a status, in an 80-character field, trailing
    blanks removed: the line a failing process prints."""
    return _netcdf.nc_strerror(status).decode()[:80].rstrip(" ")


def run(nproc, args=(), cwd=None, preload=None, as_nobody=False,
        timeout=600):
    """Runs vortane on nproc processes; preload is a dict of the seam's
    settings, exported to the processes with the seam preloaded."""
    prefix = (["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
              if as_nobody and IS_ROOT else [])
    return vt.run(vt.launcher(args, nproc=nproc, preload=preload or None), cwd,
                  env=vt.environment(as_nobody=as_nobody), timeout=timeout,
                  prefix=prefix)


def run_alone(args, cwd):
    """Runs vortane as a single process without the launcher."""
    env = dict(os.environ)
    if IS_ROOT:
        env.update(OMPI_ALLOW_RUN_AS_ROOT="1",
                   OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1")
    return subprocess.run(["timeout", "-k", "10", "60", EXE, *args], cwd=cwd,
                          env=env, capture_output=True, text=True,
                          timeout=90)


class RunCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vortane-run-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def listing(self, d=None):
        return sorted(os.listdir(d or self.dir))

    def lines(self, result):
        return result.stdout.splitlines()

    def assert_orderly(self, result, status):
        """The exit status of the job, and no process ended behind MPI's
        back."""
        self.assertEqual(result.returncode, status,
                         result.stdout + result.stderr)
        self.assertNotIn("improperly", result.stderr)

    def assert_snapshot(self, path, n=N, nrows=NROWS):
        """ncdump -h shows the file as written: three fixed dimensions (the
        whole x extent, the process's y rows), one float variable over
        (t, x, y), no attributes."""
        dump = subprocess.run(["ncdump", "-h", path], capture_output=True,
                              text=True, timeout=60)
        self.assertEqual(dump.returncode, 0, dump.stderr)
        body = [l.strip() for l in dump.stdout.splitlines()]
        dims = body[body.index("dimensions:") + 1:body.index("variables:")]
        self.assertEqual(dims, [f"x = {n} ;", f"y = {nrows} ;", "t = 1 ;"])
        variables = body[body.index("variables:") + 1:-1]
        self.assertEqual(variables, ["float data(t, x, y) ;"])
        self.assertEqual(body[-1], "}")
        self.assertNotIn("global attributes", dump.stdout)

    def banner_check(self, lines, steps=10000, run_type="DNS ", plot_freq=500,
                     n=N, nproc=NPROC):
        self.assertEqual(lines.count(STARS), 3, "banner printed once")
        banner = lines[:14]
        self.assertEqual(banner[0], STARS)
        self.assertEqual(banner[1], "* Vortane")
        self.assertRegex(banner[2], r"^\* .*Vortane developers")
        self.assertRegex(banner[3], r"^\* .*\b(19|20)\d\d\b")
        self.assertEqual(banner[4], STARS)
        self.assertEqual(banner[5:13], [
            f"* N = {n}",
            "* dt = 0.0025",
            "* Re = 2933.544",
            "* Hyperviscosity = 1.0",
            f"* # of timesteps = {steps}",
            f"* Number of processors: {nproc}",
            f"* Run type: {run_type}",
            f"* Plotting frequency = {plot_freq}",
        ])
        self.assertEqual(banner[13], STARS)

    def progress(self, lines):
        """(step, model time, u(1)) of every progress line, in order."""
        out = []
        for l in lines:
            m = PROGRESS.match(l)
            if m:
                out.append((int(m[1]), np.float32(m[2]),
                            complex(float(m[3]), float(m[4]))))
        return out

    def assert_progress(self, lines, steps, plot_freq):
        got = self.progress(lines)
        want = list(range(plot_freq, steps + 1, plot_freq))
        self.assertEqual([s for s, _, _ in got], want)
        for step, model_time, u1 in got:
            # tt converted to single precision, times dt, rounded once
            self.assertEqual(model_time, np.float32(step) * DT, step)
            # the zero mode, which the projection keeps at zero
            self.assertEqual(u1, 0, step)

    def assert_report(self, lines):
        """One time report, after the banner and every progress line (the
        other processes' lines may come later). Returns its index."""
        at = [i for i, l in enumerate(lines) if TIME_REPORT.match(l)]
        self.assertEqual(len(at), 1, lines)
        before = [i for i, l in enumerate(lines)
                  if l == STARS or PROGRESS.match(l)]
        self.assertGreater(at[0], max(before))
        return at[0]

    def assert_files(self, d, n, nproc, extra=()):
        """The run directory holds one snapshot per process, each of the
        process's n/nproc rows, and the extra files; returns the stitched
        vorticity w[0, x, y] in double precision."""
        self.assertEqual(self.listing(d),
                         sorted([snapshot_name(r) for r in range(nproc)]
                                + list(extra)))
        for r in range(nproc):
            self.assert_snapshot(os.path.join(d, snapshot_name(r)), n,
                                 n // nproc)
        omega = self.stitched(d, nproc).astype(np.float64)
        self.assertEqual(omega.shape, (1, n, n))
        return omega

    def assert_turbulent(self, omega):
        """A finite turbulent field of order-one vorticity, whose mean is zero
        (a derivative of a periodic field)."""
        self.assertTrue(np.all(np.isfinite(omega)))
        rms = np.sqrt(np.mean(omega ** 2))
        self.assertGreater(rms, 1e-2)
        self.assertLess(abs(np.mean(omega)), 1e-4 * rms)

    def stitched(self, d, nproc):
        """The slabs of the run in d stacked in rank order, w[0, x, y]."""
        return vt.field(d, nproc)[np.newaxis]

    def vorticity(self, path):
        """One snapshot file's field, data[0, x, y]."""
        return vt.slab(path)[np.newaxis]


class ProcessCount(RunCase):
    # (processes launched, options, message). The grid must divide into the
    # launcher's processes and into those the run is made for (that check
    # comes first); then the two counts must be the same.
    WRONG = [
        (1, [], BLOCK),                                  # the default 512 on 2
        (3, [], DIVIDE),
        (4, [], BLOCK),
        (2, ["--nproc", "4"], BLOCK),
        (4, ["--n", "64", "--nproc", "2"], BLOCK),
        (3, ["--n", "48", "--nproc", "4"], BLOCK),       # both divide 48
        (2, ["--n", "64", "--nproc", "3"], DIVIDE),      # 3 does not divide 64
        (3, ["--n", "64", "--nproc", "3"], DIVIDE),      # the counts agree
        (3, ["--nproc", "auto"], DIVIDE),                # auto: 3 into 512
        (5, ["--n", "48", "--nproc", "auto"], DIVIDE),
        # stopped before the diagnostics file is made
        (2, ["--nproc", "4", "--diagnostics"], BLOCK),
        (3, ["--n", "64", "--diagnostics", "d.csv"], DIVIDE),
    ]

    def test_wrong_counts_stop_every_process(self):
        for count, args, want in self.WRONG:
            with self.subTest(count=count, args=args):
                d = tempfile.mkdtemp(dir=self.dir)
                result = run(count, args, cwd=d, timeout=120)
                self.assert_orderly(result, 1)
                # one line from every process, no banner, no file
                self.assertEqual(self.lines(result), [want] * count)
                self.assertNotIn("vortane:", result.stderr)
                self.assertEqual(self.listing(d), [])

    def test_largest_grid_and_count_are_accepted(self):
        # Options at the top of their ranges pass the option checks and reach
        # the process-count checks (a single process, without the launcher,
        # so that no grid of that size is ever made).
        for args, want in [(["--n", "16384", "--nproc", "3"], DIVIDE),
                           (["--n", "16384", "--nproc", "16384"], BLOCK),
                           (["--n", "8", "--nproc", "16"], DIVIDE)]:
            with self.subTest(args=args):
                d = tempfile.mkdtemp(dir=self.dir)
                result = run_alone(args, d)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(self.lines(result), [want])
                self.assertEqual(result.stderr, "")
                self.assertEqual(self.listing(d), [])


class DefaultRun(RunCase):
    """The default run, made once, with its diagnostics series: the series
    leaves the run bit for bit as it is without it (test_diag_run.py compares
    the two on a short run), and gives the enstrophy at the end."""

    # Z at step 10000 (t = 25) of the default run, as the diagnostics file
    # prints it. The run is deterministic: the file text matches this to every
    # printed digit, and the relative tolerance of 1e-12 allows for nothing
    # but the reading of the decimal text.
    ENSTROPHY_AT_25 = 0.009843493250876875

    @classmethod
    def setUpClass(cls):
        cls.run_dir = tempfile.mkdtemp(prefix="vortane-default-")
        cls.result = run(NPROC, ["--diagnostics"], cwd=cls.run_dir,
                         timeout=1000)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.run_dir, True)

    def test_status(self):
        self.assert_orderly(self.result, 0)

    def test_text(self):
        lines = self.lines(self.result)
        self.banner_check(lines)
        self.assert_progress(lines, 10000, 500)
        self.assertEqual(len(self.progress(lines)), 20)
        self.assertEqual(lines.count(SUCCESS), NPROC)
        report = TIME_REPORT.match(lines[self.assert_report(lines)])
        self.assertGreater(float(report[1]), 0.0)
        # banner, progress, success lines and the report, nothing else; the
        # root reports after its last progress line
        self.assertEqual(len(lines), 14 + 20 + NPROC + 1)
        self.assert_report(lines)

    def test_files(self):
        omega = self.assert_files(self.run_dir, N, NPROC,
                                  extra=["diagnostics.csv"])
        self.assert_turbulent(omega)
        slabs = np.split(omega, NPROC, axis=2)
        self.assertFalse(np.array_equal(slabs[0], slabs[-1]))

    def test_enstrophy_at_the_end(self):
        with open(os.path.join(self.run_dir, "diagnostics.csv")) as f:
            rows = list(csv.reader(f))
        names = [h.split(" [")[0] for h in rows[0]]
        last = dict(zip(names, rows[-1]))
        self.assertEqual((last["step"], float(last["time"])), ("10000", 25.0))
        self.assertAlmostEqual(float(last["Z"]) / self.ENSTROPHY_AT_25, 1.0,
                               delta=1e-12)


class OtherGrids(RunCase):
    """The grid and the process count chosen at run time."""

    # (processes launched, options, n, processes of the run, steps, plotting
    # frequency): 64 points on four processes; a size that is no power of two
    # on the launcher's count; a slab of one row. The runs stay short of
    # t = 5: the initial field is stronger on a coarser grid (its energy goes
    # as 1/n^2), and on 64 points the imaginary part of the physical field,
    # 1e-7 of the real part at the start, grows by a factor of about ten
    # every hundred steps until the run overflows near step 1980 (the
    # previous version built for 64 points on four processes does the same,
    # bit for bit).
    CASES = [
        (4, ["--n", "64", "--nproc", "4", "--steps", "500",
             "--plot-freq", "100"], 64, 4, 500, 100),
        (3, ["--n", "48", "--nproc", "auto", "--steps", "50",
             "--plot-freq", "10"], 48, 3, 50, 10),
        (8, ["--n", "8", "--nproc", "8", "--steps", "20", "--plot-freq", "5"],
         8, 8, 20, 5),
    ]

    def test_runs_on_other_grids(self):
        for launched, args, n, nproc, steps, plot_freq in self.CASES:
            with self.subTest(args=args):
                d = tempfile.mkdtemp(dir=self.dir)
                result = run(launched, args, cwd=d, timeout=300)
                self.assert_orderly(result, 0)
                lines = self.lines(result)
                self.banner_check(lines, steps, "DNS ", plot_freq, n, nproc)
                self.assert_progress(lines, steps, plot_freq)
                self.assertEqual(lines.count(SUCCESS), nproc)
                self.assert_report(lines)
                self.assertEqual(len(lines),
                                 14 + steps // plot_freq + nproc + 1)
                omega = self.assert_files(d, n, nproc)
                if n >= 48:
                    self.assert_turbulent(omega)
                else:
                    # eight points hold a few modes only, no turbulence
                    self.assertTrue(np.all(np.isfinite(omega)))
                    self.assertGreater(np.abs(omega).max(), 0)


class ProcessCountRuns(RunCase):
    """The same short run on two and on four processes. The random initial
    field is drawn per process, so the two counts start from different fields
    and end in different ones; each is reproducible: the same command twice
    writes byte-identical files and the same lines."""

    ARGS = ["--n", "64", "--steps", "50", "--plot-freq", "10"]

    def test_each_count_is_reproducible(self):
        for nproc in (2, 4):
            with self.subTest(nproc=nproc):
                dirs, texts = [], []
                for _ in range(2):
                    d = tempfile.mkdtemp(dir=self.dir)
                    result = run(nproc, [*self.ARGS, "--nproc", str(nproc)],
                                 cwd=d, timeout=300)
                    self.assert_orderly(result, 0)
                    # the root's lines in order and the count of success
                    # lines (every process writes its own, and where they
                    # fall among the root's is up to the launcher); the
                    # processor time of the report differs run to run
                    lines = self.lines(result)
                    texts.append(([l for l in lines if l != SUCCESS
                                   and not TIME_REPORT.match(l)],
                                  lines.count(SUCCESS)))
                    dirs.append(d)
                    self.assert_turbulent(self.assert_files(d, 64, nproc))
                self.assertEqual(texts[0], texts[1])
                files = [snapshot_name(r) for r in range(nproc)]
                _, mismatch, errors = filecmp.cmpfiles(dirs[0], dirs[1], files,
                                                       shallow=False)
                self.assertEqual((mismatch, errors), ([], []))


class ShortRuns(RunCase):
    def short(self, args):
        d = tempfile.mkdtemp(dir=self.dir)
        return d, run(NPROC, args, cwd=d, timeout=300)

    def test_options_shape_the_run(self):
        cases = [
            (["--steps", "7", "--plot-freq", "3"], 7, "DNS ", 3),
            (["--steps", "1"], 1, "DNS ", 500),
            (["--run-type", "NONE", "--steps", "4", "--plot-freq", "2"],
             4, "NONE", 2),
            (["--run-type=LES", "--steps=4", "--plot-freq=4"], 4, "LES ", 4),
        ]
        for args, steps, run_type, plot_freq in cases:
            with self.subTest(args=args):
                d, result = self.short(args)
                self.assert_orderly(result, 0)
                lines = self.lines(result)
                self.banner_check(lines, steps, run_type, plot_freq)
                self.assert_progress(lines, steps, plot_freq)
                self.assertEqual(lines.count(SUCCESS), NPROC)
                self.assert_report(lines)
                self.assertEqual(self.listing(d),
                                 [snapshot_name(r) for r in range(NPROC)])
                for r in range(NPROC):
                    self.assert_snapshot(os.path.join(d, snapshot_name(r)))

    def test_reproducible_and_run_type_matters(self):
        fields = {}
        for label, args in [("DNS", []), ("DNS again", []),
                            ("NONE", ["--run-type", "NONE"]),
                            ("LES", ["--run-type", "LES"])]:
            d, result = self.short(["--steps", "3", *args])
            self.assert_orderly(result, 0)
            fields[label] = np.concatenate(
                [self.vorticity(os.path.join(d, snapshot_name(r)))
                 for r in range(NPROC)], axis=2)
        self.assertTrue(np.array_equal(fields["DNS"], fields["DNS again"]))
        self.assertFalse(np.array_equal(fields["DNS"], fields["NONE"]))
        self.assertFalse(np.array_equal(fields["DNS"], fields["LES"]))
        self.assertFalse(np.array_equal(fields["NONE"], fields["LES"]))


class Options(RunCase):
    BAD = [
        ["--plot-freq", "0"],
        ["--plot-freq", "-1"],
        ["--steps", "0"],
        ["--steps", "abc"],
        ["--steps", "2.5"],
        ["--steps"],
        ["--run-type", "dns"],
        ["--run-type", "DNS "],
        ["--run-type", "RANS"],
        # a grid of 8 to 16384 points, a multiple of 8
        ["--n", "0"],
        ["--n", "-8"],
        ["--n", "12"],
        ["--n", "516"],
        ["--n", "16392"],
        ["--n", "64.0"],
        ["--n", "0x40"],
        ["--n", "sixty-four"],
        ["--n"],
        # a process count from 1 to 16384, or auto
        ["--nproc", "0"],
        ["--nproc", "-2"],
        ["--nproc", "16385"],
        ["--nproc", "2.0"],
        ["--nproc", "Auto"],
        ["--nproc", "auto4"],
        ["--nproc"],
        ["--no-such-option"],
        ["stray"],
    ]

    def test_bad_options_one_line_and_no_work(self):
        for args in self.BAD:
            with self.subTest(args=args):
                result = run_alone(args, self.dir)
                self.assertEqual(result.returncode, 64, result.stderr)
                self.assertEqual(result.stdout, "")
                err = result.stderr.splitlines()
                self.assertEqual(len(err), 1, result.stderr)
                self.assertRegex(err[0], r"^vortane: \S.*")
                self.assertEqual(self.listing(), [])

    def test_bad_option_under_the_launcher_said_once(self):
        # a bad grid is refused before the process counts are looked at
        for count, args in [(NPROC, ["--steps", "0"]), (4, ["--n", "12"]),
                            (3, ["--n", "64", "--nproc", "0"])]:
            with self.subTest(count=count, args=args):
                d = tempfile.mkdtemp(dir=self.dir)
                result = run(count, args, cwd=d, timeout=120)
                self.assert_orderly(result, 64)
                self.assertEqual(result.stdout, "")
                ours = [l for l in result.stderr.splitlines()
                        if l.startswith("vortane: ")]
                self.assertEqual(len(ours), 1, result.stderr)
                self.assertIn(args[-2], ours[0])
                self.assertEqual(self.listing(d), [])

    def test_leading_zeros_read_as_decimal_or_refused(self):
        # A whole number with leading zeros is decimal: --n 064 is a grid of
        # 64 points (read as octal it would be 52, no multiple of 8) and
        # --steps 010 runs 10 steps.
        for args, banner_line in [
                (["--n", "064", "--nproc", "1", "--steps", "1"], "* N = 64"),
                (["--n", "8", "--nproc", "1", "--steps", "010"],
                 "* # of timesteps = 10")]:
            with self.subTest(args=args):
                d = tempfile.mkdtemp(dir=self.dir)
                result = run_alone(args, d)
                if result.returncode == 64:
                    self.assertEqual(len(result.stderr.splitlines()), 1)
                else:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertIn(banner_line, self.lines(result))

    def test_faults_named(self):
        # A misspelt option is named with the nearest one; a flag takes true
        # or false. One line each, before any work. (An initial field given
        # with --restart is compared with the checkpoint's:
        # test_checkpoint.RestartGivenItsInitialFields.)
        for args, line in [
                (["--step", "100"],
                 "vortane: --step: no such option; did you mean --steps? (see --help)"),
                (["--plotfreq=3"],
                 "vortane: --plotfreq: no such option; did you mean --plot-freq? (see --help)"),
                (["--no-such-option"], "vortane: --no-such-option: no such option (see --help)"),
                (["--overwrite=no"],
                 "vortane: --overwrite: expected true or false, got 'no' (see --help)")]:
            with self.subTest(args=args):
                result = run(NPROC, args, cwd=self.dir, timeout=120)
                self.assert_orderly(result, 64)
                ours = [l for l in result.stderr.splitlines() if l.startswith("vortane: ")]
                self.assertEqual(ours, [line])
                self.assertEqual(result.stdout, "")
                self.assertEqual(self.listing(), [])

    def test_help_and_version(self):
        result = run(NPROC, ["--help"], cwd=self.dir, timeout=120)
        self.assert_orderly(result, 0)
        for opt in ("--run-type", "--n", "--nproc", "--plot-freq", "--steps",
                    "--version"):
            self.assertEqual(result.stdout.count(f" {opt} "), 1, opt)
        self.assertNotIn(STARS, result.stdout)

        result = run(NPROC, ["--version"], cwd=self.dir, timeout=120)
        self.assert_orderly(result, 0)
        self.assertRegex(result.stdout, r"^vortane \d+\.\d+\.\d+ \(.+\)\n$")
        self.assertEqual(self.listing(), [])


class ConfigFile(RunCase):
    """--print-config writes the settings of a run as a file that --config
    reads back: the same settings, and a run from the file gives the same
    files and lines as the run from the command line."""

    ARGS = ["--n", "64", "--steps", "20", "--plot-freq", "5", "--forcing", "ring",
            "--seed", "07", "--dealias", "2/3", "--hyperviscosity", "1e-6",
            "--diagnostics", "d.csv", "--diagnostics-every", "4", "--nproc", "auto"]

    def test_printed_settings_repeat_the_run(self):
        printed = run(NPROC, [*self.ARGS, "--print-config"], cwd=self.dir, timeout=120)
        self.assert_orderly(printed, 0)
        self.assertEqual(self.listing(), [])  # nothing written
        self.assertIn("seed = 7\n", printed.stdout)  # read in decimal
        config = os.path.join(self.dir, "run.toml")
        with open(config, "w") as f:
            f.write(printed.stdout)
        again = run(NPROC, ["--config", config, "--print-config"], cwd=self.dir,
                    timeout=120)
        self.assert_orderly(again, 0)
        self.assertEqual(again.stdout, printed.stdout)

        results = {}
        for name, args in (("line", self.ARGS), ("file", ["--config", config])):
            d = os.path.join(self.dir, name)
            os.mkdir(d)
            results[name] = run(NPROC, args, cwd=d)
            self.assert_orderly(results[name], 0)
        self.assertEqual([l for l in self.lines(results["line"]) if not TIME_REPORT.match(l)],
                         [l for l in self.lines(results["file"]) if not TIME_REPORT.match(l)])
        for f in ["d.csv", *(snapshot_name(r) for r in range(NPROC))]:
            self.assertTrue(filecmp.cmp(os.path.join(self.dir, "line", f),
                                        os.path.join(self.dir, "file", f), shallow=False), f)

    def test_command_line_overrides_the_file(self):
        config = os.path.join(self.dir, "run.toml")
        with open(config, "w") as f:
            f.write("n = 64\nsteps = 10\nplot-freq = 5\n")
        result = run(NPROC, ["--config", config, "--steps", "5"], cwd=self.dir)
        self.assert_orderly(result, 0)
        lines = self.lines(result)
        self.assertIn("* N = 64", lines)
        self.assertIn("* # of timesteps = 5", lines)

    def test_bad_files(self):
        # Each fault in one line, at once: a FIFO is not waited on, a device
        # not read without end.
        with open(os.path.join(self.dir, "bad.toml"), "w") as f:
            f.write("n = 100\n")
        with open(os.path.join(self.dir, "typo.toml"), "w") as f:
            f.write("[run]\nn = 64\nstepz = 10\n")
        os.mkfifo(os.path.join(self.dir, "fifo"))
        os.mkdir(os.path.join(self.dir, "dir"))
        for args, text in ((["--config", "bad.toml"],
                            "vortane: bad.toml:1: --n: expected a multiple of 8"),
                           (["--config", "typo.toml"],
                            "vortane: typo.toml:3: stepz: no such setting; did you mean steps?"),
                           (["--config", "absent.toml"], "absent.toml"),
                           (["--config", "fifo"], "vortane: --config 'fifo': is not a regular "
                                                  "file (a FIFO)"),
                           (["--config", "/dev/zero"], "is not a regular file (a character "
                                                       "device)"),
                           (["--config", "dir"], "vortane: --config 'dir': is a directory")):
            with self.subTest(args=args):
                result = run(NPROC, args, cwd=self.dir, timeout=120)
                self.assert_orderly(result, 64)
                ours = [l for l in result.stderr.splitlines() if l.startswith("vortane: ")]
                self.assertEqual(len(ours), 1, result.stderr)
                self.assertIn(text, ours[0])

    def test_flags_given_false(self):
        # A run of other settings may not replace d.csv unless --overwrite is
        # true: given as false, in the file or on the command line, it is not.
        first = ["--n", "64", "--steps", "4", "--plot-freq", "2", "--diagnostics", "d.csv",
                 "--output", "s.nc"]
        self.assert_orderly(run(NPROC, first, cwd=self.dir), 0)
        with open(os.path.join(self.dir, "d.csv"), "rb") as f:
            kept = f.read()
        other = ["--n", "64", "--steps", "2", "--plot-freq", "2", "--re", "100",
                 "--diagnostics", "d.csv"]
        for name, text in (("false.toml", "overwrite = false\n"),
                           ("grouped.toml", "[files]\noverwrite = false\n")):
            with open(os.path.join(self.dir, name), "w") as f:
                f.write(text)
        for args in (["--config", "false.toml"], ["--config", "grouped.toml"],
                     ["--overwrite=false"], ["--overwrite", "--overwrite=false"]):
            with self.subTest(args=args):
                result = run(NPROC, other + args, cwd=self.dir, timeout=120)
                self.assert_orderly(result, 64)
                self.assertIn("is the file of another run", result.stderr)
                with open(os.path.join(self.dir, "d.csv"), "rb") as f:
                    self.assertEqual(f.read(), kept)
        result = run(NPROC, other + ["--config", "false.toml", "--overwrite=true"], cwd=self.dir)
        self.assert_orderly(result, 0)
        with open(os.path.join(self.dir, "d.csv"), "rb") as f:
            self.assertNotEqual(f.read(), kept)
        # output-compress = false leaves the frames as without it; true deflates them.
        for text, deflated in (("output-compress = false\n", False),
                               ("output-compress = true\n", True)):
            with self.subTest(config=text):
                d = tempfile.mkdtemp(dir=self.dir)
                with open(os.path.join(d, "c.toml"), "w") as f:
                    f.write(text)
                self.assert_orderly(run(NPROC, first + ["--config", "c.toml"], cwd=d), 0)
                with netCDF4.Dataset(os.path.join(d, "s.nc")) as ds:
                    self.assertEqual(bool(ds["vorticity"].filters()["zlib"]), deflated)

    def test_hash_within_a_quoted_name(self):
        with open(os.path.join(self.dir, "run.toml"), "w") as f:
            f.write('n = 64 # the grid\nsteps = 2\ndiagnostics = "a#b.csv" # a comment\n')
        result = run(NPROC, ["--config", "run.toml", "--print-config"], cwd=self.dir,
                     timeout=120)
        self.assert_orderly(result, 0)
        self.assertIn('diagnostics = "a#b.csv"\n', result.stdout)
        self.assert_orderly(run(NPROC, ["--config", "run.toml"], cwd=self.dir), 0)
        self.assertIn("a#b.csv", self.listing())


class SnapshotFailures(RunCase):
    """Each failing process prints the library's line and ends with status 2;
    the other process completes its own file."""

    def assert_complete(self, d, rank):
        self.assert_snapshot(os.path.join(d, snapshot_name(rank)))

    # Where the other process must complete its file, it is held back in
    # nc_close until well after the failing process has ended: a failing
    # process that left MPI unfinalised would have the launcher kill it.
    HOLD_ROOT = {"VORTANE_NC_SLOW": "nc_close=3", "VORTANE_NC_SLOW_RANK": "0"}
    HOLD_ONE = {"VORTANE_NC_SLOW": "nc_close=3", "VORTANE_NC_SLOW_RANK": "1"}

    def test_directory_in_the_way(self):
        os.mkdir(os.path.join(self.dir, snapshot_name(1)))
        result = run(NPROC, ["--steps", "2"], cwd=self.dir,
                     preload=self.HOLD_ROOT)
        self.assert_orderly(result, 2)
        lines = self.lines(result)
        self.assertEqual(lines.count("Is a directory"), 1)
        self.assertEqual(lines.count(SUCCESS), NPROC - 1)
        self.assert_report(lines)  # the root carried on
        self.assertEqual(self.listing(),
                         [snapshot_name(r) for r in range(NPROC)])
        self.assertEqual(self.listing(os.path.join(self.dir,
                                                   snapshot_name(1))), [])
        self.assert_complete(self.dir, 0)

    def test_older_snapshot_survives_a_failed_write(self):
        older = b"an older snapshot, byte for byte"
        with open(os.path.join(self.dir, snapshot_name(0)), "wb") as f:
            f.write(older)
        result = run(NPROC, ["--steps", "2"], cwd=self.dir,
                     preload={"VORTANE_NC_FAIL": "nc_put_var_float=28",
                              "VORTANE_NC_FAIL_RANK": "0", **self.HOLD_ONE})
        self.assert_orderly(result, 2)
        lines = self.lines(result)
        self.assertEqual(lines.count("No space left on device"), 1)
        self.assertEqual(lines.count(SUCCESS), NPROC - 1)
        self.assert_report(lines)  # the root, whose snapshot failed, still reports
        with open(os.path.join(self.dir, snapshot_name(0)), "rb") as f:
            self.assertEqual(f.read(), older)
        self.assertEqual(self.listing(),
                         [snapshot_name(r) for r in range(NPROC)])
        self.assert_complete(self.dir, 1)

    def test_unwritable_directory(self):
        # root ignores permissions: the run is made as nobody
        if IS_ROOT and subprocess.run(
                ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                 "test", "-x", EXE], timeout=60).returncode != 0:
            self.skipTest("nobody cannot run the executable from here")
        d = tempfile.mkdtemp(prefix="vortane-ro-", dir="/tmp")
        self.addCleanup(shutil.rmtree, d, True)
        os.chmod(d, stat.S_IRUSR | stat.S_IXUSR | stat.S_IRGRP | stat.S_IXGRP
                 | stat.S_IROTH | stat.S_IXOTH)  # 555
        result = run(NPROC, ["--steps", "2"], cwd=d, as_nobody=True)
        self.assert_orderly(result, 2)
        lines = self.lines(result)
        self.assertEqual(lines.count("Permission denied"), NPROC)
        self.assertEqual(lines.count(SUCCESS), 0)
        self.assertEqual(self.listing(d), [])

    def test_each_netcdf_call_failing(self):
        self.assertIsNotNone(SHIM, "VORTANE_NC_FAIL_LIB is not set")
        cases = [
            ("nc_create", -61),          # NC_ENOMEM
            ("nc_def_dim", -41),         # NC_EMAXDIMS
            ("nc_def_var", -45),         # NC_EBADTYPE
            ("nc_enddef", -130),         # a text longer than 80 characters
            ("nc_put_var_float", 28),    # ENOSPC
            ("nc_close", 5),             # EIO
        ]
        long_text = _netcdf.nc_strerror(-130).decode()
        self.assertGreater(len(long_text), 80)
        for call, status in cases:
            with self.subTest(call=call):
                d = tempfile.mkdtemp(dir=self.dir)
                result = run(NPROC, ["--steps", "1"], cwd=d,
                             preload={"VORTANE_NC_FAIL": f"{call}={status}",
                                      "VORTANE_NC_FAIL_RANK": "1",
                                      **self.HOLD_ROOT})
                self.assert_orderly(result, 2)
                lines = self.lines(result)
                want = library_message(status)
                self.assertLessEqual(len(want), 80)
                self.assertEqual(lines.count(want), 1, result.stdout)
                self.assertEqual(lines.count(SUCCESS), NPROC - 1)
                self.assert_report(lines)
                self.assertEqual(self.listing(d),
                                 [snapshot_name(r) for r in range(NPROC)
                                  if r != 1])
                self.assert_complete(d, 0)
        self.assertEqual(len(library_message(-130)), 80)


if __name__ == "__main__":
    unittest.main(verbosity=2)
