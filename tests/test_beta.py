"""End-to-end runs of the beta-plane (--beta): a Rossby wave on a 2:1 domain
under each scheme that takes the term, against its exact frequency and the
scheme's own per-step phase; the split scheme's refusal; a forced run with
the step from the flow restarted bit for bit on another process count; the
zonal flow's energy in the diagnostics and the zonal mean in the series.

Environment: VORTANE_EXE, MPIEXEC. Every run has a directory of its own and
an outer timeout; the grids are small (64 x 32 and 64 x 64 points).
"""

import os
import unittest

import numpy as np

import vortane_testing as vt
import netCDF4

STATUS_USAGE = 64

# The wave: psi = A cos(kx x + ky y) of the usual sign (u = -dpsi/dy,
# v = dpsi/dx) on the 4pi x 2pi rectangle, kx = 3 (2pi/lx) = 1.5, ky = 1;
# omega = -beta kx/|k|^2, a westward phase speed. A small amplitude keeps the
# wave far from its triad instability (U |k|^2/beta ~ 1e-2).
LX, LY, NX, NY = 4 * np.pi, 2 * np.pi, 64, 32
IX, IY = 3, 1
KX, KY = 2 * np.pi / LX * IX, 2 * np.pi / LY * IY
BETA = 10.0
OMEGA = -BETA * KX / (KX * KX + KY * KY)
PERIOD = 2 * np.pi / abs(OMEGA)
AMP = 0.01
# Ten periods and a quarter: a wave turned the wrong way ends pi away from
# the exact phase, where after whole periods it would meet it.
SPAN = 10.25 * PERIOD
STEPS = 320  # omega dt = 0.2

# The per-step phase of a scheme on the pure rate z = i omega dt: the
# Crank-Nicolson factor of cnab2, the product of rk3's three stage factors
# (1 + alpha_k z)/(1 - beta_k z), the exponential of etdrk4.
RK3_ALPHA = (29 / 96, -3 / 40, 1 / 6)
RK3_BETA = (37 / 160, 5 / 24, 1 / 6)


def step_phase(scheme, z):
    if scheme == "cnab2":
        return np.angle((1 + z / 2) / (1 - z / 2))
    if scheme == "rk3":
        r = 1.0 + 0j
        for a, b in zip(RK3_ALPHA, RK3_BETA):
            r *= (1 + a * z) / (1 - b * z)
        return np.angle(r)
    return (z / 1j).real


run = vt.run_on


rows = vt.csv_rows


checksums = vt.checksums


def write_wave(path):
    """The wave's u, v (y, x) at t = 0 as an --init file."""
    x = LX * np.arange(NX) / NX
    y = LY * np.arange(NY) / NY
    th = KX * x[None, :] + KY * y[:, None]
    with netCDF4.Dataset(path, "w") as nc:
        nc.createDimension("y", NY)
        nc.createDimension("x", NX)
        for name, f in (("u", AMP * KY * np.sin(th)), ("v", -AMP * KX * np.sin(th))):
            nc.createVariable(name, "f4", ("y", "x"))[:] = f.astype(np.float32)


def wave_phase(series):
    """The phase turned by the wave's mode of v from the first frame to the
    last, and the model time between them."""
    with netCDF4.Dataset(series) as nc:
        v = np.asarray(nc["v"][:], dtype=np.float64)
        t = np.asarray(nc["time"][:], dtype=np.float64)
    c0, c1 = (np.fft.fft2(v[i])[IY, IX] for i in (0, -1))
    return np.angle(c1 / c0), t[-1] - t[0]


def wrapped(a):
    return (a + np.pi) % (2 * np.pi) - np.pi


class BetaCase(vt.RunCase):
    prefix = "vortane-beta-"


class RossbyWave(BetaCase):
    def frequency_error(self, scheme, steps, nproc=2):
        """(measured, predicted) relative frequency error of the wave over
        SPAN in `steps` steps: the phase against -omega t, and the scheme's
        own per-step phase against omega dt."""
        d = self.subdir("%s-%d" % (scheme, steps))
        write_wave(os.path.join(d, "wave.nc"))
        dt = np.float32(SPAN / steps)
        self.assert_ran(run(nproc, ["--lx", repr(LX), "--ly", repr(LY), "--nx", str(NX),
                                    "--ny", str(NY), "--run-type", "NONE", "--beta", str(BETA),
                                    "--scheme", scheme, "--dt", repr(float(dt)), "--steps",
                                    str(steps), "--init", "wave.nc", "--output", "s.nc",
                                    "--output-fields", "velocity", "--output-every", str(steps),
                                    "--plot-freq", str(steps), "--nproc", "auto"], d))
        phase, t = wave_phase(os.path.join(d, "s.nc"))
        exact = -OMEGA * t
        measured = wrapped(phase - exact) / abs(exact)
        w = OMEGA * float(dt)
        predicted = (-step_phase(scheme, 1j * w) + w) / abs(w)
        return measured, predicted

    def test_each_scheme_turns_the_wave_to_its_order(self):
        # Measured: cnab2 -3.355e-3 at omega dt = 0.2, rk3 -7.79e-4, each a
        # quarter of that at half the step, as their per-step phase predicts
        # to 1e-7; etdrk4 4e-8 (exact but for rounding).
        for scheme in ("cnab2", "rk3"):
            with self.subTest(scheme=scheme):
                e1, p1 = self.frequency_error(scheme, STEPS)
                e2, p2 = self.frequency_error(scheme, 2 * STEPS, nproc=4)
                # Slower than the exact wave (a lag), by the scheme's own
                # phase error: a wrong sign or size of the rate is off by
                # far more.
                self.assertAlmostEqual(e1, p1, delta=1e-6 + 1e-3 * abs(p1))
                self.assertAlmostEqual(e2, p2, delta=1e-6 + 1e-3 * abs(p2))
                self.assertGreater(abs(e1), 1e-4)
                self.assertAlmostEqual(np.log2(e1 / e2), 2.0, delta=0.1)
        with self.subTest(scheme="etdrk4"):
            e, _ = self.frequency_error("etdrk4", STEPS)
            self.assertLess(abs(e), 1e-5)


