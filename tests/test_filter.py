"""The velocity filters of --filter, end to end: the sharp cut-off leaves
nothing at or beyond n/3, the Gaussian damps each mode by its factor at
every step, and a filtered run is a run of its own (its checkpoint restarts
only a run with the same filter; a rectangle is refused)."""
import math
import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
import vortane_testing as vt  # noqa: E402
import netCDF4  # noqa: E402

N = 64


def wavenumbers(n):
    """The wavenumber of each index of the spectral layout, 0 … n/2 − 1, −n/2 … −1."""
    return np.array([j if j < n // 2 else j - n for j in range(n)])


def run(args, d):
    return vt.run_on(2, ["--n", str(N), "--plot-freq", "1000"] + args, d)


class Filters(vt.RunCase):
    def test_cut_off_leaves_nothing_at_or_beyond_n_over_3(self):
        k = wavenumbers(N)
        kc = N // 3  # 21
        outside = (np.abs(k)[:, None] >= kc) | (np.abs(k)[None, :] >= kc)
        for filt in ("cut-off", "none"):
            with self.subTest(filter=filt):
                d = self.subdir(filt)
                r = run(["--init-seed", "7", "--steps", "4", "--filter", filt,
                         "--checkpoint", "state.nc", "--checkpoint-every", "4"], d)
                self.assert_ran(r)
                self.assertEqual(f"* Filter: cut-off at |kx|, |ky| >= {kc}.0 after every step" in
                                 r.stdout, filt == "cut-off", r.stdout)
                with netCDF4.Dataset(os.path.join(d, "state.nc")) as ds:
                    for name in ("uh", "vh"):
                        a = np.abs(np.asarray(ds[name][:])).max(axis=2)  # (ky, kx)
                        self.assertGreater(a[~outside].max(), 1e-3, name)
                        if filt == "cut-off":
                            self.assertEqual(a[outside].max(), 0.0, name)
                        else:
                            # The advection fills the outer modes, which
                            # the filter empties.
                            self.assertGreater(a[outside].max(), 0.0, name)
        # The checkpoint of a filtered run restarts a run with its filter only.
        d = os.path.join(self.dir, "cut-off")
        r = run(["--init-seed", "7", "--steps", "8", "--restart", "state.nc"], d)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("--filter", r.stderr)
        self.assert_ran(run(["--init-seed", "7", "--steps", "8", "--restart", "state.nc",
                             "--filter", "cut-off"], d))

    def test_gaussian_damps_each_mode_by_its_factor_at_every_step(self):
        # Taylor–Green of wavenumber 1 holds only |k|² = 2: with the filter
        # its energy is that of the unfiltered run times G² at every step,
        # G = exp(−2·c), c = 2·dx² (single precision, as the filter forms it).
        dx = np.float32(2 * np.float32(math.pi)) / np.float32(N)
        c = float(np.float32(2) * (dx * dx))
        energies = {}
        for filt in ("gaussian", "none"):
            d = self.subdir(filt)
            r = run(["--init", "taylor-green:1", "--re", "100", "--dt", "0.01", "--steps", "10",
                     "--filter", filt, "--diagnostics", "d.csv", "--diagnostics-every", "1"], d)
            self.assert_ran(r)
            energies[filt] = [float(row["E [L^2/T^2]"])
                              for row in vt.csv_rows(os.path.join(d, "d.csv"))]
        self.assertEqual(len(energies["gaussian"]), 11)
        for m, (ef, e) in enumerate(zip(energies["gaussian"], energies["none"])):
            self.assertAlmostEqual(ef / e, math.exp(-4 * c * m), delta=2e-6 * (m + 1))
        self.assertLess(energies["gaussian"][-1], 0.5 * energies["none"][-1])

    def test_refused_where_it_is_not_defined(self):
        d = self.subdir("rect")
        r = run(["--filter", "gaussian", "--lx", "12.566370614359172", "--steps", "2"], d)
        self.assertEqual(r.returncode, 64, r.stderr)
        self.assertIn("--filter: works on the 2pi square", r.stderr)
        r = run(["--filter", "sharp", "--steps", "2"], d)
        self.assertEqual(r.returncode, 64, r.stderr)


if __name__ == "__main__":
    unittest.main()
