"""End-to-end runs with checkpoints: a run stopped after K steps and restarted
to 2K equals the uninterrupted run (byte-identical snapshots, the same
progress lines and diagnostics rows after step K), for each run type, on the
same process count and on another; the checkpoint's layout and checksums
read independently; a signal to the launcher or to a process mid-run, one
during a checkpoint write, a second SIGINT, a kill during a checkpoint
write; every kind of bad restart file and of bad checkpoint destination.

Environment: VORTANE_EXE, MPIEXEC, VORTANE_NC_FAIL_LIB (the netCDF seam
tests/nc_fail.c, here to hold nc_close back). Every run has a directory of its
own and an outer timeout.
"""

import csv
import filecmp
import glob
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import netCDF4
import numpy as np

import vortane_testing as vt

EXE = vt.EXE
ENV = vt.environment()

PROGRESS = re.compile(r"^ Timestep # +(\d+) Model time: +(\S+) u: \((\S+), (\S+)\)$")
STOPPED = re.compile(r"^ Stopped by (SIG\w+) after step (\d+): checkpoint written to (\S+)$")
STATUS_USAGE, STATUS_RESTART, STATUS_CANTCREATE, STATUS_STOPPED = 64, 66, 73, 75
K, STEPS = 20, 40  # the stop and the end of the short runs


def launcher(nproc, args, slow=None):
    return vt.launcher(args, nproc=nproc,
                       preload={"VORTANE_NC_SLOW": slow} if slow else None)


def run(cwd, nproc, *args, timeout=600):
    return vt.run(launcher(nproc, args), cwd, env=ENV, timeout=timeout)


def start(cwd, cmd, env=ENV):
    """A run in the background, its standard output read line by line."""
    return subprocess.Popen(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, bufsize=1)


def wait_for(predicate, timeout=120):
    end = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > end:
            raise AssertionError("timed out waiting")
        time.sleep(0.01)


