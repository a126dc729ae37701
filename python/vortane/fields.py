"""The fields of a Vortane run and what is measured on them, in numpy.

A run leaves the real part of its final vorticity as one netCDF file per
process, projectNNN.nc (the rank in the name, three digits at least), each
holding float data(t, x, y) with t = 1: data[0][ix][iy] is the vorticity at x
index ix and global y row rank*ny + iy, ny = n/nproc. Nothing in the files says
where a slab belongs; the rank in the name does. The slabs of a domain other
than the 2*pi square of n x n points carry its points and sides as the global
attributes nx, ny, lx, ly (a series, as attributes of the same names).

This module stitches the slabs into one field, computes the isotropic
spectra and the nonlinear fluxes of a field and reads the CSV files of a run
(diagnostics, shells) by column.
"""

import csv
import os
import re

import numpy as np
import netCDF4

SLAB_NAME = re.compile(r"^project(\d{3,})\.nc$")
TWO_PI = 2.0 * np.pi
# The solver's 2*pi, in single precision: the side of its default domain, and
# the unit a side it states (in single precision) is measured in.
MODEL_TWO_PI = float(np.float32(TWO_PI))


def sides_in_two_pi(side):
    """A side in units of 2*pi as the solver counts it: 1 for 2*pi itself."""
    return 1.0 if side in (TWO_PI, MODEL_TWO_PI) else side / MODEL_TWO_PI


class PostError(Exception):
    """A problem with the user's run directory: reported as one line."""


# ---- slabs -------------------------------------------------------------------


def slab_rank(name):
    """Rank encoded in a snapshot file name, or None for any other file.

    Names carry the rank in at least three digits (project007.nc, project1234.nc);
    a name with more leading zeros than that (project0007.nc) is refused, since it
    would put a second file at the same rank.
    """
    m = SLAB_NAME.match(name)
    if m is None:
        return None
    rank = int(m.group(1))
    if name != "project%03d.nc" % rank:
        raise PostError("%s: not a snapshot name (rank %d is project%03d.nc)" % (name, rank, rank))
    return rank


def find_slabs(run_dir):
    """Sorted list of (rank, path) of the snapshot files in run_dir."""
    if not os.path.isdir(run_dir):
        raise PostError("%s: not a directory" % run_dir)
    slabs = []
    for name in os.listdir(run_dir):
        rank = slab_rank(name)
        if rank is not None:
            slabs.append((rank, os.path.join(run_dir, name)))
    if not slabs:
        raise PostError("%s: no snapshot files projectNNN.nc" % run_dir)
    slabs.sort()
    return slabs


def read_domain(path):
    """(nx, ny, lx, ly) of the global attributes of a slab or a series; each
    None when the file does not state it (the default domain states none)."""
    try:
        with netCDF4.Dataset(path, "r") as nc:
            got = [getattr(nc, a) if a in nc.ncattrs() else None for a in ("nx", "ny", "lx", "ly")]
    except OSError as e:
        raise PostError("%s: cannot read: %s" % (os.path.basename(path), e.strerror or e)) from None
    return tuple(None if v is None else (int(v) if i < 2 else float(v)) for i, v in enumerate(got))


def sides_of(path):
    """(lx, ly) of the domain of a slab or a series: 2*pi unless stated."""
    _, _, lx, ly = read_domain(path)
    return (TWO_PI if lx is None else lx, TWO_PI if ly is None else ly)


def read_slab(path):
    """The slab of one file as an array [iy, ix] (y across rows, x along them)."""
    name = os.path.basename(path)
    try:
        with netCDF4.Dataset(path, "r") as nc:
            if "data" not in nc.variables:
                raise PostError("%s: no variable 'data'" % name)
            var = nc.variables["data"]
            if var.dimensions != ("t", "x", "y") or var.shape[0] != 1:
                raise PostError(
                    "%s: 'data' has dimensions %s of shape %s, expected (t, x, y) with t = 1"
                    % (name, var.dimensions, var.shape)
                )
            var.set_auto_mask(False)
            data = np.asarray(var[0, :, :], dtype=np.float32)
    except OSError as e:
        raise PostError("%s: cannot read: %s" % (name, e.strerror or e)) from None
    return data.T


