"""End-to-end runs of the time schemes and of the step chosen from the flow:
the stability of a stiff laminar flow under each scheme, a run with --cfl
restarted bit for bit on another process count, a run to a model time
(--until) landing on it and restarted bit for bit, a step below --dt-min that
stops the run as a blow-up, a checkpoint of another scheme refused, the one
warning of a fixed step past its scheme's limit, and the options refused
before any work.

Environment: VORTANE_EXE, MPIEXEC. Every run has a directory of its own and
an outer timeout; the grids are small (64 and 128 points).
"""

import math
import os
import unittest

import numpy as np

import vortane_testing as vt
import reference_flow as rf
import netCDF4

# The laminar Kolmogorov flow at Re = 1: u = sin(y), E = 1/4 exactly, every
# mode but k = 1 damped at once; at dt = 0.02 the CFL number is 0.2.
LAMINAR = ["--n", "64", "--steps", "1000", "--forcing", "kolmogorov", "--kf", "1", "--re", "1",
           "--diagnostics", "d.csv", "--diagnostics-every", "1000", "--plot-freq", "1000"]
# A dealiased seeded flow whose speed sets the step.
SEEDED = ["--n", "128", "--re", "500", "--dealias", "2/3", "--plot-freq", "100"]
SEED = ["--init-seed", "42", "--energy", "2"]
# A dealiased ring-forced flow from nearly rest, which speeds up.
FORCED = ["--n", "64", "--re", "1000", "--dealias", "2/3", "--forcing", "ring", "--kf", "8",
          "--band", "2", "--eps", "1", "--drag", "0.1", "--plot-freq", "1000"]
FROM_REST = ["--init-seed", "3", "--energy", "1e-4"]


run = vt.run_on


rows = vt.csv_rows


def checksums(path):
    """The checksums of every field of a checkpoint, and its clock."""
    with netCDF4.Dataset(path) as nc:
        sums = {k: v.getncattr("checksum") for k, v in nc.variables.items() if k != "settings"}
        clock = {k: nc.getncattr(k) for k in nc.ncattrs() if k.startswith("clock_")}
        return sums, clock, nc.getncattr("step"), nc.getncattr("time")


class SchemeCase(vt.RunCase):
    prefix = "vortane-schemes-"


class Stability(SchemeCase):
    # The split step's factor d → −1 flips the explicit increment of the
    # stiff modes: it blows up where the unsplit and exponential steps hold
    # the laminar state (E = 1/4 within 2e-6: cnab2 1.5e-6 below it at
    # dt = 0.02, 6e-7 at 0.05; rk3 and etdrk4 5e-9).
    def test_laminar_flow_at_large_steps(self):
        cases = [("ab2-split", "0.02", False), ("cnab2", "0.02", True), ("cnab2", "0.05", True),
                 ("rk3", "0.02", True), ("etdrk4", "0.02", True), ("etdrk4", "0.05", True)]
        for scheme, dt, stable in cases:
            with self.subTest(scheme=scheme, dt=dt):
                d = self.subdir(f"{scheme}-{dt}")
                r = run(2, LAMINAR + ["--scheme", scheme, "--dt", dt], d)
                if not stable:
                    self.assertEqual(r.returncode, 3, r.stdout + r.stderr)
                    self.assertIn("the flow blew up", r.stderr)
                    continue
                self.assert_ran(r)
                last = rows(os.path.join(d, "d.csv"))[-1]
                self.assertEqual(last["step [1]"], "1000")
                self.assertAlmostEqual(float(last["time [T]"]), 1000 * float(dt), places=3)
                self.assertAlmostEqual(float(last["E [L^2/T^2]"]), 0.25, delta=2e-6)


