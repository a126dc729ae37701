"""End-to-end runs of the outputs' cadences: in model time under --cfl (the
step lands on every output time, so the frames and rows are exactly k·T
apart) and restarted bit for bit on another process count; in model time
with a fixed step (the first step at or past each time); the last step of a
run written by every output whatever its cadence, and dropped again by a
restart that goes on past it; a cadence in steps and in model time refused.

Environment: VORTANE_EXE, MPIEXEC. Every run has a directory of its own; the
grids are small (64 and 128 points).
"""

import os
import shutil
import unittest

import numpy as np

import vortane_testing as vt
import netCDF4

# A dealiased seeded flow whose speed sets the step (about 0.0028).
CFL = ["--n", "128", "--re", "500", "--dealias", "2/3", "--plot-freq", "100",
       "--scheme", "cnab2", "--cfl", "0.25", "--dt-max", "0.05", "--until", "1"]
# The initial field of a new run (a restart continues the checkpoint's).
SEED = ["--init-seed", "42", "--energy", "2"]
# Every output in model time, the shells at a time that does not divide the end.
TIMED = ["--output", "s.nc", "--output-dt", "0.25", "--output-fields", "vorticity,velocity",
         "--diagnostics", "d.csv", "--diagnostics-dt", "0.1",
         "--shells", "sh.csv", "--shells-dt", "0.3"]
STATUS_USAGE = 64

run = vt.run_on


def times_of(k, T):
    """The output times k·T of a cadence T as the run reads it, rounded once."""
    return np.float32(np.arange(k) * np.float64(np.float32(T)))


def series(path):
    with netCDF4.Dataset(path) as nc:
        return {v: np.array(nc[v][:]) for v in nc.variables if v not in ("x", "y")}


def steps_times(path):
    """The distinct (step, time) of a diagnostics or shells file, in order."""
    out = []
    for r in vt.csv_rows(path):
        st = (int(r["step [1]"]), np.float32(r["time [T]"]))
        if not out or out[-1] != st:
            out.append(st)
    return out


def text(path):
    with open(path) as f:
        return f.read()


def assert_same_rows(case, a, b):
    """Two diagnostics or shells files of one run on different process
    counts: the same steps and times, bit for bit, and the same values but
    for the last digits of sums of double precision over other slabs."""
    x = np.genfromtxt(a, delimiter=",", skip_header=1)
    y = np.genfromtxt(b, delimiter=",", skip_header=1)
    case.assertEqual(x.shape, y.shape, b)
    case.assertEqual([l.split(",")[:2] for l in text(a).splitlines()],
                     [l.split(",")[:2] for l in text(b).splitlines()], b)
    case.assertTrue(np.allclose(x, y, rtol=1e-9, atol=1e-15), b)


def clock(path):
    """A checkpoint's step, time, clock and field checksums."""
    with netCDF4.Dataset(path) as nc:
        return (int(nc.getncattr("step")), np.float32(nc.getncattr("time")),
                {k: nc.getncattr(k) for k in nc.ncattrs() if k.startswith("clock_")},
                {k: v.getncattr("checksum") for k, v in nc.variables.items() if k != "settings"})


class CadenceCase(vt.RunCase):
    prefix = "vortane-cadence-"


class ModelTime(CadenceCase):
    def test_outputs_land_on_their_times_and_a_restart_writes_the_same(self):
        # With the step from the flow every output lands on k·T: the series'
        # time coordinate, the diagnostics' and the shells' rows are the
        # times themselves, bit for bit, and the run's end (T = 1) is a row of
        # every file, the shells' too (0.3 does not divide 1). A restart from
        # a kept checkpoint, at an output time (--checkpoint-dt) or between
        # them (--checkpoint-every), on 4 processes, continues every file to
        # the same bytes and ends in the same checkpoint.
        for name, cadence in (("timed", ["--checkpoint-dt", "0.4"]),
                              ("stepped", ["--checkpoint-every", "50"])):
            with self.subTest(checkpoints=name):
                d = self.subdir(name)
                a = CFL + TIMED + cadence
                r = run(2, a + SEED + ["--checkpoint", "full.nc", "--checkpoint-keep", "2"], d)
                self.assert_ran(r)
                self.assertIn("* Outputs every T of model time: series 0.25, diagnostics 0.1, "
                              "shells 0.3", r.stdout)
                self.assertIn("(the step lands on each time)", r.stdout)
                s = series(os.path.join(d, "s.nc"))
                np.testing.assert_array_equal(s["time"], times_of(5, 0.25))
                self.assertTrue(np.all(np.diff(s["step"]) > 1), s["step"])
                self.assertEqual([t for _, t in steps_times(os.path.join(d, "d.csv"))],
                                 list(times_of(11, 0.1)))
                self.assertEqual([t for _, t in steps_times(os.path.join(d, "sh.csv"))],
                                 list(times_of(4, 0.3)) + [np.float32(1)])
                end = clock(os.path.join(d, "full.nc"))
                self.assertEqual(end[1], np.float32(1))
                self.assertEqual(end[0], s["step"][-1])
                kept = clock(os.path.join(d, "full.nc.1"))
                if name == "timed":
                    self.assertEqual(kept[1], np.float32(0.8))
                else:
                    self.assertEqual(kept[0] % 50, 0)
                for f in ("d.csv", "sh.csv"):
                    shutil.copy(os.path.join(d, f), os.path.join(d, "whole-" + f))
                shutil.copy(os.path.join(d, "full.nc.1"), os.path.join(d, "from.nc"))
                r = run(4, a + ["--nproc", "auto", "--restart", "from.nc",
                                "--checkpoint", "rest.nc"], d)
                self.assert_ran(r)
                for f in ("d.csv", "sh.csv"):
                    assert_same_rows(self, os.path.join(d, "whole-" + f), os.path.join(d, f))
                again = series(os.path.join(d, "s.nc"))
                for v in ("time", "step", "dt", "vorticity", "u", "v"):
                    np.testing.assert_array_equal(again[v], s[v], v)
                self.assertEqual(clock(os.path.join(d, "rest.nc")), end)

    def test_a_fixed_step_writes_at_the_first_step_at_or_past_each_time(self):
        # 0.1 / 0.003 = 33.3 steps: steps 34, 67, 100 (the clock's 100·0.003
        # within the slack of 0.3), 134, and the last step, 140.
        d = self.subdir("fixed")
        r = run(2, ["--n", "64", "--dt", "0.003", "--steps", "140", "--plot-freq", "1000",
                    "--output", "s.nc", "--output-dt", "0.1",
                    "--diagnostics", "d.csv", "--diagnostics-dt", "0.1"], d)
        self.assert_ran(r)
        self.assertIn("* Outputs every T of model time: series 0.1, diagnostics 0.1 (at the "
                      "first step at or past each time)", r.stdout)
        steps = [0, 34, 67, 100, 134, 140]
        s = series(os.path.join(d, "s.nc"))
        self.assertEqual(list(s["step"]), steps)
        np.testing.assert_array_equal(s["time"], np.float32(steps) * np.float32(0.003))
        self.assertEqual([st for st, _ in steps_times(os.path.join(d, "d.csv"))], steps)
        with netCDF4.Dataset(os.path.join(d, "s.nc")) as nc:
            self.assertEqual(nc.getncattr("output_dt"), np.float32(0.1))
            self.assertNotIn("output_every", nc.ncattrs())
        h = run(1, ["--help"], d)
        self.assert_ran(h)
        for option in ("--output-dt", "--diagnostics-dt", "--shells-dt", "--checkpoint-dt"):
            line = h.stdout.split(option + " T", 1)[1]
            self.assertIn("at the first step at or past each", " ".join(line.split())[:400])


