"""The files of a Vortane run as xarray Datasets, and the spectra, fluxes and
time averages measured on them.

Every Dataset is in model units: lengths in L, times in T (the square of the
default run has side 2 pi L, a step lasts dt T). The series stores its time
as "seconds since 2000-01-01" so that CF tools read it as a time; here it is
the model time t = step*dt itself, attribute units = "T", the file's own
units kept as units_in_file. Each variable's unit is in its attribute
units.
"""

import os
import re

import numpy as np
import netCDF4
import xarray as xr

from . import fields
from .fields import PostError, TWO_PI

# The units of the variables of a series, in the model's units (the file
# states them in long_name and gives "1" as units).
SERIES_UNITS = {"x": "L", "y": "L", "time": "T", "step": "1", "vorticity": "1/T", "u": "L/T",
                "v": "L/T", "u_zonal": "L/T"}
TRACER_UNIT = "C"
RUN_ID_XATTR = "user.vortane.run_id"
SETTINGS_XATTR = "user.vortane.settings"


# ---- provenance ----------------------------------------------------------------


def _xattr(path, name):
    try:
        return os.getxattr(path, name).decode("utf-8", "replace")
    except OSError:
        return None


def _number(text):
    for kind in (int, float):
        try:
            return kind(text)
        except ValueError:
            pass
    return text


def run_id(path):
    """The id of the run that wrote path: the global attribute run_id of a
    series or checkpoint, the extended attribute user.vortane.run_id of a
    diagnostics or shells file; None when the file states none (an older
    build, a copy that dropped its extended attributes, a snapshot slab)."""
    if path.endswith(".csv") or not _is_netcdf(path):
        return _xattr(path, RUN_ID_XATTR)
    try:
        with netCDF4.Dataset(path, "r") as nc:
            return str(nc.getncattr("run_id")) if "run_id" in nc.ncattrs() else None
    except OSError:
        return None


def _is_netcdf(path):
    try:
        with open(path, "rb") as f:
            magic = f.read(4)
    except OSError:
        return False
    return magic[:3] == b"CDF" or magic == b"\x89HDF"


def run_settings(path):
    """The settings that fix a run's flow, as a dict of the names of the
    series' attributes (n, dt, re, forcing, forcing_kf, dealias, ...): the
    global attributes of a series, the extended attribute
    user.vortane.settings of a diagnostics or shells file ('name=value' words);
    empty when the file states none."""
    if _is_netcdf(path):
        try:
            with netCDF4.Dataset(path, "r") as nc:
                return {a: nc.getncattr(a) for a in nc.ncattrs()}
        except OSError:
            return {}
    text = _xattr(path, SETTINGS_XATTR)
    if not text:
        return {}
    return {k: _number(v) for k, v in re.findall(r"(\w+)=(\S*)", text)}


# ---- readers -------------------------------------------------------------------


def open_series(path):
    """The series of a run with --output (vorticity, u, v, u_zonal, theta0,
    ... over time) as a Dataset: time in model time T, the step of each frame
    as the coordinate step, the settings of the run in attrs (run_id, n, dt,
    forcing, ...). Lazy: a frame is read when it is used."""
    if not os.path.isfile(path):
        raise PostError("%s: no such series" % path)
    try:
        ds = xr.open_dataset(path, engine="netcdf4", decode_times=False)
    except (OSError, ValueError) as e:
        raise PostError("%s: cannot read: %s" % (path, e)) from None
    if "time" not in ds.variables:
        ds.close()
        raise PostError("%s: no variable 'time': not a series" % os.path.basename(path))
    time = ds["time"]
    attrs = dict(time.attrs, units="T", long_name="model time t = step*dt",
                 units_in_file=time.attrs.get("units", ""))
    ds = ds.assign_coords(time=("time", np.asarray(time.values, dtype=np.float64), attrs))
    if "step" in ds.variables:
        ds = ds.set_coords("step")
    for name in ds.variables:
        unit = SERIES_UNITS.get(name, TRACER_UNIT if re.match(r"^theta\d+$", name) else None)
        if unit is not None:
            ds[name].attrs["units"] = unit
    return ds


