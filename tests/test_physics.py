"""End-to-end runs of the physics options: the built-in self-test, the
defaults given explicitly, the banner of the settings in use, the budget
columns of the diagnostics, the initial field read from a file, every bad
value refused before any work, and the fluxes of the post-processing tool.

Environment: VORTANE_EXE, MPIEXEC, VORTANE_SOURCE_DIR. Every run has a
directory of its own and an outer timeout; the grids are small (64 points).
"""

import csv
import os
import sys
import tempfile
import unittest

import numpy as np

import vortane_testing as vt
import netCDF4

SOURCE = os.environ.get("VORTANE_SOURCE_DIR", os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(SOURCE, "python"))
from vortane import post  # noqa: E402

N = 64
STARS = "*" * 53
DEFAULT_HEADER = ("step [1],time [T],E [L^2/T^2],Z [1/T^2],eps [L^2/T^3],CFL [1],"
                  "omega_max [1/T],imag_ratio [1]")


run = vt.run_on


def grid(n):
    c = 2 * np.pi * np.arange(n) / n
    return np.meshgrid(c, c)  # X[y, x], Y[y, x]


def snapshot(d, nproc=2):
    """The whole vorticity w[y, x] from the slabs of a run."""
    return vt.field(d, nproc).T


USUAL = "dv/dx - du/dy"
SNAPSHOT = "du/dy - dv/dx"


def write_field(path, sign=SNAPSHOT, dims=("y", "x"), **fields):
    """A netCDF file of 2-D variables a[y, x], stored over dims: ("y", "x"),
    or ("x", "y") for the transpose a.T; a vorticity with the attribute
    sign_convention = sign, none when sign is None."""
    n = next(iter(fields.values())).shape[0]
    with netCDF4.Dataset(path, "w", format="NETCDF3_64BIT_OFFSET") as nc:
        for d in dims:
            nc.createDimension(d, n)
        for name, a in fields.items():
            var = nc.createVariable(name, "f4", dims)
            var[:, :] = a.T if dims == ("x", "y") else a
            if name == "vorticity" and sign is not None:
                var.sign_convention = sign


class PhysicsCase(vt.RunCase):
    prefix = "vortane-physics-"


class SelfTest(PhysicsCase):
    def test_every_case_passes_on_two_and_four_processes(self):
        for nproc in (2, 4):
            with self.subTest(nproc=nproc):
                r = run(nproc, ["--self-test"], self.dir)
                self.assert_ran(r)
                lines = r.stdout.splitlines()
                rows = [l for l in lines if l.endswith("  pass") or l.endswith("  FAIL")]
                self.assertEqual(len(rows), 22, r.stdout)
                self.assertTrue(all(l.endswith("pass") for l in rows), r.stdout)
                for name in ("Taylor-Green decay, DNS", "drag + hyperviscosity", "Kolmogorov",
                             "energy put in", "enstrophy put in", "divergence", "ring force",
                             "advective term of a triad", "temporal order of cnab2",
                             "temporal order of rk3", "temporal order of etdrk4",
                             "Rossby wave",

                             "tracer sine wave, ab2-split", "tracer sine wave, cnab2",
                             "tracer sine wave, rk3", "tracer sine wave, etdrk4",
                             "tracer = vorticity of an inviscid flow, ab2-split",
                             "tracer = vorticity of an inviscid flow, cnab2",
                             "tracer = vorticity of an inviscid flow, rk3",
                             "tracer = vorticity of an inviscid flow, etdrk4",
                             "tracer variance budget, ab2-split",
                             "tracer variance budget, etdrk4"):
                    self.assertTrue(any(name in l for l in rows), name)
                for l in rows:
                    error, tolerance = map(float, l.split()[-3:-1])
                    self.assertLessEqual(error, tolerance, l)
                self.assertEqual(lines[-1], "self-test passed")
                self.assertEqual(os.listdir(self.dir), [], "the self-test writes no file")


