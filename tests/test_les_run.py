"""End-to-end LES runs of the real executable under mpiexec: a short run with
its banner, progress lines, time report and snapshots; the sub-grid stress
acting on the flow; and the all-to-all exchanges of a step, counted through
the MPI profiling interface by the preloaded shim tests/mpi_count.c.

Environment: VORTANE_EXE, MPIEXEC, and VORTANE_MPI_COUNT_LIB for the shim.
Every run has a directory of its own and an outer timeout.
"""

import os
import re
import shutil
import sys
import tempfile
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_run import NPROC, SUCCESS, RunCase  # noqa: E402
import vortane_testing as vt  # noqa: E402

COUNT_LIB = os.environ.get("VORTANE_MPI_COUNT_LIB")
COUNT_LINE = re.compile(r"^alltoall rank (\d+): (\d+) barriers (\d+)$")


def run(args, cwd, count=False, timeout=600, nproc=NPROC):
    """Runs vortane on nproc processes, by default the program's default
    count; with count, the shim is preloaded into the processes (not into the
    launcher)."""
    return vt.run(vt.launcher(args, nproc=nproc, preload={} if count else None, lib=COUNT_LIB),
                  cwd, timeout=timeout)


class ShortRuns(RunCase):
    """Four steps of each run type from the same initial field, made once."""

    STEPS, PLOT_FREQ = 4, 2

    @classmethod
    def setUpClass(cls):
        cls.top = tempfile.mkdtemp(prefix="vortane-les-")
        cls.results, cls.dirs = {}, {}
        for rt in ("LES", "DNS", "NONE"):
            d = os.path.join(cls.top, rt)
            os.mkdir(d)
            cls.dirs[rt] = d
            cls.results[rt] = run(["--run-type", rt, "--steps",
                                   str(cls.STEPS), "--plot-freq",
                                   str(cls.PLOT_FREQ)], d)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.top, True)

    def field(self, rt):
        """The final vorticity of a run, the slabs stacked in rank order."""
        return vt.field(self.dirs[rt], NPROC)[np.newaxis]

    def test_les_run_completes(self):
        result = self.results["LES"]
        self.assert_orderly(result, 0)
        lines = self.lines(result)
        self.banner_check(lines, steps=self.STEPS, run_type="LES ",
                          plot_freq=self.PLOT_FREQ)
        self.assert_progress(lines, self.STEPS, self.PLOT_FREQ)
        self.assert_report(lines)
        self.assertEqual(lines.count(SUCCESS), NPROC)
        files = [vt.snapshot_name(r) for r in range(NPROC)]
        self.assertEqual(self.listing(self.dirs["LES"]), files)
        for f in files:
            self.assert_snapshot(os.path.join(self.dirs["LES"], f))

    def test_sub_grid_stress_dissipates(self):
        """The LES field is the advected field less a weak dissipation: it
        differs from the run without dissipation and from the DNS run, by a
        small amount (after four steps, seen 2.4e-6 and 6.2e-5 of the largest
        vorticity), and has less enstrophy than the run without it (seen
        1.8e-6 less, relative)."""
        for rt in self.results:
            self.assert_orderly(self.results[rt], 0)
        les, dns, none = self.field("LES"), self.field("DNS"), self.field("NONE")
        self.assertTrue(np.all(np.isfinite(les)))
        scale = np.abs(none).max()
        for name, other, bound in (("NONE", none, 1e-4), ("DNS", dns, 1e-3)):
            with self.subTest(against=name):
                diff = np.abs(les - other).max() / scale
                self.assertGreater(diff, 0)
                self.assertLess(diff, bound)
        z = {rt: 0.5 * np.mean(np.square(f, dtype=np.float64))
             for rt, f in (("LES", les), ("NONE", none))}
        self.assertLess(z["LES"], z["NONE"])


@unittest.skipUnless(COUNT_LIB, "VORTANE_MPI_COUNT_LIB is not set")
class ExchangeCounts(RunCase):
    def counts(self, rt, steps, nproc, grid_args):
        d = tempfile.mkdtemp(dir=self.dir)
        result = run(["--run-type", rt, "--steps", str(steps), *grid_args], d,
                     count=True, nproc=nproc)
        self.assert_orderly(result, 0)
        found = {}
        for line in result.stderr.splitlines():
            m = COUNT_LINE.match(line)
            if m:
                found[int(m[1])] = (int(m[2]), int(m[3]))
        self.assertEqual(sorted(found), list(range(nproc)), result.stderr)
        return found

    def test_exchanges_per_step(self):
        """One more step adds eleven exchanges to an LES run (five transforms
        of the advection, six of the sub-grid stress) and five to a DNS run
        or a run without dissipation, on every process, whatever the grid
        and the process count: all-to-alls with --exchange alltoall, and on
        one node with --exchange shared as many barriers (the rows read from
        shared memory) beyond those of the alltoall run, and no all-to-all."""
        for nproc, grid_args in ((NPROC, []),
                                 (4, ["--n", "64", "--nproc", "4"])):
            for rt, per_step in (("LES", 11), ("DNS", 5), ("NONE", 5)):
                with self.subTest(nproc=nproc, run_type=rt):
                    added = {}
                    for way in ("alltoall", "shared"):
                        args = [*grid_args, "--exchange", way]
                        one = self.counts(rt, 1, nproc, args)
                        two = self.counts(rt, 2, nproc, args)
                        self.assertEqual(len(set(one.values())), 1, one)
                        added[way] = [tuple(b - a for a, b in zip(one[r], two[r]))
                                      for r in range(nproc)]
                    for rank in range(nproc):
                        sent, shared = added["alltoall"][rank], added["shared"][rank]
                        self.assertEqual(sent[0], per_step, f"rank {rank}")
                        self.assertEqual(shared[0], 0, f"rank {rank}")
                        self.assertEqual(shared[1] - sent[1], per_step, f"rank {rank}")


if __name__ == "__main__":
    unittest.main(verbosity=2)
