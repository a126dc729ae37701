"""End-to-end runs of the scaling options: the seeded initial field (--init-seed,
--energy) gives the same bits on any process count and the same flow at two
grid sizes; threads (--threads, OMP_NUM_THREADS) give the files of one
thread; the seeded run over OpenMPI's TCP transport gives the bits of shared
memory; bad values are refused.

Environment: VORTANE_EXE, MPIEXEC. Every run has a directory of its own and an
outer timeout.
"""

import csv
import filecmp
import os
import tempfile
import unittest

import numpy as np

import vortane_testing as vt

# The default field's energy, the energy of a seeded field without --energy.
DEFAULT_ENERGY = 1.0312678609948052e-3
USAGE = 64


def run(nproc, args, cwd, env_extra=None, mpi_args=(), timeout=600):
    env = vt.environment(drop=("OMP_NUM_THREADS", "OMPI_MCA_btl"), extra=env_extra)
    return vt.run(vt.launcher(args, nproc=nproc, mpi_args=mpi_args), cwd, env=env,
                  timeout=timeout)


def stitched(d, nproc):
    """The slabs of the run in d stacked in rank order: w[x, y]."""
    return vt.field(d, nproc)


def series(path):
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    return [[float(x) for x in row] for row in rows[1:]]


class Case(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def dir(self, name):
        d = os.path.join(self.tmp.name, name)
        os.makedirs(d)
        return d

    def ok(self, nproc, args, name, **kw):
        d = self.dir(name)
        r = run(nproc, args, d, **kw)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return d, r


class SeededField(Case):
    def test_same_bits_on_any_process_count(self):
        """--init-seed on 1, 2, 4 and 8 processes: the stitched vorticity and
        the checkpoint byte for byte, and the initial energy the default
        field's; a run stopped at step 20 on 2 processes and restarted from
        its checkpoint on 4 ends with the same bits too."""
        common = ["--n", "64", "--nproc", "auto", "--init-seed", "7",
                  "--plot-freq", "20"]
        args = [*common, "--steps", "40", "--diagnostics", "d.csv",
                "--checkpoint-every", "40"]
        fields, checkpoints = {}, {}
        for p in (1, 2, 4, 8):
            d, r = self.ok(p, args, f"p{p}")
            self.assertIn("* Initial field: seeded, seed = 7, "
                          "E = 0.0010312678609948052\n", r.stdout)
            fields[p] = stitched(d, p)
            with open(os.path.join(d, "checkpoint.nc"), "rb") as f:
                checkpoints[p] = f.read()
            e0 = series(os.path.join(d, "d.csv"))[0][2]
            self.assertAlmostEqual(e0 / DEFAULT_ENERGY, 1.0, delta=1e-6)
        self.assertGreater(np.abs(fields[1]).max(), 0.1)
        for p in (2, 4, 8):
            with self.subTest(processes=p):
                self.assertEqual(fields[p].tobytes(), fields[1].tobytes())
                self.assertEqual(checkpoints[p], checkpoints[1])
        first, _ = self.ok(2, [*common, "--steps", "20",
                               "--checkpoint-every", "20"], "first")
        rest = self.dir("rest")
        # The restarted run continues the stored flow: no --init-seed.
        continued = [a for a in common if a not in ("--init-seed", "7")]
        r = run(4, [*continued, "--steps", "40", "--restart",
                    os.path.join(first, "checkpoint.nc")], rest)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(stitched(rest, 4).tobytes(), fields[1].tobytes())

    def test_same_flow_on_two_grids(self):
        """The same seed and --energy on 128² and 256²: the same initial
        energy, and after 200 steps vorticity that agrees at the common
        points to 2·10⁻⁵ of its largest value (measured 2.3·10⁻⁶: both grids
        resolve the flow, the difference is single-precision rounding). A
        second seed gives another flow."""
        args = ["--init-seed", "11", "--energy", "0.002", "--steps", "200",
                "--plot-freq", "200", "--diagnostics", "d.csv",
                "--diagnostics-every", "200"]
        w, e = {}, {}
        for n in (128, 256):
            d, _ = self.ok(2, ["--n", str(n), *args], f"n{n}")
            w[n] = stitched(d, 2)
            e[n] = series(os.path.join(d, "d.csv"))[0][2]
        self.assertAlmostEqual(e[128] / 0.002, 1.0, delta=1e-6)
        self.assertAlmostEqual(e[256] / e[128], 1.0, delta=1e-6)
        scale = np.abs(w[128]).max()
        self.assertGreater(scale, 0.1)
        self.assertLess(np.abs(w[256][::2, ::2] - w[128]).max(), 2e-5 * scale)
        d, _ = self.ok(2, ["--n", "128", *args[:1], "12", *args[2:]], "other")
        self.assertGreater(np.abs(stitched(d, 2) - w[128]).max(), 0.1 * scale)

    def test_tcp_transport_gives_the_same_bits(self):
        """Four processes talking over TCP only, as on separate nodes: the
        transforms exchange by all-to-all (as between nodes, where there is
        no shared memory), over TCP, and write the bits of a run whose
        transforms read each other's rows from shared memory."""
        args = ["--n", "64", "--nproc", "4", "--init-seed", "3", "--steps", "20"]
        shm, _ = self.ok(4, [*args, "--exchange", "shared"], "shm")
        tcp, _ = self.ok(4, [*args, "--exchange", "alltoall"], "tcp",
                         mpi_args=["--mca", "btl", "tcp,self"])
        self.assertEqual(stitched(tcp, 4).tobytes(), stitched(shm, 4).tobytes())

    def test_shared_exchange_that_cannot_be_had_is_said(self):
        """--exchange shared where no shared-memory window can be made (the
        library's shared-memory window component left out, as on processes
        of several nodes): one line on standard error, the run goes on by
        all-to-all with the same bits, status 0; where it can be made,
        nothing is said."""
        args = ["--n", "64", "--nproc", "2", "--init-seed", "5", "--steps", "10",
                "--exchange", "shared"]
        shm, r_shm = self.ok(2, args, "shm")
        self.assertNotIn("--exchange", r_shm.stderr)
        none, r = self.ok(2, args, "none", mpi_args=["--mca", "osc", "^sm"])
        said = [l for l in r.stderr.splitlines() if "--exchange shared" in l]
        self.assertEqual(said, ["vortane: --exchange shared: the processes do not share "
                                "one node's memory; the transforms exchange by all-to-all"])
        self.assertEqual(stitched(none, 2).tobytes(), stitched(shm, 2).tobytes())


    def test_shared_memory_without_room_falls_back(self):
        """A shared-memory directory in which the window's file cannot be
        made: the run neither waits for ever nor fails, it exchanges by
        all-to-all with the same bits; only an explicit --exchange shared
        says why, in one line."""
        args = ["--n", "64", "--nproc", "2", "--init-seed", "5", "--steps", "10"]
        shm, _ = self.ok(2, args, "shm")
        nowhere = ["--mca", "osc_sm_backing_directory",
                   os.path.join(self.tmp.name, "missing")]
        auto, r_auto = self.ok(2, [*args, "--exchange", "auto"], "auto", mpi_args=nowhere,
                               timeout=120)
        self.assertNotIn("vortane:", r_auto.stderr)
        said, r = self.ok(2, [*args, "--exchange", "shared"], "said", mpi_args=nowhere,
                          timeout=120)
        lines = [l for l in r.stderr.splitlines() if l.startswith("vortane:")]
        self.assertEqual(lines, [
            "vortane: --exchange shared: the shared-memory directory "
            f"{nowhere[2]} cannot be used (No such file or directory); "
            "the transforms exchange by all-to-all"])
        for d in (auto, said):
            self.assertEqual(stitched(d, 2).tobytes(), stitched(shm, 2).tobytes())


    def test_shared_memory_directory_that_takes_no_file(self):
        """Shared-memory directories that have free bytes but take no file of
        the window (OpenMPI's creating process gave up there while the others
        waited for ever): a plain file in the directory's place, a read-only
        file system, one without a free inode, one with too few bytes. The
        default run never asks for the window; --exchange shared says why in
        one line and exchanges by all-to-all; every run ends, status 0, with
        the bits of the window."""
        import tmpfs
        args = ["--n", "64", "--nproc", "2", "--init-seed", "5", "--steps", "10"]
        shm, _ = self.ok(2, [*args, "--exchange", "shared"], "shm")
        plain = os.path.join(self.tmp.name, "plain")
        open(plain, "w").close()
        cases = [("plain file", lambda: plain, "cannot be used (Not a directory)")]
        if vt.IS_ROOT:
            cases += [
                ("read-only", lambda: tmpfs.mount(self, "ro,size=8m"),
                 "cannot be used (Read-only file system)"),
                ("no inode", lambda: tmpfs.mount(self, "size=8m,nr_inodes=1"),
                 "cannot be used (no free inode: No space left on device)"),
                ("too small", lambda: tmpfs.mount(self, "size=64k"), "no room for the shared slabs"),
            ]
        for k, (name, where, reason) in enumerate(cases):
            with self.subTest(name):
                d = where()
                mpi = ["--mca", "osc_sm_backing_directory", d]
                default, r_default = self.ok(2, args, f"default{k}", mpi_args=mpi, timeout=120)
                self.assertNotIn("vortane:", r_default.stderr)
                said, r = self.ok(2, [*args, "--exchange", "shared"], f"said{k}", mpi_args=mpi,
                                  timeout=120)
                lines = [l for l in r.stderr.splitlines() if l.startswith("vortane:")]
                self.assertEqual(len(lines), 1, r.stderr)
                self.assertTrue(lines[0].startswith(f"vortane: --exchange shared: "), lines)
                self.assertIn(reason, lines[0])
                self.assertTrue(lines[0].endswith("; the transforms exchange by all-to-all"))
                if name == "too small":
                    # The two sizes to the precision that tells them apart.
                    import re
                    m = re.search(r"\(([0-9.]+) MiB needed, ([0-9.]+) MiB free\)", lines[0])
                    self.assertIsNotNone(m, lines[0])
                    self.assertGreater(float(m.group(1)), float(m.group(2)))
                for out in (default, said):
                    self.assertEqual(stitched(out, 2).tobytes(), stitched(shm, 2).tobytes())
                if vt.IS_ROOT and d != plain:
                    self.assertEqual([f for f in os.listdir(d) if f.startswith(".vortane")], [])


class Threads(Case):
    def test_threads_write_the_files_of_one(self):
        """The default grid on two processes, DNS and LES: --threads 4 and
        OMP_NUM_THREADS=3 write the snapshots and the series of one thread
        byte for byte, and print the same lines but the time report."""
        for run_type, steps in (("DNS", "60"), ("LES", "30")):
            base = ["--run-type", run_type, "--steps", steps, "--plot-freq",
                    "10", "--diagnostics", "d.csv", "--diagnostics-every", "10"]
            one, r1 = self.ok(2, [*base, "--threads", "1"], f"{run_type}1")
            four, r4 = self.ok(2, [*base, "--threads", "4"], f"{run_type}4")
            env, r3 = self.ok(2, base, f"{run_type}env",
                              env_extra={"OMP_NUM_THREADS": "3"})
            drop = lambda t: [l for l in t.splitlines() if "Elapsed" not in l]
            for d, r in ((four, r4), (env, r3)):
                with self.subTest(run_type=run_type, run=os.path.basename(d)):
                    for f in ("project000.nc", "project001.nc", "d.csv"):
                        self.assertTrue(filecmp.cmp(os.path.join(one, f),
                                                    os.path.join(d, f),
                                                    shallow=False), f)
                    self.assertEqual(drop(r.stdout), drop(r1.stdout))


class BadValues(Case):
    def test_refused_before_any_work(self):
        """Each bad value: one line on standard error, status 64, no file."""
        cases = [
            (["--threads", "0"], "--threads"),
            (["--threads", "x"], "--threads"),
            (["--init-seed", "-1"], "--init-seed"),
            (["--init-seed", "18446744073709551616"], "--init-seed"),
            (["--init-seed", "0x10"], "--init-seed"),
            (["--init-seed", "1", "--energy", "0"], "--energy"),
            (["--init-seed", "1", "--energy", "nan"], "--energy"),
            (["--energy", "0.5"], "--energy"),  # needs --init-seed
            (["--init-seed", "1", "--init", "shear-layer"], "--init"),
        ]
        # A count from the environment is refused as --threads would be
        # (it once became one thread without a word).
        env_cases = [
            ("2000", "OMP_NUM_THREADS: expected a whole number from 1 to 1024, got '2000'"),
            ("garbage", "OMP_NUM_THREADS: expected a whole number from 1 to 1024, got 'garbage'"),
            ("0", "OMP_NUM_THREADS: expected a whole number from 1 to 1024, got '0'"),
        ]
        cases = [(a, name, None) for a, name in cases] + [
            (["--steps", "2"], words, {"OMP_NUM_THREADS": value}) for value, words in env_cases]
        for args, name, env in cases:
            with self.subTest(args=args, env=env):
                d = self.dir("_".join(args).replace("-", "") + (env or {}).get("OMP_NUM_THREADS", ""))
                r = run(2, args, d, env_extra=env)
                self.assertEqual(r.returncode, USAGE, r.stdout + r.stderr)
                self.assertEqual(r.stdout, "")
                # the launcher adds its own report of the status
                ours = [l for l in r.stderr.splitlines()
                        if l.startswith("vortane: ")]
                self.assertEqual(len(ours), 1, r.stderr)
                self.assertIn(name, ours[0])
                self.assertEqual(os.listdir(d), [])
        # --threads given: the environment is not asked.
        self.ok(2, ["--n", "64", "--steps", "2", "--threads", "2"], "given",
                env_extra={"OMP_NUM_THREADS": "2000"})


if __name__ == "__main__":
    unittest.main(verbosity=2)
