"""A run across two hosts made on this machine: two network namespaces, each
with its own address on a private subnet, joined by a bridge in a third
namespace (the switch). mpiexec runs on host a; OpenMPI starts its daemon on
host b through a launcher agent that enters b's namespace (no ssh), and the
processes talk over TCP on that one link, as on two nodes. Nothing leaves
the namespaces: the bridge has no address and no port outside them.

- The run on two hosts writes the bits of the same run on one host.
- With the link cut mid-run (silently at the switch, or by taking host b's
  interface down) the job ends well within a minute, once the launcher's
  keepalive finds host b's daemon lost, and the last checkpoint continues
  on one host to the bits of a run never cut.

Needs root and working `ip netns`; otherwise the whole program is skipped
(status 77, with the reason).
"""

import atexit
import os
import secrets
import shutil
import signal
import subprocess
import sys
import time
import unittest

import numpy as np

from vortane_testing import (EXE, MPIEXEC, RunCase, environment, launcher, netCDF4, read_until, run,
                             snapshot_name)

SKIPPED = 77
SUBNET = "10.213.0"  # inside the namespaces only
HOSTS = (f"{SUBNET}.1", f"{SUBNET}.2")
# The launcher's keepalive on its own links, so that a lost daemon is found
# within keepalive_time + keepalive_intvl · keepalive_probes = 8 s of the
# link's last traffic, instead of OpenMPI's 300 + 20 · 9 s.
KEEPALIVE = ("--mca", "oob_tcp_keepalive_time", "5", "--mca", "oob_tcp_keepalive_intvl", "1",
             "--mca", "oob_tcp_keepalive_probes", "3")
# How long a cut job may take to end.
BOUND = 60
# The job: a small grid, so that 300 steps take a second or two over the link.
JOB = ("--n", "128", "--checkpoint-every", "100", "--plot-freq", "100")


def ip(*args, check=True):
    return subprocess.run(["ip", *args], capture_output=True, text=True, check=check)


def why_not():
    """Why the machine cannot make hosts of namespaces, or None."""
    if os.geteuid() != 0:
        return "not root: network namespaces need root"
    if shutil.which("ip") is None:
        return "ip (iproute2) is not installed"
    probe = f"vortane-probe-{os.getpid()}-{secrets.token_hex(3)}"
    made = ip("netns", "add", probe, check=False)
    if made.returncode != 0:
        return f"ip netns add failed: {made.stderr.strip()}"
    ip("netns", "del", probe, check=False)
    return None