class RingInjection(SchemeCase):
    # The ring force is held over a step and enters once per step under
    # every scheme (all its stage weights sum to one), so the injection rate
    # keeps its formula, EPS = ½·dt·⟨|f|²⟩: against dE/dt + the dissipation
    # measured at every step over 2000 steps of a forced dealiased 64² run
    # (measured 0.962 to 0.969 of EPS for every scheme, one realisation of
    # the random phases; a force renewed or added at every stage would put
    # in a multiple or a fraction of it). With a step from the flow (0.005
    # to 0.019 here) the force is scaled by sqrt(dt/step) to keep the rate:
    # measured 0.971 under etdrk4.
    def test_the_injection_is_eps_under_every_scheme(self):
        cases = [("ab2-split", []), ("cnab2", []), ("rk3", []), ("etdrk4", []),
                 ("etdrk4", ["--cfl", "0.2", "--dt-max", "0.02"])]
        for scheme, extra in cases:
            with self.subTest(scheme=scheme, extra=extra):
                d = self.subdir(scheme + "".join(extra).replace(".", ""))
                self.assert_ran(run(2, ["--n", "64", "--forcing", "ring", "--kf", "8", "--band",
                                        "2", "--eps", "0.1", "--drag", "0.1", "--dealias", "2/3",
                                        "--re", "1000", "--scheme", scheme, "--steps", "2000",
                                        "--dt", "0.005", "--diagnostics", "d.csv",
                                        "--diagnostics-every", "1", "--plot-freq", "2000"] +
                                    extra, d))
                measured, prescribed = vt.injection_rates(rows(os.path.join(d, "d.csv")))
                self.assertAlmostEqual(prescribed, 0.1, delta=1e-3)
                self.assertAlmostEqual(measured / prescribed, 1.0, delta=0.08)


