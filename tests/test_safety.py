"""End-to-end runs of the real executable where a careful user on a shared
machine would try to break it: symbolic links planted at the names a run
writes, a flow that blows up, output names that clash, a second run in the
same directory, processes given different options, and standard output on a
full file system. Each fault is made once, as it was found.

Environment: VORTANE_EXE, MPIEXEC, and VORTANE_NC_FAIL_LIB for the seam that
holds a process back in nc_close (tests/nc_fail.c). The runs use a small grid
of their own (64 points on two processes) and an outer timeout each.
"""

import itertools
import os
import re
import resource
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import numpy as np

import tmpfs
import vortane_testing as vt
from test_run import EXE, SUCCESS, PROGRESS
from vortane_testing import MPIEXEC, SHIM, IS_ROOT

N = "64"
NPROC = 2
LOCK = ".vortane.lock"
BLOWUP = re.compile(
    r"^vortane: the flow blew up: (u|v|u and v) not finite at step (\d+), "
    r"model time (\S+); the run stops without writing its snapshots$")


env = vt.environment


def launch(*apps, preload=None):
    """The mpiexec command of one or more applications (argument lists),
    each on one process when there are several (MPMD), else on NPROC."""
    return vt.launcher(*apps, nproc=NPROC, preload=preload or None)


def run(cwd, *apps, preload=None, timeout=300):
    return vt.run(launch(*apps, preload=preload), cwd, timeout=timeout)


def ours(stderr):
    """Our lines on standard error; the launcher adds its own."""
    return [l for l in stderr.splitlines() if l.startswith("vortane: ")]


def temporaries(d):
    return [f for f in os.listdir(d) if f.startswith(".") and f.endswith(".tmp")]


def stored_step(path):
    import netCDF4
    with netCDF4.Dataset(path) as ds:
        return int(ds.getncattr("step"))


def snapshots():
    return [f"project{r:03d}.nc" for r in range(NPROC)]


class SafetyCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vortane-safety-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def listing(self):
        return sorted(os.listdir(self.dir))

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def assert_status(self, result, status):
        self.assertEqual(result.returncode, status,
                         (result.stdout or "") + result.stderr)

    def assert_netcdf(self, name):
        dump = subprocess.run(["ncdump", "-h", self.path(name)],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(dump.returncode, 0, dump.stderr)
        self.assertIn("float data(t, x, y)", dump.stdout)


class PlantedLinks(SafetyCase):
    def test_links_at_the_old_temporary_and_the_final_name(self):
        # Another user's links: at the name the run once wrote its snapshot
        # under (project000.nc.tmp) to a victim's file, the same for the
        # series, dangling; and at a final name, to a victim's file.
        victim = self.path("victim")
        self.write("victim", b"the victim's file")
        self.write("victim1", b"another victim's file")
        absent = self.path("absent")
        os.symlink(victim, self.path("project000.nc.tmp"))
        os.symlink(absent, self.path("diagnostics.csv.tmp"))
        os.symlink(self.path("victim1"), self.path("project001.nc"))
        result = run(self.dir, ["--n", N, "--steps", "2", "--diagnostics"])
        self.assert_status(result, 0)
        self.assertEqual(result.stdout.splitlines().count(SUCCESS), NPROC)
        self.assertEqual(self.read("victim"), b"the victim's file")
        self.assertEqual(self.read("victim1"), b"another victim's file")
        self.assertFalse(os.path.lexists(absent))
        # the planted links stay as they were; the final name is the run's
        self.assertEqual(os.readlink(self.path("project000.nc.tmp")), victim)
        self.assertEqual(os.readlink(self.path("diagnostics.csv.tmp")), absent)
        for name in snapshots():
            self.assertFalse(os.path.islink(self.path(name)), name)
            self.assert_netcdf(name)
        self.assertEqual(self.listing(), sorted(
            ["diagnostics.csv", "diagnostics.csv.tmp", "project000.nc.tmp",
             "victim", "victim1", *snapshots()]))


class BlowUp(SafetyCase):
    """A run without dissipation on 64² goes non-finite near step 2200."""

    def test_guard_stops_the_run_and_keeps_the_older_files(self):
        cases = [
            # found on a progress step; found by the check after the last step
            (["--plot-freq", "100", "--steps", "4000"], 100),
            (["--plot-freq", "1000", "--steps", "2999"], None),
        ]
        older = {name: f"an older {name}".encode() for name in snapshots()}
        for args, every in cases:
            with self.subTest(args=args):
                for name, data in older.items():
                    self.write(name, data)
                if os.path.exists(self.path("diagnostics.csv")):
                    os.remove(self.path("diagnostics.csv"))
                result = run(self.dir, ["--n", N, "--run-type", "NONE",
                                        "--diagnostics", *args])
                self.assert_status(result, 3)
                lines = ours(result.stderr)
                self.assertEqual(len(lines), 1, result.stderr)
                m = BLOWUP.match(lines[0])
                self.assertIsNotNone(m, lines[0])
                step = int(m[2])
                self.assertEqual(np.float32(m[3]),
                                 np.float32(step) * np.float32(0.0025))
                if every:
                    self.assertEqual(step % every, 0)
                    self.assertLess(step, 4000)
                else:
                    self.assertEqual(step, 2999)
                # no progress line of a non-finite field, no snapshot
                out = result.stdout.splitlines()
                self.assertNotIn(SUCCESS, out)
                self.assertNotIn("nan", result.stdout)
                steps = [int(PROGRESS.match(l)[1]) for l in out
                         if PROGRESS.match(l)]
                self.assertTrue(all(s < step for s in steps), steps)
                for name, data in older.items():
                    self.assertEqual(self.read(name), data)
                self.assertEqual(self.listing(),
                                 ["diagnostics.csv", *snapshots()])
                # the series up to the blow-up, its NaN in every column
                # that a non-finite field makes non-finite
                rows = np.genfromtxt(self.path("diagnostics.csv"),
                                     delimiter=",", skip_header=1)
                self.assertGreater(len(rows), 2)
                blown = rows[~np.all(np.isfinite(rows), axis=1)]
                if every:
                    self.assertEqual(rows[-1, 0], step)
                    for col in (2, 3, 5, 6, 7):  # E, Z, CFL, max|w|, imag
                        self.assertTrue(np.isnan(rows[-1, col]), col)
                    self.assertEqual(len(blown), 1)
                else:
                    # samples at the cadence of the progress lines, finite
                    # up to step 2000, and the last step's, written
                    # whatever the cadence, where the guard found the
                    # field bad
                    self.assertEqual(list(rows[:, 0]), [0, 1000, 2000, 2999])
                    self.assertEqual(list(blown[:, 0]), [2999])


    def test_no_checkpoint_of_a_blown_field(self):
        # checkpoints every 100 steps, no progress check before the end: the
        # guard before each checkpoint stops the run at the first bad one
        result = run(self.dir, ["--n", N, "--run-type", "NONE", "--steps",
                                "2999", "--plot-freq", "5000",
                                "--checkpoint-every", "100"])
        self.assert_status(result, 3)
        m = BLOWUP.match(ours(result.stderr)[0])
        self.assertIsNotNone(m, result.stderr)
        step = int(m[2])
        self.assertEqual(step % 100, 0)
        self.assertEqual(self.listing(), ["checkpoint.nc"])
        dump = subprocess.run(["ncdump", "-h", self.path("checkpoint.nc")],
                              capture_output=True, text=True, timeout=60)
        self.assertIn(f":step = {step - 100} ;", dump.stdout)
        data = subprocess.run(["ncdump", "-v", "uh,vh",
                               self.path("checkpoint.nc")],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(data.returncode, 0, data.stderr)
        self.assertNotIn("nan", data.stdout.lower())


class NameClash(SafetyCase):
    def test_diagnostics_over_another_output_is_a_usage_error(self):
        os.mkdir(self.path("sub"))
        os.symlink(".", self.path("here"))
        cases = [
            ("project000.nc", "the snapshot of process 0"),
            ("./project001.nc", "the snapshot of process 1"),
            ("sub/../project000.nc", "the snapshot of process 0"),
            ("here/project001.nc", "the snapshot of process 1"),
            (LOCK, "the lock of the run directory"),
        ]
        for name, other in cases:
            with self.subTest(name=name):
                result = run(self.dir, ["--n", N, "--steps", "2",
                                        "--diagnostics", name])
                self.assert_status(result, 64)
                self.assertEqual(result.stdout, "")
                lines = ours(result.stderr)
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertIn(f"'{name}'", lines[0])
                self.assertIn(other, lines[0])
                self.assertEqual(self.listing(), ["here", "sub"])


class SecondRun(SafetyCase):
    # The first run is held in its root's nc_close, so that it is still
    # writing when the second one starts.
    HOLD = {"VORTANE_NC_SLOW": "nc_close=30", "VORTANE_NC_SLOW_RANK": "0"}

    def start_first(self):
        self.assertIsNotNone(vt.SHIM, "VORTANE_NC_FAIL_LIB is not set")
        first = subprocess.Popen(
            launch(["--n", N, "--steps", "2"], preload=self.HOLD),
            cwd=self.dir, env=env(), stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True, start_new_session=True)
        self.addCleanup(self.kill, first)
        deadline = time.time() + 120
        while not any(n.startswith(".project000.nc.") for n in self.listing()):
            self.assertLess(time.time(), deadline, "the first run never wrote")
            if first.poll() is not None:
                self.fail("the first run ended: " + first.communicate()[1])
            time.sleep(0.1)
        return first

    @staticmethod
    def kill(p):
        """SIGKILL to the launcher and every process of its session."""
        ps = subprocess.run(["ps", "-o", "pid=", "-s", str(p.pid)],
                            capture_output=True, text=True)
        for pid in ps.stdout.split():
            try:
                os.kill(int(pid), signal.SIGKILL)
            except ProcessLookupError:
                pass
        p.communicate(timeout=60)

    def test_refused_while_the_first_writes_and_free_once_it_is_killed(self):
        first = self.start_first()
        begun = time.time()
        second = run(self.dir, ["--n", N, "--steps", "2", "--run-type",
                                "LES", "--diagnostics"], timeout=60)
        self.assertLess(time.time() - begun, 25, "the second run waited")
        self.assertIsNone(first.poll(), "the first run ended meanwhile")
        self.assert_status(second, 64)
        self.assertEqual(second.stdout, "")
        lines = ours(second.stderr)
        self.assertEqual(len(lines), 1, second.stderr)
        self.assertIn("another run is writing in this directory", lines[0])
        self.assertNotIn("diagnostics.csv", self.listing())

        # A killed run leaves its lock file and its temporary, but no lock:
        # the next run goes ahead and replaces the snapshots.
        self.kill(first)
        self.assertIn(LOCK, self.listing())
        third = run(self.dir, ["--n", N, "--steps", "2"])
        self.assert_status(third, 0)
        self.assertNotIn(LOCK, self.listing())
        for name in snapshots():
            self.assert_netcdf(name)


class SameOutputElsewhere(SafetyCase):
    HOLD = SecondRun.HOLD
    kill = staticmethod(SecondRun.kill)

    def test_one_output_named_by_two_runs_in_two_directories(self):
        """Two runs in different directories that name the same file by its
        absolute path: the second is refused while the first writes it (it
        once replaced the first's checkpoints, and a restart then continued
        the other run's flow); once the first is killed, the next run goes
        ahead. Each of the outputs: the checkpoint, the series, the
        diagnostics file."""
        self.assertIsNotNone(SHIM, "VORTANE_NC_FAIL_LIB is not set")
        shared = os.path.join(self.dir, "shared")
        os.mkdir(shared)
        for k, (option, name, extra) in enumerate((
                ("--checkpoint", "ck.nc", ["--checkpoint-every", "1"]),
                ("--output", "s.nc", []),
                ("--diagnostics", "d.csv", []))):
            with self.subTest(option):
                path = os.path.join(shared, name)
                a, b = os.path.join(self.dir, f"a{k}"), os.path.join(self.dir, f"b{k}")
                os.mkdir(a)
                os.mkdir(b)
                args = ["--n", N, "--steps", "2", option, path, *extra]
                first = subprocess.Popen(
                    launch(args, preload=self.HOLD), cwd=a, env=env(), stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE, text=True, start_new_session=True)
                self.addCleanup(self.kill, first)
                deadline = time.time() + 120
                while not any(n.startswith(".project000.nc.") or n.startswith(f".{name}.")
                              and n.endswith(".tmp") for n in os.listdir(a) + os.listdir(shared)):
                    self.assertLess(time.time(), deadline, "the first run never wrote")
                    self.assertIsNone(first.poll(), "the first run ended")
                    time.sleep(0.1)
                second = run(b, args, timeout=60)
                self.assertIsNone(first.poll(), "the first run ended meanwhile")
                self.assert_status(second, 64)
                self.assertEqual(second.stdout, "")
                self.assertEqual(ours(second.stderr), [
                    f"vortane: another run is writing '{path}' "
                    f"('{os.path.join(shared, '.' + name + '.vortane.lock')}' is locked): "
                    "this one stops before any work"])
                self.assertEqual(os.listdir(b), [])
                self.kill(first)
                third = run(b, args, timeout=120)
                self.assertEqual(third.returncode, 0, third.stderr)
                self.assertTrue(os.path.exists(path))
                self.assertNotIn(f".{name}.vortane.lock", os.listdir(shared))


class DifferentOptions(SafetyCase):
    def test_every_process_stops_with_one_line(self):
        base = ["--n", N, "--steps", "10"]
        cases = [
            (base, ["--n", N, "--steps", "20"],
             "--steps 20 against --steps 10"),
            (base, [*base, "--run-type", "LES"],
             "--run-type LES against --run-type DNS"),
            (base, [*base, "--diagnostics"],
             "--diagnostics diagnostics.csv against no --diagnostics"),
            (base, ["--help"], "--help against --n 64"),
            # a usage error on one process only is still one line
            (base, ["--n", N, "--steps", "0"], "--steps"),
        ]
        for root, other, said in cases:
            with self.subTest(other=other):
                result = run(self.dir, root, other, timeout=60)
                self.assert_status(result, 64)
                self.assertEqual(result.stdout, "")
                lines = ours(result.stderr)
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertIn(said, lines[0])
                self.assertEqual(self.listing(), [])


class SmallHoles(SafetyCase):
    def test_help_first_no_empty_file_name_long_arguments_cut(self):
        long = "9" * 100000
        cases = [
            # (arguments, status, what standard error says)
            (["--help", "--steps", "0"], 0, None),
            (["--steps", "0", "--help"], 0, None),
            (["--diagnostics", "", "--diagnostics-every", "2"], 64,
             "--diagnostics: expected a file name, got ''"),
            (["--steps", long], 64, "got '" + "9" * 60 + "...'"),
            (["--run-type", "X" * 5000], 64, "X" * 60 + "..."),
            ([long], 64, "9" * 60 + "..."),
        ]
        for args, status, said in cases:
            with self.subTest(args=[a[:20] for a in args]):
                result = run(self.dir, ["--n", N, *args], timeout=60)
                self.assert_status(result, status)
                if said is None:
                    self.assertIn("Usage: vortane", result.stdout)
                    self.assertEqual(ours(result.stderr), [])
                else:
                    self.assertEqual(result.stdout, "")
                    lines = ours(result.stderr)
                    self.assertEqual(len(lines), 1, result.stderr[:500])
                    self.assertIn(said, lines[0])
                    self.assertLess(len(lines[0]), 200)
                self.assertEqual(self.listing(), [])


class LostOutput(SafetyCase):
    """One process without the launcher, whose standard output is then the
    process's own: on /dev/full the first write fails; on a file whose size
    the process may no longer grow once its banner is out (a disk filling
    up under a running job) the later writes fail."""

    def alone(self, args, stdout):
        # SIGXFSZ ignored: a write past the size limit fails with EFBIG
        # instead of the signal ending the process
        return subprocess.Popen(
            ["timeout", "-k", "10", "120", EXE, *args], cwd=self.dir,
            env=env(), stdout=stdout, stderr=subprocess.PIPE, text=True,
            preexec_fn=lambda: signal.signal(signal.SIGXFSZ, signal.SIG_IGN))

    def test_a_failed_write_is_said_at_the_end_and_the_run_completes(self):
        run_args = ["--nproc", "1", "--n", N]
        out = self.path("..", os.path.basename(self.dir) + ".out")
        self.addCleanup(lambda: os.path.exists(out) and os.remove(out))
        cases = [
            ("/dev/full", run_args + ["--steps", "10"], None,
             "No space left on device", ["project000.nc"]),
            ("/dev/full", ["--help"], None, "No space left on device", []),
            # 3000 progress lines of 128², some 150 kB, of which the limit
            # lets two thirds through; the snapshot (65 kB) still fits
            (out, ["--nproc", "1", "--n", "128", "--steps", "3000",
                   "--plot-freq", "1"], 100000,
             "File too large", ["project000.nc"]),
        ]
        for target, args, limit, why, files in cases:
            with self.subTest(target=target, args=args[-2:]):
                for name in self.listing():
                    os.remove(self.path(name))
                with open(target, "w") as f:
                    p = self.alone(args, f)
                    if limit:
                        deadline = time.time() + 60
                        while os.path.getsize(out) == 0 and p.poll() is None:
                            self.assertLess(time.time(), deadline)
                            time.sleep(0.005)
                        # the banner is out; the run's own process (below
                        # the timeout wrapper) gets the limit
                        child = subprocess.run(
                            ["pgrep", "-P", str(p.pid)], capture_output=True,
                            text=True).stdout.split()
                        self.assertEqual(len(child), 1)
                        resource.prlimit(int(child[0]), resource.RLIMIT_FSIZE,
                                         (limit, limit))
                    _, err = p.communicate(timeout=150)
                self.assertEqual(p.returncode, 74, err)
                self.assertEqual(err.splitlines(), [
                    f"vortane: output to standard output was lost: {why}"])
                self.assertEqual(self.listing(), files)
                for name in files:
                    self.assert_netcdf(name)
                if limit:
                    # some progress written before the limit, none after it
                    with open(out) as f:
                        lines = f.read().splitlines()
                    self.assertGreater(len(lines), 14)
                    self.assertLessEqual(os.path.getsize(out), limit)
                    self.assertNotIn(SUCCESS, lines)




class FullDisk(SafetyCase):
    """A write of the parallel files that fails on one process, or on a full
    file system, ends in the same outcome on every process: one line, the
    run's status, the last complete file kept and no temporary left. (A
    process whose part of a checkpoint failed once went on to the closing
    reduction while another waited in the library's collective write: every
    such run waited for ever.)"""

    NOSPACE = "No space left on device"

    def test_checkpoints_on_a_full_file_system(self):
        where = tmpfs.mount(self, "size=3m")
        r = run(where, ["--n", "256", "--steps", "40", "--checkpoint-every", "10"], timeout=240)
        self.assertEqual(r.returncode, 74, r.stdout + r.stderr)
        lines = ours(r.stderr)
        self.assertEqual([int(re.search(r"step (\d+)", l).group(1)) for l in lines], [20, 30, 40])
        for l in lines:
            self.assertTrue(l.endswith(self.NOSPACE), l)
            self.assertRegex(l, r"\(\d\.\d+ MiB needed, \d\.\d+ MiB free in ")
        self.assertEqual(stored_step(os.path.join(where, "checkpoint.nc")), 10)
        self.assertEqual(temporaries(where), [])
        self.assertEqual(r.stdout.count(SUCCESS), NPROC)

    def test_series_on_a_nearly_full_file_system(self):
        # Left free: nothing, less than the library's first metadata, less
        # than the definitions, less than one frame, a few frames.
        for leave in (0, 20_000, 70_000, 200_000, 600_000):
            with self.subTest(leave=leave):
                where = tmpfs.mount(self, "size=3m")
                tmpfs.fill(where, leave)
                r = run(where, ["--n", "128", "--steps", "40", "--output", "s.nc",
                                "--output-every", "10"], timeout=240)
                self.assertIn(r.returncode, (2, 73, 74), r.stdout + r.stderr)
                lines = ours(r.stderr)
                self.assertGreaterEqual(len(lines), 1, r.stderr)
                self.assertIn(self.NOSPACE, lines[0])
                self.assertIn("'s.nc'", lines[0])
                self.assertEqual(temporaries(where), [])
                self.assertFalse(os.path.exists(os.path.join(where, "s.nc")))

    def test_one_process_fails_its_part_of_a_checkpoint(self):
        # The seam fails every slab write of process 1 only: process 0's
        # writes succeed. Each checkpoint is refused on both, the first one
        # kept from before the run stays, and the run ends with 74.
        self.assertIsNotNone(SHIM, "VORTANE_NC_FAIL_LIB is not set")
        ck = os.path.join(self.dir, "checkpoint.nc")
        r0 = run(self.dir, ["--n", N, "--steps", "20", "--checkpoint-every", "20"])
        self.assertEqual(r0.returncode, 0, r0.stderr)
        r = run(self.dir, ["--n", N, "--steps", "30", "--checkpoint-every", "10"],
                preload={"VORTANE_NC_FAIL": "nc_put_vara_float=-101",
                         "VORTANE_NC_FAIL_RANK": "1"}, timeout=120)
        self.assertEqual(r.returncode, 74, r.stdout + r.stderr)
        lines = ours(r.stderr)
        self.assertEqual(len(lines), 3, r.stderr)
        for l in lines:
            self.assertRegex(l, r"^vortane: the checkpoint of step \d+ could not be written: "
                                r"write checkpoint.nc: uh: NetCDF: HDF error$")
        self.assertEqual(stored_step(ck), 20)
        self.assertEqual(temporaries(self.dir), [])


class NamedFiles(SafetyCase):
    """Every file a run names is checked before any work: an output that is
    there and is not a regular file (a device, a FIFO, a directory, a link to
    one) is refused and left as it is; an input is opened without waiting
    and refused unless regular; a name longer than the layers below take is
    refused; a missing directory is named; the name is shown cut and with
    its control characters escaped. (As root, --diagnostics /dev/null once
    replaced /dev/null; a FIFO as --init waited for ever; a 100 kB --output
    crashed the run.)"""

    def test_table(self):
        d = self.dir
        os.mkfifo(os.path.join(d, "fifo"))
        os.mkdir(os.path.join(d, "adir"))
        os.symlink("/dev/null", os.path.join(d, "to-null"))
        long_name = "a" * 240 + ".nc"
        huge_name = "b" * 100_000 + ".nc"
        cases = [
            # options, status, start of our line, words in it
            (("--diagnostics", "/dev/null"), 73, "vortane: cannot write the diagnostics file "
             "'/dev/null': ", "a character device, not a regular file: it is not replaced"),
            (("--diagnostics", "/dev/stdout"), 73, "vortane: cannot write the diagnostics file",
             "a link to a "),
            (("--diagnostics", "fifo"), 73, "vortane: cannot write the diagnostics file 'fifo'",
             "a FIFO, not a regular file"),
            (("--output", "to-null"), 73, "vortane: cannot write the series 'to-null'",
             "a link to a character device"),
            (("--checkpoint", "fifo"), 73, "vortane: cannot write the checkpoint 'fifo'",
             "a FIFO"),
            (("--output", "no/such/s.nc"), 73, "vortane: cannot write the series 'no/such/s.nc'",
             "No such file or directory: there is no directory 'no/such'"),
            (("--output", long_name), 73, "vortane: cannot write the series 'aaaa",
             "too long for a file written over MPI-IO: 243 characters, at most "),
            (("--checkpoint", long_name), 73, "vortane: cannot write the checkpoint 'aaaa",
             "too long for a file written over MPI-IO"),
            (("--output", huge_name), 73, "vortane: cannot write the series 'bbbb",
             "100003 characters"),
            (("--diagnostics", huge_name), 73, "vortane: cannot write the diagnostics file 'bbbb",
             "characters long, more than the "),
            (("--init", "fifo"), 64, "vortane: --init: 'fifo': ", "a FIFO, not a regular file"),
            (("--init", "adir"), 64, "vortane: --init: 'adir': ", "a directory, not a regular file"),
            (("--init", "bad\x1b[2Jname\n"), 64, "vortane: --init: 'bad\\x1b[2Jname\\n': ",
             "No such file or directory"),
            (("--restart", "fifo"), 66, "vortane: --restart fifo: ", "a FIFO, not a regular file"),
            (("--restart", "/"), 66, "vortane: --restart /: ", "a directory, not a regular file"),
            (("--restart", "no/such/ck.nc"), 66, "vortane: --restart no/such/ck.nc: ",
             "No such file or directory: there is no directory 'no/such'"),
        ]
        for args, status, start, words in cases:
            with self.subTest(args=[a[:20] for a in args]):
                before = sorted(os.listdir(d))
                r = run(d, ["--n", N, "--steps", "5", *args], timeout=60)
                self.assertEqual(r.returncode, status, r.stdout[-300:] + r.stderr[-300:])
                lines = ours(r.stderr)
                self.assertEqual(len(lines), 1, r.stderr[-500:])
                self.assertTrue(lines[0].startswith(start), lines[0])
                self.assertIn(words, lines[0])
                self.assertLess(len(lines[0]), 300)
                self.assertEqual(r.stdout, "")
                self.assertEqual(sorted(os.listdir(d)), before)
        self.assertTrue(stat_is(os.path.join(d, "fifo"), "S_ISFIFO"))
        self.assertTrue(stat_is("/dev/null", "S_ISCHR"))

    def test_restart_of_a_netcdf3_file_names_its_format(self):
        # A snapshot is netCDF-3 classic: the library's own words were "not
        # netCDF at all".
        # (Under another name: a snapshot of the run itself may not be its
        # restart file, which it would write over at the end.)
        r = run(self.dir, ["--n", N, "--steps", "5"])
        self.assertEqual(r.returncode, 0, r.stderr)
        shutil.copy(os.path.join(self.dir, "project000.nc"), os.path.join(self.dir, "old000.nc"))
        r = run(self.dir, ["--n", N, "--steps", "10", "--restart", "old000.nc"])
        self.assertEqual(r.returncode, 66, r.stderr)
        self.assertEqual(ours(r.stderr), [
            "vortane: --restart old000.nc: not a complete netCDF-4 file: a netCDF-3 classic "
            "file (a checkpoint is netCDF-4)"])
        r = run(self.dir, ["--n", N, "--steps", "10", "--restart", "project000.nc"])
        self.assertEqual(r.returncode, 64, r.stderr)
        self.assertEqual(ours(r.stderr), [
            "vortane: --restart 'project000.nc' is another file of this run: the snapshot of "
            "process 0 'project000.nc' (see --help)"])


def write_field(path, name="vorticity", fill=None, dims=("y", "x"), n=int(N), masked=None,
                put=None, **attributes):
    """A smooth field of n x n points, each of magnitude at most 1, as a
    netCDF file: the initial field of --init (vorticity of the usual sign)
    or, by name, 'u', 'v' or the tracer's 'theta'. fill: its _FillValue
    (None: none stated, the library's default fill marking the points never
    written; False: no fill at all); masked: the point (a, b) of the file's
    order left out; put: {(a, b): value} written as data."""
    import netCDF4
    a = np.arange(n)
    values = np.sin(2 * np.pi * a[:, None] / n) * np.cos(4 * np.pi * a[None, :] / n)
    names = [name] if isinstance(name, str) else list(name)
    with netCDF4.Dataset(path, "a" if os.path.exists(path) else "w") as ds:
        for d in dims:
            if d not in ds.dimensions:
                ds.createDimension(d, n)
        for one in names:
            v = ds.createVariable(one, "f4", dims, fill_value=fill)
            for k, x in attributes.items():
                v.setncattr(k, x)
            if one == "vorticity":
                v.sign_convention = "dv/dx - du/dy"
            data = np.ma.array(values, mask=np.zeros(values.shape, bool))
            for at, x in (put or {}).items():
                data[at] = x
            if masked is not None:
                data.mask[masked] = True
            v[:] = data


class LockNames(SafetyCase):
    """The lock beside each output (.NAME.vortane.lock) is a file of the run:
    another output or an input named as one is refused before any work (the
    lock's removal at the end once deleted the checkpoint of `--checkpoint
    .d.csv.vortane.lock --diagnostics d.csv`); anything but a regular file at
    a lock's name refuses the run, as at the run directory's lock (a planted
    link once let the run go on unlocked, and a second run replaced its
    diagnostics)."""

    def test_an_output_or_input_named_as_a_lock(self):
        write_field(self.path("theta.nc"), "theta")
        cases = [
            (("--checkpoint", ".d.csv.vortane.lock", "--diagnostics", "d.csv"),
             "the lock of --diagnostics '.d.csv.vortane.lock' is another file of this run: "
             "--checkpoint '.d.csv.vortane.lock'"),
            (("--diagnostics", ".ck.nc.vortane.lock", "--checkpoint", "ck.nc"),
             "the lock of --checkpoint '.ck.nc.vortane.lock' is another file of this run: "
             "--diagnostics '.ck.nc.vortane.lock'"),
            (("--output", ".d.csv.vortane.lock", "--diagnostics", "d.csv"),
             "the lock of --diagnostics '.d.csv.vortane.lock' is another file of this run: "
             "--output '.d.csv.vortane.lock'"),
            (("--diagnostics", ".s.nc.vortane.lock", "--output", "s.nc"),
             "the lock of --output '.s.nc.vortane.lock' is another file of this run: "
             "--diagnostics '.s.nc.vortane.lock'"),
            (("--diagnostics", ".ck.1.vortane.lock", "--checkpoint", "ck", "--checkpoint-keep",
              "2"), "the lock of --checkpoint-keep '.ck.1.vortane.lock' is another file of this "
             "run: --diagnostics '.ck.1.vortane.lock'"),
            # the default checkpoint of a stop, locked in every run
            (("--diagnostics", ".checkpoint.nc.vortane.lock"),
             "the lock of --checkpoint '.checkpoint.nc.vortane.lock' is another file of this "
             "run: --diagnostics '.checkpoint.nc.vortane.lock'"),
            (("--init", ".d.csv.vortane.lock", "--diagnostics", "d.csv"),
             "the lock of --diagnostics '.d.csv.vortane.lock' is another file of this run: "
             "--init '.d.csv.vortane.lock'"),
            # the tracer's file is an input of the run like --init
            (("--tracers", "1", "--tracer-init", "theta.nc", "--output", "theta.nc"),
             "--output: 'theta.nc' is the initial tracer of the run"),
            # two outputs of one name are said as such, not by their locks
            (("--diagnostics", "x.nc", "--checkpoint", "./x.nc"),
             "--checkpoint './x.nc' is another file of this run: --diagnostics 'x.nc'"),
        ]
        shutil.copy(self.path("theta.nc"), self.path(".d.csv.vortane.lock"))
        before = self.listing()
        for args, said in cases:
            with self.subTest(args=args):
                r = run(self.dir, ["--n", N, "--steps", "2", *args], timeout=60)
                self.assert_status(r, 64)
                self.assertEqual(r.stdout, "")
                self.assertEqual(ours(r.stderr), [f"vortane: {said} (see --help)"])
                self.assertEqual(self.listing(), before)

    def test_anything_but_a_file_at_a_lock_name_is_refused(self):
        self.write("victim", b"the victim's data")
        lock = self.path(".d.csv.vortane.lock")
        cases = [
            ("a link to a file", lambda: os.symlink(self.path("victim"), lock),
             "a symbolic link, not a regular file"),
            ("a dangling link", lambda: os.symlink(self.path("absent"), lock),
             "a symbolic link, not a regular file"),
            ("a FIFO", lambda: os.mkfifo(lock), "a FIFO, not a regular file"),
            ("a directory", lambda: os.mkdir(lock), "a directory, not a regular file"),
        ]
        for what, plant, said in cases:
            with self.subTest(what):
                plant()
                before = self.listing()
                r = run(self.dir, ["--n", N, "--steps", "2", "--diagnostics", "d.csv"], timeout=60)
                self.assert_status(r, 73)
                self.assertEqual(r.stdout, "")
                self.assertEqual(ours(r.stderr), [
                    f"vortane: cannot lock 'd.csv' with '.d.csv.vortane.lock': {said}"])
                self.assertEqual(self.listing(), before)
                self.assertEqual(self.read("victim"), b"the victim's data")
                self.assertFalse(os.path.lexists(self.path("absent")))
                if os.path.isdir(lock) and not os.path.islink(lock):
                    os.rmdir(lock)
                else:
                    os.remove(lock)
        # A file there, left by a killed run, is a lock like any.
        self.write(".d.csv.vortane.lock", b"")
        r = run(self.dir, ["--n", N, "--steps", "2", "--diagnostics", "d.csv"], timeout=60)
        self.assert_status(r, 0)
        self.assertEqual(self.listing(), sorted(["d.csv", "victim", *snapshots()]))


class SwappedInputs(SafetyCase):
    """An input is opened once and read through that descriptor: one whose
    name is given a FIFO after the run opened it (held in its root's first
    netCDF open of the file) is read as the file the run opened while that
    file is still there under another name, and refused with one line once it
    has none (the HDF5 library cannot open it then); the run once waited for
    ever on the FIFO. A link to an input still reads as its target."""

    def test_a_fifo_put_at_an_input_name_after_it_was_opened(self):
        self.assertIsNotNone(SHIM, "VORTANE_NC_FAIL_LIB is not set")
        write_field(self.path("w.nc"))
        write_field(self.path("theta.nc"), "theta")
        r = run(self.dir, ["--n", N, "--steps", "4", "--checkpoint-every", "4"])
        self.assert_status(r, 0)
        os.rename(self.path("checkpoint.nc"), self.path("ck.nc"))
        cases = [
            # the option, its file, the line that shows it was read, and the
            # status when the file has lost its name (None: read all the
            # same, as the parallel open of a checkpoint does)
            ("--init", ["--init", "w.nc"], "w.nc", "* Initial field: w.nc", 64),
            ("--init by a link", ["--init", "to-w.nc"], "w.nc", "* Initial field: to-w.nc", 64),
            ("--tracer-init", ["--tracers", "1", "--tracer-init", "theta.nc"], "theta.nc", None,
             64),
            ("--restart", ["--restart", "ck.nc"], "ck.nc", " Restart from ck.nc at step 4, ",
             None),
        ]
        for (what, args, name, line, status), kept in itertools.product(cases, (True, False)):
            with self.subTest(what, kept=kept):
                d = self.path(what.replace(" ", "-") + str(kept))
                os.mkdir(d)
                shutil.copy(self.path(name), os.path.join(d, name))
                os.symlink(name, os.path.join(d, "to-" + name))
                mark = os.path.join(d, "held")
                p = subprocess.Popen(
                    launch(["--n", N, "--steps", "8", *args],
                           preload={"VORTANE_NC_SLOW": "nc_open=2", "VORTANE_NC_SLOW_RANK": "0",
                                    "VORTANE_NC_SLOW_MARK": mark}),
                    cwd=d, env=env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                    start_new_session=True)
                self.addCleanup(SecondRun.kill, p)
                deadline = time.time() + 60
                while not os.path.exists(mark):
                    self.assertLess(time.time(), deadline, "the run never opened its input")
                    self.assertIsNone(p.poll(), p.communicate()[1] if p.poll() is not None else "")
                    time.sleep(0.01)
                if kept:
                    os.rename(os.path.join(d, name), os.path.join(d, "kept"))
                os.mkfifo(os.path.join(d, "fifo"))
                os.replace(os.path.join(d, "fifo"), os.path.join(d, name))
                try:
                    out, err = p.communicate(timeout=60)
                except subprocess.TimeoutExpired:
                    self.fail("the run waited on the FIFO put at its input's name")
                self.assertTrue(stat_is(os.path.join(d, name), "S_ISFIFO"))
                if kept or status is None:
                    self.assertEqual(p.returncode, 0, out + err)
                    self.assertEqual(out.splitlines().count(SUCCESS), NPROC)
                    if line:
                        self.assertTrue(any(l.startswith(line) for l in out.splitlines()), out)
                    continue
                self.assertEqual(p.returncode, status, out + err)
                self.assertEqual(out, "")
                option = args[-2] + ("" if status == 66 else ":")
                shown = args[-1] if status == 66 else f"'{args[-1]}'"
                self.assertEqual(ours(err), [f"vortane: {option} {shown}: removed or replaced "
                                             "after the run opened it: this run stops before "
                                             "any work"])


    def test_processes_that_open_other_files_under_one_name(self):
        # Each process in a directory of its own, where the name is another
        # file: the processes would read different fields (or one a FIFO).
        a, b = self.path("a"), self.path("b")
        os.mkdir(a)
        os.mkdir(b)
        write_field(os.path.join(a, "w.nc"))
        write_field(os.path.join(b, "w.nc"), n=2 * int(N))
        size = [os.path.getsize(os.path.join(d, "w.nc")) for d in (a, b)]
        self.assertNotEqual(size[0], size[1])
        args = ["--n", N, "--steps", "2", "--init", "w.nc"]
        cmd = [MPIEXEC, "--oversubscribe", "--bind-to", "none", "-n", "1", "-wdir", a, EXE,
               *args, ":", "-n", "1", "-wdir", b, EXE, *args]
        r = vt.run(cmd, self.dir, timeout=60)
        self.assert_status(r, 64)
        self.assertEqual(r.stdout, "")
        self.assertEqual(ours(r.stderr), [
            f"vortane: --init: 'w.nc': not the file process 0 opened under this name "
            f"({size[1]} bytes, not {size[0]}): it changed while the run started"])
        self.assertEqual(os.listdir(a), ["w.nc"])
        self.assertEqual(os.listdir(b), ["w.nc"])


class MissingValues(SafetyCase):
    """A point an --init or --tracer-init file marks as missing is refused
    with one line naming the variable and its indices (a masked point once
    started the run from 1e20); so is a file that holds both readings of the
    initial field, the vorticity and u, v."""

    def test_table(self):
        t = ["--tracers", "1", "--tracer-init", "f.nc"]
        cases = [
            # what the file holds, options, the line after "vortane: "
            (dict(fill=1e20, masked=(3, 5)), ["--init", "f.nc"],
             "--init: f.nc: the field 'vorticity' is missing at (y, x) = (3, 5) "
             "(its _FillValue 1e+20)"),
            (dict(masked=(0, 63)), ["--init", "f.nc"],
             "--init: f.nc: the field 'vorticity' is missing at (y, x) = (0, 63) "
             "(the default fill 9.96921e+36 of a point never written)"),
            (dict(fill=False, missing_value=np.float32(-999), masked=(2, 3)),
             ["--init", "f.nc"],
             "--init: f.nc: the field 'vorticity' is missing at (y, x) = (2, 3) "
             "(its missing_value -999)"),
            (dict(fill=False, missing_value=np.float32([-999, -998]), put={(5, 1): -998}),
             ["--init", "f.nc"],
             "--init: f.nc: the field 'vorticity' is missing at (y, x) = (5, 1) "
             "(its missing_value -998)"),
            (dict(dims=("x", "y"), fill=-7.0, masked=(9, 2)), ["--init", "f.nc"],
             "--init: f.nc: the field 'vorticity' is missing at (x, y) = (9, 2) "
             "(its _FillValue -7)"),
            (dict(valid_range=np.float32([-2, 2]), put={(6, 9): 3.0}), ["--init", "f.nc"],
             "--init: f.nc: the field 'vorticity' is missing at (y, x) = (6, 9) "
             "(outside its valid_range [-2, 2])"),
            (dict(valid_max=np.float32(1.5), put={(4, 7): 2.0}), ["--init", "f.nc"],
             "--init: f.nc: the field 'vorticity' is missing at (y, x) = (4, 7) "
             "(above its valid_max 1.5)"),
            (dict(scale_factor=np.float32(0.5)), ["--init", "f.nc"],
             "--init: f.nc: the field 'vorticity' is packed (scale_factor): give it unpacked"),
            (dict(name=("u", "v"), fill=1e20, masked=(1, 2)), ["--init", "f.nc"],
             "--init: f.nc: the field 'u' is missing at (y, x) = (1, 2) (its _FillValue 1e+20)"),
            (dict(name=("vorticity", "u", "v")), ["--init", "f.nc"],
             "--init: f.nc: the file holds both 'vorticity' and 'u', 'v': give a file of one of "
             "the two, the initial field is read from only one"),
            (dict(name="theta", fill=1e20, masked=(63, 1)), t,
             "--tracer-init: 'theta' of 'f.nc' is missing at (y, x) = (63, 1) "
             "(its _FillValue 1e+20)"),
            (dict(name="theta", valid_min=np.float32(-1.5), put={(63, 0): -2.0}), t,
             "--tracer-init: 'theta' of 'f.nc' is missing at (y, x) = (63, 0) "
             "(below its valid_min -1.5)"),
        ]
        for k, (held, args, said) in enumerate(cases):
            with self.subTest(said=said[:70]):
                d = self.path(str(k))
                os.mkdir(d)
                write_field(os.path.join(d, "f.nc"), **held)
                r = run(d, ["--n", N, "--steps", "2", *args], timeout=60)
                self.assert_status(r, 64)
                self.assertEqual(r.stdout, "")
                self.assertEqual(ours(r.stderr), ["vortane: " + said])
                self.assertEqual(os.listdir(d), ["f.nc"])

    def test_a_field_that_marks_nothing_missing_starts_the_run(self):
        # Its _FillValue, missing_value and valid range are stated, and no
        # point meets them.
        write_field(self.path("f.nc"), fill=1e20, missing_value=np.float32(-999),
                    valid_range=np.float32([-1, 1]))
        write_field(self.path("t.nc"), "theta", fill=1e20)
        r = run(self.dir, ["--n", N, "--steps", "2", "--init", "f.nc", "--tracers", "1",
                           "--tracer-init", "t.nc"], timeout=60)
        self.assert_status(r, 0)
        self.assertEqual(r.stdout.splitlines().count(SUCCESS), NPROC)


def stat_is(path, test):
    import stat
    return getattr(stat, test)(os.stat(path).st_mode)


class OutOfMemory(SafetyCase):
    def test_a_grid_that_does_not_fit_is_refused_before_any_allocation(self):
        """4096² on two processes needs about 3 GiB each; with the data of
        each process limited to 1 GiB the run is refused before any block is
        allocated: one line with both figures, status 71, nothing written
        (16384² on a machine without the memory once died, killed, or on an
        uncaught std::bad_alloc)."""
        limit = 1 << 30

        def limited():
            resource.setrlimit(resource.RLIMIT_DATA, (limit, limit))

        r = subprocess.run(["timeout", "-k", "10", "120",
                            *launch(["--n", "4096", "--steps", "1"])],
                           cwd=self.dir, env=env(), capture_output=True, text=True,
                           timeout=150, preexec_fn=limited)
        self.assertEqual(r.returncode, 71, r.stdout + r.stderr)
        self.assertEqual(r.stdout, "")
        lines = ours(r.stderr)
        self.assertEqual(len(lines), 1, r.stderr)
        self.assertRegex(lines[0], r"^vortane: out of memory: 4096x4096 on 2 processes: the grid "
                                   r"needs about 3\.0 GiB per process, and [0-9.]+ [GM]iB is available")
        self.assertEqual(os.listdir(self.dir), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