def stitch(slabs):
    """Global field w[y, x] from the (rank, path) list of find_slabs.

    The slabs must be ranks 0 ... N-1 with the same extents, together making a
    square grid: N slabs of ny rows each, N*ny = n values along x; or, when the
    first slab states the grid's points along y (attribute ny), that many rows.
    """
    ranks = [r for r, _ in slabs]
    dup = sorted({r for r in ranks if ranks.count(r) > 1})
    if dup:
        raise PostError("duplicated slab for rank %s" % ", ".join(map(str, dup)))
    parts = [read_slab(p) for _, p in slabs]
    ny, n = parts[0].shape
    for (r, p), a in zip(slabs, parts):
        if a.shape != (ny, n):
            raise PostError(
                "%s: slab of %d x %d (x by y), expected %d x %d like %s"
                % (os.path.basename(p), a.shape[1], a.shape[0], n, ny, os.path.basename(slabs[0][1]))
            )
    rows = read_domain(slabs[0][1])[1] or n  # the grid's points along y
    if rows % ny != 0:
        raise PostError("slabs of %d rows do not tile a grid of %d points along %s"
                        % (ny, rows, "x" if rows == n else "y"))
    nslab = rows // ny
    missing = sorted(set(range(max(nslab, ranks[-1] + 1))) - set(ranks))
    if missing:
        raise PostError(
            "missing slab%s %s of %d (each slab %d of %d rows)"
            % ("s" if len(missing) > 1 else "", ", ".join("project%03d.nc" % r for r in missing), nslab, ny, rows)
        )
    if len(parts) != nslab:
        raise PostError("%d slabs of %d rows are more than the %d rows of the grid" % (len(parts), ny, rows))
    return np.concatenate(parts, axis=0)


def coordinates(n, side=TWO_PI):
    """Grid coordinates 2*pi*(side/2*pi)*i/n, i = 0 ... n-1: 2*pi*i/n on the
    default side, the solver's own coordinates."""
    return 2.0 * np.pi * sides_in_two_pi(side) * np.arange(n) / n


def wavenumbers(n, side=TWO_PI):
    """The wavenumbers of n points over a period `side`, in FFT order:
    2*pi/side times 0, 1, ..., n/2 - 1, -n/2, ..., -1."""
    k = np.fft.fftfreq(n, 1.0 / n)
    units = sides_in_two_pi(side)
    return k if units == 1.0 else k / units


def band_points(shape, lx=TWO_PI, ly=TWO_PI):
    """The n of the square grid whose two-thirds band n/3 is the rectangle's
    smaller one, in wavenumbers: n itself on the square."""
    ny, nx = shape
    ux, uy = sides_in_two_pi(lx), sides_in_two_pi(ly)
    if nx == ny and ux == 1.0 and uy == 1.0:
        return nx
    return int(min(nx / ux, ny / uy))


# ---- spectrum ----------------------------------------------------------------


def energy_spectrum(w, lx=TWO_PI, ly=TWO_PI):
    """Isotropic energy spectrum of the vorticity w[y, x] on the periodic
    rectangle lx x ly (by default the 2*pi square), in shells of unit width
    of the wavenumber |k|, kx = 2*pi/lx * i, ky = 2*pi/ly * j.

    With the Fourier coefficients w_k = (1/n^2) sum_x w(x) exp(-i k.x), the
    velocity of the vorticity has |u_k|^2 + |v_k|^2 = |w_k|^2/|k|^2, so
    E(k) = sum over |k| in [k - 1/2, k + 1/2) of |w_k|^2/(2|k|^2), and by Parseval
    sum_k E(k) = (1/2)<u^2 + v^2>, the mean kinetic energy (the mean flow, k = 0,
    has no vorticity and is left out). Returns (shells 1 ... kmax, E).
    """
    ny, nx = w.shape
    wk = np.fft.fft2(np.asarray(w, dtype=np.float64)) / float(nx * ny)
    kmag = np.hypot(wavenumbers(ny, ly)[:, None], wavenumbers(nx, lx)[None, :])
    shell = np.floor(kmag + 0.5).astype(np.int64)
    nonzero = kmag > 0
    e = np.zeros_like(kmag)
    e[nonzero] = np.abs(wk[nonzero]) ** 2 / (2.0 * kmag[nonzero] ** 2)
    energy = np.bincount(shell.ravel(), weights=e.ravel())
    return np.arange(1, energy.size), energy[1:]


def variance_spectrum(theta, lx=TWO_PI, ly=TWO_PI):
    """Isotropic spectrum of the variance of a tracer theta[y, x], in shells of
    unit width of |k| as energy_spectrum: E_theta(k) = sum over the shell of
    |theta_k|^2/2, so that sum_k E_theta(k) = (1/2)<theta^2> without its mean
    (k = 0). Returns (shells 1 ... kmax, E_theta)."""
    ny, nx = theta.shape
    tk = np.fft.fft2(np.asarray(theta, dtype=np.float64)) / float(nx * ny)
    kmag = np.hypot(wavenumbers(ny, ly)[:, None], wavenumbers(nx, lx)[None, :])
    shell = np.floor(kmag + 0.5).astype(np.int64)
    var = np.bincount(shell.ravel(), weights=(0.5 * np.abs(tk) ** 2).ravel())
    return np.arange(1, var.size), var[1:]