class AdaptiveStep(SchemeCase):
    def test_restart_is_bit_for_bit_on_another_process_count(self):
        # cnab2 keeps a history (the variable-step weights after a change of
        # dt), etdrk4 none (its coefficients remade at each change).
        for scheme, cfl in (("cnab2", "0.25"), ("etdrk4", "0.4")):
            with self.subTest(scheme=scheme):
                d = self.subdir(scheme)
                # From a --dt below the flow's step, which grows by fifths.
                a = SEEDED + ["--scheme", scheme, "--cfl", cfl, "--dt", "0.001",
                              "--dt-max", "0.05", "--checkpoint-every", "150"]
                self.assert_ran(run(2, a + SEED + ["--steps", "300", "--checkpoint", "full.nc",
                                                   "--diagnostics", "d.csv",
                                                   "--diagnostics-every", "10",
                                                   "--output", "s.nc", "--output-every", "100"],
                                    d))
                self.assert_ran(run(2, a + SEED + ["--steps", "150", "--checkpoint", "half.nc"],
                                    d))
                self.assert_ran(run(4, a + ["--nproc", "auto", "--steps", "300", "--restart",
                                            "half.nc", "--checkpoint", "rest.nc"], d))
                full, rest = (checksums(os.path.join(d, f)) for f in ("full.nc", "rest.nc"))
                self.assertEqual(full, rest)
                self.assertEqual(set(full[1]), {"clock_dt", "clock_step0", "clock_time0",
                                                "clock_dt_before"})
                # The step changed, by bounded factors, within its bounds,
                # and the model time is its sum (the series' last column).
                series = rows(os.path.join(d, "d.csv"))
                self.assertEqual(list(series[0])[-1], "dt [T]")
                dts = [float(x["dt [T]"]) for x in series[1:]]
                self.assertGreater(len(set(dts)), 2)
                self.assertTrue(all(0 < x <= 0.05 for x in dts))
                for x, y in zip(dts, dts[1:]):
                    self.assertLessEqual(y / x, 1.2 ** 1 + 1e-6)
                    self.assertGreaterEqual(y / x, 0.5 ** 10)
                for row in series[1:]:
                    cfl_number = float(row["CFL [1]"])
                    self.assertLess(cfl_number, 1.5 * float(cfl), row)
                self.assertNotEqual(float(series[-1]["time [T]"]), 300 * 0.001)
                # The series of frames carries the step size beside the time.
                with netCDF4.Dataset(os.path.join(d, "s.nc")) as nc:
                    steps = list(nc.variables["step"][:])
                    frame_dt = list(nc.variables["dt"][:])  # float32, as the diagnostics print
                    times = [float(x) for x in nc.variables["time"][:]]
                self.assertEqual(steps, [0, 100, 200, 300])
                by_step = {int(r["step [1]"]): r for r in series}
                for k, step in enumerate(steps[1:], 1):
                    self.assertEqual(frame_dt[k], np.float32(by_step[step]["dt [T]"]))
                    self.assertAlmostEqual(times[k], float(by_step[step]["time [T]"]), places=6)

    def test_until_lands_on_the_model_time_and_restarts_bit_for_bit(self):
        # The step from the flow lands on T = 0.77 with its last one or two
        # steps; the checkpoint after the last step, the last frame of the
        # series and the last progress line carry T itself. A restart from a
        # checkpoint before the end, on another process count, ends in the
        # same bits; a fixed step ends at the first step that reaches T.
        d = self.subdir("until")
        a = SEEDED + ["--scheme", "cnab2", "--cfl", "0.25", "--dt-max", "0.05", "--until", "0.77"]
        r = run(2, a + SEED + ["--checkpoint-every", "40", "--checkpoint-keep", "2",
                               "--checkpoint", "full.nc", "--output", "s.nc",
                               "--output-every", "40"], d)
        self.assert_ran(r)
        self.assertIn("* Until model time = 0.77", r.stdout)
        self.assertNotIn("# of timesteps", r.stdout)
        last = [l for l in r.stdout.splitlines() if l.startswith(" Timestep #")][-1]
        self.assertTrue(last.split("Model time:")[1].split()[0] == "0.77", last)
        sums, clock, step, time = checksums(os.path.join(d, "full.nc"))
        self.assertEqual(np.float32(time), np.float32(0.77))
        self.assertNotEqual(step % 40, 0)  # the checkpoint after the last step
        # The step of the landing, within the step's bounds.
        self.assertTrue(0 < clock["clock_dt"] <= 0.05, clock)
        with netCDF4.Dataset(os.path.join(d, "s.nc")) as nc:
            self.assertEqual(int(nc.variables["step"][-1]), step)
            self.assertEqual(np.float32(nc.variables["time"][-1]), np.float32(0.77))
            dts = [float(x) for x in nc.variables["dt"][:]]
            self.assertEqual(nc.getncattr("until"), np.float32(0.77))
        # The last frame's step no shorter than half the frame's before.
        self.assertGreaterEqual(dts[-1], 0.5 * dts[-2] * (1 - 1e-6))
        before = os.path.join(d, "full.nc.1")
        self.assertLess(checksums(before)[2], step)
        self.assert_ran(run(4, a + ["--nproc", "auto", "--restart", before,
                                    "--checkpoint", "rest.nc", "--checkpoint-every", "1000"], d))
        self.assertEqual(checksums(os.path.join(d, "rest.nc")), (sums, clock, step, time))
        # A fixed step: 0.1 / 0.005 = 20 steps, the clock at 20·0.005 rounded once.
        f = self.subdir("fixed")
        r = run(2, ["--n", "64", "--dt", "0.005", "--until", "0.1", "--plot-freq", "7"], f)
        self.assert_ran(r)
        steps = [l for l in r.stdout.splitlines() if l.startswith(" Timestep #")]
        self.assertEqual([int(l.split()[2]) for l in steps], [7, 14, 20])
        self.assertEqual(np.float32(steps[-1].split()[5]), np.float32(20) * np.float32(0.005))

    def test_restarts_one_step_after_a_cut_and_after_the_landing_are_bit_for_bit(self):
        # A ring-forced flow from nearly rest: its first step is --dt and
        # --dt-max (the flow allows more), then it speeds up and the step is cut by
        # halves at steps 10, 11 and 12 (each cut measured again at the next
        # step, which only the clock's step before the cut tells a restored
        # run), then with the margin. Checkpoints one step after a cut and
        # one and two steps before the end at --until, after the landing's
        # change of step, each restarted on another process count, end in
        # the bits of the uninterrupted run.
        d = self.subdir("cut")
        a = FORCED + ["--scheme", "cnab2", "--cfl", "0.3", "--dt", "0.05", "--dt-max", "0.05"]
        self.assert_ran(run(2, a + FROM_REST + ["--steps", "60", "--checkpoint", "full.nc",
                                    "--checkpoint-every", "60", "--diagnostics", "d.csv",
                                    "--diagnostics-every", "1"], d))
        dts = [float(x["dt [T]"]) for x in rows(os.path.join(d, "d.csv"))]
        self.assertEqual(dts[1], 0.05)  # the first step: the flow's, capped at --dt-max
        self.assertEqual(dts[11:14], [0.025, 0.0125, dts[13]])
        self.assertLess(dts[13], 0.0125)
        cuts = [i for i in range(2, len(dts)) if dts[i] < dts[i - 1]]
        self.assertGreater(len([c for c in cuts if c > 13]), 0)  # a cut with the margin
        full = checksums(os.path.join(d, "full.nc"))
        for at in (11, 12, next(c for c in cuts if c > 13)):
            with self.subTest(after_the_cut_at=at):
                part = f"part{at}.nc"
                self.assert_ran(run(2, a + FROM_REST + ["--steps", str(at), "--checkpoint", part,
                                            "--checkpoint-every", str(at)], d))
                self.assertEqual(checksums(os.path.join(d, part))[2], at)
                self.assert_ran(run(4, a + ["--nproc", "auto", "--steps", "60", "--restart",
                                            part, "--checkpoint", f"rest{at}.nc",
                                            "--checkpoint-every", "60"], d))
                self.assertEqual(checksums(os.path.join(d, f"rest{at}.nc")), full)
        # The landing on T: the last three checkpoints of a run to T, the
        # step before the landing and the one or two of its steps.
        u = self.subdir("landing")
        b = a + ["--until", "0.43"]
        self.assert_ran(run(2, b + FROM_REST + ["--checkpoint", "full.nc", "--checkpoint-every", "1",
                                    "--checkpoint-keep", "3", "--diagnostics", "d.csv",
                                    "--diagnostics-every", "1"], u))
        series = rows(os.path.join(u, "d.csv"))
        self.assertEqual(np.float32(series[-1]["time [T]"]), np.float32(0.43))
        dts = [float(x["dt [T]"]) for x in series]
        self.assertNotEqual(dts[-1], dts[-3])  # the landing changed the step
        end = checksums(os.path.join(u, "full.nc"))
        for older in ("full.nc.1", "full.nc.2"):
            with self.subTest(restart=older):
                self.assert_ran(run(4, b + ["--nproc", "auto", "--restart", older,
                                            "--checkpoint", "rest.nc",
                                            "--checkpoint-every", "1000"], u))
                self.assertEqual(checksums(os.path.join(u, "rest.nc")), end)

    def test_a_step_below_dt_min_stops_the_run_and_keeps_older_files(self):
        d = self.subdir("small")
        older = os.path.join(d, vt.snapshot_name(0))
        with open(older, "w") as f:
            f.write("older")
        r = run(2, SEEDED + SEED + ["--steps", "100", "--scheme", "rk3", "--cfl", "0.25",
                                    "--dt-min", "0.01", "--dt-max", "0.05"], d)
        self.assertEqual(r.returncode, 3, r.stdout + r.stderr)
        lines = [l for l in r.stderr.splitlines() if l.startswith("vortane:")]
        self.assertEqual(len(lines), 1, r.stderr)
        self.assertIn("below --dt-min 0.01", lines[0])
        self.assertIn("at step 0", lines[0])
        with open(older) as f:
            self.assertEqual(f.read(), "older")

    def test_a_checkpoint_of_another_scheme_is_refused(self):
        d = self.subdir("other")
        self.assert_ran(run(2, SEEDED + SEED + ["--steps", "20", "--scheme", "cnab2",
                                                "--checkpoint-every", "20"], d))
        for other in ([], ["--scheme", "etdrk4"]):
            with self.subTest(other=other):
                r = run(2, SEEDED + other + ["--steps", "40", "--restart", "checkpoint.nc"], d)
                self.assertEqual(r.returncode, 64, r.stdout + r.stderr)
                want = other[1] if other else "ab2-split"
                self.assertIn(f"setting --scheme is cnab2 in the file, {want} in this run",
                              r.stderr)