class Options(BetaCase):
    def test_the_split_scheme_refuses_beta(self):
        for extra in ([], ["--scheme", "ab2-split"]):
            with self.subTest(extra=extra):
                d = self.subdir("refused%d" % len(extra))
                r = run(2, ["--n", "32", "--steps", "5", "--beta", "1", *extra], d)
                self.assertEqual(r.returncode, STATUS_USAGE, r.stdout + r.stderr)
                lines = [l for l in r.stderr.splitlines() if l.startswith("vortane:")]
                self.assertEqual(len(lines), 1, r.stderr)
                self.assertIn("--beta: needs --scheme cnab2, rk3 or etdrk4", lines[0])
                self.assertEqual(os.listdir(d), [])

    def test_only_a_run_with_beta_shows_it(self):
        d = self.subdir("banner")
        plain = run(2, ["--n", "32", "--steps", "2", "--scheme", "rk3"], d)
        self.assert_ran(plain)
        self.assertNotIn("Beta", plain.stdout)
        beta = run(2, ["--n", "32", "--steps", "2", "--scheme", "rk3", "--beta", "2.5"], d)
        self.assert_ran(beta)
        self.assertIn("* Beta = 2.5\n", beta.stdout)


class Turbulence(BetaCase):
    # Forced, dragged, hyperviscous, dealiased beta-plane turbulence with the
    # step from the flow, on two threads.
    ARGS = ["--n", "64", "--forcing", "ring", "--kf", "8", "--eps", "1", "--drag", "0.05",
            "--hyperviscosity", "1e-8", "--hyper-order", "4", "--dealias", "2/3", "--beta", "5",
            "--cfl", "0.4", "--dt", "0.02", "--threads", "2", "--plot-freq", "50",
            "--checkpoint-every", "100"]

    def test_restart_is_bit_for_bit_on_another_process_count(self):
        for scheme in ("cnab2", "etdrk4"):
            with self.subTest(scheme=scheme):
                d = self.subdir(scheme)
                a = self.ARGS + ["--scheme", scheme]
                self.assert_ran(run(2, a + ["--init-seed", "5", "--steps", "200", "--checkpoint",
                                            "full.nc", "--diagnostics", "d.csv",
                                            "--diagnostics-every", "25", "--output", "s.nc",
                                            "--output-every", "50", "--output-fields",
                                            "vorticity,zonal"], d))
                self.assert_ran(run(2, a + ["--init-seed", "5", "--steps", "100", "--checkpoint",
                                            "half.nc"], d))
                self.assert_ran(run(4, a + ["--nproc", "auto", "--steps", "200", "--restart",
                                            "half.nc", "--checkpoint", "rest.nc"], d))
                self.assertEqual(checksums(os.path.join(d, "full.nc")),
                                 checksums(os.path.join(d, "rest.nc")))
                with netCDF4.Dataset(os.path.join(d, "full.nc")) as nc:
                    self.assertEqual(float(nc["settings"].getncattr("beta")), 5.0)
                # E_zonal: the energy of the zonal mean of u, the series' u_zonal.
                series = rows(os.path.join(d, "d.csv"))
                self.assertEqual(list(series[0])[-2:], ["E_zonal [L^2/T^2]", "dt [T]"])
                with netCDF4.Dataset(os.path.join(d, "s.nc")) as nc:
                    self.assertEqual(nc["u_zonal"].dimensions, ("time", "y"))
                    uz = np.asarray(nc["u_zonal"][:], dtype=np.float64)
                    steps = list(nc["step"][:])
                by_step = {int(r["step [1]"]): r for r in series}
                for k, s in enumerate(steps):
                    ez = float(by_step[s]["E_zonal [L^2/T^2]"])
                    e = float(by_step[s]["E [L^2/T^2]"])
                    self.assertAlmostEqual(0.5 * np.mean(uz[k] ** 2), ez, delta=1e-5 * e)
                    self.assertLessEqual(ez, e)

    def test_files_without_beta_have_no_zonal_column(self):
        d = self.subdir("plain")
        self.assert_ran(run(2, ["--n", "32", "--steps", "10", "--scheme", "rk3", "--diagnostics",
                                "d.csv", "--diagnostics-every", "5"], d))
        self.assertNotIn("E_zonal [L^2/T^2]", list(rows(os.path.join(d, "d.csv"))[0]))


if __name__ == "__main__":
    unittest.main()
