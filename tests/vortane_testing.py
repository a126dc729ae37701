"""What the end-to-end tests share: the executable, the one way they launch
it under mpiexec, and the one reader of the per-process snapshots.

Environment: VORTANE_EXE, MPIEXEC, VORTANE_NC_FAIL_LIB (the netCDF failure
seam, preloaded into the processes when a test asks for it).
"""

import csv
import os
import shutil
import subprocess
import tempfile
import threading
import unittest
import warnings

import numpy as np

with warnings.catch_warnings():
    # Debian's netCDF4 and numpy builds disagree on a struct size; harmless,
    # and not this program's concern.
    warnings.filterwarnings("ignore", "numpy.ndarray size changed")
    import netCDF4

EXE = os.environ["VORTANE_EXE"]
MPIEXEC = os.environ.get("MPIEXEC") or "mpiexec"
SHIM = os.environ.get("VORTANE_NC_FAIL_LIB")
IS_ROOT = os.geteuid() == 0

# The settings of the failure seam, never inherited by a run that does not
# ask for them.
SEAM = ("VORTANE_NC_FAIL", "VORTANE_NC_FAIL_RANK", "VORTANE_NC_FAIL_FROM",
        "VORTANE_NC_SLOW", "VORTANE_NC_SLOW_RANK", "VORTANE_NC_SLOW_MARK", "LD_PRELOAD")


def environment(drop=(), as_nobody=False, extra=None):
    """The environment of a run: the seam's settings and `drop` removed,
    OpenMPI allowed to start as root (unless the run is made as nobody),
    then `extra`."""
    env = dict(os.environ)
    for k in (*SEAM, *drop):
        env.pop(k, None)
    if IS_ROOT and not as_nobody:
        env.update(OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1")
    env.update(extra or {})
    return env


def launcher(*apps, nproc=2, preload=None, lib=None, mpi_args=()):
    """The mpiexec command of one or more applications (argument lists of
    vortane): one on nproc processes, several (MPMD) on one process each.
    With preload (a dict, possibly empty), lib (the failure seam by default)
    is preloaded into the processes, not the launcher, with those settings."""
    cmd = [MPIEXEC, "--oversubscribe", "--bind-to", "none", *mpi_args]
    if preload is not None:
        cmd += ["-x", f"LD_PRELOAD={lib or SHIM}"]
        for k, v in preload.items():
            cmd += ["-x", f"{k}={v}"]
    for i, args in enumerate(apps):
        if i:
            cmd.append(":")
        cmd += ["-n", str(1 if len(apps) > 1 else nproc), EXE, *args]
    return cmd


def run(cmd, cwd, env=None, timeout=600, prefix=()):
    """Runs cmd (a launcher() command) in cwd under an outer timeout, its
    output captured as text; prefix goes between the timeout and cmd."""
    return subprocess.run(["timeout", "-k", "10", str(timeout), *prefix, *cmd], cwd=cwd,
                          env=environment() if env is None else env, capture_output=True,
                          text=True, timeout=timeout + 30)


def run_on(nproc, args, cwd, timeout=300):
    """One run of vortane with args on nproc processes in cwd."""
    return run(launcher(args, nproc=nproc), cwd, timeout=timeout)


def csv_rows(path):
    """The rows of a diagnostics or shells file, by column name."""
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def injection_rates(series):
    """From the rows of a diagnostics file with the budget columns: the
    injected energy rate the energy budget measures, (E_end − E_0 + the
    trapezoidal integral of the losses)/(t_end − t_0), and the mean of the
    forcing's own formula, inj."""
    t = [float(r["time [T]"]) for r in series]
    e = [float(r["E [L^2/T^2]"]) for r in series]
    loss = [sum(float(r[k]) for k in ("eps [L^2/T^3]", "eps_drag [L^2/T^3]",
                                     "eps_hyper [L^2/T^3]")) for r in series]
    lost = sum(0.5 * (a + b) * (y - x) for a, b, x, y in zip(loss, loss[1:], t, t[1:]))
    measured = (e[-1] - e[0] + lost) / (t[-1] - t[0])
    prescribed = sum(float(r["inj [L^2/T^3]"]) for r in series) / len(series)
    return measured, prescribed


def checksums(path):
    """Each variable's checksum attribute in a checkpoint."""
    with netCDF4.Dataset(path) as nc:
        return {k: v.getncattr("checksum") for k, v in nc.variables.items() if k != "settings"}


class RunCase(unittest.TestCase):
    """A test whose runs each go into a directory of their own under one
    temporary directory, removed afterwards."""

    prefix = "vortane-"

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix=self.prefix)
        self.addCleanup(shutil.rmtree, self.dir, True)

    def subdir(self, name):
        d = os.path.join(self.dir, name)
        os.mkdir(d)
        return d

    def assert_ran(self, result):
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


def snapshot_name(rank):
    return f"project{rank:03d}.nc"


def slab(path):
    """One process's snapshot: data(t, x, y) at t = 0, as float32 [x, y]
    (y of this process's rows)."""
    with netCDF4.Dataset(path) as nc:
        var = nc.variables["data"]
        var.set_auto_mask(False)
        return np.array(var[0], dtype=np.float32)


def field(d, nproc):
    """The whole vorticity of the snapshots of nproc processes in d, the
    slabs in rank order, as float32 [x, y]: .T for w[y, x]."""
    return np.concatenate([slab(os.path.join(d, snapshot_name(r))) for r in range(nproc)],
                          axis=1)


def read_until(p, text, timeout, end):
    """The output of the process p up to the line holding text; when it has
    not printed it within timeout seconds, end() is called (which ends p)."""
    timer = threading.Timer(timeout, end)
    timer.start()
    try:
        seen = []
        for line in p.stdout:
            seen.append(line)
            if text in line:
                break
        return "".join(seen)
    finally:
        timer.cancel()
