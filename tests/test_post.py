"""Tests of tools/vortane-post on synthetic run directories.

Slabs are written as the solver writes them: projectNNN.nc holding float
data(t, x, y), t = 1, data[0][ix][iy] = w at x index ix and global y row
rank*ny + iy.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np
import netCDF4
import xarray

import matplotlib

matplotlib.use("Agg")
import matplotlib.image  # noqa: E402

import vortane_testing as vt  # noqa: E402

SOURCE = os.environ.get("VORTANE_SOURCE_DIR", os.path.join(os.path.dirname(__file__), ".."))
POST = os.path.join(SOURCE, "tools", "vortane-post")
sys.path.insert(0, os.path.join(SOURCE, "python"))
import vortane  # noqa: E402
from vortane import post  # noqa: E402

OUTPUTS = ("vorticity.nc", "vorticity.png", "spectrum.png", "spectrum.csv", "diagnostics.png")
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def bits(a):
    return np.ascontiguousarray(a, dtype=np.float32).view(np.uint32)


def grid(n):
    """Coordinates X[y, x], Y[y, x] of the n x n grid on the square of side 2 pi."""
    c = 2 * np.pi * np.arange(n) / n
    return np.meshgrid(c, c)


def write_slab(path, slab_yx):
    """One file as the solver writes it; slab_yx[iy, ix]."""
    ny, n = slab_yx.shape
    with netCDF4.Dataset(path, "w", format="NETCDF3_CLASSIC") as nc:
        nc.createDimension("x", n)
        nc.createDimension("y", ny)
        nc.createDimension("t", 1)
        nc.createVariable("data", "f4", ("t", "x", "y"))[0] = slab_yx.T


def write_slabs(d, w, nproc, ranks=None):
    ny = w.shape[0] // nproc
    for r in range(nproc) if ranks is None else ranks:
        write_slab(os.path.join(d, "project%03d.nc" % r), w[r * ny:(r + 1) * ny, :])


def run_post(*args):
    return subprocess.run([sys.executable, POST, *args], capture_output=True, text=True, timeout=300)


def vortices(n):
    """A smooth field of several vortices of both signs, w[y, x]."""
    X, Y = grid(n)
    w = np.sin(2 * X) * np.cos(3 * Y) + 0.6 * np.cos(X + 5 * Y) - 0.3 * np.sin(7 * X - 2 * Y)
    return w.astype(np.float32)


DIAGNOSTICS = (
    "step [1],time [T],E [L^2/T^2],Z [1/T^2],eps [L^2/T^3],CFL [1],omega_max [1/T],imag_ratio [1]\n"
    + "".join(
        "%d,%.4f,%.6f,%.6f,%.6f,%.5f,%.4f,1e-7\n" % (s, s * 0.0025, np.exp(-s / 400), 3 * np.exp(-s / 100),
                                                      1e-3, 0.2 + 0.01 * np.sin(s / 50), 5.0)
        for s in range(0, 2001, 100)
    )
)


class TempDir(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.dir = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()


class StitchTest(TempDir):
    def test_stitched_field_equals_slabs_value_for_value(self):
        # Index-valued field: a value in the wrong place tells where it came from.
        for n, nproc in ((16, 1), (16, 4), (32, 2), (24, 3)):
            with self.subTest(n=n, nproc=nproc), tempfile.TemporaryDirectory() as d:
                w = (1000 * np.arange(n)[:, None] + np.arange(n)[None, :]).astype(np.float32)
                write_slabs(d, w, nproc)
                r = run_post(d)
                self.assertEqual(r.returncode, 0, r.stderr)
                with netCDF4.Dataset(os.path.join(d, "vorticity.nc")) as nc:
                    v = nc.variables["vorticity"]
                    self.assertEqual(v.dimensions, ("y", "x"))
                    # The usual sign: the snapshots' value with its sign bit flipped.
                    self.assertEqual(v.sign_convention, "dv/dx - du/dy")
                    np.testing.assert_array_equal(bits(v[:]), bits(-w))
                    for name, axis in (("x", "X"), ("y", "Y")):
                        c = nc.variables[name]
                        self.assertEqual(c.dimensions, (name,))
                        self.assertEqual(c.axis, axis)
                        self.assertTrue(c.units and c.long_name)
                        np.testing.assert_allclose(c[:], 2 * np.pi * np.arange(n) / n, rtol=0, atol=1e-15)
                    self.assertTrue(v.units and v.long_name)
                # A CF reader sees x and y as the coordinates of the field.
                with xarray.open_dataset(os.path.join(d, "vorticity.nc")) as ds:
                    self.assertEqual(ds["vorticity"].dims, ("y", "x"))
                    self.assertIn("x", ds["vorticity"].coords)
                    self.assertIn("y", ds["vorticity"].coords)

    def test_ranks_beyond_999_stitch_in_numeric_order(self):
        # 1024 one-row slabs: project1000.nc sorts before project101.nc as text.
        n = 1024
        w = np.arange(n * n, dtype=np.float32).reshape(n, n)
        write_slabs(self.dir, w, n)
        self.assertTrue(os.path.exists(os.path.join(self.dir, "project1023.nc")))
        r = run_post(self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        with netCDF4.Dataset(os.path.join(self.dir, "vorticity.nc")) as nc:
            np.testing.assert_array_equal(nc.variables["vorticity"][:], -w)

    def test_rank_from_file_name(self):
        cases = (("project000.nc", 0), ("project007.nc", 7), ("project042.nc", 42), ("project999.nc", 999),
                 ("project1000.nc", 1000), ("project12345.nc", 12345), ("project00.nc", None),
                 ("project000.nc.tmp", None), ("project_000.nc", None), ("vorticity.nc", None))
        for name, rank in cases:
            with self.subTest(name=name):
                self.assertEqual(post.slab_rank(name), rank)
        with self.assertRaises(post.PostError):
            post.slab_rank("project0001.nc")


class SpectrumTest(unittest.TestCase):
    def test_single_mode_sits_in_one_shell_and_sums_to_its_energy(self):
        # w = A cos(kx x + ky y): its velocity has amplitude A/|k|, so the mean
        # kinetic energy is A^2/(4|k|^2), all of it in the shell nearest |k|.
        n = 64
        X, Y = grid(n)
        cases = ((1, 0, 1.0, 1), (0, 7, 0.5, 7), (3, 4, 2.0, 5), (2, 2, 1.0, 3), (11, -5, 3.0, 12), (-6, 6, 1.0, 8))
        for kx, ky, amp, shell in cases:
            with self.subTest(kx=kx, ky=ky):
                w = amp * np.cos(kx * X + ky * Y + 0.3)
                k, e = post.energy_spectrum(w)
                energy = amp ** 2 / (4 * (kx * kx + ky * ky))
                self.assertEqual(k[0], 1)
                self.assertEqual(int(k[np.argmax(e)]), shell)
                self.assertAlmostEqual(e[shell - 1] / energy, 1.0, delta=1e-12)
                others = np.delete(e, shell - 1)
                self.assertLess(others.max(), 1e-14 * energy)
                self.assertAlmostEqual(e.sum() / energy, 1.0, delta=1e-12)

    def test_spectrum_sums_to_mean_kinetic_energy_of_the_velocity(self):
        # Reference computed another way: u, v from a stream function on the grid.
        n = 48
        X, Y = grid(n)
        rng = np.random.default_rng(5)
        u = np.zeros((n, n))
        v = np.zeros((n, n))
        w = np.zeros((n, n))
        for _ in range(12):
            kx, ky = rng.integers(-15, 16, size=2)
            if kx == 0 and ky == 0:
                continue
            a, ph = rng.normal(), rng.uniform(0, 2 * np.pi)
            arg = kx * X + ky * Y + ph
            # psi = a sin(arg): u = dpsi/dy, v = -dpsi/dx, w = dv/dx - du/dy = -lap psi.
            u += a * ky * np.cos(arg)
            v += -a * kx * np.cos(arg)
            w += a * (kx * kx + ky * ky) * np.sin(arg)
        k, e = post.energy_spectrum(w)
        self.assertAlmostEqual(e.sum() / (0.5 * np.mean(u * u + v * v)), 1.0, delta=1e-12)

    def test_csv_holds_the_spectrum_and_the_slope_of_a_power_law(self):
        # Shells 4 ... 20 carry exactly E(k) = k^-3: every mode of shell s gets
        # |w_k|^2 = 2|k|^2 s^-3/count(s), with the phases of a real field's
        # transform so that w is real.
        n = 96
        rng = np.random.default_rng(11)
        k1 = np.fft.fftfreq(n, 1.0 / n)
        kmag = np.hypot(k1[:, None], k1[None, :])
        shell = np.floor(kmag + 0.5).astype(int)
        band = (shell >= 4) & (shell <= 20)
        count = np.bincount(shell[band], minlength=shell.max() + 1)
        target = np.zeros((n, n))
        target[band] = shell[band] ** -3.0 / count[shell[band]]
        phase = np.angle(np.fft.fft2(rng.normal(size=(n, n))))
        wk = np.sqrt(2 * kmag ** 2 * target) * np.exp(1j * phase)
        w = np.fft.ifft2(wk).real * n * n
        k, e = post.energy_spectrum(w)
        np.testing.assert_allclose(e[3:20], np.arange(4, 21) ** -3.0, rtol=1e-12)
        self.assertAlmostEqual(post.fit_slope(k, e, 4, 20), -3.0, delta=1e-9)
        with tempfile.TemporaryDirectory() as d:
            write_slabs(d, w.astype(np.float32), 2)
            r = run_post(d, "--fit", "4", "20")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("slope over k = 4 ... 20: -3.000", r.stdout)
            with open(os.path.join(d, "spectrum.csv")) as f:
                self.assertEqual(f.readline().strip(), "k,E")
                table = np.loadtxt(f, delimiter=",")
            k32, e32 = post.energy_spectrum(w.astype(np.float32))
            np.testing.assert_array_equal(table[:, 0], k32)
            np.testing.assert_allclose(table[:, 1], e32, rtol=1e-8, atol=0)


class FitRangeTest(unittest.TestCase):
    def test_default_range_is_the_enstrophy_cascade(self):
        # The range: the shells above the energy-containing wavenumber around
        # the peak of the enstrophy flux Z(k) where Z is at least half that
        # peak; at least three shells, below n/3.
        n = 256
        k = np.arange(1, 129)
        e = np.where(k == 4, 1.0, 0.1 / k ** 3)  # energy-containing wavenumber 4

        def flux(*pieces):
            z = np.zeros(k.size)
            for lo, hi, value in pieces:
                z[(k >= lo) & (k <= hi)] = value
            return z

        cases = [
            # name, Z(k), range
            ("plateau", flux((5, 9, 0.4), (10, 10, 1.0), (11, 40, 0.6), (41, 60, 0.3)), (10, 40)),
            ("rising to the peak", flux((5, 7, 0.3), (8, 9, 0.6), (10, 10, 1.0), (11, 30, 0.5)),
             (8, 30)),
            ("peak below the energy", flux((1, 3, 5.0), (6, 6, 1.0), (7, 20, 0.8)), (6, 20)),
            ("peak at the energy's", flux((4, 4, 1.0), (5, 5, 0.9), (6, 10, 0.7), (11, 12, 0.4)),
             (5, 10)),
            ("narrow peak", flux((12, 12, 1.0), (13, 30, 0.2)), (12, 14)),
            ("beyond n/3", flux((20, 20, 1.0), (21, 120, 0.9)), (20, n // 3)),
            ("no forward cascade", flux((1, 128, -1.0)), (8, 32)),
            ("no flux at all", flux(), (8, 32)),
        ]
        for name, z, expect in cases:
            with self.subTest(name):
                self.assertEqual(post.cascade_range(k, e, k, z, n), expect)

    def test_default_run_like_field_is_fitted_beyond_its_peak(self):
        # A field whose spectrum peaks at k = 4 and falls as k^-6 beyond: the
        # default range starts above the peak and ends inside n/3, and the
        # tool prints the range it fitted.
        n = 128
        rng = np.random.default_rng(3)
        k1 = np.fft.fftfreq(n, 1.0 / n)
        kmag = np.hypot(k1[:, None], k1[None, :])
        amp = np.where(kmag > 0, kmag ** 2 / (1 + (kmag / 4) ** 8), 0)
        w = np.fft.ifft2(amp * np.exp(2j * np.pi * rng.random((n, n)))).real
        w = (w / np.abs(w).max()).astype(np.float32)
        k, e = post.energy_spectrum(w)
        kz, _, zf = post.fluxes(w)
        kmin, kmax = post.cascade_range(k, e, kz, zf, n)
        self.assertGreater(kmin, int(k[np.argmax(e)]))
        self.assertGreaterEqual(kmax, kmin + 2)
        self.assertLessEqual(kmax, n // 3)
        with tempfile.TemporaryDirectory() as d:
            write_slabs(d, w, 2)
            r = run_post(d)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("spectrum slope over k = %d ... %d: " % (kmin, kmax), r.stdout)


class CommandLineTest(unittest.TestCase):
    def test_help_of_the_tool_and_of_its_module(self):
        # The tool, and the package's module run as python3 -m vortane.post.
        env = dict(os.environ, PYTHONPATH=os.path.join(SOURCE, "python"))
        for cmd in ([sys.executable, POST, "--help"], [sys.executable, "-m", "vortane.post", "--help"]):
            with self.subTest(cmd[-2]):
                r = subprocess.run(cmd, capture_output=True, text=True, timeout=120, env=env)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertTrue(r.stdout.startswith("usage: "), r.stdout)
                for option in ("RUN_DIR", "--fit KMIN KMAX", "--time T", "--series FILE",
                               "--frame T", "--movie", "enstrophy-cascade range"):
                    self.assertIn(option, r.stdout)

    def test_time_of_the_snapshots(self):
        # Found in a series of the run whose last frame is the snapshots'
        # field in the usual sign; given with --time; else unknown.
        w = vortices(32)
        with tempfile.TemporaryDirectory() as d:
            write_slabs(d, w, 2)
            self.assertIsNone(post.snapshot_time(d, w))
            for name, last, time in (("other.nc", w, 1.5), ("series.nc", -w, 12.5)):
                with netCDF4.Dataset(os.path.join(d, name), "w") as nc:
                    nc.createDimension("time", None)
                    nc.createDimension("y", 32)
                    nc.createDimension("x", 32)
                    nc.createVariable("time", "f4", ("time",))[:] = [0.0, time]
                    nc.createVariable("step", "i4", ("time",))[:] = [0, 100]
                    nc.createVariable("vorticity", "f4", ("time", "y", "x"))[:] = [0 * w, last]
            self.assertEqual(post.snapshot_time(d, w), 12.5)
            r = run_post(d, "--movie", "gif")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("(model time 12.5)", r.stdout)
            r = run_post(d, "--movie", "gif", "--time", "3")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("(model time 3)", r.stdout)


class PicturesTest(TempDir):
    def assert_real_png(self, path, min_colours):
        with open(path, "rb") as f:
            self.assertEqual(f.read(8), PNG_SIGNATURE)
        img = matplotlib.image.imread(path)
        h, w_ = img.shape[:2]
        self.assertGreaterEqual(w_, 400)
        self.assertGreaterEqual(h, 300)
        self.assertLessEqual(max(w_, h), 4000)
        rgb = (img[..., :3] * 255).round().astype(np.uint32)
        colours = np.unique(rgb[..., 0] << 16 | rgb[..., 1] << 8 | rgb[..., 2]).size
        self.assertGreater(colours, min_colours)
        self.assertGreater(float(rgb.std()), 10.0)

    def test_pictures_are_real_images(self):
        write_slabs(self.dir, vortices(128), 2)
        with open(os.path.join(self.dir, "diagnostics.csv"), "w") as f:
            f.write(DIAGNOSTICS)
        r = run_post(self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        # The field shows the full diverging map; line plots hold fewer colours.
        for name, colours in (("vorticity.png", 200), ("spectrum.png", 30), ("diagnostics.png", 30)):
            with self.subTest(name=name):
                self.assert_real_png(os.path.join(self.dir, name), colours)
        # A diverging map: both signs of the field show, as reds and as blues.
        rgb = matplotlib.image.imread(os.path.join(self.dir, "vorticity.png"))[..., :3]
        redness = rgb[..., 0] - rgb[..., 2]
        for sign in (1, -1):
            self.assertGreater(np.mean(sign * redness > 0.3), 0.05)

    def test_diagnostics_picture_only_with_a_diagnostics_file(self):
        write_slabs(self.dir, vortices(32), 2)
        r = run_post(self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "diagnostics.png")))
        elsewhere = os.path.join(self.dir, "sub")
        os.mkdir(elsewhere)
        with open(os.path.join(elsewhere, "series.csv"), "w") as f:
            f.write(DIAGNOSTICS)
        r = run_post(self.dir, "--diagnostics", os.path.join(elsewhere, "series.csv"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_real_png(os.path.join(self.dir, "diagnostics.png"), 30)


class HovmollerTest(TempDir):
    assert_real_png = PicturesTest.assert_real_png

    def write_zonal_series(self, path, jets, frames=12, ny=64, vorticity=False):
        """A series of u_zonal(time, y) = cos(jets*y) + a drifting smaller
        mode, as the solver writes it (with --output-fields zonal)."""
        y = 2 * np.pi * np.arange(ny) / ny
        with netCDF4.Dataset(path, "w") as nc:
            nc.createDimension("time", None)
            nc.createDimension("y", ny)
            nc.createDimension("x", ny)
            nc.createVariable("time", "f4", ("time",))[:] = np.arange(frames, dtype=np.float32)
            nc.createVariable("step", "i4", ("time",))[:] = 10 * np.arange(frames)
            u = np.array([np.cos(jets * y) + 0.3 * np.sin(2 * jets * y + 0.1 * k)
                          for k in range(frames)])
            nc.createVariable("u_zonal", "f4", ("time", "y"))[:] = u.astype(np.float32)
            if vorticity:
                nc.createVariable("vorticity", "f4", ("time", "y", "x"))[:] = \
                    np.zeros((frames, ny, ny), np.float32) + vortices(ny)

    def test_the_zonal_flow_of_a_series_and_its_jets(self):
        for jets, vorticity in ((5, False), (3, True)):
            with self.subTest(jets=jets, vorticity=vorticity):
                d = os.path.join(self.dir, "j%d" % jets)
                os.mkdir(d)
                self.write_zonal_series(os.path.join(d, "jets.nc"), jets, vorticity=vorticity)
                r = run_post(d, "--movie", "gif")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("has %d jets: spacing %.4g" % (jets, 2 * np.pi / jets), r.stdout)
                self.assert_real_png(os.path.join(d, "jets-hovmoller.png"), 30)
                # Only the series' pictures; those of the vorticity only with it.
                self.assertEqual(os.path.exists(os.path.join(d, "jets-strip.png")), vorticity)

    def test_the_zonal_mean_alone_has_no_frame(self):
        self.write_zonal_series(os.path.join(self.dir, "z.nc"), 4)
        r = run_post(self.dir, "--frame", "3")
        self.assertEqual(r.returncode, 1)
        self.assertIn("--frame needs the vorticity", r.stderr)


class ErrorTest(unittest.TestCase):
    """Each broken run directory: one line on standard error naming the
    problem, a non-zero status, and nothing written."""

    def test_broken_run_directories(self):
        n = 32
        w = vortices(n)

        def missing_middle(d):
            write_slabs(d, w, 4, ranks=(0, 1, 3))

        def missing_last(d):
            write_slabs(d, w, 2, ranks=(0,))

        def wrong_size(d):
            write_slabs(d, w, 2, ranks=(0,))
            write_slab(os.path.join(d, "project001.nc"), w[16:24, :])

        def wrong_length(d):
            write_slabs(d, w, 2, ranks=(0,))
            write_slab(os.path.join(d, "project001.nc"), np.zeros((16, 24), np.float32))

        def duplicated(d):
            write_slabs(d, w, 2)
            write_slab(os.path.join(d, "project0001.nc"), w[16:, :])

        def not_netcdf(d):
            write_slabs(d, w, 2, ranks=(0,))
            with open(os.path.join(d, "project001.nc"), "wb") as f:
                f.write(b"not a netCDF file\n" * 10)

        def other_variable(d):
            write_slabs(d, w, 2, ranks=(0,))
            with netCDF4.Dataset(os.path.join(d, "project001.nc"), "w", format="NETCDF3_CLASSIC") as nc:
                nc.createDimension("x", n)
                nc.createVariable("u", "f4", ("x",))

        def no_files(d):
            with open(os.path.join(d, "notes.txt"), "w") as f:
                f.write("nothing here\n")

        def bad_diagnostics(d):
            write_slabs(d, w, 2)
            with open(os.path.join(d, "diagnostics.csv"), "w") as f:
                f.write("step,time\n1,0.0025\n")

        cases = (
            (missing_middle, (), ("missing", "project002.nc")),
            (missing_last, (), ("missing", "project001.nc")),
            (wrong_size, (), ("project001.nc", "expected 32 x 16")),
            (wrong_length, (), ("project001.nc", "expected 32 x 16")),
            (duplicated, (), ("project0001.nc",)),
            (not_netcdf, (), ("project001.nc", "cannot read")),
            (other_variable, (), ("project001.nc", "'data'")),
            (no_files, (), ("no snapshot files",)),
            (lambda d: None, (), ("no snapshot files",)),
            (lambda d: write_slabs(d, w, 2), ("--diagnostics", "/nonexistent/diag.csv"), ("no such diagnostics",)),
            (bad_diagnostics, (), ("diagnostics.csv", "no column 'E'")),
        )
        for make, extra, words in cases:
            name = getattr(make, "__name__", "?")
            with self.subTest(case=name, extra=extra), tempfile.TemporaryDirectory() as d:
                make(d)
                before = sorted(os.listdir(d))
                r = run_post(d, *extra)
                self.assertNotEqual(r.returncode, 0)
                lines = r.stderr.splitlines()
                self.assertEqual(len(lines), 1, r.stderr)
                self.assertTrue(lines[0].startswith("vortane-post: "), lines[0])
                for word in words:
                    self.assertIn(word, lines[0])
                self.assertEqual(r.stdout, "")
                self.assertEqual(sorted(os.listdir(d)), before)

    def test_not_a_directory(self):
        with tempfile.NamedTemporaryFile() as f:
            r = run_post(f.name)
            self.assertNotEqual(r.returncode, 0)
            self.assertEqual(r.stderr.splitlines(), ["vortane-post: %s: not a directory" % f.name])


class WindowAverageTest(unittest.TestCase):
    """The weights of samples unevenly spaced in time (the frames of a run
    with --cfl and a cadence in steps) and the mean and spread they give."""

    def test_time_weights(self):
        t = [0.0, 1.0, 3.0, 4.0]
        for (t0, t1), want in (((0, 4), [0.5, 1.5, 1.5, 0.5]),
                               ((1, 3), [0, 1, 1, 0]),
                               ((0.5, 10), [0, 1, 1.5, 0.5]),
                               ((5, 6), [0, 0, 0, 0])):
            with self.subTest(window=(t0, t1)):
                self.assertEqual(vortane.time_weights(t, t0, t1).tolist(), want)

    def test_mean_and_spread_over_uneven_samples(self):
        # f = a + b t, sampled unevenly: the time mean over the samples'
        # span is its value at the middle, which an unweighted mean misses;
        # a constant has no spread, and a +-1 square wave in time one of 1.
        t = np.array([0.0, 0.1, 0.2, 2.0, 4.0, 4.1, 4.2, 6.0])
        k = np.arange(1, 4)
        lin = (2.0 + 3.0 * t)[:, None] * np.ones(k.size)
        square = np.where(np.arange(t.size) % 2 == 0, 1.0, -1.0)[:, None] * np.ones(k.size)
        ds = xarray.Dataset({"E": (("time", "k"), lin), "Z": (("time", "k"), 0 * lin + 5.0)},
                            coords={"time": t, "k": k})
        avg = vortane.average(ds, 0.0, 6.0)
        self.assertEqual(avg.attrs["samples"], 8)
        np.testing.assert_allclose(avg["E"].values, 2.0 + 3.0 * 3.0, rtol=1e-12)
        self.assertGreater(abs(lin[:, 0].mean() - 11.0), 1.0)
        np.testing.assert_allclose(avg["Z"].values, 5.0, rtol=1e-12)
        np.testing.assert_allclose(avg["Z_std"].values, 0.0, atol=1e-12)
        even = xarray.Dataset({"E": (("time", "k"), square)}, coords={"time": np.arange(8.0), "k": k})
        np.testing.assert_allclose(vortane.average(even, 0, 7)["E_std"].values, 1.0, rtol=0.05)

    def test_a_window_without_two_samples_is_refused(self):
        ds = xarray.Dataset({"E": (("time",), [1.0, 2.0, 3.0])}, coords={"time": [0.0, 1.0, 2.0]})
        for t0, t1, words in ((1.5, 1.9, "0 samples"), (0.5, 1.5, "1 sample "),
                              (2.0, 1.0, "must end after it starts")):
            with self.subTest(window=(t0, t1)):
                with self.assertRaises(post.PostError) as cm:
                    vortane.average(ds, t0, t1)
                self.assertIn(words, str(cm.exception))


class FitWordsTest(unittest.TestCase):
    """When the slope of the default range is no inertial range's, the tool
    says so: a laminar field (a flux of rounding only), a flux that keeps half
    its peak over less than an octave, a rising spectrum; and not when an
    enstrophy flux runs flat over more than an octave."""

    def test_cases(self):
        n = 128
        w = vortices(n)
        k = np.arange(1, 60)
        z = 0.5 * float(np.mean(w.astype(np.float64) ** 2))
        big = z * np.sqrt(2 * z)
        e = np.where(k <= 3, 1.0, (k / 3.0) ** -3.0)
        plateau = np.where((k >= 5) & (k <= 16), big, 0.01 * big)
        narrow = np.where((k >= 5) & (k <= 7), big, 0.01 * big)
        for name, zf, (kmin, kmax), slope, words in (
                ("rounding", np.full(k.size, 1e-12 * big), (6, 24), 13.4, "nothing but rounding"),
                ("narrow", narrow, (5, 7), -5.0, "less than an octave"),
                ("rising", plateau, (5, 16), 0.5, "rises"),
                ("cascade", plateau, (5, 16), -3.1, None)):
            with self.subTest(name):
                got = post.inertial_range_warning(k, e, k, zf, w, kmin, kmax, slope)
                if words is None:
                    self.assertIsNone(got)
                else:
                    self.assertIn(words, got)
                    self.assertIn("not that of an inertial range", got)

    def test_inverse_range(self):
        k = np.arange(1, 21)
        for name, pi, kf, want in (("below kf", np.where(k < 8, -1.0, 1.0), 8, (1, 7)),
                                   ("from 3", np.where((k >= 3) & (k < 8), -1.0, 1.0), 8, (3, 7)),
                                   ("short", np.where((k >= 5) & (k < 8), -1.0, 1.0), 8, None),
                                   ("positive", np.ones(k.size), 8, None)):
            with self.subTest(name):
                self.assertEqual(post.inverse_range(k, pi, kf), want)

    def test_laminar_field_is_fitted_with_a_warning(self):
        # A Taylor-Green vortex: one mode, no cascade.
        X, Y = grid(32)
        with tempfile.TemporaryDirectory() as d:
            write_slabs(d, (2 * np.sin(X) * np.sin(Y)).astype(np.float32), 2)
            r = run_post(d)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertRegex(r.stderr, r"^vortane-post: warning: the slope \S+ over k = \d+ \.\.\. \d+ "
                                       r"is not that of an inertial range: .*nothing but rounding")
            self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)


class ColourScaleTest(unittest.TestCase):
    def test_percentile_limits(self):
        # |a| = 0, 0.1, ..., 100 once each, signs alternating.
        a = (np.arange(1001) / 10.0 * (-1.0) ** np.arange(1001)).reshape(1, -1)
        for clip, want in ((100, 100.0), (50, 50.0), (99.5, 99.5)):
            with self.subTest(clip=clip):
                self.assertAlmostEqual(post.colour_limit([a], clip), want, places=4)
        self.assertEqual(post.colour_limit([0 * a], 99), 1.0)
        self.assertEqual(post.colour_limit([a / 2, a], 50), 50.0)
        for settings, want in (({"forcing": "ring"}, post.FORCED_CLIP), ({"forcing": "none"}, 100),
                               ({}, 100)):
            self.assertEqual(post.default_clip(settings), want)

    def test_clip_option(self):
        with tempfile.TemporaryDirectory() as d:
            write_slabs(d, vortices(32), 2)
            for value in ("0", "101", "x"):
                with self.subTest(value):
                    r = run_post(d, "--clip", value)
                    self.assertEqual(r.returncode, 2)
                    self.assertIn("expected a percentile P, 0 < P <= 100", r.stderr)
            self.assertEqual(os.listdir(d).count("vorticity.png"), 0)
            r = run_post(d, "--clip", "90")
            self.assertEqual(r.returncode, 0, r.stderr)


class RunTest(unittest.TestCase):
    """A forced run of the program: the tool's run-id check between its
    files, the energy budget of its diagnostics, and the averages over a
    window from its shells file and from its series."""

    ARGS = ["--n", "64", "--steps", "200", "--forcing", "ring", "--kf", "8", "--drag", "0.1",
            "--dealias", "2/3", "--diagnostics", "--diagnostics-every", "25", "--shells",
            "shells.csv", "--shells-every", "50", "--output", "series.nc", "--output-every", "50"]

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.runs = {}
        for name, extra in (("a", []), ("b", ["--seed", "7"])):
            d = os.path.join(cls.tmp.name, name)
            os.mkdir(d)
            r = vt.run_on(2, cls.ARGS + extra, d)
            assert r.returncode == 0, r.stdout + r.stderr
            cls.runs[name] = d

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def copy_of(self, name, drop=()):
        d = tempfile.mkdtemp(dir=self.tmp.name)
        for f in os.listdir(self.runs[name]):
            if f not in drop:
                shutil.copy2(os.path.join(self.runs[name], f), d)  # the extended attributes too
        return d

    def test_files_of_one_run(self):
        d = self.copy_of("a")
        r = run_post(d, "--movie", "gif")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr.count("not this field's run"), 0, r.stderr)
        # The budget's panel below E, Z and the CFL number.
        img = matplotlib.image.imread(os.path.join(d, "diagnostics.png"))
        self.assertEqual(img.shape[0], round(9.6 * 120))
        # Without the series, the diagnostics' last row, the field's own
        # energy, gives the field's time.
        d = self.copy_of("a", ("series.nc",))
        r = run_post(d)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("field (model time 0.5)", r.stdout)

    def test_diagnostics_of_another_run(self):
        # Run b's diagnostics beside run a's field and series: refused,
        # nothing written; --no-diagnostics draws the rest.
        for drop in ((), ("project000.nc", "project001.nc")):
            with self.subTest(slabs=not drop):
                d = self.copy_of("a", drop)
                shutil.copy2(os.path.join(self.runs["b"], "diagnostics.csv"), d)
                before = sorted(os.listdir(d))
                r = run_post(d, "--movie", "gif")
                self.assertEqual(r.returncode, 1)
                lines = r.stderr.splitlines()
                self.assertEqual(len(lines), 1, r.stderr)
                self.assertRegex(lines[0], r"^vortane-post: \S+diagnostics.csv is of run [0-9a-f]{32}, "
                                           r"\S+series.nc of run [0-9a-f]{32}: not the same run")
                self.assertEqual(sorted(os.listdir(d)), before)
                r = run_post(d, "--movie", "gif", "--no-diagnostics")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertNotIn("diagnostics.png", os.listdir(d))

    def test_diagnostics_that_state_no_run(self):
        # Another run's diagnostics copied without their extended attributes,
        # and no series: the field's energy is not the last row's, said plainly.
        d = self.copy_of("a", ("series.nc", "diagnostics.csv"))
        shutil.copyfile(os.path.join(self.runs["b"], "diagnostics.csv"),
                        os.path.join(d, "diagnostics.csv"))
        self.assertIsNone(vortane.run_id(os.path.join(d, "diagnostics.csv")))
        r = run_post(d)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertRegex(r.stderr, r"vortane-post: warning: \S+diagnostics.csv: its last row \(step 200, "
                                   r"t = 0.5\) has E = \S+, the field E = \S+: not this field's run")
        self.assertIn("field (final field)", r.stdout)

    def test_average_from_the_shells_and_from_the_series(self):
        d = self.copy_of("a")
        r = run_post(d, "--average", "0.1:0.5")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("shells.csv: mean over t = 0.125 ... 0.5 (4 samples)", r.stdout)
        shells = read_average(os.path.join(d, "average.csv"))
        os.unlink(os.path.join(d, "shells.csv"))
        r = run_post(d, "--average", "0.1:0.5")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("series.nc: mean over t = 0.125 ... 0.5 (4 samples)", r.stdout)
        frames = read_average(os.path.join(d, "average.csv"))
        self.assertEqual(list(shells), ["k", "E", "E_std", "Z", "Z_std", "Pi", "Pi_std", "Zflux",
                                        "Zflux_std"])
        for name in shells:
            with self.subTest(name):
                scale = np.abs(shells[name]).max()
                self.assertLess(np.abs(frames[name] - shells[name]).max(), 1e-5 * scale)
        self.assertGreater(shells["E_std"].max(), 0)
        self.assertTrue(os.path.getsize(os.path.join(d, "average.png")) > 0)

    def test_average_errors(self):
        d = self.copy_of("a")
        for args, words in ((["--average", "0.3"], "expected T0:T1"),
                            (["--average", "0.5:0.1"], "expected T0:T1"),
                            (["--average", "0.3:0.35"], "0 samples in the window"),
                            (["--average", "0:1", "--shells", "none.csv"], "no such shells file"),
                            (["--shells", "shells.csv"], "is the source of --average")):
            with self.subTest(args=args):
                before = sorted(os.listdir(d))
                r = run_post(d, *args)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                self.assertIn(words, r.stderr)
                self.assertEqual(sorted(os.listdir(d)), before)
        shutil.copy2(os.path.join(self.runs["b"], "shells.csv"), d)
        r = run_post(d, "--average", "0:1")
        self.assertEqual(r.returncode, 1)
        self.assertIn("not the same run", r.stderr)


def read_average(path):
    with open(path) as f:
        names = f.readline().strip().split(",")
    table = np.loadtxt(path, delimiter=",", skiprows=1)
    return {n: table[:, i] for i, n in enumerate(names)}


if __name__ == "__main__":
    unittest.main(verbosity=2)
