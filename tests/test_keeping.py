"""End-to-end runs of what a run must not lose: an input never written over
by an output (but a restart from the checkpoint's own name), the last K
checkpoints kept and each one restartable, a stop that writes beside another
run's checkpoint, a failed fsync, rename, link or directory fsync on the
checkpoint's publish path, a kill at each call of the kept row's rotation
and what it leaves removed at the next start, and the ring forcing at a band
whose outer edge is a whole wavenumber.

Environment: VORTANE_EXE, MPIEXEC, VORTANE_SYS_FAIL_LIB (the seam
tests/sys_fail.c). Every run has a directory of its own and an outer timeout.
"""

import csv
import filecmp
import hashlib
import os
import shutil
import signal
import subprocess
import tempfile
import unittest

import numpy as np

import vortane_testing as vt

netCDF4 = vt.netCDF4
SYS_FAIL = os.environ.get("VORTANE_SYS_FAIL_LIB")
STATUS_USAGE, STATUS_IOERR, STATUS_STOPPED = 64, 74, 75
SHORT = ("--n", "64", "--plot-freq", "10")


def run(cwd, *args, nproc=2, preload=None, lib=None):
    return vt.run(vt.launcher(args, nproc=nproc, preload=preload, lib=lib), cwd)


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def stored_step(path):
    with netCDF4.Dataset(path) as ds:
        return int(ds.getncattr("step"))


def fields(path):
    """The stored state of a checkpoint as bits: every variable but settings."""
    with netCDF4.Dataset(path) as ds:
        out = {}
        for name, var in ds.variables.items():
            if name != "settings":
                var.set_auto_mask(False)
                out[name] = np.array(var[:], dtype=np.float32).view(np.uint32)
        return out


def ours(result):
    return [l for l in result.stderr.splitlines() if l.startswith("vortane:")]


