"""Plots of QUARVO results with matplotlib.

Each function takes a run's output (``DiurnOutput``,
``No2ConstrainedDiurnOutput``, ``CtmOutput``) or the Dataset that
``quarvo.to_dataset`` makes of it, draws on the ``Axes`` it is given, and
returns that ``Axes``. Without one it draws on a new
``matplotlib.figure.Figure`` of its own (``ax.figure``), made without
``pyplot``: no window, no backend and no global figure state, so the
functions work alike in scripts, on servers, in threads and in notebooks
(where ``ax.figure`` displays itself). To draw into a pyplot figure, pass
``ax=plt.gca()`` or an ``Axes`` of ``plt.subplots()``. ``show`` is never
called.

Species are named as in ``quarvo.IMPLICIT_SPECIES_NAMES`` (case-insensitive);
``cycle`` and ``profile`` take one name or a list of names, one line each.
"""

from __future__ import annotations

import math
import typing
from typing import Any, List, Optional, Union

import numpy as np

from . import _quarvo
from ._optional import require

_CM3 = "cm$^{-3}$"
# A species' values are drawn on a log axis when they span more than this
# factor (densities over the day and over altitude span decades).
_LOG_SPAN = 10.0

Species = Union[str, typing.Sequence[str]]


def _matplotlib(user: str) -> Any:
    require("matplotlib", "python3-matplotlib", f"quarvo.plot.{user}")
    return require("matplotlib.figure", "python3-matplotlib", f"quarvo.plot.{user}")


def _new_axes(ax: Any, figure: Any) -> Any:
    if ax is not None:
        return ax
    return figure.Figure(figsize=(6.4, 4.8), layout="constrained").add_subplot()


def _dataset(data: Any, user: str) -> Any:
    """The Dataset of `data`: itself, or to_dataset of a run's output."""
    if isinstance(data, (_quarvo.DiurnOutput, _quarvo.No2ConstrainedDiurnOutput, _quarvo.CtmOutput)):
        from .dataset import to_dataset

        return to_dataset(data)
    xarray = require("xarray", "python3-xarray", f"quarvo.plot.{user}")
    if isinstance(data, xarray.Dataset):
        return data
    raise TypeError(f"{user}: data must be a DiurnOutput, No2ConstrainedDiurnOutput or CtmOutput, or its "
                    f"Dataset (quarvo.to_dataset), not {type(data).__name__}")


def _species_list(species: Species, user: str) -> List[str]:
    """The lower-case names of `species` (one name or several), each checked."""
    names = [species] if isinstance(species, str) else list(species)
    if not names:
        raise ValueError(f"{user}: no species given")
    checked = []
    for name in names:
        if not isinstance(name, str):
            raise TypeError(f"{user}: a species is named by a string, not {type(name).__name__}")
        key = name.strip().lower()
        if key not in _quarvo.IMPLICIT_SPECIES_NAMES:
            raise ValueError(f"unknown species {name!r}; the species are "
                             + ", ".join(_quarvo.IMPLICIT_SPECIES_NAMES))
        checked.append(key)
    return checked


def display_name(species: str) -> str:
    """The chemical formula of a species as the module's docstrings write it
    ("ClONO2", "O(3P)", "CH3OOH")."""
    doc = getattr(getattr(_quarvo.ImplicitSpecies, species, None), "__doc__", None) or ""
    formula = doc.split(" number density")[0].split(" (")[0] if " number density" in doc else ""
    return formula or species.upper()


def _single_column(ds: Any, user: str) -> Any:
    """`ds` with a sweep's one-column dimensions dropped; a sweep's Dataset
    that still holds several columns is refused."""
    sweep_dims = [d for d in ("latitude", "julian_day") if d in ds.dims and ds.sizes[d] > 1]
    if sweep_dims:
        raise ValueError(f"{user} draws one column: select one of the sweep's columns first, "
                         "e.g. sweep.sel(latitude=45.0, julian_day=196)")
    for dim in ("latitude", "julian_day"):
        if dim in ds.dims:
            ds = ds.isel({dim: 0})
    return ds


def _box_index(ds: Any, box: int) -> int:
    if isinstance(box, bool) or not isinstance(box, (int, np.integer)):
        raise TypeError(f"box must be an integer, not {type(box).__name__}")
    n = ds.sizes["box"]
    if not -n <= box < n:
        raise ValueError(f"box {box} is out of range: the data have {n} box{'es' if n != 1 else ''}, "
                         f"counted from 0")
    return int(box) % n


