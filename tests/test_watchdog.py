"""The watchdog (--watchdog S): a process whose time loop has made no
progress for S seconds says so in one line and ends with status 69, and the
launcher ends the job; a job suspended as a whole and resumed goes on; the
option's arguments."""

import os
import re
import signal
import subprocess
import sys
import time
import unittest

from vortane_testing import (RunCase, environment, launcher, read_until, run, run_on,
                             snapshot_name)

JOB = ("--n", "128", "--checkpoint-every", "100", "--plot-freq", "100")
LINE = re.compile(r"^vortane: no progress for 3 s after step (\d+) on process ([01]) of 2 "
                  r"\(a process or the network is lost\); stopping$", re.M)


def ranks(p):
    """The pids of the processes mpiexec p started on this machine."""
    kids = []
    try:
        for tid in os.listdir(f"/proc/{p.pid}/task"):
            with open(f"/proc/{p.pid}/task/{tid}/children") as f:
                kids += [int(k) for k in f.read().split()]
    except FileNotFoundError:  # mpiexec has ended
        pass
    return kids


def start(args, cwd):
    return subprocess.Popen(launcher(args), cwd=cwd, env=environment(), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


def end(p):
    for k in ranks(p):
        try:
            os.kill(k, signal.SIGKILL)
        except ProcessLookupError:
            pass
    p.kill()


def wait_for(p, text, timeout=120):
    """Reads p's output up to the line holding text; the lines read. A job
    that has not printed it within timeout seconds is ended."""
    return read_until(p, text, timeout, lambda: end(p))


def checkpoint_step(path):
    out = subprocess.run(["ncdump", "-h", path], capture_output=True, text=True, check=True).stdout
    m = re.search(r"^\s*:step = (\d+) ;$", out, re.M)
    assert m, out
    return int(m.group(1))


def same_bytes(a, b):
    with open(a, "rb") as f, open(b, "rb") as g:
        return f.read() == g.read()


class Watchdog(RunCase):
    prefix = "vortane-watchdog-"

    def finish(self, p, timeout):
        try:
            return p.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            end(p)
            out, err = p.communicate()
            self.fail(f"the job did not end within {timeout} s:\n{out}\n{err}")

    def test_a_lost_process_ends_the_job(self):
        # One process stopped for good: the other waits in its exchange, its
        # watchdog ends it, and the launcher the job.
        d = self.subdir("lost")
        p = start((*JOB, "--steps", "1000000", "--watchdog", "3"), d)
        seen = wait_for(p, "Timestep #   300")
        self.assertIn("Timestep #   300", seen)
        kids = ranks(p)
        self.assertEqual(len(kids), 2)
        os.kill(kids[1], signal.SIGSTOP)
        stopped = time.monotonic()
        out, err = self.finish(p, 60)
        took = time.monotonic() - stopped
        print(f"the job ended {took:.1f} s after the stop, status {p.returncode}",
              file=sys.stderr)
        self.assertEqual(p.returncode, 69, out + err)
        self.assertEqual(len(LINE.findall(err)), 1, err)
        self.assertGreaterEqual(took, 3)
        self.assertLess(took, 3 + 20)
        # The last checkpoint is whole: continued, it ends where a run never
        # stopped does.
        k = checkpoint_step(os.path.join(d, "checkpoint.nc"))
        self.assertGreaterEqual(k, 200)
        self.assertGreaterEqual(int(LINE.search(err).group(1)), k)
        whole = self.subdir("whole")
        steps = ("--steps", str(k + 100))
        self.assert_ran(run_on(2, (*JOB, *steps, "--restart", "checkpoint.nc"), d))
        self.assert_ran(run_on(2, (*JOB, *steps), whole))
        for r in (0, 1):
            self.assertTrue(same_bytes(os.path.join(d, snapshot_name(r)),
                                       os.path.join(whole, snapshot_name(r))))

    def test_a_suspended_job_goes_on(self):
        # Every process stopped for longer than the bound, then continued (a
        # scheduler's suspend and resume): the run ends as one never stopped.
        args = (*JOB, "--steps", "1500", "--watchdog", "2")
        d, whole = self.subdir("suspended"), self.subdir("whole")
        p = start(args, d)
        seen = wait_for(p, "Timestep #   300")
        self.assertIn("Timestep #   300", seen)
        kids = ranks(p)
        for k in kids:
            os.kill(k, signal.SIGSTOP)
        time.sleep(5)
        for k in kids:
            os.kill(k, signal.SIGCONT)
        out, err = self.finish(p, 120)
        self.assertEqual(p.returncode, 0, seen + out + err)
        self.assertNotIn("no progress", err)
        self.assert_ran(run_on(2, args, whole))
        for r in (0, 1):
            self.assertTrue(same_bytes(os.path.join(d, snapshot_name(r)),
                                       os.path.join(whole, snapshot_name(r))))

    def test_arguments(self):
        d = self.subdir("args")
        for arg in ("-1", "x", "1.5", "604801", ""):
            with self.subTest(arg=arg):
                r = run_on(2, ("--steps", "1", "--watchdog", arg), d)
                self.assertEqual(r.returncode, 64, r.stdout + r.stderr)
                lines = [l for l in r.stderr.splitlines() if l.startswith("vortane: ")]
                self.assertEqual(len(lines), 1, r.stderr)
                self.assertIn("--watchdog", lines[0])
        for args in (("--watchdog", "0"), ("--watchdog=604800",), ()):
            with self.subTest(args=args):
                self.assert_ran(run_on(2, ("--n", "64", "--steps", "2", *args), d))
        # The option changes nothing a run writes: its snapshots are those of
        # a run without it.
        a, b = self.subdir("a"), self.subdir("b")
        self.assert_ran(run_on(2, ("--n", "64", "--steps", "20", "--watchdog", "0"), a))
        self.assert_ran(run_on(2, ("--n", "64", "--steps", "20"), b))
        for r in (0, 1):
            self.assertTrue(same_bytes(os.path.join(a, snapshot_name(r)),
                                       os.path.join(b, snapshot_name(r))))


if __name__ == "__main__":
    unittest.main()