class Case(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vortane-keeping-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def sub(self, name):
        d = os.path.join(self.dir, name)
        os.makedirs(d, exist_ok=True)
        return d

    def assert_status(self, result, status):
        self.assertEqual(result.returncode, status, result.stdout + result.stderr)

    def checkpoint_in(self, d, name="ck.nc", steps=10, *extra):
        """A checkpoint of step `steps` of the short run, at d/name."""
        r = run(d, *SHORT, "--steps", str(steps), "--checkpoint-every", str(steps),
                "--checkpoint", name, *extra)
        self.assert_status(r, 0)
        return os.path.join(d, name)


class InputsAreNeverWrittenOver(Case):
    """(options, status, text of the one line): an output naming an input of
    the run is refused before any work and the input is left as it was; the
    restart from the checkpoint's own name goes on and continues the file."""

    CASES = [
        (("--restart", "ck.nc", "--diagnostics", "ck.nc"), STATUS_USAGE,
         "--restart 'ck.nc' is another file of this run: --diagnostics 'ck.nc'"),
        (("--restart", "ck.nc", "--diagnostics", "./ck.nc", "--checkpoint", "other.nc"),
         STATUS_USAGE, "is another file of this run: --diagnostics './ck.nc'"),
        (("--init", "w.nc", "--init-sign", "usual", "--checkpoint", "w.nc"), STATUS_USAGE,
         "--init 'w.nc' is another file of this run: --checkpoint 'w.nc'"),
        (("--init", "w.nc", "--init-sign", "usual", "--diagnostics", "w.nc"), STATUS_USAGE,
         "--init 'w.nc' is another file of this run: --diagnostics 'w.nc'"),
        (("--init", "w.nc", "--init-sign", "usual", "--checkpoint-keep", "3", "--checkpoint", "w",
          "--diagnostics", "w.1"), STATUS_USAGE,
         "--checkpoint-keep 'w.1' is another file of this run: --diagnostics 'w.1'"),
        (("--output", ".vortane.lock"), STATUS_USAGE,
         "--output: '.vortane.lock' is the lock of the run directory"),
        # The requeue recipe: the checkpoint read whole, then written over.
        (("--restart", "checkpoint.nc", "--checkpoint-every", "10"), 0, None),
        (("--restart", "ck.nc", "--checkpoint", "ck.nc", "--checkpoint-every", "10"), 0, None),
        # A kept older checkpoint as the restart file: shifted over, once read.
        (("--restart", "ck.nc.1", "--checkpoint", "ck.nc", "--checkpoint-keep", "2",
          "--checkpoint-every", "10"), 0, None),
    ]

    def test_table(self):
        made = self.sub("made")
        ck = self.checkpoint_in(made)
        with netCDF4.Dataset(os.path.join(made, "w.nc"), "w") as ds:
            ds.createDimension("y", 64)
            ds.createDimension("x", 64)
            w = ds.createVariable("vorticity", "f4", ("y", "x"))
            x = np.arange(64) * 2 * np.pi / 64
            w[:] = np.sin(x)[:, None] * np.cos(x)[None, :]
        for args, status, text in self.CASES:
            with self.subTest(args=" ".join(args)):
                d = self.sub("case-" + str(abs(hash(args))))
                for name in ("ck.nc", "checkpoint.nc", "ck.nc.1"):
                    shutil.copy(ck, os.path.join(d, name))
                shutil.copy(os.path.join(made, "w.nc"), d)
                before = {f: digest(os.path.join(d, f)) for f in os.listdir(d)}
                r = run(d, *SHORT, "--steps", "20", *args)
                self.assert_status(r, status)
                if text is None:
                    continue
                self.assertEqual(r.stdout, "")
                self.assertEqual(len(ours(r)), 1, r.stderr)
                self.assertIn(text, ours(r)[0])
                self.assertEqual({f: digest(os.path.join(d, f)) for f in os.listdir(d)}, before)
        # The continued files hold step 20.
        for args, status, text in self.CASES:
            if text is None:
                d = os.path.join(self.dir, "case-" + str(abs(hash(args))))
                name = args[args.index("--checkpoint") + 1] if "--checkpoint" in args \
                    else "checkpoint.nc"
                self.assertEqual(stored_step(os.path.join(d, name)), 20, args)

    def test_the_readme_recipe_requeues(self):
        # The recipe's run line, stopped by a signal after its first
        # checkpoint, then requeued: the second run continues the first.
        readme = os.path.join(os.environ["VORTANE_SOURCE_DIR"], "README.md")
        with open(readme) as f:
            text = f.read()
        self.assertIn('[ -f checkpoint.nc ] && restart=(--restart checkpoint.nc)', text)
        self.assertIn('vortane --nproc auto --steps 400000 --checkpoint-every 10000 '
                      '"${restart[@]}"', text)
        d = self.sub("requeue")
        first = run(d, *SHORT, "--nproc", "auto", "--steps", "20", "--checkpoint-every", "10")
        self.assert_status(first, 0)
        whole = self.sub("whole")
        ref = run(whole, *SHORT, "--nproc", "auto", "--steps", "30")
        self.assert_status(ref, 0)
        again = run(d, *SHORT, "--nproc", "auto", "--steps", "30", "--checkpoint-every", "10",
                    "--restart", "checkpoint.nc")
        self.assert_status(again, 0)
        self.assertEqual(stored_step(os.path.join(d, "checkpoint.nc")), 30)
        for f in ("project000.nc", "project001.nc"):
            self.assertTrue(filecmp.cmp(os.path.join(d, f), os.path.join(whole, f),
                                        shallow=False), f)


class KeptCheckpoints(Case):
    def test_the_last_k_kept_and_each_continues_the_run(self):
        for keep, want in ((1, {"ck.nc": 30}), (2, {"ck.nc": 30, "ck.nc.1": 20}),
                           (3, {"ck.nc": 30, "ck.nc.1": 20, "ck.nc.2": 10}),
                           (5, {"ck.nc": 30, "ck.nc.1": 20, "ck.nc.2": 10})):
            with self.subTest(keep=keep):
                d = self.sub(f"keep{keep}")
                args = ["--steps", "30", "--checkpoint-every", "10", "--checkpoint", "ck.nc"]
                if keep != 1:
                    args += ["--checkpoint-keep", str(keep)]
                self.assert_status(run(d, *SHORT, *args), 0)
                got = {f: stored_step(os.path.join(d, f)) for f in os.listdir(d)
                       if f.startswith("ck.nc")}
                self.assertEqual(got, want)
                self.assertEqual([f for f in os.listdir(d) if f.endswith(".tmp")
                                  or f.endswith(".old")], [])
        # Without the option, the one checkpoint of today, byte for byte
        # the same as with --checkpoint-keep 1 (no attribute of its own).
        one = self.sub("one")
        self.assert_status(run(one, *SHORT, "--steps", "30", "--checkpoint-every", "10",
                               "--checkpoint", "ck.nc", "--checkpoint-keep", "1"), 0)
        self.assert_same_fields(fields(os.path.join(one, "ck.nc")),
                                fields(os.path.join(self.dir, "keep1", "ck.nc")))
        # Each kept one continues to step 30 with the bits of the whole run.
        d = os.path.join(self.dir, "keep3")
        final = fields(os.path.join(d, "ck.nc"))
        for kept in ("ck.nc.1", "ck.nc.2"):
            with self.subTest(restart=kept):
                e = self.sub("from-" + kept)
                shutil.copy(os.path.join(d, kept), e)
                r = run(e, *SHORT, "--steps", "30", "--checkpoint-every", "10",
                        "--checkpoint", "ck.nc", "--restart", kept)
                self.assert_status(r, 0)
                self.assertIn(f" Restart from {kept} at step {stored_step(os.path.join(d, kept))}",
                              r.stdout)
                self.assert_same_fields(fields(os.path.join(e, "ck.nc")), final)

    def assert_same_fields(self, a, b):
        self.assertEqual(a.keys(), b.keys())
        for name in a:
            self.assertTrue(np.array_equal(a[name], b[name]), name)


class StopBesideAnotherRunsCheckpoint(Case):
    LONG = ("--n", "64", "--steps", "100000000", "--plot-freq", "50")

    def stop(self, d, *args):
        """One process, stopped by SIGTERM after its first progress line."""
        p = subprocess.Popen([vt.EXE, "--nproc", "1", *args], cwd=d, env=vt.environment(),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             bufsize=1)
        for line in p.stdout:
            if line.startswith(" Timestep #"):
                break
        p.send_signal(signal.SIGTERM)
        out, err = p.communicate(timeout=120)
        self.assertEqual(p.returncode, STATUS_STOPPED, out + err)
        return [l for l in out.splitlines() if l.startswith(" Stopped by")]

    def test_table(self):
        other = self.sub("other")
        precious = self.checkpoint_in(other, "checkpoint.nc", 10, "--re", "100")
        # The names beside it taken already (a user's file, a link, the
        # checkpoint of an earlier stop), each left as it was: the stop once
        # replaced whatever was at checkpoint-stopped.nc.
        first = "checkpoint-stopped.nc"
        for what, extra, taken, beside in (
                ("another run's settings", (), (), first),
                ("not a checkpoint", (), (), first),
                ("a file at the name beside", (), (first,), "checkpoint-stopped-2.nc"),
                ("two names beside taken", (), (first, "checkpoint-stopped-2.nc"),
                 "checkpoint-stopped-3.nc"),
                ("the same settings", ("--re", "100"), (first,), None)):
            with self.subTest(what=what):
                d = self.sub(what.replace(" ", "-").replace("'", ""))
                ck = os.path.join(d, "checkpoint.nc")
                if what == "not a checkpoint":
                    with open(ck, "w") as f:
                        f.write("notes\n")
                else:
                    shutil.copy(precious, ck)
                for k, name in enumerate(taken):
                    if k == 0:
                        with open(os.path.join(d, name), "w") as f:
                            f.write("a user's notes\n")
                    else:
                        os.symlink("absent", os.path.join(d, name))
                kept = {name: os.readlink(os.path.join(d, name)) if k else
                        digest(os.path.join(d, name)) for k, name in enumerate(taken)}
                before = digest(ck)
                lines = self.stop(d, *self.LONG, *extra)
                self.assertEqual(len(lines), 1, lines)
                step = int(lines[0].split("after step ")[1].split(":")[0])
                self.assertEqual(kept, {name: os.readlink(os.path.join(d, name)) if k else
                                        digest(os.path.join(d, name))
                                        for k, name in enumerate(taken)})
                if beside:
                    self.assertEqual(
                        lines[0], f" Stopped by SIGTERM after step {step}: checkpoint written to "
                        f"{beside} (checkpoint.nc holds another run's checkpoint)")
                    self.assertEqual(digest(ck), before)
                    self.assertEqual(stored_step(os.path.join(d, beside)), step)
                    self.assertEqual(sorted(os.listdir(d)),
                                     sorted(["checkpoint.nc", beside, *taken]))
                else:
                    self.assertEqual(lines[0], f" Stopped by SIGTERM after step {step}: "
                                     "checkpoint written to checkpoint.nc")
                    self.assertEqual(stored_step(ck), step)
                    self.assertEqual(sorted(os.listdir(d)),
                                     sorted(["checkpoint.nc", *taken]))


@unittest.skipUnless(SYS_FAIL, "VORTANE_SYS_FAIL_LIB not set")
class PublishPathFaults(Case):
    """(call made to fail from its n-th call on, errno, kept checkpoints): the
    checkpoint of step 10 is written, those of steps 20 and 30 fail; each
    failure one line on standard error, the run ends with 74, the checkpoint
    of step 10 (and the row kept before it) as it was, no temporary left."""

    CASES = [
        ("fsync", 2, 5, 1, "fsync ck/.c.nc.", "Input/output error"),
        ("fsync", 2, 5, 3, "fsync ck/.c.nc.", "Input/output error"),
        ("rename", 2, 28, 1, "rename ck/.c.nc.", "No space left on device"),
        ("rename", 2, 28, 3, "rename ck/.c.nc.", "No space left on device"),
        ("link", 1, 1, 3, "link ck/c.nc to ck/.c.nc.", "Operation not permitted"),
        ("dirsync", 2, 5, 1, "fsync directory ck", "Input/output error"),
        ("dirsync", 2, 5, 3, "fsync directory ck", "Input/output error"),
    ]

    def test_table(self):
        for call, start, err, keep, step_text, err_text in self.CASES:
            with self.subTest(call=call, keep=keep):
                d = self.sub(f"{call}-{keep}")
                os.mkdir(os.path.join(d, "ck"))
                r = run(d, *SHORT, "--steps", "30", "--checkpoint-every", "10",
                        "--checkpoint", "ck/c.nc", "--checkpoint-keep", str(keep),
                        preload={"VORTANE_SYS_FAIL": f"{call}={err}",
                                 "VORTANE_SYS_FAIL_MATCH": "ck",
                                 "VORTANE_SYS_FAIL_FROM": str(start)}, lib=SYS_FAIL)
                self.assert_status(r, STATUS_IOERR)
                lines = ours(r)
                self.assertEqual(len(lines), 2, r.stderr)
                for line, step in zip(lines, (20, 30)):
                    self.assertTrue(line.startswith(
                        f"vortane: the checkpoint of step {step} could not be written: "
                        f"{step_text}"), line)
                    self.assertTrue(line.endswith(err_text), line)
                ckd = os.path.join(d, "ck")
                self.assertEqual([f for f in os.listdir(ckd) if f.startswith(".")], [])
                got = {f: stored_step(os.path.join(ckd, f)) for f in os.listdir(ckd)}
                if call == "dirsync":
                    # The rename is done when the directory's flush fails:
                    # the new file in place, complete, the row shifted.
                    want = {"c.nc": 30}
                    if keep == 3:
                        want.update({"c.nc.1": 20, "c.nc.2": 10})
                else:
                    want = {"c.nc": 10}
                self.assertEqual(got, want)
                # The snapshots, in the run directory, are not touched by the seam.
                self.assertTrue(os.path.exists(os.path.join(d, "project000.nc")))


@unittest.skipUnless(SYS_FAIL, "VORTANE_SYS_FAIL_LIB not set")
class KilledDuringTheRotation(Case):
    """A run of --checkpoint-keep 3, checkpoints at steps 10, 20, 30, killed
    (SIGKILL, by the seam, in place of the call) at each call that puts the
    checkpoint of step 30 in place, the row then holding 20 and 10: at every
    point each name of the row holds a whole checkpoint, none is missing,
    newest first (an older one perhaps under two names). The restart from
    the newest removes what the kill left beside it (the new checkpoint's
    temporary, a second link) and ends with the row of the whole run."""

    # (call, its n-th matching call in the run, the seam's match, the row
    # after the kill). Step 10's checkpoint renames once; step 20's links
    # and renames the row's one older name, then renames; step 30's does
    # both older names.
    CASES = [
        ("fsync", 3, ".c.nc.", {"c.nc": 20, "c.nc.1": 10}),
        ("link", 2, ".c.nc.", {"c.nc": 20, "c.nc.1": 10}),
        ("rename", 4, ".c.nc.", {"c.nc": 20, "c.nc.1": 10}),
        ("link", 3, ".c.nc.", {"c.nc": 20, "c.nc.1": 10, "c.nc.2": 10}),
        ("rename", 5, ".c.nc.", {"c.nc": 20, "c.nc.1": 10, "c.nc.2": 10}),
        ("rename", 6, ".c.nc.", {"c.nc": 20, "c.nc.1": 20, "c.nc.2": 10}),
        ("dirsync", 3, "/ck", {"c.nc": 30, "c.nc.1": 20, "c.nc.2": 10}),
    ]
    ARGS = ("--checkpoint-every", "10", "--checkpoint", "ck/c.nc", "--checkpoint-keep", "3")

    def test_table(self):
        for call, nth, match, row in self.CASES:
            with self.subTest(call=call, nth=nth):
                d = self.sub(f"kill-{call}-{nth}")
                ckd = os.path.join(d, "ck")
                os.mkdir(ckd)
                r = run(d, *SHORT, "--steps", "40", *self.ARGS,
                        preload={"VORTANE_SYS_FAIL": f"{call}=kill",
                                 "VORTANE_SYS_FAIL_MATCH": match,
                                 "VORTANE_SYS_FAIL_FROM": str(nth)}, lib=SYS_FAIL)
                self.assertNotEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertNotIn(" Timestep #    40", r.stdout)
                names = os.listdir(ckd)
                got = {f: stored_step(os.path.join(ckd, f)) for f in names
                       if not f.startswith(".")}
                self.assertEqual(got, row)
                left = [f for f in names if f.startswith(".c.nc.") and ".vortane.lock" not in f]
                if call != "dirsync":
                    self.assertTrue(left, names)  # at least the temporary of step 30
                again = run(d, *SHORT, "--steps", "40", *self.ARGS, "--restart", "ck/c.nc")
                self.assert_status(again, 0)
                names = os.listdir(ckd)
                self.assertEqual([f for f in names if f.startswith(".")], [])
                self.assertEqual({f: stored_step(os.path.join(ckd, f)) for f in names},
                                 {"c.nc": 40, "c.nc.1": 30, "c.nc.2": 20})


class LeftoversBesideTheCheckpoint(Case):
    def test_only_the_checkpoints_own_temporaries_go(self):
        # What a killed run leaves beside ck/c.nc, this build's names and an
        # older build's (.tmp.old), goes at the next start; anything else,
        # a link of the same shape included, stays as it was.
        d = self.sub("left")
        ckd = os.path.join(d, "ck")
        os.mkdir(ckd)
        ck = self.checkpoint_in(d, "ck/c.nc", 10)
        stem = ".c.nc.4242.0123456789abcdef.tmp"
        ours = [stem, stem + ".old", stem + ".link", stem + ".locktest.1"]
        others = [".c.nc.notes", ".c.nc.4242.0123456789ABCDEF.tmp", ".c.nc.x.0123456789abcdef.tmp",
                  ".d.nc.4242.0123456789abcdef.tmp", stem + ".older", "c.nc.4242.0123456789abcdef.tmp"]
        for f in ours[:1] + others:
            with open(os.path.join(ckd, f), "w") as out:
                out.write("not a checkpoint\n")
        for f in ours[1:]:
            shutil.copy(ck, os.path.join(ckd, f))
        target = os.path.join(d, "target")
        with open(target, "w") as out:
            out.write("a file of the user\n")
        linked = ".c.nc.4243.0123456789abcdef.tmp"
        os.symlink(target, os.path.join(ckd, linked))
        before = {f: digest(os.path.join(ckd, f)) for f in others}
        r = run(d, *SHORT, "--steps", "20", "--checkpoint-every", "10", "--checkpoint", "ck/c.nc",
                "--restart", "ck/c.nc")
        self.assert_status(r, 0)
        self.assertEqual(sorted(os.listdir(ckd)), sorted(["c.nc", linked, *others]))
        self.assertEqual({f: digest(os.path.join(ckd, f)) for f in others}, before)
        self.assertTrue(os.path.islink(os.path.join(ckd, linked)))
        with open(target) as f:
            self.assertEqual(f.read(), "a file of the user\n")
        self.assertEqual(stored_step(os.path.join(ckd, "c.nc")), 20)
        # The file a run restarts from stays, even under such a name.
        start = os.path.join(ckd, ".c.nc.4244.0123456789abcdef.tmp")
        shutil.copy(os.path.join(ckd, "c.nc"), start)
        r = run(d, *SHORT, "--steps", "30", "--checkpoint-every", "10", "--checkpoint", "ck/c.nc",
                "--restart", os.path.relpath(start, d))
        self.assert_status(r, 0)
        self.assertEqual(stored_step(start), 20)
        self.assertEqual(stored_step(os.path.join(ckd, "c.nc")), 30)


class RingAtAWholeOuterEdge(Case):
    def test_the_flow_stays_real(self):
        # --kf 5 --band 2: the outer edge of the ring is the whole wavenumber
        # 7, where the forcing's mode loop must take each conjugate pair once.
        d = self.sub("ring")
        r = run(d, *SHORT, "--steps", "100", "--forcing", "ring", "--kf", "5", "--band", "2",
                "--diagnostics", "d.csv", "--diagnostics-every", "10")
        self.assert_status(r, 0)
        with open(os.path.join(d, "d.csv"), newline="") as f:
            rows = list(csv.DictReader(f))
        self.assertEqual(len(rows), 11)
        ratios = [float(row["imag_ratio [1]"]) for row in rows]
        self.assertLess(max(ratios), 1e-5, ratios)
        # The forcing did act: it injected energy at every sample.
        self.assertTrue(all(float(row["inj [L^2/T^3]"]) > 0 for row in rows[1:]), rows)


if __name__ == "__main__":
    unittest.main()
