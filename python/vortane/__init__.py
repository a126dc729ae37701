"""Vortane's files in Python: the readers of a run's series, diagnostics,
shells and snapshots as xarray Datasets in model units, the spectra and
nonlinear fluxes of its vorticity, their averages over a window of time,
and the post tool (vortane.post, the vortane-post command) built on them.

    import vortane
    s = vortane.open_series("series.nc")
    e = vortane.energy_spectrum(s)                  # E(time, k)
    mean = vortane.average(vortane.shells(s), 10, 20)
"""

from .data import (  # noqa: F401
    average, energy_spectrum, enstrophy_spectrum, fluxes, open_diagnostics, open_series,
    open_shells, open_snapshots, run_id, run_settings, shells, time_weights)
from .fields import PostError  # noqa: F401

__all__ = ["average", "energy_spectrum", "enstrophy_spectrum", "fluxes", "open_diagnostics",
           "open_series", "open_shells", "open_snapshots", "run_id", "run_settings", "shells",
           "time_weights", "PostError"]
