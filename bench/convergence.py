#!/usr/bin/env python3
"""The convergence of every time scheme in single and double precision
against an independent float64 reference (tests/reference_flow.py: the
vorticity form, RK4 on the integrating factor, numpy's FFTs): a smooth
dealiased 32² flow at Re = 100 from a band-limited field of energy 0.05 to
t = 1, at steps 0.1 … 0.003125. Prints the table of relative L2 errors of the
velocity and the orders between successive halvings, and draws them into a
PNG.

    bench/convergence.py [--exe build/vortane] [--png docs/img/convergence.png]

Runs each case on 2 processes (MPIEXEC, default mpiexec) in a temporary
directory; about a minute.
"""

import argparse
import math
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
import reference_flow as rf  # noqa: E402

SCHEMES = ["ab2-split", "cnab2", "rk3", "etdrk4"]
DTS = [0.1 / 2 ** k for k in range(6)]
N, RE, ENERGY, T = 32, 100.0, 0.05, 1.0


def vortane(exe, d, scheme, precision, dt, init):
    steps = int(round(T / dt))
    env = dict(os.environ, OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1")
    cmd = [os.environ.get("MPIEXEC", "mpiexec"), "--oversubscribe", "-n", "2", exe,
           "--n", str(N), "--re", str(RE), "--dealias", "2/3", "--init", init,
           "--scheme", scheme, "--precision", precision, "--dt", repr(dt), "--steps", str(steps),
           "--plot-freq", str(steps), "--checkpoint", "c.nc", "--checkpoint-every", str(steps)]
    r = subprocess.run(cmd, cwd=d, env=env, capture_output=True, text=True)
    if r.returncode != 0:
        return math.nan
    return rf.read_velocity(os.path.join(d, "c.nc"))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--exe", default=os.path.normpath(os.path.join(HERE, "..", "build", "vortane")))
    p.add_argument("--png", default=os.path.normpath(os.path.join(HERE, "..", "docs", "img",
                                                                  "convergence.png")))
    a = p.parse_args()
    with tempfile.TemporaryDirectory() as top:
        init = os.path.join(top, "init.nc")
        u, v = rf.smooth_field(N, ENERGY)
        rf.write_init(init, u, v)
        ref = rf.reference(u, v, RE, T, 0.0005)
        check = rf.reference(u, v, RE, T, 0.001)
        print(f"reference: RK4 at dt 0.0005 against 0.001: {rf.relative_error(check, ref):.1e}")
        errors = {}
        for scheme in SCHEMES:
            for precision in ("single", "double"):
                row = []
                for dt in DTS:
                    d = os.path.join(top, f"{scheme}-{precision}-{dt}")
                    os.mkdir(d)
                    got = vortane(os.path.abspath(a.exe), d, scheme, precision, dt, init)
                    row.append(math.nan if isinstance(got, float) else rf.relative_error(got, ref))
                errors[scheme, precision] = row
    print("| scheme | precision | " + " | ".join(f"dt {dt:g}" for dt in DTS) + " | orders |")
    print("|---|---|" + "---|" * (len(DTS) + 1))
    for (scheme, precision), row in errors.items():
        orders = [math.log2(x / y) if x > 0 and y > 0 else math.nan for x, y in zip(row, row[1:])]
        print(f"| `{scheme}` | {precision} | " + " | ".join(f"{e:.2e}" for e in row) + " | " +
              " ".join(f"{o:.2f}" for o in orders) + " |")
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, ax = plt.subplots(figsize=(6.4, 4.8), dpi=100)
    colours = dict(zip(SCHEMES, ["tab:blue", "tab:orange", "tab:green", "tab:red"]))
    for (scheme, precision), row in errors.items():
        ax.loglog(DTS, row, "o-" if precision == "double" else "s--", color=colours[scheme],
                  label=f"{scheme}, {precision}", mfc="none" if precision == "single" else None)
    for order, at in ((1, 2e-3), (2, 1e-2), (3, 6e-5), (4, 3e-6)):
        ax.loglog(DTS, [at * (dt / DTS[0]) ** order for dt in DTS], ":", color="grey", lw=0.8)
        ax.text(DTS[0] * 1.05, at, f"dt^{order}", color="grey", fontsize=8, va="center")
    ax.set_xlabel("dt")
    ax.set_ylabel("relative L2 error of the velocity at t = 1")
    ax.set_title(f"Against a float64 reference: {N}², Re {RE:g}, dealiased")
    ax.legend(fontsize=7, ncol=2)
    ax.grid(True, which="both", lw=0.3)
    fig.tight_layout()
    fig.savefig(a.png)
    print(f"wrote {a.png}")


if __name__ == "__main__":
    main()