class Defaults(PhysicsCase):
    EXPLICIT = ["--re", "2933.544", "--dt", "0.0025", "--forcing", "none", "--drag", "0",
                "--hyperviscosity", "0", "--dealias", "none", "--init", "random"]

    def test_defaults_given_explicitly_give_the_same_bits(self):
        for run_type in ("DNS", "LES", "NONE"):
            with self.subTest(run_type=run_type):
                common = ["--n", str(N), "--steps", "30", "--run-type", run_type,
                          "--diagnostics", "--diagnostics-every", "10"]
                a, b = self.subdir("a" + run_type), self.subdir("b" + run_type)
                ra, rb = run(2, common, a), run(2, common + self.EXPLICIT, b)
                self.assert_ran(ra)
                self.assert_ran(rb)
                for name in ("project000.nc", "project001.nc", "diagnostics.csv"):
                    with open(os.path.join(a, name), "rb") as fa, open(os.path.join(b, name), "rb") as fb:
                        self.assertEqual(fa.read(), fb.read(), name)
                strip = lambda out: [l for l in out.splitlines() if "Elapsed" not in l]
                self.assertEqual(strip(ra.stdout), strip(rb.stdout))
                banner = ra.stdout.splitlines()
                self.assertEqual(banner.index(STARS, 5), 13, "no lines beyond the default banner")
                with open(os.path.join(a, "diagnostics.csv")) as f:
                    self.assertEqual(f.readline().rstrip("\n"), DEFAULT_HEADER)


class ForcedRun(PhysicsCase):
    def test_banner_and_budget_of_a_forced_run(self):
        r = run(2, ["--n", str(N), "--steps", "40", "--forcing", "ring", "--kf", "4", "--eps", "0.5",
                    "--drag", "0.1", "--hyperviscosity", "1e-7", "--hyper-order", "3",
                    "--dealias", "2/3", "--re", "500", "--dt", "0.002", "--diagnostics",
                    "--diagnostics-every", "10"], self.dir)
        self.assert_ran(r)
        lines = r.stdout.splitlines()
        for line in ("* dt = 0.002", "* Re = 500.0",
                     "* Forcing: ring, eps = 0.5, kf = 4.0, band = 1.0, seed = 1",
                     "* Drag = 0.1", "* Hyperviscous coefficient = 1e-07, order = 3",
                     "* Dealiasing: 2/3 rule, |kx|, |ky| <= 21"):
            self.assertIn(line, lines)
        with open(os.path.join(self.dir, "diagnostics.csv")) as f:
            rows = list(csv.reader(f))
        self.assertEqual(",".join(rows[0]), DEFAULT_HEADER +
                         ",inj [L^2/T^3],eps_drag [L^2/T^3],eps_hyper [L^2/T^3]")
        for row in rows[2:]:
            step, e, inj, drag, hyper = int(row[0]), float(row[2]), *map(float, row[8:11])
            with self.subTest(step=step):
                self.assertAlmostEqual(inj / 0.5, 1.0, delta=1e-6)  # the prescribed rate
                self.assertAlmostEqual(drag, 2 * 0.1 * e, delta=1e-7 * drag)  # mu in single precision
                self.assertGreater(hyper, 0.0)

    def test_budget_of_a_taylor_green_vortex(self):
        # One shell |k|^2 = 8: eps_hyper = nu_p 8^p 2E exactly, eps_drag = 2 mu E;
        # no force, inj = 0.
        r = run(2, ["--n", "32", "--steps", "20", "--init", "taylor-green:2", "--drag", "0.1",
                    "--hyperviscosity", "1e-3", "--hyper-order", "3", "--diagnostics",
                    "--diagnostics-every", "5"], self.dir)
        self.assert_ran(r)
        self.assertIn("* Initial field: Taylor-Green vortex, k = 2", r.stdout.splitlines())
        with open(os.path.join(self.dir, "diagnostics.csv")) as f:
            rows = [list(map(float, row)) for row in list(csv.reader(f))[1:]]
        self.assertEqual(len(rows), 5)
        for row in rows:
            e, inj, drag, hyper = row[2], *row[8:11]
            self.assertEqual(inj, 0.0)
            self.assertAlmostEqual(drag / (2 * 0.1 * e), 1.0, delta=1e-7)
            self.assertAlmostEqual(hyper / (1e-3 * 8 ** 3 * 2 * e), 1.0, delta=1e-5)

    def test_kolmogorov_flow_settles_on_its_laminar_profile(self):
        # nu kf^2 + mu = 4 + 1: U = 0.2, the transient e^-25 gone after t = 5.
        r = run(2, ["--n", "32", "--steps", "2500", "--plot-freq", "2500", "--forcing", "kolmogorov",
                    "--kf", "2", "--drag", "1", "--re", "1", "--dt", "0.002"], self.dir)
        self.assert_ran(r)
        w = snapshot(self.dir).astype(np.float64)
        X, Y = grid(32)
        u = 0.2 * (1 - 0.5 * 0.002 * 5)  # the step's steady state (1 - theta dt rate) U
        # w = du/dy for u = U sin(2y)
        np.testing.assert_allclose(w, 2 * u * np.cos(2 * Y), atol=2e-5 * u)