def children(pid):
    """The processes whose parent is pid: the launcher's ranks."""
    out = []
    for d in os.listdir("/proc"):
        if d.isdigit():
            try:
                with open(f"/proc/{d}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                if int(fields[1]) == pid:
                    out.append(int(d))
            except OSError:
                pass
    return out


def temporaries(d, name="checkpoint.nc"):
    return glob.glob(os.path.join(d, f".{name}.*.tmp"))


def snapshots(d):
    return sorted(f for f in os.listdir(d) if re.fullmatch(r"project\d{3}\.nc", f))


def stitched(d):
    """The whole vorticity field from the slabs of any process count, as bits."""
    return vt.field(d, len(snapshots(d))).view(np.uint32)


def progress(stdout):
    return [l for l in stdout.splitlines() if PROGRESS.match(l)]


def progress_after(stdout, k):
    return [l for l in progress(stdout) if int(PROGRESS.match(l)[1]) > k]


def series(path):
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    return rows[0], rows[1:]


def stored_step(path):
    with netCDF4.Dataset(path) as ds:
        return int(ds.getncattr("step"))


def checksum(field):
    """The checksum of a (ky, kx, ri) float field, written out again: the sum
    over the global index j of fmix64(w_j + (j + 1)·golden) modulo 2^64."""
    bits = np.ascontiguousarray(field, dtype=np.float32).view(np.uint32).reshape(-1, 2)
    w = bits[:, 0].astype(np.uint64) | (bits[:, 1].astype(np.uint64) << np.uint64(32))
    j = np.arange(1, w.size + 1, dtype=np.uint64)
    x = w + j * np.uint64(0x9E3779B97F4A7C15)
    x ^= x >> np.uint64(33)
    x *= np.uint64(0xFF51AFD7ED558CCD)
    x ^= x >> np.uint64(33)
    x *= np.uint64(0xC4CEB9FE1A85EC53)
    x ^= x >> np.uint64(33)
    return f"{int(x.sum(dtype=np.uint64)):016x}"


class Case(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vortane-checkpoint-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def sub(self, name):
        d = os.path.join(self.dir, name)
        os.makedirs(d, exist_ok=True)
        return d

    def assert_status(self, result, status):
        self.assertEqual(result.returncode, status, result.stdout + result.stderr)


class RestartEqualsUninterrupted(Case):
    """(run type, n, processes that wrote the checkpoint, processes that
    continue): the uninterrupted run of 2K steps and the run stopped at K and
    restarted to 2K give the same snapshots, progress lines after K and
    diagnostics rows."""

    CASES = [
        ("DNS", 64, 2, 2), ("LES", 64, 2, 2), ("NONE", 64, 2, 2),
        ("DNS", 64, 2, 4), ("LES", 64, 2, 4), ("NONE", 64, 2, 4),
        ("LES", 64, 4, 2),
        ("DNS", 512, 2, 2),
    ]

    def test_table(self):
        made = {}
        for run_type, n, p_write, p_restart in self.CASES:
            with self.subTest(run_type=run_type, n=n, written_on=p_write, continued_on=p_restart):
                common = ("--n", str(n), "--nproc", "auto", "--run-type", run_type,
                          "--plot-freq", "5", "--diagnostics", "series.csv",
                          "--diagnostics-every", "5")
                key = (run_type, n, p_write)
                if key not in made:
                    whole, first = self.sub(f"{key}-whole"), self.sub(f"{key}-first")
                    made[key] = (whole, run(whole, p_write, *common, "--steps", str(STEPS)),
                                 first, run(first, p_write, *common, "--steps", str(K),
                                            "--checkpoint-every", str(K)))
                whole, ref, first, stop = made[key]
                self.assert_status(ref, 0)
                self.assert_status(stop, 0)
                self.assertEqual(stored_step(os.path.join(first, "checkpoint.nc")), K)
                again = self.sub(f"{key}-again-{p_restart}")
                cont = run(again, p_restart, *common, "--steps", str(STEPS), "--restart",
                           os.path.join(first, "checkpoint.nc"))
                self.assert_status(cont, 0)
                self.assertIn(f" Restart from {os.path.join(first, 'checkpoint.nc')} at step {K},",
                              cont.stdout)
                self.assertEqual(progress_after(cont.stdout, 0), progress_after(ref.stdout, K))
                self.assertEqual(len(progress_after(ref.stdout, K)), (STEPS - K) // 5)
                header, rows = series(os.path.join(whole, "series.csv"))
                h1, rows1 = series(os.path.join(first, "series.csv"))
                h2, rows2 = series(os.path.join(again, "series.csv"))
                self.assertEqual(h1, header)
                self.assertEqual(h2, header)
                # The two series together are the whole run's: the restart
                # adds no row for the restored step.
                self.assertEqual(rows1, [r for r in rows if int(r[0]) <= K])
                if p_restart == p_write:
                    self.assertEqual(rows2, [r for r in rows if int(r[0]) > K])
                    self.assertEqual(snapshots(again), snapshots(whole))
                    for f in snapshots(whole):
                        self.assertTrue(filecmp.cmp(os.path.join(whole, f),
                                                    os.path.join(again, f), shallow=False), f)
                else:
                    # The field bit for bit; the diagnostics' sums of double
                    # precision are added per process, so on another count
                    # they may differ in the last digits: steps and times.
                    self.assertEqual([r[:2] for r in rows2],
                                     [r[:2] for r in rows if int(r[0]) > K])
                    self.assertEqual(len(snapshots(again)), p_restart)
                    self.assertTrue(np.array_equal(stitched(again), stitched(whole)))


class RestartGivenItsInitialFields(Case):
    """A requeued job reruns its own command line: a restart given the
    initial fields its checkpoint records (--init-seed, --energy,
    --tracer-init) continues the run bit for bit, through restarts that were
    not given them too; given others it is refused in one line naming each
    option with the file's value and the run's."""

    BARE = ["--n", "64", "--nproc", "2", "--tracers", "1", "--plot-freq", "5",
            "--checkpoint", "ck.nc", "--checkpoint-every", "10"]
    FIRST = BARE + ["--init-seed", "5", "--energy", "0.002", "--tracer-init", "gaussian"]

    def test_requeue_and_refusals(self):
        whole = self.sub("whole")
        ref = run(whole, 2, *self.FIRST, "--steps", "30")
        self.assert_status(ref, 0)
        d = self.sub("requeued")
        self.assert_status(run(d, 2, *self.FIRST, "--steps", "10"), 0)
        with netCDF4.Dataset(os.path.join(d, "ck.nc")) as ds:
            self.assertEqual((ds.getncattr("init"), ds.getncattr("energy"),
                              ds.getncattr("tracer_init")), ("seeded:5", 0.002, "gaussian"))
        # The second segment is not given them; its checkpoint still records them.
        bare = self.BARE
        self.assert_status(run(d, 2, *bare, "--steps", "20", "--restart", "ck.nc"), 0)
        third = run(d, 2, *self.FIRST, "--steps", "30", "--restart", "ck.nc")
        self.assert_status(third, 0)
        self.assertIn("* Initial field: seeded, seed = 5, E = 0.002", third.stdout)
        self.assertIn(" Restart from ck.nc at step 20,", third.stdout)
        self.assertEqual(progress_after(third.stdout, 0), progress_after(ref.stdout, 20))
        self.assertEqual(snapshots(d), snapshots(whole))
        for f in snapshots(whole):
            self.assertTrue(filecmp.cmp(os.path.join(whole, f), os.path.join(d, f),
                                        shallow=False), f)

        tail = " (a restart continues the checkpoint's flow: its initial fields may be given " \
               "again, as they were)"
        for given, line in [
                (["--init-seed", "6", "--energy", "0.002"],
                 "--init-seed is 5 in the file, 6 in this run"),
                (["--init-seed", "5"],
                 "--energy is 0.002 in the file, 0.0010312678609948052 in this run"),
                (["--init", "taylor-green:2"],
                 "the initial field is --init-seed 5 --energy 0.002 in the file, "
                 "--init taylor-green:2 in this run"),
                (["--init-seed", "5", "--energy", "0.002", "--tracer-init", "zero"],
                 "--tracer-init is gaussian in the file, zero in this run")]:
            with self.subTest(given=given):
                before = sorted(os.listdir(d))
                r = run(d, 2, *bare, *given, "--steps", "40", "--restart", "ck.nc")
                self.assert_status(r, STATUS_USAGE)
                ours = [l for l in r.stderr.splitlines() if l.startswith("vortane: ")]
                self.assertEqual(ours, [f"vortane: --restart ck.nc: {line}{tail}"])
                self.assertEqual(sorted(os.listdir(d)), before)
                self.assertEqual(stored_step(os.path.join(d, "ck.nc")), 30)


class CheckpointFile(Case):
    def test_layout_and_checksums_read_independently(self):
        for run_type, fields in (("DNS", ["uh", "vh", "axp", "ayp"]),
                                 ("LES", ["uh", "vh", "axp", "ayp", "bxp", "byp"])):
            with self.subTest(run_type=run_type):
                d = self.sub(run_type)
                r = run(d, 4, "--n", "64", "--nproc", "4", "--run-type", run_type, "--steps", "7",
                        "--checkpoint-every", "3", "--checkpoint", "state.nc")
                self.assert_status(r, 0)
                self.assertEqual(sorted(os.listdir(d)), ["project000.nc", "project001.nc",
                                                         "project002.nc", "project003.nc",
                                                         "state.nc"])
                dump = subprocess.run(["ncdump", "-h", os.path.join(d, "state.nc")],
                                      capture_output=True, text=True, timeout=60)
                self.assertEqual(dump.returncode, 0, dump.stderr)
                for line in ("ky = 64 ;", "kx = 64 ;", "ri = 2 ;", "settings:n = 64 ;",
                             "settings:dt = 0.0025f ;", "settings:re = 2933.544f ;",
                             f'settings:run_type = "{run_type}" ;', ":format_version = 1 ;",
                             ":step = 7 ;", ":time = 0.0175f ;", "int settings ;"):
                    self.assertIn(line, dump.stdout)
                with netCDF4.Dataset(os.path.join(d, "state.nc")) as ds:
                    self.assertEqual([v for v in ds.variables if v != "settings"], fields)
                    for f in fields:
                        v = ds[f]
                        self.assertEqual(v.dimensions, ("ky", "kx", "ri"))
                        data = np.asarray(v[:])
                        self.assertEqual(v.getncattr("checksum"), checksum(data), f)
                        self.assertTrue(np.all(np.isfinite(data)), f)
                    # The zero mode of the projected velocity is zero, and it
                    # sits at global index 0 whatever the process count.
                    self.assertEqual(float(np.abs(ds["uh"][0, 0, :]).max()), 0.0)
                    self.assertGreater(float(np.abs(ds["uh"][:]).max()), 0.0)


class Signals(Case):
    # LES: a DNS of 64 points turns non-finite near step 2600, and the
    # blow-up guard ends it there (status 3), before a signal that the
    # launcher passes on a second late would reach it.
    LONG = ("--n", "64", "--run-type", "LES", "--steps", "100000000", "--plot-freq", "200")

    def continue_and_compare(self, d, ck, nproc=2, n=64):
        """The run restarted from ck to its step + 10 equals the uninterrupted
        run of as many steps."""
        total = stored_step(ck) + 10
        again, whole = self.sub(d + "-again"), self.sub(d + "-whole")
        common = ("--n", str(n), "--run-type", "LES", "--nproc", "auto", "--steps", str(total),
                  "--plot-freq", "5")
        cont = run(again, nproc, *common, "--restart", ck)
        ref = run(whole, nproc, *common)
        self.assert_status(cont, 0)
        self.assert_status(ref, 0)
        for f in snapshots(whole):
            self.assertTrue(filecmp.cmp(os.path.join(whole, f), os.path.join(again, f),
                                        shallow=False), f)

    def test_signal_to_the_launcher_mid_run(self):
        # OpenMPI's launcher passes SIGUSR1 on at once; on SIGTERM it sends
        # the ranks SIGTERM itself a moment later and ends with its own status.
        for sig, status in ((signal.SIGUSR1, STATUS_STOPPED), (signal.SIGTERM, None)):
            with self.subTest(signal=sig.name):
                d = self.sub(sig.name)
                p = start(d, launcher(2, self.LONG))
                for line in p.stdout:
                    if PROGRESS.match(line):
                        break
                p.send_signal(sig)
                out, err = p.communicate(timeout=120)
                if status is not None:
                    self.assertEqual(p.returncode, status, out + err)
                else:
                    self.assertNotEqual(p.returncode, 0, out + err)
                stops = [STOPPED.match(l) for l in out.splitlines() if STOPPED.match(l)]
                self.assertEqual(len(stops), 1, out)
                got, step, where = stops[0].groups()
                self.assertEqual(got, sig.name)
                self.assertEqual(where, "checkpoint.nc")
                ck = os.path.join(d, "checkpoint.nc")
                self.assertEqual(stored_step(ck), int(step))
                self.assertEqual(snapshots(d), [])  # a stopped run writes no snapshot
                self.assertEqual(temporaries(d), [])
                self.continue_and_compare(sig.name, ck)

    def test_signal_during_a_checkpoint_write_waits_for_it(self):
        # Every nc_close held back 3 s: the signal comes while the checkpoint
        # of step 400 is being closed, and the run stops with that checkpoint.
        d = self.sub("during")
        p = start(d, launcher(2, self.LONG + ("--checkpoint-every", "400"), slow="nc_close=3"))
        for line in p.stdout:
            if PROGRESS.match(line):
                break
        wait_for(lambda: temporaries(d))
        p.send_signal(signal.SIGUSR1)
        out, err = p.communicate(timeout=120)
        self.assertEqual(p.returncode, STATUS_STOPPED, out + err)
        self.assertIn(" Stopped by SIGUSR1 after step 400: checkpoint written to checkpoint.nc",
                      out.splitlines())
        self.assertEqual(stored_step(os.path.join(d, "checkpoint.nc")), 400)
        self.assertEqual(temporaries(d), [])

    def test_kill_during_a_checkpoint_write_keeps_the_previous_one(self):
        d = self.sub("kill")
        p = start(d, launcher(2, self.LONG + ("--checkpoint-every", "50"), slow="nc_close=3"))
        ck = os.path.join(d, "checkpoint.nc")
        wait_for(lambda: os.path.exists(ck))
        with open(ck, "rb") as f:
            before = f.read()
        wait_for(lambda: temporaries(d))  # the checkpoint of step 100 on its way
        ranks = children(p.pid)
        self.assertEqual(len(ranks), 2)
        for pid in ranks:
            os.kill(pid, signal.SIGKILL)
        p.communicate(timeout=120)
        self.assertNotEqual(p.returncode, 0)
        with open(ck, "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertEqual(stored_step(ck), 50)
        self.continue_and_compare("kill", ck)

    def alone(self, d, *args, slow=None):
        """One process started without the launcher, which gets signals
        directly, as the processes of a batch job do from the scheduler."""
        env = dict(ENV)
        if slow:
            env.update(LD_PRELOAD=vt.SHIM, VORTANE_NC_SLOW=slow)
        return start(d, [EXE, "--nproc", "1", *args], env=env)

    def test_signal_to_a_process(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                d = self.sub("alone-" + sig.name)
                p = self.alone(d, *self.LONG)
                for line in p.stdout:
                    if PROGRESS.match(line):
                        break
                p.send_signal(sig)
                out, err = p.communicate(timeout=120)
                self.assertEqual(p.returncode, STATUS_STOPPED, out + err)
                m = [STOPPED.match(l) for l in out.splitlines() if STOPPED.match(l)]
                self.assertEqual(len(m), 1, out)
                self.assertEqual(m[0][1], sig.name)
                self.assertEqual(stored_step(os.path.join(d, "checkpoint.nc")), int(m[0][2]))

    def test_stop_before_the_first_step(self):
        # The signal is sent while the process holds it blocked, from its
        # start: it waits until the program takes the stopping signals at
        # the first statement of main, however early that is.
        for sig in (signal.SIGTERM, signal.SIGUSR1):
            with self.subTest(signal=sig.name):
                d = self.sub("early-" + sig.name)
                p = subprocess.Popen(
                    [EXE, "--nproc", "1", *self.LONG], cwd=d, env=ENV,
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                    preexec_fn=lambda: signal.pthread_sigmask(signal.SIG_BLOCK, {sig}))
                p.send_signal(sig)
                out, err = p.communicate(timeout=120)
                self.assertEqual(p.returncode, STATUS_STOPPED, out + err)
                self.assertIn(f" Stopped by {sig.name} before the first step: nothing written",
                              out.splitlines())
                self.assertFalse(PROGRESS.search(out), out)
                self.assertEqual(os.listdir(d), [])

    def test_second_sigint_ends_at_once(self):
        # The first SIGINT's checkpoint is held in nc_close for a minute; the
        # second SIGINT ends the process at once by its default action, and
        # the older checkpoint stays as it was.
        d = self.sub("twice")
        ck = os.path.join(d, "checkpoint.nc")
        with open(ck, "wb") as f:
            f.write(b"the older checkpoint")
        p = self.alone(d, *self.LONG, slow="nc_close=60")
        for line in p.stdout:
            if PROGRESS.match(line):
                break
        p.send_signal(signal.SIGINT)
        # What lies at checkpoint.nc is no checkpoint of this run: the stop
        # writes beside it.
        wait_for(lambda: temporaries(d, "checkpoint-stopped.nc"))
        p.send_signal(signal.SIGINT)
        p.communicate(timeout=50)
        self.assertEqual(p.returncode, -signal.SIGINT)
        with open(ck, "rb") as f:
            self.assertEqual(f.read(), b"the older checkpoint")


class CheckpointWriteFails(Case):
    def test_the_run_goes_on_and_ends_with_the_io_status(self):
        # The checkpoint's directory moved away while the checkpoint of step
        # 200 is being closed: its rename fails, the run says so once, goes
        # on to its snapshots and ends with 74; the moved directory keeps the
        # checkpoint of step 100.
        # The move comes while step 200's nc_close is held back: the file
        # then is open on every process, so that none of them meets the
        # moved directory inside the collective open of the file.
        d = self.sub("fails")
        os.mkdir(os.path.join(d, "sub"))
        mark = os.path.join(d, "held")
        p = start(d, vt.launcher(("--n", "64", "--steps", "300", "--checkpoint-every", "100",
                                  "--checkpoint", "sub/ck.nc"), nproc=2,
                                 preload={"VORTANE_NC_SLOW": "nc_close=2",
                                          "VORTANE_NC_SLOW_MARK": mark}))

        def held():
            # One line per process and close: step 100's two, then step 200's.
            with open(mark) as f:
                return len(f.read().splitlines())

        wait_for(lambda: os.path.exists(mark) and held() > 2)
        self.assertEqual(stored_step(os.path.join(d, "sub", "ck.nc")), 100)
        os.rename(os.path.join(d, "sub"), os.path.join(d, "moved"))
        out, err = p.communicate(timeout=120)
        self.assertEqual(p.returncode, 74, out + err)
        ours = [l for l in err.splitlines() if l.startswith("vortane:")]
        self.assertEqual(len(ours), 2, err)  # steps 200 and 300
        self.assertIn("vortane: the checkpoint of step 200 could not be written: ", ours[0])
        self.assertEqual(out.count("*** SUCCESS writing netcdf file! ***"), 2)
        self.assertEqual(stored_step(os.path.join(d, "moved", "ck.nc")), 100)


class BadRestartFiles(Case):
    """Each bad restart file: one line on standard error, its status, before
    any work (no banner), nothing in the directory written or removed."""

    @classmethod
    def setUpClass(cls):
        cls.top = tempfile.mkdtemp(prefix="vortane-checkpoint-good-")
        r = run(cls.top, 2, "--n", "64", "--steps", str(K), "--checkpoint-every", str(K))
        assert r.returncode == 0, r.stdout + r.stderr
        cls.good = os.path.join(cls.top, "checkpoint.nc")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.top, True)

    @staticmethod
    def contents(d):
        out = {}
        for name in os.listdir(d):
            with open(os.path.join(d, name), "rb") as f:
                out[name] = f.read()
        return out

    @staticmethod
    def edit(path, change):
        with netCDF4.Dataset(path, "r+") as ds:
            change(ds)

    def make(self, d, kind):
        bad = os.path.join(d, "bad.nc")
        if kind == "missing":
            return bad
        if kind == "not netCDF":
            with open(bad, "w") as f:
                f.write("step 20\n")
            return bad
        shutil.copyfile(self.good, bad)
        if kind == "truncated":
            size = os.path.getsize(bad)
            with open(bad, "r+b") as f:
                f.truncate(size // 2)
        elif kind == "checksum":
            self.edit(bad, lambda ds: ds["vh"].__setitem__((5, 7, 1), ds["vh"][5, 7, 1] + 1))
        elif kind == "newer format":
            self.edit(bad, lambda ds: ds.setncattr("format_version", np.int32(2)))
        elif kind == "other Reynolds number":
            self.edit(bad, lambda ds: ds["settings"].setncattr("re", np.float32(3000)))
        elif kind == "unknown setting":
            self.edit(bad, lambda ds: ds["settings"].setncattr("f0", np.float32(0.1)))
        elif kind in self.NOT_FINITE:
            # NaN in the stored blocks, their checksums made to match: only
            # the guard's test can tell. A history left NaN alone once passed
            # it, and reached the velocity at the first step.
            def blow(ds):
                for name, where in self.NOT_FINITE[kind]:
                    values = ds[name][:].filled(np.nan)
                    values[where] = np.nan
                    ds[name][:] = values
                    ds[name].setncattr("checksum", checksum(values))
            self.edit(bad, blow)
        elif kind == "not a checkpoint":
            with netCDF4.Dataset(bad, "w") as ds:
                ds.createDimension("x", 3)
        return bad

    # The blocks made non-finite, and where.
    NOT_FINITE = {
        "not finite": [("uh", slice(None))],
        "history not finite": [("axp", (3, 4, 1))],
        "velocity and history not finite": [("vh", (0, 1, 0)), ("ayp", (63, 0, 0))],
    }

    CASES = [
        # kind, extra options, status, text of the line
        ("missing", (), STATUS_RESTART, "No such file or directory"),
        ("not netCDF", (), STATUS_RESTART, "not a complete netCDF-4 file"),
        ("truncated", (), STATUS_RESTART, "not a complete netCDF-4 file"),
        ("checksum", (), STATUS_RESTART, "field vh fails its checksum"),
        ("newer format", (), STATUS_RESTART,
         "written in checkpoint format 2, newer than this program's 1"),
        ("not a checkpoint", (), STATUS_RESTART, "not a checkpoint of this program"),
        # --steps at the stored step: no step at all, and no snapshot of NaN.
        ("not finite", ("--steps", str(K)), STATUS_RESTART,
         f"the stored flow of step {K} is not finite (u): the flow had blown up"),
        ("history not finite", (), STATUS_RESTART,
         f"the stored flow of step {K} is not finite (axp): the flow had blown up"),
        ("velocity and history not finite", (), STATUS_RESTART,
         f"the stored flow of step {K} is not finite (v and ayp): the flow had blown up"),
        ("unknown setting", (), STATUS_RESTART, "setting f0 of the file is unknown"),
        ("other grid size", ("--n", "32"), STATUS_USAGE,
         "setting --n is 64 in the file, 32 in this run"),
        ("other run type", ("--run-type", "LES"), STATUS_USAGE,
         "setting --run-type is DNS in the file, LES in this run"),
        ("other Reynolds number", (), STATUS_USAGE,
         "setting --re is 3000.0 in the file, 2933.544 in this run"),
        # A bound the file does not set reads as none, not as 0.
        ("a largest step the file has not", ("--cfl", "0.3", "--dt-max", "0.01"), STATUS_USAGE,
         "setting --dt-max is none in the file, 0.01 in this run"),
        ("fewer steps than stored", ("--steps", "10"), STATUS_USAGE,
         "the file holds step 20, beyond the run's --steps 10"),
    ]

    def test_table(self):
        for kind, extra, status, text in self.CASES:
            with self.subTest(kind=kind):
                d = self.sub(kind.replace(" ", "-"))
                bad = self.make(d, kind)
                # Files of an earlier run that nothing may touch.
                for name in ("checkpoint.nc", "project000.nc", "project001.nc", "series.csv"):
                    shutil.copyfile(self.good, os.path.join(d, name))
                before = self.contents(d)
                args = ["--checkpoint-every", "5", "--diagnostics", "series.csv", "--restart",
                        "bad.nc", *extra]
                for option, value in (("--n", "64"), ("--steps", str(STEPS))):
                    if option not in extra:
                        args += [option, value]
                r = run(d, 2, *args)
                self.assert_status(r, status)
                self.assertEqual(r.stdout, "")
                ours = [l for l in r.stderr.splitlines() if l.startswith("vortane:")]
                self.assertEqual(len(ours), 1, r.stderr)
                self.assertTrue(ours[0].startswith("vortane: --restart bad.nc: "), ours[0])
                self.assertIn(text, ours[0])
                self.assertEqual(self.contents(d), before)


    def test_a_tracer_stored_non_finite_starts_nothing(self):
        # A restart with --output once published its series with the NaN
        # frames of such a state; now nothing starts from it.
        d = self.sub("tracer")
        r = run(d, 2, "--n", "64", "--steps", str(K), "--tracers", "1", "--checkpoint-every",
                str(K))
        self.assert_status(r, 0)
        ck = os.path.join(d, "checkpoint.nc")

        def blow(ds):
            values = ds["theta0h"][:].filled(np.nan)
            values[7, 9, 0] = np.nan
            ds["theta0h"][:] = values
            ds["theta0h"].setncattr("checksum", checksum(values))
        self.edit(ck, blow)
        before = self.contents(d)
        r = run(d, 2, "--n", "64", "--steps", str(STEPS), "--tracers", "1", "--restart",
                "checkpoint.nc", "--output", "s.nc", "--output-every", "1")
        self.assert_status(r, STATUS_RESTART)
        self.assertEqual(r.stdout, "")
        ours = [l for l in r.stderr.splitlines() if l.startswith("vortane:")]
        self.assertEqual(ours, [f"vortane: --restart checkpoint.nc: the stored flow of step {K} "
                                "is not finite (theta0): the flow had blown up; no step is "
                                "taken from it"])
        self.assertEqual(self.contents(d), before)


class BadCheckpointDestination(Case):
    def test_table(self):
        for what, args, status, text in (
                ("missing directory", ("--checkpoint", "no/such/dir/ck.nc"), STATUS_CANTCREATE,
                 "cannot write the checkpoint 'no/such/dir/ck.nc'"),
                ("a directory", ("--checkpoint", "adir", "--checkpoint-every", "5"),
                 STATUS_CANTCREATE, "cannot write the checkpoint 'adir'"),
                ("a snapshot's name", ("--checkpoint", "project001.nc"), STATUS_USAGE,
                 "'project001.nc' is another file of this run"),
                ("the diagnostics file", ("--diagnostics", "ck.nc", "--checkpoint", "./ck.nc"),
                 STATUS_USAGE, "'./ck.nc' is another file of this run")):
            with self.subTest(what=what):
                d = self.sub(what.replace(" ", "-"))
                os.mkdir(os.path.join(d, "adir"))
                r = run(d, 2, "--n", "64", "--steps", "10", *args)
                self.assert_status(r, status)
                self.assertEqual(r.stdout, "")
                ours = [l for l in r.stderr.splitlines() if l.startswith("vortane:")]
                self.assertEqual(len(ours), 1, r.stderr)
                self.assertIn(text, ours[0])
                self.assertEqual(os.listdir(d), ["adir"])
                self.assertEqual(os.listdir(os.path.join(d, "adir")), [])


if __name__ == "__main__":
    unittest.main()