class Controller(SchemeCase):
    # The step controller end to end. A --dt of 1 is no first step: the
    # step is the flow's from step 0 (it was the first step of a blow-up of
    # etdrk4, and of an energy 15 % up under ab2-split). ab2-split's stiff
    # laminar flow at Re = 1 is held to dt·|λ|max ≤ 2 (|λ|max = 2048): a step
    # from the advection alone (dt·|λ|max ≈ 40) ended with status 0 on a
    # wrong flow, Z = 31.7 where the laminar one has Z = 1/4. A --cfl above
    # the scheme's limit is said once and capped at the limit.
    def test_first_step_stiffness_and_a_cfl_above_the_limit(self):
        cases = [("etdrk4", "0.4", ["--dt", "1"], None, 0.4),
                 ("ab2-split", "0.25", ["--dt", "1"], None, 0.25),
                 ("cnab2", "0.5", [], "--cfl 0.5 is above the limit 0.3 of --scheme cnab2", 0.3),
                 # The limit itself, whose float is a little above the double.
                 ("cnab2", "0.3", [], None, 0.3),
                 ("rk3", "2", [], "--cfl 2.0 is above the limit 0.827 of --scheme rk3", 0.827)]
        for scheme, cfl, extra, warning, top in cases:
            with self.subTest(scheme=scheme, cfl=cfl, extra=extra):
                d = self.subdir(f"{scheme}-{cfl}")
                r = run(2, SEEDED + SEED + ["--scheme", scheme, "--cfl", cfl,
                                            "--steps", "200", "--diagnostics", "d.csv",
                                            "--diagnostics-every", "10"] + extra, d)
                self.assert_ran(r)
                found = [l for l in r.stderr.splitlines() if "warning" in l]
                self.assertEqual(found, [f"vortane: warning: {warning}: the step is chosen for "
                                         f"CFL {top:.3g}"] if warning else [], r.stderr)
                series = rows(os.path.join(d, "d.csv"))
                e0 = float(series[0]["E [L^2/T^2]"])
                for row in series[1:]:
                    # Decaying: no energy gained; the CFL number below the
                    # one aimed at (with the growth between measurements).
                    self.assertLess(float(row["E [L^2/T^2]"]), e0, row)
                    self.assertLess(float(row["CFL [1]"]), 1.05 * top, row)
                self.assertLess(float(series[1]["dt [T]"]), 0.05)
        d = self.subdir("stiff")
        r = run(2, ["--n", "64", "--until", "10", "--forcing", "kolmogorov", "--kf", "1", "--re",
                    "1", "--scheme", "ab2-split", "--cfl", "0.2", "--diagnostics", "d.csv",
                    "--diagnostics-every", "1000", "--plot-freq", "100000"], d)
        self.assert_ran(r)
        last = rows(os.path.join(d, "d.csv"))[-1]
        self.assertLessEqual(float(last["dt [T]"]), 2 / 2048)
        self.assertGreater(float(last["time [T]"]), 9.5)
        self.assertIn(" Model time:   10.0 ", r.stdout)
        # u = (1 − e^(−t))·sin y for t > 9.5, less the split step's first-
        # order error: its steady state is u = (1 − dt/2)·sin y, so E and Z
        # are 1/4·(1 − dt) (measured 0.249747 at dt = 0.00088).
        self.assertAlmostEqual(float(last["E [L^2/T^2]"]), 0.25, delta=4e-4)
        self.assertAlmostEqual(float(last["Z [1/T^2]"]), 0.25, delta=4e-4)
        self.assertIn("Time step from CFL = 0.2, at least 0.0, no largest step", r.stdout)

    def test_dealiased_stiffness_of_the_kept_modes(self):
        # A dealiased run keeps nothing in the modes the two-thirds rule
        # discards, so only the kept ones bound ab2-split's step: at 64² with
        # ν₄ = 1.65e-10 the kept |λ|max = ν₄·882⁴ = 100 allows dt = 0.02, the
        # grid's corner (ν₄·2048⁴) only 6.9e-4 (measured: steps of 0.003 to
        # 0.009 here); the corner had held a forced 1024² run to a step about
        # 20 times below its CFL step.
        hyper = ["--n", "64", "--dealias", "2/3", "--hyperviscosity", "1.65e-10",
                 "--hyper-order", "4", "--re", "1000", "--init-seed", "42", "--energy", "0.5",
                 "--plot-freq", "100"]
        d = self.subdir("kept")
        r = run(2, hyper + ["--cfl", "0.25", "--until", "1", "--diagnostics",
                                            "d.csv", "--diagnostics-every", "5"], d)
        self.assert_ran(r)
        self.assertNotIn("warning", r.stderr)
        steps = [float(row["dt [T]"]) for row in rows(os.path.join(d, "d.csv"))[1:-1]]
        self.assertGreater(min(steps), 0.002)
        self.assertLessEqual(max(steps), 0.02)
        # At a fixed step within the kept modes' limit, no warning either;
        # past it, one.
        for dt, warned in (("0.002", False), ("0.03", True)):
            with self.subTest(dt=dt):
                r = run(2, hyper + ["--dt", dt, "--steps", "3"],
                        self.subdir(f"fixed-{dt}"))
                self.assert_ran(r)
                self.assertEqual("stiffness" in r.stderr, warned, r.stderr)


