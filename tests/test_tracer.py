"""End-to-end runs of the passive tracers: a run with tracers restarted bit
for bit on another process count under each scheme, the variance budget
from the diagnostics series of a forced run, the diagnostics of a run
without tracers unchanged, the tracer fields of the series and the post
tool's pictures of them, and the options refused before any work.

Environment: VORTANE_EXE, MPIEXEC. Every run has a directory of its own and
an outer timeout; the grids are small (64 points).
"""

import os
import sys
import unittest

import netCDF4
import numpy as np

import vortane_testing as vt

# Forced, dealiased turbulence with two tracers on a mean gradient.
FORCED = ["--n", "64", "--re", "500", "--dealias", "2/3", "--forcing", "ring", "--drag", "0.1",
          "--init-seed", "42", "--plot-freq", "1000", "--tracers", "2", "--tracer-gradient", "1",
          "--tracer-diffusivity", "0.005", "--tracer-init", "gaussian"]


run = vt.run_on


rows = vt.csv_rows


checksums = vt.checksums


class TracerCase(vt.RunCase):
    prefix = "vortane-tracer-"

    def usage_line(self, r, text):
        self.assertEqual(r.returncode, 64, r.stdout + r.stderr)
        lines = [l for l in r.stderr.splitlines() if l.startswith("vortane:")]
        self.assertEqual(len(lines), 1, r.stderr)
        self.assertIn(text, lines[0])


class Restart(TracerCase):
    # 40 steps on two processes against 20 on two and 20 more on four from
    # the checkpoint: the tracers and the history of the multistep schemes
    # are in the checkpoint, so every field ends with the same bits, and the
    # series continued by the restart holds the frames of the whole run.
    def test_restart_on_another_process_count_is_bit_for_bit(self):
        for scheme in ("ab2-split", "cnab2", "rk3", "etdrk4"):
            with self.subTest(scheme=scheme):
                whole, part = self.subdir(scheme + "-whole"), self.subdir(scheme + "-part")
                args = FORCED + ["--scheme", scheme, "--output", "s.nc", "--output-every", "10",
                                 "--output-fields", "vorticity,tracer"]
                self.assert_ran(run(2, args + ["--steps", "40", "--checkpoint-every", "40"], whole))
                self.assert_ran(run(2, args + ["--steps", "20", "--checkpoint-every", "20"], part))
                args = [a for a in args if a not in ("--init-seed", "42", "--tracer-init",
                                                     "gaussian")]
                self.assert_ran(run(4, args + ["--nproc", "auto", "--steps", "40", "--restart",
                                               "checkpoint.nc", "--checkpoint", "c40.nc",
                                               "--checkpoint-every", "40"], part))
                a = checksums(os.path.join(whole, "checkpoint.nc"))
                b = checksums(os.path.join(part, "c40.nc"))
                self.assertIn("theta0h", a)
                self.assertIn("theta1h", a)
                if scheme in ("ab2-split", "cnab2"):
                    self.assertIn("theta1p", a)
                self.assertEqual(a, b)
                # The restarted run continues the series of its run, tracers included.
                with netCDF4.Dataset(os.path.join(whole, "s.nc")) as x, \
                        netCDF4.Dataset(os.path.join(part, "s.nc")) as y:
                    self.assertEqual(list(y.variables["step"][:]), [0, 10, 20, 30, 40])
                    for v in ("vorticity", "theta0", "theta1"):
                        self.assertTrue(np.array_equal(x.variables[v][:], y.variables[v][:]), v)

    def test_another_tracer_count_is_refused(self):
        d = self.subdir("count")
        self.assert_ran(run(2, FORCED + ["--steps", "10", "--checkpoint-every", "10"], d))
        base = [a for a in FORCED if a not in ("--init-seed", "42", "--tracer-init", "gaussian")]
        for count, args in (("1", ["--tracers", "1"]), ("0", None)):
            with self.subTest(count=count):
                if args is None:
                    # No tracers at all: the options that need them go too.
                    given = ["--n", "64", "--re", "500", "--dealias", "2/3", "--forcing", "ring",
                             "--drag", "0.1"]
                else:
                    given = [a for a in base if a not in ("--tracers", "2")] + args
                r = run(2, given + ["--steps", "20", "--restart", "checkpoint.nc"], d)
                self.usage_line(r, f"setting --tracers is 2 in the file, {count} in this run")
                self.assertIn("a restart keeps", r.stderr)


