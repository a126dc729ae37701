"""End-to-end runs in double precision (--precision double): a run stopped
at step K and continued on another process count equals the uninterrupted
run bit for bit, for each run type and time scheme, with forcing, dealiasing,
the step from the flow, the beta-plane, tracers and a rectangle; the
checkpoint and the series store doubles and say so; a checkpoint restarts
only in its own precision; the self-test passes in double; the seeded field
is the single one to single rounding; a run without the option prints and
writes what it always did.

Environment: VORTANE_EXE, MPIEXEC. Every run has a directory of its own and
an outer timeout.
"""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

import netCDF4
import numpy as np

import vortane_testing as vt

ENV = vt.environment()
STATUS_USAGE = 64
K, STEPS = 20, 40  # the stop and the end of the short runs
DOUBLE = ("--precision", "double")


def run(cwd, nproc, *args, timeout=600):
    return vt.run(vt.launcher(args, nproc=nproc), cwd, env=ENV, timeout=timeout)


def state(path):
    """The fields of a checkpoint by name, as stored (their netCDF type kept)."""
    with netCDF4.Dataset(path) as nc:
        out = {}
        for name, var in nc.variables.items():
            if var.ndim == 3:
                var.set_auto_mask(False)
                out[name] = np.array(var[:])
        return out


def progress_after(out, k):
    """The progress lines of the steps after k."""
    return [l for l in out.splitlines()
            if (m := re.match(r"^ Timestep # +(\d+) ", l)) and int(m.group(1)) > k]


def same_bits(a, b):
    return a.dtype == b.dtype and a.shape == b.shape and a.tobytes() == b.tobytes()


class PrecisionTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vortane-precision-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def sub(self, name):
        d = os.path.join(self.dir, re.sub(r"[^A-Za-z0-9_.-]", "_", name))
        os.makedirs(d, exist_ok=True)
        return d

    def assert_status(self, r, status):
        self.assertEqual(r.returncode, status, r.stdout + r.stderr)


