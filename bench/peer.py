#!/usr/bin/python3
"""A one-process peer of Vortane's time step: numpy and pyfftw's real 2-D
transforms, what a researcher writes in an afternoon, timed per scheme so
that bench/compare can set it beside Vortane's own steps.

The flow is Vortane's default DNS: the 2-D periodic Navier–Stokes equations
in velocity form on the 2π square of n × n points,
    ∂u/∂t = −P[(u·∇)u] + (1/Re)∇²u,
with P the projection onto divergence-free fields, P_ij = δ_ij − k_i k_j/|k|²
per mode (zero at k = 0). The velocity is held as its half spectrum
ûh = rfft2(u) of shape (n, n/2 + 1): rows the wavenumber l along y, columns
k ≥ 0 along x.

The nonlinear term costs five 2-D transforms per evaluation, as Vortane's
advection does (two inverse and three forward, the count `vortane_bench
--only steps` prints beside its DNS step):
    u, v = irfft2(û), irfft2(v̂)                          (2 inverse)
    N_x = −ik·rfft2(u·u) − il·rfft2(u·v)                  (3 forward:
    N_y = −ik·rfft2(u·v) − il·rfft2(v·v)                   uu, uv, vv)
with the derivative of the Nyquist wavenumbers taken as zero (real fields).
The transforms are FFTW plans made once (planner effort FFTW_MEASURE by
default), unnormalised, the 1/n⁴ of a product of two inverse transforms
folded into the derivative factors; every array is allocated before the
first step and every per-mode pass writes into one of them (`out=`), so
that a step allocates nothing.

The schemes, each with λ = −|k|²/Re per mode and the linear factors in
double precision rounded once to the working precision:
  ab2-split  u⁺ = P·d·(u + dtl·N − dts·N_prev),  dtl = 1.5·dt, dts = 0.5·dt
             (forward Euler, dt·N, on the first step), d = (1 + ½dtλ)/(1 − ½dtλ):
             5 transforms per step
  cnab2      u⁺ = P·[(1 + ½dtλ)·u + dt·(3/2·N − 1/2·N_prev)]/(1 − ½dtλ)
             (N alone on the first step): 5 transforms
  rk3        three low-storage Runge–Kutta stages (γ = 8/15, 5/12, 3/4;
             ζ = 0, −17/60, −5/12; α = 29/96, −3/40, 1/6; β = 37/160, 5/24,
             1/6), Crank–Nicolson on the linear part in each,
             u_k = P·[(1 + α_k·dtλ)·u_{k−1} + dt·(γ_k·N_k + ζ_k·N_{k−1})]/(1 − β_k·dtλ):
             15 transforms
  etdrk4     the exponential fourth-order Runge–Kutta of Cox & Matthews, each
             stage projected, the φ-functions summed as their series where
             |z| < 1: 20 transforms

Usage:
  bench/peer.py [--n 512] [--reps 300] [--precision single|double]
                [--threads 1] [--schemes ab2-split,cnab2,rk3,etdrk4]
  bench/peer.py --check [--precision double]

It prints per scheme the median ms per step over --reps steps, the schemes
taken in alternation (one step of each per repetition) after a few untimed
ones, in the format of vortane_bench's lines. --check advances small flows
whose answers are known and exits with status 1 if one is missed.
"""

import argparse
import math
import sys
import time

import numpy as np

try:
    import pyfftw
except ImportError:  # the caller (a test) tells this apart from a failure
    pyfftw = None

SCHEMES = ("ab2-split", "cnab2", "rk3", "etdrk4")
DT, RE = 0.0025, 2933.544  # Vortane's default step and Reynolds number

RK3_GAMMA = (8 / 15, 5 / 12, 3 / 4)
RK3_ZETA = (0.0, -17 / 60, -5 / 12)
RK3_ALPHA = (29 / 96, -3 / 40, 1 / 6)
RK3_BETA = (37 / 160, 5 / 24, 1 / 6)