class Hosts:
    """Hosts a and b and the switch between them, named uniquely for this
    run. Every process in a or b and the namespaces themselves go on
    close(), whatever happened before."""

    def __init__(self, workdir):
        tag = f"vortane-{os.getpid()}-{secrets.token_hex(3)}"
        self.ns = {h: f"{tag}-{h}" for h in ("a", "b", "s")}
        self.made = []
        # Also at the interpreter's exit: an interrupt (^C) skips the tests'
        # clean-ups.
        atexit.register(self.close)
        try:
            for n in self.ns.values():
                ip("netns", "add", n)
                self.made.append(n)
            s = self.ns["s"]
            ip("-n", s, "link", "add", "br0", "type", "bridge")
            ip("-n", s, "link", "set", "br0", "up")
            for h, addr in zip(("a", "b"), HOSTS):
                n = self.ns[h]
                ip("link", "add", "vt0", "netns", n, "type", "veth", "peer", "name", f"p{h}",
                   "netns", s)
                ip("-n", s, "link", "set", f"p{h}", "master", "br0")
                ip("-n", s, "link", "set", f"p{h}", "up")
                ip("-n", n, "link", "set", "lo", "up")
                ip("-n", n, "addr", "add", f"{addr}/24", "dev", "vt0")
                ip("-n", n, "link", "set", "vt0", "up")
        except BaseException:
            self.close()
            raise
        # The launcher's agent: "agent HOST COMMAND..." runs COMMAND in
        # HOST's namespace, as ssh would run it on the node.
        self.agent = os.path.join(workdir, f"agent-{tag}")
        with open(self.agent, "w") as f:
            f.write("#!/bin/sh\n"
                    f'case "$1" in\n'
                    f'  {HOSTS[0]}) ns={self.ns["a"]} ;;\n'
                    f'  {HOSTS[1]}) ns={self.ns["b"]} ;;\n'
                    '  *) echo "agent: no host $1" >&2; exit 1 ;;\n'
                    "esac\n"
                    "shift\n"
                    'exec ip netns exec "$ns" /bin/sh -c "$*"\n')
        os.chmod(self.agent, 0o755)

    def launch(self, args, cwd, mpi_args=()):
        """mpiexec on host a, one process of vortane on each host."""
        cmd = ["ip", "netns", "exec", self.ns["a"], MPIEXEC, "--host",
               f"{HOSTS[0]}:1,{HOSTS[1]}:1", "-n", "2", "--bind-to", "none",
               "--mca", "plm_rsh_agent", self.agent, "--mca", "btl", "tcp,self",
               "--mca", "btl_tcp_if_include", "vt0", "--mca", "oob_tcp_if_include", "vt0",
               *mpi_args, EXE, *args]
        return subprocess.Popen(cmd, cwd=cwd, env=environment(), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)

    def pids(self, host):
        out = ip("netns", "pids", self.ns[host], check=False).stdout
        return [int(p) for p in out.split()]

    def cut(self, how):
        if how == "switch":  # frames from b reach no port: b sees no change
            ip("-n", self.ns["s"], "link", "set", "pb", "nomaster")
        else:  # b's interface down
            ip("-n", self.ns["b"], "link", "set", "vt0", "down")

    def close(self):
        for h in ("a", "b"):
            if self.ns[h] in self.made:
                for p in self.pids(h):
                    try:
                        os.kill(p, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
        for n in reversed(self.made):
            ip("netns", "del", n, check=False)
        self.made = []


def one_host(args, cwd):
    """The same job on this machine's own two processes, over TCP as well."""
    return run(launcher(args, mpi_args=("--mca", "btl", "tcp,self")), cwd, timeout=120)


def same_bytes(a, b):
    with open(a, "rb") as f, open(b, "rb") as g:
        return f.read() == g.read()


def without_time(stdout):
    return [l for l in stdout.splitlines() if "Elapsed Time" not in l]


def checkpoint_step(path):
    out = subprocess.run(["ncdump", "-h", path], capture_output=True, text=True, check=True)
    for line in out.stdout.splitlines():
        if line.strip().startswith(":step ="):
            return int(line.split("=")[1].strip(" ;"))
    raise AssertionError(f"no step in {path}:\n{out.stdout}")


class TwoHosts(RunCase):
    prefix = "vortane-two-hosts-"

    def setUp(self):
        super().setUp()
        self.hosts = None
        self.addCleanup(lambda: self.hosts and self.hosts.close())

    def fresh_hosts(self):
        if self.hosts is not None:
            self.hosts.close()
        self.hosts = Hosts(self.dir)
        return self.hosts

    def finish(self, p, timeout):
        try:
            out, err = p.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.hosts.close()
            out, err = p.communicate()
            self.fail(f"the job did not end within {timeout} s:\n{out}\n{err}")
        return out, err

    def test_same_bits_as_one_host(self):
        args = (*JOB, "--steps", "300", "--diagnostics", "d.csv", "--output", "series.nc")
        one, two = self.subdir("one"), self.subdir("two")
        ran = one_host(args, one)
        self.assert_ran(ran)
        p = self.fresh_hosts().launch(args, two)
        out, err = self.finish(p, 120)
        self.assertEqual(p.returncode, 0, out + err)
        self.assertEqual(without_time(out), without_time(ran.stdout))
        for name in (snapshot_name(0), snapshot_name(1), "checkpoint.nc", "d.csv"):
            with self.subTest(name=name):
                self.assertTrue(same_bytes(os.path.join(one, name), os.path.join(two, name)))
        # The series, written by both hosts into one file, differs only in
        # the time its history line was written.
        a, b = (netCDF4.Dataset(os.path.join(d, "series.nc")) for d in (one, two))
        with a, b:
            attrs = [{k: x.getncattr(k) for k in x.ncattrs() if k != "history"} for x in (a, b)]
            self.assertEqual(attrs[0], attrs[1])
            self.assertEqual(list(a.variables), list(b.variables))
            for name, v in a.variables.items():
                with self.subTest(variable=name):
                    x, y = v[:], b.variables[name][:]
                    self.assertEqual(x.dtype, y.dtype)
                    self.assertTrue(np.array_equal(np.asarray(x).view(np.uint8),
                                                   np.asarray(y).view(np.uint8)))

    def test_cut_link_ends_the_job(self):
        for how in ("switch", "interface"):
            with self.subTest(cut=how):
                d = self.subdir(how)
                p = self.fresh_hosts().launch((*JOB, "--steps", "1000000"), d, KEEPALIVE)
                # The checkpoint of step 200 is written once the progress line
                # of step 300 is out.
                seen = read_until(p, "Timestep #   300", 120, self.hosts.close)
                self.assertIn("Timestep #   300", seen)
                self.hosts.cut(how)
                cut = time.monotonic()
                out, err = self.finish(p, BOUND + 30)
                took = time.monotonic() - cut
                print(f"{how}: the job ended {took:.1f} s after the cut, status {p.returncode}",
                      file=sys.stderr)
                self.assertLess(took, BOUND)
                self.assertNotEqual(p.returncode, 0)
                self.assertIn("lost communication with a remote daemon", err)
                # No process of the job is left on either host.
                time.sleep(1)
                self.assertEqual(self.hosts.pids("a") + self.hosts.pids("b"), [])
                # The last checkpoint is whole: continued on one host, it ends
                # where a run never cut does.
                ck = os.path.join(d, "checkpoint.nc")
                k = checkpoint_step(ck)
                self.assertGreaterEqual(k, 200)
                self.assertEqual(k % 100, 0)
                cont, whole = self.subdir(how + "-continued"), self.subdir(how + "-whole")
                shutil.copy(ck, os.path.join(cont, "from.nc"))
                steps = ("--steps", str(k + 100))
                self.assert_ran(one_host((*JOB, *steps, "--restart", "from.nc"), cont))
                self.assert_ran(one_host((*JOB, *steps), whole))
                for r in (0, 1):
                    self.assertTrue(same_bytes(os.path.join(cont, snapshot_name(r)),
                                               os.path.join(whole, snapshot_name(r))))


if __name__ == "__main__":
    reason = why_not()
    if reason is not None:
        print(f"test_two_hosts: skipped: {reason}")
        sys.exit(SKIPPED)
    # A TERM (ctest's timeout, a user) ends the test as an interrupt does,
    # at once; the hosts' clean-up at exit takes the namespaces and every
    # process in them away.
    def interrupted(*_):
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, interrupted)
    unittest.main()
