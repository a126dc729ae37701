"""The post tool of a Vortane run directory: the pictures and files drawn
from its snapshots, series, diagnostics and shells (vortane-post RUN_DIR).

Every check is made before anything is written, and every file is written
under a temporary name and renamed into place, so a failure leaves no
half-written output behind.
"""

import argparse
import os
import re
import shutil
import sys
import tempfile

import numpy as np
import netCDF4

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (after the backend is chosen)

from . import data
from .fields import (  # noqa: E402,F401  (slab_rank: a name of the tool, as before)
    SLAB_NAME, TWO_PI, PostError, band_points, coordinates, energy_spectrum, find_slabs, fluxes,
    read_diagnostics, sides_in_two_pi, sides_of, slab_rank, stitch, variance_spectrum)



def write_flux_csv(path, k, pi, zf):
    def write(tmp):
        with open(tmp, "w", newline="") as f:
            f.write("k,Pi,Z\n")
            for ki, a, b in zip(k, pi, zf):
                f.write("%d,%.9e,%.9e\n" % (ki, a, b))

    _replace_into(path, write)


def plot_fluxes(path, k, pi, zf):
    fig, axes = plt.subplots(2, 1, figsize=(6.4, 6.4), sharex=True)
    for ax, f, label in ((axes[0], pi, "energy flux Π(k)"), (axes[1], zf, "enstrophy flux Z(k)")):
        ax.semilogx(k, f, "-", color="C0")
        ax.axhline(0.0, color="0.4", lw=0.8)
        ax.set_ylabel(label)
        ax.grid(True, which="both", alpha=0.3)
    axes[-1].set_xlabel("wavenumber k")
    axes[0].set_title("nonlinear fluxes through k (> 0: towards small scales)")
    fig.tight_layout()
    _save(fig, path)