class Restart(PhysicsCase):
    FORCED = ["--n", str(N), "--forcing", "ring", "--kf", "5", "--band", "2", "--eps", "0.2",
              "--drag", "0.1", "--hyperviscosity", "1e-8", "--hyper-order", "3",
              "--dealias", "2/3"]

    def test_a_forced_run_stopped_and_restarted_equals_the_uninterrupted_one(self):
        for forcing in (self.FORCED, ["--n", str(N), "--forcing", "kolmogorov", "--kf", "3"]):
            with self.subTest(forcing=forcing[2:4]):
                whole, part = self.subdir("whole" + forcing[3]), self.subdir("part" + forcing[3])
                self.assert_ran(run(2, [*forcing, "--steps", "20"], whole))
                self.assert_ran(run(2, [*forcing, "--steps", "10", "--checkpoint-every", "10"], part))
                r = run(2, [*forcing, "--steps", "20", "--restart", "checkpoint.nc"], part)
                self.assert_ran(r)
                for name in ("project000.nc", "project001.nc"):
                    with open(os.path.join(whole, name), "rb") as a, open(os.path.join(part, name), "rb") as b:
                        self.assertEqual(a.read(), b.read(), name)

    def test_a_restart_with_other_physics_is_refused(self):
        self.assert_ran(run(2, [*self.FORCED, "--steps", "5", "--checkpoint-every", "5"], self.dir))
        for option, value, text in (("--eps", "0.3", "setting --eps is 0.2 in the file, 0.3"),
                                    ("--dealias", "none", "setting --dealias is 2/3 in the file, none"),
                                    ("--drag", "0.2", "setting --drag is 0.1 in the file, 0.2")):
            with self.subTest(option=option):
                args = list(self.FORCED)
                args[args.index(option) + 1] = value
                r = run(2, [*args, "--steps", "10", "--restart", "checkpoint.nc"], self.dir)
                self.assertEqual(r.returncode, 64, r.stdout + r.stderr)
                self.assertIn(text, r.stderr)


