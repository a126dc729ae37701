"""End-to-end runs on a rectangular domain (--lx, --ly, --nx, --ny): the
Taylor-Green vortex of a 2:1 domain against its exact decay and field on 2
and 4 processes, the series' coordinates, the checkpoint's domain, the
slabs stitched and measured by the post tool, the Kolmogorov and ring
forcings on the rectangle's wavenumbers, and every refusal.

Environment: VORTANE_EXE, MPIEXEC, VORTANE_SOURCE_DIR.
"""

import csv
import math
import os
import sys
import unittest

import numpy as np

import vortane_testing as vt
import netCDF4

SOURCE = os.environ.get("VORTANE_SOURCE_DIR", os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(SOURCE, "python"))
from vortane import post  # noqa: E402

STATUS_USAGE = 64
LX = 4 * math.pi  # the 2:1 domain: 4pi along x, 2pi along y
NX, NY = 64, 32
RE, DT, STEPS = 100.0, 0.01, 200
ULP = 2.0 ** -24
DOMAIN = ["--lx", repr(LX), "--nx", str(NX), "--ny", str(NY)]


def run(nproc, args, cwd, timeout=300):
    return vt.run(vt.launcher(["--nproc", "auto", *args], nproc=nproc), cwd, timeout=timeout)


def rows(path):
    with open(path) as f:
        return [list(map(float, r)) for r in list(csv.reader(f))[1:]]


class Case(vt.RunCase):
    prefix = "vortane-domain-"


class TaylorGreenTwoByOne(Case):
    """u = sin(kx x) cos(ky y), v = -(kx/ky) cos(kx x) sin(ky y) with kx = 1/2,
    ky = 1: its energy decays as exp(-2 nu (kx^2 + ky^2) t), its vorticity is
    (kx^2/ky + ky) sin(kx x) sin(ky y) times the decayed amplitude."""

    KX, KY = 2 * math.pi / LX, 1.0

    def run_case(self, nproc):
        d = self.subdir(f"p{nproc}")
        r = run(nproc, [*DOMAIN, "--init", "taylor-green:1", "--re", str(RE), "--dt", str(DT),
                        "--steps", str(STEPS), "--diagnostics", "--diagnostics-every", "50",
                        "--output", "s.nc", "--output-every", "100"], d)
        self.assert_ran(r)
        return d, r

    def test_decay_field_and_coordinates_on_two_and_four_processes(self):
        rate = 2.0 / RE * (self.KX ** 2 + self.KY ** 2)  # of the energy
        frames = {}
        for nproc in (2, 4):
            with self.subTest(nproc=nproc):
                d, r = self.run_case(nproc)
                self.assertIn("* Domain = 12.566371 x 6.2831855, 64 x 32 points", r.stdout.splitlines())
                table = rows(os.path.join(d, "diagnostics.csv"))
                self.assertEqual([int(x[0]) for x in table], [0, 50, 100, 150, 200])
                e0 = 0.5 * (0.25 + 0.25 * (self.KX / self.KY) ** 2)
                self.assertAlmostEqual(table[0][2] / e0, 1.0, delta=4 * ULP)
                for step, t, e, *_ in table:
                    # The Crank-Nicolson factor of each step rounded to single
                    # precision (three roundings), twice over for the energy.
                    want = e0 * math.exp(-rate * t)
                    self.assertLess(abs(e / want - 1.0), 6 * ULP * max(step, 1),
                                    f"step {step}: E = {e}, exact {want}")
                with netCDF4.Dataset(os.path.join(d, "s.nc")) as nc:
                    x, y = np.array(nc["x"][:]), np.array(nc["y"][:])
                    np.testing.assert_allclose(x, LX * np.arange(NX) / NX, rtol=1e-7, atol=0)
                    np.testing.assert_allclose(y, 2 * math.pi * np.arange(NY) / NY, rtol=1e-15, atol=0)
                    self.assertAlmostEqual(float(nc.lx), LX, delta=LX * ULP)
                    self.assertEqual((int(nc.nx), int(nc.ny)), (NX, NY))
                    w = np.array(nc["vorticity"][-1], dtype=np.float64)
                    t = float(nc["time"][-1])
                    frames[nproc] = np.array(nc["vorticity"][:])
                self.assertEqual(w.shape, (NY, NX))
                X, Y = np.meshgrid(x, y)
                amp = math.exp(-0.5 * rate * t) * (self.KX ** 2 / self.KY + self.KY)
                exact = amp * np.sin(self.KX * X) * np.sin(self.KY * Y)
                np.testing.assert_allclose(w, exact, atol=2e-5 * amp)
                # The slabs stitched by the post tool: the same field, and
                # the spectrum's sum the energy of the last diagnostics row.
                out = []
                ws, k, e, _ = post.run(d, out=out.append)
                self.assertEqual(ws.shape, (NY, NX))
                np.testing.assert_array_equal(-ws, frames[nproc][-1])
                self.assertAlmostEqual(e.sum() / table[-1][2], 1.0, delta=1e-6)
                # One shell: |k| = sqrt(1/4 + 1) rounds to 1.
                self.assertEqual(int(np.argmax(e)) + 1, round(math.hypot(self.KX, self.KY)))
                with netCDF4.Dataset(os.path.join(d, "vorticity.nc")) as nc:
                    np.testing.assert_allclose(np.array(nc["x"][:]), x, rtol=1e-7, atol=1e-12)
                    np.testing.assert_array_equal(np.array(nc["y"][:]), y)
                # The series: its frames and their energies, from the spectrum of each.
                written = post.run_series(os.path.join(d, "s.nc"), d, movie="gif", out=out.append)
                self.assertIn("s.nc: 3 frames of 64 x 32, t = 0 ... 2", out)
                for name in written:
                    self.assertTrue(os.path.getsize(os.path.join(d, name)) > 0, name)
                with post.Series(os.path.join(d, "s.nc")) as series:
                    energies = post.series_measures(series)[0]
                self.assertAlmostEqual(energies[-1] / table[-1][2], 1.0, delta=1e-6)
        # The same flow on any process count, bit for bit.
        np.testing.assert_array_equal(frames[2], frames[4])