class AgainstAnIndependentReference(SchemeCase):
    # Each scheme in double precision against a float64 integration of the
    # same dealiased flow that shares nothing with the solver
    # (reference_flow.py: the vorticity form, RK4 on the integrating
    # factor): a band-limited 32² field of energy 0.05 at Re = 100 to t = 1,
    # at dt = 0.05 and 0.025. The errors and the order between them, as
    # measured (bench/convergence.py): ab2-split 6.5e-4, 3.7e-4 (order 0.80,
    # first order where viscosity matters), cnab2 4.4e-4, 1.1e-4 (2.00), rk3
    # 3.7e-6, 4.7e-7 (2.99: its explicit part's third order dominates at
    # this Re), etdrk4 9.4e-8, 5.9e-9 (4.01). A wrong weight or stage
    # changes the order or the size of the error by far more than the
    # bands.
    CASES = [("ab2-split", (6.51e-4, 3.73e-4), (0.7, 1.1)),
             ("cnab2", (4.41e-4, 1.10e-4), (1.9, 2.1)),
             ("rk3", (3.73e-6, 4.69e-7), (2.8, 3.2)),
             ("etdrk4", (9.39e-8, 5.85e-9), (3.8, 4.2))]

    def test_each_scheme_converges_at_its_order_to_the_reference(self):
        top = self.subdir("reference")
        init = os.path.join(top, "init.nc")
        u, v = rf.smooth_field(32, 0.05)
        rf.write_init(init, u, v)
        ref = rf.reference(u, v, 100.0, 1.0, 0.001)
        for scheme, measured, (lo, hi) in self.CASES:
            with self.subTest(scheme=scheme):
                errors = []
                for dt, steps in (("0.05", "20"), ("0.025", "40")):
                    d = os.path.join(top, f"{scheme}-{dt}")
                    os.mkdir(d)
                    self.assert_ran(run(2, ["--n", "32", "--re", "100", "--dealias", "2/3",
                                            "--init", init, "--scheme", scheme, "--precision",
                                            "double", "--dt", dt, "--steps", steps,
                                            "--plot-freq", steps, "--checkpoint", "c.nc",
                                            "--checkpoint-every", steps], d))
                    errors.append(rf.relative_error(rf.read_velocity(os.path.join(d, "c.nc")),
                                                    ref))
                for got, want in zip(errors, measured):
                    self.assertLess(got, 1.2 * want, errors)
                    self.assertGreater(got, 0.8 * want, errors)
                order = math.log2(errors[0] / errors[1])
                self.assertTrue(lo < order < hi, (order, errors))