def _column_title(ds: Any) -> str:
    """"45°N, day 196" from the Dataset's coordinates or attributes, or ""."""
    def scalar(*names: str) -> Optional[float]:
        for name in names:
            if name in ds.coords and ds[name].ndim == 0:
                return float(ds[name])
            if name in ds.attrs:
                try:
                    return float(ds.attrs[name])
                except (TypeError, ValueError):
                    pass
        return None

    latitude = scalar("latitude", "latitude_deg")
    day = scalar("julian_day")
    parts = []
    if latitude is not None:
        parts.append(latitude_label(latitude))
    if day is not None:
        parts.append(f"day {day:g}")
    return ", ".join(parts)


def latitude_label(latitude: float) -> str:
    """45.0 → "45°N", -72.25 → "72.25°S", 0 → "0°"."""
    if latitude == 0:
        return "0°"
    return f"{abs(latitude):g}°{'N' if latitude > 0 else 'S'}"


def _box_label(ds: Any, b: int) -> str:
    altitude = np.asarray(ds["altitude_km"].isel(box=b)).ravel()
    altitude = altitude[np.isfinite(altitude)]
    text = f"box {b}"
    if altitude.size and np.all(altitude == altitude[0]):
        text += f", {altitude[0]:.1f} km"
    return text


def _log_wanted(values: np.ndarray) -> bool:
    finite = values[np.isfinite(values)]
    return bool(finite.size) and bool(np.all(finite > 0)) and finite.max() > _LOG_SPAN * finite.min()


def _log_levels(low: float, high: float) -> np.ndarray:
    """Contour levels equally spaced in the logarithm from the decade below
    `low` to the decade above `high`: 4 a decade over up to 3 decades, 2 up
    to 6, then 1, so that a field of a few decades still shows its shape."""
    first, last = math.floor(math.log10(low)), math.ceil(math.log10(high))
    decades = max(last - first, 1)
    per_decade = 4 if decades <= 3 else 2 if decades <= 6 else 1
    return np.logspace(first, last, decades * per_decade + 1)


def _linear_levels(low: float, high: float, ticker: Any) -> np.ndarray:
    """About 10 round contour levels over the values; a field that is the
    same everywhere to rounding (ozone held at its long-lived value) gets
    levels 1 % around it, one colour."""
    if high - low <= 1e-9 * max(abs(high), abs(low)):
        low, high = (low - 0.005 * abs(low), high + 0.005 * abs(high)) if high != 0 else (-1.0, 1.0)
    return ticker.MaxNLocator(10).tick_values(low, high)


def _join(parts: typing.Sequence[str]) -> str:
    return ", ".join(p for p in parts if p)


def cycle(data: Any, species: Species, box: int = 0, ax: Any = None) -> Any:
    """Draw the number density of `species` (a name or a list of names) over
    the 24-hour cycle of box `box` (counted from 0 in output order) and return
    the Axes.

    The x axis is local solar time in hours, from the noon that starts the
    cycle (12) to the next (36), ticks labelled as clock times; the y axis the
    number density in cm⁻³, logarithmic when the values span more than a
    factor of 10. A DIURN or NO2-constrained run's output or Dataset, or one
    column of a sweep (``sweep.sel(latitude=..., julian_day=...)``; its
    padding is left out). A CTM run has no time series: ValueError."""
    figure = _matplotlib("cycle")
    names = _species_list(species, "cycle")
    ds = _dataset(data, "cycle")
    if "time" not in ds.dims or "density" not in ds:
        raise ValueError("cycle needs a time series: a CTM run has none (plot its profile)")
    ds = _single_column(ds, "cycle")
    b = _box_index(ds, box)
    ax = _new_axes(ax, figure)
    ticker = require("matplotlib.ticker", "python3-matplotlib", "quarvo.plot.cycle")

    seconds = np.asarray(ds["elapsed_seconds"], dtype=float)
    steps = np.isfinite(seconds)  # a sweep column's padding is NaN
    hours = 12.0 + seconds[steps] / 3600.0
    drawn = []
    for name in names:
        series = np.asarray(ds["density"].isel(box=b).sel(species=name), dtype=float)[steps]
        ax.plot(hours, series, label=display_name(name))
        drawn.append(series)
    if _log_wanted(np.concatenate(drawn)):
        ax.set_yscale("log")
    ax.set_xlim(12.0, 36.0)
    ax.xaxis.set_major_locator(ticker.MultipleLocator(6.0))
    ax.xaxis.set_minor_locator(ticker.MultipleLocator(1.0))
    ax.xaxis.set_major_formatter(ticker.FuncFormatter(lambda x, _: f"{int(round(x)) % 24:02d}:00"))
    ax.set_xlabel("Local solar time")
    what = display_name(names[0]) + " number density" if len(names) == 1 else "Number density"
    ax.set_ylabel(f"{what} ({_CM3})")
    ax.set_title(_join([_column_title(ds), _box_label(ds, b)]))
    if len(names) > 1:
        ax.legend()
    ax.grid(True, which="major", alpha=0.3)
    return ax