class ForcedTwoByOne(Case):
    # The Kolmogorov force F·sin(2π·kf·y/ly) on a domain of 2π × π: its
    # laminar state u = F·Re/k²·sin(k·y), k = 2π·kf/ly = 2 at kf = 1, of
    # energy E = (F·Re/k²)²/4 = 1/64 at F = Re = 1 (the transient decays as
    # exp(−k²·t/Re), e^-80 at t = 20).
    def test_the_laminar_kolmogorov_flow_in_units_of_the_side(self):
        d = self.subdir("kolmogorov")
        self.assert_ran(run(2, ["--ly", repr(math.pi), "--nx", "64", "--ny", "32", "--forcing",
                                "kolmogorov", "--kf", "1", "--re", "1", "--scheme", "cnab2",
                                "--dt", "0.02", "--steps", "1000", "--plot-freq", "1000",
                                "--diagnostics", "d.csv", "--diagnostics-every", "1000"], d))
        last = rows(os.path.join(d, "d.csv"))[-1]
        self.assertAlmostEqual(last[2], 1 / 64, delta=1e-7)

    # The ring on the band of |k| = |(i/2, j)| within 8 ± 1 of the 4π × 2π
    # domain: the injection ½·dt·⟨|f|²⟩ stays eps, measured against dE/dt
    # plus the dissipation at every step over 2000 steps (measured 1.004 of
    # eps; 0.96 to 0.97 on the square; one realisation of the phases).
    def test_the_ring_injects_eps(self):
        d = self.subdir("ring")
        self.assert_ran(run(2, [*DOMAIN, "--forcing", "ring", "--kf", "8", "--band", "2",
                                "--eps", "0.1", "--drag", "0.1", "--dealias", "2/3", "--re",
                                "1000", "--steps", "2000", "--dt", "0.005", "--diagnostics",
                                "d.csv", "--diagnostics-every", "1", "--plot-freq", "2000"], d))
        measured, prescribed = vt.injection_rates(vt.csv_rows(os.path.join(d, "d.csv")))
        self.assertAlmostEqual(prescribed, 0.1, delta=1e-3)
        self.assertAlmostEqual(measured / prescribed, 1.0, delta=0.08)