class Warning(SchemeCase):
    def test_one_warning_past_the_limit_and_none_with_cfl(self):
        # The seeded flow's CFL number is 0.443 at dt = 0.005 and 0.575 at
        # 0.0065: past the limits of ab2-split (0.3) and, at 0.0065, rk3
        # (0.551), within etdrk4's (0.765) and, dealiased, rk3's (0.827).
        cases = [(["--scheme", "ab2-split"], "0.005", "0.443 passes the limit 0.3"),
                 (["--scheme", "rk3"], "0.0065", "0.575 passes the limit 0.551"),
                 (["--scheme", "rk3"], "0.005", None),
                 (["--scheme", "etdrk4"], "0.005", None),
                 (["--scheme", "rk3", "--cfl", "0.25"], "0.005", None),
                 (["--scheme", "rk3", "--dealias", "2/3"], "0.0065", None)]
        for args, dt, warning in cases:
            with self.subTest(args=args, dt=dt):
                d = self.subdir("-".join(args + [dt]).replace(".", "").replace("/", ""))
                r = run(2, ["--n", "128", "--steps", "20", "--plot-freq", "10", "--dt", dt] +
                        SEED + args, d)
                found = [l for l in r.stderr.splitlines() if "warning" in l]
                self.assertEqual(len(found), 1 if warning else 0, r.stderr)
                if warning:
                    self.assertIn(f"at step 0 the CFL number {warning}", found[0])
                    self.assertIn("--cfl C", found[0])