def profile(data: Any, species: Species, ax: Any = None) -> Any:
    """Draw the noon number density of `species` (a name or a list of names)
    against altitude, one point per box, on a logarithmic density axis, and
    return the Axes. For a CTM run the densities are those at the end of its
    integration. One column of a sweep is drawn as a run's output."""
    figure = _matplotlib("profile")
    names = _species_list(species, "profile")
    ds = _dataset(data, "profile")
    ds = _single_column(ds, "profile")
    ax = _new_axes(ax, figure)
    altitude = np.asarray(ds["altitude_km"], dtype=float)
    order = np.argsort(altitude, kind="stable")
    for name in names:
        values = np.asarray(ds["noon_density"].sel(species=name), dtype=float)
        ax.plot(values[order], altitude[order], marker="o", markersize=3, label=display_name(name))
    ax.set_xscale("log")
    ctm = "time" not in ds.dims
    when = "end-of-run" if ctm else "noon"
    what = f"{display_name(names[0])} {when} number density" if len(names) == 1 else \
        f"{when.capitalize()} number density"
    ax.set_xlabel(f"{what} ({_CM3})")
    ax.set_ylabel("Altitude (km)")
    ax.set_title(_column_title(ds))
    if len(names) > 1:
        ax.legend()
    ax.grid(True, which="major", alpha=0.3)
    return ax


def latitude_day(sweep: Any, species: str, box: int = 0, ax: Any = None) -> Any:
    """Draw the noon number density of `species` in box `box` (counted from 0)
    of a sweep (``quarvo.run_sweep``) as filled contours over day of year (x)
    and latitude (y), with a colour bar, and return the Axes. The levels are
    logarithmic when the values span more than a factor of 10 (a value of 0
    is then left blank); a failed column is blank. Needs at least two
    latitudes and two days."""
    figure = _matplotlib("latitude_day")
    if not isinstance(species, str):
        raise TypeError(f"latitude_day draws one species, named by a string, not {type(species).__name__}")
    (name,) = _species_list(species, "latitude_day")
    ds = _dataset(sweep, "latitude_day")
    if "latitude" not in ds.dims or "julian_day" not in ds.dims:
        raise ValueError("latitude_day needs a sweep's Dataset (quarvo.run_sweep), with latitude and julian_day "
                         "dimensions")
    if ds.sizes["latitude"] < 2 or ds.sizes["julian_day"] < 2:
        raise ValueError(f"latitude_day needs at least two latitudes and two days, got {ds.sizes['latitude']} "
                         f"and {ds.sizes['julian_day']}")
    b = _box_index(ds, box)
    ax = _new_axes(ax, figure)
    ticker = require("matplotlib.ticker", "python3-matplotlib", "quarvo.plot.latitude_day")
    values = ds["noon_density"].isel(box=b).sel(species=name).transpose("latitude", "julian_day")
    z = np.asarray(values, dtype=float)
    if not np.isfinite(z).any():
        raise ValueError(f"latitude_day: {name} has no finite value in box {b} (every column failed)")
    days = np.asarray(ds["julian_day"], dtype=float)
    latitudes = np.asarray(ds["latitude"], dtype=float)
    colors = require("matplotlib.colors", "python3-matplotlib", "quarvo.plot.latitude_day")
    if _log_wanted(z[z != 0]):
        z = np.where(z > 0, z, np.nan)
        levels = _log_levels(np.nanmin(z), np.nanmax(z))
        filled = ax.contourf(days, latitudes, z, levels=levels, cmap="viridis",
                             norm=colors.LogNorm(vmin=levels[0], vmax=levels[-1]))
    else:
        filled = ax.contourf(days, latitudes, z, levels=_linear_levels(np.nanmin(z), np.nanmax(z), ticker),
                             cmap="viridis")
    ax.figure.colorbar(filled, ax=ax, label=f"{display_name(name)} noon number density ({_CM3})")
    ax.set_xlabel("Day of year")
    ax.set_ylabel("Latitude (°N)")
    ax.yaxis.set_major_formatter(ticker.FuncFormatter(lambda y, _: latitude_label(float(y))))
    ax.set_title(f"{display_name(name)} at noon, {_box_label(ds, b)}")
    return ax


__all__ = ["cycle", "profile", "latitude_day"]