def phi123(z):
    """φ₁, φ₂, φ₃ of the array z (float64): φ_k(z) = Σ_j z^j/(j + k)!, summed
    as the series where |z| < 1 (where the closed forms cancel), from e^z by
    φ_{k+1} = (φ_k − 1/k!)/z elsewhere."""
    small = np.abs(z) < 1
    zs = np.where(small, z, 0.0)
    zl = np.where(small, 1.0, z)
    s1 = np.zeros_like(z)
    s2 = np.zeros_like(z)
    s3 = np.zeros_like(z)
    for j in range(21, -1, -1):  # Horner, from the smallest term
        s1 = (1 + zs * s1) / (j + 1)
        s2 = (1 + zs * s2) / (j + 2)
        s3 = (1 + zs * s3) / (j + 3)
    p1 = np.expm1(zl) / zl
    p2 = (p1 - 1) / zl
    p3 = (p2 - 0.5) / zl
    return np.where(small, s1, p1), np.where(small, s2, p2), np.where(small, 0.5 * s3, p3)


class Flow:
    """One run of one scheme: the velocity's half spectrum (self.u, self.v),
    the plans, the factors and every scratch array of its steps."""

    def __init__(self, n, scheme, precision="single", threads=1, dt=DT, re=RE,
                 effort="FFTW_MEASURE"):
        if scheme not in SCHEMES:
            raise ValueError(f"no scheme '{scheme}'")
        self.n, self.scheme, self.dt, self.re = n, scheme, dt, re
        self.rt = np.float32 if precision == "single" else np.float64
        self.ct = np.complex64 if precision == "single" else np.complex128
        m = n // 2 + 1
        shape = (n, m)

        def modes():
            return pyfftw.zeros_aligned(shape, dtype=self.ct)

        def phys():
            return pyfftw.zeros_aligned((n, n), dtype=self.rt)

        # The transforms' own arrays: the inverse transforms read hu, hv
        # (which they overwrite: a 2-D complex-to-real transform cannot keep
        # its input) and write ru, rv; the forward ones read ru, ruv, rv
        # (the products) and write hu, huv, hv.
        self.hu, self.hv, self.huv = modes(), modes(), modes()
        self.ru, self.rv, self.ruv = phys(), phys(), phys()
        flags = (effort, "FFTW_DESTROY_INPUT")
        kw = dict(axes=(0, 1), flags=flags, threads=threads)
        self.inv = [pyfftw.FFTW(h, r, direction="FFTW_BACKWARD", **kw)
                    for h, r in ((self.hu, self.ru), (self.hv, self.rv))]
        self.fwd = [pyfftw.FFTW(r, h, direction="FFTW_FORWARD", **kw)
                    for r, h in ((self.ru, self.hu), (self.ruv, self.huv), (self.rv, self.hv))]

        k = np.arange(m, dtype=np.float64)
        l = np.fft.fftfreq(n, 1.0 / n)
        s = k[None, :] ** 2 + l[:, None] ** 2
        kd, ld = k.copy(), l.copy()
        kd[n // 2] = 0.0  # the derivative of the Nyquist wavenumbers
        ld[n // 2] = 0.0
        # −ik/n⁴, −il/n⁴: the derivative, the sign of the term and the
        # normalisation of the two inverse transforms in the product.
        scale = 1.0 / float(n) ** 4
        self.mik = (-1j * kd * scale).astype(self.ct)[None, :]
        self.mil = (-1j * ld * scale).astype(self.ct)[:, None]
        with np.errstate(divide="ignore", invalid="ignore"):
            p1 = np.where(s > 0, l[:, None] ** 2 / s, 0.0)
            p2 = np.where(s > 0, -(k[None, :] * l[:, None]) / s, 0.0)
            p3 = np.where(s > 0, k[None, :] ** 2 / s, 0.0)
        self.p1, self.p2, self.p3 = (x.astype(self.rt) for x in (p1, p2, p3))
        self.k2 = s  # |k|² in double, for the factors

        self.u, self.v = modes(), modes()
        self.t1, self.t2 = modes(), modes()  # the passes' scratch
        self.tt = 0
        self._factors()
        if scheme in ("ab2-split", "cnab2"):
            self.nx, self.ny, self.px, self.py = modes(), modes(), modes(), modes()
        elif scheme == "rk3":
            self.nx, self.ny, self.px, self.py = modes(), modes(), modes(), modes()
        else:
            self.n0 = (modes(), modes())
            self.n1 = (modes(), modes())
            self.n2 = (modes(), modes())
            self.sa = (modes(), modes())
            self.sb = (modes(), modes())

    def _factors(self):
        lam = -self.k2 / self.re
        h = self.dt
        r = self.rt
        if self.scheme == "ab2-split":
            self.d = ((1 + 0.5 * h * lam) / (1 - 0.5 * h * lam)).astype(r)
        elif self.scheme == "cnab2":
            self.a = (1 + 0.5 * h * lam).astype(r)
            self.e = (1 / (1 - 0.5 * h * lam)).astype(r)
        elif self.scheme == "rk3":
            self.a = [(1 + al * h * lam).astype(r) for al in RK3_ALPHA]
            self.e = [(1 / (1 - be * h * lam)).astype(r) for be in RK3_BETA]
        else:
            z = h * lam
            f1, f2, f3 = phi123(z)
            g1, _, _ = phi123(0.5 * z)
            self.E = np.exp(z).astype(r)
            self.E2 = np.exp(0.5 * z).astype(r)
            self.Q = (0.5 * h * g1).astype(r)
            self.f1 = (h * (f1 - 3 * f2 + 4 * f3)).astype(r)
            self.f2 = (2 * h * (f2 - 2 * f3)).astype(r)  # 2·f₂, the weight of N(a) + N(b)
            self.f3 = (h * (4 * f3 - f2)).astype(r)

    # ---- the terms -------------------------------------------------------

    def nonlinear(self, uh, vh, nx, ny):
        """nx, ny = −(u·∇)u of the velocity uh, vh (half spectra, read only):
        five transforms, two copies, three products and six per-mode passes."""
        np.copyto(self.hu, uh)
        np.copyto(self.hv, vh)
        self.inv[0].execute()
        self.inv[1].execute()
        ru, rv = self.ru, self.rv
        np.multiply(ru, rv, out=self.ruv)
        np.multiply(ru, ru, out=ru)
        np.multiply(rv, rv, out=rv)
        for f in self.fwd:
            f.execute()
        np.multiply(self.hu, self.mik, out=nx)
        np.multiply(self.huv, self.mil, out=self.t1)
        np.add(nx, self.t1, out=nx)
        np.multiply(self.huv, self.mik, out=ny)
        np.multiply(self.hv, self.mil, out=self.t1)
        np.add(ny, self.t1, out=ny)

    def project(self, uh, vh):
        """uh, vh ← P·(uh, vh) per mode, in place."""
        t1, t2 = self.t1, self.t2
        np.multiply(uh, self.p1, out=t1)
        np.multiply(vh, self.p2, out=t2)
        np.add(t1, t2, out=t1)
        np.multiply(uh, self.p2, out=t2)
        np.multiply(vh, self.p3, out=vh)
        np.add(vh, t2, out=vh)
        np.copyto(uh, t1)

    # ---- the schemes -----------------------------------------------------

    def step(self):
        self.tt += 1
        getattr(self, "_" + self.scheme.replace("-", "_"))()

    def _ab2_split(self):
        dt = self.rt(self.dt)
        self.nonlinear(self.u, self.v, self.nx, self.ny)
        for w, n, p in ((self.u, self.nx, self.px), (self.v, self.ny, self.py)):
            if self.tt == 1:
                np.multiply(n, dt, out=self.t1)
            else:
                np.multiply(n, self.rt(1.5 * self.dt), out=self.t1)
                np.multiply(p, self.rt(0.5 * self.dt), out=self.t2)
                np.subtract(self.t1, self.t2, out=self.t1)
            np.add(w, self.t1, out=w)
            np.multiply(w, self.d, out=w)
        self.nx, self.px = self.px, self.nx  # this step's tendency is the next one's history
        self.ny, self.py = self.py, self.ny
        self.project(self.u, self.v)

    def _cnab2(self):
        self.nonlinear(self.u, self.v, self.nx, self.ny)
        for w, n, p in ((self.u, self.nx, self.px), (self.v, self.ny, self.py)):
            if self.tt == 1:
                np.multiply(n, self.rt(self.dt), out=self.t1)
            else:
                np.multiply(n, self.rt(1.5 * self.dt), out=self.t1)
                np.multiply(p, self.rt(0.5 * self.dt), out=self.t2)
                np.subtract(self.t1, self.t2, out=self.t1)
            np.multiply(w, self.a, out=w)
            np.add(w, self.t1, out=w)
            np.multiply(w, self.e, out=w)
        self.nx, self.px = self.px, self.nx
        self.ny, self.py = self.py, self.ny
        self.project(self.u, self.v)

    def _rk3(self):
        for k in range(3):
            self.nonlinear(self.u, self.v, self.nx, self.ny)
            g, z = self.rt(RK3_GAMMA[k] * self.dt), self.rt(RK3_ZETA[k] * self.dt)
            for w, n, p in ((self.u, self.nx, self.px), (self.v, self.ny, self.py)):
                np.multiply(n, g, out=self.t1)
                if k > 0:
                    np.multiply(p, z, out=self.t2)
                    np.add(self.t1, self.t2, out=self.t1)
                np.multiply(w, self.a[k], out=w)
                np.add(w, self.t1, out=w)
                np.multiply(w, self.e[k], out=w)
            self.project(self.u, self.v)
            self.nx, self.px = self.px, self.nx
            self.ny, self.py = self.py, self.ny

    def _etdrk4(self):
        t1 = self.t1
        uv = (self.u, self.v)
        n0, n1, n2, sa, sb = self.n0, self.n1, self.n2, self.sa, self.sb

        def half(out, frm, n):  # out = E₂·frm + Q·n; out may be n, not frm
            np.multiply(n, self.Q, out=t1)
            np.multiply(frm, self.E2, out=out)
            np.add(out, t1, out=out)

        self.nonlinear(*uv, *n0)
        for j in range(2):
            half(sa[j], uv[j], n0[j])  # a = E₂·u + Q·N(u)
        self.project(*sa)
        self.nonlinear(*sa, *n1)
        for j in range(2):
            half(sb[j], uv[j], n1[j])  # b = E₂·u + Q·N(a)
        self.project(*sb)
        self.nonlinear(*sb, *n2)
        for j in range(2):
            np.multiply(n2[j], self.rt(2), out=sb[j])  # c = E₂·a + Q·(2·N(b) − N(u))
            np.subtract(sb[j], n0[j], out=sb[j])
            half(sb[j], sa[j], sb[j])
            np.add(n1[j], n2[j], out=n1[j])  # N(a) + N(b)
        self.project(*sb)
        self.nonlinear(*sb, *n2)  # N(c)
        for j in range(2):
            w = uv[j]  # u⁺ = E·u + f₁·N(u) + 2f₂·(N(a) + N(b)) + f₃·N(c)
            np.multiply(w, self.E, out=w)
            np.multiply(n0[j], self.f1, out=t1)
            np.add(w, t1, out=w)
            np.multiply(n1[j], self.f2, out=t1)
            np.add(w, t1, out=w)
            np.multiply(n2[j], self.f3, out=t1)
            np.add(w, t1, out=w)
        self.project(*uv)

    # ---- fields ----------------------------------------------------------

    def set_physical(self, u, v):
        """The velocity from its physical values u, v (n × n, y along rows)."""
        self.u[...] = np.fft.rfft2(u)
        self.v[...] = np.fft.rfft2(v)
        self.tt = 0

    def physical(self):
        return np.fft.irfft2(self.u, s=(self.n, self.n)), np.fft.irfft2(self.v, s=(self.n, self.n))

    def seed(self, seed, kmax=8, energy=0.5):
        """A divergence-free field of random modes with |k| ≤ kmax, of the
        given mean kinetic energy ½⟨u² + v²⟩."""
        rng = np.random.default_rng(seed)
        n = self.n
        x = 2 * np.pi * np.arange(n) / n
        psi = np.zeros((n, n))
        for kx in range(-kmax, kmax + 1):
            for ky in range(-kmax, kmax + 1):
                if 0 < kx * kx + ky * ky <= kmax * kmax:
                    a, ph = rng.normal(), rng.uniform(0, 2 * np.pi)
                    psi += a * np.cos(kx * x[None, :] + ky * x[:, None] + ph)
        ph = np.fft.rfft2(psi)
        k = np.arange(n // 2 + 1)
        l = np.fft.fftfreq(n, 1.0 / n)
        u = np.fft.irfft2(1j * l[:, None] * ph, s=(n, n))   # u = ∂ψ/∂y
        v = np.fft.irfft2(-1j * k[None, :] * ph, s=(n, n))  # v = −∂ψ/∂x
        c = math.sqrt(energy / (0.5 * np.mean(u * u + v * v)))
        self.set_physical(c * u, c * v)

    def energy(self):
        u, v = self.physical()
        return 0.5 * float(np.mean(u * u + v * v))


# ---- timing ----------------------------------------------------------------

def bench(args):
    flows = [Flow(args.n, s, args.precision, args.threads) for s in args.schemes]
    for f in flows:
        # Speeds of about 0.5: at Vortane's default step the advective CFL
        # number stays near 0.1, where Adams–Bashforth 2 holds.
        f.seed(1, energy=0.05)
    warm = max(3, args.reps // 20)
    times = [[] for _ in flows]
    for r in range(-warm, args.reps):
        for f, t in zip(flows, times):
            t0 = time.perf_counter()
            f.step()
            dt = time.perf_counter() - t0
            if r >= 0:
                t.append(dt)
    print(f"peer: n = {args.n}, 1 process x {args.threads} threads, {args.precision} "
          f"precision, numpy {np.__version__}, pyfftw {pyfftw.__version__}")
    for f in flows:
        if not math.isfinite(f.energy()):
            print(f"peer: {f.scheme}: the flow blew up", file=sys.stderr)
            return 1
    for f, t in zip(flows, times):
        t.sort()
        med = 0.5 * (t[(len(t) - 1) // 2] + t[len(t) // 2])
        name = f"peer {f.scheme} step"
        print(f"{name:<44} {1e3 * med:9.4f} ms   (median of {len(t)}; "
              f"10 % below {1e3 * t[len(t) // 10]:.4f})")
    return 0


# ---- checks ----------------------------------------------------------------

def grid(n):
    x = 2 * np.pi * np.arange(n) / n
    return x[None, :], x[:, None]  # x along columns, y along rows


def check(args):
    """Known answers, each printed with its figure; True when all hold."""
    ok = True
    prec = args.precision
    tol = 1e-12 if prec == "double" else 2e-5

    def verdict(good, text):
        nonlocal ok
        ok &= bool(good)
        print(f"{'ok  ' if good else 'FAIL'} {text}")

    # 1. The nonlinear term in sign and size: u = sin y, v = sin x (a flow
    # whose −(u·∇)u = (−sin x cos y, −cos x sin y) is not a gradient).
    n = 32
    f = Flow(n, "ab2-split", prec, effort="FFTW_ESTIMATE")
    x, y = grid(n)
    f.set_physical(np.sin(y) + 0 * x, np.sin(x) + 0 * y)
    nx, ny = np.zeros_like(f.u), np.zeros_like(f.u)
    f.nonlinear(f.u, f.v, nx, ny)
    ex, ey = -np.sin(x) * np.cos(y), -np.cos(x) * np.sin(y)
    err = max(np.max(np.abs(np.fft.irfft2(nx, s=(n, n)) - ex)),
              np.max(np.abs(np.fft.irfft2(ny, s=(n, n)) - ey)))
    verdict(err < tol, f"nonlinear term of (sin y, sin x) against its closed form: {err:.2e}")

    # 2. The decaying Taylor–Green vortex, u = sin x cos y·e^{−2t/Re},
    # v = −cos x sin y·e^{−2t/Re}, an exact solution of the nonlinear
    # equations (its nonlinear term is a gradient, which the projection
    # removes): each scheme's error at t = 1 over halvings of dt, held to the
    # scheme's order in its linear part (etdrk4 integrates it exactly).
    re, t_end = 5.0, 1.0
    order = {"ab2-split": 2, "cnab2": 2, "rk3": 2, "etdrk4": None}
    for s in SCHEMES:
        errs = []
        for steps in (10, 20, 40):
            f = Flow(16, s, "double", dt=t_end / steps, re=re, effort="FFTW_ESTIMATE")
            x, y = grid(16)
            f.set_physical(np.sin(x) * np.cos(y), -np.cos(x) * np.sin(y))
            for _ in range(steps):
                f.step()
            u, v = f.physical()
            g = math.exp(-2 * t_end / re)
            errs.append(max(np.max(np.abs(u - g * np.sin(x) * np.cos(y))),
                            np.max(np.abs(v + g * np.cos(x) * np.sin(y)))))
        if order[s] is None:
            verdict(max(errs) < 1e-12, f"{s}: Taylor–Green exact to rounding: {max(errs):.2e}")
        else:
            p = [math.log2(errs[i] / errs[i + 1]) for i in range(2)]
            verdict(min(p) > order[s] - 0.2 and max(errs) < 1e-2,
                    f"{s}: Taylor–Green errors {errs[0]:.2e} {errs[1]:.2e} {errs[2]:.2e}, "
                    f"orders {p[0]:.2f} {p[1]:.2f} (expected {order[s]})")

    # 3. A random flow whose nonlinear term is not a gradient: each scheme
    # against a fine etdrk4 reference over halvings of dt, at its order
    # (ab2-split is first order where the viscous factor acts on the
    # explicit increment).
    n, re, t_end = 32, 50.0, 0.4
    expected = {"ab2-split": 1, "cnab2": 2, "rk3": 2, "etdrk4": 4}

    def run(s, steps):
        f = Flow(n, s, "double", dt=t_end / steps, re=re, effort="FFTW_ESTIMATE")
        f.seed(7, kmax=3, energy=1.0)
        for _ in range(steps):
            f.step()
        return np.concatenate([a.ravel() for a in f.physical()])

    ref = run("etdrk4", 640)
    for s in SCHEMES:
        errs = [np.max(np.abs(run(s, steps) - ref)) for steps in (20, 40, 80)]
        p = [math.log2(errs[i] / errs[i + 1]) for i in range(2)]
        verdict(min(p) > expected[s] - 0.3,
                f"{s}: random flow errors {errs[0]:.2e} {errs[1]:.2e} {errs[2]:.2e}, "
                f"orders {p[0]:.2f} {p[1]:.2f} (expected {expected[s]})")

    # 4. The energy of a random flow decays at every step, in the working
    # precision, and its field stays divergence-free.
    for s in SCHEMES:
        f = Flow(64, s, prec, dt=0.01, re=100.0, effort="FFTW_ESTIMATE")
        f.seed(3, kmax=6, energy=0.5)
        e = [f.energy()]
        for _ in range(30):
            f.step()
            e.append(f.energy())
        k = np.arange(33)[None, :]
        l = np.fft.fftfreq(64, 1.0 / 64)[:, None]
        div = float(np.max(np.abs(k * f.u + l * f.v)) / np.max(np.abs(f.u)))
        falls = all(b < a for a, b in zip(e, e[1:]))
        verdict(falls and e[-1] > 0.5 * e[0] and div < 50 * tol,
                f"{s}: energy {e[0]:.6f} -> {e[-1]:.6f} over 30 steps, falling at every "
                f"step: {falls}; divergence {div:.1e}")
    return ok


def main():
    ap = argparse.ArgumentParser(description="A one-process numpy/pyfftw step per time scheme.")
    ap.add_argument("--n", type=int, default=512, help="grid points per direction (even)")
    ap.add_argument("--reps", type=int, default=300, help="timed steps of each scheme")
    ap.add_argument("--precision", choices=("single", "double"), default="single")
    ap.add_argument("--threads", type=int, default=1, help="pyfftw's threads")
    ap.add_argument("--schemes", default=",".join(SCHEMES),
                    help="comma-separated, of " + ", ".join(SCHEMES))
    ap.add_argument("--check", action="store_true", help="the known answers instead of timings")
    args = ap.parse_args()
    if pyfftw is None:
        print("peer: needs pyfftw (Debian python3-pyfftw; scripts/setup --bench)", file=sys.stderr)
        return 2
    args.schemes = args.schemes.split(",")
    bad = [s for s in args.schemes if s not in SCHEMES]
    if bad or args.n < 8 or args.n % 2 or args.reps < 1 or args.threads < 1:
        print(f"peer: needs --schemes of {', '.join(SCHEMES)}, an even --n of 8 or more, "
              f"--reps and --threads of 1 or more", file=sys.stderr)
        return 64
    if args.check:
        return 0 if check(args) else 1
    return bench(args)


if __name__ == "__main__":
    sys.exit(main())