class Refused(SchemeCase):
    def test_bad_options_end_with_a_usage_line(self):
        cases = [(["--scheme", "euler"], "--scheme"),
                 (["--scheme", "ab2-plain"], "--scheme"),
                 (["--model", "qg"], "--model: qg not in {ns2d}"),
                 (["--dt-min", "0.001"], "--dt-min"),
                 (["--cfl", "0"], "--cfl"),
                 (["--cfl", "0.5", "--dt-min", "0.1", "--dt-max", "0.01"], "--dt-min: 0.1"),
                 (["--until", "1"], "--steps excludes --until"),
                 (["--until", "0"], "--until: expected a finite number > 0.0"),
                 (["--until", "1e30"], "--until: expected at most 1e9, got '1e30'"),
                 (["--until", "1e7", "--dt", "0.001"],
                  "--until: 10000000.0 is more than 1000000000 steps of --dt 0.001")]
        for args, text in cases:
            with self.subTest(args=args):
                d = self.subdir("-".join(args).replace(".", ""))
                steps = [] if "--until" in args and "1" not in args else ["--steps", "10"]
                r = run(2, ["--n", "64"] + steps + args, d)
                self.assertEqual(r.returncode, 64, r.stdout + r.stderr)
                self.assertIn(text, r.stderr)
                self.assertEqual(os.listdir(d), [])


class Model(SchemeCase):
    # --model ns2d names the model of every run: its banner, stdout,
    # snapshots and checkpoint are those of the run without the option, for
    # the default scheme and for one that takes β.
    def test_the_default_model_named_is_the_run_without_it(self):
        for extra in ([], ["--scheme", "cnab2", "--beta", "2", "--tracers", "1"]):
            with self.subTest(extra=extra):
                args = ["--n", "64", "--steps", "20", "--checkpoint", "c.nc",
                        "--checkpoint-every", "20"] + extra
                outs = []
                for name, more in (("plain", []), ("named", ["--model", "ns2d"])):
                    d = self.subdir(name + "-".join(extra))
                    r = run(2, args + more, d)
                    self.assert_ran(r)
                    lines = [x for x in r.stdout.splitlines() if "time" not in x.lower()]
                    files = {}
                    for f in sorted(os.listdir(d)):
                        with open(os.path.join(d, f), "rb") as fh:
                            files[f] = fh.read()
                    outs.append((lines, files))
                self.assertEqual(outs[0][0], outs[1][0])
                self.assertEqual(sorted(outs[0][1]), sorted(outs[1][1]))
                for f in outs[0][1]:
                    self.assertEqual(outs[0][1][f], outs[1][1][f], f)


if __name__ == "__main__":
    unittest.main()