class RestartInDouble(PrecisionTest):
    """(what, options, processes that wrote the checkpoint, processes that
    continue): the run of 2K steps and the run stopped at K and continued to
    2K end in the same state, bit for bit, in double precision."""

    CASES = [
        ("DNS ab2-split", ("--run-type", "DNS"), 2, 4),
        ("LES", ("--run-type", "LES"), 2, 4),
        ("NONE dealiased", ("--run-type", "NONE", "--dealias", "2/3"), 4, 2),
        ("cnab2, ring forcing, drag", ("--scheme", "cnab2", "--forcing", "ring", "--drag", "0.1",
                                       "--dealias", "2/3"), 2, 4),
        ("rk3, Kolmogorov, hyperviscosity", ("--scheme", "rk3", "--forcing", "kolmogorov",
                                             "--hyperviscosity", "1e-6"), 2, 4),
        ("etdrk4 with --cfl", ("--scheme", "etdrk4", "--cfl", "0.5", "--dt-max", "0.005"), 2, 4),
        ("etdrk4, beta-plane, two tracers, ring forcing, --cfl",
         ("--scheme", "etdrk4", "--beta", "5", "--tracers", "2", "--tracer-gradient", "1",
          "--forcing", "ring", "--kf", "8", "--eps", "0.1", "--drag", "0.05", "--dealias", "2/3",
          "--cfl", "0.5", "--dt-max", "0.005"), 2, 4),
        ("ab2-split, a tracer, the 4pi x 2pi rectangle",
         ("--tracers", "1", "--tracer-gradient", "1", "--lx", "12.566370614359172",
          "--nx", "128", "--ny", "64"), 4, 2),
    ]

    def test_table(self):
        for what, options, p_write, p_restart in self.CASES:
            with self.subTest(what=what, written_on=p_write, continued_on=p_restart):
                common = ("--n", "64", "--nproc", "auto", "--plot-freq", "10", *DOUBLE, *options)
                whole, first, again = (self.sub(f"{what}-{k}") for k in ("whole", "first", "again"))
                ref = run(whole, p_write, *common, "--steps", str(STEPS), "--checkpoint-every",
                          str(STEPS))
                stop = run(first, p_write, *common, "--steps", str(K), "--checkpoint-every", str(K))
                self.assert_status(ref, 0)
                self.assert_status(stop, 0)
                self.assertIn("* Precision: double\n", ref.stdout)
                cont = run(again, p_restart, *common, "--steps", str(STEPS), "--checkpoint-every",
                           str(STEPS), "--restart", os.path.join(first, "checkpoint.nc"))
                self.assert_status(cont, 0)
                a = state(os.path.join(whole, "checkpoint.nc"))
                b = state(os.path.join(again, "checkpoint.nc"))
                self.assertEqual(sorted(a), sorted(b))
                for name in a:
                    self.assertEqual(a[name].dtype, np.float64, name)
                    self.assertTrue(same_bits(a[name], b[name]), name)
                # The progress lines after step K are the whole run's.
                self.assertEqual(progress_after(cont.stdout, K), progress_after(ref.stdout, K))
                self.assertEqual(len(progress_after(ref.stdout, K)), (STEPS - K) // 10)
                self.assertTrue(np.array_equal(vt.field(again, p_restart),
                                               vt.field(whole, p_write)))


class FilesInDouble(PrecisionTest):
    def test_checkpoint_and_series_store_doubles_the_snapshot_floats(self):
        d = self.sub("files")
        r = run(d, 2, "--n", "64", "--steps", "10", "--plot-freq", "5", "--checkpoint-every", "10",
                "--output", "s.nc", "--output-every", "5", "--output-fields", "vorticity,velocity",
                *DOUBLE)
        self.assert_status(r, 0)
        with netCDF4.Dataset(os.path.join(d, "checkpoint.nc")) as nc:
            for name in ("uh", "vh", "axp", "ayp"):
                self.assertEqual(nc.variables[name].dtype, np.float64, name)
            self.assertEqual(nc.variables["settings"].getncattr("precision"), "double")
            self.assertEqual(nc.variables["settings"].getncattr("dt").dtype, np.float64)
            self.assertEqual(np.float64(nc.variables["settings"].getncattr("dt")), 0.0025)
        with netCDF4.Dataset(os.path.join(d, "s.nc")) as nc:
            for name in ("vorticity", "u", "v", "time"):
                self.assertEqual(nc.variables[name].dtype, np.float64, name)
            self.assertEqual(nc.getncattr("precision"), "double")
            self.assertIn("double precision", nc.getncattr("comment"))
            self.assertEqual(list(nc.variables["step"][:]), [0, 5, 10])
        for rank in range(2):
            with netCDF4.Dataset(os.path.join(d, vt.snapshot_name(rank))) as nc:
                self.assertEqual(nc.variables["data"].dtype, np.float32)
        header = subprocess.run(["ncdump", "-h", os.path.join(d, "checkpoint.nc")],
                                capture_output=True, text=True, check=True).stdout
        self.assertIn("double uh(ky, kx, ri)", header)

    def test_single_run_states_no_precision(self):
        d = self.sub("single")
        r = run(d, 2, "--n", "64", "--steps", "10", "--plot-freq", "5", "--checkpoint-every", "10",
                "--output", "s.nc", "--output-every", "5")
        self.assert_status(r, 0)
        self.assertNotIn("Precision", r.stdout)
        with netCDF4.Dataset(os.path.join(d, "checkpoint.nc")) as nc:
            self.assertEqual(nc.variables["uh"].dtype, np.float32)
            self.assertNotIn("precision", nc.variables["settings"].ncattrs())
        with netCDF4.Dataset(os.path.join(d, "s.nc")) as nc:
            self.assertEqual(nc.variables["vorticity"].dtype, np.float32)
            self.assertNotIn("precision", nc.ncattrs())


class OtherPrecisionRefused(PrecisionTest):
    """A checkpoint of one precision given to a run of the other: status 64,
    one line that names both, nothing written."""

    def test_both_ways(self):
        for written, read in ((DOUBLE, ()), ((), DOUBLE), (("--precision", "single"), DOUBLE)):
            w = "double" if written == DOUBLE else "single"
            r_ = "double" if read == DOUBLE else "single"
            with self.subTest(written=w, read=r_):
                d = self.sub(f"{w}-{r_}")
                made = run(d, 2, "--n", "64", "--steps", "5", "--checkpoint-every", "5", *written)
                self.assert_status(made, 0)
                again = self.sub(f"{w}-{r_}-again")
                r = run(again, 2, "--n", "64", "--steps", "10", *read, "--restart",
                        os.path.join(d, "checkpoint.nc"))
                self.assert_status(r, STATUS_USAGE)
                lines = r.stderr.strip().splitlines()
                self.assertEqual(len([l for l in lines if l.startswith("vortane:")]), 1, r.stderr)
                self.assertIn(f"written in {w} precision, this run is in {r_}", r.stderr)
                self.assertNotIn("Timestep", r.stdout)
                self.assertEqual([f for f in os.listdir(again) if not f.startswith(".")], [])


class SelfTestAndSeeded(PrecisionTest):
    def test_self_test_passes_in_double(self):
        for nproc in (2, 4):
            with self.subTest(nproc=nproc):
                d = self.sub(f"self-{nproc}")
                r = run(d, nproc, "--self-test", *DOUBLE)
                self.assert_status(r, 0)
                lines = r.stdout.splitlines()
                self.assertEqual(lines[-1], "self-test passed")
                rows = {l[:50].strip(): l[50:].split() for l in lines if l.startswith(
                    ("Taylor-Green", "dealiased NONE"))}
                self.assertEqual(len(rows), 4, r.stdout)
                for name, (err, tol, verdict) in rows.items():
                    self.assertEqual(verdict, "pass", name)
                    self.assertLessEqual(float(tol), 1e-12, name)

    def test_seeded_field_is_the_single_one_to_single_rounding(self):
        frames = {}
        for p in ("single", "double"):
            d = self.sub(f"seeded-{p}")
            r = run(d, 2, "--n", "64", "--steps", "1", "--init-seed", "11", "--output", "s.nc",
                    "--precision", p)
            self.assert_status(r, 0)
            with netCDF4.Dataset(os.path.join(d, "s.nc")) as nc:
                frames[p] = np.array(nc.variables["vorticity"][0], dtype=np.float64)
        a, b = frames["single"], frames["double"]
        scale = np.max(np.abs(b))
        self.assertGreater(scale, 0)
        # Each mode rounded once to single, then a transform in single: a
        # few units of 2^-24 of the largest value (6e-7 measured at 64²).
        self.assertLess(np.max(np.abs(a - b)) / scale, 16 * 2.0**-24)
        self.assertGreater(np.max(np.abs(a - b)), 0)


if __name__ == "__main__":
    unittest.main()