def _csv_attrs(path):
    attrs = dict(run_settings(path))
    attrs["run_id"] = run_id(path) or ""
    attrs["source_file"] = os.path.abspath(path)
    return attrs


def open_diagnostics(path):
    """A diagnostics file (--diagnostics) as a Dataset over model time:
    every column a variable with its unit (E in L^2/T^2, inj in L^2/T^3, ...),
    step a coordinate, the run's id and settings (from the file's extended
    attributes) in attrs."""
    cols, units = fields.read_diagnostics(path)
    time = cols["time"]
    coords = {"time": ("time", time, {"units": units.get("time") or "T", "long_name": "model time"})}
    if "step" in cols:
        coords["step"] = ("time", cols["step"].astype(np.int64), {"units": "1"})
    data = {name: ("time", col, {"units": units.get(name, "")})
            for name, col in cols.items() if name not in ("time", "step")}
    return xr.Dataset(data, coords=coords, attrs=_csv_attrs(path))


def open_shells(path):
    """A shells file (--shells) as a Dataset over (time, k): E(k), Z(k), the
    fluxes Pi(k) and Zflux(k) through each shell, with their units; step a
    coordinate along time, the run's id and settings in attrs. Every sample
    must hold the same shells."""
    cols, units = fields.read_columns(path, fields.SHELLS_COLUMNS, "shells")
    name = os.path.basename(path)
    steps = cols["step"].astype(np.int64)
    # One sample is the rows of one step, k = 1 ... kmax in order.
    starts = np.flatnonzero(np.r_[True, steps[1:] != steps[:-1]])
    counts = np.diff(np.r_[starts, steps.size])
    if np.any(counts != counts[0]):
        raise PostError("%s: samples of %d and %d shells" % (name, counts.min(), counts.max()))
    nk = int(counts[0])
    k = cols["k"][:nk]
    if np.any(cols["k"].reshape(-1, nk) != k):
        raise PostError("%s: the samples do not hold the same shells" % name)
    time = cols["time"][starts]
    coords = {"time": ("time", time, {"units": units.get("time") or "T", "long_name": "model time"}),
              "step": ("time", steps[starts], {"units": "1"}),
              "k": ("k", k.astype(np.int64), {"units": units.get("k") or "1/L",
                                               "long_name": "shell k - 1/2 <= |k| < k + 1/2"})}
    data = {c: (("time", "k"), cols[c].reshape(-1, nk), {"units": units.get(c, "")})
            for c in cols if c not in ("step", "time", "k")}
    return xr.Dataset(data, coords=coords, attrs=_csv_attrs(path))


def open_snapshots(run_dir):
    """The per-process snapshots projectNNN.nc of run_dir stitched into one
    field: a Dataset of vorticity(y, x) in the usual sign dv/dx - du/dy (the
    snapshots hold its negative: the sign bit is flipped), in 1/T, with the
    coordinates x and y in L and the domain's lx, ly in attrs."""
    slabs = fields.find_slabs(run_dir)
    w = -fields.stitch(slabs)
    lx, ly = fields.sides_of(slabs[0][1])
    ny, nx = w.shape
    x = fields.coordinates(nx, lx)
    y = fields.coordinates(ny, ly)
    return xr.Dataset(
        {"vorticity": (("y", "x"), w, {"units": "1/T", "sign_convention": "dv/dx - du/dy",
                                       "long_name": "vorticity dv/dx - du/dy, real part"})},
        coords={"x": ("x", x, {"units": "L"}), "y": ("y", y, {"units": "L"})},
        attrs={"lx": lx, "ly": ly, "nproc": len(slabs), "source_dir": os.path.abspath(run_dir)})


# ---- spectra and fluxes ----------------------------------------------------------


def _sides(obj):
    """(lx, ly) of a Dataset or DataArray: its attributes lx, ly, else the
    spacing of its coordinates x and y times their counts, else 2 pi."""
    attrs = getattr(obj, "attrs", {})
    out = []
    for side, dim in (("lx", "x"), ("ly", "y")):
        if side in attrs:
            out.append(float(attrs[side]))
        elif hasattr(obj, "coords") and dim in obj.coords and obj.coords[dim].size > 1:
            c = np.asarray(obj.coords[dim].values, dtype=np.float64)
            out.append(float((c[1] - c[0]) * c.size))
        else:
            out.append(TWO_PI)
    return tuple(fields.MODEL_TWO_PI if abs(s - TWO_PI) < 1e-5 else s for s in out)