class InitialFile(PhysicsCase):
    def field(self):
        X, Y = grid(N)
        return np.sin(2 * X + Y) + 0.5 * np.cos(X - 3 * Y) + 0.25 * np.sin(5 * Y)

    def test_vorticity_and_velocity_files_start_the_run(self):
        X, Y = grid(N)
        w = self.field()
        # u, v of the same vorticity w = du/dy - dv/dx (w the Laplacian of the
        # stream function psi, u = dpsi/dy, v = -dpsi/dx), plus the gradient of
        # sin(x + 2y), which the projection removes.
        k = np.fft.fftfreq(N, 1.0 / N)
        ky, kx = k[:, None], k[None, :]
        s = np.where(kx * kx + ky * ky > 0, kx * kx + ky * ky, 1.0)
        psi = -np.fft.fft2(w) / s
        u = np.fft.ifft2(1j * ky * psi).real + np.cos(X + 2 * Y)
        v = np.fft.ifft2(-1j * kx * psi).real + 2 * np.cos(X + 2 * Y)
        # name: (fields, their sign attribute, --init-sign, factor of w in the
        # snapshot, which holds du/dy - dv/dx).
        cases = {
            "snapshot sign stated": (dict(vorticity=w), SNAPSHOT, None, 1),
            "usual sign stated": (dict(vorticity=-w), USUAL, None, 1),
            "usual sign stated and told": (dict(vorticity=-w), USUAL, "usual", 1),
            "no sign, told snapshot": (dict(vorticity=w), None, "snapshot", 1),
            "no sign, told usual": (dict(vorticity=w), None, "usual", -1),
            "velocity": (dict(u=u, v=v), None, None, 1),
        }
        for name, (fields, sign, told, factor) in cases.items():
            with self.subTest(name):
                d = self.subdir(name.replace(" ", "_").replace(",", ""))
                write_field(os.path.join(d, "start.nc"), sign=sign, **fields)
                args = ["--n", str(N), "--steps", "1", "--run-type", "NONE", "--dt", "1e-9",
                        "--init", "start.nc"] + (["--init-sign", told] if told else [])
                r = run(2, args, d)
                self.assert_ran(r)
                self.assertIn("* Initial field: start.nc", r.stdout.splitlines())
                np.testing.assert_allclose(snapshot(d), factor * w, atol=2e-5 * np.abs(w).max())

        # Stored over (y, x) or, transposed, over (x, y): the names of the
        # dimensions orient the field, on any process count.
        for name, fields, dims, nproc in (
                ("vorticity", dict(vorticity=w), ("y", "x"), 2),
                ("velocity", dict(u=u, v=v), ("y", "x"), 2),
                ("vorticity (x, y)", dict(vorticity=w), ("x", "y"), 2),
                ("velocity (x, y)", dict(u=u, v=v), ("x", "y"), 4)):
            with self.subTest(name):
                d = self.subdir("oriented-" + name.replace(" ", "").replace(",", ""))
                write_field(os.path.join(d, "start.nc"), dims=dims, **fields)
                r = run(nproc, ["--n", str(N), "--nproc", str(nproc), "--steps", "1",
                                "--run-type", "NONE", "--dt", "1e-9", "--init", "start.nc"], d)
                self.assert_ran(r)
                self.assertIn("* Initial field: start.nc", r.stdout.splitlines())
                np.testing.assert_allclose(snapshot(d, nproc), w, atol=2e-5 * np.abs(w).max())

    def test_a_vorticity_of_unknown_or_contrary_sign_is_refused(self):
        w = self.field()
        cases = [
            # sign attribute, --init-sign, the text of the one error line
            (None, None, "does not state the sign of its vorticity"),
            ("clockwise", None, "'vorticity:sign_convention' is 'clockwise'"),
            (USUAL, "snapshot", "not the snapshot sign of --init-sign snapshot"),
            (SNAPSHOT, "usual", "not the usual sign of --init-sign usual"),
        ]
        for sign, told, text in cases:
            with self.subTest(sign=sign, told=told):
                d = tempfile.mkdtemp(dir=self.dir)
                write_field(os.path.join(d, "start.nc"), sign=sign, vorticity=w)
                args = ["--n", str(N), "--steps", "1", "--init", "start.nc"]
                r = run(2, args + (["--init-sign", told] if told else []), d, timeout=60)
                self.assertEqual(r.returncode, 64, r.stdout + r.stderr)
                self.assertEqual(r.stdout, "")
                ours = [l for l in r.stderr.splitlines() if l.startswith("vortane:")]
                self.assertEqual(len(ours), 1, r.stderr)
                self.assertIn(text, ours[0])
                self.assertEqual(os.listdir(d), ["start.nc"])
        r = run(2, ["--n", str(N), "--steps", "1", "--init-sign", "usual"], self.dir, timeout=60)
        self.assertEqual(r.returncode, 64, r.stderr)
        self.assertIn("--init-sign", r.stderr)

    def test_a_series_frame_fed_back_continues_the_flow(self):
        # The last frame of a series, cut out as a user would (xarray keeps
        # the variable's attributes, its sign among them), starts a run whose
        # first frame is that field: correlation +1, not -1.
        import xarray

        a = self.subdir("a")
        self.assert_ran(run(2, ["--n", str(N), "--steps", "40", "--output", "s.nc",
                                "--output-every", "20"], a))
        with xarray.open_dataset(os.path.join(a, "s.nc"), decode_times=False) as ds:
            frame = ds.isel(time=-1)
            frame.to_netcdf(os.path.join(a, "frame.nc"))
            last = np.asarray(frame["vorticity"], np.float64)
        with netCDF4.Dataset(os.path.join(a, "frame.nc")) as nc:
            self.assertEqual(nc["vorticity"].sign_convention, USUAL)
        b = self.subdir("b")
        r = run(4, ["--n", str(N), "--nproc", "4", "--steps", "1", "--run-type", "NONE", "--dt",
                    "1e-9", "--init", os.path.join(a, "frame.nc"), "--output", "s.nc"], b)
        self.assert_ran(r)
        with netCDF4.Dataset(os.path.join(b, "s.nc")) as nc:
            first = np.asarray(nc["vorticity"][0], np.float64)
        corr = np.sum(first * last) / np.sqrt(np.sum(first * first) * np.sum(last * last))
        self.assertGreater(corr, 1 - 1e-6)
        np.testing.assert_allclose(first, last, atol=2e-5 * np.abs(last).max())

    def test_the_stitched_vorticity_of_the_tool_restarts_a_run(self):
        a = self.subdir("a")
        self.assert_ran(run(2, ["--n", str(N), "--steps", "20"], a))
        post.run(a, out=lambda *_: None)
        b = self.subdir("b")
        r = run(4, ["--n", str(N), "--nproc", "4", "--steps", "1", "--run-type", "NONE", "--dt",
                    "1e-9", "--init", os.path.join(a, "vorticity.nc")], b)
        self.assert_ran(r)
        w = snapshot(a)
        np.testing.assert_allclose(snapshot(b, 4), w, atol=2e-5 * np.abs(w).max())