def fluxes(w, lx=TWO_PI, ly=TWO_PI):
    """Energy and enstrophy fluxes through wavenumber k of the vorticity w[y, x]
    on the periodic rectangle lx x ly (by default the 2*pi square).

    The velocity is the one the solver takes from a vorticity: w = du/dy - dv/dx
    is the Laplacian of the stream function psi, u = dpsi/dy, v = -dpsi/dx. With
    the fields truncated by the two-thirds rule, so that the products on the
    grid are exact, the nonlinear transfers per mode are
    T_E(k) = Re(conj(u_k).N_k), N = -(u.grad)u, and T_Z(k) = Re(conj(w_k) M_k),
    M = -(u.grad)w (the pressure gradient does no work on a divergence-free
    field). The fluxes through K are what the modes below K lose:
    Pi(K) = -sum_{|k| < K + 1/2} T_E, Z(K) = -sum_{|k| < K + 1/2} T_Z: positive
    towards small scales. Both vanish at the largest K, as the nonlinear term
    conserves energy and enstrophy. Returns (shells 1 ... kmax, Pi, Z).
    """
    ny, nx = w.shape
    iy, ix = np.fft.fftfreq(ny, 1.0 / ny)[:, None], np.fft.fftfreq(nx, 1.0 / nx)[None, :]
    ky, kx = wavenumbers(ny, ly)[:, None], wavenumbers(nx, lx)[None, :]
    # The two-thirds rule on the indices of each direction.
    keep = (np.abs(ix) <= (nx - 1) // 3) & (np.abs(iy) <= (ny - 1) // 3)
    s = kx * kx + ky * ky
    wk = np.where(keep, np.fft.fft2(np.asarray(w, dtype=np.float64)), 0)
    psi = -wk / np.where(s > 0, s, 1.0)
    uk, vk = 1j * ky * psi, -1j * kx * psi

    def phys(a):
        return np.fft.ifft2(a).real

    u, v = phys(uk), phys(vk)

    def advect(fk):
        # -(u.grad)f, back in spectral space, truncated
        return -np.where(keep, np.fft.fft2(u * phys(1j * kx * fk) + v * phys(1j * ky * fk)), 0)

    n4 = float(nx) ** 4 if nx == ny else (float(nx) * float(ny)) ** 2
    te = (np.conj(uk) * advect(uk) + np.conj(vk) * advect(vk)).real / n4
    tz = (np.conj(wk) * advect(wk)).real / n4
    shell = np.floor(np.sqrt(s) + 0.5).astype(np.int64).ravel()
    kmax = int(shell.max())
    pi = -np.cumsum(np.bincount(shell, weights=te.ravel(), minlength=kmax + 1))
    zf = -np.cumsum(np.bincount(shell, weights=tz.ravel(), minlength=kmax + 1))
    return np.arange(1, kmax + 1), pi[1:], zf[1:]



# ---- diagnostics time series -------------------------------------------------


DIAGNOSTICS_COLUMNS = ("time", "E", "Z", "CFL")
SHELLS_COLUMNS = ("step", "time", "k", "E", "Z", "Pi", "Zflux")


def read_columns(path, need, what="diagnostics"):
    """Columns of a CSV file of a run (diagnostics, shells) as a dict
    name -> array; the header holds 'name [unit]' per column, and the units
    come back as dict name -> unit. Every name of need must be a column."""
    name = os.path.basename(path)
    try:
        with open(path, newline="") as f:
            rows = list(csv.reader(f))
    except OSError as e:
        raise PostError("%s: cannot read: %s" % (path, e.strerror or e)) from None
    if not rows:
        raise PostError("%s: empty %s file" % (name, what))
    names, units = [], {}
    for field in rows[0]:
        m = re.match(r"^\s*([^\[]+?)\s*(?:\[(.*)\])?\s*$", field)
        names.append(m.group(1) if m else field)
        units[names[-1]] = m.group(2) if m and m.group(2) else ""
    for col in need:
        if col not in names:
            raise PostError("%s: no column '%s' in the header" % (name, col))
    body = [r for r in rows[1:] if r]
    if not body:
        raise PostError("%s: no samples after the header" % name)
    for r in body:
        if len(r) != len(names):
            raise PostError("%s: %d columns in the header, %d in the rows" % (name, len(names), len(r)))
    try:
        table = np.array([[float(x) for x in r] for r in body])
    except ValueError as e:
        raise PostError("%s: %s" % (name, e)) from None
    return {nm: table[:, i] for i, nm in enumerate(names)}, units


def read_diagnostics(path):
    """The columns and units of a diagnostics file (read_columns)."""
    return read_columns(path, DIAGNOSTICS_COLUMNS)