def _vorticity(obj):
    """The vorticity DataArray (..., y, x) of a Dataset, DataArray or array,
    with the sides of its domain."""
    if isinstance(obj, xr.Dataset):
        if "vorticity" not in obj:
            raise PostError("no variable vorticity (a series of --output-fields vorticity)")
        w = obj["vorticity"]
        sides = _sides(obj)
    elif isinstance(obj, xr.DataArray):
        w, sides = obj, _sides(obj)
    else:
        a = np.asarray(obj)
        dims = ("time", "y", "x")[3 - a.ndim:] if a.ndim in (2, 3) else None
        if dims is None:
            raise PostError("a field w[y, x] or frames w[time, y, x], not of %d dimensions" % a.ndim)
        w, sides = xr.DataArray(a, dims=dims), (TWO_PI, TWO_PI)
    if w.dims[-2:] != ("y", "x"):
        raise PostError("vorticity of dimensions %s, expected (..., y, x)" % (w.dims,))
    return w, sides


def _per_frame(w, measure):
    """measure(frame[y, x]) -> (k, a, b, ...) over every leading index of w:
    (k, [array (..., k) per result])."""
    lead = w.shape[:-2]
    flat = np.asarray(w.values).reshape((-1,) + w.shape[-2:]) if lead else [np.asarray(w.values)]
    out = [measure(np.asarray(f, dtype=np.float64)) for f in flat]
    k = out[0][0]
    results = [np.stack([o[j] for o in out]).reshape(lead + (k.size,)) for j in range(1, len(out[0]))]
    return k, results


def _lead_coords(w):
    return {c: w.coords[c] for c in w.coords if set(w.coords[c].dims) <= set(w.dims[:-2])}


def _k_coord(k):
    return ("k", np.asarray(k, dtype=np.int64),
            {"units": "1/L", "long_name": "shell k - 1/2 <= |k| < k + 1/2"})


def energy_spectrum(obj):
    """The isotropic energy spectrum E(k) of the vorticity of obj (a series
    or a stitched field as a Dataset, a vorticity DataArray, or an array
    w[y, x] or w[time, y, x] on the 2 pi square): E(k) = the sum over the
    shell k - 1/2 <= |k| < k + 1/2 of |w_k|^2/(2|k|^2), in L^3/T^2, whose sum
    over k is the mean kinetic energy. A DataArray over (..., k)."""
    w, (lx, ly) = _vorticity(obj)
    k, (e,) = _per_frame(w, lambda f: fields.energy_spectrum(f, lx, ly))
    coords = dict(_lead_coords(w), k=_k_coord(k))
    return xr.DataArray(e, dims=w.dims[:-2] + ("k",), coords=coords, name="E",
                        attrs={"units": "L^3/T^2", "long_name": "energy in the shell k"})


def enstrophy_spectrum(obj):
    """The enstrophy by shell Z(k) = (1/2) sum over the shell of |w_k|^2, in
    L/T^2 (sum over k: the enstrophy (1/2)<w^2>), of obj as energy_spectrum's."""
    w, (lx, ly) = _vorticity(obj)
    k, (z,) = _per_frame(w, lambda f: fields.variance_spectrum(f, lx, ly))
    coords = dict(_lead_coords(w), k=_k_coord(k))
    return xr.DataArray(z, dims=w.dims[:-2] + ("k",), coords=coords, name="Z",
                        attrs={"units": "L/T^2", "long_name": "enstrophy in the shell k"})