class BadValues(PhysicsCase):
    def test_each_bad_value_is_one_line_and_status_64_before_any_work(self):
        X, Y = grid(N)
        write_field(os.path.join(self.dir, "small.nc"), vorticity=np.sin(X[::2, ::2]))
        write_field(os.path.join(self.dir, "other.nc"), psi=np.sin(X))
        nan = np.sin(X)
        nan[3, 5] = np.nan
        write_field(os.path.join(self.dir, "nan.nc"), vorticity=nan)
        write_field(os.path.join(self.dir, "named.nc"), dims=("lat", "lon"), vorticity=np.sin(X))
        with open(os.path.join(self.dir, "text.nc"), "w") as f:
            f.write("not netCDF\n")
        before = sorted(os.listdir(self.dir))
        cases = [
            (["--re", "0"], "--re"), (["--re", "-3"], "--re"), (["--re", "nan"], "--re"),
            (["--re", "1e39"], "--re"), (["--dt", "0"], "--dt"), (["--dt", "x"], "--dt"),
            (["--forcing", "steady"], "--forcing"),
            (["--eps", "0.1"], "--eps: needs --forcing ring"),
            (["--forcing", "kolmogorov", "--eps", "0.1"], "--eps: needs --forcing ring"),
            (["--forcing", "ring", "--forcing-amplitude", "2"], "--forcing-amplitude"),
            (["--kf", "3"], "--kf: needs --forcing"),
            (["--forcing", "kolmogorov", "--kf", "2.5"], "--kf"),
            (["--forcing", "kolmogorov", "--kf", "32"], "--kf"),
            (["--forcing", "ring", "--kf", "31"], "beyond wavenumber 31"),
            (["--forcing", "ring", "--kf", "21", "--dealias", "2/3"], "beyond wavenumber 21"),
            (["--forcing", "ring", "--kf", "1.2", "--band", "0.1"], "no wavenumber"),
            (["--forcing", "ring", "--eps", "0"], "--eps"),
            (["--drag", "-1"], "--drag"), (["--drag", "0.1", "--run-type", "LES"], "DNS"),
            (["--hyperviscosity", "1e-6", "--run-type", "NONE"], "DNS"),
            (["--hyper-order", "3"], "--hyper-order"),
            (["--hyperviscosity", "1e-6", "--hyper-order", "9"], "--hyper-order"),
            (["--dealias", "1/2"], "--dealias"),
            (["--init", "taylor-green:0"], "taylor-green"),
            (["--init", "taylor-green:x"], "taylor-green"),
            (["--init", "taylor-green:40"], "Taylor-Green"),
            (["--init", "missing.nc"], "missing.nc"),
            (["--init", "small.nc"], "not of 64 x 64"),
            (["--init", "other.nc"], "no variable"),
            (["--init", "nan.nc"], "not finite"),
            (["--init", "named.nc"], "dimensions of the field are (lat, lon): expected (y, x) or (x, y)"),
            (["--init", "text.nc"], "text.nc"),
            (["--self-test"], "--self-test"),
        ]
        for args, needle in cases:
            with self.subTest(args=args):
                r = run(2, ["--n", str(N), "--steps", "1", *args], self.dir, timeout=60)
                self.assertEqual(r.returncode, 64, r.stdout + r.stderr)
                self.assertEqual(r.stdout, "", "nothing before the error")
                ours = [l for l in r.stderr.splitlines() if l.startswith("vortane:")]
                self.assertEqual(len(ours), 1, r.stderr)
                self.assertIn(needle, ours[0])
                self.assertEqual(sorted(os.listdir(self.dir)), before)


class Fluxes(unittest.TestCase):
    def test_fluxes_vanish_beyond_the_band_and_for_a_single_shell(self):
        n = 64
        rng = np.random.default_rng(5)
        X, Y = grid(n)
        w = sum(rng.normal() * np.sin(kx * X + ky * Y + rng.uniform(0, 6.3))
                for kx in range(-12, 13) for ky in range(0, 13))
        k, pi, zf = post.fluxes(w)
        scale_e, scale_z = np.abs(pi).max(), np.abs(zf).max()
        self.assertGreater(scale_e, 1e-2)  # it transfers: w is of size 10
        self.assertLess(abs(pi[-1]), 1e-10 * scale_e)  # the nonlinear term keeps E
        self.assertLess(abs(zf[-1]), 1e-10 * scale_z)  # and Z
        # Modes of one |k| make a steady Euler flow: nothing moves.
        shell = np.sin(5 * X) + 0.7 * np.cos(3 * X + 4 * Y) + 0.2 * np.sin(4 * X - 3 * Y)
        _, pi, zf = post.fluxes(shell)
        self.assertLess(np.abs(pi).max(), 1e-12)
        self.assertLess(np.abs(zf).max(), 1e-12)


if __name__ == "__main__":
    unittest.main()
