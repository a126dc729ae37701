"""End-to-end runs of a run that goes on over several jobs: a restart
continues the series, the diagnostics and the shells file of its run (and
refuses the files of another run), --change continues with changed
settings, the diagnostics file is there under its name while the run goes
on, --progress eta, and the shells during the run against the post tool's
on the same field.

Environment: VORTANE_EXE, MPIEXEC, VORTANE_SOURCE_DIR.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import numpy as np

import vortane_testing as vt
import netCDF4

SOURCE = os.environ.get("VORTANE_SOURCE_DIR", os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(SOURCE, "python"))
from vortane import post  # noqa: E402

STATUS_USAGE = 64
# Every output a run can continue, each at its own cadence.
OUTPUTS = ("--n", "64", "--nproc", "auto", "--plot-freq", "20",
           "--output", "s.nc", "--output-every", "40", "--output-fields", "vorticity,velocity",
           "--diagnostics", "d.csv", "--diagnostics-every", "10",
           "--shells", "sp.csv", "--shells-every", "30")


def vortane(cwd, *args, nproc=2, timeout=600):
    return vt.run(vt.launcher(args, nproc=nproc), cwd, timeout=timeout)


def frames(path):
    with netCDF4.Dataset(path) as nc:
        return ({v: np.array(nc[v][:]) for v in ("step", "time", "vorticity", "u", "v")},
                nc.getncattr("run_id"))


def stored(path):
    """The step a checkpoint holds."""
    with netCDF4.Dataset(path) as nc:
        return int(nc.getncattr("step"))


def text(path):
    with open(path) as f:
        return f.read()


class Case(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vortane-continuity-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def sub(self, name):
        d = os.path.join(self.dir, name)
        os.makedirs(d)
        return d

    def ran(self, r, status=0):
        self.assertEqual(r.returncode, status, r.stdout + r.stderr)

    def one_line(self, r, pattern):
        """The run refused with status 64 and one line of its own matching
        pattern, and wrote nothing."""
        self.ran(r, STATUS_USAGE)
        ours = [l for l in r.stderr.splitlines() if l.startswith("vortane:")]
        self.assertEqual(len(ours), 1, r.stderr)
        self.assertRegex(ours[0], pattern)


class Continued(Case):
    """A run of 120 steps, and the same run in segments: stopped at step K
    (a checkpoint there, its files going on to a later step that the restart
    drops), then restarted from K on 2 or 4 processes in the same directory.
    The files at the end are those of the uninterrupted run."""

    def test_table(self):
        whole = self.sub("whole")
        self.ran(vortane(whole, *OUTPUTS, "--steps", "120"))
        ref, _ = frames(os.path.join(whole, "s.nc"))
        # (checkpoint step, the step the first segment ran to, processes of the restart)
        for k, beyond, nproc in ((60, 100, 2), (50, 90, 4), (120, 120, 2)):
            with self.subTest(checkpoint=k, beyond=beyond, nproc=nproc):
                d = self.sub(f"seg-{k}-{nproc}")
                self.ran(vortane(d, *OUTPUTS, "--steps", str(k), "--checkpoint-every", str(k)))
                shutil.copy(os.path.join(d, "checkpoint.nc"), os.path.join(d, "ck.nc"))
                # The first segment goes on past its checkpoint, as a job
                # killed after its last checkpoint would have.
                self.ran(vortane(d, *OUTPUTS, "--steps", str(beyond), "--restart", "ck.nc"))
                r = vortane(d, *OUTPUTS, "--steps", "120", "--restart", "ck.nc", nproc=nproc)
                self.ran(r)
                got, rid = frames(os.path.join(d, "s.nc"))
                with netCDF4.Dataset(os.path.join(d, "ck.nc")) as nc:
                    self.assertEqual(rid, nc.getncattr("run_id"))
                self.assertRegex(rid, r"^[0-9a-f]{32}$")
                self.assertEqual(list(got["step"]), list(ref["step"]))
                for v in ("time", "vorticity", "u", "v"):
                    self.assertTrue(np.array_equal(got[v], ref[v]), v)
                if nproc == 2:
                    self.assertEqual(text(os.path.join(d, "d.csv")),
                                     text(os.path.join(whole, "d.csv")))
                    self.assertEqual(text(os.path.join(d, "sp.csv")),
                                     text(os.path.join(whole, "sp.csv")))
                else:
                    # Sums of double precision over other slabs: the last digits may differ.
                    for name in ("d.csv", "sp.csv"):
                        a = np.genfromtxt(os.path.join(whole, name), delimiter=",", skip_header=1)
                        b = np.genfromtxt(os.path.join(d, name), delimiter=",", skip_header=1)
                        self.assertEqual(a.shape, b.shape, name)
                        self.assertTrue(np.array_equal(a[:, :2], b[:, :2]), name)
                        self.assertTrue(np.allclose(a, b, rtol=1e-9, atol=1e-15), name)


class Killed(Case):
    """A run of 600 steps (a frame every 20, a checkpoint every 100) done
    in segments, each but the last ended by SIGKILL to every process or by
    a stop (SIGUSR1) once its checkpoint has reached a chosen step, then
    restarted from that checkpoint: the series at the end holds every
    frame of the uninterrupted run, steps and values, and the diagnostics
    every row. Each segment's checkpoints are held a second (the closes of
    rank 0, by the seam), so that the signal comes before the run ends."""

    ARGS = ("--n", "64", "--plot-freq", "100", "--steps", "600",
            "--output", "s.nc", "--output-every", "20", "--output-fields", "vorticity,velocity",
            "--diagnostics", "d.csv", "--diagnostics-every", "10",
            "--checkpoint", "ck.nc", "--checkpoint-every", "100")
    FIRST = ("--init-seed", "7")
    HELD = {"VORTANE_NC_SLOW": "nc_close=1", "VORTANE_NC_SLOW_RANK": "0"}

    def ended(self, d, args, after, how):
        """Runs args in d until ck.nc holds a step past `after`, then kills
        every process ("kill") or stops the run ("stop"); the step of ck.nc
        once the run is gone."""
        ck = os.path.join(d, "ck.nc")
        p = subprocess.Popen(vt.launcher(args, nproc=2, preload=self.HELD), cwd=d,
                             env=vt.environment(), stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            deadline = time.monotonic() + 120
            while time.monotonic() < deadline and p.poll() is None:
                if os.path.exists(ck) and stored(ck) > after:
                    break
                time.sleep(0.02)
            self.assertIsNone(p.poll(), "the run ended before its signal")
            if how == "kill":
                ranks = subprocess.run(["pgrep", "-P", str(p.pid)], capture_output=True,
                                       text=True).stdout.split()
                self.assertEqual(len(ranks), 2)
                for pid in ranks:
                    os.kill(int(pid), signal.SIGKILL)
                os.killpg(p.pid, signal.SIGKILL)
                p.wait(timeout=60)
            else:
                p.send_signal(signal.SIGUSR1)
                self.assertEqual(p.wait(timeout=120), 75)
        finally:
            if p.poll() is None:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait(timeout=60)
        # Every process gone, its files closed.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and subprocess.run(
                ["pgrep", "-s", str(p.pid)], capture_output=True).returncode == 0:
            time.sleep(0.05)
        return stored(ck)

    def test_table(self):
        whole = self.sub("whole")
        self.ran(vortane(whole, *self.ARGS, *self.FIRST))
        ref, _ = frames(os.path.join(whole, "s.nc"))
        for ends in (("kill",), ("stop", "kill"), ("kill", "kill")):
            with self.subTest(ends=ends):
                d = self.sub("-".join(ends))
                step, args = -1, self.ARGS + self.FIRST
                for how in ends:
                    step = self.ended(d, args, step + 100 if step >= 0 else 0, how)
                    args = self.ARGS + ("--restart", "ck.nc")
                last = vortane(d, *args)
                self.ran(last)
                got, _ = frames(os.path.join(d, "s.nc"))
                self.assertEqual(list(got["step"]), list(ref["step"]))
                for v in ("time", "vorticity", "u", "v"):
                    self.assertTrue(np.array_equal(got[v], ref[v]), v)
                self.assertEqual(text(os.path.join(d, "d.csv")),
                                 text(os.path.join(whole, "d.csv")))
                if ends[-1] == "kill":
                    # The frames came from the temporary the last kill left.
                    self.assertRegex(last.stdout, r" Continued the series s\.nc from "
                                     r"\.s\.nc\.\d+\.[0-9a-f]{16}\.tmp, left by a killed run: its "
                                     rf"\d+ frames before step {step}\n")
                # Nothing of the kills is left beside the series.
                self.assertEqual([f for f in os.listdir(d) if f.startswith(".s.nc.")], [])
                # Provenance: the initial field the run began from, and a
                # line for each segment, the first one's first.
                segments = len(ends) + 1
                with netCDF4.Dataset(os.path.join(d, "s.nc")) as nc:
                    self.assertEqual(nc.getncattr("init"), "seeded:7")
                    history = nc.getncattr("history").split("\n")
                self.assertEqual(len(history), segments, history)
                self.assertIn("--init-seed 7", history[0])
                for line in history:
                    self.assertRegex(line, r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ: \S*vortane ")
                self.assertTrue(all("--restart ck.nc" in line for line in history[1:]), history)
                dpath = os.path.join(d, "d.csv")
                dhist = os.getxattr(dpath, "user.vortane.history").decode().split("\n")
                self.assertEqual(len(dhist), segments, dhist)
                self.assertIn("--init-seed 7", dhist[0])
                self.assertTrue(os.getxattr(dpath, "user.vortane.settings").decode()
                                .endswith(" init=seeded:7"))


class TornRow(Case):
    """A diagnostics file whose last row was torn (the run killed, or the
    machine lost, while it was written), continued by a restart from the
    checkpoint of step 100 of a forced run: a torn row past the checkpoint
    goes as every row there, silently, and the file at the end is the
    uninterrupted run's, byte for byte; one that may be of a step up to 100
    goes with a line, and the file at the end is the uninterrupted run's
    without that row. A torn row before the last is refused."""

    ARGS = ("--n", "64", "--plot-freq", "50", "--forcing", "ring", "--dealias", "2/3",
            "--diagnostics", "d.csv", "--diagnostics-every", "10")

    @staticmethod
    def cut_row(rows, step, keep):
        """rows with the row of `step` cut to its first `keep` columns (no
        newline: the last row) and every later row dropped."""
        at = next(i for i, r in enumerate(rows) if r.startswith(f"{step},"))
        return "".join(rows[:at]) + ",".join(rows[at].split(",")[:keep])

    def test_table(self):
        whole = self.sub("whole")
        self.ran(vortane(whole, *self.ARGS, "--steps", "200"))
        want = text(os.path.join(whole, "d.csv"))
        columns = want.splitlines()[0].count(",") + 1
        # (case, the file's text made from its rows, the line said, or a
        # refusal's words)
        cases = (
            ("past", lambda rows: self.cut_row(rows, 150, 4), None),
            ("restored", lambda rows: self.cut_row(rows, 100, 3),
             f" Dropped the torn last row of d.csv (step 100, 3 of {columns} columns)\n"),
            ("unreadable", lambda rows: self.cut_row(rows, 100, 1)[:-1],
             f" Dropped the torn last row of d.csv (step unreadable, 1 of {columns} columns)\n"),
            ("middle", lambda rows: "".join(rows[:6]) + ",".join(rows[6].split(",")[:-1]) + "\n"
             + "".join(rows[7:]), "cannot be continued: a torn row before its last "
             f"\\({columns - 1} of {columns} columns\\); give another name, or --overwrite"),
        )
        for case, make, said in cases:
            with self.subTest(case=case):
                d = self.sub(case)
                self.ran(vortane(d, *self.ARGS, "--steps", "100", "--checkpoint-every", "100"))
                os.replace(os.path.join(d, "checkpoint.nc"), os.path.join(d, "ck.nc"))
                self.ran(vortane(d, *self.ARGS, "--steps", "150", "--restart", "ck.nc"))
                path = os.path.join(d, "d.csv")
                with open(path) as f:
                    rows = f.readlines()
                torn = make(rows)
                with open(path, "w") as f:
                    f.write(torn)
                os.setxattr(path, "user.vortane.run_id",
                            netCDF4.Dataset(os.path.join(d, "ck.nc")).getncattr("run_id").encode())
                r = vortane(d, *self.ARGS, "--steps", "200", "--restart", "ck.nc")
                if case == "middle":
                    self.one_line(r, said)
                    self.assertEqual(text(path), torn)
                    continue
                self.ran(r)
                dropped = [l + "\n" for l in r.stdout.splitlines() if l.startswith(" Dropped")]
                self.assertEqual(dropped, [said] if said else [])
                lines = want.splitlines(keepends=True)
                if said:
                    lines = [l for l in lines if not l.startswith("100,")]
                self.assertEqual(text(path), "".join(lines))


class Provenance(Case):
    def test_a_continued_run_keeps_its_beginning(self):
        # A seeded run continued twice: its series and diagnostics say the
        # initial field it began from and a line for each segment; so the
        # first segment's command, run again, may replace them as its own.
        d = self.sub("d")
        files = ("--n", "64", "--plot-freq", "10", "--output", "s.nc", "--output-every", "10",
                 "--diagnostics", "d.csv", "--checkpoint-every", "10")
        first = (*files, "--steps", "10", "--init-seed", "7", "--energy", "0.002")
        self.ran(vortane(d, *first))
        # A temporary of the series that cannot be read is said and left.
        unread = os.path.join(d, ".s.nc.4242.0123456789abcdef.tmp")
        with open(unread, "w") as f:
            f.write("not netCDF\n")
        for steps in ("20", "30"):
            r = vortane(d, *files, "--steps", steps, "--restart", "checkpoint.nc")
            self.ran(r)
            self.assertIn(" Left .s.nc.4242.0123456789abcdef.tmp as it is: open "
                          ".s.nc.4242.0123456789abcdef.tmp: NetCDF: Unknown file format\n", r.stdout)
        self.assertTrue(os.path.exists(unread))
        with netCDF4.Dataset(os.path.join(d, "s.nc")) as nc:
            self.assertEqual(list(nc["step"][:]), [0, 10, 20, 30])
            self.assertEqual(nc.getncattr("init"), "seeded:7")
            history = nc.getncattr("history").split("\n")
        path = os.path.join(d, "d.csv")
        dhistory = os.getxattr(path, "user.vortane.history").decode().split("\n")
        for h in (history, dhistory):
            self.assertEqual(len(h), 3, h)
            self.assertRegex(h[0], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ: \S*vortane .*--steps 10 "
                                   r"--init-seed 7 --energy 0\.002$")
            for line, steps in zip(h[1:], ("20", "30")):
                self.assertRegex(line, rf"Z: \S*vortane .*--steps {steps} --restart checkpoint\.nc$")
        self.assertTrue(os.getxattr(path, "user.vortane.settings").decode()
                        .endswith(" init=seeded:7"))
        # The first command again: the same run, which replaces its files.
        os.unlink(os.path.join(d, "checkpoint.nc"))
        self.ran(vortane(d, *first))
        with netCDF4.Dataset(os.path.join(d, "s.nc")) as nc:
            self.assertEqual(list(nc["step"][:]), [0, 10])
            self.assertEqual(len(nc.getncattr("history").split("\n")), 1)
        self.assertEqual(len(os.getxattr(path, "user.vortane.history").decode().split("\n")), 1)


class Refused(Case):
    """Files of another run, each refused in one line before any work, the
    file left as it was; --overwrite or another name lets the run go on,
    and the same job run again replaces its own files."""

    def test_table(self):
        d = self.sub("d")
        base = ("--n", "64", "--plot-freq", "10")
        first = ("--steps", "20")
        for opt, name in (("--diagnostics", "d.csv"), ("--output", "s.nc"),
                          ("--shells", "sp.csv")):
            with self.subTest(option=opt):
                self.ran(vortane(d, *base, *first, opt, name, "--checkpoint-every", "20"))
                os.replace(os.path.join(d, "checkpoint.nc"), os.path.join(d, "first.nc"))
                # The same job again replaces its file (the same flow).
                self.ran(vortane(d, *base, *first, opt, name))
                with open(os.path.join(d, name), "rb") as f:
                    before = f.read()
                # A new run of other settings, or of another initial field, does not.
                for other in (("--re", "1000"), ("--init-seed", "3")):
                    self.one_line(vortane(d, *base, *first, *other, opt, name),
                                  rf"^vortane: {opt} '{name}' is the file of another run, of "
                                  r"other settings: continue that run with --restart, or give "
                                  r"--overwrite")
                with open(os.path.join(d, name), "rb") as f:
                    self.assertEqual(f.read(), before)
                self.ran(vortane(d, *base, *first, "--re", "1000", opt, "other-" + name))
                self.ran(vortane(d, *base, *first, "--re", "1000", opt, name, "--overwrite"))
                # A restart from the checkpoint of another run than the file's.
                self.one_line(vortane(d, *base, "--steps", "30", "--restart", "first.nc",
                                      opt, name),
                              rf"^vortane: {opt} '{name}' is of another run than the checkpoint "
                              r"first.nc continues: give another name, or --overwrite")
                self.ran(vortane(d, *base, "--steps", "30", "--restart", "first.nc", opt, name,
                                 "--overwrite"))
        # A diagnostics file that gains the budget columns cannot be continued.
        self.ran(vortane(d, *base, *first, "--diagnostics", "b.csv", "--checkpoint-every", "20"))
        self.one_line(vortane(d, *base, "--steps", "30", "--restart", "checkpoint.nc", "--change",
                              "--drag", "0.1", "--diagnostics", "b.csv"),
                      r"^vortane: --diagnostics 'b.csv' cannot be continued: its columns are not")


class Change(Case):
    def test_changed_settings(self):
        d = self.sub("d")
        base = ("--plot-freq", "10", "--checkpoint-every", "20")
        self.ran(vortane(d, *base, "--n", "64", "--steps", "20", "--forcing", "kolmogorov",
                         "--kf", "4"))
        changed = ("--re", "1000", "--dt", "0.002", "--forcing", "kolmogorov", "--kf", "5",
                   "--drag", "0.01", "--hyperviscosity", "1e-9", "--dealias", "2/3")
        # Refused at once with every difference, by option.
        base += ("--n", "64")
        r = vortane(d, *base, "--steps", "40", "--restart", "checkpoint.nc", *changed)
        self.one_line(r, r"^vortane: --restart checkpoint.nc: setting --dt is 0.0025 in the file, "
                         r"0.002 in this run; setting --re is 2933.544 in the file, 1000.0 in this "
                         r"run; setting --kf is 4.0 in the file, 5.0 in this run; setting --drag "
                         r"is 0.0 in the file, 0.01 in this run; setting --hyperviscosity is 0.0 "
                         r"in the file, 1e-09 in this run; setting --dealias is none in the file, "
                         r"2/3 in this run \(--change continues with this run's\)$")
        # Taken with --change, said once on one line.
        r = vortane(d, *base, "--steps", "40", "--restart", "checkpoint.nc", "--change", *changed)
        self.ran(r)
        lines = [l for l in r.stdout.splitlines() if "Changed" in l]
        self.assertEqual(lines, [" Changed from the checkpoint: --dt 0.0025 -> 0.002, --re "
                                 "2933.544 -> 1000.0, --kf 4.0 -> 5.0, --drag 0.0 -> 0.01, "
                                 "--hyperviscosity 0.0 -> 1e-09, --dealias none -> 2/3"])
        # The model time goes on with the new step: the sum of the float
        # steps, 20·0.0025f + 20·0.002f = 0.0899999989, kept in double and
        # printed as its nearest float, 0.089999996 (a float clock's sum
        # rounded it once more, to 0.09).
        self.assertIn(" Timestep #    40 Model time: 0.089999996 ", r.stdout)
        # The checkpoint now holds the new settings: a plain restart agrees with them.
        self.ran(vortane(d, *base, "--steps", "60", "--restart", "checkpoint.nc", *changed))
        # The grid and the run type stay, --change or not.
        for shape, name in ((("--n", "32"), "--n"), (("--run-type", "NONE"), "--run-type")):
            with self.subTest(option=name):
                r = vortane(d, *base[:-2], *shape, "--steps", "80", "--restart", "checkpoint.nc",
                            "--change", "--forcing", "kolmogorov", "--kf", "5")
                self.one_line(r, rf"setting {name} is .* \(a restart keeps --n, --nx, --ny, --lx, --ly, --run-type and "
                                 r"--scheme\)$")
        # Without --restart, --change is a usage error.
        self.ran(vortane(d, "--n", "64", "--steps", "5", "--change"), STATUS_USAGE)


class Growing(Case):
    def test_diagnostics_visible_during_the_run_and_old_file_kept_on_failure(self):
        d = self.sub("d")
        path = os.path.join(d, "d.csv")
        with open(path, "w") as f:
            f.write("an older file\n")
        # A run that fails before its first row leaves the older file: here
        # the grid does not divide among the processes (after the name check,
        # before any row).
        r = vortane(d, "--n", "64", "--nproc", "3", "--steps", "10", "--diagnostics", "d.csv")
        self.assertNotEqual(r.returncode, 0)
        self.assertEqual(text(path), "an older file\n")
        # A long run: the file is there under its name with rows while it goes on.
        cmd = vt.launcher(("--n", "64", "--run-type", "LES", "--steps", "100000000",
                           "--plot-freq", "1000", "--diagnostics", "d.csv",
                           "--diagnostics-every", "100"), nproc=2)
        p = subprocess.Popen(cmd, cwd=d, env=vt.environment(), stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            seen = []
            deadline = time.monotonic() + 120
            while time.monotonic() < deadline and len(seen) < 3:
                rows = text(path).splitlines()
                if rows and rows[0].startswith("step [1]") and len(rows) > 2:
                    seen.append(len(rows))
                time.sleep(0.2)
            self.assertEqual(p.poll(), None, "the run went on")
        finally:
            os.killpg(p.pid, 15)
            p.wait(timeout=120)
        self.assertGreaterEqual(len(seen), 3, "rows seen during the run")
        self.assertEqual(seen, sorted(seen))


class Progress(Case):
    def test_eta_lines_only_when_asked(self):
        d = self.sub("d")
        plain = vortane(d, "--n", "64", "--steps", "40", "--plot-freq", "20")
        eta = vortane(d, "--n", "64", "--steps", "40", "--plot-freq", "20", "--progress", "eta")
        self.ran(plain)
        self.ran(eta)
        self.assertNotIn("Rate:", plain.stdout)
        self.assertNotIn("Wall Time", plain.stdout)
        lines = eta.stdout.splitlines()
        at = [i for i, l in enumerate(lines) if l.startswith(" Timestep #")]
        self.assertEqual(len(at), 2)
        for i in at:
            self.assertRegex(lines[i + 1], r"^ Rate: [0-9.e+]+ steps/s, ETA \d{4}-\d\d-\d\dT\d\d:"
                                           r"\d\d:\d\dZ \(in \d+:\d\d:\d\d\)$")
        # Each rank prints its own success line, and mpiexec interleaves the
        # ranks' lines freely: rank 1's may fall between rank 0's two totals.
        own = "\n".join(l for l in lines if not l.startswith("*** SUCCESS")) + "\n"
        self.assertRegex(own, r"\n\*\*\*Total Elapsed Time\*\*\*: [0-9.e-]+\n"
                              r"\*\*\*Total Wall Time\*\*\*: [0-9.]+ s\n")
        # The other lines are those of the plain run.
        strip = lambda out: [l for l in out.splitlines()
                             if not l.startswith((" Rate:", "***Total", "*** SUCCESS"))]
        self.assertEqual(strip(eta.stdout), strip(plain.stdout))
        self.assertEqual(eta.stdout.count("*** SUCCESS"), plain.stdout.count("*** SUCCESS"))


class ShellsAgainstPost(Case):
    """The shells and fluxes the run writes at its last step against the
    post tool's of the same field (its snapshots), computed apart in double
    precision from the vorticity alone; the run's are of the single-precision
    velocity: measured 3e-7 of the largest value, asserted at 1e-5."""

    def test_forced_and_free(self):
        for extra in ((), ("--forcing", "ring", "--dealias", "2/3")):
            with self.subTest(extra=extra):
                d = self.sub("f" if extra else "p")
                self.ran(vortane(d, "--n", "64", "--steps", "100", "--shells", "sp.csv",
                                 "--shells-every", "50", *extra))
                rows = np.genfromtxt(os.path.join(d, "sp.csv"), delimiter=",", skip_header=1)
                self.assertEqual(sorted(set(rows[:, 0])), [0, 50, 100])
                last = rows[rows[:, 0] == 100]
                w = post.stitch(post.find_slabs(d))
                k, e = post.energy_spectrum(w)
                kf, pi, zf = post.fluxes(w)
                self.assertEqual(list(last[:, 2]), list(k))
                self.assertEqual(list(kf), list(k))
                for col, ref in ((3, e), (5, pi), (6, zf)):
                    err = np.max(np.abs(last[:, col] - ref)) / np.max(np.abs(ref))
                    self.assertLess(err, 1e-5, col)
                # Z(k) = |k|²E(k) mode by mode: the shells' sums lie within
                # (k ± ½)² of E(k).
                z, e1 = last[:, 4], last[:, 3]
                self.assertTrue(np.all(z <= (k + 0.5) ** 2 * e1 * (1 + 1e-6) + 1e-30))
                self.assertTrue(np.all(z >= (k - 0.5) ** 2 * e1 * (1 - 1e-6) - 1e-30))
                # Both fluxes vanish through the last shell.
                self.assertLess(abs(last[-1, 5]), 1e-5 * np.max(np.abs(pi)))
                self.assertLess(abs(last[-1, 6]), 1e-5 * np.max(np.abs(zf)))


if __name__ == "__main__":
    unittest.main()