def enstrophy_range(k, e, n):
    """Fitting range of a flow without a forward cascade: from twice the
    energy-containing wavenumber to eight times that, below n/3."""
    kp = int(k[np.argmax(e)])
    return 2 * kp, min(8 * kp, n // 3)


def cascade_range(k, e, kz, zf, n):
    """Default fitting range of the spectrum's slope: the enstrophy-cascade
    range, where the nonlinear transfer and not the dissipation sets the
    spectrum: the shells above the energy-containing wavenumber (whose shell
    is the spectrum's peak, not a part of its slope) around the largest
    enstrophy flux Z(k) through which Z carries at least half that peak
    (beyond, dissipation takes most of what arrives); at least three shells,
    below n/3. With no positive flux there (no forward cascade) it is
    enstrophy_range's."""
    kp = int(k[np.argmax(e)])
    above = np.nonzero(kz > kp)[0]
    if above.size == 0 or zf[above].max() <= 0:
        return enstrophy_range(k, e, n)
    i = int(above[np.argmax(zf[above])])
    lo = hi = i
    while lo - 1 >= above[0] and zf[lo - 1] >= 0.5 * zf[i]:
        lo -= 1
    while hi + 1 < zf.size and zf[hi + 1] >= 0.5 * zf[i]:
        hi += 1
    kmin = int(kz[lo])
    return kmin, min(max(int(kz[hi]), kmin + 2), max(n // 3, kmin + 2))


def enstrophy_cascade(k, e, kz, zf, w):
    """Whether the field w[y, x] has a forward enstrophy flux above its
    energy-containing wavenumber that is more than the rounding of a
    laminar field: a largest Z(k) there above 1e-4 of Z*omega_rms (the
    rate at which the nonlinear term could move the field's enstrophy
    Z = (1/2)<w^2> in one eddy turnover)."""
    kp = int(k[np.argmax(e)])
    above = kz > kp
    if not np.any(above):
        return False
    z = 0.5 * float(np.mean(np.asarray(w, dtype=np.float64) ** 2))
    return float(zf[above].max()) > 1e-4 * z * np.sqrt(2.0 * z)


def inertial_range_warning(k, e, kz, zf, w, kmin, kmax, slope):
    """The plain words of a fit over the default range that is not the slope
    of an inertial range, or None: no forward enstrophy flux (a laminar or
    purely decaying field, whose spectrum the dissipation shapes), a flux
    that carries half its peak over less than an octave, or a spectrum that
    rises."""
    if slope is None:
        return None
    what = "the slope %.3f over k = %d ... %d is not that of an inertial range" % (slope, kmin, kmax)
    if not enstrophy_cascade(k, e, kz, zf, w):
        return ("%s: the enstrophy flux Z(k) above the energy peak is nothing but rounding (a "
                "laminar field, shaped by dissipation, not a cascade)" % what)
    if slope >= 0:
        return "%s: the spectrum rises there" % what
    if kmax < 2 * kmin:
        return ("%s: the enstrophy flux keeps half its peak over less than an octave (dissipation "
                "sets the spectrum's shape)" % what)
    return None


def inverse_range(kz, pi, kf):
    """The shells k below the forcing wavenumber kf through which the energy
    flux is negative (the inverse cascade), contiguous down from kf: (klo,
    khi), or None when they span less than an octave."""
    below = [i for i in range(kz.size) if kz[i] < kf]
    if not below:
        return None
    i = below[-1]
    if pi[i] >= 0:
        return None
    lo = i
    while lo - 1 >= 0 and pi[lo - 1] < 0:
        lo -= 1
    klo, khi = int(kz[lo]), int(kz[i])
    return (klo, khi) if khi >= 2 * klo else None


def fit_slope(k, e, kmin, kmax):
    """Least-squares slope of log E against log k over the shells kmin ... kmax
    with E > 0, or None when fewer than three shells qualify."""
    sel = (k >= kmin) & (k <= kmax) & (e > 0)
    if np.count_nonzero(sel) < 3:
        return None
    return float(np.polyfit(np.log(k[sel]), np.log(e[sel]), 1)[0])




# ---- writers -----------------------------------------------------------------


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def _replace_into(path, write, suffix=""):
    """Calls write(tmp) for a temporary file beside path (ending in suffix),
    then renames it over path, with the permissions a plain new file would
    have."""
    d = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", suffix=suffix, dir=d)
    os.close(fd)
    try:
        write(tmp)
        os.chmod(tmp, 0o666 & ~_umask())
        os.replace(tmp, path)
    except BaseException:
        if os.path.exists(tmp):
            os.unlink(tmp)
        raise


# The vorticity's sign as files state it (attribute sign_convention): the
# usual one of this tool's outputs and of the series, and the snapshots'.
USUAL_SIGN = "dv/dx - du/dy"
SNAPSHOT_SIGN = "du/dy - dv/dx"


def write_field(path, w, nslab, lx=TWO_PI, ly=TWO_PI):
    """The stitched field w, in the usual sign, into a CF netCDF file."""
    ny, nx = w.shape
    default = nx == ny and sides_in_two_pi(lx) == 1.0 and sides_in_two_pi(ly) == 1.0

    def write(tmp):
        with netCDF4.Dataset(tmp, "w", format="NETCDF3_64BIT_OFFSET") as nc:
            nc.Conventions = "CF-1.8"
            nc.title = "Vortane vorticity, real part"
            nc.source = "stitched from %d slabs projectNNN.nc in rank order" % nslab
            if not default:
                nc.nx, nc.ny, nc.lx, nc.ly = np.int32(nx), np.int32(ny), np.float32(lx), np.float32(ly)
            nc.createDimension("y", ny)
            nc.createDimension("x", nx)
            for name, axis, count, side in (("x", "X", nx, lx), ("y", "Y", ny, ly)):
                v = nc.createVariable(name, "f8", (name,))
                v.units = "1"
                v.long_name = ("%s coordinate, 2 pi i/n on the periodic square of side 2 pi" % name
                               if default else
                               "%s coordinate, %s i/%d on the periodic side %s" % (name, repr(side), count, repr(side)))
                v.axis = axis
                v[:] = coordinates(count, side)
            v = nc.createVariable("vorticity", "f4", ("y", "x"))
            v.units = "1"
            v.long_name = "vorticity dv/dx - du/dy, real part"
            v.sign_convention = USUAL_SIGN
            v.comment = ("The usual sign, positive for counter-clockwise rotation: the snapshots "
                         "projectNNN.nc hold its negative, %s, and this is their value with the "
                         "sign bit flipped." % SNAPSHOT_SIGN)
            v[:, :] = w

    _replace_into(path, write)


def write_spectrum_csv(path, k, e):
    def write(tmp):
        with open(tmp, "w", newline="") as f:
            f.write("k,E\n")
            for ki, ei in zip(k, e):
                f.write("%d,%.9e\n" % (ki, ei))

    _replace_into(path, write)


def _save(fig, path):
    _replace_into(path, lambda tmp: fig.savefig(tmp, format="png", dpi=120))
    plt.close(fig)


def _pi_ticks(ax, lx=TWO_PI, ly=TWO_PI):
    # Multiples of pi/2 on sides of 2*pi; the plain ticks on other sides.
    ticks = [0, np.pi / 2, np.pi, 3 * np.pi / 2, 2 * np.pi]
    labels = ["0", "π/2", "π", "3π/2", "2π"]
    if sides_in_two_pi(lx) == 1.0:
        ax.set_xticks(ticks, labels)
    if sides_in_two_pi(ly) == 1.0:
        ax.set_yticks(ticks, labels)


def _extent(shape, lx=TWO_PI, ly=TWO_PI):
    """Pixel centres at the grid points, y upwards."""
    ny, nx = shape
    hx, hy = lx / nx, ly / ny
    return (-hx / 2, lx - hx / 2, -hy / 2, ly - hy / 2)


# The colour scale of the vorticity of a forced run: the small, intense
# vortices the forcing makes would leave the rest of the field pale on a
# scale of the largest |w|.
FORCED_CLIP = 99.5


def default_clip(settings):
    """The percentile of |w| the vorticity's colour scale ends at: FORCED_CLIP
    for a run with a force (settings of its series or diagnostics), else 100,
    the largest |w|."""
    return FORCED_CLIP if str(settings.get("forcing", "none")) not in ("none", "") else 100.0


def colour_limit(frames, clip=100.0):
    """The end m of a colour scale -m ... m over the fields of frames: the
    largest over them of the clip-th percentile of |w| (clip = 100: the
    largest |w|); 1 for fields of zeros."""
    m = max(float(np.max(np.abs(f))) if clip >= 100 else float(np.percentile(np.abs(f), clip))
            for f in frames)
    return m if m > 0 else 1.0


def _colorbar(fig, im, clip, label, **kw):
    """The colour bar, its ends marked as open and the percentile named when
    the scale is clipped."""
    if clip < 100:
        label = "%s, clipped at the %gth percentile of |ω|" % (label, clip)
    return fig.colorbar(im, label=label, extend="both" if clip < 100 else "neither", **kw)


def plot_field(path, w, time=None, lx=TWO_PI, ly=TWO_PI, clip=100.0):
    """The field w, in the usual sign, as a picture, its colour scale ending
    at the clip-th percentile of |w|."""
    m = colour_limit([w], clip)
    fig, ax = plt.subplots(figsize=(6.4, 5.4))
    im = ax.imshow(w, origin="lower", cmap="RdBu_r", vmin=-m, vmax=m, interpolation="nearest",
                   extent=_extent(w.shape, lx, ly))
    ax.set_aspect("equal")
    _pi_ticks(ax, lx, ly)
    ax.set_xlabel("x")
    ax.set_ylabel("y")
    ax.set_title("vorticity ω = ∂v/∂x − ∂u/∂y, %s" % time_text(time))
    _colorbar(fig, im, clip, "ω = ∂v/∂x − ∂u/∂y", ax=ax)
    fig.tight_layout()
    _save(fig, path)


def time_text(time):
    """The model time of a field for a title."""
    return "model time %g" % time if time is not None else "final field"


def plot_spectrum(path, k, e, fit, time=None, kdraw=None, kf=None, cascade=False, inverse=None):
    """The spectrum up to the shell kdraw (the last whole shell of the run's
    band: n/3 with the two-thirds rule, n/2 without), the fitted range shaded,
    k^-3 drawn over it only when it is an enstrophy cascade's, k^-5/3 over
    the inverse-cascade range below the forcing wavenumber kf when there is
    one, and kf marked."""
    keep = k <= kdraw if kdraw else np.ones(k.shape, dtype=bool)
    pos = (e > 0) & keep
    fig, ax = plt.subplots(figsize=(6.4, 4.8))
    ax.loglog(k[pos], e[pos], "-", color="C0", label="E(k)")
    slope = None
    if fit is not None:
        (kmin, kmax), slope = fit
        if slope is not None:
            ax.axvspan(kmin, kmax, color="C1", alpha=0.12, label="fit %d–%d: slope %.2f" % (kmin, kmax, slope))
            if cascade and e[kmin - 1] > 0:
                kref = np.array([kmin, kmax], dtype=float)
                ax.loglog(kref, 3 * e[kmin - 1] * (kref / kmin) ** -3.0, "--", color="0.4", label="k⁻³")
    if inverse is not None and e[inverse[1] - 1] > 0:
        klo, khi = inverse
        kref = np.array([klo, khi], dtype=float)
        ax.loglog(kref, 3 * e[khi - 1] * (kref / khi) ** (-5.0 / 3.0), ":", color="0.2", label="k⁻⁵ᐟ³")
    if kf:
        ax.axvline(kf, color="C3", lw=0.9, alpha=0.7, label="forcing k_f = %g" % kf)
    top = e[keep].max() if np.any(keep) else 0.0
    lo = e[pos].min() if np.any(pos) else 1e-12
    ax.set_ylim(max(lo, top * 1e-14) / 2, top * 20 if top > 0 else 1)
    if kdraw:
        ax.set_xlim(0.8, kdraw * 1.1)
    ax.set_xlabel("wavenumber k")
    ax.set_ylabel("E(k)")
    ax.set_title("energy spectrum, %s, Σ E(k) = %.6g" % (time_text(time), e.sum()))
    ax.legend(fontsize="small")
    ax.grid(True, which="both", alpha=0.3)
    fig.tight_layout()
    _save(fig, path)


BUDGET_COLUMNS = ("inj", "eps", "eps_drag", "eps_hyper")


def plot_diagnostics(path, cols, units):
    """E, Z and the CFL number against model time; with the budget columns
    of a run with a force, drag or hyperviscosity, a fourth panel of the
    energy budget dE/dt = inj - eps - eps_drag - eps_hyper: each term, dE/dt
    from the samples (centred differences) and the budget's residual."""
    budget = all(c in cols for c in BUDGET_COLUMNS) and cols["time"].size > 2
    fig, axes = plt.subplots(4 if budget else 3, 1, figsize=(6.4, 9.6 if budget else 7.2), sharex=True)
    for ax, name, label in zip(axes, ("E", "Z", "CFL"), ("kinetic energy E", "enstrophy Z", "CFL number")):
        ax.plot(cols["time"], cols[name], "-", marker="." if cols["time"].size < 50 else None)
        if name == "E" and "E_zonal" in cols:
            # A run on the beta-plane: the energy of the zonal-mean zonal flow beside E.
            ax.plot(cols["time"], cols["E_zonal"], "-")
            ax.legend(["E", "E_zonal, zonal flow"], fontsize="small")
        ax.set_ylabel(label + (" [%s]" % units[name] if units.get(name) not in ("", "1", None) else ""))
        ax.grid(True, alpha=0.3)
    if budget:
        ax = axes[3]
        t = cols["time"]
        dedt = np.gradient(cols["E"], t)
        ax.plot(t, cols["inj"], "-", color="C2", label="injection inj")
        for c, style, label in (("eps", "-", "viscous eps"), ("eps_drag", "--", "drag eps_drag"),
                                ("eps_hyper", ":", "hyperviscous eps_hyper")):
            if np.any(cols[c] != 0):
                ax.plot(t, -cols[c], style, color="C3", label="−" + label)
        ax.plot(t, dedt, "-", color="k", lw=1.2, label="dE/dt (from E)")
        ax.plot(t, dedt - (cols["inj"] - cols["eps"] - cols["eps_drag"] - cols["eps_hyper"]), "-",
                color="0.6", lw=0.8, label="residual")
        ax.axhline(0.0, color="0.4", lw=0.6)
        ax.set_ylabel("energy budget" + (" [%s]" % units["inj"] if units.get("inj") else ""))
        ax.legend(fontsize="x-small", ncol=2)
        ax.grid(True, alpha=0.3)
    axes[-1].set_xlabel("model time" + (" [%s]" % units["time"] if units.get("time") else ""))
    fig.tight_layout()
    _save(fig, path)


def diagnostics_tracers(cols):
    """The tracers J whose columns thetaJ_var, thetaJ_chi, thetaJ_flux the
    diagnostics hold."""
    out = []
    while all("theta%d_%s" % (len(out), c) in cols for c in ("var", "chi", "flux")):
        out.append(len(out))
    return out


def plot_tracer_diagnostics(path, cols, tracers):
    """Each tracer's variance ½<θ²>, and its budget d/dt ½<θ²> = -G<vθ> - χ:
    the rate of change (centred differences of the samples), the
    dissipation χ and the flux <vθ>, whose production -G<vθ> is the rest."""
    t = cols["time"]
    fig, axes = plt.subplots(2, 1, figsize=(6.4, 6.4), sharex=True)
    for j in tracers:
        var, chi, flux = (cols["theta%d_%s" % (j, c)] for c in ("var", "chi", "flux"))
        axes[0].plot(t, var, "-", label="θ%d: ½⟨θ²⟩" % j)
        axes[1].plot(t, flux, "-", label="θ%d: ⟨vθ⟩" % j)
        axes[1].plot(t, chi, "--", label="θ%d: χ = κ⟨|∇θ|²⟩" % j)
        if t.size > 2:
            axes[1].plot(t, np.gradient(var, t), ":", label="θ%d: d/dt ½⟨θ²⟩" % j)
    axes[0].set_ylabel("variance [C²]")
    axes[1].set_ylabel("budget terms")
    axes[1].set_xlabel("model time [T]")
    for ax in axes:
        ax.grid(True, alpha=0.3)
        ax.legend(fontsize="small")
    fig.tight_layout()
    _save(fig, path)


# ---- the whole job -----------------------------------------------------------


def snapshot_series(run_dir, w):
    """The series in run_dir whose last frame holds exactly the stitched
    snapshots w (a series frame is the snapshots' value with the sign bit
    flipped), and the model time of that frame: (path, time), or None."""
    for path in find_series(run_dir):
        try:
            with Series(path) as s:
                if s.var is not None and (s.ny, s.nx) == w.shape and \
                        np.array_equal(s.frame(len(s) - 1), -w):
                    return path, float(s.times[-1])
        except PostError:
            continue
    return None


def snapshot_time(run_dir, w):
    """The model time of the stitched snapshots w, which hold no time of
    their own: that of the series of snapshot_series, or None."""
    match = snapshot_series(run_dir, w)
    return match[1] if match else None


def check_runs(csv_files, series):
    """Refuses a diagnostics or shells file of another run than a series
    drawn beside it, or than each other: each states its run's id (the
    series its attribute run_id, a CSV file its extended attribute
    user.vortane.run_id); a file that states none is not compared."""
    ids = [(p, data.run_id(p)) for p in csv_files if p]
    others = [(p, data.run_id(p)) for p in series]
    for i, (p, rid) in enumerate(ids):
        for q, qid in ids[i + 1:] + others:
            if rid and qid and rid != qid:
                raise PostError("%s is of run %s, %s of run %s: not the same run (give the files of "
                                "one run, or --no-diagnostics)" % (p, rid, q, qid))


def diagnostics_mismatch(cols, energy, name):
    """Plain words when the last row of a diagnostics file is not the
    energy of the final field, or None: the snapshots state no run, so their
    energy is what ties them to the file."""
    last = float(cols["E"][-1])
    if last > 0 and abs(energy - last) <= 1e-4 * last:
        return None
    step = " (step %d, " % cols["step"][-1] if "step" in cols else " ("
    return ("%s: its last row%st = %g) has E = %.6g, the field E = %.6g: not this field's run, or "
            "a run whose last step was not sampled; drawn all the same"
            % (name, step, cols["time"][-1], last, energy))


def last_shell(n, settings):
    """The last whole shell of the run's band: n/3 ((n-1)/3, the solver's
    rounding) with the two-thirds rule, else n/2; beyond it the shells are
    corners of the square of wavenumbers."""
    return (n - 1) // 3 if str(settings.get("dealias", "")) == "2/3" else n // 2


def forcing_wavenumber(settings):
    """kf of a forced run (settings of its series or diagnostics), or None."""
    if str(settings.get("forcing", "none")) in ("none", "") or "forcing_kf" not in settings:
        return None
    return float(settings["forcing_kf"])


def say_warning(message):
    print("vortane-post: warning: %s" % message, file=sys.stderr)


def run(run_dir, diagnostics=None, fit_range=None, out=print, time=None, clip=None,
        warn=say_warning):
    """Checks and reads everything, then writes every output into run_dir.
    diagnostics: a path, None for diagnostics.csv in run_dir if it exists,
    or False for none; time: the model time of the snapshots, or None to
    find it from a series of the run, else from the last row of its
    diagnostics when that row is the field's energy; clip: the percentile of |w| the
    vorticity's colour scale ends at (None: default_clip of the run)."""
    slabs = find_slabs(run_dir)
    w = stitch(slabs)
    lx, ly = sides_of(slabs[0][1])
    ny, nx = w.shape
    n = band_points(w.shape, lx, ly)
    match = snapshot_series(run_dir, w)
    if time is None and match:
        time = match[1]
    if diagnostics is None:
        default = os.path.join(run_dir, "diagnostics.csv")
        diagnostics = default if os.path.exists(default) else None
    elif diagnostics is False:
        diagnostics = None
    elif not os.path.exists(diagnostics):
        raise PostError("%s: no such diagnostics file" % diagnostics)
    series = read_diagnostics(diagnostics) if diagnostics else None
    check_runs([diagnostics], [match[0]] if match else [])

    k, e = energy_spectrum(w, lx, ly)
    kf, pi, zf = fluxes(w, lx, ly)
    mismatch = diagnostics_mismatch(series[0], e.sum(), diagnostics) if series else None
    # What the run was: its series' attributes, else its diagnostics' when
    # they are of this field.
    if match:
        settings = data.run_settings(match[0])
    elif diagnostics and not mismatch:
        settings = data.run_settings(diagnostics)
    else:
        settings = {}
    if time is None and series and not mismatch:
        # The diagnostics' last row is this field: its time is the field's.
        time = float(series[0]["time"][-1])
    kmin, kmax = fit_range if fit_range else cascade_range(k, e, kf, zf, n)
    slope = fit_slope(k, e, kmin, kmax)
    words = None if fit_range else inertial_range_warning(k, e, kf, zf, w, kmin, kmax, slope)
    cascade = (words is None if not fit_range else
               slope is not None and slope < 0 and enstrophy_cascade(k, e, kf, zf, w))
    kforce = forcing_wavenumber(settings)
    inverse = inverse_range(kf, pi, kforce) if kforce else None
    clip = default_clip(settings) if clip is None else clip

    # The files and pictures hold the usual sign: the snapshots' negative.
    usual = -w
    write_field(os.path.join(run_dir, "vorticity.nc"), usual, len(slabs), lx, ly)
    plot_field(os.path.join(run_dir, "vorticity.png"), usual, time, lx, ly, clip)
    write_spectrum_csv(os.path.join(run_dir, "spectrum.csv"), k, e)
    plot_spectrum(os.path.join(run_dir, "spectrum.png"), k, e, ((kmin, kmax), slope), time,
                  kdraw=last_shell(n, settings), kf=kforce, cascade=cascade, inverse=inverse)
    write_flux_csv(os.path.join(run_dir, "flux.csv"), kf, pi, zf)
    plot_fluxes(os.path.join(run_dir, "flux.png"), kf, pi, zf)
    written = ["vorticity.nc", "vorticity.png", "spectrum.png", "spectrum.csv", "flux.png", "flux.csv"]
    if series is not None:
        plot_diagnostics(os.path.join(run_dir, "diagnostics.png"), *series)
        written.append("diagnostics.png")
        if diagnostics_tracers(series[0]):
            plot_tracer_diagnostics(os.path.join(run_dir, "tracers.png"), series[0],
                                    diagnostics_tracers(series[0]))
            written.append("tracers.png")

    out("stitched %d slabs into a %d x %d field (%s); max |omega| = %.6g"
        % (len(slabs), nx, ny, time_text(time), np.abs(w).max()))
    out("kinetic energy from the spectrum: %.9g" % e.sum())
    if slope is None:
        out("spectrum slope: too few shells with energy in %d ... %d" % (kmin, kmax))
    else:
        out("spectrum slope over k = %d ... %d: %.3f" % (kmin, kmax, slope))
    if inverse:
        out("inverse energy cascade (Pi < 0) over k = %d ... %d, below the forcing at k = %g"
            % (inverse[0], inverse[1], kforce))
    if words:
        warn(words)
    if mismatch:
        warn(mismatch)
    out("wrote %s in %s" % (", ".join(written), run_dir))
    return w, k, e, slope


# ---- averages over a window of time --------------------------------------------


def parse_window(text):
    """T0:T1 of --average as two floats, T1 > T0."""
    m = re.match(r"^\s*([^:]+):([^:]+)\s*$", text)
    try:
        t0, t1 = (float(m.group(1)), float(m.group(2))) if m else (None, None)
    except ValueError:
        t0 = t1 = None
    if t0 is None or not np.isfinite(t0) or not np.isfinite(t1) or not t1 > t0:
        raise PostError("--average %s: expected T0:T1, two model times with T1 > T0" % text)
    return t0, t1


AVERAGE_COLUMNS = ("E", "Z", "Pi", "Zflux")


def write_average_csv(path, avg):
    names = [c for v in AVERAGE_COLUMNS for c in (v, v + "_std")]

    def write(tmp):
        with open(tmp, "w", newline="") as f:
            f.write("k,%s\n" % ",".join(names))
            for i, ki in enumerate(avg["k"].values):
                f.write("%d,%s\n" % (ki, ",".join("%.9e" % float(avg[c].values[i]) for c in names)))

    _replace_into(path, write)


def plot_average(path, avg, source, kdraw=None, kf=None):
    """The mean E(k) and the mean fluxes Pi(k), Zflux(k) over the window,
    each with its spread in time (mean +- one standard deviation) shaded."""
    k = avg["k"].values
    keep = k <= kdraw if kdraw else np.ones(k.shape, dtype=bool)
    fig, axes = plt.subplots(3, 1, figsize=(6.4, 9.0), sharex=True)
    e, es = avg["E"].values, avg["E_std"].values
    pos = keep & (e > 0)
    axes[0].loglog(k[pos], e[pos], "-", color="C0", label="⟨E(k)⟩")
    axes[0].fill_between(k[pos], np.maximum(e[pos] - es[pos], e[pos] * 1e-3), e[pos] + es[pos],
                         color="C0", alpha=0.25, label="± spread in time")
    axes[0].set_ylabel("E(k) [L³/T²]")
    for ax, name, label in ((axes[1], "Pi", "energy flux Π(k) [L²/T³]"),
                            (axes[2], "Zflux", "enstrophy flux Z(k) [1/T³]")):
        f, fs = avg[name].values[keep], avg[name + "_std"].values[keep]
        ax.semilogx(k[keep], f, "-", color="C0")
        ax.fill_between(k[keep], f - fs, f + fs, color="C0", alpha=0.25)
        ax.axhline(0.0, color="0.4", lw=0.8)
        ax.set_ylabel(label)
    for ax in axes:
        if kf:
            ax.axvline(kf, color="C3", lw=0.9, alpha=0.7, label="forcing k_f = %g" % kf)
        ax.grid(True, which="both", alpha=0.3)
    axes[0].legend(fontsize="small")
    axes[-1].set_xlabel("wavenumber k")
    axes[0].set_title("mean over t = %g … %g, %d samples of %s"
                      % (avg.attrs["t0"], avg.attrs["t1"], avg.attrs["samples"], source))
    fig.tight_layout()
    _save(fig, path)


def run_average(run_dir, window, shells_file=None, series=(), out=print):
    """The time average over window = (t0, t1) of E(k), Z(k), Pi(k) and
    Zflux(k) into run_dir/average.csv and average.png: from shells_file (the
    run's own measure, every --shells-every steps), else from the one series
    given, measured here frame by frame. Returns the average Dataset."""
    if shells_file:
        ds = data.open_shells(shells_file)
        source = os.path.basename(shells_file)
        settings = data.run_settings(shells_file)
    else:
        if len(series) != 1:
            raise PostError("--average: %s; give --shells FILE or --series FILE"
                            % ("no shells.csv and no series in %s" % run_dir if not series else
                               "%d series in %s" % (len(series), run_dir)))
        source = os.path.basename(series[0])
        with data.open_series(series[0]) as s:
            if "vorticity" not in s:
                raise PostError("%s: --average needs the vorticity (--output-fields vorticity)" % source)
            settings = dict(s.attrs)
            ds = data.shells(s).assign_coords(time=s["time"])
    avg = data.average(ds, *window)
    n = settings.get("n")
    kdraw = last_shell(int(n), settings) if n else None
    write_average_csv(os.path.join(run_dir, "average.csv"), avg)
    plot_average(os.path.join(run_dir, "average.png"), avg, source, kdraw, forcing_wavenumber(settings))
    e = avg["E"].values
    out("%s: mean over t = %g ... %g (%d samples): E = %.6g, Z = %.6g, energy-containing k = %d"
        % (source, avg.attrs["t0"], avg.attrs["t1"], avg.attrs["samples"], e.sum(),
           avg["Z"].values.sum(), int(avg["k"].values[np.argmax(e)])))
    out("wrote average.csv, average.png in %s" % run_dir)
    return avg


# ---- the series: one file of frames over time --------------------------------
#
# A run with --output FILE writes one CF netCDF-4 file: vorticity(time, y, x)
# in the usual sign dv/dx - du/dy (the negative of the snapshots), with the
# coordinates x, y, time and the step of each frame. These functions read it
# and draw the movie, the spectra at several times, the integral measures
# over time and single frames.

SERIES_DIMS = ("time", "y", "x")
MOVIE_FPS = 8


def is_series(path):
    """True when path is a netCDF file holding vorticity(time, y, x), the
    first tracer theta0(time, y, x), or the zonal mean u_zonal(time, y) of a
    series."""
    try:
        with netCDF4.Dataset(path, "r") as nc:
            for name in ("vorticity", "theta0"):
                v = nc.variables.get(name)
                if v is not None and v.dimensions == SERIES_DIMS:
                    return True
            z = nc.variables.get("u_zonal")
            return z is not None and z.dimensions == ("time", "y")
    except OSError:
        return False


def find_series(run_dir):
    """Sorted paths of the series in run_dir: every visible *.nc but the
    snapshots and this tool's own vorticity.nc that holds vorticity(time, y, x).
    The temporary of a killed run is hidden; name it with --series."""
    if not os.path.isdir(run_dir):
        raise PostError("%s: not a directory" % run_dir)
    found = []
    for name in sorted(os.listdir(run_dir)):
        if name.startswith(".") or not name.endswith(".nc") or name == "vorticity.nc":
            continue
        if SLAB_NAME.match(name):
            continue
        path = os.path.join(run_dir, name)
        if os.path.isfile(path) and is_series(path):
            found.append(path)
    return found


def series_stem(path):
    """Name the outputs of a series start with: series.nc and its temporary
    .series.nc.<pid>.<hex>.tmp both give 'series'."""
    base = os.path.basename(path)
    m = re.match(r"^\.(.+)\.nc\.\d+\.[0-9a-f]+\.tmp$", base)
    if m:
        return m.group(1)
    return base[:-3] if base.endswith(".nc") else base


class Series:
    """An open series: steps, times and n, and frame(i) = w[y, x] of frame i."""

    def __init__(self, path):
        self.path = path
        self.name = os.path.basename(path)
        try:
            self.nc = netCDF4.Dataset(path, "r")
        except OSError as e:
            raise PostError("%s: cannot read: %s" % (path, e.strerror or e)) from None
        try:
            self._check()
        except BaseException:
            self.nc.close()
            raise

    def _check(self):
        # The passive tracers theta0, theta1, ... of --output-fields tracer.
        self.tracers = []
        while True:
            v = self.nc.variables.get("theta%d" % len(self.tracers))
            if v is None or v.dimensions != SERIES_DIMS:
                break
            v.set_auto_mask(False)
            self.tracers.append(v)
        var = self.nc.variables.get("vorticity")
        zonal = self.nc.variables.get("u_zonal")
        self.zonal = zonal if zonal is not None and zonal.dimensions == ("time", "y") else None
        if var is not None and var.dimensions != SERIES_DIMS:
            var = None
        if self.zonal is not None and var is None and not self.tracers:
            # A series of the zonal mean alone (--output-fields zonal): its Hovmöller picture.
            self._check_zonal()
            return
        if var is None and not self.tracers:
            raise PostError("%s: no variable vorticity(time, y, x)" % self.name)
        # A series of tracers alone: its pictures are the tracers'.
        self.has_vorticity = var is not None
        if var is None:
            var = self.tracers[0]
        for name in ("time", "step"):
            if name not in self.nc.variables:
                raise PostError("%s: no variable '%s'" % (self.name, name))
        nt, ny, nx = var.shape
        if nt == 0:
            raise PostError("%s: no frames" % self.name)
        attrs = self.nc.ncattrs()
        self.lx = float(self.nc.lx) if "lx" in attrs else TWO_PI
        self.ly = float(self.nc.ly) if "ly" in attrs else TWO_PI
        # Only a series that states its domain may hold a grid of nx != ny.
        if ny != nx and "ny" not in attrs and "nx" not in attrs:
            raise PostError("%s: frames of %d x %d, expected a square grid" % (self.name, nx, ny))
        var.set_auto_mask(False)
        self.var = var
        self.n = nx
        self.nx, self.ny = nx, ny
        self.times = np.asarray(self.nc.variables["time"][:nt], dtype=np.float64)
        self.steps = np.asarray(self.nc.variables["step"][:nt], dtype=np.int64)

    def _check_zonal(self):
        for name in ("time", "step"):
            if name not in self.nc.variables:
                raise PostError("%s: no variable '%s'" % (self.name, name))
        nt, ny = self.zonal.shape
        if nt == 0:
            raise PostError("%s: no frames" % self.name)
        attrs = self.nc.ncattrs()
        self.lx = float(self.nc.lx) if "lx" in attrs else TWO_PI
        self.ly = float(self.nc.ly) if "ly" in attrs else TWO_PI
        self.var = None
        self.nx = len(self.nc.dimensions["x"]) if "x" in self.nc.dimensions else ny
        self.ny = self.n = ny
        self.times = np.asarray(self.nc.variables["time"][:nt], dtype=np.float64)
        self.steps = np.asarray(self.nc.variables["step"][:nt], dtype=np.int64)

    def zonal_mean(self):
        """u_zonal[t, y]: the zonal mean of u of every frame."""
        self.zonal.set_auto_mask(False)
        return np.asarray(self.zonal[:len(self), :], dtype=np.float32)

    def __len__(self):
        return self.times.size

    def frame(self, i):
        return np.asarray(self.var[i, :, :], dtype=np.float32)

    def tracer(self, j, i):
        """Tracer j of frame i, theta[y, x]."""
        return np.asarray(self.tracers[j][i, :, :], dtype=np.float32)

    def close(self):
        self.nc.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def nearest_frame(times, t):
    """Index of the frame whose time is nearest t (the first of a tie)."""
    return int(np.argmin(np.abs(np.asarray(times) - t)))


def movie_format(requested="auto"):
    """'mp4' when ffmpeg is there (and not 'gif' asked for), else 'gif'."""
    from matplotlib import animation

    have_ffmpeg = shutil.which("ffmpeg") is not None and animation.writers.is_available("ffmpeg")
    if requested == "mp4" and not have_ffmpeg:
        raise PostError("--movie mp4: ffmpeg is not installed (apt-get install ffmpeg)")
    if requested == "gif" or not have_ffmpeg:
        return "gif"
    return "mp4"


def _replace_into_as(path, write):
    """As _replace_into, the temporary with path's extension, by which
    ffmpeg and pillow choose the format."""
    _replace_into(path, write, os.path.splitext(path)[1])


def _series_limit(series, clip=100.0):
    """One colour scale for the whole series: colour_limit over every frame."""
    return colour_limit((series.frame(i) for i in range(len(series))), clip)


def _series_image(ax, w, m, lx=TWO_PI, ly=TWO_PI):
    im = ax.imshow(w, origin="lower", cmap="RdBu_r", vmin=-m, vmax=m, interpolation="nearest",
                   extent=_extent(w.shape, lx, ly))
    ax.set_aspect("equal")
    _pi_ticks(ax, lx, ly)
    return im


def _frame_title(series, i):
    return "ω = ∂v/∂x − ∂u/∂y,  t = %.4g  (step %d)" % (series.times[i], series.steps[i])


def write_movie(path, series, fmt, clip=100.0):
    """The vorticity of every frame, one colour scale, as MP4 (H.264) or GIF."""
    from matplotlib import animation

    m = _series_limit(series, clip)
    fig, ax = plt.subplots(figsize=(6.4, 5.4))
    im = _series_image(ax, series.frame(0), m, series.lx, series.ly)
    ax.set_xlabel("x")
    ax.set_ylabel("y")
    title = ax.set_title(_frame_title(series, 0))
    _colorbar(fig, im, clip, "ω", ax=ax)
    fig.tight_layout()
    if fmt == "mp4":
        writer = animation.FFMpegWriter(fps=MOVIE_FPS, codec="libx264",
                                        extra_args=["-pix_fmt", "yuv420p"])
    else:
        writer = animation.PillowWriter(fps=MOVIE_FPS)

    def write(tmp):
        with writer.saving(fig, tmp, dpi=100):
            for i in range(len(series)):
                im.set_data(series.frame(i))
                title.set_text(_frame_title(series, i))
                writer.grab_frame()

    try:
        _replace_into_as(path, write)
    finally:
        plt.close(fig)


def plot_series_frame(path, series, i, clip=100.0):
    """One frame, with its own colour scale."""
    w = series.frame(i)
    fig, ax = plt.subplots(figsize=(6.4, 5.4))
    im = _series_image(ax, w, colour_limit([w], clip), series.lx, series.ly)
    ax.set_xlabel("x")
    ax.set_ylabel("y")
    ax.set_title(_frame_title(series, i))
    _colorbar(fig, im, clip, "ω", ax=ax)
    fig.tight_layout()
    _save(fig, path)


def strip_frames(count, frames):
    """Indices of count frames spread evenly from the first to the last."""
    return sorted(set(np.linspace(0, frames - 1, min(count, frames)).round().astype(int).tolist()))


def plot_strip(path, series, count=4, clip=100.0):
    """count frames side by side on one colour scale."""
    idx = strip_frames(count, len(series))
    m = colour_limit((series.frame(i) for i in idx), clip)
    fig, axes = plt.subplots(1, len(idx), figsize=(2.9 * len(idx) + 1.0, 3.3), squeeze=False,
                             sharey=True, layout="constrained")
    for ax, i in zip(axes[0], idx):
        im = _series_image(ax, series.frame(i), m, series.lx, series.ly)
        if sides_in_two_pi(series.lx) == 1.0:
            ax.set_xticks([0, np.pi, 2 * np.pi], ["0", "π", "2π"])
        if sides_in_two_pi(series.ly) == 1.0:
            ax.set_yticks([0, np.pi, 2 * np.pi], ["0", "π", "2π"])
        ax.set_title("t = %.4g" % series.times[i])
        ax.set_xlabel("x")
    axes[0][0].set_ylabel("y")
    _colorbar(fig, im, clip, "ω = ∂v/∂x − ∂u/∂y", ax=list(axes[0]), shrink=0.9)
    _save(fig, path)


def _frame_curves(ax, series, idx, curve):
    """One log-log curve (k, e) = curve(i) for each frame i of idx, coloured
    from the first to the last, its positive values only; returns the
    largest and the smallest positive value drawn (0 and inf for none)."""
    cmap = plt.get_cmap("viridis")
    top, low = 0.0, np.inf
    for n, i in enumerate(idx):
        k, e = curve(i)
        pos = e > 0
        if not np.any(pos):
            continue
        top = max(top, e.max())
        low = min(low, e[pos].min())
        ax.loglog(k[pos], e[pos], "-", color=cmap(n / max(len(idx) - 1, 1)),
                  label="t = %.4g" % series.times[i])
    return top, low


def plot_spectra(path, series, count=6):
    """The energy spectrum of count frames spread over the series, one picture."""
    idx = strip_frames(count, len(series))
    fig, ax = plt.subplots(figsize=(6.4, 4.8))
    top, low = _frame_curves(ax, series, idx,
                             lambda i: energy_spectrum(series.frame(i), series.lx, series.ly))
    if top > 0:
        ax.set_ylim(max(low, top * 1e-14) / 2, top * 20)
    ax.set_xlabel("wavenumber k")
    ax.set_ylabel("E(k)")
    ax.set_title("energy spectrum, model time %g to %g" % (series.times[idx[0]], series.times[idx[-1]]))
    ax.legend(fontsize="small")
    ax.grid(True, which="both", alpha=0.3)
    fig.tight_layout()
    _save(fig, path)


def plot_tracer(path, series, j, i):
    """Tracer j of frame i, on a colour scale symmetric about zero."""
    th = series.tracer(j, i)
    m = float(np.max(np.abs(th)))
    fig, ax = plt.subplots(figsize=(6.4, 5.4))
    im = _series_image(ax, th, m if m > 0 else 1.0, series.lx, series.ly)
    ax.set_xlabel("x")
    ax.set_ylabel("y")
    ax.set_title("tracer θ%d,  t = %.4g  (step %d)" % (j, series.times[i], series.steps[i]))
    fig.colorbar(im, ax=ax, label="θ, departure from the mean gradient")
    fig.tight_layout()
    _save(fig, path)


def tracer_fit_range(series, kmax):
    """The first octave above the forcing, kf ... 2 kf (kf of a forced run,
    else 4), within the last shell: where the flow below kf strains the
    tracer as a smooth field (the Batchelor range, E_theta ~ k^-1) before
    the diffusion cuts it off."""
    attrs = series.nc.ncattrs()
    forced = "forcing" in attrs and series.nc.getncattr("forcing") != "none"
    kf = float(series.nc.getncattr("forcing_kf")) if forced and "forcing_kf" in attrs else 4.0
    lo = max(1, int(round(kf)))
    return lo, max(lo + 2, min(2 * lo, kmax))


def plot_tracer_spectrum(path, series, j, count=6):
    """The variance spectrum of tracer j over count frames, and the mean of
    the second half of the frames, whose slope is fitted over
    tracer_fit_range against k^-1. Returns the fit."""
    idx = strip_frames(count, len(series))
    fig, ax = plt.subplots(figsize=(6.4, 4.8))
    fit = None
    top, low = _frame_curves(ax, series, idx,
                             lambda i: variance_spectrum(series.tracer(j, i), series.lx, series.ly))
    # The mean spectrum of the second half of the frames, whose slope is fitted.
    half = range(len(series) // 2, len(series))
    k, e = variance_spectrum(series.tracer(j, half[0]), series.lx, series.ly)
    for i in half[1:]:
        e = e + variance_spectrum(series.tracer(j, i), series.lx, series.ly)[1]
    e = e / len(half)
    pos = e > 0
    if np.any(pos):
        ax.loglog(k[pos], e[pos], "-", color="k", lw=2,
                  label="mean, t = %.4g … %.4g" % (series.times[half[0]], series.times[-1]))
        kmin, kmax = tracer_fit_range(series, int(k[pos][-1]))
        slope = fit_slope(k, e, kmin, kmax)
        if slope is not None:
            fit = ((kmin, kmax), slope)
            ax.axvspan(kmin, kmax, color="C1", alpha=0.12,
                       label="fit %d–%d: slope %.2f" % (kmin, kmax, slope))
            kref = np.array([max(1, kmin // 2), 2 * kmax], dtype=float)
            ax.loglog(kref, 3 * e[kmin - 1] * (kref / kmin) ** -1.0, "--", color="0.4",
                      label="k⁻¹")
    if top > 0:
        ax.set_ylim(max(low, top * 1e-14) / 2, top * 20)
    ax.set_xlabel("wavenumber k")
    ax.set_ylabel("E_θ(k)")
    ax.set_title("variance spectrum of θ%d, model time %g to %g"
                 % (j, series.times[idx[0]], series.times[idx[-1]]))
    ax.legend(fontsize="small")
    ax.grid(True, which="both", alpha=0.3)
    fig.tight_layout()
    _save(fig, path)
    return fit


def series_measures(series):
    """Per frame: kinetic energy (the spectrum's sum), enstrophy ½<w²> and max |w|."""
    e, z, wmax = [], [], []
    for i in range(len(series)):
        w = series.frame(i).astype(np.float64)
        e.append(energy_spectrum(w, series.lx, series.ly)[1].sum())
        z.append(0.5 * np.mean(w * w))
        wmax.append(np.abs(w).max())
    return np.array(e), np.array(z), np.array(wmax)


def plot_series_measures(path, times, e, z, wmax):
    fig, axes = plt.subplots(3, 1, figsize=(6.4, 7.2), sharex=True)
    # The model's units: lengths in L, times in T.
    for ax, y, label in zip(axes, (e, z, wmax),
                            ("kinetic energy E [L²/T²]", "enstrophy Z [1/T²]", "max |ω| [1/T]")):
        ax.plot(times, y, "-", marker="." if times.size < 50 else None)
        ax.set_ylabel(label)
        ax.grid(True, alpha=0.3)
    axes[-1].set_xlabel("model time [T]")
    fig.tight_layout()
    _save(fig, path)


def plot_hovmoller(path, series):
    """The Hovmöller picture of the zonal mean flow: u_zonal(y, t), y up and
    model time along, on a diverging scale symmetric about zero (eastward
    jets red, westward blue)."""
    u = series.zonal_mean()
    m = float(np.abs(u).max()) or 1.0
    y = coordinates(series.ny, series.ly)
    t = series.times
    fig, ax = plt.subplots(figsize=(7.2, 4.0))
    # Cells centred on the frames' times and the grid rows.
    te = np.concatenate(([t[0]], 0.5 * (t[1:] + t[:-1]), [t[-1]])) if t.size > 1 else \
        np.array([t[0] - 0.5, t[0] + 0.5])
    dy = series.ly / series.ny
    ye = np.concatenate((y - 0.5 * dy, [y[-1] + 0.5 * dy]))
    im = ax.pcolormesh(te, ye, u.T, cmap="RdBu_r", vmin=-m, vmax=m, shading="flat")
    fig.colorbar(im, ax=ax, label="zonal mean u [L/T]")
    ax.set_xlabel("model time [T]")
    ax.set_ylabel("y [L]")
    ax.set_title("zonal mean flow u(y, t)")
    fig.tight_layout()
    _save(fig, path)


def jet_spacing(series):
    """The spacing of the zonal jets: ly/N, N the largest mode (N >= 1) of
    the time-mean zonal flow over the last half of the frames; with N and
    the times of that half."""
    u = series.zonal_mean().astype(np.float64)
    half = u.shape[0] // 2
    mean = u[half:].mean(axis=0)
    amp = np.abs(np.fft.rfft(mean))
    n = int(np.argmax(amp[1:])) + 1
    return series.ly / n, n, series.times[half], series.times[-1]


def say_jets(series, out):
    spacing, n, t0, t1 = jet_spacing(series)
    out("%s: the mean zonal flow of t = %g ... %g has %d jets: spacing %.4g" %
        (series.name, t0, t1, n, spacing))


def run_series(path, out_dir, frame_time=None, movie="auto", out=print, clip=None):
    """The pictures of one series into out_dir, named after it: with
    frame_time, only STEM-tT.png of the frame nearest that time; otherwise
    the movie STEM.mp4 or STEM.gif, STEM-strip.png (four frames),
    STEM-energy-by-wavenumber.png and STEM-measures.png. The vorticity's
    colour scale ends at the clip-th percentile of |w| (None: default_clip
    of the series' run). Returns the names written."""
    stem = series_stem(path)
    with Series(path) as s:
        if clip is None:
            clip = default_clip({a: s.nc.getncattr(a) for a in s.nc.ncattrs()})
        if s.var is None:
            if frame_time is not None:
                raise PostError("%s: --frame needs the vorticity (--output-fields vorticity)" % s.name)
            written = [stem + "-hovmoller.png"]
            plot_hovmoller(os.path.join(out_dir, written[0]), s)
            out("%s: the zonal mean of %d frames, t = %g ... %g" % (s.name, len(s), s.times[0], s.times[-1]))
            say_jets(s, out)
        elif frame_time is not None:
            i = nearest_frame(s.times, frame_time)
            name = "%s-t%g.png" % (stem, s.times[i])
            if s.has_vorticity:
                plot_series_frame(os.path.join(out_dir, name), s, i, clip)
            else:
                plot_tracer(os.path.join(out_dir, name), s, 0, i)
            out("%s: frame %d of %d, t = %g (step %d)" % (s.name, i, len(s), s.times[i], s.steps[i]))
            written = [name]
        elif s.has_vorticity:
            fmt = movie_format(movie)
            e, z, wmax = series_measures(s)
            written = ["%s.%s" % (stem, fmt), stem + "-strip.png", stem + "-energy-by-wavenumber.png",
                       stem + "-measures.png"]
            write_movie(os.path.join(out_dir, written[0]), s, fmt, clip)
            plot_strip(os.path.join(out_dir, written[1]), s, clip=clip)
            plot_spectra(os.path.join(out_dir, written[2]), s)
            plot_series_measures(os.path.join(out_dir, written[3]), s.times, e, z, wmax)
            if s.zonal is not None:
                written.append(stem + "-hovmoller.png")
                plot_hovmoller(os.path.join(out_dir, written[-1]), s)
                say_jets(s, out)
            out("%s: %d frames of %d x %d, t = %g ... %g" % (s.name, len(s), s.nx, s.ny, s.times[0], s.times[-1]))
        else:
            written = []
            out("%s: %d frames of %d x %d of tracers, t = %g ... %g"
                % (s.name, len(s), s.nx, s.ny, s.times[0], s.times[-1]))
        if frame_time is None:
            # Each tracer's last frame and its variance spectrum.
            for j in range(len(s.tracers)):
                names = ["%s-theta%d.png" % (stem, j), "%s-theta%d-spectrum.png" % (stem, j)]
                plot_tracer(os.path.join(out_dir, names[0]), s, j, len(s) - 1)
                fit = plot_tracer_spectrum(os.path.join(out_dir, names[1]), s, j)
                if fit is not None:
                    out("theta%d: variance spectrum slope %.2f over shells %d-%d (k^-1 expected)"
                        % (j, fit[1], fit[0][0], fit[0][1]))
                written += names
    out("wrote %s in %s" % (", ".join(written), out_dir))
    return written


# ---- the command line ----------------------------------------------------------

USAGE = """Stitches the snapshot slabs projectNNN.nc of a Vortane run into vorticity.nc
(one global field with coordinates), draws vorticity.png, computes the energy
spectrum into spectrum.csv and spectrum.png and, when the run wrote
diagnostics (diagnostics.csv in RUN_DIR unless FILE is given), draws
diagnostics.png (with the energy budget of a forced run, and tracers.png, the
variance budget of the tracers of a run with --tracers). For every series in
RUN_DIR (a run with --output), or the one given with --series, it makes a movie
of the vorticity (STEM.mp4 through ffmpeg, else STEM.gif), STEM-strip.png,
STEM-energy-by-wavenumber.png and STEM-measures.png, STEM-hovmoller.png (the
zonal mean u(y, t)) when it holds u_zonal (--output-fields zonal), and for a
series with tracers (--output-fields tracer) STEM-thetaJ.png (the last frame of
tracer J) and STEM-thetaJ-spectrum.png (its variance spectrum against k^-1);
with --frame T only STEM-tT.png, the frame nearest model time T; with
--average T0:T1 only average.csv and average.png, the time mean of E(k), Z(k)
and the fluxes over the window with their spread. Everything is written into
RUN_DIR. A diagnostics or shells file of another run than the series beside
it (each states its run id) is refused.
"""


def has_slabs(run_dir):
    return os.path.isdir(run_dir) and any(SLAB_NAME.match(n) for n in os.listdir(run_dir))


def percentile(text):
    try:
        p = float(text)
    except ValueError:
        p = float("nan")
    if not 0 < p <= 100:
        raise argparse.ArgumentTypeError("expected a percentile P, 0 < P <= 100: %r" % text)
    return p


def main(argv, prog="vortane-post"):
    """The command line of the tool; returns its exit status."""
    ap = argparse.ArgumentParser(prog=prog, description=USAGE)
    ap.add_argument("run_dir", metavar="RUN_DIR", help="directory holding projectNNN.nc or a series")
    diag = ap.add_mutually_exclusive_group()
    diag.add_argument("--diagnostics", metavar="FILE",
                      help="diagnostics time series (default: RUN_DIR/diagnostics.csv, if present)")
    diag.add_argument("--no-diagnostics", action="store_true",
                      help="draw no diagnostics, not even RUN_DIR/diagnostics.csv")
    ap.add_argument("--fit", nargs=2, type=int, metavar=("KMIN", "KMAX"),
                    help="shells over which to fit the spectrum's slope (default: the "
                         "enstrophy-cascade range, from the peak of the enstrophy flux Z(k) "
                         "to where Z falls below half of it; a warning when that is no "
                         "inertial range)")
    ap.add_argument("--time", type=float, metavar="T",
                    help="model time of the snapshots, for the titles (default: that of a series "
                         "in RUN_DIR whose last frame is the snapshots' field, else of the "
                         "diagnostics' last row when it is the field's energy)")
    ap.add_argument("--series", metavar="FILE",
                    help="the series to draw (default: every series in RUN_DIR); the temporary "
                         ".NAME.nc.PID.HEX.tmp of a killed run too")
    ap.add_argument("--frame", type=float, metavar="T",
                    help="only one picture, of the series frame nearest model time T")
    ap.add_argument("--movie", choices=("auto", "mp4", "gif"), default="auto",
                    help="movie format: mp4 needs ffmpeg; auto takes mp4 when ffmpeg is there")
    ap.add_argument("--clip", type=percentile, metavar="P",
                    help="end the vorticity's colour scale at the P-th percentile of |ω| "
                         "(default: %g for a forced run, whose small intense vortices would "
                         "leave the rest pale, else 100, the largest |ω|)" % FORCED_CLIP)
    ap.add_argument("--average", metavar="T0:T1",
                    help="only the time mean of E(k), Z(k), Π(k) and the enstrophy flux over "
                         "T0 <= t <= T1 with their spread, into average.csv and average.png: "
                         "from the shells file (--shells, default RUN_DIR/shells.csv if "
                         "present), else from the series")
    ap.add_argument("--shells", metavar="FILE",
                    help="the shells file of --average (default: RUN_DIR/shells.csv, if present)")
    args = ap.parse_args(argv)
    try:
        window = parse_window(args.average) if args.average is not None else None
        if args.shells is not None and window is None:
            raise PostError("--shells FILE is the source of --average T0:T1")
        if args.series is not None:
            if not os.path.isfile(args.series):
                raise PostError("%s: no such series" % args.series)
            series = [args.series]
        else:
            series = find_series(args.run_dir)
        # Every series is checked before anything is written.
        for path in series:
            Series(path).close()
        default = os.path.join(args.run_dir, "diagnostics.csv")
        if args.no_diagnostics:
            diagnostics = False
        elif args.diagnostics is not None:
            if not os.path.exists(args.diagnostics):
                raise PostError("%s: no such diagnostics file" % args.diagnostics)
            diagnostics = args.diagnostics
        else:
            diagnostics = default if os.path.exists(default) else None
        if window is not None:
            shells_file = args.shells
            if shells_file is None and os.path.exists(os.path.join(args.run_dir, "shells.csv")):
                shells_file = os.path.join(args.run_dir, "shells.csv")
            if shells_file is not None and not os.path.exists(shells_file):
                raise PostError("%s: no such shells file" % shells_file)
            check_runs([shells_file, diagnostics or None], [] if shells_file else series)
            run_average(args.run_dir, window, shells_file, series)
            return 0
        check_runs([diagnostics or None], series)
        if args.frame is not None:
            if not series:
                raise PostError("%s: --frame needs a series (a run with --output)" % args.run_dir)
            for path in series:
                run_series(path, args.run_dir, frame_time=args.frame, clip=args.clip)
            return 0
        slabs = has_slabs(args.run_dir) or not series
        measures = None
        if not slabs and diagnostics:
            # A directory of series alone: its diagnostics drawn all the same.
            measures = read_diagnostics(diagnostics)
        if slabs:
            run(args.run_dir, diagnostics if diagnostics is not None else None, args.fit,
                time=args.time, clip=args.clip)
        if measures is not None:
            plot_diagnostics(os.path.join(args.run_dir, "diagnostics.png"), *measures)
            if diagnostics_tracers(measures[0]):
                plot_tracer_diagnostics(os.path.join(args.run_dir, "tracers.png"), measures[0],
                                        diagnostics_tracers(measures[0]))
        for path in series:
            run_series(path, args.run_dir, movie=args.movie, clip=args.clip)
    except PostError as e:
        print("%s: %s" % (prog, e), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":  # python3 -m vortane.post
    sys.exit(main(sys.argv[1:]))