class Refusals(Case):
    def test_each_fault_is_one_line_and_status_64(self):
        cases = [
            (2, ["--nx", "60"], "--nx: expected a multiple of 8 from 8 to 16384, got '60'"),
            (2, ["--ly", "0"], "--ly"),
            (2, [*DOMAIN, "--forcing", "kolmogorov", "--kf", "16"],
             "--kf: the Kolmogorov force needs a whole number of 2pi/ly from 1 to 15 (n/2 - 1), "
             "got 16.0"),
            (2, [*DOMAIN, "--forcing", "ring", "--kf", "14", "--band", "4"],
             "--kf, --band: the ring kf + band/2 = 16 lies beyond wavenumber 15 of the "
             "rectangle (n/2 - 1)"),
            (2, ["--nx", "64", "--ny", "32", "--init", "taylor-green:20"], "Taylor-Green"),
        ]
        for nproc, args, text in cases:
            with self.subTest(args=args):
                d = self.subdir("-".join(a.strip("-") for a in args)[:60])
                r = run(nproc, [*args, "--steps", "5"], d)
                self.assertEqual(r.returncode, STATUS_USAGE, r.stdout + r.stderr)
                ours = [l for l in r.stderr.splitlines() if l.startswith("vortane:")]
                self.assertEqual(len(ours), 1, r.stderr)
                self.assertIn(text, ours[0])
                self.assertEqual(os.listdir(d), [])

    def test_the_process_count_divides_both_sides(self):
        d = self.subdir("three")
        r = run(3, ["--nx", "48", "--ny", "32", "--steps", "5"], d)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("***Number of processors must divide evenly into nx and ny***", r.stdout)
        self.assertEqual(os.listdir(d), [])

    def test_an_initial_field_of_another_grid(self):
        d = self.subdir("init")
        path = os.path.join(d, "w.nc")
        with netCDF4.Dataset(path, "w", format="NETCDF3_64BIT_OFFSET") as nc:
            nc.createDimension("y", NX)
            nc.createDimension("x", NY)  # the transpose of the run's grid
            v = nc.createVariable("vorticity", "f4", ("y", "x"))
            v[:, :] = 0.0
            v.sign_convention = "dv/dx - du/dy"
        r = run(2, [*DOMAIN, "--init", "w.nc", "--steps", "5"], d)
        self.assertEqual(r.returncode, STATUS_USAGE, r.stdout + r.stderr)
        self.assertIn("w.nc: the field is not of 32 x 64 points (y, x), as the grid (--ny, --nx)",
                      r.stderr)


class Restart(Case):
    def test_checkpoint_keeps_the_domain_and_refuses_another(self):
        d = self.subdir("ck")
        base = [*DOMAIN, "--init-seed", "5", "--dealias", "2/3"]
        whole = self.subdir("whole")
        self.assert_ran(run(2, [*base, "--steps", "40"], whole))
        self.assert_ran(run(2, [*base, "--steps", "20", "--checkpoint-every", "20"], d))
        with netCDF4.Dataset(os.path.join(d, "checkpoint.nc")) as nc:
            self.assertEqual(nc["uh"].shape, (NY, NX, 2))
        for args, text in ((["--lx", "6.0", "--nx", str(NX), "--ny", str(NY)],
                            "setting --lx is 12.566371 in the file, 6.0 in this run"),
                           (["--lx", repr(LX), "--nx", str(NX)],
                            "setting --ny is 32 in the file, 0 in this run")):
            with self.subTest(args=args):
                r = run(2, [*args, "--dealias", "2/3", "--steps", "40", "--restart",
                            "checkpoint.nc"], d)
                self.assertEqual(r.returncode, STATUS_USAGE, r.stdout + r.stderr)
                self.assertIn(text, r.stderr)
        r = run(2, [*DOMAIN, "--dealias", "2/3", "--steps", "40", "--restart", "checkpoint.nc"], d)
        self.assert_ran(r)
        for rank in range(2):
            a = vt.slab(os.path.join(d, vt.snapshot_name(rank)))
            b = vt.slab(os.path.join(whole, vt.snapshot_name(rank)))
            np.testing.assert_array_equal(a, b)