def fluxes(obj):
    """The nonlinear fluxes through each shell of the vorticity of obj (as
    energy_spectrum's): Pi(k), energy in L^2/T^3, and Zflux(k), enstrophy in
    1/T^3, what the modes |k| < k + 1/2 lose to the others, positive towards
    small scales, the fields truncated by the two-thirds rule. The vorticity
    is in the usual sign dv/dx - du/dy, as the series and open_snapshots hold
    it. A Dataset over (..., k)."""
    w, (lx, ly) = _vorticity(obj)
    # fields.fluxes takes the snapshots' sign, du/dy - dv/dx; the fluxes are
    # odd in w (the velocity changes sign, the transfer is cubic in it).
    k, (pi, zf) = _per_frame(w, lambda f: fields.fluxes(-f, lx, ly))
    dims = w.dims[:-2] + ("k",)
    coords = dict(_lead_coords(w), k=_k_coord(k))
    return xr.Dataset({"Pi": (dims, pi, {"units": "L^2/T^3", "long_name": "energy flux through k"}),
                       "Zflux": (dims, zf, {"units": "1/T^3", "long_name": "enstrophy flux through k"})},
                      coords=coords)


def shells(obj):
    """E(k), Z(k), Pi(k) and Zflux(k) of the vorticity of obj in one Dataset,
    as the shells file of a run (open_shells) holds them."""
    e, z, f = energy_spectrum(obj), enstrophy_spectrum(obj), fluxes(obj)
    n = min(e.sizes["k"], f.sizes["k"])
    return xr.Dataset({"E": e.isel(k=slice(0, n)), "Z": z.isel(k=slice(0, n)),
                       "Pi": f["Pi"].isel(k=slice(0, n)), "Zflux": f["Zflux"].isel(k=slice(0, n))},
                      attrs=dict(getattr(obj, "attrs", {})))


# ---- averages over a window of time -----------------------------------------------


def time_weights(t, t0, t1):
    """The weights of samples at times t (increasing) in the mean over
    [t0, t1]: the length of the part of each sample's cell (from half way to
    its neighbour before to half way to the one after, the window's ends at
    the first and last sample) inside the window, so that samples unevenly
    spaced in time (the frames of a run with --cfl and a cadence in steps)
    each count for the time they stand for. Zero outside the window."""
    t = np.asarray(t, dtype=np.float64)
    inside = (t >= t0) & (t <= t1)
    w = np.zeros_like(t)
    idx = np.flatnonzero(inside)
    if idx.size == 1:
        w[idx] = 1.0
    elif idx.size > 1:
        ts = t[idx]
        edges = np.concatenate(([ts[0]], 0.5 * (ts[1:] + ts[:-1]), [ts[-1]]))
        w[idx] = np.diff(edges)
    return w


def average(ds, t0, t1):
    """The time mean over t0 <= t <= t1 of every variable of ds with a time
    dimension (a shells file, or shells() of a series), weighted by
    time_weights, and its spread, the weighted standard deviation of the
    samples about that mean, as NAME_std: the fluctuation of the quantity in
    time, not the error of its mean. attrs t0, t1 and samples give the window
    and the count of samples in it. At least two samples must lie in it."""
    if not t1 > t0:
        raise PostError("average over %g:%g: the window must end after it starts" % (t0, t1))
    t = np.asarray(ds["time"].values, dtype=np.float64)
    if t.size > 1 and np.any(np.diff(t) <= 0):
        raise PostError("average: the samples' times do not increase")
    wts = time_weights(t, t0, t1)
    count = int(np.count_nonzero((t >= t0) & (t <= t1)))
    if count < 2:
        raise PostError("average over %g:%g: %d sample%s in the window (t = %g ... %g), need 2"
                        % (t0, t1, count, "" if count == 1 else "s", t[0], t[-1]))
    wda = xr.DataArray(wts / wts.sum(), dims=("time",))
    out = {}
    for name, var in ds.data_vars.items():
        if "time" not in var.dims:
            continue
        mean = (var * wda).sum("time")
        spread = np.sqrt((((var - mean) ** 2) * wda).sum("time"))
        out[name] = mean.assign_attrs(var.attrs)
        out[name + "_std"] = spread.assign_attrs(var.attrs, long_name="spread of %s in time" % name)
    inside = t[(t >= t0) & (t <= t1)]
    return xr.Dataset(out, attrs=dict(ds.attrs, t0=float(inside[0]), t1=float(inside[-1]),
                                      samples=count))
