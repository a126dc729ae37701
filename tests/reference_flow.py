"""An independent float64 reference for the time schemes: the same dealiased
flow on the periodic square [0, 2π)², written in vorticity form,

    ∂ω/∂t = −(u ∂ω/∂x + v ∂ω/∂y) + ν ∇²ω,   u = −∂ψ/∂y, v = ∂ψ/∂x, ∇²ψ = ω,

with the products formed on the grid from the modes |kx|, |ky| ≤ (n − 1)/3
(the two-thirds rule, which makes the quadratic products exact on the kept
modes: the velocity form's projected tendency there is the same), advanced
by the classical Runge–Kutta 4 on the integrating factor e^(−ν|k|²t), in
numpy's float64 FFTs. Nothing here shares code or a scheme with the solver.

smooth_field() makes a band-limited initial velocity, written for --init;
reference() the velocity at a later time, in the layout of a checkpoint's
uh, vh (numpy's unnormalised fft2 of the physical field, rows ky).
"""

import numpy as np
import netCDF4


def wavenumbers(n):
    k = np.fft.fftfreq(n, 1.0 / n)
    kx, ky = np.meshgrid(k, k)  # rows: ky
    return kx, ky


def smooth_field(n, energy, seed=1, kmax=3):
    """A divergence-free velocity (u, v) on n² points of modes |kx|, |ky| ≤
    kmax, amplitudes 1/|k|² in the streamfunction, of kinetic energy
    ½⟨u² + v²⟩ = energy."""
    kx, ky = wavenumbers(n)
    rng = np.random.default_rng(seed)
    psi_h = np.zeros((n, n), complex)
    for i in range(-kmax, kmax + 1):
        for j in range(-kmax, kmax + 1):
            if i or j:
                psi_h[j % n, i % n] = (rng.normal() + 1j * rng.normal()) / (i * i + j * j)
    psi = np.real(np.fft.ifft2(psi_h))
    psi_h = np.fft.fft2(psi)  # a real field's transform: conjugate-symmetric
    u = np.real(np.fft.ifft2(-1j * ky * psi_h))
    v = np.real(np.fft.ifft2(1j * kx * psi_h))
    scale = np.sqrt(energy / (0.5 * np.mean(u * u + v * v)))
    return scale * u, scale * v


def write_init(path, u, v):
    """The velocity as an --init file (u, v on (y, x))."""
    with netCDF4.Dataset(path, "w") as nc:
        n = u.shape[0]
        nc.createDimension("y", n)
        nc.createDimension("x", n)
        nc.createVariable("u", "f8", ("y", "x"))[:] = u
        nc.createVariable("v", "f8", ("y", "x"))[:] = v


def reference(u, v, re, t, dt):
    """The velocity spectra (uh, vh) at time t of the flow from (u, v) at
    Re, by RK4 on the integrating factor in steps of dt (t/dt whole)."""
    n = u.shape[0]
    kx, ky = wavenumbers(n)
    k2 = kx * kx + ky * ky
    kmax = (n - 1) // 3
    keep = (np.abs(kx) <= kmax) & (np.abs(ky) <= kmax)
    inv = np.where(k2 > 0, 1.0 / np.where(k2 > 0, k2, 1), 0.0)
    nu = 1.0 / re

    def tendency(w_h):
        psi_h = -w_h * inv
        ur = np.real(np.fft.ifft2(-1j * ky * psi_h))
        vr = np.real(np.fft.ifft2(1j * kx * psi_h))
        wx = np.real(np.fft.ifft2(1j * kx * w_h))
        wy = np.real(np.fft.ifft2(1j * ky * w_h))
        return -np.fft.fft2(ur * wx + vr * wy) * keep

    w_h = (1j * kx * np.fft.fft2(v) - 1j * ky * np.fft.fft2(u)) * keep
    steps = int(round(t / dt))
    assert abs(steps * dt - t) < 1e-12 * t
    e = np.exp(-nu * k2 * dt / 2)  # the factor of half a step
    for _ in range(steps):
        a = tendency(w_h)
        b = tendency(e * (w_h + 0.5 * dt * a))
        c = tendency(e * w_h + 0.5 * dt * b)
        d = tendency(e * e * w_h + dt * e * c)
        w_h = e * e * (w_h + dt / 6 * a) + dt / 3 * e * (b + c) + dt / 6 * d
    psi_h = -w_h * inv
    return -1j * ky * psi_h, 1j * kx * psi_h


def read_velocity(checkpoint):
    """The spectral velocity (uh, vh) of a checkpoint, complex."""
    with netCDF4.Dataset(checkpoint) as nc:
        uh, vh = (np.asarray(nc.variables[k][:], float) for k in ("uh", "vh"))
    return uh[..., 0] + 1j * uh[..., 1], vh[..., 0] + 1j * vh[..., 1]


def relative_error(got, want):
    """‖got − want‖/‖want‖ over both components."""
    du = sum(np.sum(np.abs(g - w) ** 2) for g, w in zip(got, want))
    return float(np.sqrt(du / sum(np.sum(np.abs(w) ** 2) for w in want)))