class OtherRunTypes(Case):
    def test_les_none_and_seeded_runs_on_a_rectangle_are_the_same_on_two_and_four(self):
        # The seeded field is the same flow on any process count; so is every step.
        # The sub-grid model on cells of dx != dy (4pi/32 by 2pi/64).
        cells = ["--lx", repr(LX), "--nx", "32", "--ny", "64"]
        for domain, args in ((cells, ["--run-type", "LES", "--init-seed", "3"]),
                             (DOMAIN, ["--run-type", "NONE", "--init-seed", "3"]),
                             (DOMAIN, ["--init-seed", "3", "--hyperviscosity", "1e-6", "--drag", "0.01",
                                       "--dealias", "2/3"])):
            with self.subTest(args=args):
                fields = []
                for nproc in (2, 4):
                    d = self.subdir("-".join(a.strip("-") for a in args).replace("/", "") + f"-{nproc}")
                    self.assert_ran(run(nproc, [*domain, *args, "--steps", "50"], d))
                    fields.append(vt.field(d, nproc))
                self.assertEqual(fields[0].shape, (int(domain[3]), int(domain[5])))
                self.assertTrue(np.isfinite(fields[0]).all())
                self.assertGreater(np.abs(fields[0]).max(), 0)
                np.testing.assert_array_equal(fields[0], fields[1])

    def test_the_seeded_field_of_a_rectangle_has_the_default_energy_in_its_band(self):
        # The spectrum 1/2 |k|^4 exp(-pi |k|^2/16) in the rectangle's own
        # wavenumbers, brought to the default field's energy; a band of |k|
        # that peaks near sqrt(32/pi) = 3.2 whatever the sides.
        for sides in (["--lx", repr(LX)], ["--lx", "3.0", "--ly", "7.5"]):
            with self.subTest(sides=sides):
                d = self.subdir("seeded" + sides[-1])
                self.assert_ran(run(2, [*sides, "--nx", "128", "--ny", "128", "--init-seed", "7",
                                        "--steps", "1", "--diagnostics"], d))
                e0 = rows(os.path.join(d, "diagnostics.csv"))[0][2]
                self.assertAlmostEqual(e0 / 1.0312678609948052e-3, 1.0, delta=1e-6)
                _, k, e, _ = post.run(d, out=lambda line: None)
                self.assertIn(int(k[np.argmax(e)]), (3, 4))

    def test_threads_and_exchanges_give_the_same_bits(self):
        # Slabs of 128 rows of y and 64 rows of x per process: several
        # threads share every pass of the transforms.
        args = ["--lx", "3.0", "--ly", "7.5", "--nx", "128", "--ny", "256", "--run-type", "LES",
                "--init-seed", "9", "--steps", "20"]
        fields = []
        for threads, exchange in (("1", "alltoall"), ("3", "alltoall"), ("1", "shared"), ("3", "shared")):
            d = self.subdir(f"t{threads}-{exchange}")
            self.assert_ran(run(2, [*args, "--threads", threads, "--exchange", exchange], d))
            fields.append(vt.field(d, 2))
        self.assertEqual(fields[0].shape, (128, 256))
        for f in fields[1:]:
            np.testing.assert_array_equal(f, fields[0])


if __name__ == "__main__":
    unittest.main()