class LastStep(CadenceCase):
    def test_every_output_writes_the_last_step_and_a_restart_drops_it(self):
        # 123 steps at a cadence of 50: every file ends with step 123, the
        # checkpoint too. Continued from there to step 200 on 4 processes,
        # the files are those of the uninterrupted run of 200 steps on 2: 123
        # is no step of the cadence, so no row or frame of it is left, and
        # none is lost or doubled.
        out = ["--n", "64", "--nproc", "auto", "--plot-freq", "1000",
               "--diagnostics", "d.csv", "--diagnostics-every", "50",
               "--shells", "sh.csv", "--shells-every", "50",
               "--output", "s.nc", "--output-every", "50"]
        d = self.subdir("segments")
        self.assert_ran(run(2, out + ["--steps", "123", "--checkpoint-every", "1000"], d))
        for f in ("d.csv", "sh.csv"):
            self.assertEqual([st for st, _ in steps_times(os.path.join(d, f))],
                             [0, 50, 100, 123], f)
        self.assertEqual(list(series(os.path.join(d, "s.nc"))["step"]), [0, 50, 100, 123])
        self.assertEqual(clock(os.path.join(d, "checkpoint.nc"))[0], 123)
        self.assert_ran(run(4, out + ["--steps", "200", "--restart", "checkpoint.nc"], d))
        w = self.subdir("whole")
        self.assert_ran(run(2, out + ["--steps", "200"], w))
        for f in ("d.csv", "sh.csv"):
            self.assertEqual([st for st, _ in steps_times(os.path.join(w, f))],
                             [0, 50, 100, 150, 200], f)
            assert_same_rows(self, os.path.join(w, f), os.path.join(d, f))
        a, b = series(os.path.join(d, "s.nc")), series(os.path.join(w, "s.nc"))
        for v in ("step", "time", "vorticity"):
            np.testing.assert_array_equal(a[v], b[v], v)


class Refused(CadenceCase):
    def test_a_cadence_in_steps_and_in_model_time_is_refused(self):
        # One line and the usage status, before any work, for each output;
        # and a model-time cadence that is not a positive time.
        cases = [
            (["--output", "s.nc", "--output-every", "5", "--output-dt", "0.1"],
             "--output-every excludes --output-dt"),
            (["--diagnostics", "d.csv", "--diagnostics-dt", "0.1", "--diagnostics-every", "5"],
             "--diagnostics-every excludes --diagnostics-dt"),
            (["--shells", "sh.csv", "--shells-every", "5", "--shells-dt", "0.1"],
             "--shells-every excludes --shells-dt"),
            (["--checkpoint-every", "5", "--checkpoint-dt", "0.1"],
             "--checkpoint-every excludes --checkpoint-dt"),
            (["--output-dt", "0.1"], "--output-dt requires --output"),
            (["--output", "s.nc", "--output-dt", "0"], "--output-dt: expected a finite number > 0"),
            (["--checkpoint-dt", "-1"], "--checkpoint-dt: expected a finite number > 0"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                d = self.subdir("-".join(a.strip("-") for a in args))
                r = run(2, ["--n", "64", "--steps", "10"] + args, d)
                self.assertEqual(r.returncode, STATUS_USAGE, r.stdout + r.stderr)
                ours = [l for l in r.stderr.splitlines() if l.startswith("vortane:")]
                self.assertEqual(len(ours), 1, r.stderr)
                self.assertIn(message, ours[0])
                self.assertEqual(os.listdir(d), [])


if __name__ == "__main__":
    unittest.main()