class Diagnostics(TracerCase):
    # d/dt ½⟨θ²⟩ = −G⟨vθ⟩ − χ from the series of every step: the change of
    # the variance against the trapezoidal integral of the right side,
    # relative to the integral of the terms' sizes (measured 5e-5).
    def test_the_variance_budget_closes_in_the_series(self):
        d = self.subdir("budget")
        self.assert_ran(run(2, FORCED + ["--steps", "400", "--diagnostics", "d.csv",
                                         "--diagnostics-every", "1"], d))
        series = rows(os.path.join(d, "d.csv"))
        self.assertEqual(len(series), 401)
        dt, g = 0.0025, 1.0
        for j in range(2):
            var = np.array([float(r[f"theta{j}_var [C^2]"]) for r in series])
            chi = np.array([float(r[f"theta{j}_chi [C^2/T]"]) for r in series])
            flux = np.array([float(r[f"theta{j}_flux [L C/T]"]) for r in series])
            rate, size = -g * flux - chi, np.abs(g * flux) + chi
            change = var[-1] - var[100]
            integral = np.sum(0.5 * dt * (rate[100:-1] + rate[101:]))
            sizes = np.sum(0.5 * dt * (size[100:-1] + size[101:]))
            self.assertLess(abs(change - integral) / sizes, 3e-4, (change, integral))
            # The flux runs down the mean gradient, and the variance grows.
            self.assertLess(flux[-1], 0)
            self.assertGreater(var[-1], var[100])

    def test_a_run_without_tracers_has_no_tracer_columns(self):
        d = self.subdir("plain")
        self.assert_ran(run(2, ["--n", "64", "--steps", "10", "--diagnostics", "d.csv",
                                "--diagnostics-every", "5"], d))
        with open(os.path.join(d, "d.csv")) as f:
            header = f.readline().strip()
        self.assertEqual(header, "step [1],time [T],E [L^2/T^2],Z [1/T^2],eps [L^2/T^3],CFL [1],"
                                 "omega_max [1/T],imag_ratio [1]")


class Series(TracerCase):
    # The tracers in the frames of the series: the frame of step 0 the
    # initial gaussian, and the post tool's pictures of each tracer.
    def test_the_series_holds_the_tracers_and_the_post_tool_draws_them(self):
        d = self.subdir("series")
        self.assert_ran(run(2, FORCED + ["--steps", "40", "--output", "s.nc", "--output-every",
                                         "20", "--output-fields", "vorticity,tracer"], d))
        with netCDF4.Dataset(os.path.join(d, "s.nc")) as nc:
            self.assertEqual(nc.getncattr("output_fields"), "vorticity,tracer")
            for j in range(2):
                v = nc.variables[f"theta{j}"]
                self.assertEqual(v.dimensions, ("time", "y", "x"))
                self.assertEqual(v.shape, (3, 64, 64))
            x = np.asarray(nc.variables["x"][:])
            y = np.asarray(nc.variables["y"][:])
            first = np.asarray(nc.variables["theta0"][0], dtype=np.float64)
            self.assertTrue(np.array_equal(first, np.asarray(nc.variables["theta1"][0])))
        sigma = 0.1 * 2 * np.pi
        r2 = (x[None, :] - np.pi) ** 2 + (y[:, None] - np.pi) ** 2
        # The gaussian truncated to the two-thirds band: its tail beyond the
        # band is below 1e-6 of its peak.
        self.assertLess(np.max(np.abs(first - np.exp(-r2 / (2 * sigma ** 2)))), 1e-5)
        r = vt.run([sys.executable, os.path.join(os.environ.get("VORTANE_SOURCE_DIR", ".."),
                                                 "tools", "vortane-post"), d], d)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        for j in range(2):
            for name in (f"s-theta{j}.png", f"s-theta{j}-spectrum.png"):
                self.assertTrue(os.path.getsize(os.path.join(d, name)) > 0, name)
        self.assertIn("theta0: variance spectrum slope", r.stdout)

    def test_tracer_fields_need_tracers(self):
        d = self.subdir("none")
        r = run(2, ["--n", "64", "--steps", "10", "--output", "s.nc", "--output-fields",
                    "vorticity,tracer"], d)
        self.usage_line(r, "--output-fields: tracer needs --tracers")
        self.assertEqual(os.listdir(d), [])


class Refused(TracerCase):
    def test_bad_options_end_with_a_usage_line(self):
        cases = [(["--tracer-gradient", "1"], "--tracer-gradient requires --tracers"),
                 (["--tracer-diffusivity", "0.1"], "--tracer-diffusivity requires --tracers"),
                 (["--tracer-init", "gaussian"], "--tracer-init requires --tracers"),
                 (["--tracers", "0"], "--tracers"),
                 (["--tracers", "17"], "--tracers"),
                 (["--tracers", "1", "--tracer-diffusivity", "-1"], "--tracer-diffusivity"),
                 (["--tracers", "1", "--tracer-gradient", "nan"], "--tracer-gradient"),
                 (["--tracers", "1", "--tracer-init", "missing.nc"],
                  "--tracer-init: 'missing.nc': No such file or directory")]
        for args, text in cases:
            with self.subTest(args=args):
                d = self.subdir("-".join(args).replace(".", "").replace("/", ""))
                r = run(2, ["--n", "64", "--steps", "10"] + args, d)
                self.usage_line(r, text)
                self.assertEqual(os.listdir(d), [])

    def test_a_tracer_file_that_cannot_be_read_is_refused(self):
        d = self.subdir("fifo")
        os.mkfifo(os.path.join(d, "theta.nc"))
        with open(os.path.join(d, "text.nc"), "w") as f:
            f.write("no netCDF\n")
        for name, text in (("theta.nc", "a FIFO, not a regular file"),
                           (".", "a directory, not a regular file"),
                           ("text.nc", "cannot read 'text.nc'")):
            with self.subTest(name=name):
                r = run(2, ["--n", "64", "--steps", "10", "--tracers", "1", "--tracer-init", name],
                        d)
                self.usage_line(r, text if name == "text.nc" else f"--tracer-init: '{name}': {text}")
        self.assertEqual(sorted(os.listdir(d)), ["text.nc", "theta.nc"])


if __name__ == "__main__":
    unittest.main()
